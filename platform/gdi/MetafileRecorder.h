// Inside the drawing interface: what a recording context does with the
// calls made on it. Each call becomes its Windows or enhanced metafile
// record, in call order; objects get their creation record when first
// selected, at the lowest index free in the metafile's handle table, and
// their deletion record when deleted. A call the format has no record for
// fails and records nothing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/FileReplacement.h"
#include "platform/gdi/GdiDraw.h"
#include "platform/gdi/GdiInternal.h"

namespace gdi {

struct STextCall;

// A device coordinate rounded to a record's 32-bit field, held at its ends.
inline int32_t RecordPixel(double v) {
    return int32_t(std::max(-2147483648.0, std::min(2147483647.0, std::floor(v + 0.5))));
}

// A DIB as records carry it: the header with its masks and colour table, then the rows.
struct SRecordedDib {
    std::vector<uint8_t> aHead;
    std::vector<uint8_t> aBits;
};

// The simple state records: one value each.
enum class EStateRecord { eBkMode, eBkColor, eTextColor, eTextAlign, eCharExtra, ePolyFillMode, eArcDirection, eRop2,
                          eStretchMode, eMapMode };
// Two values each.
enum class EMappingRecord { eWindowOrg, eWindowExt, eViewportOrg, eViewportExt };
// The path bracket and what uses the path it makes (enhanced metafiles only).
enum class EPathRecord { eBegin, eEnd, eAbort, eCloseFigure, eFlatten, eWiden, eStroke, eFill, eStrokeAndFill,
                         eSelectClip };

class CRecorder {
public:
    // Recorders are listed while they live, so that deletions reach them (under the module's lock).
    explicit CRecorder(bool enhanced);
    ~CRecorder();
    CRecorder(const CRecorder&) = delete;
    CRecorder& operator=(const CRecorder&) = delete;
    bool Enhanced() const { return m_bEnhanced; }

    bool Primitive(CDC& dc, const SPrimitive& primitive);
    bool MoveTo(CDC& dc, int x, int y);
    bool SetPixel(CDC& dc, int x, int y, COLORREF colour);
    // TextOutA, ExtTextOutA and ExtTextOutW; the current position moves as drawing would move it.
    bool Text(CDC& dc, const STextCall& call);
    bool Justification(int extra, int breaks);
    // Blits: the source goes in as a DIB (a source context's pixels read out).
    bool PatBlt(CDC& dc, int x, int y, int w, int h, DWORD rop);
    bool FillRect(CDC& dc, CBrush& brush, const RECT& rect);
    bool Blit(CDC& dc, int x, int y, int w, int h, CDC& source, int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop,
              bool stretch);
    bool StretchDib(CDC& dc, int x, int y, int w, int h, int xSrc, int ySrc, int wSrc, int hSrc, const void* bits,
                    const BITMAPINFO* info, UINT usage, DWORD rop);
    bool DibToDevice(CDC& dc, int x, int y, DWORD w, DWORD h, int xSrc, int ySrc, UINT startScan, UINT lines,
                     const void* bits, const BITMAPINFO* info, UINT usage);
    void RealizePalette(CDC& dc);
    // False when the format has no record for it (the state is then left as it was).
    bool State(EStateRecord kind, uint32_t value);
    bool Mapping(EMappingRecord kind, int x, int y);
    // Origins moved by an offset (`origin` the new one, which enhanced metafiles record) and extents scaled.
    bool OffsetOrigin(bool window, int dx, int dy, POINT origin);
    bool ScaleExtent(bool window, int xNum, int xDenom, int yNum, int yDenom);
    // Enhanced metafiles only: the world transform, set (mode 0) or modified, the miter limit and brush origin.
    bool WorldTransform(const XFORM& transform, DWORD mode);
    bool MiterLimit(float limit);
    bool BrushOrigin(int x, int y);
    // False when the bracket is not in the state the call needs.
    bool Path(EPathRecord kind, int mode = 0);
    // Clip rectangles in logical units; regions in device pixels (null: none).
    bool ClipRect(bool exclude, int left, int top, int right, int bottom);
    bool OffsetClip(int dx, int dy);
    bool SelectClip(HRGN region, int mode);
    void SaveDC();
    void RestoreDC(int level);
    // Creation (when the object is new to the metafile) and selection (of a
    // palette too); false when the object cannot be recorded.
    bool Select(CObject& object);
    void Deleted(const CObject& object);

    // Writing to a path: begun at creation, committed at close.
    bool BeginFile(const char* path);
    // Enhanced metafiles: the reference device and the frame (null: from the bounds).
    void SetHeader(const SScreenProfile& reference, const RECT* frame, const std::u16string& description);
    // The whole metafile; with a path, written there first (empty when that failed).
    std::vector<uint8_t> Finish();

private:
    struct SSlot {
        HGDIOBJ hObject = nullptr;
    };
    void Wmf(uint16_t function, std::initializer_list<int> words);
    void WmfRecord(uint16_t function, const std::vector<uint16_t>& words);
    void Emf(uint32_t type, std::initializer_list<int64_t> fields);
    void EmfRecord(uint32_t type, const std::vector<uint8_t>& fields);
    void Grow(double x, double y);
    void GrowLogical(CDC& dc, int64_t x, int64_t y);
    bool Points(CDC& dc, const SPrimitive& p);
    bool Create(CObject& object, uint32_t index);
    bool CreatePattern(const CBrush& brush, uint32_t index);
    bool CreatePalette(const CPalette& palette, uint32_t index);
    bool CallerDib(CDC& dc, const BITMAPINFO* info, const void* bits, UINT usage, int64_t rows, int32_t height,
                   SRecordedDib* out);
    bool SourceDib(CDC& dc, CDC& source, int64_t x0, int64_t y0, int64_t width, int64_t height, SRecordedDib* out);
    void GrowRect(CDC& dc, int64_t x, int64_t y, int64_t w, int64_t h);
    std::vector<uint8_t> DeviceBox(CDC& dc, int64_t x, int64_t y, int64_t w, int64_t h);
    void WmfDibRecord(uint16_t function, std::vector<uint16_t> words, const SRecordedDib& dib);
    void EmfDibRecord(uint32_t type, std::vector<uint8_t> fields, size_t bmiAt, const SRecordedDib& dib);
    std::vector<uint8_t> WmfBytes() const;
    std::vector<uint8_t> EmfBytes() const;

    bool m_bEnhanced;
    std::vector<uint8_t> m_aRecords;
    uint32_t m_nRecords = 0;
    uint32_t m_nMaxRecordWords = 3;
    std::vector<SSlot> m_aSlots;  // index i of the handle table (enhanced: i + 1)
    size_t m_nPeakSlots = 0;
    // Enhanced metafiles: bounds in device pixels, the reference device and the frame.
    bool m_bHaveBounds = false;
    double m_fLeft = 0, m_fTop = 0, m_fRight = 0, m_fBottom = 0;
    // The path bracket, and the bounds of what went into the path.
    enum class EPathState { eNone, eOpen, eClosed } m_ePath = EPathState::eNone;
    bool m_bHavePathBounds = false;
    double m_aPathBox[4] = {};
    SScreenProfile m_oReference;
    bool m_bFrame = false;
    RECT m_rFrame{};
    std::u16string m_sDescription;
    std::vector<PALETTEENTRY> m_aPalette;
    std::unique_ptr<CFileReplacement> m_pFile;
};

// Every recording context drops the object from its handle table, with a deletion record.
void RecordDeletion(const CObject& object);

}  // namespace gdi
