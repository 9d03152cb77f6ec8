// Contexts, their state and save stack, the virtual screen and the mapping.
#include <cmath>
#include <cstring>

#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/MetafileRecorder.h"

namespace gdi {

// Applies this matrix first and `n` second, with points as row vectors. Scaling by 2 and then
// moving by 10 gives dx 10, so 3 maps to 16; moving first gives dx 20, so 3 maps to 26.
SMatrix SMatrix::Then(const SMatrix& n) const {
    SMatrix r;
    r.m11 = m11 * n.m11 + m12 * n.m21;
    r.m12 = m11 * n.m12 + m12 * n.m22;
    r.m21 = m21 * n.m11 + m22 * n.m21;
    r.m22 = m21 * n.m12 + m22 * n.m22;
    r.dx = dx * n.m11 + dy * n.m21 + n.dx;
    r.dy = dx * n.m12 + dy * n.m22 + n.dy;
    return r;
}

// Inverts the linear part, then derives the offset that undoes the old one. With m11 2, m22 4 and
// dx 6, the inverse has m11 0.5 and dx -3. On failure `out` is untouched.
bool SMatrix::Invert(SMatrix* out) const {
    const double det = Determinant();
    if (det == 0 || !std::isfinite(det)) return false;
    // Built in a local because `out` may be this same matrix, as it is when Map inverts in place.
    SMatrix r;
    r.m11 = m22 / det;
    r.m12 = -m12 / det;
    r.m21 = -m21 / det;
    r.m22 = m11 / det;
    r.dx = -(dx * r.m11 + dy * r.m21);
    r.dy = -(dx * r.m12 + dy * r.m22);
    *out = r;
    return true;
}

SMatrix SMatrix::FromXform(const XFORM& xf) {
    SMatrix m;
    m.m11 = xf.eM11;
    m.m12 = xf.eM12;
    m.m21 = xf.eM21;
    m.m22 = xf.eM22;
    m.dx = xf.eDx;
    m.dy = xf.eDy;
    return m;
}

// Narrows double to FLOAT, so a matrix read back and set again can lose precision.
XFORM SMatrix::ToXform() const {
    return XFORM{FLOAT(m11), FLOAT(m12), FLOAT(m21), FLOAT(m22), FLOAT(dx), FLOAT(dy)};
}

// Builds the logical-to-device matrix on demand and keeps it. Code that alters extents, origins,
// world transform or graphics mode has to call MappingChanged afterwards, or points go on being
// mapped by the old matrix.
const SMatrix& CDC::ToDevice() {
    if (!m_bMatrixValid) {
        const SDCState& s = m_oState;
        SMatrix page;
        // The window extents are divisors, which is why SetWindowExtEx and ScaleExtent refuse
        // zero.
        page.m11 = double(s.szViewportExt.cx) / double(s.szWindowExt.cx);
        page.m22 = double(s.szViewportExt.cy) / double(s.szWindowExt.cy);
        // Makes the window origin land on the viewport origin. With scale 2, window origin 10 and
        // viewport origin 100, dx is 80, and logical 10 maps to 20 + 80 = 100.
        page.dx = s.ptViewportOrg.x - s.ptWindowOrg.x * page.m11;
        page.dy = s.ptViewportOrg.y - s.ptWindowOrg.y * page.m22;
        // The world transform acts before the page mapping, and takes part in the advanced mode
        // alone.
        m_mToDevice = s.nGraphicsMode == GM_ADVANCED ? s.mWorld.Then(page) : page;
        m_bMatrixValid = true;
    }
    return m_mToDevice;
}

// Finds the bitmap that drawing goes to, by the kind of context. The pointer is borrowed: the
// screen state, the context or the object table owns the bitmap.
CBitmap* CDC::Surface() {
    if (m_eKind == EDeviceKind::eScreen) {
        SScreenState& screen = Screen();
        // Screen contexts all share this one surface, created at first use with the size and depth
        // the profile gives at that moment.
        if (!screen.pSurface) {
            std::unique_ptr<CBitmap> surface;
            NewBitmapObject(screen.oProfile.nWidth, screen.oProfile.nHeight, ScreenBitsPerPixel(), &surface);
            screen.pSurface = std::move(surface);
        }
        return screen.pSurface.get();
    }
    if (m_eKind == EDeviceKind::eMetafile) {
        // What no record stands for lands here, never on a shared bitmap.
        if (!m_pScratch) NewBitmapObject(1, 1, 32, &m_pScratch);
        return m_pScratch.get();
    }
    // A memory context whose bitmap handle no longer resolves falls back to the stock bitmap.
    if (CBitmap* bitmap = Table().Find<CBitmap>(m_oState.hBitmap, OBJ_BITMAP)) return bitmap;
    return Table().Find<CBitmap>(Table().Stock(kDefaultBitmapStock), OBJ_BITMAP);
}

}  // namespace gdi

using namespace gdi;

// Creates a context holding the stock objects and hands it to the object table, which gives out
// the handle. It takes no lock itself; GetDC and CreateCompatibleDC hold it around the call.
HDC gdi::NewContext(EDeviceKind kind, DWORD type) {
    auto dc = std::make_unique<CDC>(kind, type);
    SDCState& s = dc->m_oState;
    s.hPen = Table().Stock(BLACK_PEN);
    s.hBrush = Table().Stock(WHITE_BRUSH);
    s.hFont = Table().Stock(SYSTEM_FONT);
    s.hPalette = Table().Stock(DEFAULT_PALETTE);
    if (kind == EDeviceKind::eMemory) s.hBitmap = Table().Stock(kDefaultBitmapStock);
    // Registers each default as selected, to be matched by DropSelections when the context closes.
    // A handle the table does not find, such as the bitmap of a context that has none, is passed
    // over.
    for (HGDIOBJ h : {s.hPen, s.hBrush, s.hFont, s.hPalette, s.hBitmap}) {
        if (CObject* o = Table().Find(h)) Select(o);
    }
    return static_cast<HDC>(Table().Add(std::move(dc)));
}

namespace {

// Releases the current state's objects and not those of saved states, because SaveDC copies
// handles without selecting them again.
void DropSelections(CDC& dc) {
    const SDCState& s = dc.m_oState;
    for (HGDIOBJ h : {s.hPen, s.hBrush, s.hFont, s.hPalette, s.hBitmap}) Deselect(h);
}

}  // namespace

void gdi::CloseContext(CDC& dc) {
    // Closing a context with a palette of its own still selected is counted as a misuse, but the
    // close goes ahead.
    if (dc.m_oState.hPalette != Table().Stock(DEFAULT_PALETTE)) ++Screen().nMisuses;
    // Has to come before Remove, since the handles are read from the context itself.
    DropSelections(dc);
    Table().Remove(&dc);
}

namespace {

// Calls `f` on the context's state; `fail` for an unknown context.
template <class R, class F>
R WithDC(HDC hdc, R fail, F f) {
    // Held through both the lookup and the whole of `f`, so that the context pointer is used under
    // the same lock it was found under.
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    return dc ? f(*dc) : fail;
}

}  // namespace

// The window is ignored. Each call makes a new context with default state, so settings do not
// carry over from one GetDC to the next, though the pixels do.
HDC GetDC(HWND) {
    CGdiLock lock;
    return NewContext(EDeviceKind::eScreen);
}

int ReleaseDC(HWND, HDC hdc) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    // Refuses memory and metafile contexts; DeleteDC makes no such distinction.
    if (!dc || dc->m_eKind != EDeviceKind::eScreen) return 0;
    CloseContext(*dc);
    return 1;
}

HDC CreateCompatibleDC(HDC hdc) {
    CGdiLock lock;
    // The given context is just checked for existence. Nothing is taken from it, and null is
    // accepted.
    if (hdc && !FindDC(hdc)) return nullptr;
    return NewContext(EDeviceKind::eMemory);
}

BOOL DeleteDC(HDC hdc) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    if (!dc) return FALSE;
    CloseContext(*dc);
    return TRUE;
}

// Returns the new depth of the stack, which is also the level that RestoreDC takes to come back to
// this state: 1 for the first save.
int SaveDC(HDC hdc) {
    return WithDC(hdc, 0, [](CDC& dc) {
        if (dc.m_pRecorder) dc.m_pRecorder->SaveDC();
        // Copies object handles without adding to their selection counts, so a saved object can be
        // deleted or selected elsewhere before the restore. Reselect deals with that. Clip and
        // meta regions are shared by pointer.
        dc.m_aSaved.push_back(dc.m_oState);
        return int(dc.m_aSaved.size());
    });
}

namespace {

// Re-selects a saved object: the current one when the saved one is gone or taken.
void Reselect(HGDIOBJ& current, HGDIOBJ saved, bool bitmap) {
    // Selecting the same object again would need a matching release, so the count is left alone.
    if (saved == current) return;
    CObject* object = Table().Find(saved);
    if (!object || object->m_bDeletePending) return;
    // A bitmap other than a stock one can be selected in one context at a time, so one that is in
    // use by now is not taken back.
    if (bitmap && !object->IsStock() && object->m_nSelections > 0) return;
    // The new object is selected and recorded in `current` before the old one is released, so the
    // state does not name an object it has already let go.
    Select(object);
    const HGDIOBJ previous = current;
    current = saved;
    Deselect(previous);
}

}  // namespace

// Goes back to a saved level and drops it together with the levels above. A level out of range
// changes nothing and records nothing.
BOOL RestoreDC(HDC hdc, int level) {
    return WithDC(hdc, FALSE, [level](CDC& dc) {
        const int saved = int(dc.m_aSaved.size());
        // A negative level counts back from the newest. With 3 saved, -1 gives 3 and -3 gives 1,
        // while -4 gives 0 and is refused.
        const int target = level < 0 ? saved + level + 1 : level;
        if (level == 0 || target < 1 || target > saved) return FALSE;
        if (dc.m_pRecorder) dc.m_pRecorder->RestoreDC(level);
        // Copied out first, because the resize destroys this entry. With 3 saved and target 2, one
        // entry remains.
        SDCState restored = dc.m_aSaved[size_t(target - 1)];
        dc.m_aSaved.resize(size_t(target - 1));
        SDCState& s = dc.m_oState;
        // Works on the live state, so that the selection counts move along with the handles.
        Reselect(s.hPen, restored.hPen, false);
        Reselect(s.hBrush, restored.hBrush, false);
        Reselect(s.hFont, restored.hFont, false);
        Reselect(s.hPalette, restored.hPalette, false);
        Reselect(s.hBitmap, restored.hBitmap, true);
        // Takes over the handles actually selected. Where Reselect kept the current object, the
        // assignment below would otherwise bring back a handle that was not selected.
        restored.hPen = s.hPen;
        restored.hBrush = s.hBrush;
        restored.hFont = s.hFont;
        restored.hPalette = s.hPalette;
        restored.hBitmap = s.hBitmap;
        s = restored;
        dc.MappingChanged();
        return TRUE;
    });
}

// --- The virtual screen -------------------------------------------------------

int GetDeviceCaps(HDC hdc, int index) {
    // The context needs to exist but is not looked at further: memory and metafile contexts report
    // the screen's values too.
    return WithDC(hdc, 0, [index](CDC&) {
        const SScreenProfile& p = Screen().oProfile;
        const bool palette = IsPaletteDisplay();
        switch (index) {
        case DRIVERVERSION:
            return 0x4000;
        case TECHNOLOGY:
            return DT_RASDISPLAY;
        case HORZSIZE:
            return p.nWidthMM;
        case VERTSIZE:
            return p.nHeightMM;
        case HORZRES:
        case DESKTOPHORZRES:
            return p.nWidth;
        case VERTRES:
        case DESKTOPVERTRES:
            return p.nHeight;
        case BITSPIXEL:
            return ScreenBitsPerPixel();
        case PLANES:
            return 1;
        case NUMBRUSHES:
        case NUMPENS:
            return -1;
        case NUMCOLORS:
            // The colour count has a meaning on a palette display; otherwise -1 says there are too
            // many to count.
            return palette ? 20 : -1;
        case RASTERCAPS:
            return RC_BITBLT | RC_BITMAP64 | RC_GDI20_OUTPUT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT |
                   RC_STRETCHDIB | (palette ? RC_PALETTE : 0);
        case ASPECTX:
        case ASPECTY:
            return 36;
        case ASPECTXY:
            // The diagonal of a 36 by 36 pixel: the root of 36² + 36² is 50.9, rounded to 51.
            return 51;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        case SIZEPALETTE:
            return palette ? 256 : 0;
        case NUMRESERVED:
            return palette ? 20 : 0;
        case COLORRES:
            return palette ? 18 : 24;
        default:
            return 0;
        }
    });
}

BOOL EnumDisplaySettingsA(LPCSTR, DWORD mode, DEVMODEA* settings) {
    CGdiLock lock;
    // There is a single mode, so index 0, the current and the registry settings all give the same
    // answer. Index 1 fails, which ends a caller's enumeration.
    if (!settings || (mode != 0 && mode != ENUM_CURRENT_SETTINGS && mode != ENUM_REGISTRY_SETTINGS)) return FALSE;
    const SScreenProfile& p = Screen().oProfile;
    // Both fields are the caller's input and are read before the memset wipes them.
    const WORD size = settings->dmSize;
    const WORD extra = settings->dmDriverExtra;
    std::memset(settings, 0, sizeof *settings);
    // Fourteen characters and the terminating zero.
    std::memcpy(settings->dmDeviceName, "Virtual screen", 15);
    settings->dmSpecVersion = 0x0401;
    settings->dmSize = size ? size : WORD(sizeof(DEVMODEA));
    settings->dmDriverExtra = extra;
    settings->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
    settings->dmBitsPerPel = DWORD(ScreenBitsPerPixel());
    settings->dmPelsWidth = DWORD(p.nWidth);
    settings->dmPelsHeight = DWORD(p.nHeight);
    settings->dmDisplayFrequency = 60;
    return TRUE;
}

// --- Mapping --------------------------------------------------------------------

namespace {

// Rounds to nearest with halves upward; `c` must not be zero. 320 * 1000 / 254 is 1259.84 and
// gives 1260.
int MulDivRound(int64_t a, int64_t b, int64_t c) {
    const double v = double(a) * double(b) / double(c);
    return int(std::floor(v + 0.5));
}

// The isotropic viewport: the larger unit shrinks to the smaller, keeping its sign.
void FixIsotropic(SDCState& s) {
    const SScreenProfile& p = Screen().oProfile;
    if (s.szWindowExt.cx == 0 || s.szWindowExt.cy == 0) return;
    // The physical size of one logical unit on each axis, in millimetres. With square pixels, a
    // 100 by 100 window and a 200 by -100 viewport, x comes out twice y, so the viewport width
    // shrinks to 100.
    const double xdim = double(s.szViewportExt.cx) * p.nWidthMM / (double(p.nWidth) * s.szWindowExt.cx);
    const double ydim = double(s.szViewportExt.cy) * p.nHeightMM / (double(p.nHeight) * s.szWindowExt.cy);
    if (std::fabs(xdim) > std::fabs(ydim)) {
        const int sign = s.szViewportExt.cx >= 0 ? 1 : -1;
        s.szViewportExt.cx = LONG(std::floor(s.szViewportExt.cx * std::fabs(ydim / xdim) + 0.5));
        // Rounding may reach zero, which would make the matrix impossible to invert; one pixel
        // with the old sign is kept instead.
        if (s.szViewportExt.cx == 0) s.szViewportExt.cx = sign;
    } else {
        const int sign = s.szViewportExt.cy >= 0 ? 1 : -1;
        s.szViewportExt.cy = LONG(std::floor(s.szViewportExt.cy * std::fabs(xdim / ydim) + 0.5));
        if (s.szViewportExt.cy == 0) s.szViewportExt.cy = sign;
    }
}

// In the other modes the extents are fixed by the mode itself, and the extent setters leave them
// alone.
bool ScalableExtents(const SDCState& s) { return s.nMapMode == MM_ISOTROPIC || s.nMapMode == MM_ANISOTROPIC; }

}  // namespace

int SetMapMode(HDC hdc, int mode) {
    return WithDC(hdc, 0, [mode](CDC& dc) {
        if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
        // Recorded before the state changes, so a refused record leaves the context as it was.
        if (dc.m_pRecorder && !dc.m_pRecorder->State(EStateRecord::eMapMode, uint32_t(mode))) return 0;
        SDCState& s = dc.m_oState;
        const int previous = s.nMapMode;
        const SScreenProfile& p = Screen().oProfile;
        // The negative height makes logical y grow upward in the modes that use it.
        const SIZE device{p.nWidth, -p.nHeight};
        // Sets the window to the screen's size in logical units and the viewport to its size in
        // pixels. The quotient is units per millimetre: a 320 mm wide screen gives 3200 for
        // MM_LOMETRIC, and 14400 / 254 is 56.7 twips per millimetre, or 1440 per inch.
        auto fixed = [&](int64_t perMM10, int64_t divisor) {
            s.szWindowExt = SIZE{MulDivRound(p.nWidthMM, perMM10, divisor), MulDivRound(p.nHeightMM, perMM10, divisor)};
            s.szViewportExt = device;
        };
        switch (mode) {
        case MM_TEXT:
            s.szWindowExt = SIZE{1, 1};
            s.szViewportExt = SIZE{1, 1};
            break;
        case MM_LOMETRIC:
        // The isotropic mode starts with the same extents as MM_LOMETRIC, but here the caller may
        // change them afterwards.
        case MM_ISOTROPIC:
            fixed(10, 1);
            break;
        case MM_HIMETRIC:
            fixed(100, 1);
            break;
        case MM_LOENGLISH:
            fixed(1000, 254);
            break;
        case MM_HIENGLISH:
            fixed(10000, 254);
            break;
        case MM_TWIPS:
            fixed(14400, 254);
            break;
        default:  // MM_ANISOTROPIC keeps the extents it finds
            break;
        }
        s.nMapMode = mode;
        dc.MappingChanged();
        return previous;
    });
}

int GetMapMode(HDC hdc) {
    return WithDC(hdc, 0, [](CDC& dc) { return dc.m_oState.nMapMode; });
}

namespace {

template <class T>
void Out(T* out, const T& value) {
    // Callers may pass null for a previous value they do not want.
    if (out) *out = value;
}

}  // namespace

BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT previous) {
    return WithDC(hdc, FALSE, [=](CDC& dc) {
        if (dc.m_pRecorder && !dc.m_pRecorder->Mapping(EMappingRecord::eWindowOrg, x, y)) return FALSE;
        // Must read the old origin before the next line replaces it. It is not written when
        // recording fails.
        Out(previous, dc.m_oState.ptWindowOrg);
        dc.m_oState.ptWindowOrg = POINT{x, y};
        dc.MappingChanged();
        return TRUE;
    });
}

// This origin is in device pixels, unlike the window origin, which is in logical units: ToDevice
// adds it without scaling.
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT previous) {
    return WithDC(hdc, FALSE, [=](CDC& dc) {
        if (dc.m_pRecorder && !dc.m_pRecorder->Mapping(EMappingRecord::eViewportOrg, x, y)) return FALSE;
        Out(previous, dc.m_oState.ptViewportOrg);
        dc.m_oState.ptViewportOrg = POINT{x, y};
        dc.MappingChanged();
        return TRUE;
    });
}

BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, LPPOINT previous) {
    return WithDC(hdc, FALSE, [=](CDC& dc) {
        POINT& o = dc.m_oState.ptWindowOrg;
        // Wraps as 32-bit values do.
        const POINT moved{LONG(uint32_t(o.x) + uint32_t(dx)), LONG(uint32_t(o.y) + uint32_t(dy))};
        // The recorder is given both the offset and the origin it leads to.
        if (dc.m_pRecorder && !dc.m_pRecorder->OffsetOrigin(true, dx, dy, moved)) return FALSE;
        Out(previous, o);
        o = moved;
        dc.MappingChanged();
        return TRUE;
    });
}

BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT previous) {
    return WithDC(hdc, FALSE, [=](CDC& dc) {
        POINT& o = dc.m_oState.ptViewportOrg;
        // Added as unsigned values because signed overflow is undefined in C++: 2147483647 plus 1
        // becomes -2147483648.
        const POINT moved{LONG(uint32_t(o.x) + uint32_t(dx)), LONG(uint32_t(o.y) + uint32_t(dy))};
        if (dc.m_pRecorder && !dc.m_pRecorder->OffsetOrigin(false, dx, dy, moved)) return FALSE;
        Out(previous, o);
        o = moved;
        dc.MappingChanged();
        return TRUE;
    });
}

BOOL SetWindowExtEx(HDC hdc, int x, int y, LPSIZE previous) {
    return WithDC(hdc, FALSE, [=](CDC& dc) {
        SDCState& s = dc.m_oState;
        // Recorded whatever the recording context's own mode: the playing context's applies.
        if (dc.m_pRecorder && (x == 0 || y == 0 || !dc.m_pRecorder->Mapping(EMappingRecord::eWindowExt, x, y))) {
            return FALSE;
        }
        // Filled in before the mode and zero checks, so the caller gets the old extents even when
        // nothing is changed.
        Out(previous, s.szWindowExt);
        // A fixed mode reports success and ignores the values, zero included, unless the recorder
        // check above has already refused them.
        if (!ScalableExtents(s)) return TRUE;
        if (x == 0 || y == 0) return FALSE;
        s.szWindowExt = SIZE{x, y};
        // Adjusts the viewport, not the window. It starts from the viewport as last fitted, so
        // setting the window first and the viewport second gives a fit to the viewport asked for.
        if (s.nMapMode == MM_ISOTROPIC) FixIsotropic(s);
        dc.MappingChanged();
        return TRUE;
    });
}

BOOL SetViewportExtEx(HDC hdc, int x, int y, LPSIZE previous) {
    return WithDC(hdc, FALSE, [=](CDC& dc) {
        SDCState& s = dc.m_oState;
        // Recorded whatever the recording context's own mode: the playing context's applies.
        if (dc.m_pRecorder && (x == 0 || y == 0 || !dc.m_pRecorder->Mapping(EMappingRecord::eViewportExt, x, y))) {
            return FALSE;
        }
        Out(previous, s.szViewportExt);
        if (!ScalableExtents(s)) return TRUE;
        if (x == 0 || y == 0) return FALSE;
        s.szViewportExt = SIZE{x, y};
        // The extents stored can therefore be smaller than those passed in.
        if (s.nMapMode == MM_ISOTROPIC) FixIsotropic(s);
        dc.MappingChanged();
        return TRUE;
    });
}

namespace {

// Shared by both scaling calls; `window` picks which extent of the state is changed, through a
// reference.
BOOL ScaleExtent(CDC& dc, bool window, int xNum, int xDenom, int yNum, int yDenom, LPSIZE previous) {
    SDCState& s = dc.m_oState;
    SIZE& extent = window ? s.szWindowExt : s.szViewportExt;
    // Recorded whatever the recording context's own mode, as the extents are.
    if (dc.m_pRecorder && (xDenom == 0 || yDenom == 0 ||
                           !dc.m_pRecorder->ScaleExtent(window, xNum, xDenom, yNum, yDenom))) {
        return FALSE;
    }
    Out(previous, extent);
    if (!ScalableExtents(s)) return TRUE;
    if (xNum == 0 || xDenom == 0 || yNum == 0 || yDenom == 0) return FALSE;
    // Multiplied in 64 bits so that the product cannot overflow, then divided with truncation
    // toward zero: 100 * 1 / 3 gives 33.
    const int64_t x = int64_t(extent.cx) * xNum / xDenom;
    const int64_t y = int64_t(extent.cy) * yNum / yDenom;
    // Refuses a result that was truncated to zero, as 1 * 1 / 2 is, or that does not fit a LONG.
    // Both axes are checked before either is stored.
    if (x == 0 || y == 0 || x != LONG(x) || y != LONG(y)) return FALSE;
    extent = SIZE{LONG(x), LONG(y)};
    if (s.nMapMode == MM_ISOTROPIC) FixIsotropic(s);
    dc.MappingChanged();
    return TRUE;
}

}  // namespace

BOOL ScaleWindowExtEx(HDC hdc, int xNum, int xDenom, int yNum, int yDenom, LPSIZE previous) {
    return WithDC(hdc, FALSE, [=](CDC& dc) {
        return ScaleExtent(dc, true, xNum, xDenom, yNum, yDenom, previous);
    });
}

BOOL ScaleViewportExtEx(HDC hdc, int xNum, int xDenom, int yNum, int yDenom, LPSIZE previous) {
    return WithDC(hdc, FALSE, [=](CDC& dc) {
        return ScaleExtent(dc, false, xNum, xDenom, yNum, yDenom, previous);
    });
}

BOOL GetWindowOrgEx(HDC hdc, LPPOINT out) {
    // The comma expression stores the value and then yields TRUE; a null `out` gives FALSE. The
    // other getters of this form work alike.
    return WithDC(hdc, FALSE, [=](CDC& dc) { return out ? (*out = dc.m_oState.ptWindowOrg, TRUE) : FALSE; });
}

BOOL GetWindowExtEx(HDC hdc, LPSIZE out) {
    return WithDC(hdc, FALSE, [=](CDC& dc) { return out ? (*out = dc.m_oState.szWindowExt, TRUE) : FALSE; });
}

BOOL GetViewportOrgEx(HDC hdc, LPPOINT out) {
    return WithDC(hdc, FALSE, [=](CDC& dc) { return out ? (*out = dc.m_oState.ptViewportOrg, TRUE) : FALSE; });
}

BOOL GetViewportExtEx(HDC hdc, LPSIZE out) {
    // In MM_ISOTROPIC this is the fitted viewport, which may differ from what SetViewportExtEx was
    // given.
    return WithDC(hdc, FALSE, [=](CDC& dc) { return out ? (*out = dc.m_oState.szViewportExt, TRUE) : FALSE; });
}

int SetGraphicsMode(HDC hdc, int mode) {
    return WithDC(hdc, 0, [mode](CDC& dc) {
        SDCState& s = dc.m_oState;
        if (mode != GM_COMPATIBLE && mode != GM_ADVANCED) return 0;
        // The world transform stays, unused until the advanced mode returns.
        const int previous = s.nGraphicsMode;
        s.nGraphicsMode = mode;
        // The matrix includes or omits the world transform depending on this mode, so it has to be
        // rebuilt.
        dc.MappingChanged();
        return previous;
    });
}

int GetGraphicsMode(HDC hdc) {
    return WithDC(hdc, 0, [](CDC& dc) { return dc.m_oState.nGraphicsMode; });
}

namespace {

// Accepts a transform if its entries are finite and it can be undone. A zero determinant would
// make Invert fail, and with it DPtoLP and GetClipBox.
bool Usable(const SMatrix& m) {
    for (double v : {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy}) {
        if (!std::isfinite(v)) return false;
    }
    return m.Determinant() != 0;
}

}  // namespace

BOOL SetWorldTransform(HDC hdc, const XFORM* transform) {
    return WithDC(hdc, FALSE, [transform](CDC& dc) {
        if (!transform || dc.m_oState.nGraphicsMode != GM_ADVANCED) return FALSE;
        const SMatrix m = SMatrix::FromXform(*transform);
        if (!Usable(m)) return FALSE;
        // Comes after the checks, so a refused transform leaves no record.
        if (dc.m_pRecorder && !dc.m_pRecorder->WorldTransform(*transform, 0)) return FALSE;
        dc.m_oState.mWorld = m;
        dc.MappingChanged();
        return TRUE;
    });
}

BOOL ModifyWorldTransform(HDC hdc, const XFORM* transform, DWORD mode) {
    return WithDC(hdc, FALSE, [transform, mode](CDC& dc) {
        SDCState& s = dc.m_oState;
        SMatrix m;
        // The identity needs no input, so this is the one mode in which `transform` may be null.
        if (mode == MWT_IDENTITY) {
            m = SMatrix{};
        } else if (!transform) {
            return FALSE;
        } else if (mode == MWT_LEFTMULTIPLY) {
            // Left puts the new transform before the current one, right puts it after. With a
            // current scale of 2 and a move by 10, left gives an offset of 20 and right gives 10.
            m = SMatrix::FromXform(*transform).Then(s.mWorld);
        } else if (mode == MWT_RIGHTMULTIPLY) {
            m = s.mWorld.Then(SMatrix::FromXform(*transform));
        } else {
            return FALSE;
        }
        // Checks the product and not just the input, because multiplying two usable matrices can
        // still overflow or lose the determinant.
        if (!Usable(m)) return FALSE;
        // Records the transform passed in with its mode, not the product. A null one is replaced
        // by the identity so that there is something to refer to.
        if (dc.m_pRecorder && !dc.m_pRecorder->WorldTransform(transform ? *transform : SMatrix{}.ToXform(), mode)) {
            return FALSE;
        }
        s.mWorld = m;
        dc.MappingChanged();
        return TRUE;
    });
}

BOOL GetWorldTransform(HDC hdc, XFORM* out) {
    return WithDC(hdc, FALSE, [out](CDC& dc) {
        if (!out) return FALSE;
        *out = dc.m_oState.mWorld.ToXform();
        return TRUE;
    });
}

namespace {

// Rounds halves upward and saturates before the cast, as converting a double outside LONG is
// undefined. The lowest value is written as a subtraction because 2147483648 is not an int
// literal.
LONG RoundToLong(double v) {
    const double r = std::floor(v + 0.5);
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483648.0) return -2147483647 - 1;
    return LONG(r);
}

BOOL Map(CDC& dc, LPPOINT points, int count, bool toDevice) {
    if (!points || count < 0) return FALSE;
    // A copy, since the inversion below would otherwise overwrite the context's cached matrix.
    SMatrix m = dc.ToDevice();
    // Fails before any point is touched. Points are converted in place, and a count of zero
    // succeeds.
    if (!toDevice && !m.Invert(&m)) return FALSE;
    for (int i = 0; i < count; ++i) {
        double x, y;
        m.Apply(points[i].x, points[i].y, &x, &y);
        points[i] = POINT{RoundToLong(x), RoundToLong(y)};
    }
    return TRUE;
}

}  // namespace

BOOL LPtoDP(HDC hdc, LPPOINT points, int count) {
    return WithDC(hdc, FALSE, [=](CDC& dc) { return Map(dc, points, count, true); });
}

BOOL DPtoLP(HDC hdc, LPPOINT points, int count) {
    return WithDC(hdc, FALSE, [=](CDC& dc) { return Map(dc, points, count, false); });
}

// --- Context state ----------------------------------------------------------------

// The record kinds of the state setters; kNoRecord: the value stays in the context only.
constexpr int kNoRecord = -1;
// Held as int so that kNoRecord can stand beside the real record kinds in the same macro
// parameter.
constexpr int kBkMode = int(EStateRecord::eBkMode), kBkColor = int(EStateRecord::eBkColor),
              kTextColor = int(EStateRecord::eTextColor), kTextAlign = int(EStateRecord::eTextAlign),
              kCharExtra = int(EStateRecord::eCharExtra), kPolyFillMode = int(EStateRecord::ePolyFillMode),
              kArcDirection = int(EStateRecord::eArcDirection), kRop2 = int(EStateRecord::eRop2),
              kStretchMode = int(EStateRecord::eStretchMode);

// Expects a recorder whenever `record` is a real kind; the setters check for one first. kNoRecord
// counts as success, so the setter goes on to store the value.
bool RecordState(CDC& dc, int record, uint32_t value) {
    return record == kNoRecord || dc.m_pRecorder->State(EStateRecord(record), value);
}

// Setter and getter of one state field; the setter refuses values that fail `valid`.
// On a recording context the setter records the value (`record`) or fails.
#define KFF_GDI_STATE(SetName, GetName, Type, field, fail, valid, record)               \
    Type SetName(HDC hdc, Type value) {                                                  \
        return WithDC(hdc, Type(fail), [value](CDC& dc) {                                \
            if (!(valid)) return Type(fail);                                             \
            if (dc.m_pRecorder && !RecordState(dc, record, uint32_t(value))) {           \
                return Type(fail);                                                       \
            }                                                                            \
            const Type previous = dc.m_oState.field;                                     \
            dc.m_oState.field = value;                                                   \
            return previous;                                                             \
        });                                                                              \
    }                                                                                    \
    Type GetName(HDC hdc) {                                                              \
        return WithDC(hdc, Type(fail), [](CDC& dc) { return Type(dc.m_oState.field); }); \
    }

// The `fail` value answers both an unknown context and a refused value, and a successful setter
// returns the previous value. Where `valid` is plain true, any value is stored as given.
KFF_GDI_STATE(SetBkMode, GetBkMode, int, nBkMode, 0, value == TRANSPARENT || value == OPAQUE, kBkMode)
KFF_GDI_STATE(SetBkColor, GetBkColor, COLORREF, crBk, CLR_INVALID, true, kBkColor)
KFF_GDI_STATE(SetTextColor, GetTextColor, COLORREF, crText, CLR_INVALID, true, kTextColor)
KFF_GDI_STATE(SetTextAlign, GetTextAlign, UINT, nTextAlign, GDI_ERROR, true, kTextAlign)
KFF_GDI_STATE(SetTextCharacterExtra, GetTextCharacterExtra, int, nCharExtra, 0x80000000, true, kCharExtra)
KFF_GDI_STATE(SetPolyFillMode, GetPolyFillMode, int, nPolyFillMode, 0, value == ALTERNATE || value == WINDING,
              kPolyFillMode)
KFF_GDI_STATE(SetArcDirection, GetArcDirection, int, nArcDirection, 0,
              value == AD_COUNTERCLOCKWISE || value == AD_CLOCKWISE, kArcDirection)
KFF_GDI_STATE(SetROP2, GetROP2, int, nRop2, 0, value >= R2_BLACK && value <= R2_WHITE, kRop2)
KFF_GDI_STATE(SetStretchBltMode, GetStretchBltMode, int, nStretchMode, 0, value >= BLACKONWHITE && value <= HALFTONE,
              kStretchMode)
KFF_GDI_STATE(SetDCBrushColor, GetDCBrushColor, COLORREF, crDCBrush, CLR_INVALID, true, kNoRecord)
KFF_GDI_STATE(SetDCPenColor, GetDCPenColor, COLORREF, crDCPen, CLR_INVALID, true, kNoRecord)

#undef KFF_GDI_STATE

BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT previous) {
    return WithDC(hdc, FALSE, [=](CDC& dc) {
        if (dc.m_pRecorder && !dc.m_pRecorder->BrushOrigin(x, y)) return FALSE;
        Out(previous, dc.m_oState.ptBrushOrg);
        // MappingChanged is not needed, as the brush origin plays no part in the matrix.
        dc.m_oState.ptBrushOrg = POINT{x, y};
        return TRUE;
    });
}

BOOL GetBrushOrgEx(HDC hdc, LPPOINT out) {
    return WithDC(hdc, FALSE, [=](CDC& dc) { return out ? (*out = dc.m_oState.ptBrushOrg, TRUE) : FALSE; });
}

BOOL SetMiterLimit(HDC hdc, FLOAT limit, FLOAT* previous) {
    return WithDC(hdc, FALSE, [=](CDC& dc) {
        // Written as a negated comparison so that NaN, which fails every comparison, is refused
        // along with limits below 1. The second test refuses infinity.
        if (!(limit >= 1.0f) || !std::isfinite(limit)) return FALSE;
        if (dc.m_pRecorder && !dc.m_pRecorder->MiterLimit(limit)) return FALSE;
        Out(previous, dc.m_oState.fMiterLimit);
        dc.m_oState.fMiterLimit = limit;
        return TRUE;
    });
}

BOOL GetMiterLimit(HDC hdc, FLOAT* out) {
    return WithDC(hdc, FALSE, [=](CDC& dc) { return out ? (*out = dc.m_oState.fMiterLimit, TRUE) : FALSE; });
}

BOOL GetCurrentPositionEx(HDC hdc, LPPOINT out) {
    // The position belongs to the saved state, so RestoreDC brings back the one held at the
    // matching SaveDC.
    return WithDC(hdc, FALSE, [=](CDC& dc) { return out ? (*out = dc.m_oState.ptCurrent, TRUE) : FALSE; });
}
