// The contiguous pixel buffer: one image whose rows lie at a fixed stride in
// one piece of memory, as a rule a packed DIB in a memory-manager block. An
// iterator is a view: a rectangle of the stored image, possibly shared with
// other views, handing rows out directly or as converted copies (another
// pixel format, or one channel) that are written back when handed back.
#pragma once

#include <cstdint>

#include "pixel/ColorRef.h"
#include "pixel/PixelFormat.h"
#include "pixel/RowConvertTypes.h"
#include "pixel/RowIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

class CStatusControl;

// How the quarter-turn rotations walk the stored rows themselves.
struct SRowLayout {
    BYTE* pCurrentRow;
    int32_t nCurrentRow;
    BYTE* pFirstRow;
    BYTE* pLastRow;
    int32_t nPixelStep;  // in 1/32768 of a byte
    int32_t nRowBytes;
    int32_t nStride;
};

class KFF_API CDibIterator {
public:
    // Selects the whole stored image in CreateFromPackedDib and CreateFromDibHandle.
    static constexpr RECT kWholeImage = {-2147483647, -2147483647, 2147483647, 2147483647};

    CDibIterator();
    CDibIterator(const CDibIterator& other);
    CDibIterator& operator=(const CDibIterator& other);
    ~CDibIterator();

    // Storage. The packed DIB must be uncompressed; a format of 0 is taken
    // from the header, any other must have the header's bit count.
    CErrorAutoThrow CreateFromDibHandle(CComQIPtr<IBinAccessor> block, RECT rc, int x, int y, EPixelFormat format);
    // Over caller memory, without a block: the caller keeps it alive.
    CErrorAutoThrow CreateFromPackedDib(const BITMAPINFOHEADER* pDib, RECT rc, int x, int y, EPixelFormat format);
    CErrorAutoThrow ShareStorage(const CDibIterator& source);
    CErrorAutoThrow AttachPixelBuffer(const SPixelBuffer* pBuffer);
    // Pending copies are written back first; the view's lock goes, and its
    // reference to the block goes to *pBlock when given.
    void Detach(CComQIPtr<IBinAccessor>* pBlock, RECT* pRect);
    void FreeStorage() { Detach(nullptr, nullptr); }
    void Reset();

    // New images in a new packed DIB.
    CErrorAutoThrow Create(int nWidth, int nHeight, EPixelFormat format, const CColorRef* pFill = nullptr,
                           const RGBQUAD* pPalette = nullptr, int nColors = -1);
    CErrorAutoThrow CreateIndexed(int nWidth, int nHeight, EPixelFormat format, const CColorRef* pFill,
                                  const RGBQUAD* pPalette, int nColors);
    CErrorAutoThrow CreateGrey8(int nWidth, int nHeight, const CColorRef* pFill = nullptr);
    CErrorAutoThrow CreateGreyAlpha8(int nWidth, int nHeight, const CColorRef* pFill = nullptr);
    CErrorAutoThrow CreateRGB24(int nWidth, int nHeight, const CColorRef* pFill = nullptr);
    CErrorAutoThrow CreateRGBA32(int nWidth, int nHeight, const CColorRef* pFill = nullptr);
    CErrorAutoThrow CreatePremultipliedRGBA32(int nWidth, int nHeight, const CColorRef* pFill = nullptr);
    // These two report no error: an empty iterator afterwards means out of memory.
    CErrorAutoThrow CreateCopy(const CDibIterator& source);
    CErrorAutoThrow CreateCompatible(int nWidth, int nHeight, const CDibIterator& source, ERowAccessMode mode,
                                     const CColorRef* pFill);
    CErrorAutoThrow CreateCompatible(const CDibIterator& source, ERowAccessMode mode, const CColorRef* pFill);

    // Geometry and palette.
    int GetWidth() const { return m_oPixels.nWidth; }
    int GetHeight() const { return m_oPixels.nHeight; }
    static bool IsValid(const CDibIterator* iterator) { return iterator && iterator->m_oPixels.pTopRow; }
    bool IsValid() const { return m_oPixels.pTopRow != nullptr; }
    int GetBitsPerPixel() const { return GetFormatBitsPerPixel(m_eAccessFormat); }
    int GetRowByteCount() const { return static_cast<int>((int64_t(GetBitsPerPixel()) * GetWidth() + 7) / 8); }
    bool IsIndexed() const { return CPixelFormat(m_oPixels.ePixelFormat).IsIndexed(); }
    const RGBQUAD* GetPalette() const;
    int GetPaletteEntryCount() const { return m_nPaletteEntries; }
    int GetBitOffset(int x) const;
    uint64_t GetImageSize() const;
    void SetPalette(const RGBQUAD* pEntries, int nCount);
    void SetPaletteEntryCount(int nCount);
    // Entries the stored colour table has room for (0 without one of its own).
    int GetColorTableCapacity() const { return m_nTableEntries; }
    EPixelFormat GetNativePixelFormat() const { return m_oPixels.ePixelFormat; }
    EPixelFormat GetAccessPixelFormat() const { return m_eAccessFormat; }
    EChannelAccess GetChannel() const { return m_eChannel; }
    ERowAccessMode GetMode() const { return m_eMode; }
    const RECT& GetViewRect() const { return m_rcView; }
    bool GetFlipRows() const { return m_bFlip; }

    // Row access: every hand-out is paired with one ReleaseRow of that row.
    // Rows and spans outside the view are refused with 101.
    CErrorAutoThrow GetRow(void** ppRow, int nRow) { return GetRowConst(ppRow, nRow); }
    CErrorAutoThrow GetRowConst(void** ppRow, int nRow) const {
        // Unconverted rows: the address alone, computed here.
        if (m_bDirect && ppRow && m_oPixels.pTopRow && nRow >= 0 && nRow < m_oPixels.nHeight) {
            *ppRow = m_oPixels.pTopRow + int64_t(nRow) * m_oPixels.nStride;
            return CErrorAutoThrow();
        }
        return GetRowChecked(ppRow, nRow);
    }
    CErrorAutoThrow GetRowSpan(void** ppRow, int nRow, int x, int nCount, int* pBitOffset = nullptr) const {
        return GetRowSpanImpl(ppRow, nRow, x, nCount, pBitOffset);
    }
    CErrorAutoThrow GetRow(BYTE** ppRow, int nRow) { return GetRowConst(reinterpret_cast<void**>(ppRow), nRow); }
    CErrorAutoThrow GetRowConst(BYTE** ppRow, int nRow) const {
        return GetRowConst(reinterpret_cast<void**>(ppRow), nRow);
    }
    CErrorAutoThrow GetRowSpan(BYTE** ppRow, int nRow, int x, int nCount, int* pBitOffset = nullptr) const {
        return GetRowSpanImpl(reinterpret_cast<void**>(ppRow), nRow, x, nCount, pBitOffset);
    }
    CErrorAutoThrow GetRowSpanImpl(void** ppRow, int nRow, int x, int nCount, int* pBitOffset) const;
    void ReleaseRow(int nRow) const;
    void ReleaseRowCopy(int nRow) const;
    void ReleaseAllRows() const;

    // Access changes, the virtual operations in slot order.
    virtual CErrorAutoThrow SetAccessPixelFormat(EPixelFormat format, ERowAccessMode mode = eAccessReadWrite);
    virtual CErrorAutoThrow SelectChannel(EChannelSelect code, ERowAccessMode mode = eAccessReadWrite);
    virtual CErrorAutoThrow SetChannelAccess(EChannelAccess channel, ERowAccessMode mode = eAccessReadWrite);
    CErrorAutoThrow SetRowConverters(PFNROWCONVERTER read, PFNROWCONVERTER write, ERowAccessMode mode);
    void SetNativePixelFormat(EPixelFormat format);
    void SetFlipRows(bool bFlip);

    // Copying, export and row layout.
    bool CanCopyDirect(const CDibIterator& source, const RECT* pSourceRect, const RECT* pTargetRect) const;
    CErrorAutoThrow CopyRectDirect(const CDibIterator& source, const RECT* pSourceRect, const RECT* pTargetRect);
    // Bottom-up rows of the access format, DWORD-aligned, no header. When the
    // stored rows already have that layout the block is a wrapper over this
    // iterator's memory, valid only while the iterator keeps its storage.
    CErrorAutoThrow ExportBits(CComQIPtr<IBinAccessor>* pOut);
    void GetBitmapInfoHeader(BITMAPINFOHEADER* pHeader) const;
    CErrorAutoThrow GetRowLayout(SRowLayout& layout) const;

    // The fields, in their fixed order.
    PFNROWCONVERTER m_pfnReadRow;
    PFNROWCONVERTER m_pfnWriteRow;
    SPixelBuffer m_oPixels;  // view geometry; its palette fields stay empty
    CComQIPtr<IBinAccessor> m_pBlock;
    RECT m_rcView;
    int32_t m_nNativeBitsPerPixel;
    int32_t m_nBitPhase;  // index within its byte of the view's first pixel (1 and 4 bits)
    int32_t m_nPaletteEntries;
    RGBQUAD* m_pPalette;  // the stored colour table, the shared grey ramp, or null
    bool m_bFlip;         // view row r is stored row height - 1 - r
    bool m_bDirect;       // no row-copy table and no flip
    ERowAccessMode m_eMode;
    EChannelAccess m_eChannel;
    EPixelFormat m_eAccessFormat;
    int32_t m_nChannelOffset;
    SRowCopy* m_pRowCopies;  // height + 1 records while converters are installed

private:
    // Entries the colour table physically holds: bounds every palette read and write.
    int32_t m_nTableEntries;
    // The view starts at the first byte of the stored rows (no wrapper export otherwise).
    bool m_bAtRowStart;

    CErrorAutoThrow AttachPackedDib(const BITMAPINFOHEADER* pDib, uint64_t blockBytes, RECT rc, int x, int y,
                                    EPixelFormat format);
    CErrorAutoThrow CreateWith(int nWidth, int nHeight, EPixelFormat format, int nBitCount, bool bGrey,
                               const CColorRef* pFill, const RGBQUAD* pPalette, int nColors);
    CErrorAutoThrow GetRowChecked(void** ppRow, int nRow) const;
    void ReleaseCopyTable();
    void WriteBackCopy(int nRow, const SRowCopy& copy) const;
    void UpdateDirect() { m_bDirect = !m_pRowCopies && !m_bFlip; }
    BYTE* StoredRow(int nRow) const;
    SRowConvertContext ConvertContext() const;
    void MoveViewTo(const RECT& sourceView);
};

// Non-null, holds pixels, and hands out grey rows.
KFF_API bool IsGreyImage(const CDibIterator* iterator);

// Copies the source's pixels into a target of the same shape, through both
// views' conversions when no direct copy is possible.
KFF_API CErrorAutoThrow CopyDibPixels(CDibIterator& target, const CDibIterator& source);

// An opaque copy of an image with alpha, laid over a background colour; other
// images become a second view of the source.
KFF_API CErrorAutoThrow FlattenAlpha(const CDibIterator& source, CDibIterator& target, const BYTE* pBlendTable,
                             COLORREF crBackground);

// A 24-bit copy with the first and third colour bytes exchanged; an empty
// target is created like the source.
KFF_API CErrorAutoThrow SwapRedBlue24(CStatusControl* pStatus, const CDibIterator* pSource, CDibIterator* pTarget);
