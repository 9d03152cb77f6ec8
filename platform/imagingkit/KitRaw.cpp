// The camera-raw back end over LibRaw: detection of the raw files LibRaw
// opens, the undeveloped sensor samples of a colour-filter-array image as
// 16-bit grey rows with the camera's description as raw items, and the
// embedded preview for the plain loads. LibRaw develops nothing here: the
// caller does its own development from the samples and the items.
#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/imagingkit/KitJpegMarkers.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

namespace {

constexpr const char* kModule = "KitRaw";
// Every raw coding LibRaw reads spends at least half a bit on a sample, so a
// file cannot stand for more samples than this many per byte (plus a little
// for a tiny file).
constexpr uint64_t kSamplesPerByte = 16;
constexpr uint64_t kSampleSlack = 1 << 16;
// LibRaw's own ceiling on its sample buffers: four times a 100-megapixel mosaic.
constexpr unsigned kRawMemoryMb = 1024;
// Rational items carry LibRaw's floats over these denominators.
constexpr uint32_t kNeutralDenominator = 1000000;
constexpr int32_t kMatrixDenominator = 10000;

bool MayBeRaw(const uint8_t* d, size_t n);

// One LibRaw instance over bytes in memory; its data errors are counted, not printed.
class RawFile {
public:
    RawFile() {
        try {
            m_raw.reset(new LibRaw(LIBRAW_OPTIONS_NONE));
        } catch (const std::bad_alloc&) {
            return;
        }
        m_raw->set_dataerror_handler(&RawFile::OnDataError, this);
        m_raw->set_memerror_handler(&RawFile::OnMemoryError, this);
        m_raw->imgdata.params.max_raw_memory_mb = kRawMemoryMb;
    }
    explicit operator bool() const { return m_raw != nullptr; }
    LibRaw& operator*() { return *m_raw; }
    LibRaw* operator->() { return m_raw.get(); }
    int dataErrors = 0;

    // Opens the bytes; LibRaw's answer (LIBRAW_SUCCESS on success).
    int Open(const uint8_t* data, size_t size) {
        if (!m_raw) return LIBRAW_UNSUFFICIENT_MEMORY;
        if (!data || !MayBeRaw(data, size)) return LIBRAW_FILE_UNSUPPORTED;
        // LibRaw only reads the buffer.
        return m_raw->open_buffer(const_cast<uint8_t*>(data), size);
    }

private:
    static void OnDataError(void* self, const char*, const int) { ++static_cast<RawFile*>(self)->dataErrors; }
    static void OnMemoryError(void* self, const char*, const char*) { ++static_cast<RawFile*>(self)->dataErrors; }
    std::unique_ptr<LibRaw> m_raw;
};

int MapLibRawError(int code) {
    switch (code) {
        case LIBRAW_FILE_UNSUPPORTED:
        case LIBRAW_NOT_IMPLEMENTED: return kErrCameraUnsupported;
        case LIBRAW_UNSUFFICIENT_MEMORY:
        case LIBRAW_MEMPOOL_OVERFLOW: return kErrOutOfMemory;
        case LIBRAW_TOO_BIG: return kErrImageTooLarge;
        case LIBRAW_IO_ERROR: return kErrFileRead;
        case LIBRAW_CANCELLED_BY_CALLBACK: return kErrUserAbort;
        default: return kErrCorruptData;
    }
}

bool Fail(int libRawCode, int line) {
    Raise(MapLibRawError(libRawCode), kModule, line);
    return false;
}

// Leading bytes of the containers raw files come in: TIFF in either order
// (and the Olympus and Panasonic variants), Fuji, Canon CRW and CR3, Minolta, Sigma.
// LibRaw trusts a TIFF directory's counts and offsets, and crashes on some
// that point past the file; it sees a TIFF-structured file only when every
// directory it can reach (the chain, sub-IFDs, the Exif directory) lies inside
// the file with every value it names, without loops.
class CTiffStructure {
public:
    CTiffStructure(const uint8_t* d, size_t n) : m_d(d), m_n(n), m_little(d[0] == 'I') {}

    bool Sound() { return Directories(U32(4), 0); }

private:
    static constexpr int kMaxDepth = 4;
    static constexpr int kMaxDirectories = 256;
    static constexpr uint32_t kMaxSubDirectories = 64;

    uint16_t U16(size_t at) const { return m_little ? LoadLE16(m_d + at) : LoadBE16(m_d + at); }
    uint32_t U32(size_t at) const { return m_little ? LoadLE32(m_d + at) : LoadBE32(m_d + at); }

    // A chain of directories from `offset`; 0 ends it.
    bool Directories(uint32_t offset, int depth) {
        for (int links = 0; offset != 0; ++links) {
            if (links >= kMaxDirectories || !Directory(offset, depth, &offset)) return false;
        }
        return true;
    }

    bool Directory(uint32_t offset, int depth, uint32_t* next) {
        if (depth > kMaxDepth || ++m_directories > kMaxDirectories || !FitsIn(offset, 2, m_n)) return false;
        for (uint32_t seen : m_visited)
            if (seen == offset) return false;
        m_visited.push_back(offset);
        const uint32_t count = U16(offset);
        if (!FitsIn(uint64_t(offset) + 2, uint64_t(count) * 12 + 4, m_n)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t e = offset + 2 + size_t(i) * 12;
            const uint16_t tag = U16(e), type = U16(e + 2);
            const uint32_t elements = U32(e + 4);
            // Types TIFF does not define are skipped by readers; the IFD type is a long.
            const int size = type == 13 ? 4 : TiffTypeSize(type);
            uint64_t bytes = 0;
            if (size == 0) continue;
            if (!CheckedMul(uint64_t(elements), uint64_t(size), &bytes)) return false;
            const uint64_t at = bytes <= 4 ? e + 8 : U32(e + 8);
            if (!FitsIn(at, bytes, m_n)) return false;
            if ((tag == kSubIfds || tag == kExifIfd) && (size == 4)) {
                if (elements > kMaxSubDirectories) return false;
                for (uint32_t k = 0; k < elements; ++k)
                    if (!Directories(U32(size_t(at) + 4 * k), depth + 1)) return false;
            }
        }
        *next = U32(offset + 2 + size_t(count) * 12);
        return true;
    }

    static constexpr uint16_t kSubIfds = 330;
    static constexpr uint16_t kExifIfd = 34665;
    const uint8_t* m_d;
    size_t m_n;
    bool m_little;
    int m_directories = 0;
    std::vector<uint32_t> m_visited;
};

bool MayBeRaw(const uint8_t* d, size_t n) {
    if (n < 16) return false;
    if ((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M')) return CTiffStructure(d, n).Sound();
    if (std::memcmp(d, "FUJIFILM", 8) == 0 || std::memcmp(d, "\0MRM", 4) == 0 || std::memcmp(d, "FOVb", 4) == 0)
        return true;
    if (std::memcmp(d + 6, "HEAPCCDR", 8) == 0) return true;
    return std::memcmp(d + 4, "ftypcrx ", 8) == 0;
}

// The mosaic the loads deliver: the visible area, one sample a pixel.
struct Mosaic {
    int width = 0;
    int height = 0;
    int top = 0;
    int left = 0;
    int patternRows = 0;
    int patternCols = 0;
    uint8_t pattern[16] = {};  // colour codes: 0 red, 1 green, 2 blue, 3 cyan, 4 magenta, 5 yellow, 6 white
};

int ColourCode(char letter) {
    switch (letter) {
        case 'R': return 0;
        case 'G': return 1;
        case 'B': return 2;
        case 'C': return 3;
        case 'M': return 4;
        case 'Y': return 5;
        case 'W': return 6;
        default: return -1;
    }
}

// The pattern's repeat over the visible area, from LibRaw's 8 x 2 filter word.
// False for layouts the sample rows cannot describe (no filter array, X-Trans
// and other large patterns, Fuji's rotated sensors).
bool DescribeMosaic(LibRaw& raw, Mosaic& m) {
    const libraw_iparams_t& id = raw.imgdata.idata;
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    if (id.filters < 1000 || id.is_foveon || raw.get_internal_data_pointer()->internal_output_params.fuji_width)
        return false;
    m.width = s.width;
    m.height = s.height;
    m.top = s.top_margin;
    m.left = s.left_margin;
    if (m.width < 1 || m.height < 1 || uint32_t(m.top) + m.height > s.raw_height ||
        uint32_t(m.left) + m.width > s.raw_width)
        return false;
    auto same = [&](int pr, int pc) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 2; ++c)
                if (raw.FC(r, c) != raw.FC((r + pr) % 8, (c + pc) % 2)) return false;
        return true;
    };
    m.patternRows = same(1, 0) ? 1 : same(2, 0) ? 2 : same(4, 0) ? 4 : 8;
    m.patternCols = same(0, 1) ? 1 : 2;
    for (int r = 0; r < m.patternRows; ++r)
        for (int c = 0; c < m.patternCols; ++c) {
            const int code = ColourCode(id.cdesc[raw.FC(r, c)]);
            if (code < 0) return false;
            m.pattern[r * m.patternCols + c] = static_cast<uint8_t>(code);
        }
    return true;
}

// Opens, checks the layout and the size against the file; LibRaw has read the
// header only.
bool OpenMosaic(RawFile& raw, const uint8_t* data, size_t size, Mosaic& m) {
    if (!raw) return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    const int opened = raw.Open(data, size);
    if (opened != LIBRAW_SUCCESS) return Fail(opened, __LINE__);
    if (!DescribeMosaic(*raw, m)) return Raise(kErrCameraUnsupported, kModule, __LINE__), false;
    const libraw_image_sizes_t& s = raw->imgdata.sizes;
    uint64_t samples = 0, carried = 0;
    if (!IsImageSizeAllowed(s.raw_width, s.raw_height, 16)) return Raise(kErrImageTooLarge, kModule, __LINE__), false;
    if (!CheckedMul(uint64_t(s.raw_width), uint64_t(s.raw_height), &samples) ||
        !CheckedMul(uint64_t(size), kSamplesPerByte, &carried) || samples > carried + kSampleSlack)
        return Raise(kErrCorruptData, kModule, __LINE__), false;
    return true;
}

// ---- Items -----------------------------------------------------------------

MetaItem RawGroup(int kind) { return MetaGroup("CAMERA_RAW", kFormatCameraRaw, kind); }

MetaItem Long(const char* name, int id, uint32_t v) { return MetaValue(name, id, kTypeLong, 1, &v, 4); }
MetaItem ShortItem(const char* name, int id, uint16_t v) { return MetaValue(name, id, kTypeShort, 1, &v, 2); }
MetaItem Shorts(const char* name, int id, uint16_t a, uint16_t b) {
    const uint16_t v[2] = {a, b};
    return MetaValue(name, id, kTypeShort, 2, v, 4);
}
// A text with its terminating zero, as TIFF counts it; nothing for an empty text.
void Text(std::vector<MetaItem>& items, const char* name, int id, const char* text, size_t capacity) {
    const size_t n = strnlen(text, capacity);
    if (n == 0) return;
    std::vector<uint8_t> bytes(text, text + n);
    bytes.push_back(0);
    items.push_back(MetaValue(name, id, kTypeAscii, static_cast<int>(bytes.size()), bytes.data(), bytes.size()));
}

// A NaN from a damaged file stands for nothing; infinities clamp.
int32_t ToFixed(float v, int32_t denominator) {
    if (std::isnan(v)) return 0;
    const double scaled = std::round(double(v) * denominator);
    return static_cast<int32_t>(std::clamp(scaled, double(INT32_MIN), double(INT32_MAX)));
}

void Matrix(std::vector<MetaItem>& items, const char* name, int id, const float m[4][3], int colours) {
    std::vector<int32_t> v;
    bool any = false;
    for (int r = 0; r < colours; ++r)
        for (int c = 0; c < 3; ++c) {
            v.push_back(ToFixed(m[r][c], kMatrixDenominator));
            v.push_back(kMatrixDenominator);
            any = any || m[r][c] != 0;
        }
    if (any) items.push_back(MetaValue(name, id, kTypeSRational, colours * 3, v.data(), v.size() * 4));
}

// Black level of visible pixel (r, c): the common level, the level of its colour
// and the level of its place in LibRaw's black pattern.
uint32_t BlackAt(LibRaw& raw, int r, int c) {
    const libraw_colordata_t& col = raw.imgdata.color;
    uint64_t level = uint64_t(col.black) + col.cblack[raw.FC(r, c) & 3];
    const unsigned rows = col.cblack[4], cols = col.cblack[5];
    if (rows && cols && rows * cols <= LIBRAW_CBLACK_SIZE - 6) level += col.cblack[6 + (r % rows) * cols + c % cols];
    return static_cast<uint32_t>(std::min<uint64_t>(level, UINT32_MAX));
}

int Lcm(int a, int b) {
    int x = a, y = b;
    while (y) {
        const int t = x % y;
        x = y;
        y = t;
    }
    return a / x * b;
}

std::vector<MetaItem> RawItems(LibRaw& raw, const Mosaic& m) {
    const libraw_iparams_t& id = raw.imgdata.idata;
    const libraw_colordata_t& col = raw.imgdata.color;
    std::vector<MetaItem> items;
    items.push_back(RawGroup(kItemGroupStart));
    items.push_back(Long("RAW_WIDTH", 2001, uint32_t(m.width)));
    items.push_back(Long("RAW_HEIGHT", 2002, uint32_t(m.height)));
    unsigned bits = raw.get_internal_data_pointer()->unpacker_data.tiff_bps;
    if (bits < 1 || bits > 16) {
        bits = 1;
        while (bits < 16 && (1u << bits) - 1 < col.maximum) ++bits;
    }
    items.push_back(Long("RAW_BITS_PER_SAMPLE", 2003, bits));
    items.push_back(Long("RAW_PHOTOMETRIC", 2004, 32803));
    items.push_back(ShortItem("RAW_SAMPLES_PER_PIXEL", 2005, 1));
    Text(items, "RAW_UNIQUE_CAMERA_MODEL", 2006, col.UniqueCameraModel, sizeof col.UniqueCameraModel);
    Text(items, "RAW_MAKE", 2007, id.make, sizeof id.make);
    Text(items, "RAW_MODEL", 2008, id.model, sizeof id.model);
    Text(items, "RAW_SOFTWARE", 2009, id.software, sizeof id.software);
    items.push_back(Shorts("RAW_CFA_REPEAT_DIM", 2010, uint16_t(m.patternRows), uint16_t(m.patternCols)));
    const int entries = m.patternRows * m.patternCols;
    items.push_back(MetaValue("RAW_CFA_PATTERN", 2011, kTypeByte, entries, m.pattern, size_t(entries)));

    // Black levels over a repeat that holds both the colour pattern and LibRaw's own.
    int br = m.patternRows, bc = m.patternCols;
    if (col.cblack[4] && col.cblack[5] && col.cblack[4] <= 16 && col.cblack[5] <= 16) {
        const int r = Lcm(br, int(col.cblack[4])), c = Lcm(bc, int(col.cblack[5]));
        if (r * c <= 16) br = r, bc = c;
    }
    std::vector<uint32_t> black;
    for (int r = 0; r < br; ++r)
        for (int c = 0; c < bc; ++c) black.push_back(BlackAt(raw, r, c));
    items.push_back(Shorts("RAW_BLACK_REPEAT_DIM", 2012, uint16_t(br), uint16_t(bc)));
    items.push_back(MetaValue("RAW_BLACK_LEVEL", 2013, kTypeLong, int(black.size()), black.data(), black.size() * 4));
    if (col.maximum > 0 && col.maximum <= 65535) items.push_back(ShortItem("WhiteLevel", 50717, uint16_t(col.maximum)));

    // As-shot neutral: the file's own, else the inverse of LibRaw's camera multipliers.
    float neutral[3] = {col.dng_levels.asshotneutral[0], col.dng_levels.asshotneutral[1],
                        col.dng_levels.asshotneutral[2]};
    if (!(neutral[0] > 0 && neutral[1] > 0 && neutral[2] > 0)) {
        for (int c = 0; c < 3; ++c) neutral[c] = col.cam_mul[c] > 0 ? col.cam_mul[1] / col.cam_mul[c] : 0;
    }
    if (neutral[0] > 0 && neutral[1] > 0 && neutral[2] > 0 && neutral[0] < 4000 && neutral[1] < 4000 &&
        neutral[2] < 4000) {
        uint32_t v[6];
        for (int c = 0; c < 3; ++c) {
            v[2 * c] = static_cast<uint32_t>(std::lround(double(neutral[c]) * kNeutralDenominator));
            v[2 * c + 1] = kNeutralDenominator;
        }
        items.push_back(MetaValue("RAW_AS_SHOT_NEUTRAL", 2014, kTypeRational, 3, v, sizeof v));
    }

    // Colour matrices, XYZ to camera: the file's two, else LibRaw's table for the camera under D65.
    const int colours = id.colors == 4 ? 4 : 3;
    auto anyOf = [](const float m[4][3]) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                if (m[r][c] != 0) return true;
        return false;
    };
    if (anyOf(col.dng_color[0].colormatrix)) {
        for (int i = 0; i < 2; ++i) {
            if (col.dng_color[i].illuminant)
                items.push_back(ShortItem(i ? "RAW_CALIBRATION_ILLUMINANT2" : "RAW_CALIBRATION_ILLUMINANT1", 2020 + i,
                                          col.dng_color[i].illuminant));
            Matrix(items, i ? "RAW_COLOR_MATRIX2" : "RAW_COLOR_MATRIX1", 2022 + i, col.dng_color[i].colormatrix,
                   colours);
        }
    } else if (anyOf(col.cam_xyz)) {
        items.push_back(ShortItem("RAW_CALIBRATION_ILLUMINANT1", 2020, 21));
        Matrix(items, "RAW_COLOR_MATRIX1", 2022, col.cam_xyz, colours);
    }
    items.push_back(RawGroup(kItemGroupEnd));
    return items;
}

// ---- Preview -----------------------------------------------------------------

// The image and tag callbacks stay out of a preview's own JPEG load: its items are not the file's.
class QuietCallbacks {
public:
    QuietCallbacks() : m_saved(GetState().callbacks) {
        Callbacks& c = GetState().callbacks;
        c.metaAdd = nullptr;
        c.tag = nullptr;
        c.iccLoad = nullptr;
    }
    ~QuietCallbacks() {
        Callbacks& c = GetState().callbacks;
        c.metaAdd = m_saved.metaAdd;
        c.tag = m_saved.tag;
        c.iccLoad = m_saved.iccLoad;
    }
    QuietCallbacks(const QuietCallbacks&) = delete;
    QuietCallbacks& operator=(const QuietCallbacks&) = delete;

private:
    Callbacks m_saved;
};

// Loads the embedded preview into `sink`. False with nothing raised when there is
// none the kit can read; then the caller delivers the samples.
bool LoadPreview(RawFile& raw, const LoadRequest& request, RowSink& sink, bool* delivered) {
    *delivered = false;
    if (raw->unpack_thumb() != LIBRAW_SUCCESS) return false;
    const libraw_thumbnail_t& t = raw->imgdata.thumbnail;
    if (!t.thumb || !t.tlength) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(t.thumb);
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
        Backend* jpeg = BackendFor(kFormatJpeg);
        if (!jpeg || !jpeg->Detect(bytes, t.tlength)) return false;
        LoadRequest inner = request;
        inner.data = bytes;
        inner.size = t.tlength;
        inner.page = 1;
        QuietCallbacks quiet;
        *delivered = true;
        return jpeg->Load(inner, sink);
    }
    if (t.tformat != LIBRAW_THUMBNAIL_BITMAP || (t.tcolors != 1 && t.tcolors != 3)) return false;
    uint64_t needed = 0;
    if (!CheckedMul(uint64_t(t.twidth) * t.theight, uint64_t(t.tcolors), &needed) || needed > t.tlength ||
        t.twidth < 1 || t.theight < 1)
        return false;
    Image d;
    int error = 0;
    if (!d.Create(t.twidth, 1, t.tcolors == 1 ? kColorGrey : kColorRgb, 8, 0, &error))
        return Raise(error, kModule, __LINE__), false;
    d.height = t.theight;
    *delivered = true;
    if (!sink.Begin(d)) return false;
    const size_t rowBytes = size_t(t.twidth) * t.tcolors;
    for (int y = 0; y < t.theight; ++y)
        if (!sink.Row(y, bytes + size_t(y) * rowBytes, rowBytes)) return false;
    return true;
}

// ---- The back end --------------------------------------------------------------

class RawBackend : public Backend {
public:
    const char* Name() const override { return "raw"; }
    bool Serves(int format) const override { return format == kFormatCameraRaw; }
    bool CanRead(int format) const override { return Serves(format); }
    bool CanWrite(int) const override { return false; }

    // A raw file with a colour filter array that LibRaw knows; anything else
    // (plain TIFF files too) is left to the other back ends.
    int Detect(const uint8_t* data, size_t size) const override {
        if (!data || !MayBeRaw(data, size)) return 0;
        RawFile raw;
        if (!raw || raw.Open(data, size) != LIBRAW_SUCCESS) return 0;
        return raw->imgdata.idata.filters != 0 && raw->imgdata.sizes.raw_width > 0 ? kFormatCameraRaw : 0;
    }

    bool Info(const uint8_t* data, size_t size, FileInfo* info) override {
        RawFile raw;
        Mosaic m;
        if (!OpenMosaic(raw, data, size, m)) return false;
        info->format = kFormatCameraRaw;
        info->compression = 0;
        info->width = m.width;
        info->height = m.height;
        info->bitsPerPixel = 16;
        info->colorSpace = kColorGrey;
        info->pages = 1;
        for (const MetaItem& item : RawItems(*raw, m)) ReportItem(kFormatCameraRaw, item, nullptr);
        return true;
    }

    bool Load(const LoadRequest& request, RowSink& sink) override {
        if (request.page != 1) return Raise(kErrNoSuchPage, kModule, __LINE__), false;
        RawFile raw;
        Mosaic m;
        if (!OpenMosaic(raw, request.data, request.size, m)) return false;
        Image d;
        int error = 0;
        if (!d.Create(m.width, 1, kColorGrey, 16, 0, &error)) return Raise(error, kModule, __LINE__), false;
        d.items = RawItems(*raw, m);
        for (const MetaItem& item : d.items) ReportItem(kFormatCameraRaw, item, nullptr);
        if (request.preview) {
            bool delivered = false;
            const bool ok = LoadPreview(raw, request, sink, &delivered);
            if (delivered) return ok;
        }
        const int unpacked = raw->unpack();
        if (unpacked != LIBRAW_SUCCESS) return Fail(unpacked, __LINE__);
        const libraw_rawdata_t& rd = raw->imgdata.rawdata;
        const libraw_image_sizes_t& s = raw->imgdata.sizes;
        if (!rd.raw_image || s.raw_pitch < 2u * s.raw_width) return Raise(kErrCameraUnsupported, kModule, __LINE__), false;
        if (raw.dataErrors) Warn(kWarnDataEndsEarly, kModule, __LINE__);
        d.height = m.height;
        if (!sink.Begin(d)) return false;
        const size_t pitch = s.raw_pitch / 2;
        for (int y = 0; y < m.height; ++y) {
            const uint16_t* row = rd.raw_image + size_t(y + m.top) * pitch + m.left;
            if (!sink.Row(y, reinterpret_cast<const uint8_t*>(row), size_t(m.width) * 2)) return false;
            if (!Progress(y + 1, static_cast<unsigned>(m.height))) return Raise(kErrUserAbort, kModule, __LINE__), false;
        }
        return true;
    }

    bool Save(const Image&, int, std::vector<uint8_t>&) override {
        return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
    }
};

}  // namespace

std::unique_ptr<Backend> MakeRawBackend() { return std::make_unique<RawBackend>(); }

}  // namespace kit
