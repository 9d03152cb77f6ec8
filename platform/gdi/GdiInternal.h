// Inside the drawing interface: the one handle table, the objects it holds,
// the state record of a context and the device the context draws on. Every
// public call takes the module's lock (CGdiLock) before it reaches these.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace gdi_font {
class CFontInstance;
}

namespace gdi {

class CRegionData;
struct SPathData;

// Held for the length of every public call; recursive, so that a call may use another.
class CGdiLock {
public:
    CGdiLock();
    ~CGdiLock();
    CGdiLock(const CGdiLock&) = delete;
    CGdiLock& operator=(const CGdiLock&) = delete;
};

// --- Objects ------------------------------------------------------------------

class CObject {
public:
    explicit CObject(DWORD type) : m_nType(type) {}
    virtual ~CObject() = default;
    DWORD Type() const { return m_nType; }
    HGDIOBJ Handle() const { return m_hHandle; }
    bool IsStock() const { return m_bStock; }
    // Contexts whose current state has the object selected.
    int m_nSelections = 0;
    // Deleted while selected: goes when the last context lets go of it.
    bool m_bDeletePending = false;

private:
    friend class CHandleTable;
    DWORD m_nType;
    HGDIOBJ m_hHandle = nullptr;
    bool m_bStock = false;
};

// How pixels sit in a bitmap's rows.
struct SPixelFormat {
    int nBits = 32;          // 1, 2, 4, 8, 16, 24 or 32
    bool bIndexed = false;   // up to 8 bits: indices, most significant bits first
    uint32_t aMask[3] = {};  // red, green and blue of direct colours
    int aShift[3] = {};
    int aWidth[3] = {};
    static SPixelFormat Indexed(int bits);
    // Masks of contiguous bits; a format without them is refused by the caller.
    static SPixelFormat Direct(int bits, uint32_t red, uint32_t green, uint32_t blue);
    bool IsValid() const;
    // All bits of a pixel value: raster operations work on every one.
    uint32_t ValueMask() const;
};

class CPalette : public CObject {
public:
    CPalette() : CObject(OBJ_PAL) {}
    std::vector<PALETTEENTRY> m_aEntries;
    // On a palette display: logical entry -> system palette index and back, as
    // of system palette generation m_nGeneration (elsewhere indices are logical).
    std::vector<uint8_t> m_aToPhysical;
    std::vector<uint8_t> m_aFromPhysical;
    uint64_t m_nGeneration = 0;
};

// Pixel values of device bitmaps of up to 8 bits and the palette they go through.
uint32_t PhysicalIndex(CPalette& palette, uint32_t logical);
// The logical entry a device pixel value stands for (beyond the entries: none, -1).
int LogicalIndex(CPalette& palette, uint32_t physical);
// The colour of a device pixel value read through the palette.
PALETTEENTRY DevicePixelColour(CPalette& palette, uint32_t physical);
// The entry nearest a colour (the lowest index of the smallest distance).
uint32_t NearestEntry(const PALETTEENTRY* entries, size_t count, int r, int g, int b);

class CBitmap : public CObject {
public:
    CBitmap() : CObject(OBJ_BITMAP) {}
    ~CBitmap() override;
    // Storage for `height` rows of `rowBytes` (zeroed); false when it cannot be had.
    bool Allocate(int width, int height, int64_t rowBytes, bool bottomUp);
    uint8_t* Row(int y) const { return m_pTop + m_nStride * y; }
    bool IsMonochromeDevice() const { return !m_bDibSection && m_oFormat.nBits == 1; }

    int32_t m_nWidth = 0, m_nHeight = 0;
    uint16_t m_nPlanes = 1, m_nBitsPixel = 1;  // as GetObject reports them
    int32_t m_nWidthBytes = 0;                 // row size GetObject reports
    SPixelFormat m_oFormat;
    uint8_t* m_pStorage = nullptr;
    uint8_t* m_pTop = nullptr;  // the top row
    ptrdiff_t m_nStride = 0;    // from one row to the one below (negative for bottom-up DIBs)
    // DIB sections: the header as made, their colour table and bit masks.
    bool m_bDibSection = false;
    BITMAPINFOHEADER m_oDibHeader{};
    std::vector<RGBQUAD> m_aColours;
    DWORD m_aBitfields[3] = {};
};

// A brush's paint before it meets a context: a colour, or a pattern of colours.
class CBrush : public CObject {
public:
    CBrush() : CObject(OBJ_BRUSH) {}
    LOGBRUSH m_oLog{};
    // BS_PATTERN and BS_DIBPATTERN(PT): the pattern's colours, top row first.
    int m_nPatternWidth = 0, m_nPatternHeight = 0;
    std::vector<COLORREF> m_aPattern;
    // A monochrome pattern bitmap: 0 bits take the text colour, 1 bits the background colour.
    bool m_bMonoPattern = false;
    std::vector<uint8_t> m_aMonoBits;  // one byte a pixel, 0 or 1
};

class CPen : public CObject {
public:
    explicit CPen(bool extended) : CObject(extended ? OBJ_EXTPEN : OBJ_PEN) {}
    DWORD m_nStyle = PS_SOLID;  // style, caps, joins and type bits
    DWORD m_nWidth = 0;         // logical units
    COLORREF m_crColour = 0;
    UINT m_nBrushStyle = BS_SOLID;
    ULONG_PTR m_nHatch = 0;
    std::vector<DWORD> m_aUserStyle;
    bool IsCosmetic() const { return (m_nStyle & PS_TYPE_MASK) != DWORD(PS_GEOMETRIC); }
    int Style() const { return int(m_nStyle & PS_STYLE_MASK); }
};

// A logical font, and the face and size it was last realised as.
class CFont : public CObject {
public:
    CFont() : CObject(OBJ_FONT) {}
    int m_nStockId = -1;  // 10 to 17 for the stock fonts
    LOGFONTW m_oLog{};
    std::shared_ptr<gdi_font::CFontInstance> m_pRealized;
    int32_t m_nRealizedHeight = 0, m_nRealizedWidth = 0;  // device pixels it was realised for
};
// What a stock font asks for.
LOGFONTW StockFontLog(int id);

// --- Contexts -----------------------------------------------------------------

struct SMatrix {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    void Apply(double x, double y, double* outX, double* outY) const {
        *outX = x * m11 + y * m21 + dx;
        *outY = x * m12 + y * m22 + dy;
    }
    double Determinant() const { return m11 * m22 - m12 * m21; }
    bool IsAxisAligned() const { return m12 == 0 && m21 == 0; }
    // this, then `next`.
    SMatrix Then(const SMatrix& next) const;
    bool Invert(SMatrix* out) const;
    static SMatrix FromXform(const XFORM& xf);
    XFORM ToXform() const;
};

// Everything SaveDC keeps.
struct SDCState {
    // Mapping.
    int nMapMode = MM_TEXT;
    POINT ptWindowOrg{0, 0};
    SIZE szWindowExt{1, 1};
    POINT ptViewportOrg{0, 0};
    SIZE szViewportExt{1, 1};
    int nGraphicsMode = GM_COMPATIBLE;
    SMatrix mWorld;
    // Selected objects.
    HGDIOBJ hPen = nullptr;
    HGDIOBJ hBrush = nullptr;
    HGDIOBJ hFont = nullptr;
    HGDIOBJ hPalette = nullptr;
    HGDIOBJ hBitmap = nullptr;  // memory contexts
    // Colours and modes.
    COLORREF crText = RGB(0, 0, 0);
    COLORREF crBk = RGB(255, 255, 255);
    COLORREF crDCBrush = RGB(255, 255, 255);
    COLORREF crDCPen = RGB(0, 0, 0);
    int nBkMode = OPAQUE;
    int nPolyFillMode = ALTERNATE;
    int nRop2 = R2_COPYPEN;
    int nStretchMode = BLACKONWHITE;
    int nArcDirection = AD_COUNTERCLOCKWISE;
    UINT nTextAlign = 0;
    int nCharExtra = 0;
    int nBreakExtra = 0, nBreakRem = 0;  // device pixels each break character gets, and one more for the first nBreakRem
    POINT ptBrushOrg{0, 0};
    FLOAT fMiterLimit = 10.0f;
    POINT ptCurrent{0, 0};
    // Clip and meta regions in device pixels (null: none), never changed once
    // made, so that saved states share them.
    std::shared_ptr<const CRegionData> pClip;
    std::shared_ptr<const CRegionData> pMeta;
    // The path and its bracket (null: none); shared with saved states until changed.
    std::shared_ptr<SPathData> pPath;
};

enum class EDeviceKind {
    eScreen,    // GetDC: draws on the virtual screen
    eMemory,    // CreateCompatibleDC: draws on its selected bitmap
    eMetafile,  // CreateMetaFileA / CreateEnhMetaFileA: records what is drawn
};

class CRecorder;

class CDC : public CObject {
public:
    explicit CDC(EDeviceKind kind, DWORD type = 0)
        : CObject(type ? type : kind == EDeviceKind::eMemory ? OBJ_MEMDC : OBJ_DC), m_eKind(kind) {}
    EDeviceKind m_eKind;
    // Recording contexts: where their calls become records.
    std::shared_ptr<CRecorder> m_pRecorder;
    std::unique_ptr<CBitmap> m_pScratch;  // what a recording context's Surface() gives
    SDCState m_oState;
    bool m_bBackgroundPalette = false;  // SelectPalette's forceBackground
    std::vector<SDCState> m_aSaved;

    // Logical to device coordinates, kept in step with the mapping state.
    const SMatrix& ToDevice();
    void MappingChanged() { m_bMatrixValid = false; }
    // The bitmap the context draws on (the virtual screen for screen contexts).
    CBitmap* Surface();
    // The clip and meta regions together (device pixels); null when neither is set.
    const CRegionData* ClipRegion();

private:
    SMatrix m_mToDevice;
    bool m_bMatrixValid = false;
    // ClipRegion's intersection, and the two regions it was made of.
    std::shared_ptr<const CRegionData> m_pClipBoth, m_pClipOf, m_pMetaOf;
};

// --- The handle table ---------------------------------------------------------

// The 1 x 1 monochrome bitmap of a fresh memory context: a stock object GetStockObject does not give.
constexpr int kDefaultBitmapStock = 20;
constexpr int kStockSlots = 21;

class CHandleTable {
public:
    // Takes the object and gives it a handle never used before.
    HGDIOBJ Add(std::unique_ptr<CObject> object);
    CObject* Find(const void* handle) const;
    template <class T>
    T* Find(const void* handle, DWORD type) const {
        CObject* object = Find(handle);
        return object && object->Type() == type ? static_cast<T*>(object) : nullptr;
    }
    // Removes and destroys a non-stock object.
    void Remove(CObject* object);
    HGDIOBJ Stock(int id) const;
    int64_t LiveObjects() const;  // stock objects not counted
    int64_t LiveContexts() const;

private:
    friend CHandleTable& Table();
    CHandleTable();
    void AddStock(int id, std::unique_ptr<CObject> object);
    std::unordered_map<uintptr_t, std::unique_ptr<CObject>> m_oObjects;
    uintptr_t m_nNext = 1;
    HGDIOBJ m_aStock[kStockSlots] = {};
    int64_t m_nStockCount = 0;
    int64_t m_nContexts = 0;
};

CHandleTable& Table();

// A context with the stock objects selected (`type` 0: the kind's own).
HDC NewContext(EDeviceKind kind, DWORD type = 0);
// Lets go of the context's objects and removes it.
void CloseContext(CDC& dc);

// A context lets go of an object (the handle may be stale).
void Deselect(HGDIOBJ handle);
void Select(CObject* object);

inline bool IsContextType(DWORD type) {
    return type == OBJ_DC || type == OBJ_MEMDC || type == OBJ_METADC || type == OBJ_ENHMETADC;
}

inline CDC* FindDC(HDC dc) {
    CObject* object = Table().Find(dc);
    return object && IsContextType(object->Type()) ? static_cast<CDC*>(object) : nullptr;
}

// The stock objects every context starts with, and the screen.
struct SScreenState {
    SScreenProfile oProfile;
    PALETTEENTRY aSystemPalette[256];
    uint64_t nSystemGeneration = 1;  // changes whenever the system palette does
    std::unique_ptr<CBitmap> pSurface;  // made when first drawn on or read
    bool bFailCreatePalette = false;
    bool bFailGetDIBits = false;
    bool bFailBitmapAllocation = false;
    size_t nRegionRectLimit = 0;  // 0: kMaxRegionRects
    size_t nPathPointLimit = 0;   // 0: kMaxPathPoints
    int64_t nMisuses = 0;
};
SScreenState& Screen();
int ScreenBitsPerPixel();
bool IsPaletteDisplay();
void ResetSystemPalette();

// Selected objects of a context's current state, never null.
CPen* SelectedPen(CDC& dc);
CBrush* SelectedBrush(CDC& dc);
CPalette* SelectedPalette(CDC& dc);

// Object creation shared by the public calls.
CBitmap* NewBitmapObject(int width, int height, int bits, std::unique_ptr<CBitmap>* out);
// A DIB's pixel format from its header; false for one the interface does not draw.
bool DibFormat(const BITMAPINFOHEADER& header, const DWORD* masks, SPixelFormat* out);
// The 4-byte masks after a BI_BITFIELDS header (or inside a larger header).
const DWORD* DibMasks(const BITMAPINFO* info);
// The colour table of a DIB of `bits` per pixel; DIB_PAL_COLORS indices go through `palette`.
std::vector<RGBQUAD> DibColourTable(const BITMAPINFO* info, UINT usage, const CPalette* palette);

}  // namespace gdi
