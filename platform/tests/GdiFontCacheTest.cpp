// The font cache: faces found through fontconfig, their metrics and extents
// against FreeType reading the same file and against Wine's drawing interface,
// glyphs drawn and outlined, rotated baselines, sizes no file should reach.
#include <gtest/gtest.h>

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi/FontCache.h"

namespace {

using gdi_font::CFontInstance;
using gdi_font::Realize;
using gdi_font::SFontRequest;

// Fields not set here keep the defaults of SFontRequest. The sign of the height matters: a
// negative one asks for an em of that many pixels, a positive one for a cell (ascent plus descent)
// of that many.
SFontRequest Request(const std::string& face, int height, int weight = 400, bool italic = false) {
    SFontRequest r;
    r.sFace = face;
    r.nHeight = height;
    r.nWeight = weight;
    r.bItalic = italic;
    return r;
}

// With no slash in the path, rfind gives npos, and npos + 1 wraps to 0, so the whole string comes
// back.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Each char is widened on its own with no decoding, so the input must be plain ASCII; characters
// beyond it are written as u"" literals in the tests.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(GdiFontCache, WindowsFacesResolveToInstalledMetricCompatibleFaces) {
    // The reported name separates two outcomes. A face with a known substitute keeps the name as
    // the caller spelled it ("ARIAL" stays in capitals), while a face picked as a fallback reports
    // the name of the installed one. A null reported name leaves that check out.
    const struct {
        std::string face;
        int weight;
        bool italic;
        uint8_t charset, pitchFamily;
        const char* file;
        const char* reported;
    } cases[] = {
        {"Arial", 400, false, 0, 0, "LiberationSans-Regular.ttf", "Arial"},
        {"ARIAL", 700, false, 0, 0, "LiberationSans-Bold.ttf", "ARIAL"},
        {"Arial", 400, true, 0, 0, "LiberationSans-Italic.ttf", "Arial"},
        {"Times New Roman", 400, false, 0, 0, "LiberationSerif-Regular.ttf", "Times New Roman"},
        {"Courier New", 700, true, 0, 0, "LiberationMono-BoldItalic.ttf", "Courier New"},
        {"Helvetica", 400, false, 0, 0, "NimbusSans-Regular.otf", "Helvetica"},
        {"Symbol", 400, false, 2, 0, "StandardSymbolsPS.otf", "Symbol"},
        {"", 400, false, 0, 0, "LiberationSans-Regular.ttf", "Liberation Sans"},
        // A face that is not there: chosen by pitch and family, as Windows does.
        {"No Such Face", 400, false, 0, 0x12, "LiberationSerif-Regular.ttf", "Liberation Serif"},
        {"No Such Face", 400, false, 0, 0x31, "LiberationMono-Regular.ttf", "Liberation Mono"},
        {"MS Shell Dlg", 400, false, 0, 0, "LiberationSans-Regular.ttf", "Liberation Sans"},
        // The double-byte sets need a face with their characters.
        {"MS Gothic", 400, false, 128, 0, "DroidSansFallbackFull.ttf", nullptr},
        {"Arial", 400, false, 129, 0, "DroidSansFallbackFull.ttf", nullptr},
    };
    for (const auto& c : cases) {
        SFontRequest r = Request(c.face, -13, c.weight, c.italic);
        r.nCharSet = c.charset;
        r.nPitchAndFamily = c.pitchFamily;
        auto font = Realize(r);
        // The font is dereferenced just below, so a null one has to end the test here; the cases
        // after it are then not run.
        ASSERT_TRUE(font) << c.face;
        EXPECT_EQ(BaseName(font->FilePath()), c.file) << c.face;
        if (c.reported) {
            EXPECT_EQ(font->FaceName(), c.reported) << c.face;
        }
    }
}

// FreeType's own answers for the file the cache chose, at the same size.
struct SFreeType {
    // Both handles start null so that a file that fails to open leaves a face the tests can assert
    // on and the destructor can skip.
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    explicit SFreeType(const CFontInstance& font) {
        FT_Init_FreeType(&library);
        FT_New_Face(library, font.FilePath().c_str(), font.FaceIndex(), &face);
        // Width comes before height in this call. The two differ when a request stretches the face
        // across, so both are taken from the font rather than assuming a square em.
        if (face) FT_Set_Pixel_Sizes(face, font.PixelsPerEmX(), font.PixelsPerEm());
    }
    ~SFreeType() {
        // The face goes before its library: FT_Done_FreeType also discards the faces still open in
        // it, and releasing one afterwards would touch freed memory.
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    int Advance(char32_t c) const {
        // Embedded bitmaps are refused so that the advance comes from the scaled and hinted
        // outline.
        FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
        // Advances are in 64ths of a pixel; adding 32 before the shift rounds to the nearest whole
        // one. 480 (7.5 pixels) becomes 512 >> 6 = 8, while 479 becomes 511 >> 6 = 7.
        return static_cast<int>((face->glyph->metrics.horiAdvance + 32) >> 6);
    }
};

// Glyph indices go back to the characters that show them, on the file the cache chose.
TEST(GdiFontCache, GlyphsGoBackToTheirCharacters) {
    for (const char* face : {"Arial", "Courier New"}) {
        SCOPED_TRACE(face);
        auto font = Realize(Request(face, -14));
        ASSERT_TRUE(font);
        SFreeType ft(*font);
        ASSERT_TRUE(ft.face);
        for (char16_t c : U16("Kff ,1%") + u"\u00e9\u20ac") {
            const FT_UInt glyph = FT_Get_Char_Index(ft.face, c);
            // Index 0 is the glyph for missing characters. Any character the face lacks would map
            // to it, and the round trip would then prove nothing.
            ASSERT_NE(glyph, 0u);
            // A glyph more than one character shows goes back to one that shows it.
            const char16_t back = font->CharacterOf(glyph);
            EXPECT_EQ(FT_Get_Char_Index(ft.face, back), glyph) << int(c);
        }
        // Valid indices end at num_glyphs - 1, so this one has no character, and 0 is the answer
        // for that.
        EXPECT_EQ(font->CharacterOf(uint32_t(ft.face->num_glyphs) + 5), 0) << "past the face's glyphs";
    }
}

TEST(GdiFontCache, MetricsAndExtentsAgreeWithFreeTypeOnTheSameFile) {
    const std::string text = "Hello, World iljmw 0123456789";
    for (const char* face : {"Arial", "Times New Roman", "Courier New", "Helvetica", "Symbol", ""}) {
        // Both signs are covered, and 13 and 20 appear each way, so that em heights and cell
        // heights take their separate branches below.
        for (int height : {-7, -13, 13, -20, 20, 50, -96}) {
            SCOPED_TRACE(std::string(face) + " " + std::to_string(height));
            auto font = Realize(Request(face, height));
            ASSERT_TRUE(font);
            SFreeType ft(*font);
            ASSERT_TRUE(ft.face);
            const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft.face, FT_SFNT_OS2));
            ASSERT_TRUE(os2);
            // Both values are in the font's design units. The cell is built from the Windows
            // ascent and descent of the OS/2 table, not from the ascender and descender FreeType
            // reports.
            const double em = ft.face->units_per_EM, cell = os2->usWinAscent + os2->usWinDescent;
            const auto& tm = font->Metrics();
            if (height < 0) {
                EXPECT_EQ(font->PixelsPerEm(), -height);
            } else {
                // A cell height is turned into an em by the ratio of em to cell, then rounded.
                // With an em of 2048 and a cell of 2288 units, a height of 20 gives 40960 / 2288 =
                // 17.9, so 18 pixels.
                EXPECT_EQ(font->PixelsPerEm(), std::lround(height * em / cell));
                // The cell can miss the height asked for by a pixel, because the em is a whole
                // number and ascent and descent are rounded after it.
                EXPECT_LE(std::abs(tm.nHeight - height), 1);
            }
            // The scale starts from the em already rounded, not from the requested height, so the
            // metrics below follow the size the glyphs really have.
            const double scale = font->PixelsPerEm() / em;
            EXPECT_EQ(tm.nAscent, std::lround(os2->usWinAscent * scale));
            EXPECT_EQ(tm.nDescent, std::lround(os2->usWinDescent * scale));
            // The height is the sum of two rounded parts, not the rounded sum: 11.6 and 2.6 give
            // 12 + 3 = 15, although 14.2 would round to 14.
            EXPECT_EQ(tm.nHeight, tm.nAscent + tm.nDescent);
            EXPECT_EQ(tm.nAveCharWidth, std::lround(os2->xAvgCharWidth * scale));
            int64_t sum = 0;
            const std::u16string wide = U16(text);
            for (char16_t c : wide) {
                // A symbol face does not go by these character codes, so its characters become 0
                // and are skipped; for such a face this test compares the vertical metrics and the
                // average width.
                const char32_t code = font->IsSymbol() ? 0 : c;
                if (code == 0) continue;
                EXPECT_EQ(font->Advance(c), ft.Advance(code)) << char(c);
                sum += ft.Advance(code);
            }
            if (!font->IsSymbol()) {
                // The extent has to equal the sum of advances that were each rounded to whole
                // pixels. Rounding once at the end, or kerning pairs, would break this.
                EXPECT_EQ(font->MeasureText(wide.data(), wide.size(), 0), sum);
                // The extra spacing is added after each character, the last included: 29
                // characters at 3 pixels add 87, not 84.
                EXPECT_EQ(font->MeasureText(wide.data(), wide.size(), 3), sum + 3 * int64_t(wide.size()));
            }
        }
    }
}

TEST(GdiFontCache, MetricsAndExtentsMatchWinesDrawingInterface) {
    std::ifstream in(KFF_SOURCE_DIR "/platform/gdi/tests/reference/font_metrics.txt");
    ASSERT_TRUE(in) << "the reference output is missing";
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines starting with # are not rows and do not count towards the total at
        // the end.
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream parts(line);
        // The fields are face, height, reported name, nine metrics and the text extent. A face
        // left empty still yields a field, so the count of five holds for the default face too.
        for (std::string field; std::getline(parts, field, '|');) f.push_back(field);
        ASSERT_EQ(f.size(), 5u) << line;
        SCOPED_TRACE(line);
        auto font = Realize(Request(f[0], std::stoi(f[1])));
        ASSERT_TRUE(font);
        EXPECT_EQ(font->FaceName(), f[2]);
        std::istringstream m(f[3]);
        int height, ascent, descent, internal, external, average, maximum, pitch, charset;
        // The reads follow the column order of the reference file; changing either side alone
        // would compare the wrong metrics.
        m >> height >> ascent >> descent >> internal >> external >> average >> maximum >> pitch >> charset;
        const auto& tm = font->Metrics();
        // A cell height on a face without TrueType outlines: Wine rounds its em
        // down where this rounds to nearest, so a pixel either way.
        if (f[0] == "Helvetica" && std::stoi(f[1]) > 0) {
            EXPECT_LE(std::abs(tm.nHeight - height), 1);
            EXPECT_LE(std::abs(tm.nAscent - ascent), 1);
            // The row is counted here because the continue passes over the increment at the end of
            // the loop, and the total includes these rows.
            ++rows;
            continue;
        }
        EXPECT_EQ(tm.nHeight, height);
        EXPECT_EQ(tm.nAscent, ascent);
        EXPECT_EQ(tm.nDescent, descent);
        EXPECT_EQ(tm.nInternalLeading, internal);
        EXPECT_EQ(tm.nExternalLeading, external);
        EXPECT_EQ(tm.nAveCharWidth, average);
        EXPECT_EQ(tm.nMaxCharWidth, maximum);
        EXPECT_EQ(tm.nPitchAndFamily, pitch);
        EXPECT_EQ(tm.nCharSet, charset);
        std::istringstream e(f[4]);
        int cx, cy;
        e >> cx >> cy;
        // The extents in the fifth field are compared with this string, so it and the reference
        // file have to change together.
        const std::u16string text = u"Hello, World iljmw";
        EXPECT_EQ(font->MeasureText(text.data(), text.size(), 0), cx);
        EXPECT_EQ(tm.nHeight, cy);
        ++rows;
    }
    // A file that was cut short or held no rows would otherwise pass with little or nothing
    // compared. Adding rows to the reference means raising this number.
    EXPECT_EQ(rows, 40);
}

// The rectangle of the pixels that were drawn on an A8 surface, in pixels.
struct SInk {
    // The bounds start inverted, so the first inked pixel sets all four and an untouched rectangle
    // reads as empty. Right and bottom are inclusive: they name the last inked column and row.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    bool Empty() const { return left > right; }
};

SInk InkOf(cairo_surface_t* s) {
    // Cairo may hold drawing back, so the surface must be flushed before its pixels are read
    // directly.
    cairo_surface_flush(s);
    SInk ink;
    const unsigned char* data = cairo_image_surface_get_data(s);
    // Rows can be padded beyond the width, so a row is found by the stride. The indexing takes one
    // byte per pixel, which holds for A8 surfaces alone.
    const int stride = cairo_image_surface_get_stride(s);
    // Coverage of 64 or less out of 255 is not counted as ink, which keeps the faint fringe of
    // antialiased edges from widening the rectangle.
    for (int y = 0; y < cairo_image_surface_get_height(s); ++y)
        for (int x = 0; x < cairo_image_surface_get_width(s); ++x)
            if (data[y * stride + x] > 64) {
                ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

// Each call draws on a new, fully transparent surface, so the ink found belongs to this text
// alone. Ink that falls outside the square is clipped and goes unmeasured. The null advances let
// the font space the glyphs itself.
SInk Draw(CFontInstance& font, const std::u16string& text, double x, double y, int size = 200) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, size, size);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    font.Draw(cr, x, y, text.data(), text.size(), nullptr, 0);
    cairo_destroy(cr);
    // The pixels belong to the surface, so they are measured before it is destroyed.
    SInk ink = InkOf(s);
    cairo_surface_destroy(s);
    return ink;
}

TEST(GdiFontCache, GlyphsAreDrawnInsideTheirCellOnTheBaseline) {
    for (const char* face : {"Arial", "Times New Roman", "Courier New", "Helvetica"}) {
        SCOPED_TRACE(face);
        auto font = Realize(Request(face, -20));
        ASSERT_TRUE(font);
        const std::u16string text = u"Hxg";
        const SInk ink = Draw(*font, text, 10, 50);
        ASSERT_FALSE(ink.Empty());
        const auto& tm = font->Metrics();
        EXPECT_GE(ink.top, 50 - tm.nAscent);
        // The comparison is strict because bottom is an inclusive row: the cell's last row is 50 +
        // descent - 1.
        EXPECT_LT(ink.bottom, 50 + tm.nDescent);
        EXPECT_GT(ink.bottom, 50) << "the descender of g reaches below the baseline";
        EXPECT_GE(ink.left, 10);
        EXPECT_LE(ink.right, 10 + font->MeasureText(text.data(), text.size(), 0));
        // H stands on the baseline: its lowest row is the one above it.
        const SInk h = Draw(*font, u"H", 10, 50);
        EXPECT_EQ(h.bottom, 49);
    }
    // The double-byte face draws its characters.
    SFontRequest r = Request("MS Gothic", -20);
    r.nCharSet = 128;
    auto cjk = Realize(r);
    ASSERT_TRUE(cjk);
    EXPECT_FALSE(Draw(*cjk, u"\u3042\u6F22", 10, 50).Empty());
    // An ideograph takes about a full em, 20 pixels here; more than 15 rules out a half-width
    // advance of 10.
    EXPECT_GT(cjk->Advance(u'\u6F22'), 15);
}

TEST(GdiFontCache, EscapementTurnsTheBaseline) {
    const struct {
        // Tenths of a degree, counterclockwise: 900 points the baseline up the page, which is
        // negative y. The last case adds a full turn and must give the same direction as 900.
        int escapement;
        double ux, uy;  // direction of the baseline on the page, y down
    } cases[] = {{0, 1, 0}, {900, 0, -1}, {1800, -1, 0}, {2700, 0, 1}, {3600 + 900, 0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escapement);
        SFontRequest r = Request("Arial", -20);
        r.nEscapement = c.escapement;
        auto font = Realize(r);
        ASSERT_TRUE(font);
        const std::u16string text = u"HHHH";
        std::vector<double> origins;
        font->Layout(100, 100, text.data(), text.size(), nullptr, 0, &origins);
        const double length = static_cast<double>(font->MeasureText(text.data(), text.size(), 0));
        // Origins are stored as x, y pairs. Four glyphs fill indices 0 to 7, and the pair at 8 and
        // 9 is the pen after the last glyph, one full text length from the start.
        EXPECT_NEAR(origins[8], 100 + c.ux * length, 1e-9);
        EXPECT_NEAR(origins[9], 100 + c.uy * length, 1e-9);
        // The ink runs the same way, and the glyphs stand on the left of the baseline.
        const SInk ink = Draw(*font, text, 100, 100);
        ASSERT_FALSE(ink.Empty());
        // Text running up has the tops of its letters to the left, so the ink lies between 100 -
        // ascent and 100 across. Text running down has them to the right. The horizontal cases are
        // checked by their origins and by having ink.
        if (c.uy < 0) {
            EXPECT_LE(ink.bottom, 100);
            EXPECT_GE(ink.top, 100 - length - 1);
            EXPECT_LE(ink.right, 100);
            EXPECT_GE(ink.left, 100 - font->Metrics().nAscent);
        } else if (c.uy > 0) {
            EXPECT_GE(ink.top, 99);
            EXPECT_LE(ink.bottom, 100 + length + 1);
            EXPECT_GE(ink.left, 99);
        }
    }
    // Explicit advances place each glyph where the caller says.
    auto font = Realize(Request("Arial", -20));
    const int dx[] = {30, 30, 30};
    std::vector<double> origins;
    const std::u16string text = u"abc";
    // The extra spacing of 7 must be ignored when explicit advances are given: the pen ends at 5 +
    // 3 * 30 = 95, where adding it would give 116.
    font->Layout(5, 5, text.data(), 3, dx, 7, &origins);
    EXPECT_EQ(origins[6], 95);
}

// Keeps the order of the segments and a box around their points, which is enough to check shape
// and position without comparing outlines point by point.
class CRecordingSink : public gdi_font::IGlyphPathSink {
public:
    void MoveTo(double x, double y) override { Add('M', x, y), ++figures; }
    void LineTo(double x, double y) override { Add('L', x, y); }
    // One curve leaves three letters in the record, and its control points widen the box, so the
    // box may reach past the curve itself.
    void BezierTo(double x1, double y1, double x2, double y2, double x3, double y3) override {
        Add('C', x1, y1), Add('C', x2, y2), Add('C', x3, y3);
    }
    void CloseFigure() override { ++closes; }
    void Add(char kind, double x, double y) {
        kinds += kind;
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    std::string kinds;
    int figures = 0, closes = 0;
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
};

TEST(GdiFontCache, OutlinesOfAStringGoToThePathSink) {
    auto font = Realize(Request("Arial", -100));
    ASSERT_TRUE(font);
    CRecordingSink sink;
    const std::u16string text = u"Io";
    font->AppendOutlines(sink, 10, 200, text.data(), text.size(), nullptr, 0);
    EXPECT_EQ(sink.figures, 3) << "one figure for I, two for o";
    // A figure left open, or closed twice, would make these counts differ.
    EXPECT_EQ(sink.closes, sink.figures);
    EXPECT_NE(sink.kinds.find('C'), std::string::npos) << "the o is curved";
    // The outline lies on the baseline and within the cell, as the drawn glyphs do.
    EXPECT_NEAR(sink.maxY, 200, 1.5);
    EXPECT_GE(sink.minY, 200 - font->Metrics().nAscent);
    EXPECT_GE(sink.minX, 10);
    EXPECT_LE(sink.maxX, 10 + font->MeasureText(text.data(), text.size(), 0));
    // An escapement of 900 turns the outline with the baseline.
    SFontRequest r = Request("Arial", -100);
    r.nEscapement = 900;
    CRecordingSink turned;
    Realize(r)->AppendOutlines(turned, 200, 200, text.data(), text.size(), nullptr, 0);
    // The turned baseline is the vertical line x = 200. What was lowest in the upright outline is
    // now rightmost, so the tolerance that applied to maxY moves to maxX.
    EXPECT_NEAR(turned.maxX, 200, 1.5);
    // The text now runs upwards from its starting point, so hardly anything may lie below y = 200.
    EXPECT_LE(turned.maxY, 200.5);
}

TEST(GdiFontCache, SymbolFaceReachesItsGlyphsByByteCode) {
    auto font = Realize(Request("Symbol", -20));
    ASSERT_TRUE(font);
    EXPECT_TRUE(font->IsSymbol());
    EXPECT_EQ(font->Metrics().nCharSet, 2);
    // 'a' of the symbol set is alpha, reached as U+F061 and as the plain byte.
    EXPECT_GT(font->Advance(u'\uF061'), 0);
    // U+F061 is 0xF000 plus the byte 0x61, which is 'a'; both spellings have to end at the same
    // glyph.
    EXPECT_EQ(font->Advance(u'\uF061'), font->Advance(u'a'));
    EXPECT_FALSE(Draw(*font, u"\uF061\uF062", 10, 50).Empty());
    SFreeType ft(*font);
    ASSERT_TRUE(ft.face);
    // The face keeps its set under the byte codes of its Unicode map.
    EXPECT_EQ(font->Advance(u'\uF061'), ft.Advance(U'a'));
}

// A width asked for stretches the face across by its ratio to the face's own
// average width: asking for that width gives the face as it is.
TEST(GdiFontCache, AWidthStretchesTheFaceAcross) {
    const std::u16string text = u"Hello, World iljmw";
    for (const char* face : {"Arial", "Times New Roman", "Courier New"}) {
        SCOPED_TRACE(face);
        auto natural = Realize(Request(face, -20));
        ASSERT_TRUE(natural);
        // One width of 5, the face's own average, and one of 30, so that squeezing, leaving alone
        // and stretching all pass through the same checks.
        for (int width : {5, natural->Metrics().nAveCharWidth, 30}) {
            SFontRequest r = Request(face, -20);
            r.nWidth = width;
            auto font = Realize(r);
            ASSERT_TRUE(font);
            EXPECT_NEAR(font->Metrics().nAveCharWidth, width, 1) << "the face's average is not a whole number of pixels";
            EXPECT_EQ(font->Metrics().nHeight, natural->Metrics().nHeight) << "only across";
            const int64_t measured = font->MeasureText(text.data(), text.size(), 0);
            // Asking for the natural average must change nothing, so the extents are compared
            // exactly. For other widths each advance is rounded to whole pixels, so the ratio is
            // met only roughly: with an average of 10, a width of 30 should measure 3 times as
            // long, within 0.15.
            if (width == natural->Metrics().nAveCharWidth) {
                EXPECT_EQ(measured, natural->MeasureText(text.data(), text.size(), 0));
            } else {
                EXPECT_NEAR(double(measured) / double(natural->MeasureText(text.data(), text.size(), 0)),
                            double(width) / natural->Metrics().nAveCharWidth, 0.15);
            }
        }
    }
}

// Where the faces' hints ask for two levels (Liberation's 'gasp' ranges), and
// a face without them.
TEST(GdiFontCache, HintsChooseTwoLevelsAtSomeSizes) {
    // The heights sit on both sides of each switch: Arial has two levels at 9 and 17 pixels but
    // greys at 8 and 18, and upright Times New Roman changes between 10 and 11, the italic between
    // 20 and 21. Moving a boundary by one pixel fails a case.
    const struct {
        const char* face;
        bool italic;
        int height;
        bool grey;
    } cases[] = {
        {"Arial", false, -8, true},   {"Arial", false, -9, false},           {"Arial", false, -17, false},
        {"Arial", false, -18, true},  {"Times New Roman", false, -10, true}, {"Times New Roman", false, -11, false},
        {"Times New Roman", true, -20, false}, {"Times New Roman", true, -21, true}, {"Helvetica", false, -13, true},
    };
    for (const auto& c : cases) {
        auto font = Realize(Request(c.face, c.height, 400, c.italic));
        ASSERT_TRUE(font);
        EXPECT_EQ(font->Grey(), c.grey) << c.face << " " << c.height;
    }
}

// Sizes without glyph images are drawn as coverage spans: the same pixels as
// the image of the same glyph, and only inside the box asked for.
TEST(GdiFontCache, CoverageSpansAreTheGlyphsImage) {
    // Upright, a quarter turn and 30 degrees; the last puts the edges off the pixel grid.
    for (int escapement : {0, 900, 300}) {
        SCOPED_TRACE(escapement);
        SFontRequest r = Request("Times New Roman", -120);
        r.nEscapement = escapement;
        auto font = Realize(r);
        ASSERT_TRUE(font);
        const auto* image = font->Coverage(u'g', false);
        ASSERT_TRUE(image);
        // The glyph's origin on the page, placed so that a 120 pixel g fits around it at each of
        // the three angles.
        const int size = 400, ox = 150, oy = 200;
        std::vector<int> fromImage(size * size, 0), fromSpans(size * size, 0), clipped(size * size, 0);
        // The image's left and top are offsets from the origin with y running down, so they are
        // added to it; its rows are stride bytes apart.
        for (int y = 0; y < image->nHeight; ++y)
            for (int x = 0; x < image->nWidth; ++x)
                fromImage[(oy + image->nTop + y) * size + ox + image->nLeft + x] = image->pRows[y * image->nStride + x];
        // Boxes are left, top, right, bottom, with right and bottom exclusive: the small one
        // covers columns 160 to 189 and rows 150 to 229, cutting through the glyph.
        const int64_t all[4] = {0, 0, size, size}, part[4] = {160, 150, 190, 230};
        font->CoverageSpans(u'g', ox, oy, all, [&](int64_t y, int64_t x, int length, uint8_t coverage) {
            for (int i = 0; i < length; ++i) fromSpans[size_t(y * size + x + i)] = coverage;
        });
        // Off the pixel grid the two renderers part by a level or two at a few pixels.
        int differing = 0, outside = 0;
        // The whole page is compared, blank pixels included, so a missing span shows up as well as
        // a wrong one.
        for (int i = 0; i < size * size; ++i) differing += std::abs(fromImage[i] - fromSpans[size_t(i)]) > 2;
        EXPECT_EQ(differing, 0);
        font->CoverageSpans(u'g', ox, oy, part, [&](int64_t y, int64_t x, int length, uint8_t coverage) {
            for (int i = 0; i < length; ++i) {
                // Pixels outside the box are counted here and judged after the call, so one
                // failure is reported rather than one for each pixel.
                outside += x + i < part[0] || x + i >= part[2] || y < part[1] || y >= part[3];
                clipped[size_t(y * size + x + i)] = coverage;
            }
        });
        EXPECT_EQ(outside, 0);
        // Inside the box the clipped spans must still match the full image: clipping may drop
        // pixels but not shift or lighten those that remain.
        for (int y = int(part[1]); y < part[3]; ++y)
            for (int x = int(part[0]); x < part[2]; ++x) EXPECT_NEAR(clipped[size_t(y * size + x)], fromImage[y * size + x], 2);
    }
}

TEST(GdiFontCache, OneInstancePerRequestAndTheCacheStaysBounded) {
    // Instances left by earlier tests would otherwise count in the bound below.
    gdi_font::test::ClearCache();
    auto a = Realize(Request("Arial", -13));
    auto b = Realize(Request("Arial", -13));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(Realize(Request("Arial", -14)).get(), a.get());
    // These results are dropped at once, so nothing but the cache holds them and they can be
    // evicted. 300 distinct heights go well past the limit of 64, while a and b keep the instance
    // for -13 in use.
    for (int h = 1; h <= 300; ++h) Realize(Request("Arial", -h));
    EXPECT_LE(gdi_font::test::CachedInstances(), 64u);
    // Comparing addresses is sound because a is still held: its memory cannot have been reused for
    // a new instance.
    EXPECT_EQ(Realize(Request("Arial", -13)).get(), a.get()) << "a font still held stays cached";
}

TEST(GdiFontCache, SizesNoPageNeedsAreBounded) {
    // INT_MIN has no positive counterpart in int, so taking its absolute value needs care; -1 asks
    // for the smallest em.
    for (int height : {INT_MIN, INT_MAX, -1000000, 1000000, -1}) {
        SCOPED_TRACE(height);
        SFontRequest r = Request("Arial", height);
        // The same extreme goes into width and escapement, so the horizontal scale and the angle
        // are pushed to their limits along with the height.
        r.nWidth = height;
        r.nEscapement = height;
        auto font = Realize(r);
        ASSERT_TRUE(font);
        EXPECT_GE(font->PixelsPerEm(), 1);
        EXPECT_LE(font->PixelsPerEm(), 16384);
        EXPECT_LE(font->PixelsPerEmX(), 16384);
        const std::u16string text = u"Wg";
        // The ink is not looked at, since a glyph this large may cover the whole surface or miss
        // it; what matters is that drawing returns.
        Draw(*font, text, 10, 50, 64);
        // A sum of advances that overflowed could come out negative, which this would catch.
        EXPECT_GE(font->MeasureText(text.data(), text.size(), 0), 0);
    }
}

}  // namespace
