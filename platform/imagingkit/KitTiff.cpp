// The TIFF back end over libtiff. libtiff's error and warning messages go to
// per-handle handlers that record them for the kit's lists; nothing reaches
// stderr. Sizes from the file are checked before anything is allocated.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <type_traits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/imagingkit/KitBytes.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/imagingkit/KitJpegMarkers.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

namespace {

// Reads, writes and updates TIFF files through libtiff, with the whole file in memory. A MemFile
// serves as libtiff's file and collects its messages, and a Tiff owns the handle working on it.
// Loading picks a directory, has DescribeDirectory settle the output format in a Layout, checks
// sizes, reports metadata, and then sends rows to the sink from strips, tiles or libtiff's RGBA
// reader. Saving writes scanlines into the output vector, while a metadata update copies the file
// and has libtiff rewrite its first directory. In both, the handle must be closed before the
// output is complete, so it lives in an inner scope and errors are checked after it.
constexpr const char* kModule = "KitTiff";
// Pages counted or walked past; far above real documents, and an end for files
// that chain directories without limit.
constexpr int kMaxPages = 65535;
// The most one compressed byte can stand for, by compression (LZW strings reach
// 4096 bytes per 9-bit code, Deflate about 1032 bytes per byte).
uint64_t ExpansionOf(uint16_t compression) {
    // Load multiplies the file size by this to judge whether the stated dimensions are believable.
    // PackBits gets 64 because two bytes can stand for a run of 128. Compressions not listed take
    // the largest factor, so they are not refused too early.
    switch (compression) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 64;
        case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE: return 1100;
        default: return 4096;
    }
}

// Bytes of a TIFF row: samples packed, the row padded to a whole byte.
uint64_t TiffRowBytes(uint64_t width, uint32_t bits) { return (width * bits + 7) / 8; }

// ---- libtiff over memory ---------------------------------------------------------

struct MemFile {
    // Either data and size are set, for reading, or out is set. With out set the callbacks use the
    // vector's own contents and length, also when they read, and size is ignored.
    const uint8_t* data = nullptr;   // reading
    std::vector<uint8_t>* out = nullptr;  // writing
    uint64_t size = 0;
    // May lie past the end after a seek: a read there gives nothing, and a write fills the gap
    // with zeros.
    uint64_t pos = 0;
    // Only the first message is kept, since later ones are often its consequences. Fail and the
    // damage warnings pass it on.
    std::string firstError;
    int warnings = 0;
};

// Copies what is left at the position, which may be less than asked, and gives 0 at the end. In an
// update it reads from the output vector and so sees what was written earlier through the same
// handle.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    const uint8_t* src = f->out ? f->out->data() : f->data;
    const uint64_t size = f->out ? f->out->size() : f->size;
    if (n <= 0 || f->pos >= size) return 0;
    const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(n), size - f->pos);
    std::memcpy(buf, src + f->pos, take);
    f->pos += take;
    return static_cast<tmsize_t>(take);
}

// Grows the vector as needed and overwrites in place otherwise. Read-only files, a position that
// overflows and sizes beyond the memory limit are answered with -1, which libtiff takes as a
// failed write.
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    if (!f->out || n < 0) return -1;
    uint64_t end = 0;
    if (!CheckedAdd(f->pos, static_cast<uint64_t>(n), &end) || end > kMaxMemoryBlockBytes) return -1;
    try {
        // An exception must not travel through libtiff's C code, so a failed resize becomes an
        // error result.
        if (end > f->out->size()) f->out->resize(end);
    } catch (...) {
        return -1;
    }
    std::memcpy(f->out->data() + f->pos, buf, static_cast<size_t>(n));
    f->pos = end;
    return n;
}

// Computes the target from the start, the position or the end. An overflowing or too large result
// leaves the position unchanged and returns -1; a target past the current end is allowed.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemFile*>(h);
    const uint64_t size = f->out ? f->out->size() : f->size;
    uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? size : 0;
    uint64_t to = 0;
    if (!CheckedAdd(base, off, &to) || to > kMaxMemoryBlockBytes) return static_cast<toff_t>(-1);
    f->pos = to;
    return to;
}

// Nothing to release: the buffers belong to whoever set up the MemFile.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) {
    auto* f = static_cast<MemFile*>(h);
    return f->out ? f->out->size() : f->size;
}
// Zero says the file cannot be mapped, so libtiff goes through MemRead.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

// The text is formatted into a fixed buffer, so a long message is cut at 399 characters. The
// module name may be null and is then left out.
int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* f = static_cast<MemFile*>(user);
    if (f->firstError.empty()) {
        char text[400];
        std::vsnprintf(text, sizeof text, fmt, ap);
        f->firstError = std::string("libtiff: ") + (module ? module : "") + ": " + text;
    }
    return 1;  // handled: no default handler
}

// Warnings are only counted; Load turns the count into one kit warning.
int OnWarning(TIFF*, void* user, const char*, const char*, va_list) {
    static_cast<MemFile*>(user)->warnings++;
    return 1;
}

// What a small file may still make libtiff hold at once: a highly
// compressed strip (a blank fax page) expands far beyond its bytes.
constexpr uint64_t kMinReadCap = uint64_t(64) << 20;

// Owns one libtiff handle and closes it when it goes out of scope. libtiff keeps the address of
// the MemFile, so that object must outlive this one: it is declared first wherever both are used.
// Closing a handle open for writing can still write.
class Tiff {
public:
    Tiff(MemFile& file, const char* mode) {
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        if (!opts) return;
        TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, &file);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, &file);
        // No single buffer of libtiff's beyond what an image may take, nor,
        // for a file that is read, beyond what its bytes could stand for
        // (its directory arrays are sized by the counts it states).
        uint64_t cap = kMaxImageBytes;
        // Covers plain reading and update, whose modes both begin with r. The comparison divides
        // instead of multiplying, so the product in the other branch cannot overflow. Small files
        // are raised to the 64 MiB floor.
        if (mode[0] == 'r') {
            const uint64_t bytes = file.out ? file.out->size() : file.size;
            cap = bytes > kMaxImageBytes / kMaxBytesPerCodeByte
                      ? kMaxImageBytes
                      : std::clamp(bytes * kMaxBytesPerCodeByte, kMinReadCap, kMaxImageBytes);
        }
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(cap));
        m_tif = TIFFClientOpenExt("memory", mode, &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                                  MemUnmap, opts);
        // The options are needed only while opening; libtiff has taken over their values by now.
        TIFFOpenOptionsFree(opts);
    }
    ~Tiff() {
        if (m_tif) TIFFClose(m_tif);
    }
    // A copy would close the same handle a second time.
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;
    TIFF* get() const { return m_tif; }
    explicit operator bool() const { return m_tif != nullptr; }

private:
    TIFF* m_tif = nullptr;
};

// Raises the code with libtiff's first message where there is one, else with the module name. It
// returns false so callers can return its result directly.
bool Fail(const MemFile& f, int code, int line) {
    Raise(code, f.firstError.empty() ? kModule : f.firstError.c_str(), line);
    return false;
}

// Checks the byte-order mark and the version in that order: 42 for classic TIFF, 43 for BigTIFF.
// Eight bytes is the length of the classic header.
bool IsTiff(const uint8_t* d, size_t n) {
    if (n < 8) return false;
    if (d[0] == 'I' && d[1] == 'I') return (d[2] == 42 || d[2] == 43) && d[3] == 0;
    if (d[0] == 'M' && d[1] == 'M') return d[2] == 0 && (d[3] == 42 || d[3] == 43);
    return false;
}

// Starts at 1 because opening has already read the first directory. The handle is left on a later
// directory when there is one, so anything wanted from the first must be read before this call.
int Pages(TIFF* tif) {
    // Counting walks the chain once; libtiff stops at a directory it has seen.
    int pages = 1;
    while (pages < kMaxPages && TIFFReadDirectory(tif)) ++pages;
    return pages;
}

// Moves to the page (from 1), then down the sub-IFD path ("0", "1:0", ...).
bool SelectDirectory(TIFF* tif, int page, const std::string& path) {
    if (page < 1 || page > kMaxPages) return false;
    // The handle already stands on page 1, so page 3 takes two steps.
    for (int i = 1; i < page; ++i)
        if (!TIFFReadDirectory(tif)) return false;
    size_t at = 0;
    int depth = 0;
    while (at < path.size()) {
        // Each part is an index into the SubIFD list of the directory reached so far: "1:0" enters
        // the page's second sub-directory and then that one's first. Empty parts are skipped, so a
        // doubled separator does no harm.
        const size_t end = path.find_first_of(":/,", at);
        const std::string part = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? path.size() : end + 1;
        if (part.empty()) continue;
        // Ends paths nested more than eight levels deep.
        if (++depth > 8) return false;
        char* stop = nullptr;
        const long index = std::strtol(part.c_str(), &stop, 10);
        // Rejects text after the number, such as "1x", and negative indices. The upper bound is
        // checked against the count below, before the offset list is used.
        if (*stop != 0 || index < 0) return false;
        uint16_t count = 0;
        uint64_t* offsets = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) || index >= count) return false;
        if (!TIFFSetSubDirectory(tif, offsets[index])) return false;
    }
    return true;
}

// The control's bytes up to the first zero, or an empty path when it is not set; Load then stays
// on the page's own directory.
std::string SubIfdPath() {
    const auto& controls = GetState().controls;
    const auto it = controls.find({kFormatTiff, "SUBIFD_PATH"});
    if (it == controls.end()) return {};
    const auto& b = it->second.bytes;
    std::string text(b.begin(), std::find(b.begin(), b.end(), uint8_t(0)));
    return text;
}

// The kit layout a directory decodes to.
struct Layout {
    uint32_t width = 0, height = 0;
    // These are the file's values, while colorSpace, depth and extra describe the rows handed to
    // the sink. The two differ when samples are widened or the RGBA reader is used.
    uint16_t bps = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = 0;
    uint16_t extraCount = 0;
    int colorChannels = 0;
    int colorSpace = 0;
    int depth = 8;
    int extra = 0;
    bool minIsWhite = false;
    bool rgbaFallback = false;  // libtiff's RGBA reader does the colour work
};

// Decides how the current directory will be decoded and returns false if it cannot be.
// colorChannels stays 0 for a colour model with no direct path, which sends the image to the RGBA
// fallback further down.
bool DescribeDirectory(TIFF* tif, Layout& l) {
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &l.extraCount, &extraTypes);
    // Without the tag, three or more samples are taken as RGB and fewer as grey with black at
    // zero.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (l.width < 1 || l.height < 1 || l.spp < 1) return false;
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    const bool plainBits = l.bps == 1 || l.bps == 2 || l.bps == 4 || l.bps == 8 || l.bps == 16;
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    switch (l.photometric) {
        case PHOTOMETRIC_MINISWHITE: case PHOTOMETRIC_MINISBLACK:
            l.colorChannels = 1, l.colorSpace = kColorGrey, l.minIsWhite = l.photometric == PHOTOMETRIC_MINISWHITE;
            break;
        case PHOTOMETRIC_PALETTE: l.colorChannels = 1, l.colorSpace = kColorIndexed; break;
        case PHOTOMETRIC_RGB: l.colorChannels = 3, l.colorSpace = kColorRgb; break;
        case PHOTOMETRIC_SEPARATED:
            // Other ink sets leave colorChannels at 0 and so go to the fallback.
            if (inkSet == INKSET_CMYK) l.colorChannels = 4, l.colorSpace = kColorCmyk;
            break;
        case PHOTOMETRIC_YCBCR:
            if (l.compression == COMPRESSION_JPEG) {
                // libtiff's JPEG codec turns the samples into RGB.
                TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                l.colorChannels = 3, l.colorSpace = kColorRgb, l.photometric = PHOTOMETRIC_RGB;
            }
            break;
        default: break;
    }
    // The direct path takes unsigned samples of 1, 2, 4, 8 or 16 bits with at most eight extra
    // channels. A palette image must have a single sample of up to 8 bits.
    const bool direct = l.colorChannels > 0 && format == SAMPLEFORMAT_UINT && plainBits &&
                        l.spp >= l.colorChannels && l.spp - l.colorChannels <= 8 &&
                        !(l.colorSpace == kColorIndexed && (l.bps == 16 || l.spp != 1));
    if (!direct) {
        // Anything else libtiff can turn into 8-bit RGBA.
        char message[1024];
        if (!TIFFRGBAImageOK(tif, message)) return false;
        l.rgbaFallback = true;
        // The RGBA reader gives four 8-bit samples whatever the file holds, so the output fields
        // are set to RGB plus one extra while bps and spp keep the file's values.
        l.colorSpace = kColorRgb, l.colorChannels = 3, l.depth = 8, l.extra = 1;
        return true;
    }
    l.extra = l.spp - l.colorChannels;
    // Indices keep their depth except 2 bits, which widen to 4. Grey stays at 1 bit only without
    // extra channels. The rest becomes 16 or 8 bits, so 4-bit grey goes out as 8-bit.
    if (l.colorSpace == kColorIndexed) l.depth = l.bps == 2 ? 4 : l.bps;
    else if (l.colorSpace == kColorGrey && l.bps == 1 && l.extra == 0) l.depth = 1;
    else l.depth = l.bps == 16 ? 16 : 8;
    return true;
}

// One decoded TIFF row (contiguous samples at the file's depth) into the kit's row.
void ConvertRow(const Layout& l, const uint8_t* in, uint8_t* out, size_t outBytes) {
    const uint32_t w = l.width;
    const int spp = l.spp;
    // These layouts match the file's packing, so whole bytes are copied. Where white is zero the
    // bytes are inverted, which is right at one bit a pixel; indexed images do not set that flag.
    if (l.depth == 1 || (l.colorSpace == kColorIndexed && l.depth == l.bps)) {
        const size_t n = (size_t(w) * l.bps + 7) / 8;
        std::memcpy(out, in, std::min(n, outBytes));
        if (l.minIsWhite)
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~out[i]);
        return;
    }
    if (l.colorSpace == kColorIndexed) {  // 2-bit indices widened to 4
        for (uint32_t x = 0; x < w; ++x) {
            // Four indices a byte, the leftmost in the top bits, become two a byte. The byte 0x1B
            // holds 0, 1, 2, 3 and turns into 0x01, 0x23. Even pixels write the whole byte and so
            // must come before the odd ones that add the low half.
            const int v = (in[x >> 2] >> (6 - 2 * (x & 3))) & 3;
            if (x & 1) out[x >> 1] = static_cast<uint8_t>(out[x >> 1] | v);
            else out[x >> 1] = static_cast<uint8_t>(v << 4);
        }
        return;
    }
    const size_t samples = size_t(w) * spp;
    if (l.bps == 16) {
        auto* o = reinterpret_cast<uint16_t*>(out);
        std::memcpy(o, in, samples * 2);
        // Only the first sample of each pixel is inverted; the extra channels keep their values.
        if (l.minIsWhite)
            for (size_t x = 0; x < w; ++x) o[x * spp] = static_cast<uint16_t>(65535 - o[x * spp]);
        return;
    }
    if (l.bps == 8) {
        std::memcpy(out, in, samples);
    } else {
        // 1, 2 or 4 bits a sample scaled to 8.
        const int max = (1 << l.bps) - 1;
        for (size_t i = 0; i < samples; ++i) {
            // Samples are packed from the high bit down without regard to pixel borders. For 4
            // bits, sample 3 begins at bit 12 and is the low half of byte 1; a value of 9 becomes
            // 9 * 255 / 15 = 153.
            const size_t bit = i * l.bps;
            const int v = (in[bit >> 3] >> (8 - l.bps - (bit & 7))) & max;
            out[i] = static_cast<uint8_t>(v * 255 / max);
        }
    }
    if (l.minIsWhite)
        for (size_t x = 0; x < w; ++x) out[x * spp] = static_cast<uint8_t>(255 - out[x * spp]);
}

// The directory's metadata as items under the root group.
std::vector<MetaItem> DirectoryItems(TIFF* tif, const uint8_t* data, size_t size, int root) {
    std::vector<MetaItem> items;
    MetaItem start;
    start.name = "TIFF";
    start.id = root;
    start.kind = kItemGroupStart;
    start.flags = 1;
    items.push_back(start);
    TiffDirectoryItems(data, size, TIFFCurrentDirOffset(tif), items);
    MetaItem end = start;
    end.kind = kItemGroupEnd;
    items.push_back(end);
    return items;
}

// Only the tag's presence counts; the offset is fetched because the call needs somewhere to put
// it.
bool HasExif(TIFF* tif) {
    uint64_t offset = 0;
    return TIFFGetField(tif, TIFFTAG_EXIFIFD, &offset) != 0;
}

// Rows of a directory through the sink.
struct Loader {
    // Holds references to the layout and the sink, so it must not outlive the Load call that makes
    // it. The converted buffer has the length of one output row; that length goes to the sink even
    // when the sink supplies the memory.
    TIFF* tif;
    const Layout& l;
    RowSink& sink;
    std::vector<uint8_t> converted;

    // Hands one row to the sink and then reports progress. False means that the sink refused the
    // row or that Progress asked to stop, and the strip and tile loaders end at once.
    bool Emit(int y, const uint8_t* tiffRow) {
        // 8-bit RGB goes blue first where the sink takes it (into the DIB it is handed out as).
        uint8_t* bgr = l.colorSpace == kColorRgb && l.bps == 8 && l.spp == 3 ? sink.BlueFirstTarget(y) : nullptr;
        if (bgr) {
            // Copies and swaps in one pass, which works because 8-bit RGB needs no other
            // conversion.
            for (uint32_t x = 0; x < l.width; ++x) {
                bgr[3 * x] = tiffRow[3 * x + 2];
                bgr[3 * x + 1] = tiffRow[3 * x + 1];
                bgr[3 * x + 2] = tiffRow[3 * x];
            }
            if (!sink.Row(y, bgr, converted.size())) return false;
            if (!Progress(y + 1, l.height)) return Raise(kErrUserAbort, kModule, __LINE__), false;
            return true;
        }
        // ConvertRow writes straight into the sink's memory when it offers some, which saves a
        // copy; otherwise the shared buffer is used.
        uint8_t* target = sink.Target(y);
        uint8_t* out = target ? target : converted.data();
        ConvertRow(l, tiffRow, out, converted.size());
        if (!sink.Row(y, out, converted.size())) return false;
        if (!Progress(y + 1, l.height)) return Raise(kErrUserAbort, kModule, __LINE__), false;
        return true;
    }
};

// ---- Metadata update -------------------------------------------------------------

// First-directory tags an update may change: the descriptive ones, never the image's layout.
constexpr int kDescriptiveTags[] = {269, 270, 271, 272, 274, 282, 283, 285, 296, 305, 306, 315, 316, 33432};

// Element k of an item (host order) as a number; rationals as their quotient.
double ElementOf(const MetaItem& v, int k) {
    // Does no bounds check: SetFromItem has made sure that the data holds count elements of the
    // type's size before it asks for one.
    const uint8_t* p = v.data.data();
    // Copies the bytes out because an element need not be aligned for its type. The argument
    // passed as sample only chooses the type.
    auto get = [&](auto sample, size_t at) {
        std::memcpy(&sample, p + at, sizeof sample);
        return sample;
    };
    switch (v.type) {
        case kTypeSByte: return static_cast<int8_t>(p[k]);
        case kTypeSShort: return get(int16_t{}, size_t(k) * 2);
        case kTypeShort: return get(uint16_t{}, size_t(k) * 2);
        case kTypeSLong: return get(int32_t{}, size_t(k) * 4);
        case kTypeLong: return get(uint32_t{}, size_t(k) * 4);
        case kTypeFloat: return get(float{}, size_t(k) * 4);
        case kTypeDouble: return get(double{}, size_t(k) * 8);
        // Numerator first, denominator four bytes later. A zero denominator gives 0.0 instead of a
        // division by zero.
        case kTypeRational: {
            const uint32_t d = get(uint32_t{}, size_t(k) * 8 + 4);
            return d ? double(get(uint32_t{}, size_t(k) * 8)) / d : 0.0;
        }
        case kTypeSRational: {
            const int32_t d = get(int32_t{}, size_t(k) * 8 + 4);
            return d ? double(get(int32_t{}, size_t(k) * 8)) / d : 0.0;
        }
        default: return p[k];
    }
}

// Whether x converts to T without leaving T's range (a float out of range is
// undefined behaviour to convert, and an item's value is the file's to choose).
template <typename T>
bool Fits(double x) {
    // NaN fails in both branches: here by the explicit test, below because comparisons with it are
    // false.
    if constexpr (std::is_floating_point_v<T>) {
        return !std::isnan(x) && std::fabs(x) <= double(std::numeric_limits<T>::max());
    } else {
        // The bounds as doubles: the upper one is one past the largest value, exactly representable.
        const double low = double(std::numeric_limits<T>::min());
        // Two to the power of digits, formed without shifting by the full width: for uint8_t, 2 *
        // (1 << 7) = 256. The bound is exclusive, so 255.5 passes and is later cut to 255, while
        // 256 does not.
        const double high = 2.0 * double(T(1) << (std::numeric_limits<T>::digits - 1));
        return x >= low && x < high;
    }
}

// Writes x as element k of a packed array, or leaves the array alone and returns false when x is
// out of range. The caller must have sized out for at least k + 1 elements.
template <typename T>
bool PutAs(std::vector<uint8_t>& out, size_t k, double x) {
    if (!Fits<T>(x)) return false;
    const T v = static_cast<T>(x);
    std::memcpy(out.data() + k * sizeof(T), &v, sizeof(T));
    return true;
}

// Sets a field libtiff knows from an item, in the form its definition asks for.
// False (nothing set) for unknown tags and items of the wrong shape.
bool SetFromItem(TIFF* tif, const MetaItem& v) {
    // Ids outside 1 to 65535 cannot be TIFF tags and are not looked up, which also covers the
    // kit's negative ids.
    const TIFFField* fip = v.id > 0 && v.id <= 0xFFFF ? TIFFFindField(tif, uint32_t(v.id), TIFF_ANY) : nullptr;
    const int unit = KitTypeSize(v.type);
    // The size check is what allows ElementOf to read any of the count elements.
    if (!fip || v.count <= 0 || !unit || v.data.size() < size_t(v.count) * unit) return false;
    const uint32_t tag = uint32_t(v.id);
    const TIFFDataType dt = TIFFFieldDataType(fip);
    // The copy gives the text a terminator even if the item has none; libtiff then reads up to the
    // first zero.
    if (dt == TIFF_ASCII) {
        const std::string text(v.data.begin(), v.data.end());
        return TIFFSetField(tif, tag, text.c_str()) == 1;
    }
    const int size = TIFFFieldSetGetSize(fip);
    const bool floating = dt == TIFF_RATIONAL || dt == TIFF_SRATIONAL || dt == TIFF_FLOAT || dt == TIFF_DOUBLE;
    const bool sign = dt == TIFF_SBYTE || dt == TIFF_SSHORT || dt == TIFF_SLONG || dt == TIFF_SLONG8 || dt == TIFF_SRATIONAL;
    const bool passCount = TIFFFieldPassCount(fip) != 0;
    const int writeCount = TIFFFieldWriteCount(fip);
    int n = v.count;
    // A field of fixed length needs at least that many elements. Surplus ones are ignored, and too
    // few leave the field unset.
    if (!passCount && writeCount > 0) {
        if (n < writeCount) return false;
        n = writeCount;
    }
    if (size != 1 && size != 2 && size != 4 && size != 8) return false;
    // A value the field's type cannot hold leaves the field unset.
    if (!passCount && writeCount == 1) {
        // A single value travels through TIFFSetField's variable arguments, so it must have the
        // type libtiff takes out: double for fractional kinds, int for 8 and 16-bit integers, and
        // the exact width above that.
        const double x = ElementOf(v, 0);
        if (floating) return Fits<double>(x) && TIFFSetField(tif, tag, x) == 1;
        if (size == 1) return (sign ? Fits<int8_t>(x) : Fits<uint8_t>(x)) && TIFFSetField(tif, tag, static_cast<int>(x)) == 1;
        if (size == 2) return (sign ? Fits<int16_t>(x) : Fits<uint16_t>(x)) && TIFFSetField(tif, tag, static_cast<int>(x)) == 1;
        if (size == 4) return sign ? Fits<int32_t>(x) && TIFFSetField(tif, tag, static_cast<int32_t>(x)) == 1
                                   : Fits<uint32_t>(x) && TIFFSetField(tif, tag, static_cast<uint32_t>(x)) == 1;
        return Fits<uint64_t>(x) && TIFFSetField(tif, tag, static_cast<uint64_t>(x)) == 1;
    }
    // Several values go as an array in libtiff's element size, not the item's: 16-bit items for a
    // 32-bit field are widened one by one. One element out of range drops the whole field.
    std::vector<uint8_t> packed(size_t(n) * size);
    for (int k = 0; k < n; ++k) {
        const double x = ElementOf(v, k);
        bool put = false;
        if (floating && size == 4) put = PutAs<float>(packed, k, x);
        else if (floating) put = PutAs<double>(packed, k, x);
        else if (size == 1) put = sign ? PutAs<int8_t>(packed, k, x) : PutAs<uint8_t>(packed, k, x);
        else if (size == 2) put = sign ? PutAs<int16_t>(packed, k, x) : PutAs<uint16_t>(packed, k, x);
        else if (size == 4) put = sign ? PutAs<int32_t>(packed, k, x) : PutAs<uint32_t>(packed, k, x);
        else put = PutAs<uint64_t>(packed, k, x);
        if (!put) return false;
    }
    if (!passCount) return TIFFSetField(tif, tag, packed.data()) == 1;
    // The count is itself a variable argument. Fields with a 16-bit count take it as an int, the
    // others as a 32-bit value, and a wrong width would upset the reading of the pointer after it.
    if (TIFFFieldSetGetCountSize(fip) == 2) return TIFFSetField(tif, tag, n, packed.data()) == 1;
    return TIFFSetField(tif, tag, static_cast<uint32_t>(n), packed.data()) == 1;
}

}  // namespace

// ---- The back end ---------------------------------------------------------------------


// Where the first directory's entry of `tag` starts; 0 when there is none.
size_t FirstIfdEntry(const uint8_t* data, size_t size, uint16_t tag) {
    if (size < 8) return 0;
    const bool little = data[0] == 'I';
    auto u16 = [&](size_t at) { return little ? Le16(data + at) : Be16(data + at); };
    const uint32_t ifd = little ? Le32(data + 4) : Be32(data + 4);
    // Compares by subtraction, so a large offset from the file cannot wrap around. The next test
    // makes sure that all entries of 12 bytes lie inside the data.
    if (ifd > size || size - ifd < 2) return 0;
    const size_t n = u16(ifd);
    if ((size - ifd - 2) / 12 < n) return 0;
    for (size_t i = 0; i < n; ++i)
        if (u16(ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
    return 0;
}

// Opened for update, libtiff shows a single big strip as many and writes them
// so; the rewritten directory gets the file's own strip entries back, whose
// arrays are still where they were.
void RestoreStripEntries(const uint8_t* original, size_t size, std::vector<uint8_t>& out) {
    // Strip offsets, rows per strip and strip byte counts. They belong together, since offsets for
    // one strip count with rows for another would describe the wrong layout.
    for (uint16_t tag : {uint16_t(273), uint16_t(278), uint16_t(279)}) {
        const size_t was = FirstIfdEntry(original, size, tag);
        const size_t now = FirstIfdEntry(out.data(), out.size(), tag);
        // An entry is 12 bytes: tag, type, count and value. The 10 after the tag are copied as
        // they stand, which works because the updated file keeps the original's byte order. A tag
        // absent from either directory is left alone.
        if (was && now) std::memcpy(out.data() + now + 2, original + was + 2, 10);
    }
}

// Has no fields; each call opens its own MemFile and handle, so nothing carries over from one call
// to the next.
class TiffBackend : public Backend {
public:
    const char* Name() const override { return "tiff"; }
    bool Serves(int format) const override { return format == kFormatTiff || format == kFormatTiffExif; }
    bool CanRead(int format) const override { return Serves(format); }
    bool CanWrite(int format) const override { return Serves(format); }

    int Detect(const uint8_t* data, size_t size) const override {
        if (!IsTiff(data, size)) return 0;
        // The Exif id when the first directory points at an Exif IFD.
        MemFile f;
        f.data = data;
        f.size = size;
        Tiff tif(f, "rh");
        return tif && HasExif(tif.get()) ? kFormatTiffExif : kFormatTiff;
    }

    bool Info(const uint8_t* data, size_t size, FileInfo* info) override {
        MemFile f;
        f.data = data;
        f.size = size;
        Tiff tif(f, "r");
        if (!tif) return Fail(f, kErrCorruptData, __LINE__);
        Layout l;
        if (!DescribeDirectory(tif.get(), l)) return Fail(f, kErrCorruptData, __LINE__);
        info->format = HasExif(tif.get()) ? kFormatTiffExif : kFormatTiff;
        info->compression = l.compression;
        // TIFF dimensions are unsigned 32-bit values, while the info fields are int, so larger
        // ones are capped.
        info->width = static_cast<int>(std::min<uint32_t>(l.width, INT32_MAX));
        info->height = static_cast<int>(std::min<uint32_t>(l.height, INT32_MAX));
        info->colorSpace = l.colorSpace;
        // Counts the decoded layout, not the stored one: 16-bit RGB with one extra channel gives 4
        // * 16 = 64.
        info->bitsPerPixel = (l.colorChannels + l.extra) * (l.depth == 1 ? 1 : l.depth);
        for (const MetaItem& item : DirectoryItems(tif.get(), data, size, info->format))
            ReportItem(info->format, item, nullptr);
        // Comes last because counting moves the handle away from the first directory, which the
        // lines above describe.
        info->pages = Pages(tif.get());
        return true;
    }


    // The first directory rewritten at the end of the file with the pulled items, its
    // Exif and GPS directories written after the file's end by the kit's own
    // directory writer; the pixel data and every other directory stay where they are.
    bool UpdateMetadata(const uint8_t* data, size_t size, int format, std::vector<uint8_t>& out) override {
        // Classic TIFF only: the directory writer's offsets are 32-bit.
        if (!IsTiff(data, size) || data[data[0] == 'I' ? 2 : 3] != 42) return Raise(kErrFormatUnsupported, kModule, __LINE__), false;
        const std::vector<MetaItem> items = PullItems(format);
        // Holds pointers into items, which therefore has to stay unchanged until the tags are set.
        std::vector<const MetaItem*> ifd0;
        FindGroupValues(items, {-1, kGroupIfd0}, &ifd0);
        std::vector<uint8_t> iim;
        bool hasIptc = false;
        // IPTC in a resource group inside the first directory, as the walk is handed back
        // when its IPTC is rebuilt, or where the read walk puts it.
        const std::vector<int> iptcPaths[] = {{-1, kGroupIfd0, kGroupPhotoshopResources, kGroupResourceIptc, kGroupIptc},
                                              {-1, kGroupPhotoshopResources, kGroupResourceIptc, kGroupIptc},
                                              {-1, kGroupIptc}};
        // The places are tried in order and the first that holds IPTC wins; the others are then
        // not looked at. Items that cannot be turned into an IPTC block end the update.
        for (const std::vector<int>& path : iptcPaths) {
            if (!IimFromItems(items, path, iim, &hasIptc)) return Raise(kErrBadArgument, kModule, __LINE__), false;
            if (hasIptc) break;
        }
        // The added directories must use the byte order of the file they go into.
        const bool big = data[0] == 'M';
        uint32_t exif = 0, gps = 0;
        try {
            // The output starts as a full copy, and the two directories are appended before
            // libtiff opens it. Their offsets are thus known when the pointers to them are set,
            // and libtiff's own directory lands behind them.
            out.assign(data, data + size);
            exif = AppendIfd(items, {-1, kGroupIfd0, kGroupExifIfd}, big, out);
            gps = AppendIfd(items, {-1, kGroupIfd0, kGroupGpsIfd}, big, out);
        } catch (const std::bad_alloc&) {
            return Raise(kErrOutOfMemory, kModule, __LINE__), false;
        }
        // An offset of 0 is fine when the items hold no such group. If they do hold one, it means
        // that the directory could not be written, and going on would lose that metadata.
        if ((!exif && FindGroupValues(items, {-1, kGroupIfd0, kGroupExifIfd}, nullptr)) ||
            (!gps && FindGroupValues(items, {-1, kGroupIfd0, kGroupGpsIfd}, nullptr)))
            return Raise(kErrImageTooLarge, kModule, __LINE__), false;
        MemFile f;
        f.out = &out;
        bool ok = false;
        {
            Tiff tif(f, "r+");
            if (!tif) return Fail(f, kErrCorruptData, __LINE__);
            for (int tag : kDescriptiveTags) {
                const MetaItem* item = nullptr;
                // Runs through the whole list, so of several items with the same tag the last one
                // counts.
                for (const MetaItem* v : ifd0)
                    if (v->id == tag) item = v;
                // A listed tag without a usable item is removed, so the pulled items replace the
                // old descriptive tags instead of adding to them.
                if (!item || !SetFromItem(tif.get(), *item)) TIFFUnsetField(tif.get(), uint32_t(tag));
            }
            // libtiff takes this offset as a 64-bit variable argument, hence the cast.
            if (exif) TIFFSetField(tif.get(), TIFFTAG_EXIFIFD, uint64_t(exif));
            else TIFFUnsetField(tif.get(), TIFFTAG_EXIFIFD);
            if (gps) TIFFSetField(tif.get(), TIFFTAG_GPSIFD, uint64_t(gps));
            else TIFFUnsetField(tif.get(), TIFFTAG_GPSIFD);
            if (hasIptc && !iim.empty()) {
                // Padded to whole 32-bit units, as readers that take the tag for LONGs expect.
                iim.resize((iim.size() + 3) / 4 * 4, 0);
                TIFFSetField(tif.get(), TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(iim.size()), iim.data());
            } else {
                TIFFUnsetField(tif.get(), TIFFTAG_RICHTIFFIPTC);
            }
            ok = TIFFRewriteDirectory(tif.get()) == 1;
        }
        // Checked after the handle is closed, because closing can still write and report an error.
        if (!ok || !f.firstError.empty()) return Fail(f, kErrFileWrite, __LINE__);
        RestoreStripEntries(data, size, out);
        return true;
    }

    std::vector<uint64_t> PageDirectories(const uint8_t* data, size_t size) override {
        std::vector<uint64_t> offsets;
        MemFile f;
        f.data = data;
        f.size = size;
        Tiff tif(f, "r");
        if (!tif) return offsets;
        // Opening has read the first directory already, so its offset is recorded before the first
        // step. The list is in page order, and a file that cannot be opened gives an empty one.
        do {
            offsets.push_back(TIFFCurrentDirOffset(tif.get()));
        } while (offsets.size() < size_t(kMaxPages) && TIFFReadDirectory(tif.get()));
        return offsets;
    }

    bool Load(const LoadRequest& request, RowSink& sink) override {
        MemFile f;
        f.data = request.data;
        f.size = request.size;
        Tiff tif(f, "r");
        if (!tif) return Fail(f, kErrCorruptData, __LINE__);
        // A page whose directory is known is gone to at once: a document's pages are read in one walk.
        const bool jumped = request.directory && SubIfdPath().empty() && TIFFSetSubDirectory(tif.get(), request.directory);
        if (!jumped && !SelectDirectory(tif.get(), request.page, SubIfdPath()))
            return f.firstError.empty() ? (Raise(kErrNoSuchPage, kModule, __LINE__), false)
                                        : Fail(f, kErrNoSuchPage, __LINE__);
        Layout l;
        if (!DescribeDirectory(tif.get(), l)) return Fail(f, kErrCorruptData, __LINE__);
        if (l.width > uint32_t(INT32_MAX) || l.height > uint32_t(INT32_MAX) ||
            !IsImageSizeAllowed(l.width, l.height, uint32_t(l.colorChannels + l.extra) * l.depth))
            return Raise(kErrImageTooLarge, kModule, __LINE__), false;
        // Decoded bytes the file's compressed bytes can stand for.
        uint64_t decoded = 0, carried = 0;
        // Compares the decoded size with what the file could hold, with a factor of 4 to spare so
        // that a file cut short can still load in part. An uncompressed image of 3,000,000 bytes
        // needs a file of at least 750,000 here.
        if (!CheckedMul(TiffRowBytes(l.width, uint32_t(l.spp) * std::max<uint16_t>(l.bps, 1)), l.height, &decoded) ||
            !CheckedMul(request.size, ExpansionOf(l.compression), &carried) || decoded / 4 > carried)
            return Raise(kErrCorruptData, kModule, __LINE__), false;

        Image d;
        int error = 0;
        if (!d.Create(static_cast<int>(l.width), 1, l.colorSpace, l.depth, l.extra, &error))
            return Raise(error, kModule, __LINE__), false;
        // As only a description goes to the sink, the image is created one row high and the real
        // height is set afterwards.
        d.height = static_cast<int>(l.height);
        const int format = HasExif(tif.get()) ? kFormatTiffExif : kFormatTiff;
        d.items = DirectoryItems(tif.get(), request.data, request.size, format);
        for (const MetaItem& item : d.items) ReportItem(format, item, nullptr);
        ReportTags(tif.get());
        uint32_t iccLength = 0;
        void* icc = nullptr;
        // The profile's memory belongs to libtiff, so it is copied into the image.
        if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength)
            d.icc.assign(static_cast<const uint8_t*>(icc), static_cast<const uint8_t*>(icc) + iccLength);
        ReportIcc(d.icc);
        Resolution(tif.get(), d);
        if (l.colorSpace == kColorIndexed) {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &r, &g, &b)) return Fail(f, kErrCorruptData, __LINE__);
            const int entries = 1 << l.bps;
            // Sized by the output depth but filled by the file's: a 2-bit image fills 4 of its 16
            // entries, and the widened indices cannot reach the others. Colour map values are
            // 16-bit, of which the high byte is kept.
            d.palette.assign(size_t(1) << l.depth, RGBQUAD{0, 0, 0, 0});
            for (int i = 0; i < entries; ++i)
                d.palette[i] = {static_cast<BYTE>(b[i] >> 8), static_cast<BYTE>(g[i] >> 8), static_cast<BYTE>(r[i] >> 8), 0};
        }
        // Begin comes after items, profile, resolution and palette are in d, so the sink receives
        // a complete description before the first row.
        if (!sink.Begin(d)) {
            if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
            return false;
        }
        Loader loader{tif.get(), l, sink, std::vector<uint8_t>(d.RowBytes())};
        // The fallback is tested first, because the RGBA reader deals with strips and tiles by
        // itself.
        const bool ok = l.rgbaFallback ? LoadRgba(f, loader) : TIFFIsTiled(tif.get()) ? LoadTiles(f, loader)
                                                                                   : LoadStrips(f, loader);
        if (!ok) return false;
        if (f.warnings) Warn(kWarnDataCorrupt, "libtiff", f.warnings);
        return true;
    }

    bool Save(const Image& image, int formatCode, std::vector<uint8_t>& out) override;

private:
    static void Resolution(TIFF* tif, Image& d) {
        float x = 0, y = 0;
        uint16_t unit = RESUNIT_INCH;
        if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y)) return;
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        // Written as a negation so that NaN is refused as well. The limit of a million keeps the
        // value times 100 well inside an int; 72.5 is stored as 7250 / 100.
        if (!(x > 0 && y > 0 && x < 1e6f && y < 1e6f)) return;
        d.xResNum = static_cast<int>(x * 100 + 0.5f), d.xResDen = 100;
        d.yResNum = static_cast<int>(y * 100 + 0.5f), d.yResDen = 100;
        d.resUnit = unit == RESUNIT_CENTIMETER ? kResCentimetre : unit == RESUNIT_INCH ? kResInch : kResNone;
    }

    // The texts and resolution of the directory as the tag callback takes them (10000 + tag).
    static void ReportTags(TIFF* tif) {
        static const uint32_t texts[] = {269, 270, 305, 306, 315};
        // Each text goes out as type 2, ASCII, with a length that includes the terminator. Absent
        // tags are passed over.
        for (uint32_t tag : texts) {
            const char* text = nullptr;
            if (TIFFGetField(tif, tag, &text) && text)
                ReportTag(10000 + tag, 2, text, static_cast<unsigned>(std::strlen(text) + 1));
        }
        const char* copyright = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COPYRIGHT, &copyright) && copyright)
            ReportTag(TIFFTAG_COPYRIGHT, 2, copyright, static_cast<unsigned>(std::strlen(copyright) + 1));
    }

    static bool LoadStrips(MemFile& f, Loader& ld) {
        TIFF* tif = ld.tif;
        const Layout& l = ld.l;
        uint32_t rowsPerStrip = l.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // A file may state more rows per strip than the image has, the usual way of saying one
        // strip. Clamping keeps the buffer to the image's size and the division below away from
        // zero.
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, l.height);
        // With one sample a pixel, separate planes and contiguous rows are the same, so the
        // simpler path is taken.
        const bool separate = l.planar == PLANARCONFIG_SEPARATE && l.spp > 1;
        const uint64_t planeRow = TiffRowBytes(l.width, separate ? l.bps : uint32_t(l.bps) * l.spp);
        const uint64_t contigRow = TiffRowBytes(l.width, uint32_t(l.bps) * l.spp);
        uint64_t stripBytes = 0;
        if (!CheckedMul(planeRow, rowsPerStrip, &stripBytes) || stripBytes > kMaxImageBytes)
            return Raise(kErrImageTooLarge, kModule, __LINE__), false;
        std::vector<uint8_t> strip, planes, row;
        try {
            strip.resize(static_cast<size_t>(stripBytes));
            if (separate) {
                // Separate planes need the same strip of each plane at hand before a full row can
                // be put together.
                planes.resize(static_cast<size_t>(stripBytes) * l.spp);
                row.resize(static_cast<size_t>(contigRow));
            }
        } catch (const std::bad_alloc&) {
            return Raise(kErrOutOfMemory, kModule, __LINE__), false;
        }
        // Rounds up: 100 rows in strips of 30 make 4 strips, the last with 10 rows.
        const uint32_t strips = (l.height + rowsPerStrip - 1) / rowsPerStrip;
        int corrupt = 0;
        for (uint32_t s = 0; s < strips; ++s) {
            const uint32_t rows = std::min(rowsPerStrip, l.height - s * rowsPerStrip);
            const int planeCount = separate ? l.spp : 1;
            for (int p = 0; p < planeCount; ++p) {
                uint8_t* into = separate ? planes.data() + size_t(p) * stripBytes : strip.data();
                const tmsize_t want = static_cast<tmsize_t>(planeRow * rows);
                // In a separate file all strips of plane 0 come first, then those of plane 1. With
                // 4 strips a plane, strip 1 of plane 2 is number 1 + 2 * 4 = 9.
                const tmsize_t got = TIFFReadEncodedStrip(tif, s + uint32_t(p) * strips, into, want);
                // A negative result means that nothing usable was read. Blanking also matters
                // because the buffer still holds the strip before, whose rows would otherwise show
                // up again.
                if (got < want) {
                    // Damaged or short data: the rest of the strip stays blank.
                    std::memset(into + std::max<tmsize_t>(got, 0), 0, static_cast<size_t>(want - std::max<tmsize_t>(got, 0)));
                    ++corrupt;
                }
            }
            for (uint32_t r = 0; r < rows; ++r) {
                const uint8_t* tiffRow;
                if (separate) {
                    Interleave(l, planes.data(), stripBytes, planeRow * r, row.data());
                    tiffRow = row.data();
                } else {
                    tiffRow = strip.data() + planeRow * r;
                }
                if (!ld.Emit(static_cast<int>(s * rowsPerStrip + r), tiffRow)) return Stopped();
            }
        }
        if (corrupt) {
            // Counted over strips and planes. If each read fell short the load fails, although the
            // blank rows have gone out by then; if some were good, it succeeds with a warning.
            if (corrupt == static_cast<int>(strips * (separate ? l.spp : 1))) return Fail(f, kErrCorruptData, __LINE__);
            Warn(kWarnDataCorrupt, f.firstError.empty() ? kModule : f.firstError.c_str(), corrupt);
        }
        return true;
    }

    // Planes of one row back into contiguous samples (8 or 16 bits; smaller depths per bit).
    static void Interleave(const Layout& l, const uint8_t* planes, uint64_t planeStride, uint64_t at, uint8_t* out) {
        const int spp = l.spp;
        // planeStride separates one plane from the next in the buffer, and at is the row's offset
        // within each plane.
        if (l.bps == 8 || l.bps == 16) {
            const int b = l.bps / 8;
            for (uint32_t x = 0; x < l.width; ++x)
                for (int p = 0; p < spp; ++p)
                    std::memcpy(out + (size_t(x) * spp + p) * b, planes + p * planeStride + at + size_t(x) * b, b);
            return;
        }
        // The samples below are added with OR, so bits left from the previous row must be cleared.
        std::memset(out, 0, static_cast<size_t>(TiffRowBytes(l.width, uint32_t(l.bps) * spp)));
        for (uint32_t x = 0; x < l.width; ++x)
            for (int p = 0; p < spp; ++p) {
                // With 4 bits and three planes, pixel 1 of plane 2 is read from bit 4 and written
                // to bit (3 + 2) * 4 = 20, the low half of byte 2.
                const size_t src = size_t(x) * l.bps, dst = (size_t(x) * spp + p) * l.bps;
                const int v = (planes[p * planeStride + at + (src >> 3)] >> (8 - l.bps - (src & 7))) & ((1 << l.bps) - 1);
                out[dst >> 3] = static_cast<uint8_t>(out[dst >> 3] | v << (8 - l.bps - (dst & 7)));
            }
    }

    // Tiles are read whole (a tile may reach past the image's edges) into a
    // band of full rows, one band per plane; the band's rows then go out as
    // the strips' rows do. Tile widths are multiples of 16 pixels, so at every
    // depth a tile's columns start on a whole byte of the band row.
    static bool LoadTiles(MemFile& f, Loader& ld) {
        TIFF* tif = ld.tif;
        const Layout& l = ld.l;
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        // The sizes stay 0 when their tags are missing, and the loops below step by them.
        if (tw < 1 || th < 1) return Raise(kErrCorruptData, kModule, __LINE__), false;
        const bool separate = l.planar == PLANARCONFIG_SEPARATE && l.spp > 1;
        const int planeCount = separate ? l.spp : 1;
        const uint32_t bits = separate ? l.bps : uint32_t(l.bps) * l.spp;
        const uint64_t tileRow = TiffRowBytes(tw, bits);
        const uint64_t bandRow = TiffRowBytes(l.width, bits);
        // The band needs no more rows than the image has, though the tile buffer holds a whole
        // tile.
        const uint32_t bandRows = std::min(th, l.height);
        uint64_t tileBytes = 0, bandBytes = 0, allBands = 0;
        if (!CheckedMul(tileRow, th, &tileBytes) || !CheckedMul(bandRow, bandRows, &bandBytes) ||
            !CheckedMul(bandBytes, uint64_t(planeCount), &allBands) || tileBytes > kMaxImageBytes ||
            allBands > kMaxImageBytes || (uint64_t(tw) * bits) % 8 != 0)
            return Raise(kErrImageTooLarge, kModule, __LINE__), false;
        // libtiff fills as much as it counts a tile to hold, whatever the layout read here says.
        const uint64_t tileHeld = std::max<uint64_t>(tileBytes, TIFFTileSize64(tif));
        if (tileHeld > kMaxImageBytes) return Raise(kErrImageTooLarge, kModule, __LINE__), false;
        std::vector<uint8_t> tile, bands, row;
        try {
            tile.resize(static_cast<size_t>(tileHeld));
            bands.resize(static_cast<size_t>(allBands));
            if (separate) row.resize(static_cast<size_t>(TiffRowBytes(l.width, uint32_t(l.bps) * l.spp)));
        } catch (const std::bad_alloc&) {
            return Raise(kErrOutOfMemory, kModule, __LINE__), false;
        }
        int corrupt = 0, tiles = 0;
        for (uint32_t y0 = 0; y0 < l.height; y0 += th) {
            const uint32_t rows = std::min(th, l.height - y0);
            for (int p = 0; p < planeCount; ++p) {
                uint8_t* band = bands.data() + size_t(p) * bandBytes;
                for (uint32_t x0 = 0; x0 < l.width; x0 += tw) {
                    ++tiles;
                    const tmsize_t got = TIFFReadTile(tif, tile.data(), x0, y0, 0, static_cast<uint16_t>(p));
                    // A failed or short tile is blanked from where the data stops, so the pixels
                    // of the tile read before it do not appear in its place.
                    if (got < static_cast<tmsize_t>(tileBytes)) {
                        std::memset(tile.data() + std::max<tmsize_t>(got, 0), 0,
                                    static_cast<size_t>(tileBytes - std::max<tmsize_t>(got, 0)));
                        ++corrupt;
                    }
                    // The tile's first byte in the band row. At the right edge only what fits is
                    // copied: with 8-bit grey, width 100 and tiles of 64, the second starts at
                    // byte 64 and gives 36 bytes.
                    const uint64_t at = uint64_t(x0) * bits / 8;
                    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(tileRow, bandRow - at));
                    for (uint32_t r = 0; r < rows; ++r)
                        std::memcpy(band + r * bandRow + at, tile.data() + r * tileRow, bytes);
                }
            }
            for (uint32_t r = 0; r < rows; ++r) {
                const uint8_t* tiffRow = bands.data() + r * bandRow;
                if (separate) {
                    Interleave(l, bands.data(), bandBytes, bandRow * r, row.data());
                    tiffRow = row.data();
                }
                if (!ld.Emit(static_cast<int>(y0 + r), tiffRow)) return Stopped();
            }
        }
        if (corrupt) {
            // Fails only if not one tile was read in full; otherwise the blank areas are reported
            // as a warning.
            if (corrupt == tiles) return Fail(f, kErrCorruptData, __LINE__);
            Warn(kWarnDataCorrupt, f.firstError.empty() ? kModule : f.firstError.c_str(), corrupt);
        }
        return true;
    }

    // Decodes the whole picture into memory before the first row goes out, unlike the strip and
    // tile paths. Once TIFFRGBAImageBegin has succeeded, each way out must pass TIFFRGBAImageEnd.
    static bool LoadRgba(MemFile& f, Loader& ld) {
        const Layout& l = ld.l;
        TIFFRGBAImage img;
        char message[1024];
        if (!TIFFRGBAImageBegin(&img, ld.tif, 0, message)) return Fail(f, kErrCorruptData, __LINE__);
        // Asks for the top row first, so raster row y is image row y.
        img.req_orientation = ORIENTATION_TOPLEFT;
        std::vector<uint32_t> raster;
        uint64_t pixels = 0;
        bool ok = CheckedMul(l.width, l.height, &pixels) && pixels * 4 <= kMaxImageBytes;
        try {
            if (ok) raster.resize(static_cast<size_t>(pixels));
        } catch (const std::bad_alloc&) {
            TIFFRGBAImageEnd(&img);
            return Raise(kErrOutOfMemory, kModule, __LINE__), false;
        }
        if (!ok) {
            TIFFRGBAImageEnd(&img);
            return Raise(kErrImageTooLarge, kModule, __LINE__), false;
        }
        const int got = TIFFRGBAImageGet(&img, raster.data(), l.width, l.height);
        TIFFRGBAImageEnd(&img);
        if (!got) return Fail(f, kErrCorruptData, __LINE__);
        std::vector<uint8_t> row(size_t(l.width) * 4);
        for (uint32_t y = 0; y < l.height; ++y) {
            for (uint32_t x = 0; x < l.width; ++x) {
                // Each raster value packs four samples into 32 bits; libtiff's macros take them
                // apart the same way on any byte order.
                const uint32_t p = raster[size_t(y) * l.width + x];
                row[x * 4] = static_cast<uint8_t>(TIFFGetR(p));
                row[x * 4 + 1] = static_cast<uint8_t>(TIFFGetG(p));
                row[x * 4 + 2] = static_cast<uint8_t>(TIFFGetB(p));
                row[x * 4 + 3] = static_cast<uint8_t>(TIFFGetA(p));
            }
            uint8_t* target = ld.sink.Target(static_cast<int>(y));
            if (target) std::memcpy(target, row.data(), row.size());
            if (!ld.sink.Row(static_cast<int>(y), target ? target : row.data(), row.size())) return Stopped();
        }
        return true;
    }

    // Keeps an error that the sink or Emit has already raised and names a user abort only when
    // there is none.
    static bool Stopped() {
        if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
        return false;
    }
};

// ---- Saving -------------------------------------------------------------------------

namespace {

// Sub-types not listed are saved uncompressed.
uint16_t CompressionOfSubType(int subType) {
    switch (subType) {
        case 1: return COMPRESSION_ADOBE_DEFLATE;
        case 2: return COMPRESSION_JPEG;
        case 3: return COMPRESSION_PACKBITS;
        case 8: return COMPRESSION_LZW;
        default: return COMPRESSION_NONE;
    }
}

// The texts the save-field enumeration hands over (ImageDescription, Copyright).
std::vector<std::pair<uint32_t, std::string>> SaveFieldTexts() {
    std::vector<std::pair<uint32_t, std::string>> texts;
    // A copy of the callback table, so the loop keeps the same function and private pointer
    // throughout.
    const Callbacks cb = GetState().callbacks;
    if (!cb.saveFieldEnum) return texts;
    // The bound ends an enumeration whose callback keeps returning true. Entries with another tag,
    // type or size are skipped but still use up a turn.
    for (int i = 0; i < 64; ++i) {
        int tag = 0, type = 0, count = 0;
        void* data = nullptr;
        if (!cb.saveFieldEnum(cb.saveFieldPriv, &tag, &type, &data, &count)) break;
        if ((tag != TIFFTAG_IMAGEDESCRIPTION && tag != TIFFTAG_COPYRIGHT) || type != 2 || !data || count < 1 ||
            count > 65536)
            continue;
        const char* text = static_cast<const char*>(data);
        texts.push_back({static_cast<uint32_t>(tag), std::string(text, strnlen(text, static_cast<size_t>(count)))});
    }
    return texts;
}

}  // namespace

bool TiffBackend::Save(const Image& image, int formatCode, std::vector<uint8_t>& out) {
    const uint16_t compression = CompressionOfSubType(SubTypeOf(formatCode));
    const int colour = image.ColorChannels();
    // True for indexed images whose palette is a grey ramp. Such indices can be treated as
    // samples, so JPEG and the predictor are open to them but not to other palettes.
    const bool greyIndices = IsGreyRampIndexed(image);
    if (compression == COMPRESSION_JPEG && (image.depth != 8 || (image.colorSpace == kColorIndexed && !greyIndices)))
        return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
    const bool bigEndian = ControlInt(kFormatTiff, "BIG_ENDIAN", 0) != 0;
    const bool predictor = ControlInt(kFormatTiff, "SAVE_DIFF_PREDICTOR", 0) != 0 &&
                           (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE) &&
                           image.depth >= 8 && (image.colorSpace != kColorIndexed || greyIndices);
    const int stripsAsked = ControlInt(kFormatTiff, "NUMBER_OF_STRIPS", 0);
    const auto texts = SaveFieldTexts();
    std::vector<uint8_t> icc = PullIcc();
    // A profile supplied by the caller takes precedence over the one stored with the image.
    if (icc.empty()) icc = image.icc;

    MemFile f;
    out.clear();
    f.out = &out;
    {
        Tiff tif(f, bigEndian ? "wb" : "wl");
        if (!tif) return Fail(f, kErrFileWrite, __LINE__);
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(image.depth));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image.Channels()));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        // Indices of the grey ramp are grey levels, written as grey: no palette for readers to apply.
        const uint16_t photometric = image.colorSpace == kColorCmyk ? PHOTOMETRIC_SEPARATED
                                     : greyIndices ? PHOTOMETRIC_MINISBLACK
                                     : image.colorSpace == kColorIndexed ? PHOTOMETRIC_PALETTE
                                     : image.colorSpace == kColorGrey ? PHOTOMETRIC_MINISBLACK
                                                                      : PHOTOMETRIC_RGB;
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
        if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
        if (image.extraChannels > 0) {
            std::vector<uint16_t> kinds(image.extraChannels, EXTRASAMPLE_UNSPECIFIED);
            // The first extra channel is declared as straight alpha, any further ones as
            // unspecified.
            kinds[0] = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(kinds.size()), kinds.data());
        }
        if (photometric == PHOTOMETRIC_PALETTE) {
            const size_t entries = size_t(1) << image.depth;
            std::vector<uint16_t> r(entries), g(entries), b(entries);
            for (size_t i = 0; i < entries && i < image.palette.size(); ++i) {
                // Multiplying by 257 spreads 8 bits over 16, so 255 becomes 65535. Load's shift by
                // 8 gives the value back: 128 * 257 = 32896, and 32896 >> 8 = 128.
                r[i] = static_cast<uint16_t>(image.palette[i].rgbRed * 257);
                g[i] = static_cast<uint16_t>(image.palette[i].rgbGreen * 257);
                b[i] = static_cast<uint16_t>(image.palette[i].rgbBlue * 257);
            }
            TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        }
        if (compression == COMPRESSION_JPEG) {
            // Has to follow the compression tag, since libtiff knows this setting only once the
            // JPEG codec is chosen; the same goes for the predictor below.
            TIFFSetField(t, TIFFTAG_JPEGQUALITY, std::clamp(ControlInt(kFormatJpeg, "QUALITY", 75), 1, 100));
        }
        if (predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // No more strips than rows, so each has at least one; zero or a negative request means one
        // strip.
        const uint32_t strips = stripsAsked > 0 ? std::min<uint32_t>(uint32_t(stripsAsked), uint32_t(image.height)) : 1;
        uint32_t rowsPerStrip = (uint32_t(image.height) + strips - 1) / strips;
        // Strips of JPEG data must hold whole blocks of rows, so colour images are rounded up to a
        // multiple of 16. 100 rows in 3 strips give 34 a strip, which becomes 48.
        if (compression == COMPRESSION_JPEG && colour != 1) rowsPerStrip = (rowsPerStrip + 15) / 16 * 16;
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        if (image.resUnit != kResNone && image.xResDen > 0 && image.yResDen > 0 && image.xResNum > 0 && image.yResNum > 0) {
            TIFFSetField(t, TIFFTAG_XRESOLUTION, float(image.xResNum) / float(image.xResDen));
            TIFFSetField(t, TIFFTAG_YRESOLUTION, float(image.yResNum) / float(image.yResDen));
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, image.resUnit == kResCentimetre ? RESUNIT_CENTIMETER : RESUNIT_INCH);
        }
        for (const auto& [tag, text] : texts) TIFFSetField(t, tag, text.c_str());
        if (!icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
        std::vector<uint8_t> row(image.RowBytes());
        for (int y = 0; y < image.height; ++y) {
            // libtiff may alter the buffer it is given, for instance when it swaps bytes for the
            // other byte order, so it gets a copy and the image stays as it was.
            std::memcpy(row.data(), image.Row(y), row.size());
            if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) return Fail(f, kErrFileWrite, __LINE__);
            if (!Progress(y + 1, static_cast<unsigned>(image.height))) return Raise(kErrUserAbort, kModule, __LINE__), false;
        }
        if (!TIFFWriteDirectory(t)) return Fail(f, kErrFileWrite, __LINE__);
    }
    // Reached with the handle closed, so an error while flushing the last data counts as well.
    if (!f.firstError.empty()) return Fail(f, kErrFileWrite, __LINE__);
    return true;
}

std::unique_ptr<Backend> MakeTiffBackend() { return std::make_unique<TiffBackend>(); }

}  // namespace kit
