/*
 * Converts paint and dash styles between their records and blocks 15 and 19. A paint style starts
 * with a chunk of kind bits, and the chunks of the kinds that are set follow in one fixed order,
 * which reader and writer must share because no chunk names its kind. Where a named chunk has two
 * layouts, the bytes left after the name tell them apart. Each style is built in memory before the
 * file is touched, so a failure while building writes nothing of that block. Stroke groups chain
 * two paint styles and a dash style.
 */
#include "native/lmdshapestyle.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/files/QFile.h"
#include "native/lmdentries.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/memory/LockedBlock.h"

namespace lmd {

namespace {

// Each kind is one bit, so kinds combine: a stored 5 means a colour chunk followed by the chunk of
// the first named paint.
enum : uint16_t {
    ePaintColor = 1,
    ePaintGradient = 2,
    ePaintNamed1 = 4,
    ePaintNamed2 = 8,
    ePaintRecord3 = 16,
};

constexpr uint32_t kKindsChunkSize = 6;
constexpr uint32_t kColorChunkSize = 12;
constexpr uint32_t kShortGradientSize = 16;
constexpr uint32_t kGradientFixed = 4 + kGradientFixedPart;  // number and fixed part after the name
constexpr uint32_t kOldGradientFixed = 29;
// Bytes after the name: a 4-byte value, two 8-byte numbers and two flag bytes make 22. The older
// layout of the second paint lacks one number, which leaves 14.
constexpr uint32_t kNamedPaintFixed = 22;
constexpr uint32_t kOldNamedPaint2Fixed = 14;
constexpr uint32_t kPaintRecord3Size = 68;
// Both limits leave out the terminator. A longer name is cut, and TakeName puts the zero at index
// 255 or 512, so a buffer needs one byte more than its limit.
constexpr uint32_t kMaxGradientName = 255;
constexpr uint32_t kMaxPaintName = 512;

// A named paint inside the style record.
constexpr size_t kNamedValue = 516, kNamedNumber1 = 520, kNamedNumber2 = 528, kNamedFlag1 = 536, kNamedFlag2 = 537;


// The fields sit at byte offsets in a plain byte array, so they are copied rather than reached
// through a cast pointer. They are in the machine's own byte order; the LE functions serve the
// chunk bytes.
uint32_t GetU32(const uint8_t* record, size_t at) {
    uint32_t v;
    std::memcpy(&v, record + at, 4);
    return v;
}
void SetU32(uint8_t* record, size_t at, uint32_t v) { std::memcpy(record + at, &v, 4); }
double GetF64(const uint8_t* record, size_t at) {
    double v;
    std::memcpy(&v, record + at, 8);
    return v;
}
void SetF64(uint8_t* record, size_t at, double v) { std::memcpy(record + at, &v, 8); }

// The name at offset 4 of a chunk of `size` bytes: 331 unless the chunk also
// holds `fixed` bytes after it. Returns the bytes after the name.
const uint8_t* TakeName(const uint8_t* chunk, uint32_t size, uint32_t fixed, char* name, uint32_t room) {
    const uint32_t n = LoadLE16(chunk + 4);
    // Each subtraction runs only after the test before it has passed, so none can wrap below zero.
    // With size 50 and fixed 14, a name of 30 bytes just fits (50 - 6 - 30 = 14) and one of 31
    // throws.
    if (size < 6 || size - 6 < n || size - 6 - n < fixed) ThrowQuorError(eErrBadNativeData);
    const uint32_t kept = std::min(n, room);
    std::memcpy(name, chunk + 6, kept);
    name[kept] = '\0';
    // Steps over the full stored length, not the shortened copy: a 600-byte name keeps 512 bytes,
    // yet the fixed part is still found 600 bytes on.
    return chunk + 6 + n;
}

// The older full layout: 29 bytes after the name, two of the four values.
void GetOldGradientFixed(const uint8_t* f, SGradientData& g, uint16_t& colourCount, uint16_t& opacityCount) {
    // Offsets count from the gradient number, which the caller reads from the first 4 bytes. The
    // two stored values fill both pairs, so 10 and 20 become 10, 20, 10, 20.
    g.bFlag = OneIfSet(f[4]);
    const uint32_t a = LoadLE32(f + 5), b = LoadLE32(f + 9);
    g.anValues[0] = a;
    g.anValues[1] = b;
    g.anValues[2] = a;
    g.anValues[3] = b;
    g.dValue = LoadLEDouble(f + 13);
    g.wValue = LoadLE16(f + 21);
    g.nValue16 = LoadLE16(f + 23);
    colourCount = LoadLE16(f + 25);
    opacityCount = LoadLE16(f + 27);
}

// Leaves bytes 0 to 3 to the caller, which stores the gradient number there. Only the first two of
// the four values are kept; after a read, the last two are copies of them.
void PutOldGradientFixed(uint8_t* f, const SGradientData& g) {
    f[4] = OneIfOne(g.bFlag);
    StoreLE32(f + 5, g.anValues[0]);
    StoreLE32(f + 9, g.anValues[1]);
    StoreLEDouble(f + 13, g.dValue);
    StoreLE16(f + 21, g.wValue);
    StoreLE16(f + 23, uint16_t(g.nValue16));
    StoreLE16(f + 25, g.wColorStopCount);
    StoreLE16(f + 27, g.wOpacityStopCount);
}

// `olderOnly`: version 5 knows neither the short form nor the 37-byte layout.
void ReadGradient(SLmdDecodeContext& context, SShapeStyle& style, uint64_t end, bool olderOnly) {
    uint32_t size = 0;
    uint16_t colourCount = 0, opacityCount = 0;
    {
        CLockedBlock chunk =
            CLockedBlock::Lock(LoadChunk(context, end, olderOnly ? kOldGradientFixed : kShortGradientSize, &size));
        const uint8_t* p = chunk.Data();
        // A full gradient chunk needs at least 6 + 29 = 35 bytes, so a size of 16 can only be the
        // short form. That form has no name and no stops, and oGradient is left as it was.
        if (!olderOnly && size == kShortGradientSize) {
            style.nGradientNumber = int32_t(LoadLE32(p + 4));
            style.dGradientShort = LoadLEDouble(p + 8);
            return;
        }
        SGradientData& g = style.oGradient;
        // With a 5-byte name, a size of 40 leaves 40 - 6 - 5 = 29 bytes and means the older
        // layout, while 48 leaves 37 and means the current one. Sizes in between count as current
        // and fail in TakeName.
        const uint32_t n = LoadLE16(p + 4);
        // The older layout has 29 bytes after the name, the current one 37.
        const bool old = olderOnly || (size - 6 >= n && size - 6 - n <= kOldGradientFixed);
        const uint8_t* f = TakeName(p, size, old ? kOldGradientFixed : kGradientFixed, g.szName, kMaxGradientName);
        style.nGradientNumber = int32_t(LoadLE32(f));
        if (old)
            GetOldGradientFixed(f, g, colourCount, opacityCount);
        else
            GetGradientFixed(f + 4, g, colourCount, opacityCount);
    }
    // The stops follow the chunk in the file and their counts come from its fixed part, so the
    // chunk has to be read first.
    ReadGradientStops(context, end, style.oGradient, colourCount, opacityCount);
}

// `olderOnly`: version 5 keeps the second named paint in its older layout only.
void ReadNamedPaint(SLmdDecodeContext& context, uint8_t* paint, uint64_t end, bool second, bool olderOnly) {
    uint32_t size = 0;
    CLockedBlock chunk =
        CLockedBlock::Lock(LoadChunk(context, end, second ? kOldNamedPaint2Fixed : kNamedPaintFixed, &size));
    const uint8_t* p = chunk.Data();
    const uint32_t n = LoadLE16(p + 4);
    // Only the second paint has two layouts. With a 3-byte name, a size of 23 leaves 14 bytes and
    // is the older one; 31 leaves 22 and is the current one.
    const bool old = second && (olderOnly || (size - 6 >= n && size - 6 - n <= kOldNamedPaint2Fixed));
    const uint8_t* f = TakeName(p, size, old ? kOldNamedPaint2Fixed : kNamedPaintFixed, reinterpret_cast<char*>(paint),
                                kMaxPaintName);
    SetU32(paint, kNamedValue, LoadLE32(f));
    SetF64(paint, kNamedNumber1, LoadLEDouble(f + 4));
    if (old) {
        // The older layout does not store the second number, so it is set to 1.0 and the flags
        // move up to bytes 12 and 13.
        SetF64(paint, kNamedNumber2, 1.0);
        paint[kNamedFlag1] = OneIfSet(f[12]);
        paint[kNamedFlag2] = OneIfSet(f[13]);
    } else {
        SetF64(paint, kNamedNumber2, LoadLEDouble(f + 12));
        paint[kNamedFlag1] = OneIfSet(f[20]);
        paint[kNamedFlag2] = OneIfSet(f[21]);
    }
}

void ReadPaintRecord3(SLmdDecodeContext& context, uint8_t* record, uint64_t end) {
    CLockedBlock chunk = CLockedBlock::Lock(LoadChunk(context, end, kPaintRecord3Size));
    const uint8_t* p = chunk.Data();
    SetU32(record, 0, LoadLE32(p + 4));
    // Two bytes in the chunk widen to four in the record, so the fields after it lie 2 bytes
    // earlier in the chunk's favour: chunk offset 10 is record offset 8. After the two flags the
    // record skips 2 bytes, and from 28 on both offsets agree.
    SetU32(record, 4, LoadLE16(p + 8));
    for (int i = 0; i < 4; ++i) SetU32(record, 8 + 4 * i, LoadLE32(p + 10 + 4 * i));
    record[24] = OneIfSet(p[26]);
    record[25] = OneIfSet(p[27]);
    for (int i = 0; i < 10; ++i) SetU32(record, 28 + 4 * i, LoadLE32(p + 28 + 4 * i));
}

// `old`: the 14-byte layout without the second number.
void AppendNamedPaint(std::vector<uint8_t>& bytes, const uint8_t* paint, bool old) {
    // The search stops at 512 bytes, so a name that fills its field without a terminator is still
    // measured within it.
    const uint32_t n = uint32_t(strnlen(reinterpret_cast<const char*>(paint), kMaxPaintName));
    std::vector<uint8_t> chunk(6 + n + (old ? kOldNamedPaint2Fixed : kNamedPaintFixed));
    StoreLE32(chunk.data(), uint32_t(chunk.size()));
    StoreLE16(chunk.data() + 4, uint16_t(n));
    std::memcpy(chunk.data() + 6, paint, n);
    uint8_t* f = chunk.data() + 6 + n;
    StoreLE32(f, GetU32(paint, kNamedValue));
    StoreLEDouble(f + 4, GetF64(paint, kNamedNumber1));
    if (old) {
        f[12] = OneIfOne(paint[kNamedFlag1]);
        f[13] = OneIfOne(paint[kNamedFlag2]);
    } else {
        StoreLEDouble(f + 12, GetF64(paint, kNamedNumber2));
        f[20] = OneIfOne(paint[kNamedFlag1]);
        f[21] = OneIfOne(paint[kNamedFlag2]);
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
}

// `old`: the 29-byte full layout whatever the number says, as version 5 keeps it.
void AppendGradient(std::vector<uint8_t>& bytes, const SShapeStyle& style, bool old) {
    // A number of 0 or more is written as the number and one value alone. A negative one, such as
    // -1, needs the full chunk with name and stops.
    if (!old && style.nGradientNumber >= 0) {
        uint8_t chunk[kShortGradientSize];
        StoreLE32(chunk, kShortGradientSize);
        StoreLE32(chunk + 4, uint32_t(style.nGradientNumber));
        StoreLEDouble(chunk + 8, style.oGradient.dValue);
        bytes.insert(bytes.end(), chunk, chunk + sizeof chunk);
        return;
    }
    const SGradientData& g = style.oGradient;
    const uint32_t n = uint32_t(strnlen(g.szName, kMaxGradientName));
    std::vector<uint8_t> chunk(6 + n + (old ? kOldGradientFixed : kGradientFixed));
    StoreLE32(chunk.data(), uint32_t(chunk.size()));
    StoreLE16(chunk.data() + 4, uint16_t(n));
    std::memcpy(chunk.data() + 6, g.szName, n);
    StoreLE32(chunk.data() + 6 + n, uint32_t(style.nGradientNumber));
    // The two helpers count from different places: the older one from the number at 6 + n, the
    // current one from the byte after it, 10 + n.
    if (old)
        PutOldGradientFixed(chunk.data() + 6 + n, g);
    else
        PutGradientFixed(chunk.data() + 10 + n, g);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    AppendGradientStops(bytes, g);
}

void AppendPaintRecord3(std::vector<uint8_t>& bytes, const uint8_t* record) {
    uint8_t chunk[kPaintRecord3Size];
    StoreLE32(chunk, kPaintRecord3Size);
    StoreLE32(chunk + 4, GetU32(record, 0));
    StoreLE16(chunk + 8, uint16_t(GetU32(record, 4)));
    for (int i = 0; i < 4; ++i) StoreLE32(chunk + 10 + 4 * i, GetU32(record, 8 + 4 * i));
    chunk[26] = OneIfSet(record[24]);
    chunk[27] = OneIfSet(record[25]);
    for (int i = 0; i < 10; ++i) StoreLE32(chunk + 28 + 4 * i, GetU32(record, 28 + 4 * i));
    bytes.insert(bytes.end(), chunk, chunk + sizeof chunk);
}

// Version 4 keeps a colour and nothing else: the kinds chunk, then always a
// colour chunk, which must hold the colour when the kinds name it.
void ReadColourOnlyStyle(SLmdDecodeContext& context, SShapeStyle& style, uint64_t end) {
    SLmdBlockHeader header;
    ReadNestedBlock(context, header, kPaintStyleBlock, end, kKindsChunkSize);
    {
        CLockedBlock first = CLockedBlock::Lock(header.hBody);
        // Drops the header's reference while the lock still holds the block, so the memory lasts
        // until the end of this scope.
        header.hBody = QMM_NULL;
        style.wPaintKinds = LoadLE16(first.Data() + 4);
    }
    uint32_t size = 0;
    // Asks for no more than the size field, because a style without the colour kind may have a
    // shorter chunk here. The full 12 bytes are demanded only once the colour is to be read.
    CLockedBlock chunk = CLockedBlock::Lock(LoadChunk(context, header.BodyEnd(), kChunkSizeField, &size));
    if (style.wPaintKinds & ePaintColor) {
        if (size < kColorChunkSize) ThrowQuorError(eErrBadNativeData);
        style.dwColor = LoadLE32(chunk.Data() + 4);
        style.dwColorExtra = LoadLE32(chunk.Data() + 8);
    }
}

}  // namespace

void ReadPaintStyle(SLmdDecodeContext& context, SShapeStyle& style, uint64_t end) {
    ReadPaintStyle(context, style, end, context.wVersion);
}

// Versions other than 4 and 5 are read in the current form. The version is a parameter so that a
// caller can choose a form that differs from the document's own.
void ReadPaintStyle(SLmdDecodeContext& context, SShapeStyle& style, uint64_t end, uint16_t version) {
    if (version == 4) {
        ReadColourOnlyStyle(context, style, end);
        return;
    }
    const bool five = version == 5;
    SLmdBlockHeader header;
    ReadNestedBlock(context, header, kPaintStyleBlock, end, kKindsChunkSize);
    {
        CLockedBlock first = CLockedBlock::Lock(header.hBody);
        header.hBody = QMM_NULL;
        style.wPaintKinds = LoadLE16(first.Data() + 4);
    }
    const uint64_t blockEnd = header.BodyEnd();
    const uint16_t kinds = style.wPaintKinds;
    if (kinds & ePaintColor) {
        CLockedBlock chunk = CLockedBlock::Lock(LoadChunk(context, blockEnd, kColorChunkSize));
        DWORD colour = LoadLE32(chunk.Data() + 4);
        CColorManager* manager = CColorManager::Instance();
        // Paint colours follow the document's own profile, as its pixels do;
        // version 5 has no profile for them and keeps them as stored.
        if (!five && manager && manager->LMDColorProfile()) manager->TransformColor(colour);
        style.dwColor = colour;
        style.dwColorExtra = LoadLE32(chunk.Data() + 8);
    }
    // These calls must keep the order in which WritePaintStyle appends: each one takes the next
    // chunk at the file position, and a swap would read one kind's bytes as another's.
    if (kinds & ePaintGradient) ReadGradient(context, style, blockEnd, five);
    if (kinds & ePaintNamed1) ReadNamedPaint(context, style.abNamedPaint1, blockEnd, false, five);
    if (kinds & ePaintNamed2) ReadNamedPaint(context, style.abNamedPaint2, blockEnd, true, five);
    if (kinds & ePaintRecord3) ReadPaintRecord3(context, style.abPaintRecord3, blockEnd);
    // Chunks of kinds this reader does not know are passed over.
    MoveToBodyEnd(context, header);
}

void ReadDashStyle(SLmdDecodeContext& context, SShapeDash& dash, uint64_t end) {
    SLmdBlockHeader header;
    ReadNestedBlock(context, header, kDashStyleBlock, end, kDashChunkSize);
    {
        CLockedBlock chunk = CLockedBlock::Lock(header.hBody);
        header.hBody = QMM_NULL;
        const uint8_t* p = chunk.Data();
        dash.nDashCap1 = p[4];
        dash.bDashCap1Flag = OneIfSet(p[5]);
        dash.dDashCap1Value1 = LoadLEDouble(p + 6);
        dash.dDashCap1Value2 = LoadLEDouble(p + 14);
        dash.nDashCap2 = p[22];
        dash.bDashCap2Flag = OneIfSet(p[23]);
        dash.dDashCap2Value1 = LoadLEDouble(p + 24);
        dash.dDashCap2Value2 = LoadLEDouble(p + 32);
        dash.bDashFlag = p[40];
        dash.nDashCount = LoadLE32(p + 41);
    }
    if (dash.nDashCount == 0) return;
    vcQFile& file = *context.pFile;
    // Each dash takes 4 bytes. The count is tested against 0xFFFFFFFF / 4 first, so that count * 4
    // still fits the 32-bit argument of the second test.
    const uint64_t count = dash.nDashCount;
    // The pattern follows the chunk directly and must lie inside the block.
    if (count > 0xFFFFFFFFu / 4 ||
        FewerBytesLeft(file, uint32_t(std::min<uint64_t>(header.BodyEnd(), 0xFFFFFFFFu)), uint32_t(count * 4))) {
        // Cleared before the throw, because the caller keeps the record after a failure and would
        // otherwise hold a count without a pattern.
        dash.nDashCount = 0;
        ThrowQuorError(eErrBadNativeData);
    }
    CLockedBlock pattern = CLockedBlock::Allocate(size_t(count) * 4);
    ReadBytes(file, pattern.Data(), uint32_t(count * 4));
    // The record takes over the block only after its bytes have been read; until then the local
    // object owns it.
    dash.hDashes = pattern.Detach().Detach();
}

void WritePaintStyle(vcQFile& file, const SShapeStyle& style, uint16_t version) {
    // The kinds chunk comes first and the others are appended behind it, so the block goes to the
    // file in a single call once everything is known to be valid.
    std::vector<uint8_t> bytes(kKindsChunkSize);
    StoreLE32(bytes.data(), kKindsChunkSize);
    if (version == 4) {
        // A colour paint always, black where the style has no colour.
        const bool colour = style.wPaintKinds & ePaintColor;
        StoreLE16(bytes.data() + 4, ePaintColor);
        uint8_t chunk[kColorChunkSize];
        StoreLE32(chunk, kColorChunkSize);
        StoreLE32(chunk + 4, colour ? style.dwColor : 0);
        StoreLE32(chunk + 8, colour ? style.dwColorExtra : 0);
        bytes.insert(bytes.end(), chunk, chunk + sizeof chunk);
        WriteChunkBlock(file, kPaintStyleBlock, bytes.data(), uint32_t(bytes.size()));
        return;
    }
    const bool five = version == 5;
    StoreLE16(bytes.data() + 4, style.wPaintKinds);
    const uint16_t kinds = style.wPaintKinds;
    if (kinds & ePaintColor) {
        uint8_t chunk[kColorChunkSize];
        StoreLE32(chunk, kColorChunkSize);
        StoreLE32(chunk + 4, style.dwColor);
        StoreLE32(chunk + 8, style.dwColorExtra);
        bytes.insert(bytes.end(), chunk, chunk + sizeof chunk);
    }
    if (kinds & ePaintGradient) AppendGradient(bytes, style, five);
    if (kinds & ePaintNamed1) AppendNamedPaint(bytes, style.abNamedPaint1, false);
    if (kinds & ePaintNamed2) AppendNamedPaint(bytes, style.abNamedPaint2, five);
    if (kinds & ePaintRecord3) AppendPaintRecord3(bytes, style.abPaintRecord3);
    WriteChunkBlock(file, kPaintStyleBlock, bytes.data(), uint32_t(bytes.size()));
}

void WriteDashStyle(vcQFile& file, const SShapeDash& dash) {
    CLockedBlock pattern;
    if (dash.nDashCount > 0) {
        pattern = CLockedBlock(dash.hDashes);
        // Checked before any output. The count limit comes before the size comparison, and a
        // pattern block larger than the count needs is accepted, with only the counted dashes
        // written.
        if (!pattern || dash.nDashCount > 0xFFFFFFFFu / 4 || pattern.Size() < size_t(dash.nDashCount) * 4)
            ThrowQuorError(eErrInvalidParameter);
    }
    std::vector<uint8_t> bytes(kDashChunkSize);
    uint8_t* p = bytes.data();
    // The chunk states 45 bytes without the pattern that follows it. Three dashes give a block
    // body of 45 + 12 = 57 bytes.
    StoreLE32(p, kDashChunkSize);
    p[4] = uint8_t(dash.nDashCap1);
    p[5] = OneIfOne(dash.bDashCap1Flag);
    StoreLEDouble(p + 6, dash.dDashCap1Value1);
    StoreLEDouble(p + 14, dash.dDashCap1Value2);
    p[22] = uint8_t(dash.nDashCap2);
    p[23] = OneIfOne(dash.bDashCap2Flag);
    StoreLEDouble(p + 24, dash.dDashCap2Value1);
    StoreLEDouble(p + 32, dash.dDashCap2Value2);
    p[40] = dash.bDashFlag;
    StoreLE32(p + 41, dash.nDashCount);
    if (pattern) bytes.insert(bytes.end(), pattern.Data(), pattern.Data() + size_t(dash.nDashCount) * 4);
    WriteChunkBlock(file, kDashStyleBlock, bytes.data(), uint32_t(bytes.size()));
}

void ReadStrokeStyles(SLmdDecodeContext& context, SStrokeGroup& group, uint64_t end) {
    ReadPaintStyle(context, group.styStroke, end);
    ReadPaintStyle(context, group.styFill, end);
    // Version 4 has no dash style.
    if (context.wVersion != 4) ReadDashStyle(context, group.dashStyle, end);
}

// Writes in the order ReadStrokeStyles reads. Each block is built and written on its own, so a bad
// dash pattern throws after both paint blocks are in the file.
void WriteStrokeStyles(vcQFile& file, const SStrokeGroup& group, uint16_t version) {
    WritePaintStyle(file, group.styStroke, version);
    WritePaintStyle(file, group.styFill, version);
    if (version != 4) WriteDashStyle(file, group.dashStyle);
}

}  // namespace lmd
