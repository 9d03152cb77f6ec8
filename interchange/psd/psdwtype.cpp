// The PSD writer's type block, from the text group the host hands out.
#include <cstring>
#include <string>
#include <vector>

#include "framework/files/QFile.h"
#include "interchange/psd/psdw.h"
#include "platform/memory/LockedBlock.h"

namespace psd {
namespace {

// One entry for each change of face name along the text. Only neighbours are compared, so a text
// going from A to B and back to A gets three.
struct SFace {
    std::string sName;
    uint32_t nWeight = 0;
    bool bItalic = false;
};
struct SStyle {
    // The number of the face counted from 1, matching the numbers WriteText gives the faces.
    uint16_t wFace = 0;
    double dSize = 0, dLeading = 0;
    bool bAutoLeading = false, bItalic = false;
    uint32_t nWeight = 0;
    uint16_t wLineValue = 0;
};
struct SLine {
    size_t nAt = 0;  // the character it comes before
    uint32_t nCount = 0;
};

// What the elements give the block, in one pass.
struct SText {
    std::vector<SFace> faces;
    std::vector<SStyle> styles;
    std::vector<std::pair<uint16_t, uint16_t>> chars;  // character, style number
    std::vector<SLine> lines;                          // after the first line element
    // The first line's character count includes the carriage return that ends it. nLineCount
    // counts line elements, so it is one more than the entries in lines.
    uint32_t nFirstLine = 0, nLineCount = 0;
    bool bColour = false;
    uint8_t abColour[3] = {};
};

std::string FaceName(const STextElement& e) {
    // The bound covers a name that fills its field without a terminator.
    return std::string(e.szFaceName, strnlen(e.szFaceName, sizeof e.szFaceName));
}

// Kind 1 is a character, 2 a format change, 3 the start of a line; other kinds are passed over.
// Line, a, b, line, c gives the characters a, b, 13, c, a first line of 3, and one further line at
// 3 with a count of 1.
SText Collect(const STextElement* elements, uint32_t count) {
    SText t;
    uint16_t lineValue = 0;
    bool styleRunSeen = false;
    for (uint32_t i = 0; i < count; ++i) {
        const STextElement& e = elements[i];
        if (e.nKind == 3) {
            // Taken up by the next format element; the style already in force keeps its own value.
            lineValue = static_cast<uint16_t>(e.dwCode);
            if (t.nLineCount > 0) {
                // A reader finds the break by its carriage return, which ends the line before.
                t.chars.emplace_back(uint16_t(13), static_cast<uint16_t>(t.styles.size()));
                // Tested before nLineCount goes up, so the carriage return still belongs to the
                // line it ends.
                if (t.nLineCount == 1) ++t.nFirstLine;
                if (!t.lines.empty()) ++t.lines.back().nCount;
                t.lines.push_back(SLine{t.chars.size(), 0});
            }
            ++t.nLineCount;
        } else if (e.nKind == 1) {
            // The number of styles so far is the number of the current one, counted from 1;
            // characters before any format element get 0.
            t.chars.emplace_back(static_cast<uint16_t>(e.dwCode), static_cast<uint16_t>(t.styles.size()));
            if (t.nLineCount == 1) ++t.nFirstLine;
            if (!t.lines.empty()) ++t.lines.back().nCount;
        } else if (e.nKind == 2) {
            const std::string name = FaceName(e);
            const bool newFace = t.faces.empty() || t.faces.back().sName != name;
            if (newFace) t.faces.push_back(SFace{name, e.nWeight, e.bItalic != 0});
            const SStyle* current = t.styles.empty() ? nullptr : &t.styles.back();
            // A new face always brings a new style, and the first format element always brings a
            // new face, so current is not null once the first test has failed.
            if (newFace || current->dSize != e.dFontHeight || current->dLeading != e.dCharSpacing ||
                current->bItalic != (e.bItalic != 0) || current->nWeight != e.nWeight ||
                current->wLineValue != lineValue)
                t.styles.push_back(SStyle{uint16_t(t.faces.size()), e.dFontHeight, e.dCharSpacing,
                                          e.bFormatFlag76 != 0, e.bItalic != 0, e.nWeight, lineValue});
            // The block has room for one colour, so the first format element decides it for the
            // whole text.
            if (!styleRunSeen) {
                styleRunSeen = true;
                const SShapeStyle& fill = e.oStrokeGroup.styFill;
                t.bColour = (fill.wPaintKinds & 1) != 0;
                // Lowest byte first: 0x332211 gives 0x11, 0x22, 0x33.
                for (int c = 0; c < 3; ++c) t.abColour[c] = uint8_t(fill.dwColor >> (8 * c));
            }
        }
    }
    return t;
}

// Big-endian, high half first: 1.0 goes out as 3F F0 and six zero bytes.
void PutF64(vcQFile& file, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutU32(file, uint32_t(bits >> 32));
    PutU32(file, uint32_t(bits));
}

// A length byte and the characters, without terminator or padding; anything past 255 is cut off.
void PutName(vcQFile& file, const std::string& name) {
    const uint8_t length = static_cast<uint8_t>(name.size() < 255 ? name.size() : 255);
    PutBytes(file, &length, 1);
    PutBytes(file, name.data(), length);
}

void WriteText(vcQFile& file, const SShapeData& group, const SText& t, double pixelsPerPoint) {
    PutU16(file, 1);
    // Takes the matrix column by column from two rows of three: both values of the first column,
    // of the second, then the offsets.
    for (int i : {0, 3, 1, 4, 2, 5}) PutF64(file, group.adTextMatrix[i]);
    PutU16(file, 6);
    PutU16(file, uint32_t(t.faces.size()));
    for (size_t f = 0; f < t.faces.size(); ++f) {
        const SFace& face = t.faces[f];
        // Faces are numbered from 1, the numbering that wFace in the styles refers to.
        PutU16(file, uint32_t(f + 1));
        PutU32(file, 1);
        // The one name known serves as font name and as family name; the style name follows.
        PutName(file, face.sName);
        PutName(file, face.sName);
        // Any weight above the normal 400 counts as bold, 500 included.
        const bool bold = face.nWeight > 400;
        PutName(file, bold && face.bItalic ? "Bold Italic" : bold ? "Bold" : face.bItalic ? "Italic" : "Regular");
        PutU16(file, 0);
        PutU32(file, 0);
    }
    PutU16(file, uint32_t(t.styles.size()));
    for (size_t s = 0; s < t.styles.size(); ++s) {
        const SStyle& style = t.styles[s];
        PutU16(file, uint32_t(s + 1));
        PutU16(file, style.wFace);
        // Pixels to whole points, the fraction dropped: a height of 50 at 144 pixels per inch is 2
        // pixels per point and gives 25.
        PutU16(file, static_cast<uint32_t>(static_cast<int64_t>(style.dSize / pixelsPerPoint)));
        PutU16(file, 0);
        PutBytes(file, "\x00\x00\x01\x47", 4);
        // The reader's leading is this value / 65.5 * size / 1000; this is its inverse.
        int64_t kerning = 0;
        // A leading of 12 at size 24 gives 0.5 * 1000 * 65.5 = 32750. Automatic leading writes 0,
        // and so does a size of zero, which could not be divided by.
        if (!style.bAutoLeading && style.dSize != 0)
            kerning = static_cast<int64_t>(style.dLeading / style.dSize * 1000 * 65.5);
        PutU32(file, static_cast<uint32_t>(kerning));
        PutU16(file, style.wLineValue);
        PutU16(file, 0);
        PutU32(file, 0);
        const uint8_t tail[2] = {uint8_t(style.bAutoLeading ? 1 : 0), 0};
        PutBytes(file, tail, 2);
    }
    PutU16(file, 0);
    PutBytes(file, "\x00\x01\x00\x00", 4);
    // The inserted carriage returns are counted, as they are written like any other character.
    PutU32(file, uint32_t(t.chars.size()));
    for (uint32_t v : {0u, 0u, 1u, 1u}) PutU32(file, v);
    PutU16(file, t.nLineCount);
    PutU32(file, t.nFirstLine);
    PutU16(file, 0);
    // Alignments 0 and 1 keep their value; every other one is written as 0xFFFF.
    PutU16(file, group.nAlignment == 0 ? 0 : group.nAlignment == 1 ? 1 : 0xFFFF);
    size_t line = 0;
    // Runs one step past the last character, because a final line without characters starts there
    // and its header must still be written.
    for (size_t c = 0; c <= t.chars.size(); ++c) {
        for (; line < t.lines.size() && t.lines[line].nAt == c; ++line) {
            PutU32(file, t.lines[line].nCount);
            PutU32(file, 0);
        }
        if (c == t.chars.size()) break;
        PutU16(file, t.chars[c].first);
        PutU16(file, t.chars[c].second);
    }
    // Colour space 0 names the RGB values that follow; a text without a
    // coloured style run is black.
    PutU16(file, 0);
    // Times 0x101 spreads a byte over 16 bits: 0x80 becomes 0x8080 and 255 becomes 65535.
    for (int c = 0; c < 3; ++c) PutU16(file, t.bColour ? t.abColour[c] * 0x101u : 0);
    PutU16(file, 0);
    const uint8_t tail[2] = {uint8_t(group.bShapeFlag0 ? 1 : 0), 0};
    PutBytes(file, tail, 2);
}

}  // namespace

// Appends the block to the layer record being written, whose extra length field is at extraAt.
// WriteLayerRecord patches that field itself, so it is needed here only when the host fails.
void WritePsdTypeBlock(vcQFile& file, const SPsdFileState& state, tSFILECALLBACKS* host, uint32_t extraAt) {
    double pixelsPerPoint = 1;
    // A point is a 72nd of an inch, so 144 pixels per inch give 2.
    if (state.nResolutionUnit == 1) pixelsPerPoint = state.dResolution / 72;
    if (state.nResolutionUnit == 2) pixelsPerPoint = state.dResolution * 2.54 / 72;
    // Written as a negated test so that a value that is not a number also falls back to 1.
    if (!(pixelsPerPoint > 0)) pixelsPerPoint = 1;

    SShapeData group;
    const CErrorAutoThrow got = TryCallHost(host, &tSFILECALLBACKS::lpfnGetShapes, &group);
    if (got != eErrNone) {
        // Gives the record a length that matches what has been written before the error leaves.
        PatchLengthFrom(file, extraAt);
        ThrowQuorError(got);
    }
    // Only shape type 1 yields a block; for others the group is handed back and the record goes on
    // without one.
    if (group.nShapeType != 1) {
        (void)FreeShape(&group);
        return;
    }
    SText text;
    {
        // The group is ours once handed out, unless it is shared: its elements
        // and what each format element holds go back the one way shapes go.
        struct SRelease {
            SShapeData& shape;
            ~SRelease() { (void)FreeShape(&shape); }
        } release{group};
        if (group.hElements) {
            // Held locked only while it is read, also when the reading throws.
            const CLockedBlock elements = CLockedBlock::Lock(group.hElements);
            // Only as many elements as the block holds.
            const uint64_t held = elements.Size() / sizeof(STextElement);
            // A group that claims 10 elements in a block with room for 8 is read as 8.
            const uint32_t count = uint32_t(group.nElementCount < held ? group.nElementCount : held);
            text = Collect(reinterpret_cast<const STextElement*>(elements.Data()), count);
        }
    }
    // The first byte written here. Everything that can end the function early lies above, so no
    // half block is left behind by it.
    PutBytes(file, "8BIM", 4);
    PutBytes(file, "tySh", 4);
    const uint32_t lengthAt = FilePosition(file);
    PutU32(file, 0);
    WriteText(file, group, text, pixelsPerPoint);
    PatchLengthFrom(file, lengthAt);
}

}  // namespace psd
