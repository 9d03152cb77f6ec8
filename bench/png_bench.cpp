// PNG decoding and encoding through the flat entry points, against libpng and
// libspng in the same run on the same bytes.
//
// Files: a 4000 x 3000 synthetic RGB image written by libpng's simplified API
// (Average-filtered rows), and a photograph enlarged to 4000 x 3000 with
// sensor-like noise, written by ImageMagick (adaptive filters, mostly Paeth)
// as RGB, RGBA, palette, grey and 16-bit RGB, each plain and interlaced. Two
// odd files made from a smaller photograph: its image data in IDAT chunks of
// one byte each, and a stream that goes on for 256 MiB after the image.
//
// Decoding: libpng through its row interface with the transforms that give
// what the library delivers (BGR, 16-bit samples cut to 8 bits, palette
// indices as they are); libspng to its nearest formats. The library's decode
// reports `peak_ratio`: the memory manager's most-held storage during the
// decode over the decoded image it hands out.
//
// Encoding: libpng at its default settings (level 6, filtered strategy,
// adaptive filters) and at level 7 with the default strategy. The library's
// encode reports `peak_ratio`: the image and the most the writer held beside
// it, over the image.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchImages.h"
#include "framework/files/QFileMemory.h"
#include "pixel/DibIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "raster/png/PngCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

using bench_images::kWidth;
using bench_images::kHeight;
using bench_images::PhotoRgb;

// --- Files ---------------------------------------------------------------------

png_image RgbImage() {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    return image;
}

Bytes WriteSimplified(const Bytes& rgb) {
    png_image image = RgbImage();
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(image, size, 0, rgb.data(), 0, nullptr);
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The photograph the ImageMagick files start from: the first of a few that
// Debian's ImageMagick documentation ships, else ImageMagick's built-in one.
std::string PhotoSource() {
    const char* folder = "/usr/share/doc/imagemagick-6-common/html/images/";
    for (const char* name : {"bluebells_clipped.jpg", "bluebells_lin.jpg", "rose.jpg"}) {
        const std::string path = std::string(folder) + name;
        if (std::filesystem::exists(path)) return path;
    }
    return "rose:";
}

const std::filesystem::path& PhotoFolder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path f = std::filesystem::temp_directory_path() / "kff_png_bench";
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Paths go into the shell in single quotes: one that holds a quote is not used.
bool Quotable(const std::string& path) { return path.find('\'') == std::string::npos; }

// ImageMagick writes each file once; later runs reuse the folder.
Bytes ImageMagickFile(const std::string& name) {
    const std::filesystem::path folder = PhotoFolder();
    const std::string f = folder.string() + "/";
    const std::string base = f + "photo16.png";
    if (!Quotable(f) || !Quotable(PhotoSource())) return {};
    if (!std::filesystem::exists(base)) {
        // Enlarged in 16 bits with noise, so that the 16-bit file has real low bytes.
        Run("convert '" + PhotoSource() + "' -depth 16 -filter Lanczos -resize " + std::to_string(kWidth) + "x" +
            std::to_string(kHeight) + "! -seed 7 -attenuate 0.35 +noise Gaussian -strip PNG48:'" + base + ".tmp' && mv '" +
            base + ".tmp' '" + base + "'");
    }
    const std::filesystem::path path = folder / (name + ".png");
    if (!std::filesystem::exists(path)) {
        std::string kind = name, interlace;
        if (kind.size() > 11 && kind.compare(kind.size() - 11, 11, "-interlaced") == 0) {
            kind.resize(kind.size() - 11);
            interlace = " -interlace PNG";
        }
        std::string args;
        if (kind == "rgb") args = "-depth 8 PNG24:";
        if (kind == "rgba")
            args = "-depth 8 ( +clone -colorspace Gray ) -alpha off -compose CopyOpacity -composite PNG32:";
        if (kind == "palette") args = "-depth 8 -dither None -colors 256 PNG8:";
        if (kind == "grey") args = "-depth 8 -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 PNG:";
        if (kind == "rgb16") args = "PNG48:";
        if (kind == "small") args = "-depth 8 -resize 1000x750 PNG24:";
        if (args.empty()) return {};
        const std::string split = args.substr(0, args.rfind(' ') + 1), format = args.substr(args.rfind(' ') + 1);
        std::string escaped;
        for (char c : split) escaped += (c == '(' || c == ')') ? std::string("\\") + c : std::string(1, c);
        Run("convert '" + base + "' " + escaped + "-strip" + interlace + " " + format + "'" + path.string() +
            ".tmp' && mv '" + path.string() + ".tmp' '" + path.string() + "'");
    }
    return ReadFile(path);
}

struct SChunk {
    std::string type;
    Bytes data;
};

std::vector<SChunk> Chunks(const Bytes& png) {
    std::vector<SChunk> chunks;
    for (size_t p = 8; p + 12 <= png.size();) {
        const uint32_t n = LoadBE32(&png[p]);
        if (p + 12 + n > png.size()) break;
        chunks.push_back({std::string(reinterpret_cast<const char*>(&png[p + 4]), 4),
                          Bytes(png.begin() + long(p) + 8, png.begin() + long(p) + 8 + n)});
        p += 12 + n;
    }
    return chunks;
}

void PutChunk(Bytes& out, const std::string& type, const uint8_t* data, size_t n) {
    AppendBE32(out, static_cast<uint32_t>(n));
    const size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data, data + n);
    const uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
    AppendBE32(out, static_cast<uint32_t>(crc));
}

// The chunks of `png` with its image data replaced by `idat`, cut into pieces of `piece` bytes.
Bytes Rechunk(const Bytes& png, const Bytes& idat, size_t piece) {
    Bytes out(png.begin(), png.begin() + 8);
    bool written = false;
    for (const SChunk& c : Chunks(png)) {
        if (c.type == "IDAT") {
            if (written) continue;
            written = true;
            for (size_t i = 0; i < idat.size(); i += piece)
                PutChunk(out, "IDAT", idat.data() + i, std::min(piece, idat.size() - i));
            continue;
        }
        PutChunk(out, c.type, c.data.data(), c.data.size());
    }
    return out;
}

Bytes ImageData(const Bytes& png) {
    Bytes idat;
    for (const SChunk& c : Chunks(png))
        if (c.type == "IDAT") idat.insert(idat.end(), c.data.begin(), c.data.end());
    return idat;
}

Bytes OneByteChunks() { return Rechunk(ImageMagickFile("small"), ImageData(ImageMagickFile("small")), 1); }

// The small photograph's rows, then 256 MiB of zero bytes, in one zlib stream.
Bytes SurplusData() {
    const Bytes png = ImageMagickFile("small");
    const Bytes idat = ImageData(png);
    Bytes rows(size_t(64) << 20);
    uLongf n = uLongf(rows.size());
    if (uncompress(rows.data(), &n, idat.data(), uLong(idat.size())) != Z_OK) return {};
    rows.resize(n);
    z_stream z{};
    deflateInit(&z, 6);
    Bytes out(deflateBound(&z, uLong(n)) + (size_t(1) << 20));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    z.next_in = rows.data();
    z.avail_in = uInt(rows.size());
    deflate(&z, Z_NO_FLUSH);
    const Bytes zeros(size_t(1) << 20, 0);
    for (int i = 0; i < 256; ++i) {
        z.next_in = const_cast<uint8_t*>(zeros.data());
        z.avail_in = uInt(zeros.size());
        deflate(&z, Z_NO_FLUSH);
    }
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return Rechunk(png, out, 65536);
}

const Bytes& File(const std::string& name) {
    static std::map<std::string, Bytes> files;
    auto it = files.find(name);
    if (it != files.end()) return it->second;
    Bytes bytes;
    if (name == "synthetic")
        bytes = WriteSimplified(PhotoRgb());
    else if (name == "one-byte-idat")
        bytes = OneByteChunks();
    else if (name == "surplus-idat")
        bytes = SurplusData();
    else
        bytes = ImageMagickFile(name);
    return files.emplace(name, std::move(bytes)).first->second;
}

// --- Decoders ------------------------------------------------------------------

bool DecodeKff(const Bytes& png, double* peakRatio) {
    const int64_t before = qmm_test::LiveBytes();
    qmm_test::ResetPeakBytes();
    CQFileMemory file;
    file.SetPointerMemoryMode(const_cast<uint8_t*>(png.data()), static_cast<uint32_t>(png.size()));
    CDibIterator colour, alpha;
    short transparent = 0;
    bool interlaced = false;
    if (DecodeFlatPNGFromMemFile(&file, colour, alpha, &transparent, &interlaced) != eErrNone) return false;
    benchmark::DoNotOptimize(colour.GetWidth());
    const int64_t held = qmm_test::LiveBytes() - before;
    if (peakRatio && held > 0) *peakRatio = double(qmm_test::PeakBytes() - before) / double(held);
    return true;
}

struct SMemoryIn {
    const Bytes* bytes;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep data, png_size_t n) {
    auto* in = static_cast<SMemoryIn*>(png_get_io_ptr(png));
    if (in->at + n > in->bytes->size()) png_error(png, "short file");
    std::memcpy(data, in->bytes->data() + in->at, n);
    in->at += n;
}

bool DecodeLibpng(const Bytes& bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    SMemoryIn in{&bytes, 0};
    Bytes out;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &in, ReadFromMemory);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    png_set_strip_16(png);
    if (type & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    const uint32_t height = png_get_image_height(png, info);
    out.resize(stride * height);  // cleared, as the library's image blocks are
    rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = out.data() + size_t(height - 1 - y) * stride;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(out.data());
    return true;
}

bool DecodeLibspng(const Bytes& bytes) {
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx) return false;
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr;
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0;
    int fmt = SPNG_FMT_PNG;
    if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR) fmt = SPNG_FMT_RGB8;
    if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) fmt = SPNG_FMT_RGBA8;
    size_t size = 0;
    ok = ok && spng_decoded_image_size(ctx, fmt, &size) == 0;
    Bytes out(ok ? size : 0);
    ok = ok && spng_decode_image(ctx, out.data(), out.size(), fmt, 0) == 0;
    spng_ctx_free(ctx);
    benchmark::DoNotOptimize(out.data());
    return ok;
}

enum EDecoder { eKff, eLibpng, eLibspng };

void BM_Decode(benchmark::State& state, std::string name, EDecoder decoder) {
    const Bytes& png = File(name);
    double peak = 0;
    for (auto _ : state) {
        const bool ok = decoder == eKff ? DecodeKff(png, &peak) : decoder == eLibpng ? DecodeLibpng(png) : DecodeLibspng(png);
        if (!ok) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    if (decoder == eKff) state.counters["peak_ratio"] = peak;
    state.counters["file_bytes"] = double(png.size());
}

const int kRegisterDecodes = [] {
    const char* names[] = {"synthetic",         "rgb",     "rgb-interlaced",     "rgba", "rgba-interlaced",
                           "palette",           "palette-interlaced",            "grey", "grey-interlaced",
                           "rgb16",             "rgb16-interlaced",              "one-byte-idat", "surplus-idat"};
    for (const char* name : names)
        for (auto [decoder, label] : {std::pair{eKff, "kff"}, std::pair{eLibpng, "libpng"}, std::pair{eLibspng, "libspng"}}) {
            benchmark::RegisterBenchmark((std::string("BM_DecodePNG/") + name + "/" + label).c_str(), BM_Decode,
                                         std::string(name), decoder)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0);
        }
    return 0;
}();

// --- Encoders ------------------------------------------------------------------

// An image of a test file in the library's pixel buffer, decoded once.
CDibIterator& SourceDib(const std::string& name) {
    static std::map<std::string, CDibIterator> dibs;
    auto it = dibs.find(name);
    if (it != dibs.end()) return it->second;
    CDibIterator& dib = dibs[name];
    const Bytes& png = File(name);
    CQFileMemory file;
    file.SetPointerMemoryMode(const_cast<uint8_t*>(png.data()), static_cast<uint32_t>(png.size()));
    CDibIterator alpha;
    short transparent = 0;
    bool interlaced = false;
    DecodeFlatPNGFromMemFile(&file, dib, alpha, &transparent, &interlaced);
    return dib;
}

// The same image as libpng takes it: rows top-down, RGB or grey.
struct SRawImage {
    Bytes pixels;
    int channels = 3;
};

const SRawImage& SourceRaw(const std::string& name) {
    static std::map<std::string, SRawImage> raws;
    auto it = raws.find(name);
    if (it != raws.end()) return it->second;
    SRawImage& raw = raws[name];
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    const Bytes& png = File(name);
    png_image_begin_read_from_memory(&image, png.data(), png.size());
    raw.channels = (image.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
    image.format = raw.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    raw.pixels.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, raw.pixels.data(), 0, nullptr);
    return raw;
}

void BM_EncodeKff(benchmark::State& state, std::string name) {
    CDibIterator& source = SourceDib(name);
    size_t bytes = 0;
    double peak = 0;
    for (auto _ : state) {
        CDibIterator colour(source), alpha;  // shares the pixels; the encoder empties it
        CQFileMemory file;
        const int64_t before = qmm_test::LiveBytes();
        qmm_test::ResetPeakBytes();
        if (EncodeFlatPNG(&file, colour, alpha, nullptr, -1, nullptr, false, false, 0) != eErrNone) {
            state.SkipWithError("encode failed");
            break;
        }
        file.Open(vcQFile::eOpenRead);
        bytes = file.GetFileSize();
        file.Close();
        // The file grows on the heap, outside the memory manager's count.
        const double image = double(source.GetImageSize());
        if (image > 0) peak = (image + double(qmm_test::PeakBytes() - before)) / image;
    }
    state.counters["file_bytes"] = double(bytes);
    state.counters["peak_ratio"] = peak;
}

struct SMemoryOut {
    Bytes bytes;
};
void WriteToMemory(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<SMemoryOut*>(png_get_io_ptr(png));
    out->bytes.insert(out->bytes.end(), data, data + n);
}
void FlushNothing(png_structp) {}

// level < 0: libpng's defaults; else that level with the default strategy.
void BM_EncodeLibpng(benchmark::State& state, std::string name, int level) {
    const SRawImage& raw = SourceRaw(name);
    const uint32_t width = kWidth, height = uint32_t(raw.pixels.size() / (size_t(kWidth) * raw.channels));
    size_t bytes = 0;
    for (auto _ : state) {
        SMemoryOut out;
        out.bytes.reserve(raw.pixels.size() / 2);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            state.SkipWithError("libpng write failed");
            break;
        }
        png_set_write_fn(png, &out, WriteToMemory, FlushNothing);
        png_set_IHDR(png, info, width, height, 8, raw.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (level >= 0) {
            png_set_compression_level(png, level);
            png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
        }
        png_write_info(png, info);
        const size_t stride = size_t(width) * raw.channels;
        for (uint32_t y = 0; y < height; ++y) png_write_row(png, raw.pixels.data() + y * stride);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        bytes = out.bytes.size();
    }
    state.counters["file_bytes"] = double(bytes);
}

const int kRegisterEncodes = [] {
    for (const char* name : {"synthetic", "rgb", "grey"}) {
        const std::string n = name;
        benchmark::RegisterBenchmark(("BM_EncodePNG/" + n + "/kff").c_str(), BM_EncodeKff, n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark(("BM_EncodePNG/" + n + "/libpng-default").c_str(), BM_EncodeLibpng, n, -1)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark(("BM_EncodePNG/" + n + "/libpng-level7").c_str(), BM_EncodeLibpng, n, 7)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    }
    return 0;
}();

}  // namespace
