// Small helpers of the whole-image operations: packed pixels inside a row,
// rows handed out for the life of a scope, and a second view of a source
// that is also the operation's destination.
#pragma once

#include <cstdint>

#include "pixel/DibIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

namespace pixel_rows {

// Pixel `x` of 1, 2, 4 or 8 bits counted from `firstBit` bits into the row,
// the most significant bits first.
inline uint32_t ReadPacked(const BYTE* row, int64_t firstBit, int64_t x, int bits) {
    const int64_t bit = firstBit + x * bits;
    return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

// Replaces pixel `x`, leaving the other bits of its byte alone.
inline void WritePacked(BYTE* row, int64_t firstBit, int64_t x, int bits, uint32_t value) {
    const int64_t bit = firstBit + x * bits;
    const int shift = static_cast<int>(8 - bits - (bit & 7));
    const unsigned mask = ((1u << bits) - 1) << shift;
    row[bit >> 3] = static_cast<BYTE>((row[bit >> 3] & ~mask) | ((value << shift) & mask));
}

// One whole row of a contiguous image, handed back when the scope ends. For
// packed pixels `nFirstBit` is where pixel 0 starts inside the first byte.
class CDibRow {
public:
    CDibRow(const CDibIterator& image, int row) : m_pImage(&image), m_nRow(row) {
        int phase = 0;
        m_oResult = image.GetRowSpan(&m_pRow, row, 0, -1, &phase);
        if (m_oResult) m_pRow = nullptr;
        const int bits = image.GetBitsPerPixel();
        m_nFirstBit = bits < 8 ? phase * bits : 0;
    }
    ~CDibRow() {
        if (m_pRow) m_pImage->ReleaseRow(m_nRow);
    }
    CDibRow(const CDibRow&) = delete;
    CDibRow& operator=(const CDibRow&) = delete;

    const CErrorAutoThrow& Result() const { return m_oResult; }
    BYTE* m_pRow = nullptr;
    int m_nFirstBit = 0;

private:
    const CDibIterator* m_pImage;
    int m_nRow;
    CErrorAutoThrow m_oResult;
};

// The source to read: the caller's, or a second view of it when the
// destination is the same iterator and is about to get new storage.
class CSourceView {
public:
    CSourceView(const CDibIterator* source, const CDibIterator* destination)
        : m_pSource(source == destination && source ? &m_oCopy : source) {
        if (source && source == destination) m_oCopy = *source;
    }
    CSourceView(const CSourceView&) = delete;
    CSourceView& operator=(const CSourceView&) = delete;
    const CDibIterator* Get() const { return m_pSource; }

private:
    CDibIterator m_oCopy;
    const CDibIterator* m_pSource;
};

}  // namespace pixel_rows
