/*
 * Turns a font request into a realised font and measures, lays out and draws UTF-16 text with it.
 * Realize is the way in: it returns a cached instance for an equal request, or has fontconfig find
 * a file, opens it with FreeType and works out the metrics. Text then goes from character to glyph
 * index, through LoadGlyph into the face's glyph slot and through ShapeOutline, and ends as a
 * cached image, a path or coverage spans. Instances of different sizes share one face and its
 * slot, so a loaded glyph must be used before the next load. The cache's mutex covers Realize and
 * the test hooks; the instances' own methods take no lock.
 */
#include "platform/gdi/FontCache.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace gdi_font {

namespace {

// Far beyond any text a page shows; keeps 26.6 arithmetic and glyph images bounded.
constexpr int kMaxPixelsPerEm = 16384;
// Above this glyphs are filled from their outlines, not kept as images.
constexpr int kMaxImagePixelsPerEm = 256;
// What a height of 0 asks for: the cell of the system's default font.
constexpr int kDefaultCellHeight = 16;
// A soft limit: Realize goes past it when every cached instance is still held by someone.
constexpr size_t kMaxCachedInstances = 64;
// Marks a character not looked up yet; 0 cannot serve, as it is the index of the missing glyph.
constexpr uint32_t kUnknownGlyph = 0xFFFFFFFFu;

// The family sits in the high four bits and the TMPF flags in the low ones, so both fit in one
// byte of the metrics.
constexpr uint8_t FF_ROMAN = 0x10, FF_SWISS = 0x20, FF_MODERN = 0x30, FF_DECORATIVE = 0x50;
constexpr uint8_t TMPF_FIXED_PITCH = 0x01, TMPF_VECTOR = 0x02, TMPF_TRUETYPE = 0x04, TMPF_DEVICE = 0x08;
constexpr uint8_t NONANTIALIASED_QUALITY = 3;

// Started once, on first use, and not shut down here, so faces released late still have their
// library. A failed start stays null, and OpenFace then opens nothing.
FT_Library Library() {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return library;
}

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
// through as they are.
std::string Lower(const std::string& s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// The Windows faces the callers name, and the installed faces with their metrics.
struct SKnownFace {
    // Must be in lower case, since Resolve compares it with the lowered name.
    const char* pAsked;
    const char* pFamily;
};
const SKnownFace kKnownFaces[] = {
    {"arial", "Liberation Sans"},           {"helvetica", "Nimbus Sans"},
    {"times new roman", "Liberation Serif"}, {"courier new", "Liberation Mono"},
    {"symbol", "Standard Symbols PS"},
};

// A character each double-byte set must have, so that the face found can show it.
FcChar32 SampleCharacter(uint8_t charset) {
    switch (charset) {
    case 128: return 0x3042;
    case 129:
    case 130: return 0xAC00;
    case 134:
    case 136: return 0x4E2D;
    // No sample: Match then asks for no character, and Resolve takes the set as not double-byte.
    default: return 0;
    }
}

}  // namespace

// Owns one FreeType face and keeps what does not depend on size: its character maps and the
// lookups made through them. OpenFace shares it between the instances that use the same file and
// index.
class CFontFace {
public:
    CFontFace(FT_Face face, std::string path, int index) : m_pFace(face), m_sPath(std::move(path)), m_nIndex(index) {
        for (int i = 0; i < face->num_charmaps; ++i) {
            const FT_Encoding e = face->charmaps[i]->encoding;
            if (e == FT_ENCODING_UNICODE && !m_pUnicode) m_pUnicode = face->charmaps[i];
            if (e == FT_ENCODING_MS_SYMBOL) m_pSymbol = face->charmaps[i];
            if ((e == FT_ENCODING_ADOBE_CUSTOM || e == FT_ENCODING_ADOBE_STANDARD) && !m_pAdobe) m_pAdobe = face->charmaps[i];
        }
        // With no buffer and a length of 0, FreeType gives only the table's size. An OpenType font
        // with CFF outlines has no 'glyf' table, so it does not count as TrueType.
        FT_ULong glyf = 0;
        m_bTrueType = FT_IS_SFNT(face) && FT_Load_Sfnt_Table(face, FT_MAKE_TAG('g', 'l', 'y', 'f'), 0, nullptr, &glyf) == 0 &&
                      glyf > 0;
    }
    ~CFontFace() { FT_Done_Face(m_pFace); }
    CFontFace(const CFontFace&) = delete;
    CFontFace& operator=(const CFontFace&) = delete;

    FT_Face Face() const { return m_pFace; }
    const std::string& Path() const { return m_sPath; }
    int Index() const { return m_nIndex; }
    bool IsTrueType() const { return m_bTrueType; }
    // A face whose characters are reached by byte codes: Windows' symbol fonts.
    bool IsSymbol() const { return m_pSymbol != nullptr || (m_pAdobe != nullptr && m_bSymbolFamily); }
    // Set by Realize when the face was found for the name "symbol"; a face with only an Adobe
    // encoding counts as a symbol font through it.
    bool m_bSymbolFamily = false;

    uint32_t GlyphIndex(char16_t c) {
        // One slot for each UTF-16 unit, made on the first lookup: 65536 * 4 bytes, or 256 KB a
        // face.
        if (m_aGlyphs.empty()) m_aGlyphs.assign(0x10000, kUnknownGlyph);
        uint32_t& slot = m_aGlyphs[c];
        if (slot != kUnknownGlyph) return slot;
        FT_UInt glyph = 0;
        // Symbol fonts take U+F020..U+F0FF, and the plain bytes as the same codes.
        const bool symbolCode = IsSymbol() && ((c >= 0xF020 && c <= 0xF0FF) || (c >= 0x20 && c <= 0xFF));
        if (symbolCode && m_pSymbol) {
            // The chosen map is state of the face that other lookups change, so each lookup sets
            // its own first.
            FT_Set_Charmap(m_pFace, m_pSymbol);
            // Both forms of a code meet here: 0x61 and 0xF061 each try 0xF061 first, then 0x61.
            glyph = FT_Get_Char_Index(m_pFace, 0xF000 | (c & 0xFF));
            if (glyph == 0) glyph = FT_Get_Char_Index(m_pFace, c & 0xFF);
        } else if (symbolCode && m_pAdobe) {
            FT_Set_Charmap(m_pFace, m_pAdobe);
            glyph = FT_Get_Char_Index(m_pFace, c & 0xFF);
        }
        // Some symbol faces carry their set under the byte codes of their Unicode map.
        if (glyph == 0 && symbolCode && m_pUnicode) {
            FT_Set_Charmap(m_pFace, m_pUnicode);
            glyph = FT_Get_Char_Index(m_pFace, c & 0xFF);
        }
        // The ordinary lookup, and for symbol faces the last resort, with the whole code instead
        // of its low byte.
        if (glyph == 0 && m_pUnicode) {
            FT_Set_Charmap(m_pFace, m_pUnicode);
            glyph = FT_Get_Char_Index(m_pFace, c);
        }
        // A missing glyph is stored as 0 as well, so it is not searched for again.
        slot = glyph;
        return glyph;
    }

    // The lowest character that reaches `glyph` and that GlyphIndex maps back
    // to it; 0 for none (a glyph only a ligature or a substitution reaches).
    char16_t CharacterOf(uint32_t glyph) {
        if (!m_bCharactersMade) {
            m_bCharactersMade = true;
            if (m_pUnicode) {
                FT_Set_Charmap(m_pFace, m_pUnicode);
                FT_UInt g = 0;
                for (FT_ULong c = FT_Get_First_Char(m_pFace, &g); g != 0 && c <= 0xFFFF;
                     c = FT_Get_Next_Char(m_pFace, c, &g)) {
                    // The characters come in ascending order and emplace keeps the entry already
                    // there, so each glyph ends with its lowest character.
                    m_oCharacters.emplace(g, char16_t(c));
                }
            }
        }
        const auto it = m_oCharacters.find(glyph);
        // In a symbol face GlyphIndex may reach another glyph than the Unicode map does; a
        // character that does not lead back is not given.
        if (it == m_oCharacters.end() || GlyphIndex(it->second) != glyph) return 0;
        return it->second;
    }

private:
    FT_Face m_pFace;
    std::string m_sPath;
    int m_nIndex;
    bool m_bTrueType = false;
    FT_CharMap m_pUnicode = nullptr, m_pSymbol = nullptr, m_pAdobe = nullptr;
    std::vector<uint32_t> m_aGlyphs;
    bool m_bCharactersMade = false;
    std::unordered_map<uint32_t, char16_t> m_oCharacters;
};

namespace {

// What Resolve finds: the file and face to open, the name to report, and the styles to simulate
// because the file lacks them.
struct SResolved {
    std::string sPath;
    int nIndex = 0;
    std::string sFaceName;
    bool bEmbolden = false, bOblique = false, bSymbolFamily = false;
};

// A font can list several family names, in different languages for instance; one that matches,
// ignoring ASCII case, is enough.
bool FamilyIs(FcPattern* font, const std::string& family) {
    const std::string wanted = Lower(family);
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (Lower(reinterpret_cast<const char*>(name)) == wanted) return true;
    return false;
}

// The fontconfig match for a family with the request's weight, slant and
// characters; null when there is none.
FcPattern* Match(const std::string& family, const SFontRequest& r, bool strictFamily) {
    static std::once_flag once;
    std::call_once(once, [] {
        FcInit();
        // Fontconfig keeps its configuration and caches until told to let go.
        std::atexit([] { FcFini(); });
    });
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // A weight of 0 leaves the choice open and is taken as regular, 400.
    const int weight = r.nWeight <= 0 ? 400 : std::min(r.nWeight, 1000);
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, r.bItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (const FcChar32 sample = SampleCharacter(r.nCharSet)) {
        FcCharSet* set = FcCharSetCreate();
        FcCharSetAddChar(set, sample);
        FcPatternAddCharSet(pattern, FC_CHARSET, set);
        FcCharSetDestroy(set);
    }
    // Both substitutions must come before FcFontMatch: the first applies the configured rules and
    // aliases, the second fills in what the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* font = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    // FcFontMatch gives the nearest font even when the family is not installed, so a strict caller
    // has to check what came back.
    if (font && strictFamily && !FamilyIs(font, family)) {
        FcPatternDestroy(font);
        font = nullptr;
    }
    return font;
}

// Tries the known faces, then the name as asked, then a family chosen by pitch. False only when
// fontconfig offers no font at all or the font has no file.
bool Resolve(const SFontRequest& r, SResolved* out) {
    const std::string asked = Lower(r.sFace);
    std::string family;
    for (const SKnownFace& k : kKnownFaces)
        if (asked == k.pAsked) {
            family = k.pFamily;
            // The name asked for is reported, not the one opened: "Arial" opens Liberation Sans
            // and still calls itself "Arial".
            out->sFaceName = r.sFace;
            out->bSymbolFamily = asked == "symbol";
        }
    const bool doubleByte = SampleCharacter(r.nCharSet) != 0;
    FcPattern* font = nullptr;
    if (!family.empty()) {
        // For a double-byte set the characters matter more than the family, so another family that
        // has them is accepted.
        font = Match(family, r, !doubleByte);
        // An empty name makes the step further down report the family really found.
        if (font && !FamilyIs(font, family)) out->sFaceName.clear();
    } else if (!r.sFace.empty()) {
        font = Match(r.sFace, r, !doubleByte);
        // A double-byte set may have taken another face: that one is named.
        if (font && FamilyIs(font, r.sFace)) out->sFaceName = r.sFace;
    }
    if (!font) {
        // As Windows does for a face it does not have: by pitch and family.
        const uint8_t pitchFamily = r.nPitchAndFamily;
        // For example 0x12 gives the serif face, 0x31 the fixed-pitch one and 0x22 the sans; a
        // pitch of 1 without the roman family also gives the fixed-pitch one.
        family = (pitchFamily & 0xF0) == FF_ROMAN                                   ? "Liberation Serif"
                 : (pitchFamily & 0xF0) == FF_MODERN || (pitchFamily & 3) == 1 ? "Liberation Mono"
                                                                               : "Liberation Sans";
        font = Match(family, r, !doubleByte);
        if (!font) font = Match(family, r, false);
        if (!font) return false;
        FcChar8* name = nullptr;
        out->sFaceName = FcPatternGetString(font, FC_FAMILY, 0, &name) == FcResultMatch
                             ? reinterpret_cast<const char*>(name)
                             : family;
    } else if (doubleByte && out->sFaceName.empty()) {
        FcChar8* name = nullptr;
        if (FcPatternGetString(font, FC_FAMILY, 0, &name) == FcResultMatch)
            out->sFaceName = reinterpret_cast<const char*>(name);
    }
    FcChar8* file = nullptr;
    int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcPatternGetString(font, FC_FILE, 0, &file);
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(font, FC_SLANT, 0, &slant);
    const bool ok = file != nullptr;
    // The string belongs to the pattern, so it is copied before the pattern is destroyed.
    if (ok) out->sPath = reinterpret_cast<const char*>(file);
    out->nIndex = index;
    // Bold is simulated only when the request is for 600 or more and the file found is lighter
    // than demibold; a real bold face is left as it is. The slant below follows the same idea.
    out->bEmbolden = r.nWeight >= 600 && weight < FC_WEIGHT_DEMIBOLD;
    out->bOblique = r.bItalic && slant == FC_SLANT_ROMAN;
    FcPatternDestroy(font);
    return ok;
}

// Instances are held strongly and faces weakly, so a face closes once the last instance using it
// is gone.
struct SCache {
    std::mutex oLock;
    std::vector<std::pair<std::string, std::weak_ptr<CFontFace>>> aFaces;  // "path#index"
    std::vector<std::shared_ptr<CFontInstance>> aInstances;                // oldest first
};

SCache& Cache() {
    static SCache cache;
    return cache;
}

// The caller holds the cache's lock. A failed open is not remembered, so the next request tries
// the file again.
std::shared_ptr<CFontFace> OpenFace(SCache& cache, const std::string& path, int index) {
    const std::string key = path + "#" + std::to_string(index);
    for (auto& [k, weak] : cache.aFaces)
        if (k == key)
            if (auto face = weak.lock()) return face;
    FT_Face face = nullptr;
    if (!Library() || FT_New_Face(Library(), path.c_str(), index, &face) != 0) return nullptr;
    auto shared = std::make_shared<CFontFace>(face, path, index);
    // Clears out closed faces whenever one is added, which also removes a dead entry with the same
    // key.
    std::erase_if(cache.aFaces, [](const auto& e) { return e.second.expired(); });
    cache.aFaces.emplace_back(key, shared);
    return shared;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundToInt(double v) { return static_cast<int>(std::lround(v)); }

// Whether the face's hints ask for grey levels at `ppem`: its 'gasp' ranges
// say, and a face without them always does.
bool GreyAt(FT_Face face, int ppem) {
    constexpr FT_ULong kGasp = FT_MAKE_TAG('g', 'a', 's', 'p');
    FT_ULong length = 0;
    // This first call only asks for the table's length; the upper limit bounds the memory a
    // damaged font can claim.
    if (!FT_IS_SFNT(face) || FT_Load_Sfnt_Table(face, kGasp, 0, nullptr, &length) != 0 || length < 4 ||
        length > 65536) {
        return true;
    }
    std::vector<uint8_t> table(length);
    if (FT_Load_Sfnt_Table(face, kGasp, 0, table.data(), &length) != 0) return true;
    const size_t ranges = size_t(table[2]) << 8 | table[3];
    // Stops at the end of the table when it claims more ranges than it holds.
    for (size_t i = 0; i < ranges && 8 + 4 * i <= length; ++i) {
        const uint8_t* r = table.data() + 4 + 4 * i;
        // The ranges rise by their largest size, so the first that reaches `ppem` decides. With
        // ranges up to 8 (flags 2) and up to 16 (flags 1), a size of 12 takes the second and gets
        // no grey.
        if (ppem <= (r[0] << 8 | r[1])) return (r[3] & 0x02) != 0;  // GASP_DOGRAY
    }
    return true;
}

// The character set a face is realised in: the one asked for when the face's
// code-page ranges hold it, else ANSI. Only the sets with a code-page bit
// count (OEM and Macintosh, though some faces name them, are never given).
uint8_t RealizedCharSet(const TT_OS2* os2, uint8_t asked) {
    static const struct {
        uint8_t nCharSet;
        int nBit;
    } kRanges[] = {{0, 0},    {238, 1},  {204, 2},  {161, 3},  {162, 4},  {177, 5},  {178, 6},  {186, 7},
                   {163, 8},  {222, 16}, {128, 17}, {134, 18}, {129, 19}, {136, 20}, {130, 21}};
    // Without an OS/2 table, or with version 0, which has no code-page ranges, the set asked for
    // is believed; 0 and 1 (default) both become ANSI. FreeType marks a missing table with version
    // 0xFFFF.
    if (!os2 || os2->version == 0xFFFF || os2->version < 1) return asked <= 1 ? 0 : asked;
    // With ranges of 0x5 (bits 0 and 2), set 204 tests bit 2 and is kept, while 238 tests bit 1
    // and falls back to 0.
    for (const auto& r : kRanges)
        if (r.nCharSet == asked) return os2->ulCodePageRange1 >> r.nBit & 1 ? asked : 0;
    return 0;
}

}  // namespace

struct CFontInstance::SGlyphImage {
    cairo_surface_t* pSurface = nullptr;  // A8 coverage, null for an empty glyph
    int nLeft = 0, nTop = 0;
    // Its pointer leads into pSurface's memory, so it is good only while this image lives.
    SCoverage oCoverage;  // the surface's pixels
    ~SGlyphImage() {
        if (pSurface) cairo_surface_destroy(pSurface);
    }
};

// Works out the sizes, the direction of the baseline and the metrics in whole pixels. The
// simulated styles are not known yet; SetResolution adds them.
CFontInstance::CFontInstance(std::shared_ptr<CFontFace> face, const SFontRequest& request)
    : m_pFace(std::move(face)), m_oRequest(request) {
    FT_Face ft = m_pFace->Face();
    const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    const TT_HoriHeader* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
    const TT_Postscript* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(ft, FT_SFNT_POST));
    const double em = ft->units_per_EM > 0 ? ft->units_per_EM : 1000;
    // The OS/2 Windows extents define the cell; the general ones stand in when both are 0.
    // FreeType's descender is negative below the baseline, hence the sign.
    double winAscent = os2 && os2->usWinAscent + os2->usWinDescent > 0 ? os2->usWinAscent : ft->ascender;
    double winDescent = os2 && os2->usWinAscent + os2->usWinDescent > 0 ? os2->usWinDescent : -ft->descender;
    // Keeps the cell above 0, since the height below is divided by it.
    if (winAscent + winDescent <= 0) winAscent = em, winDescent = 0;
    const double cell = winAscent + winDescent;

    // A negative height is the em, a positive one the whole cell.
    int64_t ppem;
    // With an em of 2048 and a cell of 1854 + 434 = 2288, a height of 16 gives 16 * 2048 / 2288 =
    // 14.3, so 14 pixels per em, while -16 gives 16. The 64-bit type lets even the lowest int be
    // negated.
    if (request.nHeight < 0)
        ppem = -static_cast<int64_t>(request.nHeight);
    else
        ppem = std::llround((request.nHeight == 0 ? kDefaultCellHeight : request.nHeight) * em / cell);
    m_nPpemY = static_cast<int>(std::clamp<int64_t>(ppem, 1, kMaxPixelsPerEm));
    const double scaleY = m_nPpemY / em;
    const double average = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : em / 2;
    // A width asked for stretches the em across by its ratio to the face's
    // own average width in whole pixels (so that asking for that gives the
    // face as it is), to a 64th of a pixel.
    double ppemX = m_nPpemY;
    if (request.nWidth != 0) {
        // With an average of 904 in an em of 2048 at 16 pixels, the natural width is 7; asking for
        // 14 makes the horizontal em 16 * 14 / 7 = 32. The floor of 1 avoids dividing by 0 at tiny
        // sizes.
        const double natural = std::max(1.0, std::round(average * m_nPpemY / em));
        ppemX = m_nPpemY * std::abs(static_cast<double>(request.nWidth)) / natural;
    }
    m_dPpemX = std::clamp(std::round(ppemX * 64) / 64, 1.0, static_cast<double>(kMaxPixelsPerEm));
    m_nPpemX = static_cast<int>(std::lround(m_dPpemX));
    const double scaleX = m_dPpemX / em;

    m_bEmbolden = false;
    m_bOblique = false;
    m_bGrey = GreyAt(ft, m_nPpemY);
    // Escapement is in tenths of a degree, so 900 is a quarter turn.
    const double angle = (request.nEscapement % 3600) * M_PI / 1800.0;
    m_dCos = std::cos(angle);
    m_dSin = std::sin(angle);
    // A computed cos(90°) is not quite 0. Exact values at the quarter turns keep the baseline on
    // the pixel grid and let ShapeOutline recognise text that needs no turning.
    if (request.nEscapement % 900 == 0) {
        m_dCos = std::round(m_dCos);
        m_dSin = std::round(m_dSin);
    }

    STextMetrics& tm = m_oMetrics;
    tm.nAscent = RoundToInt(winAscent * scaleY);
    tm.nDescent = RoundToInt(winDescent * scaleY);
    // Added up from the rounded parts, so height always equals ascent plus descent. In the example
    // above 12.7 and 3.0 give 13 + 3 = 16, the height asked for.
    tm.nHeight = tm.nAscent + tm.nDescent;
    tm.nInternalLeading = RoundToInt((cell - em) * scaleY);
    const double lineGap = hhea ? hhea->Line_Gap : 0;
    const double hheaSpan = hhea ? hhea->Ascender - hhea->Descender : cell;
    // The line gap counts only for what the Windows cell has not already taken beyond the hhea
    // span, and never below 0.
    tm.nExternalLeading = std::max(0, RoundToInt((lineGap - (cell - hheaSpan)) * scaleY));
    tm.nAveCharWidth = RoundToInt(average * scaleX);
    tm.nMaxCharWidth = RoundToInt((ft->bbox.xMax - ft->bbox.xMin) * scaleX);
    tm.nWeight = os2 && os2->usWeightClass ? os2->usWeightClass : 400;
    tm.nOverhang = 0;
    tm.nDigitizedAspectX = tm.nDigitizedAspectY = 96;
    const bool trueType = m_pFace->IsTrueType();
    tm.nFirstChar = trueType ? 0x1E : 0x20;
    tm.nLastChar = 0xFF;
    tm.nDefaultChar = 0x1F;
    tm.nBreakChar = 0x20;
    tm.nItalic = request.bItalic ? 255 : 0;
    tm.nUnderlined = request.bUnderline ? 255 : 0;
    tm.nStruckOut = request.bStrikeOut ? 255 : 0;
    uint8_t family = 0;
    if (trueType) {
        family = FF_SWISS;
        // Fixed pitch is tested first, so a monospaced face with serifs is modern and not roman.
        if (FT_IS_FIXED_WIDTH(ft))
            family = FF_MODERN;
        else if (os2 && os2->panose[0] == 2 && (os2->panose[1] < 11 || os2->panose[1] > 13))
            family = FF_ROMAN;
        else if (os2 && os2->panose[0] == 5)
            family = FF_DECORATIVE;
    }
    // Despite its name, TMPF_FIXED_PITCH is set for faces of variable pitch; Windows defines the
    // bit that way round.
    tm.nPitchAndFamily = static_cast<uint8_t>(family | TMPF_VECTOR | (trueType ? TMPF_TRUETYPE : TMPF_DEVICE) |
                                              (FT_IS_FIXED_WIDTH(ft) ? 0 : TMPF_FIXED_PITCH));
    tm.nCharSet = m_pFace->IsSymbol() ? 2 : RealizedCharSet(os2, request.nCharSet);

    const double underlinePos = post && post->underlineThickness ? post->underlinePosition : -em / 10;
    const double underlineSize = post && post->underlineThickness ? post->underlineThickness : em / 20;
    // The font gives the position upwards from the baseline, while this one counts downwards, so
    // the sign turns. At least 1 keeps the line off the baseline and visible at small sizes.
    m_nUnderlinePos = std::max(1, RoundToInt(-underlinePos * scaleY));
    m_nUnderlineSize = std::max(1, RoundToInt(underlineSize * scaleY));
    m_nStrikePos = os2 && os2->yStrikeoutSize ? RoundToInt(os2->yStrikeoutPosition * scaleY) : tm.nAscent / 3;
    m_nStrikeSize = std::max(1, os2 && os2->yStrikeoutSize ? RoundToInt(os2->yStrikeoutSize * scaleY) : m_nUnderlineSize);
}

CFontInstance::~CFontInstance() = default;

// Must run before the first text call: advances and glyph images are cached with the simulated
// styles already in them.
void CFontInstance::SetResolution(const std::string& faceName, bool embolden, bool oblique) {
    m_sFaceName = faceName;
    m_bEmbolden = embolden;
    m_bOblique = oblique;
    if (embolden) m_oMetrics.nWeight = 700;
    if (oblique) m_oMetrics.nItalic = 255;
}

const std::string& CFontInstance::FilePath() const { return m_pFace->Path(); }
int CFontInstance::FaceIndex() const { return m_pFace->Index(); }
bool CFontInstance::IsSymbol() const { return m_pFace->IsSymbol(); }

uint32_t CFontInstance::GlyphIndex(char16_t c) { return m_pFace->GlyphIndex(c); }
char16_t CFontInstance::CharacterOf(uint32_t glyph) { return m_pFace->CharacterOf(glyph); }

// Loads a glyph at this instance's size into the face's slot, hinted when
// the baseline runs along the pixel grid (the hinted outline is turned
// after) or only its advance is wanted (which the escapement does not
// change), for two-level images with the hinting made for them.
bool CFontInstance::LoadGlyph(uint32_t glyph, bool mono, bool advanceOnly) {
    FT_Face ft = m_pFace->Face();
    // The face is shared between sizes: set this one's before every load.
    if (FT_Set_Char_Size(ft, static_cast<FT_F26Dot6>(std::lround(m_dPpemX * 64)), static_cast<FT_F26Dot6>(m_nPpemY) * 64,
                         72, 72) != 0) {
        return false;
    }
    // A transform stays with the face, so any left there is cleared; turning is left to
    // ShapeOutline.
    FT_Set_Transform(ft, nullptr, nullptr);
    const bool onGrid = advanceOnly || m_oRequest.nEscapement % 900 == 0;
    // Embedded bitmaps are refused because they have no outline to slant, embolden or turn.
    FT_Int32 flags = FT_LOAD_NO_BITMAP | (onGrid ? FT_LOAD_DEFAULT : FT_LOAD_NO_HINTING);
    if (mono && onGrid) flags |= FT_LOAD_TARGET_MONO;
    return FT_Load_Glyph(ft, glyph, flags) == 0;
}

int CFontInstance::Advance(char16_t c) {
    if (m_aAdvance.empty()) m_aAdvance.assign(0x10000, -1);
    int32_t& slot = m_aAdvance[c];
    // Stored widths are never negative, so -1 safely means not measured yet.
    if (slot >= 0) return slot;
    int advance = 0;
    if (LoadGlyph(GlyphIndex(c), false, true)) {
        // Metrics are in 64ths of a pixel: 480 (7.5) becomes 512 >> 6 = 8.
        FT_GlyphSlot g = m_pFace->Face()->glyph;
        // Hinted advances are whole pixels; unhinted ones are rounded as Windows does.
        advance = static_cast<int>((g->metrics.horiAdvance + 32) >> 6);
    }
    // A simulated bold is one pixel wider.
    slot = std::max(0, advance + (m_bEmbolden ? 1 : 0));
    return slot;
}

// `extra` is added after every character, the last one included; the 64-bit total holds long
// texts.
int64_t CFontInstance::MeasureText(const char16_t* text, size_t count, int extra) {
    int64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += Advance(text[i]) + extra;
    return total;
}

// Fills `out` with x, y pairs, one for each character's origin and one more for where the pen
// ends, so `count` of 0 still gives one point.
void CFontInstance::Layout(double x, double y, const char16_t* text, size_t count, const int* dx, int extra,
                           std::vector<double>* out) {
    out->resize(2 * (count + 1));
    double pen = 0;
    for (size_t i = 0; i <= count; ++i) {
        (*out)[2 * i] = x + m_dCos * pen;
        (*out)[2 * i + 1] = y - m_dSin * pen;
        // Given distances replace both the font's advances and `extra`. The pen runs along the
        // unturned baseline, and y is subtracted above because device rows grow downwards.
        if (i < count) pen += dx ? dx[i] : Advance(text[i]) + extra;
    }
}

namespace {

// The loaded outline made ready: slanted, emboldened, turned by the escapement.
void ShapeOutline(FT_Outline* outline, bool oblique, bool embolden, double c, double s) {
    if (oblique) {
        // 0x3333 is 0.2 in 16.16 fixed point: a point 10 pixels above the baseline moves 2 to the
        // right.
        FT_Matrix shear = {0x10000, 0x3333, 0, 0x10000};
        FT_Outline_Transform(outline, &shear);
    }
    // Widens by 64 units, one pixel, across only, which matches the pixel Advance adds. It comes
    // before the turn so that the widening follows the baseline.
    if (embolden) FT_Outline_EmboldenXY(outline, 64, 0);
    if (c != 1 || s != 0) {
        // Counter-clockwise in FreeType's coordinates, where y points up.
        FT_Matrix turn = {static_cast<FT_Fixed>(std::lround(c * 65536)), static_cast<FT_Fixed>(std::lround(-s * 65536)),
                          static_cast<FT_Fixed>(std::lround(s * 65536)), static_cast<FT_Fixed>(std::lround(c * 65536))};
        FT_Outline_Transform(outline, &turn);
    }
}

// Carries one glyph through FreeType's outline callbacks, turning 64ths with y up into device
// pixels with y down. The last point is kept because a curve callback is not told where its curve
// starts.
struct SDecompose {
    IGlyphPathSink* pSink;
    double x, y;  // glyph origin in device pixels
    double lastX = 0, lastY = 0;
    bool bOpen = false;
    double X(const FT_Vector* v) const { return x + v->x / 64.0; }
    double Y(const FT_Vector* v) const { return y - v->y / 64.0; }
};

int MoveTo(const FT_Vector* to, void* user) {
    auto* d = static_cast<SDecompose*>(user);
    // FreeType does not announce the end of a contour, so a new one closes the one before;
    // AppendOutlines closes the last.
    if (d->bOpen) d->pSink->CloseFigure();
    d->pSink->MoveTo(d->X(to), d->Y(to));
    d->lastX = d->X(to), d->lastY = d->Y(to);
    d->bOpen = true;
    return 0;
}

int LineTo(const FT_Vector* to, void* user) {
    auto* d = static_cast<SDecompose*>(user);
    d->pSink->LineTo(d->X(to), d->Y(to));
    d->lastX = d->X(to), d->lastY = d->Y(to);
    return 0;
}

int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* d = static_cast<SDecompose*>(user);
    const double cx = d->X(control), cy = d->Y(control), ex = d->X(to), ey = d->Y(to);
    // A quadratic curve as a cubic: each control point lies two thirds of the way from an end to
    // the single control. From 0 by 3 to 6 the controls are 2 and 4.
    d->pSink->BezierTo(d->lastX + 2.0 / 3.0 * (cx - d->lastX), d->lastY + 2.0 / 3.0 * (cy - d->lastY),
                       ex + 2.0 / 3.0 * (cx - ex), ey + 2.0 / 3.0 * (cy - ey), ex, ey);
    d->lastX = ex, d->lastY = ey;
    return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* d = static_cast<SDecompose*>(user);
    d->pSink->BezierTo(d->X(c1), d->Y(c1), d->X(c2), d->Y(c2), d->X(to), d->Y(to));
    d->lastX = d->X(to), d->lastY = d->Y(to);
    return 0;
}

// Passes the path straight to a cairo context, which it does not own.
class CCairoSink : public IGlyphPathSink {
public:
    explicit CCairoSink(cairo_t* cr) : m_cr(cr) {}
    void MoveTo(double x, double y) override { cairo_move_to(m_cr, x, y); }
    void LineTo(double x, double y) override { cairo_line_to(m_cr, x, y); }
    void BezierTo(double x1, double y1, double x2, double y2, double x3, double y3) override {
        cairo_curve_to(m_cr, x1, y1, x2, y2, x3, y3);
    }
    void CloseFigure() override { cairo_close_path(m_cr); }

private:
    cairo_t* m_cr;
};

}  // namespace

// Makes a glyph's image on first use and keeps it as long as the instance. Two-level and grey
// images are kept apart, since both their hinting and their pixels differ. Null only for an index
// the face does not have.
CFontInstance::SGlyphImage* CFontInstance::Image(uint32_t glyph, bool mono) {
    std::vector<std::unique_ptr<SGlyphImage>>& images = mono ? m_aMonoImages : m_aImages;
    if (glyph >= images.size()) {
        const size_t glyphs = static_cast<size_t>(std::max<FT_Long>(m_pFace->Face()->num_glyphs, 1));
        if (glyph >= glyphs) return nullptr;
        images.resize(glyphs);
    }
    if (images[glyph]) return images[glyph].get();
    auto image = std::make_unique<SGlyphImage>();
    if (LoadGlyph(glyph, mono)) {
        FT_GlyphSlot slot = m_pFace->Face()->glyph;
        ShapeOutline(&slot->outline, m_bOblique, m_bEmbolden, m_dCos, m_dSin);
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE &&
            FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0 && slot->bitmap.width > 0 &&
            slot->bitmap.rows > 0) {
            const FT_Bitmap& bm = slot->bitmap;
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(bm.width),
                                                                  static_cast<int>(bm.rows));
            if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
                // Cairo requires a flush before its pixels are touched directly and mark_dirty
                // after.
                cairo_surface_flush(surface);
                unsigned char* dst = cairo_image_surface_get_data(surface);
                const int stride = cairo_image_surface_get_stride(surface);
                for (unsigned row = 0; row < bm.rows; ++row) {
                    const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
                    unsigned char* out = dst + static_cast<ptrdiff_t>(row) * stride;
                    // Two-level bitmaps pack eight pixels to a byte, leftmost in the top bit:
                    // column 10 is bit 5 of byte 1. They become 0 or 255, so both kinds draw as
                    // the same A8 mask.
                    for (unsigned col = 0; col < bm.width; ++col)
                        out[col] = mono ? ((src[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0) : src[col];
                }
                cairo_surface_mark_dirty(surface);
                image->pSurface = surface;
                image->nLeft = slot->bitmap_left;
                image->nTop = slot->bitmap_top;
                // FreeType's top counts up from the baseline and the coverage's offset counts
                // down, hence the minus.
                image->oCoverage = SCoverage{dst, static_cast<int>(bm.width), static_cast<int>(bm.rows), stride,
                                             slot->bitmap_left, -slot->bitmap_top};
            } else {
                cairo_surface_destroy(surface);
            }
        }
    }
    // Stored even without a surface, so a blank or failed glyph is not rendered again.
    images[glyph] = std::move(image);
    return images[glyph].get();
}

bool CFontInstance::HasImages() const { return std::max(m_nPpemX, m_nPpemY) <= kMaxImagePixelsPerEm; }

// Reports the glyph's coverage as runs of pixels without keeping an image, so it works at any
// size. The box is left, top, right, bottom, the last two exclusive.
void CFontInstance::CoverageSpans(char16_t c, int64_t x, int64_t y, const int64_t box[4], const SpanFn& f) {
    if (!LoadGlyph(GlyphIndex(c), false)) return;
    FT_GlyphSlot slot = m_pFace->Face()->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;
    ShapeOutline(&slot->outline, m_bOblique, m_bEmbolden, m_dCos, m_dSin);
    FT_BBox cbox;
    FT_Outline_Get_CBox(&slot->outline, &cbox);
    // The glyph's pixels on the device that lie inside the box.
    const int64_t left = std::max(box[0], x + (cbox.xMin >> 6) - 1), right = std::min(box[2], x + ((cbox.xMax + 63) >> 6) + 1);
    const int64_t top = std::max(box[1], y - ((cbox.yMax + 63) >> 6) - 1), bottom = std::min(box[3], y - (cbox.yMin >> 6) + 1);
    if (left >= right || top >= bottom) return;
    // What the callback needs to get back to device pixels; as a plain function pointer it cannot
    // capture anything.
    struct SRun {
        const SpanFn* pF;
        int64_t nLeft, nBottom;
    };
    // Rendered in pieces whose corner is near: FreeType's span columns are 16-bit.
    constexpr int64_t kPiece = 16384;
    // A glyph 40000 pixels wide is done in columns of 16384, 16384 and 7232.
    for (int64_t px = left; px < right; px += kPiece) {
        for (int64_t py = top; py < bottom; py += kPiece) {
            const int64_t w = std::min(kPiece, right - px), h = std::min(kPiece, bottom - py);
            // Device (px, py + h) becomes FreeType's origin: rows count up from the piece's bottom.
            FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>((x - px) * 64), static_cast<FT_Pos>((py + h - y) * 64));
            SRun run{&f, px, py + h};
            FT_Raster_Params params{};
            params.source = &slot->outline;
            params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
            // Row 0 is the piece's lowest, so it lands on device row nBottom - 1.
            params.gray_spans = [](int row, int count, const FT_Span* spans, void* user) {
                const SRun* r = static_cast<const SRun*>(user);
                for (int i = 0; i < count; ++i)
                    (*r->pF)(r->nBottom - 1 - row, r->nLeft + spans[i].x, spans[i].len, spans[i].coverage);
            };
            params.user = &run;
            params.clip_box = FT_BBox{0, 0, static_cast<FT_Pos>(w), static_cast<FT_Pos>(h)};
            FT_Outline_Render(Library(), &slot->outline, &params);
            // Undoes the shift, so that the next piece starts from the same outline.
            FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>((px - x) * 64), static_cast<FT_Pos>((y - py - h) * 64));
        }
    }
}

// Null for a blank glyph, one the face lacks, or a size without images, where CoverageSpans can be
// used instead. The result belongs to the instance and lives as long as it does.
const CFontInstance::SCoverage* CFontInstance::Coverage(char16_t c, bool mono) {
    if (!HasImages()) return nullptr;
    SGlyphImage* image = Image(GlyphIndex(c), mono);
    return image && image->pSurface ? &image->oCoverage : nullptr;
}

void CFontInstance::Draw(cairo_t* cr, double x, double y, const char16_t* text, size_t count, const int* dx,
                         int extra) {
    std::vector<double> origins;
    Layout(x, y, text, count, dx, extra, &origins);
    if (!HasImages()) {
        CCairoSink sink(cr);
        cairo_new_path(cr);
        AppendOutlines(sink, x, y, text, count, dx, extra);
        // Contours of one glyph may overlap; an even-odd fill would leave holes there.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        SGlyphImage* image = Image(GlyphIndex(text[i]), m_oRequest.nQuality == NONANTIALIASED_QUALITY);
        if (!image || !image->pSurface) continue;
        // Glyphs sit on whole pixels, as their hinting expects.
        const double gx = std::floor(origins[2 * i] + 0.5) + image->nLeft;
        const double gy = std::floor(origins[2 * i + 1] + 0.5) - image->nTop;
        // Paints the context's current source through the coverage.
        cairo_mask_surface(cr, image->pSurface, gx, gy);
    }
}

void CFontInstance::AppendOutlines(IGlyphPathSink& sink, double x, double y, const char16_t* text, size_t count,
                                   const int* dx, int extra) {
    std::vector<double> origins;
    Layout(x, y, text, count, dx, extra, &origins);
    // The two zeros are shift and delta: points arrive in plain 64ths, as SDecompose expects.
    static const FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
    for (size_t i = 0; i < count; ++i) {
        // A glyph that fails to load leaves its gap, because the origins were laid out beforehand.
        if (!LoadGlyph(GlyphIndex(text[i]), false)) continue;
        FT_GlyphSlot slot = m_pFace->Face()->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
        ShapeOutline(&slot->outline, m_bOblique, m_bEmbolden, m_dCos, m_dSin);
        // Rounded as in Draw, so outlines and images of the same text fall in the same place.
        SDecompose d{&sink, std::floor(origins[2 * i] + 0.5), std::floor(origins[2 * i + 1] + 0.5)};
        FT_Outline_Decompose(&slot->outline, &funcs, &d);
        if (d.bOpen) sink.CloseFigure();
    }
}

// Holds the lock throughout, so two threads that ask for the same font at once get one instance.
// Null when no font can be found or opened; that is not cached.
std::shared_ptr<CFontInstance> Realize(const SFontRequest& request) {
    SCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.oLock);
    for (auto& instance : cache.aInstances)
        if (instance->Request() == request) return instance;
    SResolved resolved;
    if (!Resolve(request, &resolved)) return nullptr;
    std::shared_ptr<CFontFace> face = OpenFace(cache, resolved.sPath, resolved.nIndex);
    if (!face) return nullptr;
    // Only ever switched on: the face is shared, and a later request that reaches it under another
    // name must not undo it.
    face->m_bSymbolFamily = face->m_bSymbolFamily || resolved.bSymbolFamily;
    auto instance = std::make_shared<CFontInstance>(face, request);
    instance->SetResolution(resolved.sFaceName, resolved.bEmbolden, resolved.bOblique);
    // A count of 1 means the cache is the only holder. New instances go to the end, so the first
    // such entry is the oldest.
    if (cache.aInstances.size() >= kMaxCachedInstances) {
        // The oldest that no font holds any more make room.
        auto unused = std::find_if(cache.aInstances.begin(), cache.aInstances.end(),
                                   [](const auto& p) { return p.use_count() == 1; });
        if (unused != cache.aInstances.end()) cache.aInstances.erase(unused);
    }
    cache.aInstances.push_back(instance);
    return instance;
}

namespace test {
size_t CachedInstances() {
    std::lock_guard<std::mutex> lock(Cache().oLock);
    return Cache().aInstances.size();
}
// Instances still held elsewhere live on, but an equal request afterwards makes a new one.
void ClearCache() {
    std::lock_guard<std::mutex> lock(Cache().oLock);
    Cache().aInstances.clear();
}
}  // namespace test

}  // namespace gdi_font
