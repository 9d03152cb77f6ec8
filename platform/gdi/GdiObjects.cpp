// The handle table, the stock objects and the calls that work on any object.
#include <cstring>

#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/MetafileRecorder.h"

namespace gdi {

namespace {

// Being function-local, the mutex is made on first use, so a call from another file's static
// constructor finds it ready. It is recursive because public calls nest: SetScreenPaletteSize
// holds the lock while it calls SetScreenProfile, which a plain mutex would turn into a deadlock.
std::recursive_mutex& Mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// The 20 colours every palette display reserves, in their system order.
const PALETTEENTRY kStaticColours[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

// The third LOGBRUSH field, the hatch, stays 0. GetObjectA hands this record out as it stands, so
// a stock brush needs no other set-up.
std::unique_ptr<CObject> StockBrush(UINT style, COLORREF colour) {
    auto brush = std::make_unique<CBrush>();
    brush->m_oLog = LOGBRUSH{style, colour, 0};
    return brush;
}

std::unique_ptr<CObject> StockPen(int style, COLORREF colour) {
    auto pen = std::make_unique<CPen>(false);
    pen->m_nStyle = DWORD(style);
    pen->m_crColour = colour;
    return pen;
}

}  // namespace

CGdiLock::CGdiLock() { Mutex().lock(); }
CGdiLock::~CGdiLock() { Mutex().unlock(); }

// The table is allocated once and not deleted, so handles still resolve while static objects
// elsewhere are being destroyed. The first call also builds the stock objects.
CHandleTable& Table() {
    static CHandleTable* table = new CHandleTable;
    return *table;
}

namespace {

// Static colours at both ends, as a palette display starts.
void FillStartingPalette(PALETTEENTRY* system) {
    // Entries 10 to 245 must be cleared too, because this also runs on a palette that has been in
    // use. Afterwards static colours 0 to 9 keep their index and 10 to 19 move up by 236: white,
    // colour 19, lands at 255.
    std::memset(system, 0, 256 * sizeof(PALETTEENTRY));
    std::memcpy(system, kStaticColours, 10 * sizeof(PALETTEENTRY));
    std::memcpy(system + 246, kStaticColours + 10, 10 * sizeof(PALETTEENTRY));
}

}  // namespace

SScreenState& Screen() {
    // Never destroyed: objects may be released from other static destructors.
    static SScreenState* state = [] {
        auto* s = new SScreenState;
        FillStartingPalette(s->aSystemPalette);
        return s;
    }();
    return *state;
}

// Leaves nSystemGeneration alone. Reset raises it right after this call, which is what makes
// palettes drop mappings made against the old colours.
void ResetSystemPalette() { FillStartingPalette(Screen().aSystemPalette); }

bool IsPaletteDisplay() { return Screen().oProfile.nPaletteSize == 256; }
int ScreenBitsPerPixel() { return IsPaletteDisplay() ? 8 : 32; }

// Runs inside the initialiser of Table()'s static, so nothing called from here may call Table()
// again: the language leaves such re-entry undefined. Stock objects are therefore added through
// the member AddStock.
CHandleTable::CHandleTable() {
    AddStock(WHITE_BRUSH, StockBrush(BS_SOLID, RGB(255, 255, 255)));
    AddStock(LTGRAY_BRUSH, StockBrush(BS_SOLID, RGB(192, 192, 192)));
    AddStock(GRAY_BRUSH, StockBrush(BS_SOLID, RGB(128, 128, 128)));
    AddStock(DKGRAY_BRUSH, StockBrush(BS_SOLID, RGB(64, 64, 64)));
    AddStock(BLACK_BRUSH, StockBrush(BS_SOLID, RGB(0, 0, 0)));
    AddStock(NULL_BRUSH, StockBrush(BS_NULL, 0));
    AddStock(WHITE_PEN, StockPen(PS_SOLID, RGB(255, 255, 255)));
    AddStock(BLACK_PEN, StockPen(PS_SOLID, RGB(0, 0, 0)));
    AddStock(NULL_PEN, StockPen(PS_NULL, 0));
    for (int id : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEVICE_DEFAULT_FONT, SYSTEM_FIXED_FONT,
                   DEFAULT_GUI_FONT}) {
        auto font = std::make_unique<CFont>();
        font->m_nStockId = id;
        font->m_oLog = StockFontLog(id);
        AddStock(id, std::move(font));
    }
    auto palette = std::make_unique<CPalette>();
    palette->m_aEntries.assign(kStaticColours, kStaticColours + 20);
    AddStock(DEFAULT_PALETTE, std::move(palette));
    AddStock(DC_BRUSH, StockBrush(BS_SOLID, RGB(255, 255, 255)));
    AddStock(DC_PEN, StockPen(PS_SOLID, RGB(0, 0, 0)));
    // NewBitmapObject hands ownership back through its last argument, so the bitmap can enter the
    // table as a stock object instead of an ordinary one.
    std::unique_ptr<CBitmap> bitmap;
    NewBitmapObject(1, 1, 1, &bitmap);
    AddStock(kDefaultBitmapStock, std::move(bitmap));
}

// The flag is set before the move, which leaves `object` empty. Remove skips stock objects, so
// m_nStockCount does not need to go down and m_aStock's handles stay valid.
void CHandleTable::AddStock(int id, std::unique_ptr<CObject> object) {
    object->m_bStock = true;
    m_aStock[id] = Add(std::move(object));
    ++m_nStockCount;
}

// With m_nNext starting at 1, the first handle is 0x10004 and the next 0x10008. The handle and
// type are dealt with before the object is moved into the map.
HGDIOBJ CHandleTable::Add(std::unique_ptr<CObject> object) {
    // Handles look like the interface's: small, aligned, never zero, never reused.
    const uintptr_t value = 0x10000 + 4 * m_nNext++;
    HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(value);
    object->m_hHandle = handle;
    if (IsContextType(object->Type())) ++m_nContexts;
    m_oObjects.emplace(value, std::move(object));
    return handle;
}

// A null handle finds nothing, since no object is stored under 0. The pointer stays good until
// Remove: the map owns objects through unique_ptr, so adding others does not move them.
CObject* CHandleTable::Find(const void* handle) const {
    auto it = m_oObjects.find(reinterpret_cast<uintptr_t>(handle));
    return it == m_oObjects.end() ? nullptr : it->second.get();
}

// Destroys the object at once, without looking at m_nSelections; Deselect and DeleteObject test
// the count first. The context count is adjusted before the erase because the type cannot be read
// afterwards. Pointers to the object are dead on return.
void CHandleTable::Remove(CObject* object) {
    if (!object || object->IsStock()) return;
    if (IsContextType(object->Type())) --m_nContexts;
    m_oObjects.erase(reinterpret_cast<uintptr_t>(object->Handle()));
}

// An id inside the range that no stock object uses, such as 9, gives the null its slot was
// initialised with.
HGDIOBJ CHandleTable::Stock(int id) const { return id >= 0 && id < kStockSlots ? m_aStock[id] : nullptr; }

// Objects whose deletion is pending still count, as they stay in the table. With one memory
// context and one pen besides the stock objects, the map holds m_nStockCount + 2 entries, one of
// them a context, so the result is 1.
int64_t CHandleTable::LiveObjects() const {
    return int64_t(m_oObjects.size()) - m_nStockCount - m_nContexts;
}

int64_t CHandleTable::LiveContexts() const { return m_nContexts; }

// Finishes a deletion that DeleteObject put off. An object selected in two contexts and then
// deleted survives the first Deselect (2 to 1) and is destroyed by the second (1 to 0). Callers
// must not use a pointer to the object afterwards.
void Deselect(HGDIOBJ handle) {
    CObject* object = Table().Find(handle);
    if (!object) return;
    if (--object->m_nSelections <= 0 && object->m_bDeletePending) Table().Remove(object);
}

void Select(CObject* object) { ++object->m_nSelections; }

// Two object types share the pen slot, so the typed Find, which takes a single type, does not
// serve here. A stale or null handle falls back to the black stock pen, which Remove cannot
// destroy, so the result is not null.
CPen* SelectedPen(CDC& dc) {
    if (CObject* o = Table().Find(dc.m_oState.hPen); o && (o->Type() == OBJ_PEN || o->Type() == OBJ_EXTPEN)) {
        return static_cast<CPen*>(o);
    }
    return Table().Find<CPen>(Table().Stock(BLACK_PEN), OBJ_PEN);
}

CBrush* SelectedBrush(CDC& dc) {
    if (CBrush* brush = Table().Find<CBrush>(dc.m_oState.hBrush, OBJ_BRUSH)) return brush;
    return Table().Find<CBrush>(Table().Stock(WHITE_BRUSH), OBJ_BRUSH);
}

CPalette* SelectedPalette(CDC& dc) {
    if (CPalette* palette = Table().Find<CPalette>(dc.m_oState.hPalette, OBJ_PAL)) return palette;
    return Table().Find<CPalette>(Table().Stock(DEFAULT_PALETTE), OBJ_PAL);
}

}  // namespace gdi

using namespace gdi;

// The bound is kDefaultBitmapStock, not kStockSlots, which keeps the default bitmap in slot 20 out
// of callers' reach.
HGDIOBJ GetStockObject(int object) {
    CGdiLock lock;
    return object >= 0 && object < kDefaultBitmapStock ? Table().Stock(object) : nullptr;
}

DWORD GetObjectType(HGDIOBJ handle) {
    CGdiLock lock;
    const CObject* object = Table().Find(handle);
    return object ? object->Type() : 0;
}

namespace {

// Swaps the handle in `slot` for `object`, keeping the selection counts.
HGDIOBJ Swap(HGDIOBJ& slot, CObject* object) {
    HGDIOBJ previous = slot;
    // Select comes before Deselect so that choosing the same object again is harmless. If its
    // deletion is pending, the count goes 1, 2, 1 and it lives on; the other order would reach 0
    // and destroy it while the slot still names it. The returned handle may already be stale if
    // the previous object was waiting to be deleted.
    Select(object);
    slot = object->Handle();
    Deselect(previous);
    return previous;
}

}  // namespace

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CObject* object = Table().Find(handle);
    if (!dc || !object) return nullptr;
    SDCState& s = dc->m_oState;
    // The recorder is asked before any slot changes, so a refusal leaves the context's state and
    // the selection counts as they were.
    if (dc->m_pRecorder && !dc->m_pRecorder->Select(*object)) return nullptr;
    switch (object->Type()) {
    case OBJ_PEN:
    case OBJ_EXTPEN:
        return Swap(s.hPen, object);
    case OBJ_BRUSH:
        return Swap(s.hBrush, object);
    case OBJ_FONT:
        return Swap(s.hFont, object);
    case OBJ_BITMAP: {
        // Only memory contexts hold bitmaps, and a bitmap sits in one context at a time.
        if (dc->m_eKind != EDeviceKind::eMemory) return nullptr;
        // Choosing the bitmap already held must be settled before the next test, which would
        // otherwise refuse it because its own selection counts. The stock bitmap is exempt from
        // that test, as many memory contexts can hold it at once.
        if (handle == s.hBitmap) return handle;
        if (!object->IsStock() && object->m_nSelections > 0) return nullptr;
        return Swap(s.hBitmap, object);
    }
    // Palettes end up here: they are selected through SelectPalette, which also takes the
    // background flag.
    default:
        return nullptr;
    }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    if (!dc) return nullptr;
    // Either pen type asks for the one pen slot, whichever kind is in it. Pen, brush and palette
    // come from the Selected functions and so fall back to stock objects; font and bitmap are the
    // stored handles, unchecked.
    switch (type) {
    case OBJ_PEN:
    case OBJ_EXTPEN:
        return SelectedPen(*dc)->Handle();
    case OBJ_BRUSH:
        return SelectedBrush(*dc)->Handle();
    case OBJ_PAL:
        return SelectedPalette(*dc)->Handle();
    case OBJ_FONT:
        return dc->m_oState.hFont;
    case OBJ_BITMAP:
        return dc->m_eKind == EDeviceKind::eMemory ? dc->m_oState.hBitmap : nullptr;
    default:
        return nullptr;
    }
}

// Stock objects report success but stay. Contexts are refused here, since CloseContext must first
// let go of what they hold. A selected object is only marked: its handle keeps working until the
// last Deselect, and the call counts as a misuse.
BOOL DeleteObject(HGDIOBJ handle) {
    CGdiLock lock;
    CObject* object = Table().Find(handle);
    if (!object) return FALSE;
    if (object->IsStock()) return TRUE;
    if (IsContextType(object->Type())) return FALSE;
    // Must run while the object still exists, as it is given a reference to it.
    RecordDeletion(*object);
    if (object->m_nSelections > 0) {
        ++Screen().nMisuses;
        object->m_bDeletePending = true;
        return TRUE;
    }
    Table().Remove(object);
    return TRUE;
}

namespace {

// A null `out` asks for the size needed. A buffer that is too small gets nothing rather than part
// of the record, and a larger one is filled only up to sizeof(T).
template <class T>
int CopyOut(const T& record, int size, void* out) {
    if (!out) return int(sizeof(T));
    if (size < int(sizeof(T))) return 0;
    std::memcpy(out, &record, sizeof(T));
    return int(sizeof(T));
}

BITMAP BitmapRecord(const CBitmap& bitmap) {
    BITMAP record{};
    record.bmType = 0;
    record.bmWidth = bitmap.m_nWidth;
    record.bmHeight = bitmap.m_nHeight;
    record.bmWidthBytes = bitmap.m_nWidthBytes;
    record.bmPlanes = bitmap.m_nPlanes;
    record.bmBitsPixel = bitmap.m_nBitsPixel;
    // Only DIB sections expose their pixels. The pointer is m_pStorage and not m_pTop, because
    // with a negative stride the rows below the top one lie at lower addresses.
    record.bmBits = bitmap.m_bDibSection ? bitmap.m_pStorage : nullptr;
    return record;
}

}  // namespace

int GetObjectA(HGDIOBJ handle, int size, void* out) {
    CGdiLock lock;
    CObject* object = Table().Find(handle);
    // Negative sizes are turned away here because the extended pen case converts `size` to size_t,
    // where -1 would pass as a huge buffer.
    if (!object || size < 0) return 0;
    switch (object->Type()) {
    case OBJ_BITMAP: {
        const CBitmap& bitmap = *static_cast<CBitmap*>(object);
        // A DIB section answers in two forms. A size query or a buffer of at least
        // sizeof(DIBSECTION) gets the full record; a smaller buffer falls through to the plain
        // BITMAP below.
        if (bitmap.m_bDibSection && (!out || size >= int(sizeof(DIBSECTION)))) {
            DIBSECTION section{};
            section.dsBm = BitmapRecord(bitmap);
            section.dsBmih = bitmap.m_oDibHeader;
            std::memcpy(section.dsBitfields, bitmap.m_aBitfields, sizeof section.dsBitfields);
            return CopyOut(section, size, out);
        }
        return CopyOut(BitmapRecord(bitmap), size, out);
    }
    case OBJ_PAL: {
        const WORD count = WORD(static_cast<CPalette*>(object)->m_aEntries.size());
        return CopyOut(count, size, out);
    }
    case OBJ_BRUSH:
        return CopyOut(static_cast<CBrush*>(object)->m_oLog, size, out);
    case OBJ_PEN: {
        const CPen& pen = *static_cast<CPen*>(object);
        const LOGPEN record{pen.m_nStyle, POINT{LONG(pen.m_nWidth), 0}, pen.m_crColour};
        return CopyOut(record, size, out);
    }
    case OBJ_EXTPEN: {
        const CPen& pen = *static_cast<CPen*>(object);
        // EXTLOGPEN already contains one style entry, so pens with no entry or one need just
        // sizeof(EXTLOGPEN). If the entries start at byte 28, three of them need 28 + 3 * 4 = 40
        // bytes. The lower bound also keeps the field writes below inside the block.
        const size_t bytes = offsetof(EXTLOGPEN, elpStyleEntry) + 4 * pen.m_aUserStyle.size();
        const size_t needed = bytes < sizeof(EXTLOGPEN) ? sizeof(EXTLOGPEN) : bytes;
        if (!out) return int(needed);
        if (size_t(size) < needed) return 0;
        std::vector<uint8_t> block(needed, 0);
        EXTLOGPEN* record = reinterpret_cast<EXTLOGPEN*>(block.data());
        record->elpPenStyle = pen.m_nStyle;
        record->elpWidth = pen.m_nWidth;
        record->elpBrushStyle = pen.m_nBrushStyle;
        record->elpColor = pen.m_crColour;
        record->elpHatch = pen.m_nHatch;
        record->elpNumEntries = DWORD(pen.m_aUserStyle.size());
        if (!pen.m_aUserStyle.empty()) {
            std::memcpy(block.data() + offsetof(EXTLOGPEN, elpStyleEntry), pen.m_aUserStyle.data(),
                        4 * pen.m_aUserStyle.size());
        }
        std::memcpy(out, block.data(), needed);
        return int(needed);
    }
    default:
        return 0;
    }
}

namespace gdi_test {

void SetScreenProfile(const SScreenProfile& profile) {
    CGdiLock lock;
    SScreenProfile p = profile;
    // An unusable size rejects the whole profile and leaves the current one, surface included, in
    // place. Millimetres are raised to 1 instead, and a palette size other than 256 becomes 0,
    // which is how IsPaletteDisplay tells the two kinds apart.
    if (p.nWidth < 1 || p.nHeight < 1 || p.nWidth > 16384 || p.nHeight > 16384) return;
    if (p.nWidthMM < 1) p.nWidthMM = 1;
    if (p.nHeightMM < 1) p.nHeightMM = 1;
    p.nPaletteSize = p.nPaletteSize == 256 ? 256 : 0;
    Screen().oProfile = p;
    // The surface belongs to the old profile's size and depth. Dropping it loses the screen's
    // contents, and a new one is made when next needed.
    Screen().pSurface.reset();
}

SScreenProfile GetScreenProfile() {
    CGdiLock lock;
    return Screen().oProfile;
}

void SetScreenPaletteSize(int entries) {
    CGdiLock lock;
    SScreenProfile p = Screen().oProfile;
    p.nPaletteSize = entries;
    SetScreenProfile(p);
}

void SetSystemPalette(const PALETTEENTRY* entries, int count) {
    CGdiLock lock;
    PALETTEENTRY* system = Screen().aSystemPalette;
    // Clearing first makes entries beyond `count` black; a null `entries` blackens the whole
    // palette. Raising the generation makes each logical palette rebuild its mapping on next use,
    // including one realized in the foreground.
    std::memset(system, 0, 256 * sizeof(PALETTEENTRY));
    if (entries && count > 0) std::memcpy(system, entries, size_t(count < 256 ? count : 256) * sizeof(PALETTEENTRY));
    ++Screen().nSystemGeneration;
}

void FailCreatePalette(bool fail) {
    CGdiLock lock;
    Screen().bFailCreatePalette = fail;
}

void FailGetDIBits(bool fail) {
    CGdiLock lock;
    Screen().bFailGetDIBits = fail;
}

void FailBitmapAllocation(bool fail) {
    CGdiLock lock;
    Screen().bFailBitmapAllocation = fail;
}

void SetRegionRectLimit(size_t rects) {
    CGdiLock lock;
    Screen().nRegionRectLimit = rects;
}

void SetPathPointLimit(size_t points) {
    CGdiLock lock;
    Screen().nPathPointLimit = points;
}

int64_t LiveObjects() {
    CGdiLock lock;
    return Table().LiveObjects();
}

int64_t OpenDCs() {
    CGdiLock lock;
    return Table().LiveContexts();
}

int64_t Misuses() {
    CGdiLock lock;
    return Screen().nMisuses;
}

// Restores the screen's settings but not the handle table: objects and contexts that are still
// open survive. The generation is raised and not put back to 1, since a palette mapped at an
// earlier number could then wrongly appear up to date.
void Reset() {
    CGdiLock lock;
    SScreenState& screen = Screen();
    screen.oProfile = SScreenProfile{};
    screen.pSurface.reset();
    ResetSystemPalette();
    ++screen.nSystemGeneration;
    screen.bFailCreatePalette = false;
    screen.bFailGetDIBits = false;
    screen.bFailBitmapAllocation = false;
    screen.nRegionRectLimit = 0;
    screen.nPathPointLimit = 0;
    screen.nMisuses = 0;
}

}  // namespace gdi_test
