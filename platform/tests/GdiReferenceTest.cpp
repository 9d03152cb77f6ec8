// The drawing interface against renderings and answers made by an
// implementation nobody here wrote: the reference programs of
// platform/gdi/tests/wine/ run the same cases under Wine; their outputs are
// the fixtures (platform/gdi/tests/fixtures/, made by make-fixtures.sh there).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace wine {
#include "platform/gdi/tests/wine/gdi_answers.h"
#include "platform/gdi/tests/wine/gdi_cases.h"
#include "platform/gdi/tests/wine/gdi_shapes.h"
#include "platform/gdi/tests/wine/gdi_text_answers.h"
#include "platform/gdi/tests/wine/gdi_text_cases.h"
}  // namespace wine

namespace {

// Runs shared drawing cases and questions against this library and compares the results with
// recorded fixtures. Pixel cases pass through ReadReferences and Render to CompareWithWine, which
// picks how strict to be from each case's flags. Answers and shapes arrive through plain
// callbacks, so g_pAnswers and g_pShapes point at the running test's own containers for the length
// of that call and are null otherwise. Fixtures are read from the source tree unless
// KFF_GDI_FIXTURES names another directory; an empty value counts as unset.
std::string FixturePath(const char* name) {
    const char* root = std::getenv("KFF_GDI_FIXTURES");
    if (root && *root) return std::string(root) + "/" + name;
    return std::string(KFF_SOURCE_DIR) + "/platform/gdi/tests/fixtures/" + name;
}

// A file that cannot be opened gives an empty result. gzread returns 0 at the end and a negative
// number on an error, and either ends the loop, so damaged data comes back cut short and the
// callers' size checks have to notice.
std::vector<uint8_t> ReadGzip(const std::string& path) {
    std::vector<uint8_t> data;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buffer[65536];
    int n;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) data.insert(data.end(), buffer, buffer + n);
    gzclose(f);
    return data;
}

// One picture, either rendered here or read from a fixture. Rows are nStride bytes apart, padding
// included. aColours is filled only for depths of 8 bits or less, and an image from a fixture
// arrives without it.
struct SImage {
    std::string sName;
    int nWidth = 0, nHeight = 0, nBits = 0, nStride = 0;
    std::vector<uint8_t> aRows;  // from the top
    std::vector<RGBQUAD> aColours;
    // Gives the stored number, which is a palette index at low depths and not a colour.
    // Coordinates are not checked.
    uint32_t Value(int x, int y) const {
        const uint8_t* row = aRows.data() + size_t(y) * size_t(nStride);
        switch (nBits) {
        case 32:
            return row[4 * x] | uint32_t(row[4 * x + 1]) << 8 | uint32_t(row[4 * x + 2]) << 16 | uint32_t(row[4 * x + 3]) << 24;
        case 24:
            return row[3 * x] | uint32_t(row[3 * x + 1]) << 8 | uint32_t(row[3 * x + 2]) << 16;
        default: {
            // The leftmost pixel is in a byte's highest bits. At 4 bits, x = 3 starts at bit 12:
            // byte 1, shifted by 8 - 4 - 4 = 0, so the low half. At 1 bit, x = 10 is in byte 1,
            // shifted by 5.
            const int bit = x * nBits;
            return (row[bit / 8] >> (8 - nBits - bit % 8)) & ((1u << nBits) - 1);
        }
        }
    }
    // 0xRRGGBB
    uint32_t Colour(int x, int y) const {
        const uint32_t v = Value(x, y);
        // Direct pixels are stored blue, green, red, so the value read low byte first is already
        // 0xRRGGBB once the top byte is masked off. Low depths need aColours filled in before this
        // is called.
        if (nBits > 8) return v & 0xFFFFFF;
        const RGBQUAD& q = aColours[v];
        return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
    }
};

// Puts the number together byte by byte, lowest first, so neither the host's byte order nor
// alignment matters. The bytes 1, 2, 0, 0 give 513.
uint32_t Get32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// After an eight-byte mark the data is a run of records: a 48-byte head with a 32-byte name and
// four numbers, then stride times height bytes of rows. A missing file or wrong mark gives an
// empty map, and a second record of the same name replaces the first. Both show up in the caller's
// count.
std::map<std::string, SImage> ReadReferences(const char* fixture) {
    std::map<std::string, SImage> images;
    const std::vector<uint8_t> data = ReadGzip(FixturePath(fixture));
    if (data.size() < 8 || std::memcmp(data.data(), "KGDIPIX1", 8) != 0) return images;
    size_t at = 8;
    while (at + 48 <= data.size()) {
        SImage image;
        // A name of the full 32 characters has no terminator, so the length is bounded by the
        // field.
        image.sName.assign(reinterpret_cast<const char*>(data.data() + at), strnlen(reinterpret_cast<const char*>(data.data() + at), 32));
        image.nWidth = int(Get32(&data[at + 32]));
        image.nHeight = int(Get32(&data[at + 36]));
        image.nBits = int(Get32(&data[at + 40]));
        image.nStride = int(Get32(&data[at + 44]));
        at += 48;
        const size_t bytes = size_t(image.nStride) * size_t(image.nHeight);
        // A record cut off by the end of the data is dropped rather than read past the buffer.
        if (at + bytes > data.size()) break;
        image.aRows.assign(data.begin() + long(at), data.begin() + long(at + bytes));
        at += bytes;
        images[image.sName] = image;
    }
    return images;
}

// The same harness as the reference program's, against this library.
SImage Render(const wine::gdi_case& c) {
    // BITMAPINFO itself declares a single colour, so the struct makes room for the 256 that an
    // 8-bit image can have.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[256];
    } bi{};
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = c.width;
    bi.h.biHeight = c.flags & GDI_CASE_BOTTOM_UP ? c.height : -c.height;
    bi.h.biPlanes = 1;
    bi.h.biBitCount = WORD(c.bits);
    if (c.bits <= 8) wine::gdi_case_colours(bi.colours, c.bits);
    SImage image;
    image.sName = c.name;
    image.nWidth = c.width;
    image.nHeight = c.height;
    image.nBits = c.bits;
    // Rows are padded to whole 32-bit words. Ten pixels of 24 bits make 240 bits, and (240 + 31) /
    // 32 * 4 gives 32 bytes, two of them padding.
    image.nStride = (c.width * c.bits + 31) / 32 * 4;
    if (c.bits <= 8) image.aColours.assign(bi.colours, bi.colours + (1 << c.bits));
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    // Returned without rows, so the size comparison in CompareWithWine reports the case.
    if (!dib) return image;
    HGDIOBJ old = SelectObject(dc, dib);
    const RECT all{0, 0, c.width, c.height};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    c.draw(dc);
    for (int y = 0; y < c.height; ++y) {
        const int row = c.flags & GDI_CASE_BOTTOM_UP ? c.height - 1 - y : y;
        const uint8_t* from = static_cast<const uint8_t*>(bits) + size_t(row) * size_t(image.nStride);
        image.aRows.insert(image.aRows.end(), from, from + image.nStride);
    }
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    return image;
}

// Where the two differ, as rows of '.' (same), '#' (differ); for the failure message.
std::string DiffMap(const SImage& a, const SImage& b) {
    std::string map;
    for (int y = 0; y < a.nHeight; ++y) {
        for (int x = 0; x < a.nWidth; ++x) map += a.Value(x, y) == b.Value(x, y) ? '.' : '#';
        map += '\n';
    }
    return map;
}

// Whether the image has the colour within `radius` pixels of (x, y).
bool NearbyColour(const SImage& image, int x, int y, uint32_t colour, int radius) {
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < image.nWidth && ny < image.nHeight && image.Colour(nx, ny) == colour) return true;
        }
    }
    return false;
}

// Writes three bytes a pixel, red first, each cast keeping the lowest byte of the shifted value.
// The stream is binary so that a pixel byte equal to a newline is not translated.
void WritePpm(const SImage& image, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.nWidth << " " << image.nHeight << "\n255\n";
    for (int y = 0; y < image.nHeight; ++y) {
        for (int x = 0; x < image.nWidth; ++x) {
            const uint32_t c = image.Colour(x, y);
            out.put(char(c >> 16)).put(char(c >> 8)).put(char(c));
        }
    }
}

class GdiReference : public ::testing::Test {
protected:
    void SetUp() override { gdi_test::Reset(); }
    void TearDown() override { gdi_test::Reset(); }
};

// Every case against the reference program's rendering of it.
void CompareWithWine(const wine::gdi_case* cases, size_t count, const char* fixture) {
    const std::map<std::string, SImage> references = ReadReferences(fixture);
    ASSERT_EQ(references.size(), count) << "fixture " << FixturePath(fixture);
    // The count taken here is the yardstick at the end, so objects that were alive before the
    // cases do not count as left behind.
    const int64_t objects = gdi_test::LiveObjects();
    const char* dump = std::getenv("KFF_GDI_DUMP");
    for (const wine::gdi_case& c : std::vector<wine::gdi_case>(cases, cases + count)) {
        SCOPED_TRACE(c.name);
        auto it = references.find(c.name);
        ASSERT_NE(it, references.end());
        SImage reference = it->second;
        const SImage ours = Render(c);
        ASSERT_EQ(ours.aRows.size(), reference.aRows.size());
        // The fixture has no palette, so both images are shown through ours. Palette indices are
        // still compared as numbers by Value, but a wrong colour table would not be noticed here.
        reference.aColours = ours.aColours;
        if (dump && *dump) {
            WritePpm(ours, std::string(dump) + "/" + c.name + ".ours.ppm");
            WritePpm(reference, std::string(dump) + "/" + c.name + ".wine.ppm");
            std::ofstream(std::string(dump) + "/" + c.name + ".ours.raw", std::ios::binary)
                .write(reinterpret_cast<const char*>(ours.aRows.data()), std::streamsize(ours.aRows.size()));
            std::ofstream(std::string(dump) + "/" + c.name + ".wine.raw", std::ios::binary)
                .write(reinterpret_cast<const char*>(reference.aRows.data()), std::streamsize(reference.aRows.size()));
        }
        // Shifts bind tighter than the mask, so the radius is the four bits above the lowest four
        // and the levels are everything from bit 8 up. Flags of 0x20 mean radius 2 and no levels;
        // 0x1800 means 24 levels and radius 0.
        const int radius = c.flags >> 4 & 15, levels = c.flags >> 8;
        int differing = 0, unexplained = 0, inkOurs = 0, inkReference = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                inkReference += reference.Colour(x, y) != 0xFFFFFF;
                inkOurs += ours.Colour(x, y) != 0xFFFFFF;
                // Compares stored values, so at 32 bits a difference in the top byte alone counts
                // as differing. That fails an exact case but not the others, which go on to
                // compare colours.
                if (ours.Value(x, y) == reference.Value(x, y)) continue;
                ++differing;
                if (levels) {
                    // Antialiased text: a pixel touched on one side only, or mixed too differently, is wrong.
                    const uint32_t a = ours.Colour(x, y), b = reference.Colour(x, y);
                    for (int shift = 0; shift < 24; shift += 8) {
                        if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > levels) {
                            ++unexplained;
                            // One channel out of range condemns the pixel, and leaving the loop
                            // counts it once. With 16 levels, 0x808080 against 0x80A080 fails on
                            // green, which is 32 apart.
                            break;
                        }
                    }
                } else if (!NearbyColour(reference, x, y, ours.Colour(x, y), radius) ||
                           !NearbyColour(ours, x, y, reference.Colour(x, y), radius)) {
                    // The search runs both ways, so a detail missing from our picture is found
                    // just as an extra one is.
                    ++unexplained;
                }
            }
        }
        // The exact flag is looked at first, so with it set neither the radius nor the levels
        // excuse a difference.
        if (c.flags & GDI_CASE_EXACT) {
            EXPECT_EQ(differing, 0) << DiffMap(ours, reference);
        } else if (levels) {
            EXPECT_EQ(unexplained, 0) << DiffMap(ours, reference);
        } else {
            // Curves and wide pens: every difference within the case's radius,
            // and about as much drawn.
            EXPECT_EQ(unexplained, 0) << DiffMap(ours, reference);
            // Nearby colours alone would let lines come out too thin or too fat, so the amount of
            // ink is bounded as well: 100 reference pixels allow 100 / 4 + 4 = 29 either way.
            EXPECT_NEAR(inkOurs, inkReference, inkReference / 4 + 4) << DiffMap(ours, reference);
        }
    }
    EXPECT_EQ(gdi_test::LiveObjects(), objects) << "a case left objects behind";
    EXPECT_EQ(gdi_test::OpenDCs(), 0);
}

TEST_F(GdiReference, PrimitivesMatchWine) {
    CompareWithWine(wine::gdi_cases, std::size(wine::gdi_cases), "primitives.bin.gz");
}

// Faces, alignment, rotation, rectangles, advances, character sets and
// depths; antialiased pixels within a few levels, the rest exact.
TEST_F(GdiReference, TextMatchesWine) {
    CompareWithWine(wine::gdi_text_cases, std::size(wine::gdi_text_cases), "text.bin.gz");
}

std::vector<std::pair<std::string, long long>>* g_pAnswers = nullptr;
// The callback type has no room for a context argument, hence the global. It is used unchecked, so
// it has to be set before the questions run.
void Collect(const char* key, long long value) { g_pAnswers->emplace_back(key, value); }

// Every question's answer against the reference program's.
void CompareAnswers(void (*questions)(wine::gdi_report_fn), const char* fixture) {
    std::ifstream in(FixturePath(fixture));
    ASSERT_TRUE(in) << FixturePath(fixture);
    std::vector<std::pair<std::string, long long>> expected, ours;
    std::string key;
    long long value;
    while (in >> key >> value) expected.emplace_back(key, value);
    g_pAnswers = &ours;
    questions(Collect);
    g_pAnswers = nullptr;
    // Has to stop the test, since the loop below indexes both lists by the same number.
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].first, expected[i].first);
        EXPECT_EQ(ours[i].second, expected[i].second) << ours[i].first;
    }
}

TEST_F(GdiReference, AnswersMatchWine) { CompareAnswers(wine::gdi_answers, "answers.txt"); }

// Stock fonts, faces, metrics, extents, widths, justification, mappings and
// the current position after text.
TEST_F(GdiReference, TextAnswersMatchWine) { CompareAnswers(wine::gdi_text_answers, "text_answers.txt"); }

struct SShape {
    int nFlags = 0;
    std::vector<long> aValues;  // empty with bFailed: the call failed
    bool bFailed = false;
};

std::map<std::string, SShape>* g_pShapes = nullptr;
// A negative count marks a failed call, while a count of 0 is a success with nothing in it. The
// values are copied into the shape.
void CollectShape(const char* name, int flags, int count, const long* values) {
    SShape& shape = (*g_pShapes)[name];
    shape.nFlags = flags;
    shape.bFailed = count < 0;
    if (count > 0) shape.aValues.assign(values, values + count);
}

// A region's rectangles as the set of pixels they cover.
std::set<std::pair<long, long>> Pixels(const std::vector<long>& rects) {
    std::set<std::pair<long, long>> pixels;
    for (size_t i = 0; i + 3 < rects.size(); i += 4) {
        for (long y = rects[i + 1]; y < rects[i + 3]; ++y) {
            for (long x = rects[i]; x < rects[i + 2]; ++x) pixels.emplace(x, y);
        }
    }
    return pixels;
}

// Pixels of `a` that `b` lacks and that lie away from every pixel of `b`.
size_t Unexplained(const std::set<std::pair<long, long>>& a, const std::set<std::pair<long, long>>& b) {
    size_t n = 0;
    for (const auto& p : a) {
        if (b.count(p)) continue;
        bool near = false;
        for (long dy = -1; dy <= 1 && !near; ++dy) {
            for (long dx = -1; dx <= 1 && !near; ++dx) near = b.count({p.first + dx, p.second + dy}) > 0;
        }
        n += !near;
    }
    return n;
}

std::string Show(const std::vector<long>& values) {
    std::ostringstream out;
    for (long v : values) out << v << ' ';
    return out.str();
}

// Paths as GetPath gives them and regions as GetRegionData does, against
// the same calls under Wine: lines and rectangles number for number, curves
// with their points within one unit, curved regions next to Wine's edges.
TEST_F(GdiReference, PathsAndRegionsMatchWine) {
    std::ifstream in(FixturePath("shapes.txt"));
    ASSERT_TRUE(in) << FixturePath("shapes.txt");
    std::map<std::string, SShape> expected, ours;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        int flags = 0, count = 0;
        fields >> name >> flags >> count;
        SShape& shape = expected[name];
        shape.nFlags = flags;
        shape.bFailed = count < 0;
        long v;
        // A failed call has a negative count and reads no values, just as CollectShape stores
        // none.
        for (int i = 0; i < count && fields >> v; ++i) shape.aValues.push_back(v);
    }
    const int64_t objects = gdi_test::LiveObjects();
    g_pShapes = &ours;
    wine::gdi_shapes(CollectShape);
    g_pShapes = nullptr;
    EXPECT_EQ(gdi_test::LiveObjects(), objects) << "a case left objects behind";
    EXPECT_EQ(gdi_test::OpenDCs(), 0);
    ASSERT_EQ(ours.size(), expected.size());
    // With the sizes equal, finding each expected name among ours also proves that ours has no
    // others.
    for (const auto& [name, reference] : expected) {
        SCOPED_TRACE(name);
        auto it = ours.find(name);
        ASSERT_NE(it, ours.end());
        const SShape& mine = it->second;
        EXPECT_EQ(mine.bFailed, reference.bFailed);
        if (reference.nFlags & GDI_SHAPE_EXACT) {
            EXPECT_EQ(mine.aValues, reference.aValues) << "ours: " << Show(mine.aValues) << "\nwine: " << Show(reference.aValues);
        } else if (reference.nFlags & GDI_SHAPE_PATH) {
            EXPECT_EQ(mine.aValues.size(), reference.aValues.size()) << "ours: " << Show(mine.aValues) << "\nwine: " << Show(reference.aValues);
            // The loop below indexes both lists alike, so shapes of different length end here.
            if (mine.aValues.size() != reference.aValues.size()) continue;
            int curvePoint = 0;  // of the Bezier piece the point is in
            for (size_t i = 0; i < mine.aValues.size(); ++i) {
                const long d = mine.aValues[i] - reference.aValues[i];
                // Values come in threes: x, y and type. For i = 7, the y of point 2, this gives
                // index 8, that point's type, without its closing flag.
                const long type = reference.aValues[i - i % 3 + 2] & ~PT_CLOSEFIGURE;
                if (i % 3 == 2) {
                    // Wine closes only a glyph's last contour; ours closes each (the path tests check it).
                    const long close = reference.nFlags & GDI_SHAPE_ON_CURVE ? PT_CLOSEFIGURE : 0;
                    EXPECT_EQ(mine.aValues[i] & ~close, reference.aValues[i] & ~close) << "type of point " << i / 3;
                    // Moves on only at a point's type, after its x and y have been judged. Within
                    // a curve it runs 0, 1, 2: the first two are control points and 2 is the end
                    // point, which lies on the curve. Any other type starts it over.
                    curvePoint = type == PT_BEZIERTO ? (curvePoint + 1) % 3 : 0;
                } else if ((reference.nFlags & GDI_SHAPE_ON_CURVE) && type == PT_BEZIERTO && curvePoint != 2) {
                    continue;  // a control point
                } else {
                    // The bits above the lowest four give the allowed distance, but never less
                    // than one unit: flags of 0x30 allow 3.
                    EXPECT_LE(std::labs(d), std::max(1, reference.nFlags >> 4)) << "point " << i / 3 << (i % 3 ? " y" : " x");
                }
            }
        } else {
            const auto a = Pixels(mine.aValues), b = Pixels(reference.aValues);
            EXPECT_EQ(Unexplained(a, b), 0u) << "ours: " << Show(mine.aValues) << "\nwine: " << Show(reference.aValues);
            EXPECT_EQ(Unexplained(b, a), 0u) << "ours: " << Show(mine.aValues) << "\nwine: " << Show(reference.aValues);
            // Bounds the covered area, since the checks above accept an edge that is off by a
            // pixel all round: 400 reference pixels allow 400 / 20 + 2 = 22.
            EXPECT_NEAR(double(a.size()), double(b.size()), double(b.size()) / 20 + 2);
        }
    }
}

}  // namespace
