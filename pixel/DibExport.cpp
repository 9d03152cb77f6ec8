// Moving the pixels of a contiguous buffer as a whole: copies between views
// of one shape, export as bare DIB rows, the header of the access format, and
// the row layout the quarter turns walk.
#include <cstring>
#include <new>

#include "platform/limits/CheckedSize.h"
#include "pixel/DibIterator.h"
#include "pixel/MemoryWrapper.h"

namespace {

CQMemStats& Stats() {
    CQMemManager::GetMgr();
    return CQMemManager::m_oStatistics;
}

bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left < inner.right && inner.top < inner.bottom && inner.left >= outer.left && inner.top >= outer.top &&
           inner.right <= outer.right && inner.bottom <= outer.bottom;
}

// Merges `bytes` bytes of a row through the masks of its first and last byte.
void MergeRow(BYTE* target, const BYTE* source, size_t bytes, BYTE firstMask, BYTE lastMask) {
    if (bytes == 0) return;
    if (bytes == 1) {
        const BYTE m = firstMask & lastMask;
        target[0] = static_cast<BYTE>((target[0] & ~m) | (source[0] & m));
        return;
    }
    target[0] = static_cast<BYTE>((target[0] & ~firstMask) | (source[0] & firstMask));
    if (bytes > 2) std::memmove(target + 1, source + 1, bytes - 2);
    target[bytes - 1] = static_cast<BYTE>((target[bytes - 1] & ~lastMask) | (source[bytes - 1] & lastMask));
}

// Where a rectangle of a view starts: its first byte and the bit inside it.
struct SRectStart {
    BYTE* pByte;
    int nBit;
};

SRectStart RectStart(const CDibIterator& it, const RECT* rect) {
    const int64_t bits = it.m_nNativeBitsPerPixel;
    if (!rect) return SRectStart{it.m_oPixels.pTopRow, static_cast<int>(it.m_nBitPhase * bits)};
    const int64_t column = int64_t(it.m_nBitPhase) - it.m_rcView.left + rect->left;
    BYTE* first =
        it.m_oPixels.pTopRow + (int64_t(rect->top) - it.m_rcView.top) * it.m_oPixels.nStride + (column * bits) / 8;
    return SRectStart{first, static_cast<int>((column * bits) % 8)};
}

}  // namespace

bool CDibIterator::CanCopyDirect(const CDibIterator& source, const RECT* pSourceRect, const RECT* pTargetRect) const {
    if (!IsValid() || !source.IsValid()) return false;
    if (!m_bDirect || !source.m_bDirect || m_nNativeBitsPerPixel != source.m_nNativeBitsPerPixel) return false;
    if (!pSourceRect && !pTargetRect)
        return GetWidth() == source.GetWidth() && GetHeight() == source.GetHeight() &&
               m_nBitPhase == source.m_nBitPhase;
    const RECT& sourceRect = pSourceRect ? *pSourceRect : source.m_rcView;
    const RECT& targetRect = pTargetRect ? *pTargetRect : m_rcView;
    if (int64_t(sourceRect.right) - sourceRect.left != int64_t(targetRect.right) - targetRect.left ||
        int64_t(sourceRect.bottom) - sourceRect.top != int64_t(targetRect.bottom) - targetRect.top)
        return false;
    if (!Inside(targetRect, m_rcView) || !Inside(sourceRect, source.m_rcView)) return false;
    if (m_nNativeBitsPerPixel < 8) {
        const int64_t mask = m_nNativeBitsPerPixel == 1 ? 7 : 1;
        const int64_t sourcePhase = (int64_t(source.m_nBitPhase) - source.m_rcView.left + sourceRect.left) & mask;
        const int64_t targetPhase = (int64_t(m_nBitPhase) - m_rcView.left + targetRect.left) & mask;
        if (sourcePhase != targetPhase) return false;
    }
    return true;
}

CErrorAutoThrow CDibIterator::CopyRectDirect(const CDibIterator& source, const RECT* pSourceRect,
                                             const RECT* pTargetRect) {
    if (!CanCopyDirect(source, pSourceRect, pTargetRect)) return eErrInvalidParameter;
    const bool whole = !pSourceRect && !pTargetRect;
    const RECT* sourceRect = whole ? nullptr : (pSourceRect ? pSourceRect : &source.m_rcView);
    const RECT* targetRect = whole ? nullptr : (pTargetRect ? pTargetRect : &m_rcView);
    const int width = whole ? GetWidth() : targetRect->right - targetRect->left;
    const int height = whole ? GetHeight() : targetRect->bottom - targetRect->top;
    const SRectStart from = RectStart(source, sourceRect);
    const SRectStart to = RectStart(*this, targetRect);

    const int64_t bits = m_nNativeBitsPerPixel;
    const int64_t rowBits = from.nBit + int64_t(width) * bits;
    const size_t wholeBytes = static_cast<size_t>(rowBits / 8);
    const int endBits = static_cast<int>(rowBits % 8);
    const int32_t sourceStride = source.m_oPixels.nStride;
    const int32_t targetStride = m_oPixels.nStride;
    uint64_t moved = 0;

    if (from.nBit == 0 && endBits == 0) {
        if (int64_t(wholeBytes) == -int64_t(sourceStride) && int64_t(wholeBytes) == -int64_t(targetStride)) {
            // Bottom-up rows without fill bytes: one move from the lowest row.
            const int64_t last = int64_t(height) - 1;
            std::memmove(to.pByte + last * targetStride, from.pByte + last * sourceStride, wholeBytes * size_t(height));
        } else {
            for (int row = 0; row < height; ++row)
                std::memmove(to.pByte + int64_t(row) * targetStride, from.pByte + int64_t(row) * sourceStride,
                             wholeBytes);
        }
        moved = uint64_t(wholeBytes) * uint64_t(height);
    } else {
        const BYTE firstMask = static_cast<BYTE>(0xFF >> from.nBit);
        const BYTE lastMask = endBits ? static_cast<BYTE>((0xFF00 >> endBits) & 0xFF) : BYTE(0xFF);
        const size_t bytes = (static_cast<size_t>(rowBits) + 7) / 8;
        for (int row = 0; row < height; ++row)
            MergeRow(to.pByte + int64_t(row) * targetStride, from.pByte + int64_t(row) * sourceStride, bytes, firstMask,
                     lastMask);
        moved = bytes > 2 ? uint64_t(bytes - 2) * uint64_t(height) : 0;
    }
    Stats().LogIteratorCopyEx(moved);
    return eErrNone;
}

CErrorAutoThrow CopyDibPixels(CDibIterator& target, const CDibIterator& source) {
    if (target.GetWidth() != source.GetWidth() || target.GetHeight() != source.GetHeight() ||
        target.m_eAccessFormat != source.m_eAccessFormat || target.m_nBitPhase != source.m_nBitPhase)
        return eErrInvalidParameter;
    if (!target.IsValid() || !source.IsValid()) return eErrInvalidParameter;
    if (!target.CopyRectDirect(source, nullptr, nullptr)) return eErrNone;
    const int width = target.GetWidth();
    const int height = target.GetHeight();
    if (width == 0 || height == 0) return eErrInvalidParameter;
    if (target.m_oPixels.pTopRow == source.m_oPixels.pTopRow && target.m_oPixels.nStride == source.m_oPixels.nStride)
        return eErrNone;

    // Converted spans start at the view's first pixel; only direct sub-byte
    // spans begin `phase` pixels into their first byte.
    const int64_t bits = target.GetBitsPerPixel();
    const int64_t phase = bits < 8 ? target.m_nBitPhase : 0;
    const int64_t rowBits = bits * (phase + width);
    const size_t bytes = static_cast<size_t>((rowBits + 7) / 8);
    const BYTE firstMask = static_cast<BYTE>(0xFF >> (bits * phase));
    const BYTE lastMask = static_cast<BYTE>((0xFF00 >> (((rowBits - 1) % 8) + 1)) & 0xFF);
    for (int row = 0; row < height; ++row) {
        BYTE* to = nullptr;
        BYTE* from = nullptr;
        const bool haveTarget = !target.GetRowSpan(&to, row, 0, -1);
        const bool haveSource = !source.GetRowSpan(&from, row, 0, -1);
        if (haveTarget && haveSource) MergeRow(to, from, bytes, firstMask, lastMask);
        if (haveSource) source.ReleaseRow(row);
        if (haveTarget) target.ReleaseRow(row);
    }
    Stats().LogIteratorCopyEx(uint64_t(bytes) * uint64_t(height));
    return eErrNone;
}

CErrorAutoThrow CDibIterator::ExportBits(CComQIPtr<IBinAccessor>* pOut) {
    if (!IsValid()) return eErrAlreadyOpen;
    const int width = GetWidth();
    const int height = GetHeight();
    const int bits = GetBitsPerPixel();
    const int64_t alignedWidth = AlignedRowBytes(width, static_cast<uint32_t>(bits));

    if (m_eAccessFormat == m_oPixels.ePixelFormat && m_eChannel == eChannelNone && !m_bFlip && m_nBitPhase == 0 &&
        m_bAtRowStart && int64_t(m_oPixels.nStride) == -alignedWidth && GetImageSize() <= UINT32_MAX) {
        // The stored rows already are the export: hand the memory out as it is.
        BYTE* lowest = m_oPixels.pTopRow + (int64_t(height) - 1) * m_oPixels.nStride;
        CMemoryWrapper* wrapper = new (std::nothrow) CMemoryWrapper(lowest, static_cast<unsigned>(GetImageSize()));
        if (!wrapper) return eErrOutOfMemory;
        const QmmHandle block(wrapper);
        if (pOut) *pOut = block;
        return eErrNone;
    }

    // A sub-byte view keeps the pixels before it in its first byte, as its
    // header's width (phase + width) says.
    const int64_t exportWidth = bits < 8 ? int64_t(m_nBitPhase) + width : width;
    const uint64_t rowBytes = (uint64_t(exportWidth) * bits + 7) / 8;
    const uint64_t stride = AlignedRowBytes(exportWidth, static_cast<uint32_t>(bits));
    uint64_t total;
    if (stride == 0 || !CheckedMul(stride, uint64_t(height), &total) || total > UINT32_MAX) return eErrInvalidParameter;
    QmmHandle block = _QMM_GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(total), QMM_HERE);
    if (!block) return eErrOutOfMemory;
    void* address = nullptr;
    {
        CLockAccessor lock(block, address, 0, 0, QMM_HERE);
        if (!address) return eErrOutOfMemory;
        BYTE* out = static_cast<BYTE*>(address);
        ReleaseAllRows();
        // Read the rows from the bottom up: the block's first row is the view's lowest.
        const bool flip = m_bFlip;
        m_bFlip = !flip;
        m_bDirect = false;
        for (int row = 0; row < height; ++row, out += stride) {
            BYTE* from = nullptr;
            if (!GetRowSpan(&from, row, 0, -1)) {
                std::memcpy(out, from, static_cast<size_t>(rowBytes));
                ReleaseRow(row);
            } else {
                std::memset(out, 0, static_cast<size_t>(rowBytes));
            }
            std::memset(out + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
        }
        m_bFlip = flip;
        UpdateDirect();
    }
    if (pOut) *pOut = block;
    return eErrNone;
}

void CDibIterator::GetBitmapInfoHeader(BITMAPINFOHEADER* pHeader) const {
    if (!pHeader) return;
    std::memset(pHeader, 0, sizeof *pHeader);
    const int bits = GetBitsPerPixel();
    pHeader->biSize = sizeof(BITMAPINFOHEADER);
    pHeader->biWidth = m_nBitPhase + GetWidth();
    pHeader->biHeight = GetHeight();
    pHeader->biPlanes = 1;
    pHeader->biBitCount = static_cast<WORD>(bits);
    pHeader->biSizeImage =
        static_cast<DWORD>(AlignedRowBytes(pHeader->biWidth, static_cast<uint32_t>(bits)) * uint64_t(GetHeight()));
    pHeader->biClrUsed = bits >= 1 && bits <= 8 ? 1u << bits : 0;
    pHeader->biClrImportant = static_cast<DWORD>(m_nPaletteEntries);
}

CErrorAutoThrow CDibIterator::GetRowLayout(SRowLayout& layout) const {
    if (!IsValid()) return eErrAlreadyOpen;
    const EPixelFormat native = m_oPixels.ePixelFormat;
    if ((m_eChannel == eChannelNone && m_eAccessFormat != native) || m_nBitPhase != 0) return eErrInvalidParameter;
    const int64_t nativeBits = m_nNativeBitsPerPixel;
    const int64_t accessBits = GetBitsPerPixel();
    BYTE* first = m_oPixels.pTopRow + m_nChannelOffset;
    BYTE* last = first + (int64_t(GetHeight()) - 1) * m_oPixels.nStride;
    int32_t stride = m_oPixels.nStride;
    if (m_bFlip) {
        BYTE* swap = first;
        first = last;
        last = swap;
        stride = -stride;
    }
    layout.pCurrentRow = first;
    layout.nCurrentRow = 0;
    layout.pFirstRow = first;
    layout.pLastRow = last;
    layout.nPixelStep =
        static_cast<int32_t>(nativeBits == accessBits ? 32768 : (nativeBits * 32768 + accessBits - 1) / accessBits);
    layout.nRowBytes = static_cast<int32_t>((accessBits * GetWidth() + 7) / 8);
    layout.nStride = stride;
    return eErrNone;
}
