#include "pixel/DibIterator.h"

#include <cstring>

#include "pixel/RowCopyCache.h"
#include "pixel/RowConverters.h"
#include "platform/limits/CheckedSize.h"
#include "pixel/PackedDib.h"
#include "pixel/Palette.h"

namespace {

CQMemStats& Stats() {
    CQMemManager::GetMgr();
    return CQMemManager::m_oStatistics;
}

bool IsGreyRamp(const RGBQUAD* palette) { return palette == GetGreyRampPalette(); }

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and storage

CDibIterator::CDibIterator() : m_pBlock(QMM_NULL), m_pRowCopies(nullptr) { Reset(); }

CDibIterator::CDibIterator(const CDibIterator& other) : CDibIterator() {
    try {
        *this = other;
    } catch (...) {
        FreeStorage();
    }
}

CDibIterator::~CDibIterator() {
    ReleaseCopyTable();
    if (m_pBlock) {
        _QMM_GlobalUnlock(m_pBlock, 0, 0, QMM_HERE);
        m_pBlock = QMM_NULL;
    }
}

void CDibIterator::Reset() {
    m_pfnReadRow = nullptr;
    m_pfnWriteRow = nullptr;
    m_oPixels = SPixelBuffer{ePixelNone, 0, 0, nullptr, 0, 0, nullptr};
    m_rcView = RECT{0, 0, 0, 0};
    m_nNativeBitsPerPixel = 0;
    m_nBitPhase = 0;
    m_nPaletteEntries = 0;
    m_pPalette = nullptr;
    m_bFlip = false;
    m_bDirect = true;
    m_eMode = eAccessReadWrite;
    m_eChannel = eChannelNone;
    m_eAccessFormat = ePixelNone;
    m_nChannelOffset = 0;
    m_nTableEntries = 0;
    m_bAtRowStart = false;
}

void CDibIterator::ReleaseCopyTable() {
    CRowCopyCache::DeleteTable(m_pRowCopies, m_oPixels.nHeight,
                               [this](int row, const SRowCopy& copy) { WriteBackCopy(row, copy); });
}

CErrorAutoThrow CDibIterator::CreateFromDibHandle(CComQIPtr<IBinAccessor> block, RECT rc, int x, int y,
                                                  EPixelFormat format) {
    if (m_pBlock) return eErrAlreadyOpen;
    if (IsValid()) return eErrInvalidParameter;
    void* address = _QMM_GlobalLock(block, 0, 0, QMM_HERE);
    if (!address) return eErrOutOfMemory;
    CErrorAutoThrow result =
        AttachPackedDib(static_cast<const BITMAPINFOHEADER*>(address), _QMM_GlobalSize(block), rc, x, y, format);
    if (result) {
        _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
        return result;
    }
    m_pBlock = block;
    return eErrNone;
}

CErrorAutoThrow CDibIterator::CreateFromPackedDib(const BITMAPINFOHEADER* pDib, RECT rc, int x, int y,
                                                  EPixelFormat format) {
    return AttachPackedDib(pDib, kUnknownDibBlockBytes, rc, x, y, format);
}

CErrorAutoThrow CDibIterator::AttachPackedDib(const BITMAPINFOHEADER* pDib, uint64_t blockBytes, RECT rc, int x, int y,
                                              EPixelFormat format) {
    if (IsValid()) return eErrInvalidParameter;
    SPackedDibInfo info;
    CErrorAutoThrow result = ValidatePackedDib(pDib, blockBytes, eDibTableIterator, &info);
    if (result) return result;
    BITMAPINFOHEADER header;
    std::memcpy(&header, pDib, sizeof header);

    // The stored image rectangle, in 64 bits so that a far origin cannot wrap.
    const int64_t left = x, top = y;
    const int64_t right = left + info.nWidth, bottom = top + info.nHeight;
    if (right > INT32_MAX || bottom > INT32_MAX) return eErrInvalidParameter;
    if (SameRect(rc, kWholeImage)) {
        rc = RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right), static_cast<LONG>(bottom)};
    } else if (rc.left < left || rc.top < top || rc.right > right || rc.bottom > bottom || rc.left >= rc.right ||
               rc.top >= rc.bottom) {
        return eErrInvalidParameter;
    }

    const int bits = header.biBitCount;
    if (format == ePixelNone) format = CPixelFormat(pDib).GetFormat();
    // A format of another width would read rows the DIB does not have.
    if (format < ePixelIndexed1 || format > ePixelRGBA32Premultiplied || GetFormatBitsPerPixel(format) != bits)
        return eErrInvalidParameter;

    const BYTE* base = reinterpret_cast<const BYTE*>(pDib);
    int32_t entries = header.biClrImportant != 0 ? static_cast<int32_t>(header.biClrImportant)
                                                 : static_cast<int32_t>(info.nTableEntries);
    if (entries > static_cast<int32_t>(info.nTableEntries) || entries < 0)
        entries = static_cast<int32_t>(info.nTableEntries);
    RGBQUAD* table = const_cast<RGBQUAD*>(reinterpret_cast<const RGBQUAD*>(base + info.nTableOffset));
    if ((format == ePixelGrey8 || format == ePixelGreyAlpha8) && entries != 256) {
        m_pPalette = const_cast<RGBQUAD*>(GetGreyRampPalette());
        m_nPaletteEntries = 256;
        m_nTableEntries = 0;
    } else {
        m_pPalette = entries ? table : nullptr;
        m_nPaletteEntries = entries;
        m_nTableEntries = entries ? static_cast<int32_t>(info.nTableEntries) : 0;
    }

    const int64_t stride = static_cast<int64_t>(info.nStride);
    const int64_t storedRow = int64_t(rc.top) - top;
    BYTE* bitsStart = const_cast<BYTE*>(base + info.nBitsOffset);
    BYTE* first =
        info.bTopDown ? bitsStart + storedRow * stride : bitsStart + (int64_t(info.nHeight) - 1 - storedRow) * stride;
    const int64_t column = int64_t(rc.left) - left;
    first += (bits * column) / 8;

    m_oPixels = SPixelBuffer{format,
                             rc.right - rc.left,
                             rc.bottom - rc.top,
                             first,
                             static_cast<int32_t>(info.bTopDown ? stride : -stride),
                             0,
                             nullptr};
    m_rcView = rc;
    m_nNativeBitsPerPixel = bits;
    m_nBitPhase = static_cast<int32_t>(((bits * column) % 8) / bits);
    m_eAccessFormat = format;
    m_eChannel = eChannelNone;
    m_bAtRowStart = column == 0;
    UpdateDirect();
    return eErrNone;
}

CErrorAutoThrow CDibIterator::AttachPixelBuffer(const SPixelBuffer* pBuffer) {
    if (IsValid() || !pBuffer) return eErrInvalidParameter;
    if (pBuffer->ePixelFormat < ePixelIndexed1 || pBuffer->ePixelFormat > ePixelRGBA32Premultiplied ||
        pBuffer->nWidth < 1 || pBuffer->nHeight < 1 || !pBuffer->pTopRow || pBuffer->nStride == 0)
        return eErrInvalidParameter;
    m_oPixels = *pBuffer;
    m_oPixels.nPaletteEntries = 0;
    m_oPixels.pPalette = nullptr;
    m_eAccessFormat = pBuffer->ePixelFormat;
    m_eChannel = eChannelNone;
    m_rcView = RECT{0, 0, pBuffer->nWidth, pBuffer->nHeight};
    m_nNativeBitsPerPixel = GetFormatBitsPerPixel(pBuffer->ePixelFormat);
    m_nBitPhase = 0;
    m_bAtRowStart = true;
    UpdateDirect();
    return eErrNone;
}

CErrorAutoThrow CDibIterator::ShareStorage(const CDibIterator& source) {
    if (IsValid()) return eErrInvalidParameter;
    if (!source.IsValid() || &source == this) return eErrInvalidParameter;
    SPixelBuffer geometry = source.m_oPixels;
    CErrorAutoThrow result = AttachPixelBuffer(&geometry);
    if (result) return result;
    if (source.m_pBlock) {
        if (!_QMM_GlobalLock(source.m_pBlock, 0, 0, QMM_HERE)) {
            Reset();
            return eErrOutOfMemory;
        }
        m_pBlock = source.m_pBlock;
    }
    m_pPalette = source.m_pPalette;
    m_nPaletteEntries = source.m_nPaletteEntries;
    m_nTableEntries = source.m_nTableEntries;
    m_rcView = source.m_rcView;
    m_nBitPhase = source.m_nBitPhase;
    m_nNativeBitsPerPixel = source.m_nNativeBitsPerPixel;
    m_bAtRowStart = source.m_bAtRowStart;
    return eErrNone;
}

void CDibIterator::Detach(CComQIPtr<IBinAccessor>* pBlock, RECT* pRect) {
    ReleaseCopyTable();
    if (pRect) *pRect = m_rcView;
    if (m_pBlock) {
        _QMM_GlobalUnlock(m_pBlock, 0, 0, QMM_HERE);
        if (pBlock) *pBlock = m_pBlock;
        m_pBlock = QMM_NULL;
    }
    Reset();
}

CDibIterator& CDibIterator::operator=(const CDibIterator& source) {
    if (&source == this) return *this;
    if (IsValid() || m_pBlock) FreeStorage();
    if (source.IsValid() && !ShareStorage(source)) {
        if (source.m_eChannel != eChannelNone) {
            SetChannelAccess(source.m_eChannel, source.m_eMode);
        } else if (source.m_eAccessFormat != source.m_oPixels.ePixelFormat) {
            SetAccessPixelFormat(source.m_eAccessFormat, source.m_eMode);
        }
    }
    m_bFlip = IsValid() && source.m_bFlip;
    UpdateDirect();
    return *this;
}

// ---------------------------------------------------------------------------
// Geometry and palette

const RGBQUAD* CDibIterator::GetPalette() const {
    if (m_eAccessFormat == ePixelGrey8 || m_eAccessFormat == ePixelGreyAlpha8) return GetGreyRampPalette();
    return m_pPalette;
}

int CDibIterator::GetBitOffset(int x) const {
    const int bits = GetBitsPerPixel();
    if (bits <= 0 || bits >= 8) return 0;
    const int perByte = 8 / bits;
    const int64_t position = int64_t(m_nBitPhase) + x;
    return static_cast<int>(((position % perByte) + perByte) % perByte);
}

uint64_t CDibIterator::GetImageSize() const {
    if (!IsValid()) return 0;
    return AlignedRowBytes(GetWidth(), static_cast<uint32_t>(GetBitsPerPixel())) * uint64_t(GetHeight());
}

void CDibIterator::SetPaletteEntryCount(int nCount) { SetPalette(nullptr, nCount); }

void CDibIterator::SetPalette(const RGBQUAD* pEntries, int nCount) {
    if (!m_pPalette || IsGreyRamp(m_pPalette)) return;
    const int bits = GetBitsPerPixel();
    int64_t limit = bits >= 0 && bits < 63 ? int64_t(1) << bits : INT64_MAX;
    if (limit > 65536) limit = 0;
    if (limit > 256) limit = 256;
    // The stored colour table has no room beyond its own entries.
    if (limit > m_nTableEntries) limit = m_nTableEntries;
    if (nCount < 0 || nCount > limit) nCount = static_cast<int>(limit);
    m_nPaletteEntries = nCount;
    if (pEntries && nCount > 0) std::memmove(m_pPalette, pEntries, sizeof(RGBQUAD) * size_t(nCount));
}

bool IsGreyImage(const CDibIterator* iterator) {
    return CDibIterator::IsValid(iterator) && CPixelFormat(iterator->m_eAccessFormat).IsGrey();
}

// ---------------------------------------------------------------------------
// Row access

BYTE* CDibIterator::StoredRow(int nRow) const {
    const int64_t stored = m_bFlip ? int64_t(m_oPixels.nHeight) - 1 - nRow : nRow;
    return m_oPixels.pTopRow + stored * m_oPixels.nStride;
}

SRowConvertContext CDibIterator::ConvertContext() const {
    const int32_t entries = IsGreyRamp(m_pPalette) ? 256 : (m_nTableEntries > 256 ? 256 : m_nTableEntries);
    return SRowConvertContext{m_pPalette, m_pPalette ? entries : 0, m_nChannelOffset};
}

CErrorAutoThrow CDibIterator::GetRowChecked(void** ppRow, int nRow) const {
    if (!m_bDirect) return GetRowSpanImpl(ppRow, nRow, 0, -1, nullptr);
    if (!ppRow) return eErrInvalidParameter;
    *ppRow = nullptr;
    if (!IsValid()) return eErrAlreadyOpen;
    if (nRow < 0 || nRow >= m_oPixels.nHeight) return eErrInvalidParameter;
    *ppRow = m_oPixels.pTopRow + int64_t(nRow) * m_oPixels.nStride;
    return eErrNone;
}

CErrorAutoThrow CDibIterator::GetRowSpanImpl(void** ppRow, int nRow, int x, int nCount, int* pBitOffset) const {
    Stats().LogIteratorGetRowEx();
    if (!ppRow) return eErrInvalidParameter;
    *ppRow = nullptr;
    if (!IsValid()) return eErrAlreadyOpen;
    const int width = m_oPixels.nWidth;
    const int height = m_oPixels.nHeight;
    if (nCount == -1) nCount = width - x;
    if (nRow < 0 || nRow >= height || x < 0 || nCount < 1 || int64_t(x) + nCount > width) return eErrInvalidParameter;

    BYTE* row = StoredRow(nRow);
    const int64_t bits = m_nNativeBitsPerPixel;
    const int64_t xp = int64_t(x) + m_nBitPhase;

    if (!m_pRowCopies) {
        if (pBitOffset) *pBitOffset = static_cast<int>(((bits * xp) % 8) / bits);
        *ppRow = row + (bits * xp) / 8;
        return eErrNone;
    }

    if (pBitOffset) *pBitOffset = 0;
    const int32_t firstByte = static_cast<int32_t>((bits * xp) / 8);
    const int64_t inner = xp - (8 * int64_t(firstByte)) / bits;  // first pixel of the span inside the copy
    const int32_t covered = static_cast<int32_t>((((inner + nCount) * bits + 7) / 8 * 8) / bits);
    const int64_t accessBits = GetBitsPerPixel();
    const size_t spanOffset = static_cast<size_t>((accessBits * inner) / 8);

    BYTE* buffer = nullptr;
    bool fresh = false;
    CErrorAutoThrow result = CRowCopyCache(m_pRowCopies, height)
                                 .HandOut(nRow, firstByte, covered, static_cast<int>(accessBits), &buffer, &fresh);
    if (result) return result;
    *ppRow = buffer + spanOffset;
    if (!fresh) return eErrNone;

    if (m_pfnReadRow) {
        Stats().LogIteratorGetRowCopyBytesEx(uint64_t(covered));
        m_pfnReadRow(buffer, row + firstByte, covered, ConvertContext());
    } else if (bits < 8) {
        // Write only: the copy covers whole stored bytes, and the pixels of
        // those bytes outside the span go back as they were.
        const SRowConvertContext context = ConvertContext();
        if (bits == 1) {
            ConvertBitsToIndices(buffer, row + firstByte, covered, context);
        } else {
            ConvertNibblesToIndices(buffer, row + firstByte, covered, context);
        }
    }
    return eErrNone;
}

void CDibIterator::ReleaseRow(int nRow) const {
    Stats().LogIteratorReleaseRowEx();
    if (m_pRowCopies) ReleaseRowCopy(nRow);
}

void CDibIterator::ReleaseRowCopy(int nRow) const {
    CRowCopyCache(m_pRowCopies, m_oPixels.nHeight).Release(nRow, [this](int row, const SRowCopy& copy) {
        WriteBackCopy(row, copy);
    });
}

void CDibIterator::WriteBackCopy(int nRow, const SRowCopy& copy) const {
    if (!m_pfnWriteRow) return;
    Stats().LogIteratorReleaseRowCopyBytesEx(uint64_t(copy.nPixels));
    m_pfnWriteRow(StoredRow(nRow) + copy.nByteOffset, copy.pBuffer, copy.nPixels, ConvertContext());
}

void CDibIterator::ReleaseAllRows() const {
    CRowCopyCache(m_pRowCopies, m_oPixels.nHeight).ReleaseAll([this](int row, const SRowCopy& copy) {
        WriteBackCopy(row, copy);
    });
}

// ---------------------------------------------------------------------------
// Access changes

CErrorAutoThrow CDibIterator::SetRowConverters(PFNROWCONVERTER read, PFNROWCONVERTER write, ERowAccessMode mode) {
    if (mode == eAccessRead) write = nullptr;
    if (mode == eAccessWrite) read = nullptr;
    SRowCopy* table = nullptr;
    if (read || write) {
        table = CRowCopyCache::NewTable(m_oPixels.nHeight);
        if (!table) return eErrOutOfMemory;
    }
    ReleaseCopyTable();
    m_pRowCopies = table;
    m_pfnReadRow = read;
    m_pfnWriteRow = write;
    if (mode != m_eMode) Stats().LogIteratorModeChangeEx();
    m_eMode = mode;
    UpdateDirect();
    return eErrNone;
}

CErrorAutoThrow CDibIterator::SetAccessPixelFormat(EPixelFormat format, ERowAccessMode mode) {
    const EPixelFormat native = m_oPixels.ePixelFormat;
    if (format == ePixelNone || format == native) {
        if (m_eChannel != eChannelNone) return eErrNone;
        CErrorAutoThrow result = SetRowConverters(nullptr, nullptr, mode);
        if (!result) m_eAccessFormat = native;
        return result;
    }
    if (m_eChannel != eChannelNone) return eErrInvalidParameter;
    SRowConverterPair pair;
    if (!FindPixelFormatConverters(native, format, &pair)) return eErrInvalidParameter;
    if (!pair.pfnWrite && mode != eAccessRead) return eErrInvalidParameter;
    CErrorAutoThrow result = SetRowConverters(pair.pfnRead, pair.pfnWrite, mode);
    if (!result) m_eAccessFormat = format;
    return result;
}

CErrorAutoThrow CDibIterator::SelectChannel(EChannelSelect code, ERowAccessMode mode) {
    EChannelAccess channel;
    if (!ChannelFromSelect(code, m_oPixels.ePixelFormat, &channel)) return eErrInvalidParameter;
    return SetChannelAccess(channel, mode);
}

CErrorAutoThrow CDibIterator::SetChannelAccess(EChannelAccess channel, ERowAccessMode mode) {
    const SChannelAccessPlan plan = PlanChannelAccess(m_oPixels.ePixelFormat, m_eAccessFormat, m_eChannel, channel);
    if (plan.eResult != eErrNone) return plan.eResult;
    if (plan.bUnchanged) return eErrNone;
    if (plan.bChannelView) Stats().LogIteratorChannelAccessChangeEx();
    CErrorAutoThrow result = SetRowConverters(plan.oConverters.oPair.pfnRead, plan.oConverters.oPair.pfnWrite, mode);
    if (!result) {
        m_eAccessFormat = plan.oConverters.eAccessFormat;
        m_nChannelOffset = plan.oConverters.nChannelOffset;
        m_eChannel = plan.eChannel;
    }
    return result;
}

void CDibIterator::SetNativePixelFormat(EPixelFormat format) {
    SetAccessPixelFormat(ePixelNone, m_eMode);
    SetChannelAccess(eChannelNone, m_eMode);
    // Only a reinterpretation of the same bits: another width would misread every row.
    if (GetFormatBitsPerPixel(format) != m_nNativeBitsPerPixel) return;
    m_oPixels.ePixelFormat = format;
    m_eAccessFormat = format;
}

void CDibIterator::SetFlipRows(bool bFlip) {
    // Pending copies go back to the rows they came from.
    ReleaseAllRows();
    m_bFlip = bFlip;
    UpdateDirect();
}

void CDibIterator::MoveViewTo(const RECT& sourceView) {
    m_rcView = RECT{sourceView.left, sourceView.top, static_cast<LONG>(int64_t(sourceView.left) + GetWidth()),
                    static_cast<LONG>(int64_t(sourceView.top) + GetHeight())};
}
