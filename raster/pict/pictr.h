// The PICT reader: an opcode interpreter over a private 48-bit canvas. The
// drawing state and vector operations live in pictdraw.cpp, the bitmaps,
// pixel maps and the colour hash in pictpix.cpp; this header is what they
// share, and what the tests and the fuzz target reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/files/QFileReadBuffer.h"
#include "platform/errors/QuorErrors.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/QMemory.h"
#include "raster/pict/PictCodec.h"

class CStatusControl;
class vcQFile;

namespace pict_reader {

constexpr uint32_t kPreambleBytes = 512;
constexpr uint32_t kHashBuckets = 20023;
constexpr uint32_t kMaxPaletteColors = 256;

struct SRgbColor {
    uint16_t red = 0, green = 0, blue = 0;
    bool operator==(const SRgbColor& o) const { return red == o.red && green == o.green && blue == o.blue; }
};
constexpr SRgbColor kBlack{0, 0, 0};
constexpr SRgbColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};

struct SRect {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
};

inline SRect Intersect(const SRect& a, const SRect& b) {
    return {a.top > b.top ? a.top : b.top, a.left > b.left ? a.left : b.left, a.bottom < b.bottom ? a.bottom : b.bottom,
            a.right < b.right ? a.right : b.right};
}

// How an interpretation ended before the end opcode, when the canvas still shows something.
enum class EPictDamage { eNone, eEndsEarly, eDamaged };

struct SPictContext;
using TransferFn = void (*)(const SRgbColor& source, SRgbColor& destination, const SPictContext& ctx);

// Reads the picture: big-endian values, a position counted from the file's
// start, and what the file still holds, so that every length is checked first.
class CPictInput {
public:
    CPictInput(vcQFile& file, uint64_t fileSize) : m_reader(file), m_nSize(fileSize) {}
    uint8_t U8();
    uint16_t U16();
    int16_t I16() { return static_cast<int16_t>(U16()); }
    uint32_t U32();
    SRect Rect();
    void Read(void* out, uint32_t count);
    // Skips `count` bytes; 202 (the file ends early) when fewer remain.
    void Skip(uint64_t count);
    uint64_t Position() const { return m_reader.Position(); }
    uint64_t Left() const { return m_nSize > Position() ? m_nSize - Position() : 0; }
    uint64_t Size() const { return m_nSize; }
    void SeekTo(uint64_t position) { m_reader.SeekTo(position); }

private:
    CQFileReadBuffer m_reader;
    uint64_t m_nSize;
};

// The drawing context of one decode.
struct SPictContext {
    SRect frame;
    uint32_t nWidth = 0, nHeight = 0;
    std::vector<uint16_t> red, green, blue;  // canvas planes, row by row from the frame's top-left

    SRgbColor foreground = kBlack, background = kWhite, opColor = kBlack;
    SRect clip;
    SRect lastRect;
    int32_t penH = 0, penV = 0;
    uint8_t penPattern[64];
    uint16_t penWidth = 1, penHeight = 1, penMode = 0;
    TransferFn transfer = nullptr;
    bool bTextAnnotation = false;

    bool bAttributesOnly = false;
    double dResolutionX = 72.0, dResolutionY = 72.0;
    bool bAlphaPlane = false;

    uint16_t nVersion = 0;
    bool bResultKnown = false;  // a bitmap opcode gave the attributes
    // Result information.
    uint32_t nBitCount = 0, nColors = 0, nImageSize = 0;
    QuorErrorCode ePending = eErrNone;

    // Pixels painted and dots stamped so far, against the work the canvas justifies.
    uint64_t nWork = 0, nWorkLimit = 0;
    CStatusControl* pStatus = nullptr;
    int nLastPercent = 0;

    SPictContext();
    // Canvas pixel index of picture point (x, y); the point must lie in the frame.
    size_t At(int32_t x, int32_t y) const {
        return static_cast<size_t>(y - frame.top) * nWidth + static_cast<size_t>(x - frame.left);
    }
    SRgbColor Pixel(size_t i) const { return {red[i], green[i], blue[i]}; }
    void SetPixel(size_t i, const SRgbColor& c) {
        red[i] = c.red;
        green[i] = c.green;
        blue[i] = c.blue;
    }
};

// Thrown by a handler when the record is damaged beyond reading on: the
// picture ends there and shows what was drawn.
struct SPictDamaged {};
// Thrown when only the attributes were wanted and a bitmap opcode gave them.
struct SPictAttributesKnown {};

// --- interpreter (pictr.cpp) ---
// Where the picture starts: 512 after the file preamble, or 0 for a bare picture.
uint32_t FindPictureStart(const uint8_t* head, size_t length);
// Reads the header, makes the canvas and runs the opcodes to the end opcode.
EPictDamage InterpretPicture(CPictInput& in, SPictContext& ctx);
// Bytes an opcode outside the table skips (without its own length field); -1:
// a u16 length follows, -2: a u32 length follows.
int64_t SkipRuleOutsideTable(uint16_t opcode);
// The canvas as a packed DIB (attributes-only: the result information alone).
QmmHandle FinishPicture(SPictContext& ctx);

// --- drawing (pictdraw.cpp) ---
TransferFn TransferForMode(uint16_t mode);
void ApplyOpcodeState(uint16_t opcode, CPictInput& in, SPictContext& ctx);  // 0x01..0x1F handlers
void PenFill(SPictContext& ctx, SRect r);
void PenDot(SPictContext& ctx, int32_t h, int32_t v);
void DrawLine(SPictContext& ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void FrameRect(SPictContext& ctx);
void PaintRect(SPictContext& ctx, const SRect& r);
void FillPolygon(SPictContext& ctx, const std::vector<std::pair<int32_t, int32_t>>& points);
// Lines, text, rectangles, polygons, regions and comments: 0x20..0x8F, 0xA0, 0xA1.
bool RunDrawingOpcode(uint16_t opcode, CPictInput& in, SPictContext& ctx);

// --- pixel data and colour hash (pictpix.cpp) ---
void BitsOpcode(uint16_t opcode, CPictInput& in, SPictContext& ctx);
void DirectBitsOpcode(uint16_t opcode, CPictInput& in, SPictContext& ctx);
void PixPatOpcode(CPictInput& in, SPictContext& ctx);
// Decodes one packed row of 1- or 2-byte units: headers of 128 and more repeat
// the next unit 257 - h times, smaller ones copy h + 1 units; writes at most
// `capacity` bytes and returns how many it wrote.
size_t UnpackRow(const uint8_t* code, size_t length, uint32_t unit, uint8_t* out, size_t capacity);
// Expands `count` stored bytes of `pixelSize`-bit pixels to one byte per pixel; 103 for other sizes.
std::vector<uint8_t> ExpandPixels(uint32_t pixelSize, const uint8_t* bytes, size_t count);

uint32_t ColorHash(uint8_t red, uint8_t green, uint8_t blue);
struct SColorEntry {
    uint8_t red, green, blue;
    uint32_t count;
};
// The distinct colours of three byte planes in bucket order, or false with
// more than `limit` of them.
bool CollectColors(const uint8_t* red, const uint8_t* green, const uint8_t* blue, size_t pixels, uint32_t limit,
                   std::vector<SColorEntry>* out);
// Palette index of each colour of the list; 103 when a colour comes twice.
class CColorIndex {
public:
    explicit CColorIndex(const std::vector<SColorEntry>& colors);
    int32_t Lookup(uint8_t red, uint8_t green, uint8_t blue) const;

private:
    struct SNode {
        uint8_t red, green, blue;
        uint32_t value;
        int32_t next;
    };
    std::vector<int32_t> m_heads;
    std::vector<SNode> m_nodes;
};

}  // namespace pict_reader
