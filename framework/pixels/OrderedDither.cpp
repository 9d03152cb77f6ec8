/*
 * Turns a packed DIB into a black and white one by comparing each pixel's grey with a threshold
 * that repeats every 8 pixels both ways. The source is validated first, then a new block receives
 * the header, a two-entry palette and the bits. Palette images have their greys worked out once
 * per entry, 24-bit ones per pixel. The destination handle is assigned only at the very end, so a
 * failure or an abort leaves it as it was.
 */
#include "framework/pixels/OrderedDither.h"

#include <cstring>

#include "pixel/PackedDib.h"
#include "platform/limits/CheckedSize.h"

namespace {


// Holds 0 to 63 once each, the same range as a grey shifted right by 2. It is indexed by x first,
// then y.
const BYTE kThreshold[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

BYTE Grey(BYTE blue, BYTE green, BYTE red, unsigned char mode) {
    switch (mode) {
        // The weights add up to 100, so white stays 255; the division rounds down, and pure red
        // gives 76.
        case 0: return static_cast<BYTE>((59 * green + 30 * red + 11 * blue) / 100);
        case 1: return red;
        case 2: return green;
        case 3: return blue;
        default: return 0;
    }
}

}  // namespace

CErrorAutoThrow OrderedDither2(CStatusControl* status, CComQIPtr<IBinAccessor>& source,
                               CComQIPtr<IBinAccessor>& destination, unsigned char mode) {
    CStatusControl progress(status);
    if (!source) return eErrInvalidParameter;
    QmmHandle result;
    {
        // Held here: the caller may pass one handle for both sides.
        const QmmHandle input = source;
        void* address = nullptr;
        const CLockAccessor inputLock(input, address, 0, 0, QMM_HERE);
        if (!address) return eErrInvalidParameter;
        const BITMAPINFOHEADER* dib = static_cast<const BITMAPINFOHEADER*>(address);
        SPackedDibInfo info;
        if (ValidatePackedDib(dib, _QMM_GlobalSize(input), eDibTableWindows, &info)) return eErrInvalidParameter;
        BITMAPINFOHEADER header;
        std::memcpy(&header, dib, sizeof header);
        const int bits = header.biBitCount;
        // Compressed rows would be read as pixels; 16 and 32 bits have no grey rule here.
        if (header.biCompression != BI_RGB || (bits != 4 && bits != 8 && bits != 24)) return eErrInvalidParameter;
        const int width = info.nWidth;
        const int height = info.nHeight;
        // Also keeps the size within biSizeImage: at 32767 a side, 4096 bytes a row make 134213632
        // in all.
        if (width > kMaxShortSide || height > kMaxShortSide) return eErrInvalidParameter;

        const uint64_t rowLength = AlignedRowBytes(width, 1);
        const uint64_t imageSize = rowLength * uint64_t(height);
        // The 8 bytes are the two palette entries; after a 40-byte header the bits start at 48.
        const uint64_t bitsOffset = uint64_t(header.biSize) + 8;
        // GHND asks for zeroed memory, so row padding that is never written stays 0.
        result = _QMM_GlobalAlloc(GHND, size_t(bitsOffset + imageSize), QMM_HERE);
        if (!result) return eErrOutOfMemory;
        void* outAddress = nullptr;
        const CLockAccessor outputLock(result, outAddress, 0, 0, QMM_HERE);
        if (!outAddress) return eErrOutOfMemory;
        BYTE* out = static_cast<BYTE*>(outAddress);
        // Copies the header at its own length, so the fields of a longer one survive; only the
        // first 40 bytes are patched below.
        std::memcpy(out, dib, header.biSize);
        BITMAPINFOHEADER outHeader;
        std::memcpy(&outHeader, out, sizeof outHeader);
        outHeader.biBitCount = 1;
        outHeader.biClrUsed = 2;
        outHeader.biClrImportant = 2;
        outHeader.biSizeImage = static_cast<DWORD>(imageSize);
        std::memcpy(out, &outHeader, sizeof outHeader);
        // Entry 0 is black and entry 1 white, which is why a set bit below means a light pixel.
        const RGBQUAD blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        std::memcpy(out + header.biSize, blackWhite, sizeof blackWhite);

        const BYTE* base = static_cast<const BYTE*>(address);
        // Starts at zero, so a pixel index beyond the palette counts as grey 0.
        BYTE greys[256] = {};
        if (bits <= 8) {
            const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(base + info.nTableOffset);
            for (uint32_t i = 0; i < info.nTableEntries && i < 256; ++i)
                greys[i] = Grey(table[i].rgbBlue, table[i].rgbGreen, table[i].rgbRed, mode);
        }
        const BYTE* pixels = base + info.nBitsOffset;
        progress.SetTotal(height);
        // Rows as stored: row 0 is the first in memory.
        for (int y = height - 1; y >= 0; --y) {
            // The new block goes with `result`, after its lock.
            if (progress.SetProgress(height - y)) return eErrUserAbort;
            // Source and output use the same y, so the image keeps its row order.
            const BYTE* from = pixels + uint64_t(y) * info.nStride;
            BYTE* to = out + bitsOffset + uint64_t(y) * rowLength;
            BYTE byte = 0;
            int filled = 0;
            for (int x = 0; x < width; ++x) {
                BYTE g;
                if (bits == 24) {
                    g = Grey(from[3 * x], from[3 * x + 1], from[3 * x + 2], mode);
                } else if (bits == 8) {
                    g = greys[from[x]];
                } else {
                    // The left pixel of a pair is the high half of the byte: x = 0 takes the upper
                    // four bits, x = 1 the lower.
                    g = greys[x % 2 ? from[x / 2] & 15 : from[x / 2] >> 4];
                }
                // The first pixel ends in the top bit. Grey 128 becomes 32; in row 0 the
                // thresholds run 0, 48, 12, 60, 3, 51, 15, 63, giving 10101010.
                byte = static_cast<BYTE>(byte << 1 | ((g >> 2) >= kThreshold[x % 8][y % 8] ? 1 : 0));
                if (++filled == 8) {
                    *to++ = byte;
                    byte = 0;
                    filled = 0;
                }
            }
            // A width of 10 leaves 2 bits, moved up by 6 to the top of the last byte.
            if (filled) *to = static_cast<BYTE>(byte << (8 - filled));
        }
    }
    // Done after the inner block, when both locks are gone, as the destination may be the source
    // handle itself.
    destination = result;
    return eErrNone;
}
