// Decoding from memory through the imaging kit's TIFF and GIF loads, against
// bare libtiff and giflib on the same bytes (each into a fresh image buffer):
// a 4000 x 3000 RGB LZW TIFF in strips of 16 rows and a 2000 x 1500 GIF.
#include <benchmark/benchmark.h>

#include <gif_lib.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/KitDecodeBench.h"
#include "platform/imagingkit/ImagingKit.h"

namespace {

// Makes a TIFF and a GIF in memory with libtiff and giflib, then times decoding each through the
// kit and through the library that wrote it. libtiff reads and writes through the Mem callbacks;
// giflib writes by appending to a vector and reads through GifIn. Both files are built on first
// use, outside the timed loops, and kept for the process. The two sides of each pair report the
// same decoded size.
constexpr int kTiffWidth = 4000, kTiffHeight = 3000;
constexpr int kGifWidth = 2000, kGifHeight = 1500;

// A growable memory file with one cursor shared by reads and writes. The cursor may lie past the
// end: a read there gets nothing, and a write fills the gap with zeros.
struct Mem {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
};
// Clips the request to what is left. With 100 bytes and the cursor at 90, asking for 20 yields 10,
// and the next call yields 0.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<Mem*>(h);
    const uint64_t take = std::min<uint64_t>(uint64_t(n), m->pos < m->bytes.size() ? m->bytes.size() - m->pos : 0);
    std::memcpy(buf, m->bytes.data() + m->pos, take);
    m->pos += take;
    return tmsize_t(take);
}
// Overwrites in place and grows only as needed: 4 bytes written at 8 in a 10-byte file make it 12.
// libtiff relies on this when it goes back to patch offsets already written.
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<Mem*>(h);
    if (m->pos + n > m->bytes.size()) m->bytes.resize(m->pos + n);
    std::memcpy(m->bytes.data() + m->pos, buf, size_t(n));
    m->pos += n;
    return n;
}
// The new position is not clamped to the size; MemRead and MemWrite deal with a cursor past the
// end.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Mem*>(h);
    m->pos = whence == SEEK_CUR ? m->pos + off : whence == SEEK_END ? m->bytes.size() + off : off;
    return m->pos;
}
// The Mem belongs to the caller, so its bytes are still there after TIFFClose.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<Mem*>(h)->bytes.size(); }
// Returning 0 says that mapping is unavailable, which makes libtiff read through MemRead and
// leaves MemUnmap nothing to undo.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}
// Only the address of m is handed over, so m must outlive the returned TIFF.
TIFF* OpenMem(Mem& m, const char* mode) {
    return TIFFClientOpen("bench", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// A photo-like image: smooth gradients with some noise.
const std::vector<uint8_t>& TiffFile() {
    static const std::vector<uint8_t> file = [] {
        Mem m;
        TIFF* t = OpenMem(m, "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kTiffWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kTiffHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // Has to follow the compression tag, because the LZW codec is what makes the predictor tag
        // known to libtiff.
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // 3000 rows make 188 strips, the last with only 8 rows.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        std::vector<uint8_t> row(size_t(kTiffWidth) * 3);
        std::mt19937 rng(5);
        for (int y = 0; y < kTiffHeight; ++y) {
            for (int x = 0; x < kTiffWidth; ++x) {
                const int n = static_cast<int>(rng() % 8);
                // The cast wraps on bright pixels: 254 plus noise of 7 is 261, stored as 5.
                row[x * 3] = uint8_t(x * 255 / kTiffWidth + n);
                row[x * 3 + 1] = uint8_t(y * 255 / kTiffHeight + n);
                row[x * 3 + 2] = uint8_t((x + y) * 255 / (kTiffWidth + kTiffHeight));
            }
            TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
        }
        // Closing flushes the last strip and writes the directory, so the bytes are complete only
        // after this.
        TIFFClose(t);
        return m.bytes;
    }();
    return file;
}

// giflib takes any count other than n as a failed write.
int GifWrite(GifFileType* gif, const GifByteType* buf, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), buf, buf + n);
    return n;
}

const std::vector<uint8_t>& GifFile() {
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> out;
        int error = 0;
        GifFileType* gif = EGifOpen(&out, GifWrite, &error);
        GifColorType colours[256];
        for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
        ColorMapObject* map = GifMakeMapObject(256, colours);
        EGifPutScreenDesc(gif, kGifWidth, kGifHeight, 8, 0, map);
        // No local colour map, so the image uses the global one; not interlaced, so lines are put
        // from top to bottom.
        EGifPutImageDesc(gif, 0, 0, kGifWidth, kGifHeight, false, nullptr);
        std::vector<GifPixelType> row(kGifWidth);
        std::mt19937 rng(7);
        for (int y = 0; y < kGifHeight; ++y) {
            // Blocks of 16 x 16 share an index, and about one pixel in four is raised by one. The
            // index wraps at 256: x = 480, y = 0 gives 30 * 9 = 270, stored as 14.
            for (int x = 0; x < kGifWidth; ++x) row[x] = GifPixelType((x / 16 + y / 16) * 9 + (rng() % 4 == 0));
            EGifPutLine(gif, row.data(), kGifWidth);
        }
        EGifCloseFile(gif, &error);
        // giflib made its own copy for the screen descriptor, so this map is still ours to free.
        GifFreeMapObject(map);
        return out;
    }();
    return file;
}

void BM_KitTiffLzwDecode(benchmark::State& state) { KitDecode(state, TiffFile(), int64_t(kTiffWidth) * kTiffHeight * 3); }
BENCHMARK(BM_KitTiffLzwDecode)->Unit(benchmark::kMillisecond);

void BM_LibtiffLzwDecode(benchmark::State& state) {
    Mem m;
    m.bytes = TiffFile();
    for (auto _ : state) {
        // The same Mem serves all iterations, and the previous one left the cursor wherever its
        // reading ended.
        m.pos = 0;
        TIFF* t = OpenMem(m, "r");
        std::vector<uint8_t> pixels(size_t(kTiffWidth) * kTiffHeight * 3);
        const tstrip_t strips = TIFFNumberOfStrips(t);
        const tmsize_t stripSize = TIFFStripSize(t);
        for (tstrip_t s = 0; s < strips; ++s) {
            const size_t at = size_t(s) * size_t(stripSize);
            // All strips but the last are full, so s * stripSize is the exact start. The last
            // begins at 35,904,000 and is limited to the 96,000 bytes left in the buffer.
            TIFFReadEncodedStrip(t, s, pixels.data() + at, std::min<tmsize_t>(stripSize, tmsize_t(pixels.size() - at)));
        }
        TIFFClose(t);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTiffWidth * kTiffHeight * 3);
}
BENCHMARK(BM_LibtiffLzwDecode)->Unit(benchmark::kMillisecond);

// Counted as one byte per pixel, the size of a palette index, to match the giflib side.
void BM_KitGifDecode(benchmark::State& state) { KitDecode(state, GifFile(), int64_t(kGifWidth) * kGifHeight); }
BENCHMARK(BM_KitGifDecode)->Unit(benchmark::kMillisecond);

// Borrows the cached file. pos starts at 0 and GifRead moves it by no more than what is left, so
// the subtraction there cannot wrap.
struct GifIn {
    const std::vector<uint8_t>* bytes;
    size_t pos;
};
int GifRead(GifFileType* gif, GifByteType* buf, int n) {
    auto* in = static_cast<GifIn*>(gif->UserData);
    const size_t take = std::min(size_t(n), in->bytes->size() - in->pos);
    std::memcpy(buf, in->bytes->data() + in->pos, take);
    in->pos += take;
    return int(take);
}

void BM_GiflibDecode(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = GifFile();
    for (auto _ : state) {
        GifIn in{&bytes, 0};
        int error = 0;
        GifFileType* gif = DGifOpen(&in, GifRead, &error);
        GifRecordType type;
        std::vector<uint8_t> pixels;
        // Ends at the trailer or at the first record that cannot be read.
        while (DGifGetRecordType(gif, &type) != GIF_ERROR && type != TERMINATE_RECORD_TYPE) {
            if (type == IMAGE_DESC_RECORD_TYPE) {
                DGifGetImageDesc(gif);
                const int w = gif->Image.Width, h = gif->Image.Height;
                // The size is known only once the descriptor is read. A further image in the file
                // would replace the pixels of the one before.
                pixels.assign(size_t(w) * h, 0);
                for (int y = 0; y < h; ++y) DGifGetLine(gif, pixels.data() + size_t(y) * w, w);
            } else if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                // An extension's sub-blocks must be read until block comes back null, or the next
                // record type would be read from the middle of the extension.
                DGifGetExtension(gif, &code, &block);
                while (block) DGifGetExtensionNext(gif, &block);
            }
        }
        DGifCloseFile(gif, &error);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kGifWidth * kGifHeight);
}
BENCHMARK(BM_GiflibDecode)->Unit(benchmark::kMillisecond);

}  // namespace
