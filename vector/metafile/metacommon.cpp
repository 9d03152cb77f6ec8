#include "vector/metafile/metacommon.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/host/FileRequest.h"
#include "framework/host/WmfSize.h"
#include "framework/host/FormatRecords.h"
#include "platform/render/CodePages.h"
#include "vector/common/CurveFitter.h"

namespace {

// The default GUI font as the font fields of the state take it.
void LoadDefaultGuiFont(LOGFONTA* font) {
    HDC screen = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
    char face[LF_FACESIZE] = {};
    GetTextFaceA(screen, LF_FACESIZE, face);
    TEXTMETRICA tm{};
    GetTextMetricsA(screen, &tm);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);

    std::memset(font, 0, sizeof(*font));
    font->lfHeight = tm.tmHeight;
    font->lfWidth = tm.tmAveCharWidth;
    font->lfWeight = tm.tmWeight;
    font->lfItalic = tm.tmItalic;
    font->lfUnderline = tm.tmUnderlined;
    font->lfStrikeOut = tm.tmStruckOut;
    font->lfCharSet = tm.tmCharSet;
    font->lfPitchAndFamily = tm.tmPitchAndFamily;
    std::memcpy(font->lfFaceName, face, LF_FACESIZE - 1);
    font->lfFaceName[LF_FACESIZE - 1] = 0;
}

void FreeObjectNode(SMetaObjectNode* node) {
    delete[] node->pData;
    delete node;
}

}  // namespace

CCodePageScope::CCodePageScope(BYTE charset) : m_nPrevious(GetSystemACP()) { SetSystemACP(CharsetToCodepage(charset)); }
CCodePageScope::~CCodePageScope() { SetSystemACP(m_nPrevious); }

void InitDCState(SMetaDCState* dc) {
    std::memset(static_cast<void*>(dc), 0, sizeof(*dc));
    dc->nMapMode = MM_TEXT;
    dc->nWindowOrgX = kMetaOriginUnset;
    dc->nWindowOrgY = kMetaOriginUnset;
    dc->nWindowExtX = dc->nWindowExtY = 1;
    dc->nViewportExtX = dc->nViewportExtY = 1;
    dc->nBkMode = 2;  // OPAQUE
    dc->crBkColor = 0xFFFFFF;
    dc->nROP2 = 13;  // R2_COPYPEN
    dc->nPolyFillMode = 1;
    dc->crBrushColor = 0xFFFFFF;
    LoadDefaultGuiFont(&dc->oFont);
    dc->nPenWidthX = dc->nPenWidthY = 1;
    dc->crTextColor = 7;
    dc->nArcDirection = 1;
    dc->fMiterLimit = 10.0f;
    dc->nFillRule = 1;
    dc->dScaleX = dc->dScaleY = 1.0;
}

void ResetDCFont(SMetaDCState* dc) { LoadDefaultGuiFont(&dc->oFont); }

bool SaveDCState(SMetaImportContext* context) {
    SaveDC(context->hPlayDC);
    SMetaDCState* copy = new (std::nothrow) SMetaDCState(context->oDC);
    if (!copy) return false;
    context->oDC.pSaved = copy;
    ++context->oDC.nSaveDepth;
    return true;
}

namespace {

void PopSavedState(SMetaDCState* dc) {
    SMetaDCState* saved = dc->pSaved;
    *dc = *saved;  // brings back the older link and depth
    delete saved;
}

}  // namespace

void RestoreDCState(SMetaImportContext* context, int32_t level) {
    RestoreDC(context->hPlayDC, level);
    SMetaDCState* dc = &context->oDC;
    if (level < 0) {
        if (dc->pSaved) PopSavedState(dc);
        return;
    }
    if (dc->nSaveDepth < level) return;
    while (dc->pSaved && dc->nSaveDepth >= level) PopSavedState(dc);
}

void FreeSavedDCStates(SMetaDCState* dc) {
    while (dc->pSaved) {
        SMetaDCState* saved = dc->pSaved;
        dc->pSaved = saved->pSaved;
        delete saved;
    }
    dc->nSaveDepth = 0;
}

void MeasureDCFont(SMetaDCState* dc) {
    // One logical unit is one device unit; a zero extent (from the file)
    // cannot be set and would divide, so it counts as 1.
    int extX = dc->nWindowExtX ? dc->nWindowExtX : 1;
    int extY = dc->nWindowExtY ? dc->nWindowExtY : 1;
    HDC memory = CreateCompatibleDC(nullptr);
    SetMapMode(memory, MM_ANISOTROPIC);
    SetWindowOrgEx(memory, 0, 0, nullptr);
    SetWindowExtEx(memory, extX, extY, nullptr);
    SetViewportExtEx(memory, extX, extY, nullptr);
    TEXTMETRICA tm{};
    HFONT font = nullptr;
    {
        CCodePageScope codePage(dc->oFont.lfCharSet);
        font = CreateFontIndirectA(&dc->oFont);
        HGDIOBJ previous = SelectObject(memory, font);
        SetTextCharacterExtra(memory, dc->nTextCharExtra);
        GetTextMetricsA(memory, &tm);
        SelectObject(memory, previous);
    }
    DeleteDC(memory);
    DeleteObject(font);
    dc->nFontAscent = tm.tmAscent;
    dc->nFontDescent = tm.tmDescent;
    dc->nFontInternalLeading = tm.tmInternalLeading;
    dc->oFont.lfHeight = dc->oFont.lfHeight < 0 ? tm.tmHeight - tm.tmInternalLeading : tm.tmHeight;
}

UINT DefaultFaceTextId(BYTE charset, BYTE pitchAndFamily) {
    if (charset == ANSI_CHARSET || charset == DEFAULT_CHARSET || charset == OEM_CHARSET) {
        switch (pitchAndFamily & 0xF0) {
        case 0x10: return kIdsFaceRoman;
        case 0x30: return kIdsFaceModern;
        default: return kIdsFaceOther;
        }
    }
    return charset == SYMBOL_CHARSET ? kIdsFaceSymbol : kIdsFaceOther;
}

void ApplyDefaultFace(LOGFONTA* font) {
    if (font->lfFaceName[0]) return;
    char text[64];
    if (!LoadResourceText(DefaultFaceTextId(font->lfCharSet, font->lfPitchAndFamily), text, sizeof(text))) return;
    std::strncpy(font->lfFaceName, text, LF_FACESIZE - 1);
    font->lfFaceName[LF_FACESIZE - 1] = 0;
}

int AddMetaObject(uint8_t* data, uint32_t kind, SMetaImportContext* context, int32_t index) {
    SMetaObjectNode* node = new (std::nothrow) SMetaObjectNode{nullptr, index, kind, data};
    if (!node) {
        delete[] data;
        return 0;
    }
    if (!context->pObjectHead || !context->pObjectTail) {
        context->pObjectHead = context->pObjectTail = node;
        context->nObjectCount = 1;
        return 1;
    }
    if (index == 0) {
        // The lowest index not in use, as the metafile's handle table gives
        // it; the list stays sorted.
        SMetaObjectNode* previous = nullptr;
        int32_t position = 0;
        for (SMetaObjectNode* n = context->pObjectHead; n; previous = n, n = n->pNext, ++position) {
            if (n->nIndex > position) {
                node->nIndex = position;
                node->pNext = n;
                if (previous) {
                    previous->pNext = node;
                } else {
                    context->pObjectHead = node;
                }
                ++context->nObjectCount;
                return 1;
            }
        }
        node->nIndex = position;
    }
    context->pObjectTail->pNext = node;
    context->pObjectTail = node;
    ++context->nObjectCount;
    return 1;
}

void FindMetaObject(uint8_t** data, uint32_t* kind, int32_t index, const SMetaImportContext* context) {
    for (SMetaObjectNode* n = context->pObjectHead; n; n = n->pNext) {
        if (n->nIndex == index) {
            *data = n->pData;
            *kind = n->nKind;
            return;
        }
    }
    *data = nullptr;
    *kind = kMetaObjNone;
}

void DeleteMetaObject(int32_t index, SMetaImportContext* context) {
    SMetaObjectNode* previous = nullptr;
    for (SMetaObjectNode* n = context->pObjectHead; n; previous = n, n = n->pNext) {
        if (n->nIndex != index) continue;
        if (previous) {
            previous->pNext = n->pNext;
        } else {
            context->pObjectHead = n->pNext;
        }
        if (context->pObjectTail == n) context->pObjectTail = previous;
        if (!context->pObjectHead) {
            context->pObjectTail = nullptr;
            context->nObjectCount = 0;
        } else {
            --context->nObjectCount;
        }
        FreeObjectNode(n);
        return;
    }
}

void ClearMetaObjects(SMetaImportContext* context) {
    SMetaObjectNode* n = context->pObjectHead;
    while (n) {
        SMetaObjectNode* next = n->pNext;
        FreeObjectNode(n);
        n = next;
    }
    context->pObjectHead = context->pObjectTail = nullptr;
    context->nObjectCount = 0;
}

namespace {

template <typename Node>
void AppendQueued(Node*& head, Node*& tail, Node* node) {
    node->pNext = nullptr;
    if (!head || !tail) {
        node->nIndex = 1;
        head = tail = node;
    } else {
        node->nIndex = tail->nIndex + 1;
        tail->pNext = node;
        tail = node;
    }
}

template <typename Node>
Node* PopQueued(Node*& head, Node*& tail) {
    if (!head || !tail) return nullptr;
    Node* node = head;
    head = node->pNext;
    node->pNext = nullptr;
    if (!head) tail = nullptr;
    return node;
}

}  // namespace

void AppendShapeNode(SMetaImportContext* context, SMetaShapeNode* node) {
    AppendQueued(context->pShapeHead, context->pShapeTail, node);
    context->wMapFlags |= kMetaShapeBuilt;
}

void PopShapeNode(SMetaImportContext* context, SMetaShapeNode** node) {
    // The tail's index stays the number of nodes queued.
    if (context->pShapeHead && context->pShapeTail) --context->pShapeTail->nIndex;
    *node = PopQueued(context->pShapeHead, context->pShapeTail);
}

void AppendBitmapNode(SMetaImportContext* context, SBitmapNode* node) {
    AppendQueued(context->pBitmapHead, context->pBitmapTail, node);
    context->wMapFlags |= kMetaStretchSeen;
}

void PopBitmapNode(SMetaImportContext* context, SBitmapNode** node) {
    *node = PopQueued(context->pBitmapHead, context->pBitmapTail);
}

void TickRecordProgress(SMetaImportContext* context) {
    ++context->nRecordsDone;
    if (!context->pRequest) return;
    double share = context->nRecordTotal ? double(context->nRecordsDone) / double(context->nRecordTotal) : 0.0;
    if (share > 1.0) share = 1.0;
    context->pRequest->Status.SetProgress(int(context->nProgressBase + uint32_t(share * context->nProgressSpan)));
}

int CountDbcsChars(const char* text, int length, BYTE charset) {
    if (!text || length <= 0) return 0;
    UINT cp = CharsetToCodepage(charset);
    CCodePageScope codePage(charset);
    int count = 0;
    for (int i = 0; i < length && text[i]; ++count) {
        bool lead = IsDBCSLeadByteEx(cp, BYTE(text[i])) && i + 1 < length;
        i += lead ? 2 : 1;
    }
    return count;
}

uint32_t CopyDbcsText(char* destination, const char* source, int length, BYTE charset) {
    if (!destination || !source || length <= 0) return 0;
    UINT cp = CharsetToCodepage(charset);
    CCodePageScope codePage(charset);
    uint32_t copied = 0;
    for (int i = 0; i < length && source[i];) {
        int n = IsDBCSLeadByteEx(cp, BYTE(source[i])) && i + 1 < length ? 2 : 1;
        std::memcpy(destination + copied, source + i, size_t(n));
        copied += uint32_t(n);
        i += n;
    }
    return copied;
}

char* LoadResourceText(UINT id, char* buffer, int size) {
    if (!buffer || size < 1) return nullptr;
    buffer[0] = 0;
    return LoadQFFResourceString(id, buffer, size);
}

uint32_t DibRowBytes(const BITMAPINFOHEADER* header) {
    if (header->biWidth < 0) return 0;
    uint64_t bytes = (uint64_t(uint32_t(header->biWidth)) * header->biBitCount + 31) / 32 * 4;
    return bytes > UINT32_MAX ? 0 : uint32_t(bytes);
}

uint32_t DibPaletteBytes(const BITMAPINFOHEADER* header) {
    if (header->biBitCount > 8) return 0;
    if (header->biClrUsed == 0) return 4u << header->biBitCount;
    // Saturated: a count from a file never wraps to a small size.
    uint64_t bytes = uint64_t(header->biClrUsed) * 4;
    return bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
}

uint32_t PointsToPath(SPointList* destination, SPointList* source) {
    if (!source->pHead || !source->pTail) return 0;
    bool first = true;
    while (SPointNode* p = PointListPop<SPointNode>(source)) {
        SPathNode* node = AllocListNode<SPathNode>(destination);
        if (node) {
            node->x = node->xIn = node->xOut = p->x;
            node->y = node->yIn = node->yOut = p->y;
            node->bFigureStart = first ? 1 : 0;
            PointListAppend(destination, node);
        }
        first = false;
        FreeListNode(p);
    }
    return PointListCount(destination);
}

int AppendLinePath(double x0, double y0, double x1, double y1, SPointList* destination) {
    for (int i = 0; i < 2; ++i) {
        SPathNode* node = AllocListNode<SPathNode>(destination);
        if (!node) continue;
        node->x = node->xIn = node->xOut = i ? x1 : x0;
        node->y = node->yIn = node->yOut = i ? y1 : y0;
        PointListAppend(destination, node);
    }
    return 1;
}

uint32_t FitPointsToPath(SPointList* destination, SPointList* source) {
    uint32_t n = PointListCount(source);
    if (!source->pHead || !source->pTail || n == 0) return 0;
    // Sized by nodes the caller already holds: no more than they justify.
    double* points = static_cast<double*>(std::calloc(size_t(n) + 1, 2 * sizeof(double)));
    if (!points) {
        PointListFree<SPointNode>(source);
        return PointListCount(destination);
    }
    uint32_t count = 0;
    while (SPointNode* p = PointListPop<SPointNode>(source)) {
        if (count < n) {
            points[2 * count] = p->x;
            points[2 * count + 1] = p->y;
            ++count;
        }
        FreeListNode(p);
    }
    {
        CCurveFitter fitter(points, int(count), destination, 0.78125);
    }
    std::free(points);
    return PointListCount(destination);
}

void InitTextGroup(SShapeData* group, STextElement* fontRun, const SMetaDCState* dc) {
    group->bShapeFlag0 = 1;
    group->nShapeType = 1;
    group->cbTypeData = 0x80;
    group->bTextShared = 0;
    group->bVisible = 1;
    switch (dc->nTextAlign & 6) {
    case 2: group->nAlignment = 2; break;
    case 6: group->nAlignment = 1; break;
    default: group->nAlignment = 0; break;
    }

    const LOGFONTA& font = dc->oFont;
    fontRun->nKind = 2;
    fontRun->nCharSet = font.lfCharSet;
    std::memset(fontRun->szFaceName, 0, sizeof(fontRun->szFaceName));
    std::memcpy(fontRun->szFaceName, font.lfFaceName, LF_FACESIZE - 1);
    // A zero window extent (from the file) gives no scale: the sizes are
    // taken as they are rather than divided by it.
    double scaleY = dc->nWindowExtY ? double(dc->nViewportExtY) / dc->nWindowExtY : 1.0;
    double scaleX = dc->nWindowExtX ? double(dc->nViewportExtX) / dc->nWindowExtX : 1.0;
    double height = std::trunc(std::fabs(scaleY * font.lfHeight));
    if (height == 0) height = font.lfHeight < 0 ? -1.0 : 1.0;
    fontRun->dFontHeight = height;
    fontRun->bItalic = font.lfItalic ? 1 : 0;
    fontRun->bStrikeOut = font.lfStrikeOut ? 1 : 0;
    fontRun->bUnderline = font.lfUnderline ? 1 : 0;
    fontRun->nWeight = uint32_t(font.lfWeight);
    fontRun->dCharSpacing = double(int16_t(dc->nTextCharExtra & 0xFFFF)) * scaleX;
    fontRun->oStrokeGroup.bFilled = 1;
    fontRun->oStrokeGroup.styFill.wPaintKinds = 1;
    fontRun->oStrokeGroup.styFill.dwColor = dc->crTextColor;
    fontRun->oStrokeGroup.styFill.dwColorExtra = 0xFFFFFFFF;
}

void AskRasterSize(CErrorAutoThrow* result, HWND parent, bool ask, WORD& width, WORD& height, WORD pictureWidth,
                   WORD pictureHeight) {
    *result = CErrorAutoThrow();
    if (!ask) {
        if (width < 1) width = 100;
        if (height < 1) height = 100;
        return;
    }
    bool keep = false;
    *result = OpenWmfSizeDlg(parent, width, height, keep, pictureWidth, pictureHeight);
}

CErrorAutoThrow CopyDCRectToBitmap(const RECT* rect, HDC source, HBITMAP* bitmap) {
    int width = rect->right - rect->left;
    int height = rect->bottom - rect->top;
    HDC memory = CreateCompatibleDC(source);
    *bitmap = CreateCompatibleBitmap(source, width, height);
    HGDIOBJ previous = SelectObject(memory, *bitmap);
    BitBlt(memory, 0, 0, width, height, source, rect->left, rect->top, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
    return {};
}
