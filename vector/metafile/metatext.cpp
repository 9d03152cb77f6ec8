/*
 * Turns a run of metafile text, given as code-page bytes or as UTF-16, into a text group shape and
 * queues it on the import context. Both entry points cap the character count, allocate a node with
 * a block of elements, fill in the header and placement from the device context state, then write
 * one element per character. In the block, index 0 is a marker, index 1 the font run and the
 * characters start at index 2, hence the "+ 2" in sizes and counts. A result of 0 means an
 * allocation failed; input that yields no shape still returns 1.
 */
#include "vector/metafile/metatext.h"

#include <climits>
#include <cmath>
#include <new>

#include "platform/memory/GlobalMemory.h"
#include "platform/memory/QMemory.h"
#include "platform/render/CodePages.h"
#include "vector/metafile/metashape.h"

namespace {

constexpr uint32_t kElementCharacter = 1;
constexpr uint32_t kElementMarker = 3;
constexpr uint32_t kMarkerTextStart = 2;
constexpr uint32_t kAlignVertical = 0x18;
constexpr uint32_t kAlignBottom = 0x08;
constexpr uint32_t kAlignTop = 0;

// A text group being built: the node and its elements.
class CTextBuild {
public:
    // Must succeed before Shape() or Elements() is used. The block is raw memory, so each element
    // is constructed in place.
    bool Begin(uint32_t elements) {
        if (!m_oBuild.AllocNode() || !m_oBuild.AllocBlock(size_t(elements) * sizeof(STextElement))) return false;
        for (uint32_t i = 0; i < elements; ++i) new (Elements() + i) STextElement();
        return true;
    }
    SShapeData& Shape() { return m_oBuild.Shape(); }
    STextElement* Elements() { return reinterpret_cast<STextElement*>(m_oBuild.Block()); }
    // `count` may be below the number allocated, since double-byte pairs or a short conversion
    // leave trailing elements unused.
    void Queue(SMetaImportContext* context, uint32_t count, UINT nameId) {
        Shape().nElementCount = count;
        m_oBuild.Queue(context, Shape().hElements, nameId);
    }

private:
    CShapeNodeBuild m_oBuild;
};

// The group header, its placement, the marker and the font run.
void InitGroup(CTextBuild& build, const SMetaDCState* dc, double x, double y) {
    SShapeData& shape = build.Shape();
    STextElement* elements = build.Elements();
    InitTextGroup(&shape, &elements[1], dc);

    // One negative extent, but not both, turns the y axis over, so the step from the given edge to
    // the baseline changes sign. With top alignment, y = 100 and an ascent of 12, the baseline is
    // 112, or 88 when flipped.
    const bool flipped = (dc->nViewportExtY < 0) != (dc->nWindowExtY < 0);
    switch (dc->nTextAlign & kAlignVertical) {
    case kAlignBottom: y += flipped ? dc->nFontDescent : -dc->nFontDescent; break;
    case kAlignTop: y += flipped ? -dc->nFontAscent : dc->nFontAscent; break;
    default: break;  // on the baseline
    }
    // Escapement is in tenths of a degree: 900 gives 90 degrees, so c is 0, s is 1 and the matrix
    // rows begin (0, 1) and (-1, 0).
    const double angle = dc->oFont.lfEscapement * 0.1 * 0.017453292519943295;
    double mappedX = 0, mappedY = 0;
    MapToShape(dc, x, y, &mappedX, &mappedY);
    const double c = std::cos(angle), s = std::sin(angle);
    const double matrix[9] = {c, s, mappedX, -s, c, mappedY, 0, 0, 1};
    for (int i = 0; i < 9; ++i) shape.adTextMatrix[i] = matrix[i];
    shape.dwTextValue1 = 0;
    shape.dwTextValue2 = 0;

    elements[0].nKind = kElementMarker;
    elements[0].dwCode = kMarkerTextStart;
}

// Up to `chars` characters of `bytes` into the elements from index 2: a
// lead byte of the code page takes the byte after it, unless it is the
// last one. Returns the characters written.
uint32_t PutCharacters(STextElement* elements, const char* bytes, uint32_t byteCount, uint32_t chars, UINT cp) {
    uint32_t written = 0;
    for (uint32_t i = 0; written < chars && i < byteCount; ++written) {
        const BYTE b = BYTE(bytes[i]);
        STextElement& element = elements[2 + written];
        element.nKind = kElementCharacter;
        // Bytes 0x82 0xA0 in code page 932 become the single code 0x82A0.
        if (IsDBCSLeadByteEx(cp, b) && i + 1 < byteCount) {
            element.dwCode = uint32_t(b) * 256 + BYTE(bytes[i + 1]);
            i += 2;
        } else {
            element.dwCode = b;
            i += 1;
        }
    }
    return written;
}

}  // namespace

int BuildTextShape(SMetaDCState* dc, SMetaImportContext* context, uint32_t byteCount, const char* text,
                   uint32_t /*options*/, double x, double y, UINT nameId) {
    if (byteCount == 0 || !text || !HasUsableMapping(dc)) return 1;
    const BYTE charset = dc->oFont.lfCharSet;
    const UINT cp = CharsetToCodepage(charset);
    // The count is passed on as an int, so larger values are clamped first.
    const int length = byteCount > uint32_t(INT_MAX) ? INT_MAX : int(byteCount);
    uint32_t chars = uint32_t(CountDbcsChars(text, length, charset));
    if (chars > kMetaTextMaxChars) chars = kMetaTextMaxChars;

    CTextBuild build;
    if (!build.Begin(chars + 2)) return 0;
    InitGroup(build, dc, x, y);
    uint32_t written = 0;
    {
        CCodePageScope codePage(charset);
        written = PutCharacters(build.Elements(), text, uint32_t(length), chars, cp);
    }
    build.Queue(context, written + 2, nameId);
    return 1;
}

int BuildWideTextShape(SMetaDCState* dc, SMetaImportContext* context, uint32_t charCount, const char16_t* text,
                       uint32_t /*options*/, double x, double y, UINT nameId) {
    if (!text) return 1;
    if (charCount == 0xFFFFFFFF) {
        // Only as far as the cut: the rest would not be used.
        charCount = 0;
        while (charCount <= kMetaTextMaxChars && text[charCount]) ++charCount;
    }
    if (charCount == 0 || !HasUsableMapping(dc)) return 1;
    const uint32_t chars = charCount > kMetaTextMaxChars ? kMetaTextMaxChars : charCount;
    const BYTE charset = dc->oFont.lfCharSet;
    const UINT cp = CharsetToCodepage(charset);

    CTextBuild build;
    if (!build.Begin(chars + 2)) return 0;
    InitGroup(build, dc, x, y);
    uint32_t written = 0;
    {
        CCodePageScope codePage(charset);
        // Two bytes per UTF-16 unit is the most a double-byte code page needs.
        const uint32_t bufferBytes = 2 * chars;
        HGLOBAL buffer = GlobalAlloc(GMEM_ZEROINIT, bufferBytes);
        char* bytes = buffer ? static_cast<char*>(GlobalLock(buffer)) : nullptr;
        if (!bytes) {
            if (buffer) GlobalFree(buffer);
            return 0;
        }
        const int converted = WideCharToMultiByte(cp, WC_COMPOSITECHECK | WC_DEFAULTCHAR, text, int(chars), bytes,
                                                  int(bufferBytes), nullptr, nullptr);
        // `converted` counts bytes, not characters, so pairs are joined again here. If the
        // conversion fails, the group is still queued with just its first two elements.
        if (converted > 0) written = PutCharacters(build.Elements(), bytes, uint32_t(converted), chars, cp);
        GlobalUnlock(buffer);
        GlobalFree(buffer);
    }
    build.Queue(context, written + 2, nameId);
    return 1;
}
