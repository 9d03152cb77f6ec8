/*
 * Turns the text part of a shape into stored chunks and back. ReadTextShape takes the placement
 * chunk and the element count, then a kind chunk and a data chunk per element; format elements go
 * on to ReadFormat, which finds their fields through a layout table and then reads the paint
 * styles stored behind the chunk. The writing entry points differ in the version they pass to
 * WriteText, which derives chunk sizes and layout from it and follows the same order. Elements sit
 * in one block of fixed-size records, where format elements own styles and dashes.
 */
#include "native/lmdtextshape.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/files/QFile.h"
#include "framework/host/ShapeStyle.h"
#include "native/lmdshapestyle.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"

namespace lmd {

namespace {

// The length field counts itself: 4 + 1 + 4 + 4 + 9 * 8 = 85 bytes up to the end of the matrix;
// from version 7 a flag byte and an f64 make it 94.
constexpr uint32_t kTextChunk = 94;
constexpr uint32_t kTextChunk6 = 85;
constexpr uint32_t kCountChunkSize = 8;
constexpr uint32_t kKindChunkSize = 6;
constexpr uint32_t kCodeChunkSize = 8;
constexpr uint32_t kMaxFaceName = 255;
// Versions 4 and 5 also keep a format without its stroke group: flags,
// weight, character set, height, a flag and the spacing after the name.
constexpr uint32_t kColourOnlyFormat = 25;
constexpr uint16_t kColourOnlyStyle = 4;  // and its one paint in version 4's form
constexpr size_t kElementSize = sizeof(STextElement);

enum ETextKind : uint32_t { eKindCharacter = 1, eKindFormat = 2, eKindMarker = 3 };


// Where each field of a format element lies after the face name; -1: the
// layout lacks it. Oldest first.
struct SFormatLayout {
    // Offsets count from the first byte after the name, where flags, weight, character set and
    // height take bytes 0, 4, 8 and 12 in each layout. The miter limit comes last, so size is its
    // offset plus 8: 67 + 8 = 75 in layout A, 96 + 8 = 104 in D.
    uint32_t size;
    bool doubleHeight;
    bool wholeWidth;
    int value32, value12, value72, flag76, spacing, number56, number64;
    int stroked, filled, dashed, width, startCap, startFlag, startCap1, startCap2;
    int endCap, endFlag, endCap1, endCap2, join, miter;
};
// The line width is a 16-bit whole number here. Layout B stores it as an f64, six bytes more (75 +
// 6 = 81), which moves the fields behind it.
constexpr SFormatLayout kLayoutA = {75, false, true, -1, -1, -1, 16, 17, -1, -1, 25, 26, 27, 28,
                                    30, 31, 32, 40, 48, 49, 50, 58, 66, 67};
constexpr SFormatLayout kLayoutB = {81, false, false, -1, -1, -1, 16, 17, -1, -1, 25, 26, 27, 28,
                                    36, 37, 38, 46, 54, 55, 56, 64, 72, 73};
// Adds two single bytes before the flag and two f64 after the spacing: 81 + 2 + 16 = 99.
constexpr SFormatLayout kLayoutC = {99, false, false, -1, 16, 17, 18, 19, 27, 35, 43, 44, 45, 46,
                                    54, 55, 56, 64, 72, 73, 74, 82, 90, 91};
// The height becomes an f64, four bytes more, and another single byte follows it: 99 + 4 + 1 =
// 104.
constexpr SFormatLayout kLayoutD = {104, true, false, 20, 21, 22, 23, 24, 32, 40, 48, 49, 50, 51,
                                    59, 60, 61, 69, 77, 78, 79, 87, 95, 96};

// The layout for the bytes after the name: the one their count names,
// or, where they do not hold it, the next older one they hold.
const SFormatLayout* LayoutFor(uint32_t rest) {
    // For example, 90 bytes name layout C, which needs 99, so the search settles on B with 81 and
    // the last nine bytes go unread; 120 bytes give D.
    const SFormatLayout* named = rest <= 75 ? &kLayoutA : rest <= 81 ? &kLayoutB : rest <= 99 ? &kLayoutC : &kLayoutD;
    for (const SFormatLayout* l : {&kLayoutD, &kLayoutC, &kLayoutB, &kLayoutA})
        if (l->size <= named->size && l->size <= rest) return l;
    return nullptr;
}

// A font height as the layouts without an f64 keep it: truncated toward
// zero, held at the ends of the i32 range.
int32_t WholeHeight(double height) {
    const double h = std::trunc(height);
    // NaN fails both comparisons, so it is tested first; converting it or a value beyond the range
    // to int32_t would be undefined. -12.7 gives -12 and 3e9 gives 2147483647.
    return std::isnan(h) ? 0 : h >= 2147483647.0 ? INT32_MAX : h <= -2147483648.0 ? INT32_MIN : int32_t(h);
}

// `e` is the record in the element block itself, holding its initial values: fields a layout lacks
// keep those, and the caller's cleanup can reach styles as soon as they are set.
void ReadFormat(SLmdDecodeContext& context, const uint8_t* p, uint32_t size, STextElement& e, bool shapeFlag0,
                uint64_t end) {
    if (size < 6) ThrowQuorError(eErrBadNativeData);
    const uint32_t n = LoadLE16(p + 4);
    // The check above makes size at least 6, so neither this subtraction nor the one for `rest`
    // can wrap around.
    if (size - 6 < n) ThrowQuorError(eErrBadNativeData);
    const uint32_t rest = size - 6 - n;
    const uint16_t version = context.wVersion;
    const bool older = IsVersion4Or5(version);
    // Version 5 keeps layout A, or the colour-only form when no more than its bytes follow the name.
    const bool colourOnly = version == 4 || (version == 5 && rest <= kColourOnlyFormat);
    const SFormatLayout* l = colourOnly     ? nullptr
                             : version == 5 ? (rest >= kLayoutA.size ? &kLayoutA : nullptr)
                                            : LayoutFor(rest);
    // In version 5, 25 bytes select the colour-only form and 75 or more select layout A; 26 to 74
    // fit neither and are refused, as are fewer than 25.
    if (colourOnly ? rest < kColourOnlyFormat : !l) ThrowQuorError(eErrBadNativeData);
    // A longer name is cut, but the fields are still found behind its full stored length `n`, not
    // behind the kept part.
    const uint32_t kept = std::min(n, kMaxFaceName);
    std::memcpy(e.szFaceName, p + 6, kept);
    e.szFaceName[kept] = '\0';
    const uint8_t* f = p + 6 + n;
    const uint32_t flags = LoadLE32(f);
    e.bItalic = flags & 1;
    e.bStrikeOut = (flags >> 1) & 1;
    e.bUnderline = (flags >> 2) & 1;
    if (!older) {
        e.bFormatFlag3 = (flags >> 3) & 1;
        e.bFormatFlag4 = l == &kLayoutA ? uint8_t(shapeFlag0) : uint8_t((flags >> 4) & 1);
    }
    e.nWeight = LoadLE32(f + 4);
    e.nCharSet = LoadLE32(f + 8);
    e.dFontHeight = l && l->doubleHeight ? LoadLEDouble(f + 12) : double(int32_t(LoadLE32(f + 12)));
    if (colourOnly) {
        e.bFormatFlag76 = OneIfSet(f[16]);
        e.dCharSpacing = LoadLEDouble(f + 17);
        // The characters' colour is the only paint; version 4 also gives the shape's flag here.
        if (version == 4) e.bFormatFlag4 = uint8_t(shapeFlag0);
        e.oStrokeGroup.bFilled = 1;
        ReadPaintStyle(context, e.oStrokeGroup.styFill, end, kColourOnlyStyle);
        return;
    }
    if (l->value32 >= 0) e.dwFormatValue32 = f[l->value32];
    if (l->value12 >= 0) e.dwFormatValue12 = f[l->value12];
    if (l->value72 >= 0) e.dwFormatValue72 = f[l->value72];
    e.bFormatFlag76 = OneIfSet(f[l->flag76]);
    e.dCharSpacing = LoadLEDouble(f + l->spacing);
    if (l->number56 >= 0) e.dFormatValue56 = LoadLEDouble(f + l->number56);
    if (l->number64 >= 0) e.dFormatValue64 = LoadLEDouble(f + l->number64);
    SStrokeGroup& g = e.oStrokeGroup;
    g.bStroked = OneIfSet(f[l->stroked]);
    g.bFilled = OneIfSet(f[l->filled]);
    g.bDashed = OneIfSet(f[l->dashed]);
    g.dLineWidth = l->wholeWidth ? double(LoadLE16(f + l->width)) : LoadLEDouble(f + l->width);
    g.nStartCap = f[l->startCap];
    g.bStartCapFlag = OneIfSet(f[l->startFlag]);
    g.dStartCap1 = LoadLEDouble(f + l->startCap1);
    g.dStartCap2 = LoadLEDouble(f + l->startCap2);
    g.nEndCap = f[l->endCap];
    g.bEndCapFlag = OneIfSet(f[l->endFlag]);
    g.dEndCap1 = LoadLEDouble(f + l->endCap1);
    g.dEndCap2 = LoadLEDouble(f + l->endCap2);
    g.nJoin = f[l->join];
    g.dMiterLimit = LoadLEDouble(f + l->miter);
    // The styles are no part of the chunk: they follow it in the file and must be consumed before
    // the next element's kind chunk can be read.
    ReadStrokeStyles(context, g, end);
}

// `version` 4 writes the colour-only form; versions 4 and 5 keep format flags 3 and 4 out.
void WriteFormat(vcQFile& file, const STextElement& e, const SFormatLayout& l, uint16_t version) {
    const bool colourOnly = version == 4;
    const uint32_t n = uint32_t(strnlen(e.szFaceName, kMaxFaceName));
    // Sized exactly, with the length field counted: the name "Arial" gives 6 + 5 + 104 = 115 bytes
    // in layout D and 6 + 5 + 25 = 36 in the colour-only form.
    std::vector<uint8_t> chunk(6 + n + (colourOnly ? kColourOnlyFormat : l.size));
    StoreLE32(chunk.data(), uint32_t(chunk.size()));
    StoreLE16(chunk.data() + 4, uint16_t(n));
    std::memcpy(chunk.data() + 6, e.szFaceName, n);
    uint8_t* f = chunk.data() + 6 + n;
    uint32_t flags = (e.bItalic ? 1u : 0u) | (e.bStrikeOut ? 2u : 0u) | (e.bUnderline ? 4u : 0u);
    if (!IsVersion4Or5(version)) flags |= (e.bFormatFlag3 ? 8u : 0u) | (e.bFormatFlag4 ? 16u : 0u);
    StoreLE32(f, flags);
    StoreLE32(f + 4, e.nWeight);
    StoreLE32(f + 8, e.nCharSet);
    // Version 4 arrives here with layout A, whose i32 height is what the colour-only form needs:
    // its flag then sits at 16 and its spacing at 17 to 24.
    if (l.doubleHeight)
        StoreLEDouble(f + 12, e.dFontHeight);
    else
        StoreLE32(f + 12, uint32_t(WholeHeight(e.dFontHeight)));
    if (colourOnly) {
        f[16] = e.bFormatFlag76;
        StoreLEDouble(f + 17, e.dCharSpacing);
        WriteBytes(file, chunk.data(), uint32_t(chunk.size()));
        WritePaintStyle(file, e.oStrokeGroup.styFill, kColourOnlyStyle);
        return;
    }
    // These 32-bit values are stored in one byte each, so just the low eight bits survive: 300
    // would come back as 44.
    if (l.value32 >= 0) f[l.value32] = uint8_t(e.dwFormatValue32);
    if (l.value12 >= 0) f[l.value12] = uint8_t(e.dwFormatValue12);
    if (l.value72 >= 0) f[l.value72] = uint8_t(e.dwFormatValue72);
    f[l.flag76] = e.bFormatFlag76;
    StoreLEDouble(f + l.spacing, e.dCharSpacing);
    if (l.number56 >= 0) StoreLEDouble(f + l.number56, e.dFormatValue56);
    if (l.number64 >= 0) StoreLEDouble(f + l.number64, e.dFormatValue64);
    const SStrokeGroup& g = e.oStrokeGroup;
    f[l.stroked] = OneIfOne(g.bStroked);
    f[l.filled] = OneIfOne(g.bFilled);
    f[l.dashed] = OneIfOne(g.bDashed);
    if (l.wholeWidth)
        StoreLE16(f + l.width, WholeWidth(g.dLineWidth));
    else
        StoreLEDouble(f + l.width, g.dLineWidth);
    f[l.startCap] = uint8_t(g.nStartCap);
    f[l.startFlag] = OneIfOne(g.bStartCapFlag);
    StoreLEDouble(f + l.startCap1, g.dStartCap1);
    StoreLEDouble(f + l.startCap2, g.dStartCap2);
    f[l.endCap] = uint8_t(g.nEndCap);
    f[l.endFlag] = OneIfOne(g.bEndCapFlag);
    StoreLEDouble(f + l.endCap1, g.dEndCap1);
    StoreLEDouble(f + l.endCap2, g.dEndCap2);
    f[l.join] = uint8_t(g.nJoin);
    StoreLEDouble(f + l.miter, g.dMiterLimit);
    WriteBytes(file, chunk.data(), uint32_t(chunk.size()));
    WriteStrokeStyles(file, g, version);
}

// Drops what the first `count` elements own.
void FreeElements(uint8_t* elements, uint32_t count) {
    // Works on a copy of each record. The released pointers stay in the block, so it has to be
    // discarded afterwards and not passed here again.
    for (uint32_t i = 0; i < count; ++i) {
        STextElement e;
        std::memcpy(static_cast<void*>(&e), elements + size_t(i) * kElementSize, kElementSize);
        if (e.nKind != eKindFormat) continue;
        FreeShapeStyle(&e.oStrokeGroup.styStroke);
        FreeShapeStyle(&e.oStrokeGroup.styFill);
        if (e.oStrokeGroup.dashStyle.hDashes) e.oStrokeGroup.dashStyle.hDashes->Release();
    }
}

// `version` picks the text chunk and the format layout.
void WriteText(SLmdWriteContext& context, const SShapeData& shape, uint16_t version) {
    if (shape.cbTypeData != kTextTypeData) ThrowQuorError(eErrInvalidParameter);
    CLockedBlock elements;
    if (shape.nElementCount > 0) {
        elements = CLockedBlock(shape.hElements);
        if (!elements || elements.Size() < size_t(shape.nElementCount) * kElementSize)
            ThrowQuorError(eErrInvalidParameter);
    }
    vcQFile& file = *context.pFile;
    // Filled for the longest form whatever the version; below version 7 just the first 85 bytes
    // are written, which drops bTextFlag and dTextValue.
    uint8_t chunk[kTextChunk] = {};
    const uint32_t size = version < 7 ? kTextChunk6 : kTextChunk;
    StoreLE32(chunk, size);
    chunk[4] = shape.nAlignment;
    StoreLE32(chunk + 5, shape.dwTextValue1);
    StoreLE32(chunk + 9, shape.dwTextValue2);
    for (int i = 0; i < 9; ++i) StoreLEDouble(chunk + 13 + 8 * i, shape.adTextMatrix[i]);
    chunk[85] = shape.bTextFlag;
    StoreLEDouble(chunk + 86, shape.dTextValue);
    WriteBytes(file, chunk, size);
    uint8_t count[kCountChunkSize];
    StoreLE32(count, kCountChunkSize);
    StoreLE32(count + 4, shape.nElementCount);
    WriteBytes(file, count, sizeof count);
    // The writer goes by version, but outside versions 4 and 5 the reader goes by byte count, so
    // the layouts must keep distinct sizes to be told apart.
    const SFormatLayout& layout = version <= 5 ? kLayoutA : version == 6 ? kLayoutB : version >= 8 ? kLayoutD : kLayoutC;
    for (uint32_t i = 0; i < shape.nElementCount; ++i) {
        STextElement e;
        std::memcpy(static_cast<void*>(&e), elements.Data() + size_t(i) * kElementSize, kElementSize);
        if (e.nKind < eKindCharacter || e.nKind > eKindMarker) ThrowQuorError(eErrInvalidParameter);
        uint8_t kind[kKindChunkSize];
        StoreLE32(kind, kKindChunkSize);
        StoreLE16(kind + 4, uint16_t(e.nKind));
        WriteBytes(file, kind, sizeof kind);
        if (e.nKind == eKindFormat) {
            WriteFormat(file, e, layout, version);
        } else {
            uint8_t code[kCodeChunkSize];
            StoreLE32(code, kCodeChunkSize);
            StoreLE32(code + 4, e.dwCode);
            WriteBytes(file, code, sizeof code);
        }
    }
}

}  // namespace

void ReadTextShape(SLmdDecodeContext& context, SShapeData& shape, bool shapeFlag0, uint64_t end) {
    shape.cbTypeData = kTextTypeData;
    const bool six = context.wVersion < 7;
    {
        CLockedBlock chunk = CLockedBlock::Lock(LoadChunk(context, end, six ? kTextChunk6 : kTextChunk));
        const uint8_t* p = chunk.Data();
        shape.nAlignment = p[4];
        shape.dwTextValue1 = LoadLE32(p + 5);
        shape.dwTextValue2 = LoadLE32(p + 9);
        for (int i = 0; i < 9; ++i) shape.adTextMatrix[i] = LoadLEDouble(p + 13 + 8 * i);
        if (!six) {
            shape.bTextFlag = p[85];
            shape.dTextValue = LoadLEDouble(p + 86);
        }
    }
    {
        CLockedBlock count = CLockedBlock::Lock(LoadChunk(context, end, kCountChunkSize));
        shape.nElementCount = LoadLE32(count.Data() + 4);
    }
    const uint32_t count = shape.nElementCount;
    if (count == 0) return;
    // Each element takes a kind chunk and a data chunk of at least ten bytes
    // together: a count the data cannot hold allocates nothing.
    constexpr uint32_t kLeastPerElement = kKindChunkSize + 4;
    // The second test must precede the 32-bit product in the third: a count of 429496730 times 10
    // is 4294967300, which would wrap to 4 and pass as a tiny demand.
    if (uint64_t(count) * kElementSize > 0xFFFFFFFFu || uint64_t(count) * kLeastPerElement > 0xFFFFFFFFu ||
        FewerBytesLeft(*context.pFile, uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu)), count * kLeastPerElement))
        ThrowQuorError(eErrBadNativeData);
    CLockedBlock elements = CLockedBlock::Allocate(size_t(count) * kElementSize);
    uint32_t done = 0;
    try {
        for (; done < count; ++done) {
            STextElement e;
            {
                CLockedBlock kind = CLockedBlock::Lock(LoadChunk(context, end, kKindChunkSize));
                e.nKind = LoadLE16(kind.Data() + 4);
            }
            uint32_t size = 0;
            CLockedBlock data = CLockedBlock::Lock(LoadChunk(context, end, 4, &size));
            const uint8_t* p = data.Data();
            // The element is stored before its styles are read, so that a failure frees what they hold.
            uint8_t* slot = elements.Data() + size_t(done) * kElementSize;
            switch (e.nKind) {
                case eKindCharacter:
                case eKindMarker: {
                    if (size < kCodeChunkSize) ThrowQuorError(eErrBadNativeData);
                    const uint32_t code = LoadLE32(p + 4);
                    // A line feed is kept as a carriage return, the line break texts
                    // use; versions 4 and 5 keep it as stored.
                    const bool feed = e.nKind == eKindCharacter && code == 10 && !IsVersion4Or5(context.wVersion);
                    // A marker with the value 10 keeps it. The writer stores 13 as it stands, so a
                    // converted feed is saved as a carriage return.
                    e.dwCode = feed ? 13 : code;
                    std::memcpy(slot, static_cast<const void*>(&e), kElementSize);
                    break;
                }
                case eKindFormat: {
                    std::memcpy(slot, static_cast<const void*>(&e), kElementSize);
                    STextElement* stored = reinterpret_cast<STextElement*>(slot);
                    ReadFormat(context, p, size, *stored, shapeFlag0, end);
                    break;
                }
                default:
                    ThrowQuorError(eErrBadNativeData);
            }
        }
    } catch (...) {
        // done + 1 takes in the element being read, since ReadFormat may have thrown after storing
        // some of its styles in the block.
        FreeElements(elements.Data(), std::min(done + 1, count));
        throw;
    }
    // Ownership passes to the shape here, after the last element; on a failure hElements has not
    // been touched.
    shape.hElements = elements.Detach().Detach();
}

// Versions from 8 on are written as 8 and the rest as 7, so format elements use layout D or C.
void WriteTextShape(SLmdWriteContext& context, const SShapeData& shape) {
    WriteText(context, shape, context.wVersion >= 8 ? 8 : 7);
}
void WriteTextShape6(SLmdWriteContext& context, const SShapeData& shape) { WriteText(context, shape, 6); }
void WriteTextShapeBefore7(SLmdWriteContext& context, const SShapeData& shape, uint16_t version) {
    WriteText(context, shape, version);
}

}  // namespace lmd
