// The kit's JPEG 2000 back end over OpenJPEG: JP2 files and bare code
// streams, grey, RGB and CMYK with alpha and extra components, 1 to 16 bits,
// DISCARD_LEVELS as the reduce factor. Saves take the file form, wavelet
// levels and filter, the byte budget and the tile size from the controls.
// OpenJPEG's messages never reach stderr: its errors end the call as a kit
// error, its warnings while decoding as one warning.
#include <openjpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/imagingkit/KitBytes.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

namespace {

constexpr const char* kModule = "KitJpeg2000";
constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kStreamSignature[4] = {0xFF, 0x4F, 0xFF, 0x51};
// The item ids the loads report: the file form (1 JP2, 0 code stream) and the reversible filter.
constexpr int kItemFileFormat = 5;
constexpr int kItemReversible = 6;
// Most components a kit image takes: four colour channels and eight extra.
constexpr OPJ_UINT32 kMaxComponents = 12;

struct Messages {
    bool error = false;
    bool warning = false;
};
void OnError(const char*, void* client) { static_cast<Messages*>(client)->error = true; }
void OnWarning(const char*, void* client) { static_cast<Messages*>(client)->warning = true; }
void OnInfo(const char*, void*) {}

// Bytes in memory as an OpenJPEG stream, read or written.
struct Memory {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    std::vector<uint8_t>* out = nullptr;
    bool failed = false;
};

OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* m = static_cast<Memory*>(user);
    if (m->at >= m->size) return static_cast<OPJ_SIZE_T>(-1);
    const size_t n = std::min<size_t>(bytes, m->size - m->at);
    std::memcpy(buffer, m->data + m->at, n);
    m->at += n;
    return n;
}
OPJ_OFF_T SkipFn(OPJ_OFF_T bytes, void* user) {
    auto* m = static_cast<Memory*>(user);
    const size_t limit = m->out ? SIZE_MAX / 2 : m->size;
    if (bytes < 0) {
        const size_t back = std::min<size_t>(m->at, static_cast<size_t>(-bytes));
        m->at -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    const size_t n = std::min<size_t>(static_cast<size_t>(bytes), limit - std::min(limit, m->at));
    m->at += n;
    return static_cast<OPJ_OFF_T>(n);
}
OPJ_BOOL SeekFn(OPJ_OFF_T position, void* user) {
    auto* m = static_cast<Memory*>(user);
    if (position < 0 || (!m->out && static_cast<uint64_t>(position) > m->size)) return OPJ_FALSE;
    m->at = static_cast<size_t>(position);
    return OPJ_TRUE;
}
OPJ_SIZE_T WriteFn(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* m = static_cast<Memory*>(user);
    try {
        if (m->out->size() < m->at + bytes) m->out->resize(m->at + bytes, 0);
    } catch (const std::bad_alloc&) {
        m->failed = true;
        return static_cast<OPJ_SIZE_T>(-1);
    }
    std::memcpy(m->out->data() + m->at, buffer, bytes);
    m->at += bytes;
    return bytes;
}

struct CodecFree {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamFree {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageFree {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using Codec = std::unique_ptr<opj_codec_t, CodecFree>;
using Stream = std::unique_ptr<opj_stream_t, StreamFree>;
using OpjImage = std::unique_ptr<opj_image_t, ImageFree>;

Stream MakeStream(Memory& m, bool input) {
    Stream s(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE));
    if (!s) return s;
    opj_stream_set_user_data(s.get(), &m, nullptr);
    opj_stream_set_skip_function(s.get(), SkipFn);
    opj_stream_set_seek_function(s.get(), SeekFn);
    if (input) {
        opj_stream_set_read_function(s.get(), ReadFn);
        opj_stream_set_user_data_length(s.get(), m.size);
    } else {
        opj_stream_set_write_function(s.get(), WriteFn);
    }
    return s;
}

void Quiet(opj_codec_t* codec, Messages& messages) {
    opj_set_error_handler(codec, OnError, &messages);
    opj_set_warning_handler(codec, OnWarning, &messages);
    opj_set_info_handler(codec, OnInfo, &messages);
}

int FormatOfBytes(const uint8_t* data, size_t size) {
    if (size >= 12 && std::memcmp(data, kJp2Signature, 12) == 0) return kFormatJpeg2000;
    if (size >= 4 && std::memcmp(data, kStreamSignature, 4) == 0) return kFormatJpeg2000Stream;
    return 0;
}


// Where the code stream starts: the bytes themselves, or a JP2 file's code stream box; SIZE_MAX when none.
size_t CodeStreamAt(const uint8_t* d, size_t n) {
    if (FormatOfBytes(d, n) == kFormatJpeg2000Stream) return 0;
    for (size_t at = 0; FitsIn(at, 8, n);) {
        uint64_t length = Be32(d + at);
        size_t head = 8;
        if (length == 1) {
            if (!FitsIn(at, 16, n)) break;
            length = uint64_t(Be32(d + at + 8)) << 32 | Be32(d + at + 12);
            head = 16;
        }
        if (std::memcmp(d + at + 4, "jp2c", 4) == 0) return at + head;
        if (length == 0 || length < head || !FitsIn(at, length, n)) break;
        at += static_cast<size_t>(length);
    }
    return SIZE_MAX;
}

// OpenJPEG sizes its work by the main header before it decodes a byte: what the
// file cannot justify is refused first. Every tile has a tile-part (at least 14
// bytes) and every layer of a tile at least one packet byte; the samples are
// held in 32 bits. A code stream cut short within what it could hold is
// decoded as far as it goes.
// The refusal of an image its file cannot justify, naming the limit.
std::string BombText(uint64_t w, uint64_t h, uint32_t components, size_t n) {
    uint64_t budget = 0;
    if (!CheckedMul(n, kMaxBytesPerCodeByte, &budget) || budget < kMinDecodeBudget) budget = kMinDecodeBudget;
    char text[320];
    std::snprintf(text, sizeof text,
                  "image too large for its file: decoding %llu x %llu pixels of %u components takes %llu bytes, "
                  "and a file of %zu bytes justifies at most %llu (%llu for each of its bytes, %llu MiB at least)",
                  static_cast<unsigned long long>(w), static_cast<unsigned long long>(h), components,
                  static_cast<unsigned long long>(w * h * components * 4), n, static_cast<unsigned long long>(budget),
                  static_cast<unsigned long long>(kMaxBytesPerCodeByte),
                  static_cast<unsigned long long>(kMinDecodeBudget >> 20));
    return text;
}

int CheckMainHeader(const uint8_t* d, size_t n, std::string* why) {
    const size_t cs = CodeStreamAt(d, n);
    if (cs == SIZE_MAX || !FitsIn(cs, 42, n) || Be16(d + cs) != 0xFF4F || Be16(d + cs + 2) != 0xFF51) return kErrCorruptData;
    const uint8_t* siz = d + cs + 4;
    const uint64_t w = Be32(siz + 4), h = Be32(siz + 8), x0 = Be32(siz + 12), y0 = Be32(siz + 16);
    const uint64_t tw = Be32(siz + 20), th = Be32(siz + 24), tx0 = Be32(siz + 28), ty0 = Be32(siz + 32);
    const uint32_t components = Be16(siz + 36);
    if (w <= x0 || h <= y0 || !tw || !th || tx0 > x0 || ty0 > y0) return kErrCorruptData;
    if (components < 1 || components > kMaxComponents) return kErrFormatUnsupported;
    uint64_t samples = 0;
    if (!IsImageSizeAllowed(int64_t(w - x0), int64_t(h - y0), 32 * components) ||
        !CheckedMul((w - x0) * (h - y0), uint64_t(components) * 4, &samples))
        return kErrImageTooLarge;
    if (!FileJustifies(samples, n, kMaxBytesPerCodeByte)) {
        *why = BombText(w - x0, h - y0, components, n);
        return kErrImageTooLargeForFile;
    }
    const uint64_t tiles = ((w - tx0 + tw - 1) / tw) * ((h - ty0 + th - 1) / th);
    if (tiles > n / 14 + 1) return kErrCorruptData;
    // The main header's coding style, when it comes before the first tile.
    size_t at = cs + 2;
    for (; FitsIn(at, 4, n) && d[at] == 0xFF && d[at + 1] != 0x90;) {
        const size_t length = Be16(d + at + 2);
        if (d[at + 1] == 0x52 && length >= 12 && FitsIn(at + 2, length, n) && Be16(d + at + 6) > n) return kErrCorruptData;
        if (length < 2) break;
        at += 2 + length;
    }
    // The tile-parts: OpenJPEG sizes its buffer by a tile-part's stated length
    // even when it then refuses it, and skips what it does not know to find the
    // next marker, so every start-of-tile segment is looked for, not walked to:
    // coded data never holds 0xFF followed by 0x90 or more. A file may be cut
    // short only by as much as it could hold.
    for (const uint8_t* p = d + cs; (p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, size_t(d + n - p)))) != nullptr; ++p) {
        const size_t sot = size_t(p - d);
        if (!FitsIn(sot, 12, n)) break;
        if (p[1] != 0x90 || Be16(p + 2) != 10) continue;
        const uint32_t length = Be32(p + 6);  // 0: the last tile-part runs to the end
        if (length > n - sot && !FileJustifies(length, n - sot, kMaxBytesPerFileByte)) return kErrCorruptData;
    }
    return 0;
}

// A decoder over the bytes with their header read.
struct Opened {
    Memory memory;
    Messages messages;
    Codec codec;
    Stream stream;
    OpjImage image;
    int format = 0;
    int resolutions = 1;
    bool reversible = false;
};

bool Open(const uint8_t* data, size_t size, Opened& o) {
    o.format = FormatOfBytes(data, size);
    std::string why;
    if (const int refused = CheckMainHeader(data, size, &why))
        return Raise(refused, why.empty() ? kModule : why.c_str(), __LINE__), false;
    o.memory.data = data, o.memory.size = size;
    o.codec.reset(opj_create_decompress(o.format == kFormatJpeg2000 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    o.stream = MakeStream(o.memory, true);
    if (!o.codec || !o.stream) return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    Quiet(o.codec.get(), o.messages);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* image = nullptr;
    const bool read = opj_setup_decoder(o.codec.get(), &parameters) &&
                      opj_decoder_set_strict_mode(o.codec.get(), OPJ_FALSE) &&
                      opj_read_header(o.stream.get(), o.codec.get(), &image);
    o.image.reset(image);
    if (!read || !image || image->numcomps < 1 || !image->comps) return Raise(kErrCorruptData, kModule, __LINE__), false;
    if (image->numcomps > kMaxComponents) return Raise(kErrFormatUnsupported, kModule, __LINE__), false;
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
        if (image->comps[c].prec < 1 || image->comps[c].prec > 16 || image->comps[c].dx < 1 || image->comps[c].dy < 1)
            return Raise(kErrFormatUnsupported, kModule, __LINE__), false;
    if (image->x1 <= image->x0 || image->y1 <= image->y0) return Raise(kErrCorruptData, kModule, __LINE__), false;
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(o.codec.get())) {
        if (info->m_default_tile_info.tccp_info) {
            o.resolutions = static_cast<int>(std::max<OPJ_UINT32>(1, info->m_default_tile_info.tccp_info[0].numresolutions));
            o.reversible = info->m_default_tile_info.tccp_info[0].qmfbid == 1;
        }
        opj_destroy_cstr_info(&info);
    }
    return true;
}

// The kit layout of the decoded components.
struct Layout {
    int space = kColorGrey, colour = 1, extra = 0, depth = 8;
};

Layout LayoutOf(const opj_image_t& image) {
    Layout l;
    const int n = static_cast<int>(image.numcomps);
    if (image.color_space == OPJ_CLRSPC_CMYK && n >= 4) l.space = kColorCmyk, l.colour = 4;
    else if (n >= 3 && image.color_space != OPJ_CLRSPC_GRAY) l.space = kColorRgb, l.colour = 3;
    l.extra = n - l.colour;
    for (int c = 0; c < n; ++c)
        if (image.comps[c].prec > 8) l.depth = 16;
    return l;
}

void PutBox(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    // Boxes of 4 GiB and more give their length in 64 bits after the type.
    const bool wide = body.size() > UINT32_MAX - 8;
    PutBe(out, wide ? 1 : 8 + body.size(), 4);
    out.insert(out.end(), type, type + 4);
    if (wide) PutBe(out, 16 + body.size(), 8);
    out.insert(out.end(), body.begin(), body.end());
}

// A JP2 file around a code stream: signature, file type, the header (image
// header, colour by enumeration or profile, channel definitions for extra
// components) and the code stream box.
void WrapJp2(uint32_t width, uint32_t height, int components, int colour, int prec, const std::vector<uint8_t>& icc,
             const std::vector<uint8_t>& codestream, std::vector<uint8_t>& out) {
    out.assign(kJp2Signature, kJp2Signature + 12);
    PutBox(out, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    std::vector<uint8_t> header, box;
    PutBe(box, height, 4), PutBe(box, width, 4), PutBe(box, static_cast<uint64_t>(components), 2);
    box.insert(box.end(), {static_cast<uint8_t>(prec - 1), 7, 0, 0});
    PutBox(header, "ihdr", box);
    box.clear();
    if (!icc.empty()) {
        box.insert(box.end(), {2, 0, 0});
        box.insert(box.end(), icc.begin(), icc.end());
    } else {
        box.insert(box.end(), {1, 0, 0});
        PutBe(box, colour == 3 ? 16 : colour == 4 ? 12 : 17, 4);  // sRGB, CMYK, grey
    }
    PutBox(header, "colr", box);
    if (components > colour) {
        box.clear();
        PutBe(box, static_cast<uint64_t>(components), 2);
        for (int c = 0; c < components; ++c) {
            PutBe(box, static_cast<uint64_t>(c), 2);
            // Colour channels by number, the first extra one as alpha of the whole image, the rest unnamed.
            const uint64_t type = c < colour ? 0 : c == colour ? 1 : 65535;
            const uint64_t of = c < colour ? static_cast<uint64_t>(c) + 1 : c == colour ? 0 : 65535;
            PutBe(box, type, 2), PutBe(box, of, 2);
        }
        PutBox(header, "cdef", box);
    }
    PutBox(out, "jp2h", header);
    PutBox(out, "jp2c", codestream);
}

class Jpeg2000Backend : public Backend {
public:
    const char* Name() const override { return "jpeg2000"; }
    bool Serves(int format) const override { return format == kFormatJpeg2000 || format == kFormatJpeg2000Stream; }
    bool CanRead(int format) const override { return Serves(format); }
    bool CanWrite(int format) const override { return Serves(format); }
    int Detect(const uint8_t* data, size_t size) const override { return FormatOfBytes(data, size); }

    bool Info(const uint8_t* data, size_t size, FileInfo* info) override {
        Opened o;
        if (!Open(data, size, o)) return false;
        const Layout l = LayoutOf(*o.image);
        info->format = o.format;
        info->compression = o.reversible ? 1 : 0;
        info->width = static_cast<int>(o.image->x1 - o.image->x0);
        info->height = static_cast<int>(o.image->y1 - o.image->y0);
        info->colorSpace = l.space;
        info->bitsPerPixel = (l.colour + l.extra) * l.depth;
        info->pages = 1;
        return true;
    }

    bool Load(const LoadRequest& request, RowSink& sink) override;
    bool Save(const Image& image, int formatCode, std::vector<uint8_t>& out) override;
};

MetaItem LongItem(const char* name, int id, uint32_t value) {
    MetaItem item;
    item.name = name, item.id = id, item.type = kTypeLong, item.count = 1;
    for (int i = 0; i < 4; ++i) item.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return item;
}

bool Jpeg2000Backend::Load(const LoadRequest& request, RowSink& sink) {
    if (request.page != 1) return Raise(kErrNoSuchPage, kModule, __LINE__), false;
    Opened o;
    if (!Open(request.data, request.size, o)) return false;
    opj_image_t& header = *o.image;
    const uint64_t fullW = header.x1 - header.x0, fullH = header.y1 - header.y0;
    uint64_t samples = 0;
    // OpenJPEG holds every sample in 32 bits; a few bytes cannot justify a huge image.
    if (!IsImageSizeAllowed(int64_t(fullW), int64_t(fullH), 32 * header.numcomps) ||
        !CheckedMul(fullW * fullH, uint64_t(header.numcomps) * 4, &samples))
        return Raise(kErrImageTooLarge, kModule, __LINE__), false;
    if (!FileJustifies(samples, request.size, kMaxBytesPerCodeByte))
        return Raise(kErrImageTooLargeForFile, BombText(fullW, fullH, header.numcomps, request.size).c_str(), __LINE__),
               false;
    // More levels than the file has give its smallest resolution.
    const int reduce = std::clamp(ControlInt(kFormatJpeg2000, "DISCARD_LEVELS", 0), 0, o.resolutions - 1);
    if (reduce && !opj_set_decoded_resolution_factor(o.codec.get(), static_cast<OPJ_UINT32>(reduce)))
        return Raise(kErrCorruptData, kModule, __LINE__), false;
    o.messages.warning = false;
    if (!opj_decode(o.codec.get(), o.stream.get(), o.image.get()) || !opj_end_decompress(o.codec.get(), o.stream.get()))
        return Raise(kErrCorruptData, kModule, __LINE__), false;
    const opj_image_t& im = *o.image;
    const Layout l = LayoutOf(im);
    const opj_image_comp_t& first = im.comps[0];
    for (OPJ_UINT32 c = 0; c < im.numcomps; ++c)
        if (!im.comps[c].data || im.comps[c].w < 1 || im.comps[c].h < 1)
            return Raise(kErrCorruptData, kModule, __LINE__), false;
    Image desc;
    int error = 0;
    if (!desc.Create(static_cast<int>(first.w), 1, l.space, l.depth, l.extra, &error)) return Raise(error, kModule, __LINE__), false;
    desc.height = static_cast<int>(first.h);
    if (im.icc_profile_buf && im.icc_profile_len)
        desc.icc.assign(im.icc_profile_buf, im.icc_profile_buf + im.icc_profile_len);
    ReportIcc(desc.icc);
    MetaItem start;
    start.name = "JPEG2000", start.id = o.format, start.kind = kItemGroupStart, start.flags = 1;
    desc.items.push_back(start);
    desc.items.push_back(LongItem("FILE_FORMAT", kItemFileFormat, o.format == kFormatJpeg2000 ? 1 : 0));
    desc.items.push_back(LongItem("REVERSIBLE", kItemReversible, o.reversible ? 1 : 0));
    MetaItem end = start;
    end.kind = kItemGroupEnd;
    desc.items.push_back(end);
    for (const MetaItem& item : desc.items) ReportItem(o.format, item, nullptr);
    if (!sink.Begin(desc)) {
        if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
        return false;
    }
    const int channels = desc.Channels();
    const uint32_t top = l.depth == 16 ? 65535 : 255;
    std::vector<uint8_t> row(desc.RowBytes());
    for (OPJ_UINT32 y = 0; y < first.h; ++y) {
        for (int c = 0; c < channels; ++c) {
            const opj_image_comp_t& comp = im.comps[c];
            // Sub-sampled components are spread over the pixels they cover.
            const OPJ_UINT32 cy = std::min<OPJ_UINT32>(static_cast<OPJ_UINT32>(uint64_t(y) * comp.h / first.h), comp.h - 1);
            const OPJ_INT32* in = comp.data + size_t(cy) * comp.w;
            const int64_t offset = comp.sgnd ? int64_t(1) << (comp.prec - 1) : 0;
            const int64_t most = (int64_t(1) << comp.prec) - 1;
            for (OPJ_UINT32 x = 0; x < first.w; ++x) {
                const OPJ_UINT32 cx = comp.w == first.w ? x : std::min<OPJ_UINT32>(static_cast<OPJ_UINT32>(uint64_t(x) * comp.w / first.w), comp.w - 1);
                const int64_t v = std::clamp<int64_t>(int64_t(in[cx]) + offset, 0, most);
                const uint32_t scaled = most == top ? uint32_t(v) : uint32_t((v * top + most / 2) / most);
                const size_t at = size_t(x) * channels + c;
                if (l.depth == 16) {
                    const uint16_t s = static_cast<uint16_t>(scaled);
                    std::memcpy(&row[2 * at], &s, 2);
                } else {
                    row[at] = static_cast<uint8_t>(scaled);
                }
            }
        }
        if (!sink.Row(static_cast<int>(y), row.data(), row.size())) {
            if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
            return false;
        }
    }
    if (o.messages.warning) Warn(kWarnDataCorrupt, kModule, __LINE__);
    return true;
}

bool Jpeg2000Backend::Save(const Image& im, int formatCode, std::vector<uint8_t>& out) {
    if (im.width < 1 || im.height < 1) return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
    const bool stream = FormatOf(formatCode) == kFormatJpeg2000Stream || ControlInt(kFormatJpeg2000, "FILE_FORMAT", 1) == 0;
    // Indexed images are written as the colours they show.
    const bool indexed = im.colorSpace == kColorIndexed;
    const int colour = indexed ? 3 : im.ColorChannels();
    const int components = colour + im.extraChannels;
    const int prec = im.depth == 16 ? 16 : 8;
    const int tileW = std::max(0, ControlInt(kFormatJpeg2000, "TILE_WIDTH", 0));
    const int tileH = std::max(0, ControlInt(kFormatJpeg2000, "TILE_HEIGHT", 0));
    const bool tiled = tileW > 0 && tileH > 0;
    // Each level halves the smallest side (of a tile when tiled) at least once.
    int smallest = std::min(tiled ? std::min(tileW, im.width) : im.width, tiled ? std::min(tileH, im.height) : im.height);
    int levels = std::clamp(ControlInt(kFormatJpeg2000, "WAVELET_LEVELS", 5), 0, 32);
    while (levels > 0 && (smallest >> levels) < 1) --levels;
    const int filter = ControlInt(kFormatJpeg2000, "WAVELET_FILTER", 0);
    const int64_t budget = ControlInt(kFormatJpeg2000, "RATE_BYTES", 0);

    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.numresolution = levels + 1;
    p.irreversible = filter != 0 ? 1 : 0;
    p.tcp_numlayers = 1;
    p.cp_disto_alloc = 1;
    p.tcp_rates[0] = 0;  // every bit
    const double raw = double(im.width) * im.height * components * prec / 8;
    if (budget > 0 && raw / double(budget) > 1) p.tcp_rates[0] = static_cast<float>(raw / double(budget));
    p.tcp_mct = colour == 3 ? 1 : 0;
    if (tiled) {
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = tileW, p.cp_tdy = tileH;
    }
    std::vector<opj_image_cmptparm_t> parts(static_cast<size_t>(components));
    for (opj_image_cmptparm_t& part : parts) {
        part = opj_image_cmptparm_t{};
        part.dx = part.dy = 1;
        part.w = static_cast<OPJ_UINT32>(im.width), part.h = static_cast<OPJ_UINT32>(im.height);
        part.prec = static_cast<OPJ_UINT32>(prec);
    }
    const OPJ_COLOR_SPACE space = colour == 3 ? OPJ_CLRSPC_SRGB : colour == 4 ? OPJ_CLRSPC_CMYK : OPJ_CLRSPC_GRAY;
    OpjImage image(opj_image_create(static_cast<OPJ_UINT32>(components), parts.data(), space));
    if (!image) return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(im.width), image->y1 = static_cast<OPJ_UINT32>(im.height);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const size_t at = size_t(y) * im.width + x;
            if (indexed) {
                const size_t index = Sample8(im, y, x, 0);
                const RGBQUAD q = index < im.palette.size() ? im.palette[index] : RGBQUAD{0, 0, 0, 0};
                image->comps[0].data[at] = q.rgbRed, image->comps[1].data[at] = q.rgbGreen, image->comps[2].data[at] = q.rgbBlue;
                continue;
            }
            for (int c = 0; c < components; ++c) {
                if (im.depth == 16) {
                    uint16_t s;
                    std::memcpy(&s, im.Row(y) + 2 * (size_t(x) * components + c), 2);
                    image->comps[c].data[at] = s;
                } else {
                    image->comps[c].data[at] = Sample8(im, y, x, c);
                }
            }
        }
    Messages messages;
    // The code stream comes from OpenJPEG; a JP2 file's boxes are written here, which
    // lets them carry the host's profile.
    Codec codec(opj_create_compress(OPJ_CODEC_J2K));
    std::vector<uint8_t> codestream;
    Memory memory;
    memory.out = &codestream;
    Stream output = MakeStream(memory, false);
    if (!codec || !output) return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    Quiet(codec.get(), messages);
    const bool ok = opj_setup_encoder(codec.get(), &p, image.get()) && opj_start_compress(codec.get(), image.get(), output.get()) &&
                    opj_encode(codec.get(), output.get()) && opj_end_compress(codec.get(), output.get());
    if (!ok || memory.failed) return Raise(memory.failed ? kErrOutOfMemory : kErrFileWrite, kModule, __LINE__), false;
    try {
        out.clear();
        if (stream) {
            out.swap(codestream);
            return true;
        }
        std::vector<uint8_t> icc = PullIcc();
        if (icc.empty()) icc = im.icc;
        WrapJp2(static_cast<uint32_t>(im.width), static_cast<uint32_t>(im.height), components, colour, prec, icc,
                codestream, out);
    } catch (const std::bad_alloc&) {
        out.clear();
        return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Backend> MakeJpeg2000Backend() { return std::make_unique<Jpeg2000Backend>(); }

}  // namespace kit
