/*
 * Builds blank packed DIBs, with all argument checks gathered in the step that fills the header.
 * The allocation then takes its sizes from that header and lays header, colour table and pixels
 * one after another in a single block. Its own sums are unchecked because the header step has
 * already shown that the whole block fits 32 bits, so both must count the table by the same rule.
 */
#include "framework/pixels/AllocateDib.h"

#include <cstring>
#include <limits>

#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"

namespace {

constexpr uint32_t kHeaderBytes = sizeof(BITMAPINFOHEADER);

// Any whole number of bytes passes, so 16, 48 or 64 bits are accepted here, while 0 is refused
// although 0 % 8 is 0.
bool IsSupportedBitCount(uint16_t bits) { return bits == 1 || bits == 4 || (bits != 0 && bits % 8 == 0); }

// Colours used for the palette bits; false for a value the header can't describe.
bool ColorsUsedOf(uint16_t paletteBits, uint32_t* colors) {
    switch (paletteBits) {
        case 1:
        case 4:
        case 8: *colors = 1u << paletteBits; return true;
        case 24:
        case 32: *colors = 0; return true;
        default: return false;
    }
}

// A header that names no colours still has a full table at 8 bits or fewer: 8 bits with palette
// bits 24 gives 256 entries, 24 bits with the same gives none.
uint32_t ColorTableEntries(const BITMAPINFOHEADER& header) {
    if (header.biClrUsed != 0) return header.biClrUsed;
    return header.biBitCount <= 8 ? 1u << header.biBitCount : 0;
}

void WriteColorTable(RGBQUAD* table, uint32_t entries, uint32_t colorsUsed) {
    // Entries the table does not define (16 colours, or none named) stay zero.
    std::memset(table, 0, size_t(entries) * sizeof(RGBQUAD));
    // The entry count equals colorsUsed whenever that is not 0, so indexes 1 and 255 lie inside
    // the table.
    if (colorsUsed == 2) {
        table[1] = RGBQUAD{255, 255, 255, 0};
    } else if (colorsUsed == 256) {
        for (uint32_t i = 0; i < 256; ++i) {
            const auto v = static_cast<BYTE>(i);
            table[i] = RGBQUAD{v, v, v, 0};
        }
    }
}

}  // namespace

CErrorAutoThrow FillBitmapInfoHeader(BITMAPINFOHEADER* header, int32_t width, int32_t height, uint16_t bitCount,
                                     uint16_t paletteBits) {
    uint32_t colors = 0;
    if (!header || !IsSupportedBitCount(bitCount) || !ColorsUsedOf(paletteBits, &colors)) return eErrInvalidParameter;
    // This must come before the cast of height below, which would turn a negative height into a
    // huge positive number.
    if (!IsImageSizeAllowed(width, height, bitCount)) return eErrInvalidParameter;
    uint64_t imageBytes = 0;
    if (!CheckedMul(AlignedRowBytes(width, bitCount), uint64_t(height), &imageBytes)) return eErrInvalidParameter;
    // The whole block, header and table included, must be describable in 32 bits.
    const uint64_t tableBytes = uint64_t(colors ? colors : (bitCount <= 8 ? 1u << bitCount : 0)) * sizeof(RGBQUAD);
    // For 3 x 2 pixels of 24 bits a row is 9 bytes padded to 12, so the total is 24 + 40 + 0 = 64.
    uint64_t total = 0;
    if (!CheckedAdd(imageBytes, kHeaderBytes + tableBytes, &total) || total > std::numeric_limits<uint32_t>::max())
        return eErrInvalidParameter;

    std::memset(header, 0, sizeof(*header));
    header->biSize = kHeaderBytes;
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = bitCount;
    header->biCompression = BI_RGB;
    header->biSizeImage = static_cast<DWORD>(imageBytes);
    header->biClrUsed = colors;
    header->biClrImportant = colors;
    return eErrNone;
}

CErrorAutoThrow AllocateDibAnyDepth(int32_t width, int32_t height, uint16_t bitCount, uint16_t paletteBits,
                                    uint8_t fill, QmmHandle& dib) {
    BITMAPINFOHEADER header;
    CErrorAutoThrow result = FillBitmapInfoHeader(&header, width, height, bitCount, paletteBits);
    if (result.IsError()) return result;
    const uint32_t entries = ColorTableEntries(header);
    const size_t tableBytes = size_t(entries) * sizeof(RGBQUAD);
    const size_t total = kHeaderBytes + tableBytes + header.biSizeImage;

    dib = _QMM_GlobalAlloc(GMEM_MOVEABLE, total, QMM_HERE);
    if (!dib) return eErrOutOfMemory;
    const CLockedBlock locked(dib.Get());
    // A block that can't be locked is given up, so the caller is not left with a DIB whose
    // contents were not written.
    if (!locked) {
        dib = QMM_NULL;
        return eErrOutOfMemory;
    }
    uint8_t* bytes = locked.Data();
    std::memcpy(bytes, &header, kHeaderBytes);
    WriteColorTable(reinterpret_cast<RGBQUAD*>(bytes + kHeaderBytes), entries, header.biClrUsed);
    std::memset(bytes + kHeaderBytes + tableBytes, fill, header.biSizeImage);
    return eErrNone;
}

CErrorAutoThrow AllocateDib(int32_t width, int32_t height, uint16_t bitCount, uint8_t fill, QmmHandle& dib) {
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return eErrInvalidParameter;
    return AllocateDibAnyDepth(width, height, bitCount, bitCount, fill, dib);
}
