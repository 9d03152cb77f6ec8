// An image, or one channel of a layer, kept in tiles of 128 x 128 pixels. Each
// tile is its own memory-manager block, made only when the tile is first
// written. Images share tiles in two ways: a view shares the whole tile grid
// of another image and sees its later writes; a copy has a grid of its own
// whose cells refer to the same tiles, and a shared tile is copied privately
// on the first write by one of its sharers.
#pragma once

#include <cstdint>
#include <new>

#include "pixel/PixelFormat.h"
#include "pixel/RowIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

// A reference-counted object: copies share it, the last release deletes it.
template <class T>
class TSharedPtr {
public:
    TSharedPtr() noexcept : m_pObject(nullptr), m_pnCount(nullptr) {}
    TSharedPtr(const TSharedPtr& other) noexcept : m_pObject(other.m_pObject), m_pnCount(other.m_pnCount) {
        if (m_pObject) ++*m_pnCount;
    }
    ~TSharedPtr() { Release(); }

    TSharedPtr& operator=(const TSharedPtr& other) noexcept {
        if (this != &other) {
            if (other.m_pObject) ++*other.m_pnCount;
            Release();
            m_pObject = other.m_pObject;
            m_pnCount = other.m_pnCount;
        }
        return *this;
    }

    // Releases the held object and takes one made with new, with a count of 1.
    // False (and the object deleted) when the count can't be allocated.
    bool Attach(T* object) noexcept {
        int32_t* count = nullptr;
        if (object) {
            count = new (std::nothrow) int32_t(1);
            if (!count) {
                delete object;
                object = nullptr;
            }
        }
        Release();
        m_pObject = object;
        m_pnCount = count;
        return object != nullptr;
    }

    void Release() noexcept {
        if (m_pObject && --*m_pnCount == 0) {
            delete m_pObject;
            delete m_pnCount;
        }
        m_pObject = nullptr;
        m_pnCount = nullptr;
    }

    T* Get() const noexcept { return m_pObject; }
    T* operator->() const noexcept { return m_pObject; }
    int32_t UseCount() const noexcept { return m_pObject ? *m_pnCount : 0; }

    T* m_pObject;
    int32_t* m_pnCount;
};

// The tiled image's operations. Every operation that returns a code answers
// 0 on success; points and sizes are passed by pointer, tile points are
// (column, row).
class IQTileImage {
public:
    virtual ~IQTileImage() = default;
    virtual QuorErrorCode ReservedOperation(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) = 0;
    virtual QuorErrorCode Create(const SIZE* size, EPixelFormat format, EQMM_MemMethod method) = 0;
    virtual void Free() = 0;
    // `rect` in the grid pixel coordinates of the source.
    virtual QuorErrorCode ShareFrom(const RECT* rect, const IQTileImage* source) = 0;
    virtual QuorErrorCode CopyFrom(const IQTileImage* source) = 0;
    // Points in each image's grid pixel coordinates; size (0, 0): as much as fits both.
    virtual QuorErrorCode CopyRect(const IQTileImage* source, const POINT* destination, const POINT* from,
                                   const SIZE* size) = 0;
    virtual bool PointToTile(const POINT* point, POINT* tile) const = 0;
    virtual bool RectToTileRect(const RECT* rect, RECT* tiles) const = 0;
    // The part of the tile inside the view, in view coordinates.
    virtual bool GetTileRect(const POINT* tile, RECT* rect) const = 0;
    // Every lock that gave an address is paired with one UnlockTile.
    virtual QuorErrorCode LockTile(const POINT* tile, SPixelBuffer* pixels) = 0;
    virtual QuorErrorCode LockTileForWrite(const POINT* tile, SPixelBuffer* pixels) = 0;
    virtual void UnlockTile(const POINT* tile) = 0;
    virtual QuorErrorCode SetTileBlock(const POINT* tile, uint32_t size, EPixelFormat format,
                                       const CComQIPtr<IBinAccessor>& block) = 0;
    virtual QuorErrorCode ResetTile(const POINT* tile) = 0;
    virtual int32_t GetTileWidth() const = 0;
    virtual int32_t GetTileHeight() const = 0;
    virtual SIZE GetTileSize() const = 0;
    virtual bool HasTiles() const = 0;
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    virtual RECT GetRect() const = 0;
    virtual int32_t GetBitsPerPixel() const = 0;
    virtual int32_t GetPaletteEntryCount() const = 0;
    virtual RGBQUAD* GetPalette() const = 0;
    virtual EPixelFormat GetPixelFormat() const = 0;
    virtual EQMM_MemMethod GetMemMethod() const = 0;
};

class CQTileImage : public IQTileImage {
public:
    static constexpr int32_t kTileSide = 128;

    // One tile. The share count says how many grid cells and views count the
    // tile as theirs; a tile counted more than once is copied before a write.
    class CTileData {
    public:
        CTileData() noexcept : m_nLockCount(0), m_nShareCount(0) {}
        virtual ~CTileData();
        CTileData(const CTileData&) = delete;
        CTileData& operator=(const CTileData&) = delete;

        QmmHandle m_pBlock;  // empty while the tile has no pixels
        CLockAccessorEx m_oLock;
        int32_t m_nLockCount;
        int32_t m_nShareCount;
    };
    using CTileRef = TSharedPtr<CTileData>;
    using CTileRow = TSharedArray<CTileRef>;

    CQTileImage() noexcept;
    ~CQTileImage() override;
    CQTileImage(const CQTileImage&) = delete;
    CQTileImage& operator=(const CQTileImage&) = delete;

    QuorErrorCode ReservedOperation(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override;
    QuorErrorCode Create(const SIZE* size, EPixelFormat format, EQMM_MemMethod method) override;
    void Free() override;
    QuorErrorCode ShareFrom(const RECT* rect, const IQTileImage* source) override;
    QuorErrorCode CopyFrom(const IQTileImage* source) override;
    QuorErrorCode CopyRect(const IQTileImage* source, const POINT* destination, const POINT* from,
                           const SIZE* size) override;
    bool PointToTile(const POINT* point, POINT* tile) const override;
    bool RectToTileRect(const RECT* rect, RECT* tiles) const override;
    bool GetTileRect(const POINT* tile, RECT* rect) const override;
    QuorErrorCode LockTile(const POINT* tile, SPixelBuffer* pixels) override;
    QuorErrorCode LockTileForWrite(const POINT* tile, SPixelBuffer* pixels) override;
    void UnlockTile(const POINT* tile) override;
    QuorErrorCode SetTileBlock(const POINT* tile, uint32_t size, EPixelFormat format,
                               const CComQIPtr<IBinAccessor>& block) override;
    QuorErrorCode ResetTile(const POINT* tile) override;
    int32_t GetTileWidth() const override { return kTileSide; }
    int32_t GetTileHeight() const override { return kTileSide; }
    SIZE GetTileSize() const override { return SIZE{kTileSide, kTileSide}; }
    bool HasTiles() const override { return m_aGrid.Get() != nullptr; }
    int32_t GetWidth() const override { return m_rcView.right - m_rcView.left; }
    int32_t GetHeight() const override { return m_rcView.bottom - m_rcView.top; }
    RECT GetRect() const override { return m_rcView; }
    int32_t GetBitsPerPixel() const override { return GetFormatBitsPerPixel(m_ePixelFormat); }
    int32_t GetPaletteEntryCount() const override;
    RGBQUAD* GetPalette() const override { return m_aPalette.Get(); }
    EPixelFormat GetPixelFormat() const override { return m_ePixelFormat; }
    EQMM_MemMethod GetMemMethod() const override { return m_eMemMethod; }

    // Bytes of one tile block in this image's format: 128 rows, bottom-up, no gaps.
    int64_t GetTileBlockBytes() const;

    EPixelFormat m_ePixelFormat;
    EQMM_MemMethod m_eMemMethod;
    RECT m_rcView;  // in the grid's pixel coordinates
    TSharedArray<CTileRow> m_aGrid;
    TSharedArray<RGBQUAD> m_aPalette;
    // The grid's extent in tiles, kept with every grid reference: a shared
    // array does not know its length, and no lookup may leave the grid.
    int32_t m_nGridColumns;
    int32_t m_nGridRows;

private:
    // The cell of a tile point inside the grid, empty or not; null outside.
    CTileRef* CellSlot(const POINT& tile) const;
    // The same, null for an empty cell.
    CTileRef* FindCell(const POINT& tile) const;
    // Adds `delta` to the share count of every tile under the view.
    void CountTilesUnderView(int32_t delta);
    // Validates the tile point for a lock and finds where the view's first
    // pixel lies inside the tile.
    QuorErrorCode PrepareLock(const POINT* tile, CTileRef** cell, RECT* tileRect, int* xo, int* yo) const;
    QuorErrorCode LockAndDescribe(CTileData* data, const RECT& tileRect, int xo, int yo, SPixelBuffer* pixels);
};
