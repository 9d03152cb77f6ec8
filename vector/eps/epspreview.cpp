/*
 * Turns a packed DIB into a complete little-endian TIFF held in one memory block. The source is
 * checked and measured under a lock, scaled to the preview width, dithered to one bit if asked,
 * and then read again, because the layout follows the depth of the resulting picture. Every offset
 * is computed before the block is allocated, and the writer then fills the block strictly front to
 * back. The order of the Take and Put calls must therefore match the planned offsets. The checks
 * on the entry count and the final position turn a mismatch into an error before the output handle
 * is set.
 */
#include "vector/eps/epspreview.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/pixels/OrderedDither.h"
#include "pixel/DibIterator.h"
#include "pixel/DibTransform.h"
#include "pixel/PackedDib.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"
#include "platform/progress/StatusControl.h"
#include "platform/windows/WinTypes.h"

namespace {

constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;
constexpr uint32_t kRowsPerStrip = 8;

// The layout decides which tables are planned, how the rows are copied and which directory entries
// are written.
enum class ELayout { eBilevel, eRgb, eGrey, ePalette };

// How the EPS writer ranks colours: the lighter of two table entries.
uint32_t Luminance(const RGBQUAD& c) { return (30u * c.rgbRed + 59u * c.rgbGreen + 11u * c.rgbBlue) / 100u; }

// The preview DIB as the layout reads it.
struct SPreviewImage {
    // Points into the locked block, so the lock handed to ReadPreview must outlive this struct.
    const uint8_t* pBits = nullptr;
    SPackedDibInfo oLayout{};
    uint32_t nBits = 0;
    RGBQUAD aTable[256]{};  // zero beyond the DIB's own entries

    // Row y counted from the top of the picture.
    const uint8_t* TopRow(uint32_t y) const {
        // A bottom-up DIB stores its last row first: with a height of 200, y = 0 reads stored row
        // 199. y must be below the height, or the unsigned subtraction wraps.
        const uint64_t stored = oLayout.bTopDown ? y : uint64_t(oLayout.nHeight) - 1 - y;
        return pBits + stored * oLayout.nStride;
    }
};

// Called for the source and again for the picture to be written, so both must be uncompressed and
// of 1, 4, 8 or 24 bits; anything else throws.
SPreviewImage ReadPreview(const CLockedBlock& lock) {
    SPreviewImage image;
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(lock.Data());
    if (ValidatePackedDib(header, lock.Size(), eDibTableWindows, &image.oLayout) != eErrNone)
        ThrowQuorError(eErrInvalidParameter);
    BITMAPINFOHEADER h;
    std::memcpy(&h, header, sizeof h);
    image.nBits = h.biBitCount;
    if (h.biCompression != BI_RGB ||
        (image.nBits != 1 && image.nBits != 4 && image.nBits != 8 && image.nBits != 24))
        ThrowQuorError(eErrInvalidParameter);
    // aTable has 256 places, so a longer table in the DIB is cut to that before the copy.
    const uint32_t entries = std::min<uint32_t>(image.oLayout.nTableEntries, 256);
    std::memcpy(image.aTable, lock.Data() + image.oLayout.nTableOffset, 4 * size_t(entries));
    image.pBits = lock.Data() + image.oLayout.nBitsOffset;
    return image;
}

// Writes into the planned block and nothing outside it.
class CBlockWriter {
public:
    CBlockWriter(uint8_t* data, uint64_t size) : m_pData(data), m_nSize(size) {}
    uint64_t Position() const { return m_nPos; }
    uint8_t* Take(uint64_t bytes) {
        // m_nPos never passes m_nSize, so the subtraction cannot wrap, and a request that is too
        // large throws before the position moves.
        if (bytes > m_nSize - m_nPos) ThrowQuorError(eErrUnexpected);
        uint8_t* at = m_pData + m_nPos;
        m_nPos += bytes;
        return at;
    }
    void Put16(uint16_t v) { StoreLE16(Take(2), v); }
    void Put32(uint32_t v) { StoreLE32(Take(4), v); }

private:
    uint8_t* m_pData;
    uint64_t m_nSize;
    uint64_t m_nPos = 0;
};

// One directory entry before it is written. nValue holds the value itself when that fits in four
// bytes, otherwise the offset of the data from the start of the TIFF.
struct SEntry {
    uint16_t nTag;
    uint16_t nType;
    uint32_t nCount;
    uint32_t nValue;  // a SHORT in the low 16 bits
};

}  // namespace

// The work after the argument check runs inside Guarded, and *output is assigned in its last
// statement, so a throw on the way leaves the output empty.
CErrorAutoThrow BuildEpsTiffPreview(QmmHandle image, QmmHandle* output, uint32_t greyscale, uint8_t level1,
                                    uint32_t dpi, CStatusControl* status) {
    CStatusControl progress(status);
    if (!image || !output || *output) return eErrInvalidParameter;
    return Guarded(eErrUnexpected, [&] {
        uint32_t sourceBits;
        int32_t previewHeight;
        {
            // This lock ends with the scope, before the handle goes to the iterator; only the
            // depth and the planned height are carried out of it.
            const CLockedBlock lock = CLockedBlock::Lock(image);
            const SPreviewImage source = ReadPreview(lock);
            sourceBits = source.nBits;
            // A picture more than 300 times wider than tall would have no rows.
            const uint64_t height = uint64_t(source.oLayout.nHeight) * kEpsPreviewWidth / uint64_t(source.oLayout.nWidth);
            // The division truncates: a source of 1000 by 3 gives 3 * 300 / 1000 = 0 and is
            // refused, while 900 by 3 gives one row.
            if (height == 0) ThrowQuorError(eErrInvalidParameter);
            // Taller than the resampler takes: it refuses with its own code.
            previewHeight = static_cast<int32_t>(std::min<uint64_t>(height, INT32_MAX));
        }

        QmmHandle preview;
        {
            CDibIterator source;
            CDibIterator resized;
            CErrorAutoThrow err = source.CreateFromDibHandle(image, CDibIterator::kWholeImage, 0, 0, ePixelNone);
            if (err == eErrNone) err = ResizeDib(nullptr, &source, &resized, kEpsPreviewWidth, previewHeight);
            if (err != eErrNone) ThrowQuorError(err);
            // The scaled picture has to be taken out of its iterator here, because both iterators
            // end with this scope.
            resized.Detach(&preview, nullptr);
        }
        // Only the low byte counts: 0x100 asks for no grey.
        bool grey = (greyscale & 0xFF) != 0;
        // The test is on the depth of the source, not of the scaled picture, so a one-bit source
        // is never dithered here.
        if (sourceBits != 1 && level1 != 0) {
            progress.SetStep(1);
            QmmHandle dithered;
            const CErrorAutoThrow err = OrderedDither2(&progress, preview, dithered, 0);
            preview = QMM_NULL;
            if (err != eErrNone) ThrowQuorError(err);
            preview = dithered;
            grey = false;
        }

        const CLockedBlock previewLock = CLockedBlock::Lock(preview);
        const SPreviewImage picture = ReadPreview(previewLock);
        const uint32_t width = static_cast<uint32_t>(picture.oLayout.nWidth);
        const uint32_t height = static_cast<uint32_t>(picture.oLayout.nHeight);
        const uint32_t bits = picture.nBits;
        // The grey wish matters only for 4 and 8 bits; a one-bit or 24-bit picture keeps its own
        // layout.
        const ELayout layout = bits == 1    ? ELayout::eBilevel
                               : bits == 24 ? ELayout::eRgb
                               : grey       ? ELayout::eGrey
                                            : ELayout::ePalette;
        // A full table for the depth: a short one would leave indices without a colour.
        const uint32_t colours = bits <= 8 ? 1u << bits : 0;
        // TIFF rows are packed to whole bytes without the DIB's padding to four: 300 pixels of one
        // bit take 38 bytes here and 40 in the DIB.
        const uint32_t rowBytes = bits == 1 ? (width + 7) / 8 : bits == 4 ? (width + 1) / 2 : bits == 8 ? width : 3 * width;
        const uint32_t strips = (height + kRowsPerStrip - 1) / kRowsPerStrip;

        // The plan: every part's offset, then the block of exactly that size.
        const uint64_t curveOffset = 8;
        // Two bytes for each colour of a grey curve, three times two for a colour map: 512 or 1536
        // bytes at 8 bits.
        const uint64_t curveBytes = layout == ELayout::eGrey ? 2 * colours : layout == ELayout::ePalette ? 6 * colours : 0;
        const uint64_t xResOffset = curveOffset + curveBytes;
        const uint64_t yResOffset = xResOffset + 8;
        const uint64_t bitsPerSampleOffset = yResOffset + 8;
        const uint64_t stripOffsetsOffset = bitsPerSampleOffset + (layout == ELayout::eRgb ? 6 : 0);
        const uint64_t byteCountsOffset = stripOffsetsOffset + 4 * uint64_t(strips);
        const uint64_t dataOffset = byteCountsOffset + 4 * uint64_t(strips);
        const uint64_t dataEnd = dataOffset + uint64_t(rowBytes) * height;
        // The directory starts on a word boundary.
        const uint64_t directoryOffset = dataEnd + (dataEnd & 1);
        const uint32_t entries = layout == ELayout::eBilevel ? 13 : layout == ELayout::eGrey ? 15 : 14;
        // For a 24-bit preview of 300 by 200: 25 strips, strip offsets at 30, byte counts at 130,
        // pixels at 230, directory at 180230, and 180230 + 2 + 168 + 4 = 180404 bytes in all.
        const uint64_t total = directoryOffset + 2 + 12 * uint64_t(entries) + 4;
        // The limit is far below 4 GB, so once this passes, the offsets below can be narrowed to
        // 32 bits without loss.
        if (total > kMaxEpsPreviewBytes) ThrowQuorError(eErrImageTooLarge);

        CLockedBlock tiff = CLockedBlock::Allocate(static_cast<size_t>(total));
        CBlockWriter out(tiff.Data(), total);
        uint8_t* header = out.Take(4);
        header[0] = 'I';
        header[1] = 'I';
        StoreLE16(header + 2, 42);
        out.Put32(static_cast<uint32_t>(directoryOffset));
        if (layout == ELayout::eGrey) {
            // The curve gives each index an optical density in thousandths, the unit that entry
            // 290 declares. It is taken from the blue byte alone: 255 gives 0, and 0 gives 255000
            // / 127 = 2007.
            for (uint32_t i = 0; i < colours; ++i)
                out.Put16(static_cast<uint16_t>((255u - picture.aTable[i].rgbBlue) * 1000u / 127u));
        } else if (layout == ELayout::ePalette) {
            uint16_t map[3 * 256];
            // A TIFF colour map holds all reds, then all greens, then all blues, as 16-bit values.
            // With 16 colours, entry 2 goes to places 2, 18 and 34, and a byte of 255 becomes
            // 65280.
            for (uint32_t i = 0; i < colours; ++i) {
                map[i] = static_cast<uint16_t>(picture.aTable[i].rgbRed << 8);
                map[colours + i] = static_cast<uint16_t>(picture.aTable[i].rgbGreen << 8);
                map[2 * colours + i] = static_cast<uint16_t>(picture.aTable[i].rgbBlue << 8);
            }
            for (uint32_t i = 0; i < 3 * colours; ++i) out.Put16(map[i]);
        }
        // Each axis is written as a fraction over 1. The upper half of dpi is ignored, so 0x10000
        // also falls back to 300.
        const uint32_t resolution = (dpi & 0xFFFF) != 0 ? (dpi & 0xFFFF) : 300;
        for (int axis = 0; axis < 2; ++axis) {
            out.Put32(resolution);
            out.Put32(1);
        }
        if (layout == ELayout::eRgb)
            for (int i = 0; i < 3; ++i) out.Put16(8);
        const uint32_t stripBytes = kRowsPerStrip * rowBytes;
        for (uint32_t i = 0; i < strips; ++i) out.Put32(static_cast<uint32_t>(dataOffset + uint64_t(i) * stripBytes));
        for (uint32_t i = 0; i < strips; ++i) {
            // The last strip may be shorter: 201 rows make 26 strips, the last of a single row.
            const uint32_t rows = std::min(kRowsPerStrip, height - i * kRowsPerStrip);
            out.Put32(rows * rowBytes);
        }

        // Bilevel pixels are read with 0 as black: an inverted table is complemented.
        const bool complement =
            layout == ELayout::eBilevel && Luminance(picture.aTable[0]) > Luminance(picture.aTable[1]);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = picture.TopRow(y);
            uint8_t* to = out.Take(rowBytes);
            if (layout == ELayout::eRgb) {
                // A DIB stores blue, green, red; the TIFF wants red first.
                for (uint32_t x = 0; x < width; ++x) {
                    to[3 * x] = row[3 * x + 2];
                    to[3 * x + 1] = row[3 * x + 1];
                    to[3 * x + 2] = row[3 * x];
                }
            } else if (complement) {
                for (uint32_t i = 0; i < rowBytes; ++i) to[i] = static_cast<uint8_t>(~row[i]);
            } else {
                std::memcpy(to, row, rowBytes);
            }
        }
        out.Take(directoryOffset - dataEnd);  // the pad byte, already zero

        const uint16_t photometric = layout == ELayout::eRgb ? 2 : layout == ELayout::ePalette ? 3 : 1;
        const uint16_t samples = layout == ELayout::eRgb ? 3 : 1;
        // One strip: its offset and count fit the entries themselves.
        const uint32_t stripOffsetsValue = strips == 1 ? static_cast<uint32_t>(dataOffset) : uint32_t(stripOffsetsOffset);
        const uint32_t byteCountsValue = strips == 1 ? height * rowBytes : uint32_t(byteCountsOffset);
        // TIFF wants the entries in ascending order of tag, so the pushes below must stay in this
        // order, and a new entry also has to be counted in `entries`, which sized the block.
        std::vector<SEntry> directory = {
            {254, kTypeLong, 1, 0},
            {256, kTypeShort, 1, width},
            {257, kTypeShort, 1, height},
            layout == ELayout::eRgb ? SEntry{258, kTypeShort, 3, uint32_t(bitsPerSampleOffset)}
                                    : SEntry{258, kTypeShort, 1, bits},
            {259, kTypeShort, 1, 1},
            {262, kTypeShort, 1, photometric},
            {273, kTypeLong, strips, stripOffsetsValue},
            {277, kTypeShort, 1, samples},
            {278, kTypeLong, 1, kRowsPerStrip},
            {279, kTypeLong, strips, byteCountsValue},
            {282, kTypeRational, 1, uint32_t(xResOffset)},
            {283, kTypeRational, 1, uint32_t(yResOffset)},
        };
        if (layout == ELayout::eRgb) directory.push_back({284, kTypeShort, 1, 1});
        if (layout == ELayout::eGrey) {
            directory.push_back({290, kTypeShort, 1, 3});
            directory.push_back({291, kTypeShort, colours, uint32_t(curveOffset)});
        }
        directory.push_back({296, kTypeShort, 1, 2});
        if (layout == ELayout::ePalette) directory.push_back({320, kTypeShort, 3 * colours, uint32_t(curveOffset)});
        // A wrong count would make the directory overrun or fall short of its planned space, so it
        // is caught before any entry is written.
        if (directory.size() != entries) ThrowQuorError(eErrUnexpected);

        out.Put16(static_cast<uint16_t>(entries));
        for (const SEntry& e : directory) {
            out.Put16(e.nTag);
            out.Put16(e.nType);
            out.Put32(e.nCount);
            // A value that fits sits in the field, a SHORT in its first two bytes.
            if (e.nType == kTypeShort && e.nCount == 1) {
                out.Put16(static_cast<uint16_t>(e.nValue));
                out.Put16(0);
            } else {
                out.Put32(e.nValue);
            }
        }
        // A next-directory offset of zero ends the file's chain of directories.
        out.Put32(0);
        if (out.Position() != total) ThrowQuorError(eErrUnexpected);
        *output = tiff.Detach();
    });
}
