// The older type block of a PSD layer, delivered as one text group.
#include <bit>
#include <new>
#include <cstring>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "interchange/psd/psdr.h"
#include "platform/limits/CheckedSize.h"

namespace psd {
namespace {

// Reads a type block front to back through one cursor and turns it into a single array of text
// elements for the host. DeliverPsdTypeLayer collects the face and style records, then walks the
// character entries twice: once to count the elements and once to fill them. Both walks must apply
// the same rules, because the first sizes the block the second writes into. Characters name a
// style by mark and styles name a face by mark, and FindPsdTypeStyle joins the two when the mark
// changes.
constexpr uint32_t kNameRoom = 200;

struct SPsdTypeFace {
    uint16_t wFaceMark = 0;
    uint8_t bFontNameLength = 0;
    char szFontName[kNameRoom] = {};
    uint8_t bFamilyNameLength = 0;
    char szFamilyName[kNameRoom] = {};
    uint8_t bStyleNameLength = 0;
    char szStyleName[kNameRoom] = {};
    uint16_t wScript = 0;
    uint32_t dwDesignAxes = 0;
};

struct SPsdTypeStyle {
    uint16_t wMark = 0, wFaceMark = 0;
    uint16_t wSizeInteger = 0;
    int32_t nLineSpacing = 0;
    uint16_t wLineValue = 0;
    uint8_t bAutoLeading = 0;
};

double F64(SPsdCursor& c) {
    // The high word is read in its own statement because the operands of | have no fixed order of
    // evaluation. Words 0x3FF00000 and 0 give 1.0.
    const uint64_t high = c.U32();
    return std::bit_cast<double>(high << 32 | c.U32());
}

// A name longer than its field keeps its first 199 bytes.
void ReadName(SPsdCursor& c, uint8_t& length, char (&name)[kNameRoom]) {
    length = c.Byte();
    const uint32_t kept = length < kNameRoom ? length : kNameRoom - 1;
    c.Take(reinterpret_cast<uint8_t*>(name), kept);
    // The dropped tail is still consumed, or the next field would be read from inside the name: a
    // length of 230 keeps 199 bytes and skips 31.
    c.Take(nullptr, length - kept);
    name[kept] = 0;
    if (kept < length) length = uint8_t(kept);
}

// Mark, font type, three names, script and the design-axes count.
constexpr uint32_t kLeastFaceBytes = 2 + 4 + 3 + 2 + 4;
// ReadStyle uses 25 of these bytes; the split cursor drops the last one, so the next record starts
// in the right place.
constexpr uint32_t kStyleBytes = 26;

SPsdTypeFace ReadFace(SPsdCursor& c) {
    SPsdTypeFace face;
    face.wFaceMark = c.U16();
    c.U32();
    ReadName(c, face.bFontNameLength, face.szFontName);
    ReadName(c, face.bFamilyNameLength, face.szFamilyName);
    ReadName(c, face.bStyleNameLength, face.szStyleName);
    face.wScript = c.U16();
    face.dwDesignAxes = c.U32();
    // The product is formed in 64 bits because 0x40000000 axes times 4 would wrap to 0 in 32. Once
    // this has passed, the 32-bit product below cannot wrap.
    if (uint64_t(face.dwDesignAxes) * 4 > c.left) ThrowQuorError(eErrPsdInvalid);
    c.Take(nullptr, face.dwDesignAxes * 4);
    return face;
}

SPsdTypeStyle ReadStyle(SPsdCursor& block) {
    SPsdCursor c = block.Split(kStyleBytes);
    SPsdTypeStyle s;
    s.wMark = c.U16();
    s.wFaceMark = c.U16();
    s.wSizeInteger = c.U16();
    c.Take(nullptr, 6);
    s.nLineSpacing = c.I32();
    s.wLineValue = c.U16();
    c.Take(nullptr, 6);
    s.bAutoLeading = c.Byte();
    return s;
}

// The style of a mark and the face of that style; 325 when either is missing.
void FindPsdTypeStyle(uint16_t mark, const std::vector<SPsdTypeStyle>& styles, const std::vector<SPsdTypeFace>& faces,
                      size_t* style, size_t* face) {
    for (size_t s = 0; s < styles.size(); ++s) {
        if (styles[s].wMark != mark) continue;
        for (size_t f = 0; f < faces.size(); ++f)
            if (faces[f].wFaceMark == styles[s].wFaceMark) {
                *style = s;
                *face = f;
                return;
            }
        // The first style with the mark decides: if its face is missing, later styles with the
        // same mark are not tried.
        break;
    }
    ThrowQuorError(eErrPsdInvalid);
}

struct SEntry {
    uint16_t wChar;  // a double-byte character keeps its lead byte
    uint16_t wMark;
};

// A carriage return ends a line, and so does a line feed unless it is the
// second half of a carriage return and line feed.
bool EndsLine(const std::vector<SEntry>& entries, size_t at) {
    const uint16_t ch = entries[at].wChar;
    // The sequence 13, 10 ends one line, at the 13, while 10, 10 ends two.
    return ch == 13 || (ch == 10 && !(at > 0 && entries[at - 1].wChar == 13));
}

struct SColour {
    uint8_t red = 0, green = 0, blue = 0;
};

void FillStyleRun(STextElement& e, const SPsdTypeStyle& s, const SPsdTypeFace& f, double scale, SColour colour) {
    e.nKind = 2;
    // The style name must match exactly, case included; any other name, such as "Semibold", comes
    // out upright at weight 400.
    const bool bold = !std::strcmp(f.szStyleName, "Bold") || !std::strcmp(f.szStyleName, "Bold Italic");
    e.bItalic = !std::strcmp(f.szStyleName, "Italic") || !std::strcmp(f.szStyleName, "Bold Italic");
    e.nWeight = bold ? 700 : 400;
    e.nCharSet = 1;
    // Adding 0.5 before the cast rounds to the nearest whole number: size 11 at scale 1.5 is 16.5
    // and becomes 17.
    e.dFontHeight = static_cast<int32_t>(s.wSizeInteger * scale + 0.5);
    // The leading and its automatic flag sit behind the size fields.
    if (s.bAutoLeading) {
        e.bFormatFlag76 = 1;
        e.dCharSpacing = 0;
    } else {
        // Depends on dFontHeight, so the height has to be set first. An nLineSpacing of 65500
        // comes to about one font height.
        e.dCharSpacing = s.nLineSpacing * (2.0 / 131) * e.dFontHeight * 0.001;
    }
    // Copies all 200 bytes, terminator included, so szFaceName must have at least kNameRoom bytes.
    std::memcpy(e.szFaceName, f.szFamilyName, sizeof f.szFamilyName);
    // The characters' colour is the interior paint.
    e.oStrokeGroup.bFilled = 1;
    e.oStrokeGroup.styFill.wPaintKinds = 1;
    // Red sits in the low byte: 255, 128, 0 becomes 0x000080FF.
    e.oStrokeGroup.styFill.dwColor = uint32_t(colour.red) | uint32_t(colour.green) << 8 | uint32_t(colour.blue) << 16;
    e.oStrokeGroup.styFill.dwColorExtra = 0xFFFFFFFF;
}

}  // namespace

void DeliverPsdTypeLayer(const uint8_t* data, uint32_t length, double resolution, uint32_t unit,
                         tSFILECALLBACKS* host) {
    SPsdCursor c{data, length};
    const uint16_t version = c.U16();
    double transform[6];
    for (double& v : transform) v = F64(c);
    const uint16_t fontVersion = c.U16();
    if (version != 1 && fontVersion != 6) ThrowQuorError(eErrPsdInvalid);

    const uint16_t faceCount = c.U16();
    // Tested before the reserve, so a short block cannot ask for 65535 face records of over 600
    // bytes each.
    if (uint64_t(faceCount) * kLeastFaceBytes > c.left) ThrowQuorError(eErrPsdInvalid);
    std::vector<SPsdTypeFace> faces;
    faces.reserve(faceCount);
    for (uint16_t i = 0; i < faceCount; ++i) faces.push_back(ReadFace(c));

    const uint16_t styleCount = c.U16();
    if (uint64_t(styleCount) * kStyleBytes > c.left) ThrowQuorError(eErrPsdInvalid);
    std::vector<SPsdTypeStyle> styles;
    styles.reserve(styleCount);
    for (uint16_t i = 0; i < styleCount; ++i) styles.push_back(ReadStyle(c));

    // The reads and skips below add up to exactly 36 bytes; a changed skip shifts the fields after
    // it.
    SPsdCursor text = c.Split(36);
    text.Take(nullptr, 6);
    const uint32_t charCount = text.U32();
    text.Take(nullptr, 16);
    const uint16_t lineCount = text.U16();
    text.Take(nullptr, 6);
    const uint16_t alignment = text.U16();
    // The headers of the second and later lines take two entries each.
    const uint16_t entryCount = static_cast<uint16_t>(charCount + 2u * (lineCount - 1u));
    if (uint64_t(entryCount) * 4 > c.left) ThrowQuorError(eErrPsdInvalid);
    std::vector<SEntry> entries(entryCount);
    // lines starts at 1 for the element that opens the first line. The text A, B, return, C with C
    // in a second style counts 2 lines, 3 printable and 2 changes, so 7 elements.
    uint32_t lines = 1, printable = 0, changes = 0;
    uint16_t previous = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        SEntry& e = entries[i];
        e.wChar = c.U16();
        e.wMark = c.U16();
        if (EndsLine(entries, i)) ++lines;
        if (e.wChar >= 32) {
            ++printable;
            if (e.wMark != previous) ++changes;
            previous = e.wMark;
        }
    }

    SColour colour;
    const uint16_t space = c.U16();
    uint16_t components[4];
    for (uint16_t& v : components) v = c.U16();
    // Any space but HSB is read as RGB: files this library wrote before hold
    // RGB values under space 2.
    if (space == 1)
        HsbToRgb(components[0], components[1], components[2], &colour.red, &colour.green, &colour.blue);
    else
        colour = SColour{uint8_t(components[0] >> 8), uint8_t(components[1] >> 8), uint8_t(components[2] >> 8)};
    const bool antiAlias = c.Byte() != 0;

    double scale = 1.0;
    // Unit 1 at 144 gives a scale of 2, so size 12 becomes 24. Unit 2 adds the factor 2.54, from
    // centimetres to inches.
    if (unit == 1) scale = resolution * (1.0 / 72);
    if (unit == 2) scale = resolution * (2.54 / 72);

    // An entry adds at most two elements, so the sum stays within 131071 and cannot overflow.
    const uint32_t count = changes + lines + printable;
    const uint64_t bytes = uint64_t(count) * sizeof(STextElement);
    if (!FileJustifies(bytes, length, kMaxBytesPerCodeByte)) ThrowQuorError(eErrPsdInvalid);
    QmmHandle block = _QMM_GlobalAlloc(GHND, size_t(bytes), QMM_HERE);
    if (!block) ThrowQuorError(eErrOutOfMemory);
    {
        // The inner scope ends the lock before the handle is detached into the group.
        CLockedBlock locked = CLockedBlock::Lock(block);
        auto* elements = reinterpret_cast<STextElement*>(locked.Data());
        // The block is raw memory, and the fill below sets just some fields; the constructor
        // supplies the rest.
        for (uint32_t i = 0; i < count; ++i) new (&elements[i]) STextElement;
        const uint16_t lineValue = styles.empty() ? 0 : styles[0].wLineValue;
        elements[0].nKind = 3;
        elements[0].dwCode = lineValue;
        uint16_t current = 0;
        size_t at = 0;
        // Testing both bounds keeps the writes inside the block and the reads inside the entries.
        for (uint32_t filled = 1; filled < count && at < entries.size();) {
            const SEntry& e = entries[at];
            STextElement& out = elements[filled];
            if (e.wChar < 32) {
                if (EndsLine(entries, at)) {
                    out.nKind = 3;
                    out.dwCode = lineValue;
                    ++filled;
                }
                // Control characters that end no line, such as a tab, are passed over without an
                // element, just as the count left them out.
                ++at;
            } else if (e.wMark == current) {
                out.nKind = 1;
                out.dwCode = e.wChar;
                ++filled;
                ++at;
            } else {
                size_t s = 0, f = 0;
                FindPsdTypeStyle(e.wMark, styles, faces, &s, &f);
                FillStyleRun(out, styles[s], faces[f], scale, colour);
                // The entry index stays put, so the same character comes round again and now
                // matches the current mark.
                current = e.wMark;
                ++filled;
            }
        }
    }

    SShapeData group;
    group.nShapeType = 1;
    group.bVisible = 1;
    group.bShapeFlag0 = antiAlias;
    group.dwShapeValue1 = 1;
    group.cbTypeData = 128;
    group.nAlignment = alignment == 0 ? 0 : alignment == 1 ? 1 : 2;
    // The file's pairs become columns, the last one the offset: 1, 0, 0, 1, 10, 20 gives the rows
    // 1 0 10, 0 1 20 and 0 0 1.
    const double matrix[9] = {transform[0], transform[2], transform[4], transform[1], transform[3], transform[5],
                              0, 0, 1};
    std::memcpy(group.adTextMatrix, matrix, sizeof matrix);
    group.nElementCount = count;
    // The group now owns the elements, so a refused shape has to be freed by hand. That is why the
    // host is called through TryCallHost, which returns the error instead of throwing it.
    group.hElements = block.Detach();
    const CErrorAutoThrow put = TryCallHost(host, &tSFILECALLBACKS::lpfnPutShape, &group);
    if (put != eErrNone) {
        (void)FreeShape(&group);
        ThrowQuorError(put);
    }
    CallHost(host, &tSFILECALLBACKS::lpfnEndShapes);
}

}  // namespace psd
