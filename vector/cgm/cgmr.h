// The binary CGM reader's inside: the reader state, the element framing and
// the element decoder, which performs each element on the context of a
// Windows metafile being recorded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/files/QFile.h"
#include "platform/gdi/Gdi.h"

// The read buffer and the parameter buffer hold this many bytes each.
constexpr size_t kCGMBufferSize = 10240;
constexpr int kCGMFontCount = 64;
constexpr size_t kCGMNameSize = 256;
constexpr COLORREF kCGMUnsetColour = 0xFFFFFFFFu;

// Results of DecodeCGMElement.
constexpr int kCGMElementDone = 0;
constexpr int kCGMEndMetafile = 2;
constexpr int kCGMRefused = 0x500;
constexpr int kCGMDataEnded = 0x501;

struct SCGMState {
    uint8_t bClipActive = 0;
    uint8_t bLineColourSet = 0;
    uint8_t bEdgeColourSet = 0;
    uint8_t bFillColourSet = 0;
    uint8_t bTextColourSet = 0;
    uint8_t bEdgeVisible = 0;
    uint8_t bExpectBegin = 0;
    COLORREF crText = 0;
    COLORREF crDefault = 0;
    COLORREF crBackground = 0;
    COLORREF crMarker = 0;
    float fCharSpacing = 0.0f;
    float fVdcScale = 1.0f;
    // (maximum colour index + 1) entries, kCGMUnsetColour where unset.
    std::vector<COLORREF> aColourTable;
    std::vector<std::array<char, kCGMNameSize>> aFontTable;
    std::vector<uint8_t> aParams;
    std::vector<uint8_t> aRead;
    vcQFile* pFile = nullptr;
    LOGBRUSH oFillBrush{};
    LOGFONTA oFont{};
    LOGPEN oLinePen{};
    LOGPEN oEdgePen{};
    // The VDC extent's corners after scaling.
    int32_t nVdcY1 = 0, nVdcY2 = 0, nVdcX2 = 0, nVdcX1 = 0;
    uint32_t dwFileSize = 0;
    POINT ptText{};
    RECT rcClip{};
    int16_t nMaxColourIndex = 0;
    int16_t nColourPrecision = 1;       // bytes
    int16_t nColourIndexPrecision = 1;  // bytes
    int16_t nColourMode = 1;            // 0 indexed, 1 direct
    int16_t nMarkerSize = 0;
    int16_t nMarkerType = 0;
    // Colour value extent: 16-bit components are unsigned, so the maxima reach 65535.
    uint16_t nMaxRed = 255, nMaxGreen = 255, nMaxBlue = 255;
    int16_t nIntegerPrecision = 2;
    uint32_t nReadPos = 0;
    uint32_t nBlocksRead = 0;
    int16_t nPictureWidth = 0;
    int16_t nPictureHeight = 0;
    uint32_t nReadBytes = 0;
    uint64_t nBytesBefore = 0;  // delivered by the blocks before the current one
    UINT nTextAlign = 0;
    char szText[256] = {};
    // The current element: its class, id and the bytes gathered into aParams.
    int nClass = 0;
    int nId = 0;
    uint32_t nParamLength = 0;
};

// The state a decode starts from: tables, buffers, precisions, the extent
// (0, 0)-(32767, 32767) and the defaults, reading `file` (opened by the caller).
void InitCGMState(SCGMState& state, vcQFile* file, uint32_t fileSize);
// The defaults set at the start and at every BEGIN PICTURE.
void SetCGMDefaults(SCGMState& state);
// Reads the next element into the parameter buffer and performs it on `dc`.
int DecodeCGMElement(HDC dc, SCGMState& state);
// Performs the element already gathered (class, id, parameters) on `dc`.
int PerformCGMElement(HDC dc, SCGMState& state);
// Reads the first block; false when the file gives no byte.
bool ReadCGMBlock(SCGMState& state);

// Operand n at `precision` bytes: precision 1 the byte n, else the signed
// big-endian word n; 0 past the gathered bytes.
int16_t ReadCGMParam(const SCGMState& state, int n, int precision);
// A colour operand (operands 0, 1, 2 in direct mode, 0 in indexed mode).
COLORREF ReadCGMColor(const SCGMState& state);
void TransformCGMPoint(const SCGMState& state, POINT& point);
int ScaleCGMLength(const SCGMState& state, int length);
// The angle of a text base vector in degrees (0..359), 0 for (1, 0).
int GetCGMBaseAngle(int bx, int by);
// The pen of closed figures; the caller deletes it.
HPEN CreateCGMEdgePen(const SCGMState& state);

// The curved primitives (class 4, ids 12 to 19).
void DrawCGMCurve(HDC dc, SCGMState& state);

struct SCGMArcPoint {
    int32_t x;
    int32_t y;
};
SCGMArcPoint GetCGMArcPoint(int32_t a, int32_t b, int32_t vx, int32_t vy, int32_t cx, int32_t cy);
// Outline modes: full ellipse, open arc, pie (the centre first), chord.
enum class ECGMOutline { eFull = 0, eArc = 1, ePie = 2, eChord = 3 };
// The outline of the ellipse of centre (cx, cy), conjugate diameter ends p1
// and p2, cut by the start and end vectors for the arc modes; 101 when it
// cannot be built (the points are left empty).
int BuildCGMEllipsePolygon(int32_t cx, int32_t cy, const POINT p[4], std::vector<POINT>& out, ECGMOutline mode);
int FindCGMOutlineIndex(const std::vector<POINT>& outline, POINT centre, POINT vector);
int GetCGMVectorAngle(int dx, int dy);

// The display's depth as a metafile picture is rendered: 1, 4, 8 or 24 (0 when the display says 0).
int16_t GetScreenColorDepth();
