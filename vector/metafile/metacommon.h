// The state of one metafile import, shared by the pre-scan, the WMF and EMF
// record handlers, the shape builders and the decoders: the tracked device
// context, the table of the metafile's GDI objects, the queues of built
// shapes and captured bitmaps, and the small routines they all use.
#pragma once

#include <cstdint>

#include "framework/host/ImageRecords.h"
#include "platform/errors/QuorErrors.h"
#include "platform/gdi/Gdi.h"
#include "platform/memory/QMemory.h"
#include "vector/common/PointList.h"

struct tSFILEREQUEST;

// Window origin not yet set by any record.
constexpr int32_t kMetaOriginUnset = 0x7FFFFFFF;

// wMapFlags
constexpr uint16_t kMetaMapSeen = 0x01;
constexpr uint16_t kMetaStretchSeen = 0x02;
constexpr uint16_t kMetaShapeBuilt = 0x04;
constexpr uint16_t kMetaWindowOrgSeen = 0x08;
constexpr uint16_t kMetaViewportExtSeen = 0x10;

// Object kinds: the GDI object types, and the WMF DIB pattern brush.
constexpr uint32_t kMetaObjPen = 1;
constexpr uint32_t kMetaObjBrush = 2;
constexpr uint32_t kMetaObjPalette = 5;
constexpr uint32_t kMetaObjFont = 6;
constexpr uint32_t kMetaObjBitmap = 7;
constexpr uint32_t kMetaObjRegion = 8;
constexpr uint32_t kMetaObjExtPen = 11;
constexpr uint32_t kMetaObjDibPatternBrush = 0x102;
constexpr uint32_t kMetaObjNone = 0xFFFFFFFF;

// Texts of the language module: default faces, then the shape names.
constexpr UINT kIdsFaceRoman = 9537;
constexpr UINT kIdsFaceModern = 9538;
constexpr UINT kIdsFaceOther = 9539;
constexpr UINT kIdsFaceSymbol = 9540;
constexpr UINT kIdsFirstShapeName = 9501;
constexpr UINT kIdsLastShapeName = 9536;

struct SMetaDCState {
    SMetaDCState* pSaved;
    int32_t nSaveDepth;
    int32_t nMapMode;
    int32_t nWindowOrgX;
    int32_t nWindowOrgY;
    int32_t nViewportOrgX;
    int32_t nViewportOrgY;
    int32_t nWindowExtX;
    int32_t nWindowExtY;
    int32_t nViewportExtX;
    int32_t nViewportExtY;
    double dCurX;
    double dCurY;
    int32_t nBkMode;
    COLORREF crBkColor;
    int32_t nROP2;
    int32_t nPolyFillMode;
    int32_t nTextCharExtra;
    uint32_t nBrushStyle;
    COLORREF crBrushColor;
    int32_t nBrushHatch;
    LOGFONTA oFont;
    int32_t nFontAscent;
    int32_t nFontDescent;
    int32_t nFontInternalLeading;
    uint32_t nPenStyle;
    int32_t nPenWidthX;
    int32_t nPenWidthY;
    COLORREF crPenColor;
    COLORREF crTextColor;
    uint32_t nTextAlign;
    int32_t nBreakExtra;
    int32_t nBreakCount;
    uint32_t dwMapperFlags;
    int32_t nArcDirection;
    float fMiterLimit;
    int32_t nFillRule;
    double dScaleX;
    double dScaleY;
    uint8_t* pPatternDIB;  // owned by the object table
};

struct SMetaObjectNode {
    SMetaObjectNode* pNext;
    int32_t nIndex;
    uint32_t nKind;
    uint8_t* pData;  // array new; null for objects whose parameters are not kept
};

// A built shape waiting for the decoder, in its own memory-manager block.
struct SMetaShapeNode {
    SMetaShapeNode* pNext;
    uint32_t nIndex;  // 1-based position in the queue
    SShapeData oShape;
    IBinAccessor* hSelf;
};

// A captured bitmap waiting for the decoder, in its own memory-manager block.
struct SBitmapNode {
    SBitmapNode* pNext;
    uint32_t nIndex;
    uint8_t* pBits;  // the locked packed DIB
    IBinAccessor* hDib;
    int32_t nDestWidth;  // as the record gives them: a sign may mirror
    int32_t nDestHeight;
    int32_t nDestX;
    int32_t nDestY;
    IBinAccessor* hMask;
    IBinAccessor* hSelf;
};

struct SMetaImportContext {
    int16_t nMaxWindowExtX;
    int16_t nMaxWindowExtY;
    uint16_t wMapFlags;
    SMetaDCState oDC;
    SBitmapNode* pBitmapHead;
    SBitmapNode* pBitmapTail;
    SMetaShapeNode* pShapeHead;
    SMetaShapeNode* pShapeTail;
    SMetaObjectNode* pObjectHead;
    SMetaObjectNode* pObjectTail;
    uint32_t nObjectCount;
    HDC hPlayDC;
    uint32_t bInPath;
    uint32_t nRecordTotal;
    uint32_t nRecordsDone;
    uint32_t nProgressSpan;
    uint32_t nProgressBase;
    tSFILEREQUEST* pRequest;
    uint32_t bFitCurves;
};

// --- DC state ---------------------------------------------------------------

// Every field to its initial value, the font from the default GUI font.
void InitDCState(SMetaDCState* dc);
// Only the font fields back to the default GUI font.
void ResetDCFont(SMetaDCState* dc);
// SAVEDC: mirrored on hPlayDC, the whole state pushed. False without memory.
bool SaveDCState(SMetaImportContext* context);
// RESTOREDC n: below 0 one level, whatever n; otherwise down to depth n - 1
// (nothing when fewer than n states are saved).
void RestoreDCState(SMetaImportContext* context, int32_t level);
// Frees the saved states (the end of an import).
void FreeSavedDCStates(SMetaDCState* dc);
// Measures oFont and stores the metrics; lfHeight becomes the measured size.
void MeasureDCFont(SMetaDCState* dc);
// The text id of the default face for a font that names none.
UINT DefaultFaceTextId(BYTE charset, BYTE pitchAndFamily);
// Fills an empty face of `font` from its default text (31 characters and a zero).
void ApplyDefaultFace(LOGFONTA* font);

// --- Object table and queues --------------------------------------------------

// index 0: the lowest index not in use (WMF); otherwise that index (EMF).
// The table owns `data` from the call on, also when 0 (no memory) comes back.
int AddMetaObject(uint8_t* data, uint32_t kind, SMetaImportContext* context, int32_t index);
void FindMetaObject(uint8_t** data, uint32_t* kind, int32_t index, const SMetaImportContext* context);
void DeleteMetaObject(int32_t index, SMetaImportContext* context);
void ClearMetaObjects(SMetaImportContext* context);

void AppendShapeNode(SMetaImportContext* context, SMetaShapeNode* node);
void PopShapeNode(SMetaImportContext* context, SMetaShapeNode** node);
void AppendBitmapNode(SMetaImportContext* context, SBitmapNode* node);
void PopBitmapNode(SMetaImportContext* context, SBitmapNode** node);

// The first thing of every record callback: one record more, and the tick.
void TickRecordProgress(SMetaImportContext* context);

// --- Text ----------------------------------------------------------------------

// The render module's ANSI code page switched to a font's character set for
// a scope, and restored.
class CCodePageScope {
public:
    explicit CCodePageScope(BYTE charset);
    ~CCodePageScope();
    CCodePageScope(const CCodePageScope&) = delete;
    CCodePageScope& operator=(const CCodePageScope&) = delete;

private:
    UINT m_nPrevious;
};

// Characters of a font's character set in `length` bytes (up to a zero byte).
// A lead byte in the last position counts as one character; nothing past
// `length` is read.
int CountDbcsChars(const char* text, int length, BYTE charset);
// The same walk, copying whole characters; returns the bytes copied (no
// terminator written). A lead byte in the last position is copied alone.
uint32_t CopyDbcsText(char* destination, const char* source, int length, BYTE charset);
// The language module's text `id`, or null when missing or empty.
char* LoadResourceText(UINT id, char* buffer, int size);

// --- DIBs -----------------------------------------------------------------------

// ((width x bits + 31) / 32) x 4, computed in 64 bits; 0 for a negative
// width or a row beyond 32 bits.
uint32_t DibRowBytes(const BITMAPINFOHEADER* header);
// The colour table: 0 above 8 bits, else 4 x biClrUsed (4 x 2^bits when 0),
// saturated at the 32-bit maximum.
uint32_t DibPaletteBytes(const BITMAPINFOHEADER* header);

// --- Path lists -------------------------------------------------------------------

// SPointNodes of `source` into straight SPathNodes behind `destination`
// (the first a figure start); the nodes now in destination, 0 for an empty source.
uint32_t PointsToPath(SPointList* destination, SPointList* source);
int AppendLinePath(double x0, double y0, double x1, double y1, SPointList* destination);
// The points of `source` curve-fitted into `destination`; its node count.
uint32_t FitPointsToPath(SPointList* destination, SPointList* source);

// --- Shapes, sizes, bitmaps -----------------------------------------------------------

// The header of a text group and its font-run element.
void InitTextGroup(SShapeData* group, STextElement* fontRun, const SMetaDCState* dc);
// The raster size of an import: the size dialog when `ask` is set (100 when
// cancelled, sizes unchanged), else sides below 1 become 100.
void AskRasterSize(CErrorAutoThrow* result, HWND parent, bool ask, WORD& width, WORD& height, WORD pictureWidth,
                   WORD pictureHeight);
CErrorAutoThrow CopyDCRectToBitmap(const RECT* rect, HDC source, HBITMAP* bitmap);
