// The banded pixel buffer in which layers, channels, masks and composites
// travel between the library and the host: the image is cut into bands of 128
// full-width rows, one memory-manager block each, so that no image needs one
// huge allocation. Storage is shared by reference between views; each view
// hands rows out directly or as converted copies that are written back on
// release. The host embeds iterators in its records: the layout is shared.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "pixel/ColorRef.h"
#include "pixel/PixelFormat.h"
#include "pixel/RowConvertTypes.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

// A plain description of a pixel area, exchanged with the tiled image.
struct SPixelBuffer {
    EPixelFormat ePixelFormat;
    int32_t nWidth;
    int32_t nHeight;
    BYTE* pTopRow;
    int32_t nStride;  // bytes from a row to the next lower one; negative for bottom-up rows
    int32_t nPaletteEntries;
    RGBQUAD* pPalette;
};

// A reference-counted array: copies share it, the last release deletes it.
template <class T>
class TSharedArray {
public:
    TSharedArray() noexcept : m_pArray(nullptr), m_pnCount(nullptr) {}
    TSharedArray(const TSharedArray& other) noexcept : m_pArray(other.m_pArray), m_pnCount(other.m_pnCount) {
        if (m_pArray) ++*m_pnCount;
    }
    ~TSharedArray() { Release(); }

    TSharedArray& operator=(const TSharedArray& other) noexcept {
        if (this != &other) {
            if (other.m_pArray) ++*other.m_pnCount;
            Release();
            m_pArray = other.m_pArray;
            m_pnCount = other.m_pnCount;
        }
        return *this;
    }

    // Releases the held array and takes one made with new[], with a new count
    // of 1. False (and the array deleted) when the count can't be allocated.
    bool Attach(T* array) noexcept {
        int32_t* count = nullptr;
        if (array) {
            count = new (std::nothrow) int32_t(1);
            if (!count) {
                delete[] array;
                array = nullptr;
            }
        }
        Release();
        m_pArray = array;
        m_pnCount = count;
        return array != nullptr;
    }

    void Release() noexcept {
        if (m_pArray && --*m_pnCount == 0) {
            delete[] m_pArray;
            delete m_pnCount;
        }
        m_pArray = nullptr;
        m_pnCount = nullptr;
    }

    T* Get() const noexcept { return m_pArray; }
    T& operator[](size_t i) const noexcept { return m_pArray[i]; }
    int32_t UseCount() const noexcept { return m_pArray ? *m_pnCount : 0; }

    T* m_pArray;
    int32_t* m_pnCount;
};

// One band: its block, the lock held on it and the description of its rows.
struct KFF_API SRowBand {
    SRowBand() noexcept;
    SRowBand(const SRowBand&) = delete;
    SRowBand& operator=(const SRowBand&) = delete;

    // Locks the block on the first lock and counts it; always succeeds, the
    // address stays null when the block cannot be locked.
    CErrorAutoThrow Lock();
    // Drops one counted lock; the last unlocks the block.
    void Unlock();

    QmmHandle m_pBlock;
    CLockAccessorEx m_oLock;
    SPixelBuffer m_oPixels;
    uint32_t m_dwUnused;
    int64_t m_nLockOffset;
    int64_t m_nLockLength;
    int32_t m_nLockCount;
    uint32_t m_dwUnused2;
};

class KFF_API CRowIterator {
public:
    static constexpr int kBandRows = 128;
    // The bytes the storage of an image of this size takes: every band's
    // block. 0 for a size the storage cannot describe.
    static uint64_t StorageBytes(int width, int height, int bitsPerPixel);

    CRowIterator();
    CRowIterator(const CRowIterator& other);
    CRowIterator& operator=(const CRowIterator& other);
    ~CRowIterator();

    // Writes pending copies back and frees the storage.
    void Destroy();
    // This view becomes a view of the source's storage, in its native format.
    CErrorAutoThrow ShareStorage(const CRowIterator& source);
    // Takes the source's storage over; the source is left empty.
    void MoveFrom(CRowIterator& source);

    // Formats 1 to 14. Indexed formats get a palette array of 1 << bits per
    // channel entries: `paletteEntries` of them (all when negative or larger)
    // from `palette` or the default table, the rest zero.
    CErrorAutoThrow Create(int width, int height, EPixelFormat format, const CColorRef* fill = nullptr,
                           const RGBQUAD* palette = nullptr, int paletteEntries = -1);
    // An 8-bit grey mask; one of the same size is only refilled (opaque black without a colour).
    CErrorAutoThrow CreateMask(int width, int height, const CColorRef* fill = nullptr);
    // New storage with a copy of the source's pixels in its access format, at
    // the source's position. Reports nothing: the caller tests IsValid.
    CErrorAutoThrow CreateCopy(const CRowIterator& source);
    // Copies pixels between two iterators of the same size and access format;
    // whole runs of rows at a time when neither converts.
    static CErrorAutoThrow Copy(CRowIterator* destination, const CRowIterator* source);

    // Imports copy the pixels into new storage (what the iterator held is
    // freed first; a failed import leaves it without storage).
    CErrorAutoThrow CreateFromPixelBuffer(const SPixelBuffer& source);
    // A normalised packed DIB; format 0: taken from the header, any other must
    // have the header's bit count. A width or height of 0 gives a 1 x 1 image of 0.
    CErrorAutoThrow CreateFromPackedDib(const BITMAPINFOHEADER* header, EPixelFormat format);
    // The block is checked against its size and stays the caller's.
    CErrorAutoThrow CreateFromDibHandle(CQmmBinPtr block, EPixelFormat format);
    // Bytes of the image as DWORD-aligned rows of the access format; 0 without storage.
    uint64_t GetImageSize() const;
    // Exports, bottom row first: the bare rows, or a packed DIB in a Windows
    // global handle or a memory-manager block. ExportToGlobalDib throws 102
    // when the global memory cannot be had.
    CErrorAutoThrow ExportBits(CComQIPtr<IBinAccessor>* out);
    CErrorAutoThrow ExportToGlobalDib(HGLOBAL* out);
    CErrorAutoThrow ExportToDibHandle(CComQIPtr<IBinAccessor>* out);

    void FreeStorage();
    static bool IsValid(const CRowIterator* iterator) { return iterator && iterator->HasStorage(); }
    bool HasStorage() const { return m_aBands.Get() != nullptr; }

    int GetWidth() const { return m_rcImage.right - m_rcImage.left; }
    int GetHeight() const { return m_rcImage.bottom - m_rcImage.top; }
    int GetBitsPerPixel() const { return GetFormatBitsPerPixel(m_eAccessFormat); }
    // The grey ramp and 256 for grey 8-bit access; else the storage's palette.
    int GetPaletteEntryCount() const;
    const RGBQUAD* GetPalette() const;
    // Views sharing the storage see the new colours.
    void SetPalette(const RGBQUAD* palette, int count);

    void Fill(const CColorRef& colour);

    // The band grid seen as one column of full-width tiles.
    CErrorAutoThrow PointToTile(const POINT& point, POINT* tile) const;
    CErrorAutoThrow RectToTileRect(const RECT& rect, RECT* tiles) const;
    CErrorAutoThrow GetTileRect(const POINT& tile, RECT* rect) const;
    // Every LockTile is paired with one UnlockTile of the same tile.
    CErrorAutoThrow LockTile(const POINT& tile, SPixelBuffer* pixels) const;
    CErrorAutoThrow UnlockTile(const POINT& tile) const;

    // Row access. Every hand-out is paired with one ReleaseRow of the same row.
    CErrorAutoThrow GetRowAddress(BYTE** address, int row) const;
    // `count` -1: to the end of the row. A copy starts at pixel x; `position`
    // (the pixel's place inside its byte) is written only for copies, as 0.
    CErrorAutoThrow GetRowSpanImpl(BYTE** pixels, int row, int x, int count, int* position) const;
    CErrorAutoThrow GetRowSpan(BYTE** pixels, int row, int x, int count, int* position = nullptr) {
        return GetRowSpanImpl(pixels, row, x, count, position);
    }
    CErrorAutoThrow GetRow(BYTE** pixels, int row) { return GetRowSpanImpl(pixels, row, 0, -1, nullptr); }
    // Whether a copy is written back depends only on the mode.
    CErrorAutoThrow GetRowConst(BYTE** pixels, int row) const { return GetRowSpanImpl(pixels, row, 0, -1, nullptr); }
    void ReleaseRow(int row) const;
    void ReleaseRowCopy(int row) const;
    void LogReleaseRow(int row) const;
    void ReleaseAllRows() const;

    CErrorAutoThrow SetMode(ERowAccessMode mode);
    CErrorAutoThrow SetRowConverters(PFNROWCONVERTER read, PFNROWCONVERTER write, ERowAccessMode mode);
    CErrorAutoThrow SetAccessPixelFormat(EPixelFormat target, ERowAccessMode mode = eAccessReadWrite);
    CErrorAutoThrow SetChannelAccess(EChannelAccess channel, ERowAccessMode mode = eAccessReadWrite);

    // The fields, in the order and widths shared with the host.
    EPixelFormat m_eNativeFormat;
    RECT m_rcBands;  // (0, 0, 1, number of bands)
    TSharedArray<SRowBand> m_aBands;
    TSharedArray<RGBQUAD> m_aPalette;
    int32_t m_nPaletteEntries;
    int32_t m_nStorageWidth;
    int32_t m_nStorageHeight;
    PFNROWCONVERTER m_pfnReadRow;
    PFNROWCONVERTER m_pfnWriteRow;
    TSharedArray<BYTE*> m_aRowTable;  // one address per storage row
    RECT m_rcImage;
    POINT m_ptOrigin;  // where the view starts inside the storage
    int32_t m_nNativeBitsPerPixel;
    ERowAccessMode m_eMode;
    EChannelAccess m_eChannel;
    EPixelFormat m_eAccessFormat;
    SRowCopy* m_pRowCopies;  // height + 1 records while converters are installed
    uint32_t m_dwUser;       // the host's
    uint32_t m_dwReserved1;
    int32_t m_nChannelOffset;
    uint32_t m_dwReserved2;

private:
    CErrorAutoThrow ImportPackedDib(const BITMAPINFOHEADER* header, uint64_t blockBytes, EPixelFormat format);
    void ResetFields();
    void ReleaseCopyTable();
    void WriteBackCopy(int row, const SRowCopy& copy) const;
    int PaletteArraySize() const;
    SRowConvertContext ConvertContext() const;
};

// One row handed out for the life of the object; `TIterator` is CRowIterator
// or const CRowIterator, and the row's bytes share its constness.
template <class TIterator>
class KFF_API TLockedRow {
public:
    using Row = std::conditional_t<std::is_const_v<TIterator>, const BYTE, BYTE>;

    TLockedRow(TIterator* iterator, int row);
    ~TLockedRow();
    TLockedRow(const TLockedRow&) = delete;
    TLockedRow& operator=(const TLockedRow& other);
    CErrorAutoThrow Lock(TIterator* iterator, int row);

    Row* m_pRow;  // null when the row could not be handed out
    int m_nRow;
    TIterator* m_pIterator;

private:
    void Release();
};

extern template class KFF_API TLockedRow<CRowIterator>;
extern template class KFF_API TLockedRow<const CRowIterator>;
using CLockedRow = TLockedRow<CRowIterator>;
using CLockedConstRow = TLockedRow<const CRowIterator>;
