// The kit formats as a host meets them, side by side with the bare libraries
// on the same bytes: the flat JPEG entry points against libjpeg-turbo into
// the same packed DIB (rows bottom-up, blue first), and `kff convert` of a
// 12-megapixel JPEG and TIFF into BMP against djpeg and tiffcp.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/BenchImages.h"
#include "bench/LibjpegCompress.h"
#include "framework/files/QFileMemory.h"
#include "imagegear/ImageGearCodecScope.h"
#include "imagegear/jpgrwi.h"
#include "pixel/DibIterator.h"
#include "platform/memory/QMemory.h"

namespace {

using bench_images::kHeight;
using bench_images::kWidth;
constexpr int kQuality = 80;  // the flat encoder's level 20

const std::vector<uint8_t>& Rgb() { return bench_images::PhotoRgb(); }

// Encoded once at quality 90 and shared, so both decoders, and the file for the command-line
// tools, use identical bytes.
const std::vector<uint8_t>& Jpeg() {
    static const std::vector<uint8_t> bytes = LibjpegCompress(Rgb().data(), kWidth, kHeight, 90);
    return bytes;
}

// Row length of a 24-bit DIB, rounded up to 4 bytes: 4000 pixels give 12000 with no padding.
constexpr size_t kStride = (size_t(kWidth) * 3 + 3) / 4 * 4;

// ---- Decode into a packed DIB -------------------------------------------------------

void BM_DecodeFlatJPG(benchmark::State& state) {
    CImageGearCodecScope codec;
    // A separate, writable copy, so the decoder does not work on the shared block.
    std::vector<uint8_t> bytes = Jpeg();
    for (auto _ : state) {
        // Created anew in each iteration, as the libjpeg-turbo version allocates its block anew,
        // so both times include getting the memory.
        CDibIterator dib;
        if (DecodeFlatJPG(bytes.data(), static_cast<uint32_t>(bytes.size()), dib, eColorOrderBGR) != eErrNone) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(dib.IsValid());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_DecodeFlatJPG)->Unit(benchmark::kMillisecond);

// libjpeg-turbo writing blue-first rows bottom-up into a packed DIB of the memory manager's.
void BM_LibjpegTurboIntoDib(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = Jpeg();
    for (auto _ : state) {
        // The 40 bytes are the size of a BITMAPINFOHEADER; the pixel rows follow directly, as
        // 24-bit colour has no palette.
        QmmHandle block = _QMM_AllocEX(40 + kStride * kHeight, false, eQmmMethodPlain, QMM_HERE);
        auto* dib = static_cast<uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        // Set before jpeg_create_decompress, which may already report errors through it. The
        // standard handler ends the process on a fatal error, hence no return codes to check
        // below.
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), bytes.size());
        jpeg_read_header(&d, TRUE);
        // jpeg_read_header picks a default output colour space, so the override must come after it
        // and before jpeg_start_decompress. JCS_EXT_BGR is a libjpeg-turbo extension that saves a
        // separate swap of red and blue.
        d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
        std::memset(dib, 0, 40);
        while (d.output_scanline < d.output_height) {
            // output_scanline advances with each row read, so the pointer is worked out again each
            // time: scanline 0 goes to row 2999, the last in memory.
            JSAMPROW row = dib + 40 + kStride * (kHeight - 1 - d.output_scanline);
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(dib);
        _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
        _QMM_GlobalFree(block, QMM_HERE);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LibjpegTurboIntoDib)->Unit(benchmark::kMillisecond);

// ---- Encode to memory ---------------------------------------------------------------------

CDibIterator& SourceDib() {
    static CDibIterator dib = [] {
        CDibIterator made;
        made.Create(kWidth, kHeight, ePixelRGB24);
        const std::vector<uint8_t>& rgb = Rgb();
        for (int y = 0; y < kHeight; ++y) {
            BYTE* row = nullptr;
            made.GetRow(&row, y);
            for (int x = 0; x < kWidth; ++x) {
                // Swaps red and blue: the source's third byte becomes the first of the DIB pixel.
                row[3 * x] = rgb[(size_t(y) * kWidth + x) * 3 + 2];
                row[3 * x + 1] = rgb[(size_t(y) * kWidth + x) * 3 + 1];
                row[3 * x + 2] = rgb[(size_t(y) * kWidth + x) * 3];
            }
            made.ReleaseRow(y);
        }
        return made;
    }();
    return dib;
}

void BM_EncodeFlatJPGMem(benchmark::State& state) {
    CImageGearCodecScope codec;
    CDibIterator& source = SourceDib();
    for (auto _ : state) {
        // A new memory file for each iteration, so no encode starts with a buffer grown by the one
        // before.
        CQFileMemory file;
        // The flat encoder's level runs opposite to libjpeg's quality: 100 - 80 = 20 here stands
        // against jpeg_set_quality with 80 below.
        if (EncodeFlatJPGMem(&file, source, 100 - kQuality, eVariantJpegStandard, eCompressionMathDefault, 1,
                             eColorOrderBGR) != eErrNone) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(&file);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_EncodeFlatJPGMem)->Unit(benchmark::kMillisecond);

// libjpeg-turbo coding the same blue-first rows into memory with the same settings.
void BM_LibjpegTurboEncodeMem(benchmark::State& state) {
    CDibIterator& source = SourceDib();
    for (auto _ : state) {
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        // Starting from null and zero makes jpeg_mem_dest allocate and grow its own buffer; the
        // caller owns it afterwards and frees it with std::free.
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = kWidth;
        c.image_height = kHeight;
        c.input_components = 3;
        c.in_color_space = JCS_EXT_BGR;
        // Needs in_color_space already set. It also resets the tables and sampling factors, so the
        // quality and the factors have to be set after it.
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, kQuality, TRUE);
        // The flat encoder's settings: its conduit asks for no chroma subsampling.
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            BYTE* row = nullptr;
            source.GetRow(&row, static_cast<int>(c.next_scanline));
            jpeg_write_scanlines(&c, &row, 1);
            // jpeg_write_scanlines has moved next_scanline on by one, so the row borrowed above is
            // now one behind: after row 0 the counter is 1, and 1 - 1 releases row 0.
            source.ReleaseRow(static_cast<int>(c.next_scanline) - 1);
        }
        // Writes out the rest of the stream and sets the final out and size, so neither is read
        // before this.
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        benchmark::DoNotOptimize(size);
        std::free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LibjpegTurboEncodeMem)->Unit(benchmark::kMillisecond);

// ---- kff convert against the libraries' own tools ------------------------------------------

#ifdef KFF_TOOL
const std::string& Folder() {
    static const std::string folder = [] {
        char name[] = "/tmp/kff-flat-bench-XXXXXX";
        const char* made = mkdtemp(name);
        // Falls back to /tmp itself when no folder could be made. The name is copied into the
        // string before the local array goes away.
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// Writes the shared JPEG out on the first call. The path comes back even if the file could not be
// opened; the command that reads it then fails and Run reports it.
const std::string& JpegPath() {
    static const std::string path = [] {
        const std::string p = Folder() + "/photo.jpg";
        FILE* f = std::fopen(p.c_str(), "wb");
        if (f) {
            std::fwrite(Jpeg().data(), 1, Jpeg().size(), f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

// An LZW TIFF of the same pixels, written by libtiff's own tool from a PPM.
const std::string& TiffPath() {
    static const std::string path = [] {
        const std::string ppm = Folder() + "/photo.ppm", tif = Folder() + "/photo.tif";
        FILE* f = std::fopen(ppm.c_str(), "wb");
        if (f) {
            std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
            std::fwrite(Rgb().data(), 1, Rgb().size(), f);
            std::fclose(f);
        }
        if (std::system(("/usr/bin/convert " + ppm + " -compress lzw " + tif).c_str()) != 0) return std::string();
        return tif;
    }();
    return path;
}

// Times a shell command from start to exit, so the shell's start-up is part of every tool's time
// alike. On failure the command line itself is the error text. The rate counts the decoded pixels,
// 36 MB per run, whatever the file sizes are.
void Run(benchmark::State& state, const std::string& command) {
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(command.c_str());
            break;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void BM_KffConvertJpegToBmp(benchmark::State& state) {
    // The tool's path is quoted for the shell in case it holds spaces. The whole command is built
    // before Run starts its loop, so writing the input file is not timed.
    Run(state, std::string("'") + KFF_TOOL + "' convert " + JpegPath() + " " + Folder() + "/kff.bmp");
}
BENCHMARK(BM_KffConvertJpegToBmp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DjpegToBmp(benchmark::State& state) {
    Run(state, "/usr/bin/djpeg -bmp -outfile " + Folder() + "/djpeg.bmp " + JpegPath());
}
BENCHMARK(BM_DjpegToBmp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KffConvertTiffToBmp(benchmark::State& state) {
    Run(state, std::string("'") + KFF_TOOL + "' convert " + TiffPath() + " " + Folder() + "/kff-tif.bmp");
}
BENCHMARK(BM_KffConvertTiffToBmp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: libtiff's own tool decodes the strips into a plain TIFF, then
// the same pixels are written as a BMP file (header, rows bottom-up).
void BM_TiffcpNonePlusBmpWrite(benchmark::State& state) {
    const std::string plain = Folder() + "/plain.tif", bmp = Folder() + "/ref.bmp";
    // Zeroed once; the loop overwrites only the pixel bytes, so any padding at the row's end stays
    // zero.
    std::vector<uint8_t> row(kStride, 0);
    for (auto _ : state) {
        if (std::system(("/usr/bin/tiffcp -c none " + TiffPath() + " " + plain).c_str()) != 0) {
            state.SkipWithError("tiffcp failed");
            break;
        }
        FILE* f = std::fopen(bmp.c_str(), "wb");
        if (!f) {
            state.SkipWithError("no BMP file");
            break;
        }
        uint8_t header[54] = {'B', 'M'};
        std::fwrite(header, 1, sizeof header, f);
        // The pixels come from memory, not from plain.tif, so the time has no second read of that
        // file. LZW is lossless, so they are the same pixels.
        const std::vector<uint8_t>& rgb = Rgb();
        // Starts with the last row, since a BMP stores its rows bottom-up.
        for (int y = kHeight - 1; y >= 0; --y) {
            const uint8_t* in = &rgb[size_t(y) * kWidth * 3];
            for (int x = 0; x < kWidth; ++x) row[3 * x] = in[3 * x + 2], row[3 * x + 1] = in[3 * x + 1], row[3 * x + 2] = in[3 * x];
            std::fwrite(row.data(), 1, row.size(), f);
        }
        std::fclose(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
// tiffcp works in a child process, so its share shows up only in real time.
BENCHMARK(BM_TiffcpNonePlusBmpWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
