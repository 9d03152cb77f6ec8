// The kit's PNG back end over libpng: every colour type and depth, palettes
// with transparency as RGBA, interlaced files, the physical resolution and an
// embedded ICC profile. libpng's errors and warnings become kit records; a
// file cut short keeps the rows it holds.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "platform/bytes/ByteOrder.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

namespace {

constexpr const char* kModule = "KitPng";
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// libpng's handlers: an error jumps back to the call; warnings are counted.
struct Session {
    // The input is borrowed: the caller's buffer must outlive the session.
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Bytes already handed to libpng. It never passes `size`, which the subtraction in OnRead
    // depends on.
    size_t at = 0;
    bool warned = false;
    std::vector<uint8_t>* out = nullptr;
};

// libpng does not allow an error handler to return. The jump lands at the setjmp of the running
// Info, Load or Save, which chooses the kit error; the message text is dropped.
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp png, png_const_charp) { static_cast<Session*>(png_get_error_ptr(png))->warned = true; }

void OnRead(png_structp png, png_bytep out, size_t length) {
    auto* s = static_cast<Session*>(png_get_io_ptr(png));
    // Comparing with what remains, rather than adding to `at`, cannot overflow. A short read is an
    // error, never a partial copy.
    if (length > s->size - s->at) png_error(png, "read past the end");
    std::memcpy(out, s->data + s->at, length);
    s->at += length;
}

void OnWrite(png_structp png, png_bytep data, size_t length) {
    auto* s = static_cast<Session*>(png_get_io_ptr(png));
    // An exception must not travel through libpng's C frames, so a failed allocation becomes a
    // libpng error, which Save's jump point turns into kErrFileWrite.
    try {
        s->out->insert(s->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}
void OnFlush(png_structp) {}

// libpng allocates a chunk's claimed length before reading it: the file ends,
// for libpng, at the first chunk other than image data that claims more bytes
// than remain (image data is streamed, so a cut one keeps its rows).
size_t BytesOfWholeChunks(const uint8_t* data, size_t size) {
    size_t at = sizeof kSignature;
    // `size >= 8` is tested first because `size - 8` would wrap on a shorter file.
    while (size >= 8 && at <= size - 8) {
        const uint64_t length = LoadBE32(data + at);
        const bool imageData = std::memcmp(data + at + 4, "IDAT", 4) == 0;
        // A chunk is its data plus 12 bytes of length, type and checksum; the 64-bit sum cannot
        // wrap. With 100 bytes and a chunk at 33 claiming 60, 72 is more than the 67 left, so the
        // file ends at 33.
        if (length + 12 > size - at) return imageData ? size : at;
        at += static_cast<size_t>(length) + 12;
    }
    return size;
}

// A read structure and its info, freed together.
class Reader {
public:
    // Shortens the session's size before libpng reads anything. Callers test `info`, which is null
    // when either structure could not be made. libpng keeps the session's address, so the session
    // must outlive the reader.
    explicit Reader(Session& s) {
        s.size = BytesOfWholeChunks(s.data, s.size);
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
        if (png) info = png_create_info_struct(png);
        if (png && info) {
            png_set_read_fn(png, &s, OnRead);
            // Ancillary chunks the kit does not use are not kept, and none may be huge.
            png_set_chunk_malloc_max(png, 1u << 24);
            // A longer side makes libpng raise an error while it reads the header, before the kit
            // sees any size.
            png_set_user_limits(png, static_cast<png_uint_32>(kMaxImageSide), static_cast<png_uint_32>(kMaxImageSide));
        }
    }
    // Copes with a construction that failed halfway, when `info` or both pointers are null.
    // Copying is deleted because two owners would free the same structures.
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// The kit layout the read transformations give, set on `png`.
struct Layout {
    // The defaults describe plain 8-bit RGB, so the RGB case below sets nothing unless there is
    // transparency.
    int space = kColorRgb, depth = 8, extra = 0;
    bool interlaced = false;
};

// Besides answering the layout it sets transformations on `png`, so it has to run after
// png_read_info and before png_read_update_info. Layout and transformations must agree: Load
// compares the row sizes they give.
Layout ReadLayout(png_structp png, png_infop info) {
    Layout l;
    const int type = png_get_color_type(png, info);
    const int bits = png_get_bit_depth(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    l.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    l.depth = bits == 16 ? 16 : 8;
    switch (type) {
        case PNG_COLOR_TYPE_PALETTE:
            if (trns) {
                // The kit's indexed images carry no alpha: transparent palettes load as RGBA.
                png_set_palette_to_rgb(png);
                png_set_tRNS_to_alpha(png);
                l.space = kColorRgb, l.extra = 1;
            } else {
                l.space = kColorIndexed;
                // 1 and 4-bit indices stay packed, as the kit has those depths. 2-bit ones are
                // spread to a byte each, so a 10-pixel row goes from 3 bytes to 10.
                l.depth = bits == 1 || bits == 4 ? bits : 8;
                if (bits == 2) png_set_packing(png);
            }
            break;
        case PNG_COLOR_TYPE_GRAY:
            l.space = kColorGrey;
            if (trns) {
                png_set_tRNS_to_alpha(png);
                l.extra = 1;
            }
            // 1-bit grey stays packed only without transparency, since the alpha channel needs
            // whole samples. Other low depths are scaled to 8 bits: a 2-bit 3 becomes 255.
            if (bits == 1 && !trns) l.depth = 1;
            else if (bits < 8) png_set_expand_gray_1_2_4_to_8(png);
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: l.space = kColorGrey, l.extra = 1; break;
        case PNG_COLOR_TYPE_RGB:
            if (trns) {
                png_set_tRNS_to_alpha(png);
                l.extra = 1;
            }
            break;
        default: l.extra = 1; break;  // RGBA
    }
    // PNG stores 16-bit samples high byte first.
    if (bits == 16) png_set_swap(png);  // host order (little-endian)
    return l;
}

// Reads and writes PNG by driving libpng through a Session. Info and Load each set up a Reader and
// take the pixel layout from ReadLayout, so they report the same one; Save uses a Writer. Each of
// the three sets its own jump point before it starts reading or writing the file.
class PngBackend : public Backend {
public:
    const char* Name() const override { return "png"; }
    bool Serves(int format) const override { return format == kFormatPng; }
    bool CanRead(int format) const override { return Serves(format); }
    bool CanWrite(int format) const override { return Serves(format); }
    // Looks at the signature alone; a damaged file behind it is found by Info or Load.
    int Detect(const uint8_t* data, size_t size) const override {
        return size >= 8 && std::memcmp(data, kSignature, 8) == 0 ? kFormatPng : 0;
    }

    bool Info(const uint8_t* data, size_t size, FileInfo* info) override {
        Session s{data, size};
        Reader r(s);
        if (!r.info) return Raise(kErrOutOfMemory, kModule, __LINE__), false;
        // A libpng error in the calls below comes back here with a non-zero value. `r` was built
        // before this point, so the return still frees its structures.
        if (setjmp(png_jmpbuf(r.png))) return Raise(kErrCorruptData, kModule, __LINE__), false;
        png_read_info(r.png, r.info);
        const Layout l = ReadLayout(r.png, r.info);
        info->format = kFormatPng;
        info->compression = l.interlaced ? 1 : 0;
        info->width = static_cast<int>(png_get_image_width(r.png, r.info));
        info->height = static_cast<int>(png_get_image_height(r.png, r.info));
        info->colorSpace = l.space;
        // Counts the layout after the transformations: 8-bit RGBA gives 24 + 8 = 32, and a 2-bit
        // palette file reports 8.
        info->bitsPerPixel = (l.space == kColorRgb ? 3 : 1) * l.depth + l.extra * l.depth;
        info->pages = 1;
        return true;
    }

    bool Load(const LoadRequest& request, RowSink& sink) override;
    bool Save(const Image& image, int formatCode, std::vector<uint8_t>& out) override;
};

// Kept out of the function that calls setjmp: no local there changes after it.
struct LoadState {
    Image desc;
    std::vector<uint8_t> all;  // the whole image, for interlaced files
    std::vector<uint8_t> row;
    std::vector<png_bytep> rows;
    // Rows the sink has taken; in a file that is not interlaced, filling resumes here after an
    // error.
    int rowsDone = 0;
    // Colours the file's palette really has, which may be fewer than the depth can address.
    int paletteEntries = 0;
    bool badIndex = false;
    // Set once the sink has accepted the image. A libpng error before that fails the load; after
    // it, the remaining rows are filled and the load ends with a warning.
    bool begun = false;
    bool stopped = false;
};

// Reads the palette index of pixel x from a packed row, leftmost pixel in the highest bits.
int Sample8Packed(const uint8_t* row, int x, int depth) {
    if (depth == 8) return row[x];
    if (depth == 4) return (row[x / 2] >> (x & 1 ? 0 : 4)) & 15;
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// Passes one row to the sink and keeps the progress the jump handler needs. It changes `row` in
// place, so the buffer must be writable.
bool Deliver(RowSink& sink, LoadState& st, int y, uint8_t* row) {
    const Image& d = st.desc;
    const size_t bits = size_t(d.width) * d.BitsPerPixel();
    // Padding bits of the last byte are the file's; the kit's are zero.
    if (bits % 8) row[d.RowBytes() - 1] &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
    // Skipped when the palette is full, as no index can then be out of range. A bad index is only
    // noted here; Load warns once at the end.
    if (d.colorSpace == kColorIndexed && st.paletteEntries < (1 << d.depth))
        for (int x = 0; x < d.width; ++x) st.badIndex |= Sample8Packed(row, x, d.depth) >= st.paletteEntries;
    if (!sink.Row(y, row, st.desc.RowBytes())) {
        st.stopped = true;
        return false;
    }
    // Counted after the sink has taken the row, so a row that failed while being read is not
    // included.
    st.rowsDone = y + 1;
    return true;
}

bool PngBackend::Load(const LoadRequest& request, RowSink& sink) {
    if (request.page != 1) return Raise(kErrNoSuchPage, kModule, __LINE__), false;
    Session s{request.data, request.size};
    Reader r(s);
    if (!r.info) return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    // Everything a jump back may find is reached through this pointer, set before the jump point.
    const std::unique_ptr<LoadState> held = std::make_unique<LoadState>();
    LoadState& st = *held;
    if (setjmp(png_jmpbuf(r.png))) {
        if (!st.begun) return Raise(kErrCorruptData, kModule, __LINE__), false;
        // Rows the file did not hold are black; the rows before them stand.
        if (!st.all.empty()) {
            // An interlaced image is sent from the top out of the buffer: the passes that arrived
            // have touched rows all over it, and what is missing is still zero.
            for (int y = 0; y < st.desc.height && !st.stopped; ++y)
                if (!Deliver(sink, st, y, &st.all[size_t(y) * st.desc.RowBytes()])) break;
        } else {
            // The buffer may hold a half-decoded row, so it is cleared first. If reading fails in
            // row 40 of 100, rows 40 to 99 are sent as zeros.
            std::fill(st.row.begin(), st.row.end(), 0);
            for (int y = st.rowsDone; y < st.desc.height && !st.stopped; ++y)
                if (!Deliver(sink, st, y, st.row.data())) break;
        }
        if (st.stopped) {
            if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
            return false;
        }
        if (st.badIndex) Warn(kWarnDataCorrupt, kModule, __LINE__);
        Warn(kWarnDataEndsEarly, kModule, __LINE__);
        return true;
    }
    png_read_info(r.png, r.info);
    const Layout l = ReadLayout(r.png, r.info);
    // 7 for an interlaced file, else 1. It has to be asked before png_read_update_info, which
    // settles the transformed row size.
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    const png_uint_32 width = png_get_image_width(r.png, r.info), height = png_get_image_height(r.png, r.info);
    int error = 0;
    if (!st.desc.Create(static_cast<int>(width), 1, l.space, l.depth, l.extra, &error))
        return Raise(error, kModule, __LINE__), false;
    st.desc.height = static_cast<int>(height);
    const size_t rowBytes = st.desc.RowBytes();
    // Size of the whole decoded image. The test below also requires libpng's row size to equal the
    // kit's, since libpng writes rows straight into buffers of RowBytes.
    uint64_t total = 0;
    // Deflate gives at most kMaxBytesPerCodeByte bytes for each byte of the file.
    if (!IsImageSizeAllowed(width, height, static_cast<uint32_t>(st.desc.BitsPerPixel())) ||
        !CheckedMul(rowBytes, height, &total) || !FileJustifies(total, request.size, kMaxBytesPerCodeByte) ||
        png_get_rowbytes(r.png, r.info) != rowBytes)
        return Raise(kErrImageTooLarge, kModule, __LINE__), false;
    if (l.space == kColorIndexed) {
        png_colorp colours = nullptr;
        int count = 0;
        // The palette gets its full length in black. With 200 colours at 8 bits, indices 200 to
        // 255 show black and set `badIndex`.
        st.desc.palette.assign(size_t(1) << l.depth, RGBQUAD{0, 0, 0, 0});
        if (png_get_PLTE(r.png, r.info, &colours, &count) && colours)
            for (int i = 0; i < count && size_t(i) < st.desc.palette.size(); ++i) {
                st.desc.palette[i] = {colours[i].blue, colours[i].green, colours[i].red, 0};
                st.paletteEntries = i + 1;
            }
    }
    png_uint_32 xRes = 0, yRes = 0;
    int unit = 0;
    // PNG counts pixels per metre. Over a denominator of 100 that is per centimetre without
    // rounding: 11811 becomes 11811/100, about 300 dpi. A file giving only an aspect ratio keeps
    // the default.
    if (png_get_pHYs(r.png, r.info, &xRes, &yRes, &unit) && unit == PNG_RESOLUTION_METER && xRes && yRes &&
        xRes <= INT32_MAX && yRes <= INT32_MAX) {
        st.desc.xResNum = static_cast<int>(xRes), st.desc.xResDen = 100;
        st.desc.yResNum = static_cast<int>(yRes), st.desc.yResDen = 100;
        st.desc.resUnit = kResCentimetre;
    }
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    int compression = 0;
    // libpng owns the profile's memory and frees it with the reader, so the bytes are copied.
    if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &profileLength) && profile && profileLength)
        st.desc.icc.assign(profile, profile + profileLength);
    ReportIcc(st.desc.icc);
    st.row.assign(rowBytes, 0);
    if (passes > 1) {
        // The whole-image buffer is allocated before the sink's Begin, so running out of memory
        // fails the load before any output has started.
        try {
            st.all.assign(static_cast<size_t>(total), 0);
            st.rows.resize(height);
        } catch (const std::bad_alloc&) {
            return Raise(kErrOutOfMemory, kModule, __LINE__), false;
        }
    }
    if (!sink.Begin(st.desc)) {
        if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
        return false;
    }
    // Must follow a successful Begin and precede the first row read, because the jump handler
    // decides by it.
    st.begun = true;
    if (passes > 1) {
        // These pointers go into `all`, which must not be resized from here on.
        for (png_uint_32 y = 0; y < height; ++y) st.rows[y] = &st.all[size_t(y) * rowBytes];
        // The first rows are complete only after the last pass, so nothing is delivered until the
        // whole image is read.
        png_read_image(r.png, st.rows.data());
        for (png_uint_32 y = 0; y < height; ++y)
            if (!Deliver(sink, st, static_cast<int>(y), st.rows[y])) break;
    } else {
        for (png_uint_32 y = 0; y < height; ++y) {
            // The sink may lend its own memory for the row; without it, the row is decoded into
            // `st.row`. Deliver is given the same pointer either way.
            uint8_t* target = sink.Target(static_cast<int>(y));
            png_read_row(r.png, target ? target : st.row.data(), nullptr);
            if (!Deliver(sink, st, static_cast<int>(y), target ? target : st.row.data())) break;
        }
    }
    if (st.stopped) {
        if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
        return false;
    }
    // Reads the chunks after the image data. They can still set `warned`, so the flag is tested
    // afterwards.
    png_read_end(r.png, nullptr);
    if (s.warned || st.badIndex) Warn(kWarnDataCorrupt, kModule, __LINE__);
    return true;
}

// A write structure and its info, freed together.
class Writer {
public:
    // The counterpart of Reader: a null `info` tells the caller that construction failed, and the
    // session must outlive the writer.
    explicit Writer(Session& s) {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
        if (png) info = png_create_info_struct(png);
        if (png && info) {
            png_set_write_fn(png, &s, OnWrite, OnFlush);
            // A profile libpng finds unfit is left out with a warning, not a failed save.
            png_set_benign_errors(png, 1);
        }
    }
    ~Writer() { png_destroy_write_struct(&png, info ? &info : nullptr); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Kept on the heap and filled before the jump point, for the same reason as LoadState: a jump back
// then finds these buffers intact and they are freed normally.
struct SaveState {
    std::vector<uint8_t> icc;
    std::vector<png_color> palette;
    std::vector<uint8_t> row;
};

bool PngBackend::Save(const Image& im, int, std::vector<uint8_t>& out) {
    if (im.colorSpace == kColorCmyk || im.width < 1 || im.height < 1) return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
    // OnWrite appends, so what the caller left in `out` has to go first.
    out.clear();
    Session s;
    s.out = &out;
    Writer w(s);
    if (!w.info) return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    const std::unique_ptr<SaveState> held = std::make_unique<SaveState>();
    SaveState& st = *held;
    try {
        // A profile the host supplies wins over the one stored in the image.
        st.icc = PullIcc();
        if (st.icc.empty()) st.icc = im.icc;
        st.row.assign(im.RowBytes(), 0);
        for (const RGBQUAD& q : im.palette) st.palette.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue});
    } catch (const std::bad_alloc&) {
        return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    }
    // A failed save leaves `out` empty rather than holding half a file.
    if (setjmp(png_jmpbuf(w.png))) {
        out.clear();
        return Raise(kErrFileWrite, kModule, __LINE__), false;
    }
    const bool alpha = im.extraChannels > 0;
    int type = PNG_COLOR_TYPE_RGB;
    if (im.colorSpace == kColorIndexed) type = PNG_COLOR_TYPE_PALETTE;
    else if (im.colorSpace == kColorGrey) type = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    else if (alpha) type = PNG_COLOR_TYPE_RGB_ALPHA;
    // Channels past the first extra one have no place in PNG: those images are refused.
    if (im.extraChannels > 1) png_error(w.png, "too many channels");
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(im.width), static_cast<png_uint_32>(im.height), im.depth, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        // libpng refuses a palette longer than the depth can address, so at 4 bits no more than 16
        // entries are passed.
        const size_t entries = std::min(st.palette.size(), size_t(1) << im.depth);
        png_set_PLTE(w.png, w.info, st.palette.data(), static_cast<int>(entries));
    }
    // Converts to pixels per metre: 11811/100 per centimetre gives 11811, and 300 per inch gives
    // 300 / 0.0254, rounded to 11811. The product is 64-bit so that a large numerator does not
    // overflow. Zero means no resolution is written.
    const int32_t xRes = im.resUnit == kResCentimetre && im.xResDen > 0 ? int32_t(int64_t(im.xResNum) * 100 / im.xResDen)
                         : im.resUnit == kResInch && im.xResDen > 0   ? int32_t(im.xResNum / 0.0254 / im.xResDen + 0.5)
                                                                       : 0;
    const int32_t yRes = im.resUnit == kResCentimetre && im.yResDen > 0 ? int32_t(int64_t(im.yResNum) * 100 / im.yResDen)
                         : im.resUnit == kResInch && im.yResDen > 0   ? int32_t(im.yResNum / 0.0254 / im.yResDen + 0.5)
                                                                       : 0;
    if (xRes > 0 && yRes > 0) png_set_pHYs(w.png, w.info, xRes, yRes, PNG_RESOLUTION_METER);
    if (!st.icc.empty())
        png_set_iCCP(w.png, w.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, st.icc.data(),
                     static_cast<png_uint_32>(st.icc.size()));
    // png_set_iCCP returns nothing, so asking whether the chunk is now set is how a rejected
    // profile is noticed.
    if (!st.icc.empty() && !png_get_valid(w.png, w.info, PNG_INFO_iCCP)) Warn(kWarnIccDropped, kModule, __LINE__);
    png_write_info(w.png, w.info);
    // The kit's 16-bit samples are little-endian and the file's are not, so libpng swaps them as
    // it writes.
    if (im.depth == 16) png_set_swap(w.png);
    for (int y = 0; y < im.height; ++y) {
        std::memcpy(st.row.data(), im.Row(y), im.RowBytes());
        png_write_row(w.png, st.row.data());
    }
    // Finishes the file with its end chunk. A save does not look at the session's `warned` flag.
    png_write_end(w.png, nullptr);
    return true;
}

}  // namespace

std::unique_ptr<Backend> MakePngBackend() { return std::make_unique<PngBackend>(); }

}  // namespace kit
