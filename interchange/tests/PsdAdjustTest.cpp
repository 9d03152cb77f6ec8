// The tone-curve model, the settings of adjustment layers and the text of type
// layers, on hand-made blocks and files, and both written back and read again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "framework/host/EntryGuard.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/QmmTestHooks.h"
#include "interchange/tests/PsdTestSupport.h"
#include "interchange/tests/PsdWriteSupport.h"
#include "tests/support/Tools.h"

using namespace psd_test;

// The library's own allocations fail through the memory manager's hook; these
// make the C++ ones fail too: the Nth operator new after arming throws.
namespace {
// Zero means disarmed. Arming with n lets n - 1 calls of operator new through: with 3, fetch_sub
// returns 3, 2 and 1, and the third call throws. That call leaves 0 behind, so just one allocation
// fails and the clean-up after it can allocate again. A value still above zero after a run tells
// that fewer than n allocations were made.
std::atomic<int64_t> g_nFailNewAfter{0};
}  // namespace

// The block comes from malloc because the delete forms below hand it to free. A size of 0 is
// raised to 1, since malloc(0) may return null, which would be taken for a lack of memory here,
// while operator new has to return a distinct pointer.
void* operator new(std::size_t size) {
    if (g_nFailNewAfter.load() > 0 && g_nFailNewAfter.fetch_sub(1) == 1) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array counts as one allocation in the countdown.
void* operator new[](std::size_t size) { return operator new(size); }
// Goes through the throwing form so that it takes part in the same countdown, then turns the
// exception into null. Without the catch the exception would leave a noexcept function and end the
// process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Every unaligned form is replaced, so that what one allocates another frees;
// the compiler cannot see that they pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The size is ignored, as free finds the block's extent by itself; the sized forms must still
// exist, because the compiler may call them in place of the plain ones.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
using kff_test::CTempDir;
using kff_test::CTestHost;

namespace {

using Table = std::vector<int32_t>;
using Points = std::vector<std::pair<int32_t, int32_t>>;

// Runs one model through its steps in a fixed order: set the points, collect the active ones,
// build the curve, fill the tables, read them out. It returns just the outputs. The input column
// is checked on the way, so callers can index the result by input level.
Table CurveTable(const Points& points) {
    psd::CToneCurve model;
    std::vector<int32_t> flat;
    for (auto [x, y] : points) {
        flat.push_back(x);
        flat.push_back(y);
    }
    // The points lie flat as x, y, x, y, and the cast lets the model see them as rows of two: (0,
    // 0), (128, 192) is stored as 0, 0, 128, 192. With no points the pointer may be null and the
    // count is 0, which the model has to accept.
    model.SetPoints(int(points.size()), reinterpret_cast<const int32_t(*)[2]>(flat.data()));
    model.CollectActivePoints();
    model.BuildCurve();
    model.FillTables();
    int32_t table[256][2];
    EXPECT_EQ(model.GetTable(table), 256);
    Table out;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(table[i][0], i);
        out.push_back(table[i][1]);
    }
    return out;
}

Table Identity() {
    Table t(256);
    for (int i = 0; i < 256; ++i) t[i] = i;
    return t;
}

}  // namespace

TEST(PsdToneCurve, TablesThroughThePoints) {
    {
        // A model that was never given points must already hold the identity, so its tables can be
        // read before any of the steps in CurveTable.
        psd::CToneCurve fresh;
        int32_t table[256][2];
        fresh.GetTable(table);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i][1], i);
        // With a null table the call serves to ask for the number of entries; nothing is there to
        // be written.
        EXPECT_EQ(fresh.GetTable(nullptr), 256);
    }
    EXPECT_EQ(CurveTable({{0, 0}, {255, 255}}), Identity());

    // The curve has to pass through its given points exactly and, for rising points like these,
    // may not fall between two neighbouring inputs.
    const Table bend = CurveTable({{0, 0}, {128, 192}, {255, 255}});
    EXPECT_EQ(bend[0], 0);
    EXPECT_EQ(bend[128], 192);
    EXPECT_EQ(bend[255], 255);
    for (int i = 1; i < 256; ++i) EXPECT_GE(bend[i], bend[i - 1]) << i;
    // The slope at the middle point is that of the line through its neighbours: 1.
    EXPECT_NEAR(bend[138] - bend[118], 20, 1);

    // Inputs before the first point and after the last hold the output of that point; the curve is
    // not extended beyond them. Between them, input 110 is halfway, 40 + 90 * 190 / 180 = 135
    // exactly, so no rounding enters there.
    const Table ends = CurveTable({{20, 40}, {200, 230}});
    for (int i = 0; i <= 20; ++i) EXPECT_EQ(ends[i], 40) << i;
    for (int i = 200; i < 256; ++i) EXPECT_EQ(ends[i], 230) << i;
    // Two points give a line; a level between integers is rounded up.
    EXPECT_EQ(ends[110], 135);
    // The rounding up follows from the curve being worked out on 255 minus the output, as the
    // oracle below does it: 255 - 41.06 = 213.94, truncated to 213, and 255 - 213 = 42.
    EXPECT_EQ(ends[21], 42);  // 40 + 190 / 180 = 41.06

    // A steep middle overshoots on both sides and is clamped.
    const Table wave = CurveTable({{0, 0}, {60, 250}, {70, 5}, {255, 255}});
    // The end points alone already give 0 and 255, so these two equalities fail as soon as one
    // level passes out of the range.
    EXPECT_EQ(*std::max_element(wave.begin(), wave.end()), 255);
    EXPECT_EQ(*std::min_element(wave.begin(), wave.end()), 0);
    // The clamping must not move the given points, although the curve swings out right beside
    // them.
    EXPECT_EQ(wave[60], 250);
    EXPECT_EQ(wave[70], 5);
}

// What shape such input yields is left open. Required is that the model returns 256 levels and
// that each lies within 0 to 255, so a caller may use them as bytes or as indices without a check
// of its own.
TEST(PsdToneCurve, InputOutsideWhatTheModelMeansStaysInItsTables) {
    const struct {
        const char* what;
        Points points;
    } cases[] = {
        {"no points", {}},
        {"one point", {{100, 50}}},
        {"two points at one input", {{0, 0}, {90, 10}, {90, 200}, {255, 255}}},
        {"the same point twice", {{40, 40}, {40, 40}}},
        {"out of order", {{200, 10}, {50, 240}, {100, 100}}},
        {"outside 0 to 255", {{-500, -70}, {128, 900}, {4000, 12}}},
        {"the extremes of the type", {{INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}}},
    };
    for (const auto& c : cases) {
        const Table t = CurveTable(c.points);
        for (int32_t v : t) {
            EXPECT_GE(v, 0) << c.what;
            EXPECT_LE(v, 255) << c.what;
        }
    }
    // More than the model holds: the first 40 are used.
    Points many;
    // The first 40 points lie on the identity and end at input 39 * 4 = 156. The other 20, at 160
    // to 236, have output 0, so one of them being used would pull the table down. With the 40
    // alone the levels from 156 on stay at 156.
    for (int i = 0; i < 60; ++i) many.push_back({i * 4, i < 40 ? i * 4 : 0});
    const Table t = CurveTable(many);
    for (int i = 0; i <= 156; ++i) EXPECT_EQ(t[i], i) << i;
    for (int i = 156; i < 256; ++i) EXPECT_EQ(t[i], 156) << i;
}

namespace {

// The same curve written straight from its formula, on random control points.
const char* kCurveOracle = R"PY(
import sys
import numpy as np
rng = np.random.default_rng(int(sys.argv[1]))
for trial in range(200):
    n = int(rng.integers(2, 19))
    xs = np.sort(rng.choice(256, n, replace=False))
    if trial % 3 == 0:
        xs[0], xs[-1] = 0, 255
    ys = rng.integers(0, 256, n)
    P = [(float(x), 255.0 - float(y)) for x, y in zip(xs, ys)]
    curve = np.zeros(256)
    for i in range(n - 1):
        X1, Y1 = P[i]
        X2, Y2 = P[i + 1]
        L = np.hypot(X2 - X1, Y2 - Y1)
        dx, dy = 255 * (X2 - X1) / L, 255 * (Y2 - Y1) / L
        X0, Y0 = (X1 - dx, Y1 - dy) if i == 0 else P[i - 1]
        X3, Y3 = (X2 + dx, Y2 + dy) if i + 2 >= n else P[i + 2]
        s = (Y2 - Y1) / (X2 - X1)
        m1 = (Y2 - Y0) / (X2 - X0)
        m2 = (Y3 - Y1) / (X3 - X1)
        C = (m1 - s) / (X1 - X2)
        D = (m2 - s) / (X2 - X1)
        a = (C - D) / (X1 - X2)
        b = C - a * X1
        x = np.arange(int(X1), int(X2) + 1, dtype=np.float64)
        curve[int(X1):int(X2) + 1] = (x - X2) / (X1 - X2) * Y1 + (x - X1) / (X2 - X1) * Y2 + (a * x + b) * (x - X1) * (x - X2)
    level = np.where(curve < 0, 0, np.where(curve > 255, 255, np.trunc(curve))).astype(int)
    F, Lp = P[0], P[-1]
    level[:int(F[0])] = int(F[1])
    if int(Lp[0]) == 255:
        level[255] = int(Lp[1])
    level[int(Lp[0]):] = int(Lp[1])
    print(' '.join('%d,%d' % (x, y) for x, y in zip(xs, ys)) + ';' + ' '.join(str(255 - v) for v in level))
)PY";

}  // namespace

// The oracle joins neighbouring points with a line plus a cubic term that sets the slope at each
// point from the points on either side. At the two ends it makes up the absent neighbour by
// extending the end segment, so with just two points both slopes equal that of the line and the
// cubic term vanishes. Tables are compared whole, level by level.
TEST(PsdToneCurve, AgreesWithTheFormulaOnRandomPoints) {
    CTempDir dir;
    const std::string script = dir.File("curve.py");
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kCurveOracle, f);
    std::fclose(f);
    // Fixed seeds keep the random points the same on each run, so a failing line can be produced
    // again from its seed.
    for (const char* seed : {"1", "2026"}) {
        // Each line of output is one trial: the points as x,y pairs separated by blanks, a
        // semicolon, and then the 256 expected levels.
        std::istringstream lines(kff_test::RunToolCapture(std::string(kff_test::kPython) + " " + script + " " + seed));
        std::string line;
        int trials = 0;
        while (std::getline(lines, line)) {
            const size_t split = line.find(';');
            ASSERT_NE(split, std::string::npos) << line;
            Points points;
            std::istringstream p(line.substr(0, split));
            // In "12,200" the first stoi stops at the comma and gives 12; the second starts behind
            // the comma and gives 200.
            std::string pair;
            while (p >> pair) points.push_back({std::stoi(pair), std::stoi(pair.substr(pair.find(',') + 1))});
            Table expected;
            std::istringstream t(line.substr(split + 1));
            for (int32_t v; t >> v;) expected.push_back(v);
            EXPECT_EQ(CurveTable(points), expected) << line.substr(0, split);
            ++trials;
        }
        // If Python or numpy cannot run, the output is empty and the loop above compares nothing.
        // The count turns that into a failure instead of a silent pass.
        EXPECT_EQ(trials, 200) << "the oracle did not run";
    }
}

namespace {

// Writes each value as a 16-bit word, high byte first. A negative value wraps to its two's
// complement: -30 becomes FF E2 and -12 becomes 65524.
Bytes Words(std::initializer_list<int32_t> values) {
    Bytes b;
    for (int32_t v : values) Put16(b, uint16_t(v));
    return b;
}

// Decodes one block by itself and returns its settings as a struct. The type number selects the
// decoder and the template argument says how to read the bytes, so the caller must pass a pair
// that belongs together.
template <class Settings>
Settings Decoded(uint32_t type, const Bytes& block) {
    // The same 1200-byte buffer serves each kind of settings and starts as zeros, so bytes that
    // the decoder leaves alone have a known value.
    uint8_t params[1200] = {};
    psd::DecodePsdAdjustment(type, block.data(), uint32_t(block.size()), params);
    Settings s;
    // Copying instead of casting avoids reading the byte buffer through a type it may not be
    // aligned for. It holds for plain structs of at most 1200 bytes.
    std::memcpy(&s, params, sizeof s);
    return s;
}

// A curves block of point curves: the mask, then each curve's points as (input, output).
Bytes PointCurves(uint32_t mask, const std::vector<Points>& curves) {
    // A leading 0 marks curves given as points; the map curves in the tests below start with 1.
    // The version and the mask follow, so the first curve's count starts at byte 7.
    Bytes b = {0};
    Put16(b, 1);
    Put32(b, mask);
    for (const Points& c : curves) {
        Put16(b, uint32_t(c.size()));
        // The block stores the output before the input, the reverse of the pairs passed in: the
        // point (90, 140) goes out as 140, 90.
        for (auto [in, out] : c) Append(b, Words({out, in}));
    }
    return b;
}

// Two bytes of version and 29 records of five words make 2 + 29 * 10 = 292 bytes. The four records
// in use have a different value in each field, for k = 1 they are 1, 249, 3, 254 and 110, so a
// swapped field or record shows up.
Bytes LevelsBlock() {
    Bytes b = Words({2});
    for (int k = 0; k < 29; ++k) Append(b, k < 4 ? Words({k, 250 - k, 3 * k, 255 - k, 100 + 10 * k}) : Words({0, 0, 0, 0, 0}));
    return b;
}

}  // namespace

TEST(PsdAdjustments, SettingsOfEveryKind) {
    {
        const auto l = Decoded<psd::SPsdLevels>(1, LevelsBlock());
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(l.anLevelInLow[k], k);
            EXPECT_EQ(l.anLevelInHigh[k], 250 - k);
            EXPECT_EQ(l.anLevelOutLow[k], 3 * k);
            EXPECT_EQ(l.anLevelOutHigh[k], 255 - k);
            // Gamma is stored in hundredths: the record for k = 1 holds 110 and decodes to 1.1.
            EXPECT_DOUBLE_EQ(l.adLevelGamma[k], (100 + 10 * k) * 0.01);
        }
        EXPECT_DOUBLE_EQ(l.adLevelGamma[0], 1.0);
    }
    {
        // Only bit 2: the other records stay the two-point identity.
        const auto c = Decoded<psd::SPsdCurves>(2, PointCurves(4, {{{0, 0}, {128, 192}, {255, 255}}}));
        for (int i : {0, 1, 3}) {
            EXPECT_EQ(c.aCurves[i].nCurveMode, 0u);
            EXPECT_EQ(c.aCurves[i].nPointCount, 2u);
            EXPECT_EQ(c.aCurves[i].abPoints[1][0], 255);
            EXPECT_EQ(c.aCurves[i].abPoints[1][1], 255);
            for (int x = 0; x < 256; ++x) EXPECT_EQ(c.aCurves[i].abCurveTable[x], x);
        }
        EXPECT_EQ(c.aCurves[2].nPointCount, 3u);
        EXPECT_EQ(c.aCurves[2].abPoints[1][0], 128);
        EXPECT_EQ(c.aCurves[2].abPoints[1][1], 192);
        // A decoded curve carries the table of the same tone-curve model, so the block's points
        // and the points given to the model directly must agree on all 256 levels.
        const Table model = CurveTable({{0, 0}, {128, 192}, {255, 255}});
        for (int x = 0; x < 256; ++x) EXPECT_EQ(c.aCurves[2].abCurveTable[x], model[x]) << x;
    }
    {
        // A map curve: points sampled every 18 inputs and at 255.
        Bytes b = {1};
        Put16(b, 1);
        Put32(b, 1);
        for (int i = 0; i < 256; ++i) b.push_back(uint8_t(255 - i));
        const auto c = Decoded<psd::SPsdCurves>(2, b);
        EXPECT_EQ(c.aCurves[0].nCurveMode, 1u);
        // Inputs 0, 18, 36 up to 252 give 15 points, and 255 is added as the sixteenth.
        EXPECT_EQ(c.aCurves[0].nPointCount, 16u);
        for (int i = 0; i < 15; ++i) {
            EXPECT_EQ(c.aCurves[0].abPoints[i][0], 18 * i);
            EXPECT_EQ(c.aCurves[0].abPoints[i][1], 255 - 18 * i);
        }
        EXPECT_EQ(c.aCurves[0].abPoints[15][0], 255);
        EXPECT_EQ(c.aCurves[0].abPoints[15][1], 0);
        // The sampled points do not replace the map: input 7 falls between two samples and still
        // has its own level, 255 - 7 = 248.
        EXPECT_EQ(c.aCurves[0].abCurveTable[7], 248);
    }
    {
        // Twenty points: the record keeps 18, and the next curve is found behind all twenty.
        Points twenty;
        for (int i = 0; i < 20; ++i) twenty.push_back({i * 13, i * 13});
        const auto c = Decoded<psd::SPsdCurves>(2, PointCurves(3, {twenty, {{0, 255}, {255, 0}}}));
        // Were the reader to step over just the 18 points it keeps, it would take the nineteenth
        // point's output, 18 * 13 = 234, for the point count of the next curve. The checks on the
        // second curve catch that.
        EXPECT_EQ(c.aCurves[0].nPointCount, 18u);
        EXPECT_EQ(c.aCurves[0].abPoints[17][0], 17 * 13);
        EXPECT_EQ(c.aCurves[1].nPointCount, 2u);
        EXPECT_EQ(c.aCurves[1].abCurveTable[0], 255);
        EXPECT_EQ(c.aCurves[1].abCurveTable[255], 0);
    }
    {
        const auto b = Decoded<psd::SPsdBrightness>(3, Words({-40, 75}));
        EXPECT_EQ(b.nBrightness, -40);
        EXPECT_EQ(b.nContrast, 75);
    }
    {
        Bytes block = Words({1, 2, 3, -4, -5, -6, 7, 8, -100});
        Append(block, {1, 0});
        const auto c = Decoded<psd::SPsdColorBalance>(4, block);
        EXPECT_EQ(std::vector<int32_t>(c.anBalanceShadows, c.anBalanceShadows + 3), (std::vector<int32_t>{1, 2, 3}));
        EXPECT_EQ(std::vector<int32_t>(c.anBalanceMidtones, c.anBalanceMidtones + 3), (std::vector<int32_t>{-4, -5, -6}));
        EXPECT_EQ(std::vector<int32_t>(c.anBalanceHighlights, c.anBalanceHighlights + 3),
                  (std::vector<int32_t>{7, 8, -100}));
        EXPECT_EQ(c.bPreserveLuminosity, 1);
        // Byte 18 follows the nine words and is the luminosity flag. The value 1 sets it, and 2
        // has to decode as unset, so the decoder may not merely test for nonzero.
        block[18] = 2;
        EXPECT_EQ(Decoded<psd::SPsdColorBalance>(4, block).bPreserveLuminosity, 0);
    }
    {
        Bytes block = Words({2, 1, 100, 25, -10, -30, 40, -50});
        // A range takes seven words: four bounds and then three settings. For r = 5 they are 5, 6,
        // 7, 8, -5, 50 and 100, which is what the checks on the last range look for.
        for (int r = 0; r < 6; ++r) Append(block, Words({r, r + 1, r + 2, r + 3, -r, 10 * r, 20 * r}));
        const auto h = Decoded<psd::SPsdHueSaturation>(5, block);
        EXPECT_EQ(h.bColorize, 1);
        EXPECT_EQ(std::vector<int32_t>(h.anHueColorize, h.anHueColorize + 3), (std::vector<int32_t>{100, 25, -10}));
        EXPECT_EQ(std::vector<int32_t>(h.anHueMaster, h.anHueMaster + 3), (std::vector<int32_t>{-30, 40, -50}));
        EXPECT_EQ(h.aHueRanges[5].anRangeBounds[3], 8);
        EXPECT_EQ(h.aHueRanges[5].anRangeSettings[0], -5);
        EXPECT_EQ(h.aHueRanges[5].anRangeSettings[2], 100);
    }
    {
        // The older layout: hue scaled, the six standard sectors.
        Bytes block = Words({1, 0, 60, 10, 20});
        // In this layout a row holds one setting for the master and then for the six ranges. The
        // master is therefore collected from the first word of the three rows, and range 0 finds
        // its second setting, 11, in the second row.
        Append(block, Words({30, 1, 2, 3, 4, 5, -6}));
        Append(block, Words({-20, 11, 12, 13, 14, 15, 16}));
        Append(block, Words({7, 21, 22, 23, 24, 25, 26}));
        const auto h = Decoded<psd::SPsdHueSaturation>(5, block);
        EXPECT_EQ(h.bColorize, 0);
        // Only the colorize hue and the master hue are scaled: 60 becomes 109 and 30 becomes 54.
        // The result is cut to a whole number, which is why twice the input does not give twice
        // the output. The hue of range 5 stays at -6, as do the other settings.
        EXPECT_EQ(h.anHueColorize[0], 109);
        EXPECT_EQ(std::vector<int32_t>(h.anHueMaster, h.anHueMaster + 3), (std::vector<int32_t>{54, -20, 7}));
        EXPECT_EQ(h.aHueRanges[5].anRangeSettings[0], -6);
        EXPECT_EQ(h.aHueRanges[0].anRangeSettings[1], 11);
        // The older block has no bounds in it, so the decoder must supply these itself. The first
        // range runs across the zero of the hue circle, from 315 by way of 345 and 15 to 45.
        const int32_t bounds[6][4] = {{315, 345, 15, 45},   {15, 45, 75, 105},    {75, 105, 135, 165},
                                      {135, 165, 195, 225}, {195, 225, 255, 285}, {255, 285, 315, 345}};
        for (int r = 0; r < 6; ++r)
            for (int i = 0; i < 4; ++i) EXPECT_EQ(h.aHueRanges[r].anRangeBounds[i], bounds[r][i]) << r;
        // Negative hue is truncated toward zero.
        block[4] = 0xFF;
        block[5] = 0xE2;  // -30
        EXPECT_EQ(Decoded<psd::SPsdHueSaturation>(5, block).anHueColorize[0], -54);
    }
    {
        Bytes block = Words({1, 1});
        // Each output has five words, of which the fourth has no place in the settings. It is
        // filled with 999 here so that it would stand out if it were taken for the constant, which
        // is the fifth.
        Append(block, Words({100, 0, 0, 999, 5}));
        Append(block, Words({0, 100, 0, 999, -5}));
        Append(block, Words({-20, 30, 90, 999, 0}));
        const auto m = Decoded<psd::SPsdChannelMixer>(6, block);
        EXPECT_EQ(m.bMonochrome, 1);
        EXPECT_EQ(std::vector<int32_t>(m.anMixRed, m.anMixRed + 4), (std::vector<int32_t>{100, 0, 0, 5}));
        EXPECT_EQ(std::vector<int32_t>(m.anMixGreen, m.anMixGreen + 4), (std::vector<int32_t>{0, 100, 0, -5}));
        EXPECT_EQ(std::vector<int32_t>(m.anMixBlue, m.anMixBlue + 4), (std::vector<int32_t>{-20, 30, 90, 0}));
    }
    // 40000 does not fit a signed 16-bit word, so a decoder that extended the sign would return
    // 4294941760 instead.
    EXPECT_EQ(Decoded<uint32_t>(8, Words({40000})), 40000u);
    EXPECT_EQ(Decoded<uint32_t>(9, Words({4})), 4u);
}

TEST(PsdAdjustments, DamagedBlocksAreRefused) {
    // The version takes two bytes and a record ten, so the cut at 40 bytes falls within the fourth
    // record, which runs from byte 32 to 42.
    const Bytes levels = LevelsBlock();
    Bytes hue = Words({2, 0});
    // Sixteen bytes of version, flag and settings and six ranges of 14 bytes make the full 100.
    // The case below cuts this at 60, after three whole ranges and two bytes of the fourth.
    hue.resize(100);
    Bytes mixer = Words({1, 0});
    // Two words and three rows of five make 34 bytes; cut at 30, the block lacks the last two
    // words of the third row.
    mixer.resize(34);
    const struct {
        const char* what;
        uint32_t type;
        Bytes block;
    } cases[] = {
        {"levels of version 1", 1, Words({1, 0, 0})},
        {"levels cut inside the fourth record", 1, Bytes(levels.begin(), levels.begin() + 40)},
        {"curves of version 2", 2, [] {
             // The version is in bytes 1 and 2, behind the leading flag byte, so this is its low
             // byte.
             Bytes b = PointCurves(0, {});
             b[2] = 2;
             return b;
         }()},
        {"curves whose mask names a missing curve", 2, PointCurves(3, {{{0, 0}, {255, 255}}})},
        {"a point count past the block", 2, [] {
             // The seven bytes before the count make this its low byte. The block then claims 200
             // points, or 800 bytes, and holds a single one.
             Bytes b = PointCurves(1, {{{0, 0}}});
             b[8] = 200;
             return b;
         }()},
        {"a map curve cut short", 2, Bytes{1, 0, 1, 0, 0, 0, 1, 9, 9}},
        {"brightness with one value", 3, Words({5})},
        {"colour balance without its flag", 4, Words({1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"hue of version 3", 5, Words({3, 0, 0, 0, 0})},
        {"hue cut inside its ranges", 5, Bytes(hue.begin(), hue.begin() + 60)},
        {"older hue without its rows", 5, Words({1, 0, 1, 2, 3, 30})},
        {"mixer of version 2", 6, Words({2, 0})},
        {"mixer cut", 6, Bytes(mixer.begin(), mixer.begin() + 30)},
        {"threshold of one byte", 8, Bytes{1}},
        {"posterize empty", 9, Bytes{}},
    };
    for (const auto& c : cases) {
        const Bytes& block = c.block;
        uint8_t params[1200] = {};
        // The lambda passes no result on, so a refusal has to come out through what GuardService
        // returns. The checks compare the exact code, so another error, or success, counts as a
        // failure.
        const CErrorAutoThrow result =
            GuardService(eErrUnexpected, [&] { psd::DecodePsdAdjustment(c.type, block.data(), uint32_t(block.size()), params); });
        EXPECT_EQ(result, eErrPsdInvalid) << c.what;
    }
}

namespace {

// A layer whose first block is `key` with `data`, in a 6 x 4 RGB document.
SPsdSpec DocumentWith(const std::vector<std::pair<std::string, Bytes>>& blocks, const Bytes& resources = {}) {
    // Each pair becomes a layer of its own, in the order given, with one pixel in three raw
    // channels. The layer is named after its block's key, so a failed check that prints the name
    // tells which block it was.
    std::vector<SLayerSpec> layers;
    for (const auto& [key, data] : blocks) {
        SLayerSpec l;
        l.bottom = 1;
        l.right = 1;
        l.channels = {{0, RawChannel({1})}, {1, RawChannel({2})}, {2, RawChannel({3})}};
        l.name = key;
        l.blocks = InfoBlock(key.c_str(), data);
        layers.push_back(l);
    }
    SPsdSpec s;
    s.width = 6;
    s.height = 4;
    s.layers = LayerSection(layers);
    s.resources = resources;
    s.image = RawChannels(3, 6, 4, [](uint32_t, uint32_t, uint32_t) { return uint8_t(9); });
    return s;
}

Setup WantEverything(uint32_t warningMode, std::vector<SShapeData>* shapes = nullptr, int* ends = nullptr) {
    // Captured by value, because the callbacks set here run after WantEverything has returned.
    // That copies the two pointers, not what they point at, so the vector and the counter must
    // outlive the decode.
    return [=](CTestHost& h) {
        h.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [=](SDecodeReport* r) {
                 // Both options are set, as the tests need adjustment and type layers delivered as
                 // such. With warning mode 0 a warning ends the decode with its code; with 1 it is
                 // collected and the decode goes on.
                 r->dwOptionWords[eOptionAdjustmentLayers] = 1;
                 r->dwOptionWords[eOptionTypeLayers] = 1;
                 r->nWarningMode = warningMode;
                 return CErrorAutoThrow();
             });
        h.On(&tSFILECALLBACKS::lpfnPutShape, [=](SShapeData* s) {
                 // Copying the struct into the vector takes over the handles in it, so a caller
                 // that passes a vector has to call FreeShape on its entries. Without a vector the
                 // shape is freed on the spot; otherwise the host would report it as leaked.
                 if (shapes) shapes->push_back(*s);
                 else (void)FreeShape(s);
                 return CErrorAutoThrow();
             });
        h.On(&tSFILECALLBACKS::lpfnEndShapes, [=]() {
                 if (ends) ++*ends;
                 return CErrorAutoThrow();
             });
    };
}

}  // namespace

// Both hue keys lead to the same kind, 5, so ten blocks give nine kinds. The file holds a pixel
// for each of these layers, yet they must arrive without pixels.
TEST(PsdAdjustments, LayersOfEveryKindReachTheHost) {
    Bytes balance = Words({1, 2, 3, 4, 5, 6, 7, 8, 9});
    balance.push_back(1);
    Bytes hue = Words({2, 1, 10, 20, 30, 40, 50, 60});
    hue.resize(100);
    Bytes mixer = Words({1, 0, 100, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 100, 0, 0});
    const std::vector<std::pair<std::string, Bytes>> blocks = {
        {"levl", LevelsBlock()},
        {"curv", PointCurves(1, {{{0, 30}, {255, 200}}})},
        {"brit", Words({-12, 34})},
        {"blnc", balance},
        {"hue ", hue},
        {"hue2", hue},
        {"mixr", mixer},
        {"nvrt", {}},
        {"thrs", Words({128})},
        {"post", Words({6})},
    };
    const SPsdSpec s = DocumentWith(blocks);
    KeepSeed("adjustment_layers", Build(s));
    SDecoded d;
    Decode(Build(s), d, WantEverything(0));
    ASSERT_EQ(d.result, eErrNone);
    EXPECT_EQ(d.leaks, "");
    ASSERT_EQ(d.layers.size(), blocks.size());
    const uint32_t kinds[] = {1, 2, 3, 4, 5, 5, 6, 7, 8, 9};
    for (size_t i = 0; i < blocks.size(); ++i) {
        const SLayerCopy& l = d.layers[i];
        EXPECT_EQ(l.type, 4u) << l.name;
        EXPECT_EQ(l.adjustment, kinds[i]) << l.name;
        EXPECT_TRUE(l.pixels.empty()) << l.name;
        // What the block decodes to on its own is what the host finds.
        uint8_t params[1200] = {};
        psd::DecodePsdAdjustment(kinds[i], blocks[i].second.data(), uint32_t(blocks[i].second.size()), params);
        // The whole 1200 bytes are compared, not just the part a kind uses, so the rest has to
        // reach the host as zeros.
        EXPECT_EQ(l.settings, Bytes(params, params + sizeof params)) << l.name;
    }
    psd::SPsdCurves curves;
    std::memcpy(&curves, d.layers[1].settings.data(), sizeof curves);
    EXPECT_EQ(curves.aCurves[0].abCurveTable[0], 30);
    EXPECT_EQ(curves.aCurves[0].abCurveTable[255], 200);
    int32_t brightness[2];
    std::memcpy(brightness, d.layers[2].settings.data(), sizeof brightness);
    EXPECT_EQ(brightness[0], -12);
    EXPECT_EQ(brightness[1], 34);
}

namespace {

// The data of the first block with `key` in a written file; empty and a failure when there is none.
Bytes WrittenBlock(const Bytes& file, const char* key) {
    const std::string tag = std::string("8BIM") + key;
    // Finds the first place where the tag occurs. When a file holds two blocks with the same key,
    // the one of the earlier layer is returned.
    const auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
    if (at == file.end() || file.end() - at < 12) {
        ADD_FAILURE() << "no block " << key;
        return {};
    }
    // The tag takes eight bytes and the big-endian length four, so the data starts 12 bytes after
    // the match and the length ends right before it. The check above makes sure that these 12
    // bytes are there.
    const size_t from = size_t(at - file.begin()) + 12;
    const uint32_t length = LoadBE32(file.data() + from - 4);
    // The length is compared with what is left of the file instead of being added to the offset,
    // so a huge value cannot wrap around.
    if (length > file.size() - from) {
        ADD_FAILURE() << "block " << key << " runs past the file";
        return {};
    }
    return Bytes(file.begin() + from, file.begin() + from + length);
}

// Writes a raster layer and then one adjustment layer per decoded copy; the file's bytes.
Bytes WriteAdjustments(const std::vector<SLayerCopy>& adjustments) {
    SWriteDoc doc(6, 4, 24);
    doc.MakeComposite(24, [](int x, int y, int c) { return uint8_t(x + y + c); });
    // This raster layer comes first in the file, so after reading it back adjustment i is found at
    // index i + 1.
    FillLayer(doc.AddLayer({0, 0, 6, 4}).itImage, [](int x, int y, int c) { return uint8_t(x * y + c); });
    for (const SLayerCopy& a : adjustments) {
        SLayerData& l = doc.AddLayer({0, 0, 1, 1});
        FillLayer(l.itImage, [](int, int, int) { return uint8_t(0); });
        std::strncpy(l.szName, a.name.c_str(), sizeof l.szName - 1);
        l.nLayerType = 4;
        l.dwAdjustmentKind = a.adjustment;
        // The settings go back as raw bytes. Each copy must hold at least as many bytes as the
        // record's field, since the size is taken from the field and not from the vector.
        std::memcpy(l.abAdjustmentParams, a.settings.data(), sizeof l.abAdjustmentParams);
    }
    kff_test::CTempDir dir;
    Bytes bytes;
    EXPECT_EQ(WritePsd(doc, dir.File("adjusted.psd"), &bytes), eErrNone);
    return bytes;
}

}  // namespace

// The path is block, settings, block, settings: the second decode has to give the same bytes as
// the first. As errors made alike in reading and writing would cancel out, the written blocks are
// then checked by themselves and by another reader.
TEST(PsdAdjustments, WrittenBlocksReadBackTheSame) {
    Bytes balance = Words({1, 2, 3, -4, -5, -6, 7, 8, 9});
    balance.push_back(1);
    Bytes hue2 = Words({2, 1, 10, 20, 30, -40, 50, 60});
    for (int r = 0; r < 6; ++r) Append(hue2, Words({r, 2 * r, 3 * r, 4 * r, -r, 5, 6}));
    Bytes hue1 = Words({1, 0, 60, 10, 20});
    for (int j = 0; j < 3; ++j) Append(hue1, Words({30 - j, j, 2, 3, 4, 5, -6}));
    Bytes levels = Words({2});
    // The gammas are 29, 100, 171 and 242. The first one matters: 0.29 * 100 comes out slightly
    // below 29 in double arithmetic, so a writer that truncates would store 28.
    for (int k = 0; k < 29; ++k) Append(levels, k < 4 ? Words({k, 250 - k, 3 * k, 255 - k, 29 + 71 * k}) : Words({0, 0, 0, 0, 0}));
    Bytes curves = PointCurves(15, {{{0, 0}, {255, 255}}, {{0, 10}, {255, 245}}, {{0, 0}, {90, 140}, {255, 255}},
                                    {{3, 0}, {255, 250}}});
    const std::vector<std::pair<std::string, Bytes>> blocks = {
        {"levl", levels},
        {"curv", curves},
        {"brit", Words({-12, 34})},
        {"blnc", balance},
        {"hue ", hue1},
        {"hue2", hue2},
        {"mixr", Words({1, 1, 100, -20, 0, 0, 7, 0, 100, 0, 0, -7, 5, 5, 90, 0, 0})},
        {"nvrt", {}},
        {"thrs", Words({128})},
        {"post", Words({6})},
    };
    SDecoded first;
    Decode(Build(DocumentWith(blocks)), first, WantEverything(0));
    ASSERT_EQ(first.result, eErrNone);
    ASSERT_EQ(first.layers.size(), blocks.size());
    const Bytes written = WriteAdjustments(first.layers);
    KeepSeed("adjustments_written", written);

    SDecoded second;
    Decode(written, second, WantEverything(0));
    ASSERT_EQ(second.result, eErrNone);
    ASSERT_EQ(second.layers.size(), blocks.size() + 1);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(second.layers[i + 1].adjustment, first.layers[i].adjustment) << blocks[i].first;
        // This includes the older hue block, whose scaled hue must not be scaled a second time on
        // its way through the newer layout.
        EXPECT_EQ(second.layers[i + 1].settings, first.layers[i].settings) << blocks[i].first;
    }

    // The blocks as written: lengths, version words and the places the settings go.
    const Bytes levl = WrittenBlock(written, "levl");
    ASSERT_EQ(levl.size(), 292u);
    EXPECT_EQ(levl, levels);  // gamma 0.29 comes back as 29, records 4 to 28 zero
    // Curves and colour balance end in a zero byte the reader does not need.
    curves.push_back(0);
    balance.push_back(0);
    EXPECT_EQ(WrittenBlock(written, "curv"), curves);
    EXPECT_EQ(WrittenBlock(written, "blnc"), balance);
    EXPECT_EQ(WrittenBlock(written, "blnc")[18], 1);
    // The writer adds two words behind brightness and contrast, 127 and 0, that are not part of
    // the settings.
    EXPECT_EQ(WrittenBlock(written, "brit"), Words({-12, 34, 127, 0}));
    EXPECT_EQ(WrittenBlock(written, "nvrt"), Bytes());
    EXPECT_EQ(WrittenBlock(written, "thrs"), Words({128, 0}));
    EXPECT_EQ(WrittenBlock(written, "post"), Words({6, 0}));
    // After the 17 words that were read come five more zeros, a fourth row of the same length as
    // the three rows in use.
    EXPECT_EQ(WrittenBlock(written, "mixr"),
              Words({1, 1, 100, -20, 0, 0, 7, 0, 100, 0, 0, -7, 5, 5, 90, 0, 0, 0, 0, 0, 0, 0}));
    {
        // psd-tools finds every block with the values written.
        kff_test::CTempDir dir;
        const std::string file = dir.File("adjusted.psd");
        kff_test::WriteBytes(file, written);
        // The slice from 1 skips the raster layer. Error output is dropped, so when the script
        // cannot run, the text is empty and each of the checks below fails.
        const std::string seen = kff_test::RunToolCapture(
            std::string(kff_test::kPython) +
            " -c \"import sys; from psd_tools import PSDImage\n"
            "for l in list(PSDImage.open(sys.argv[1]))[1:]:\n"
            "  for k, b in l.tagged_blocks.items():\n"
            "    d = b.data; print(k.value.decode(), d if isinstance(d, int) else "
            "{a.name: getattr(d, a.name) for a in getattr(type(d), '__attrs_attrs__', ()) if a.name != '_items'})\" " +
            file + " 2>/dev/null");
        // These strings are in the other reader's terms: it shows brightness as an unsigned word,
        // so -12 reads 65524, and it prints curve points in their stored order, output first, so
        // (90, 140) appears as (140, 90).
        for (const char* part :
             {"curv {'is_map': False, 'version': 1, 'count_map': 15, 'data': [[(0, 0), (255, 255)], [(10, 0), (245, 255)], "
              "[(0, 0), (140, 90), (255, 255)], [(0, 3), (250, 255)]]",
              "brit {'brightness': 65524, 'contrast': 34, 'mean': 127",
              "blnc {'shadows': (1, 2, 3), 'midtones': (-4, -5, -6), 'highlights': (7, 8, 9), 'luminosity': 1}",
              "hue2 {'version': 2, 'enable': 0, 'colorization': (109, 10, 20), 'master': (54, 29, 28), 'items': "
              "[[(315, 345, 15, 45), (0, 1, 2)]",
              "mixr {'version': 1, 'monochrome': 1, 'data': [100, -20, 0, 0, 7]", "nvrt {}", "thrs {'value': 128}",
              "post {'value': 6}", "levl {"})
            EXPECT_NE(seen.find(part), std::string::npos) << part << "\n" << seen;
    }
    // The older hue layout goes out in the newer one, with its scaled hue.
    const std::string hueOld = "8BIMhue ";
    EXPECT_EQ(std::search(written.begin(), written.end(), hueOld.begin(), hueOld.end()), written.end());
    // Two hue2 blocks are in the file by now. The one found is the first, which was made from the
    // older layout.
    EXPECT_EQ(WrittenBlock(written, "hue2").size(), 100u);
    {
        SDecoded bare;
        std::vector<SLayerCopy> identity(1);
        identity[0].name = "curves";
        identity[0].adjustment = 2;
        identity[0].settings.assign(1200, 0);
        // Four identity curves of two points each: 1 + 2 + 4, four times 2 + 8, and 1.
        psd::SPsdCurves four;
        // Starting from decoded settings keeps the tables and modes valid; just the counts and the
        // points are set anew, as these determine the length that is checked.
        std::memcpy(&four, first.layers[1].settings.data(), sizeof four);
        for (psd::SPsdCurve& c : four.aCurves) {
            c.nPointCount = 2;
            c.abPoints[0][0] = c.abPoints[0][1] = 0;
            c.abPoints[1][0] = c.abPoints[1][1] = 255;
        }
        // A count past what a record holds is written as the record's points only.
        four.aCurves[3].nPointCount = 1000;
        std::memcpy(identity[0].settings.data(), &four, sizeof four);
        const Bytes b = WrittenBlock(WriteAdjustments(identity), "curv");
        // The 8 is the 7-byte head plus the closing zero byte. Three curves of two points take 10
        // bytes each, and the fourth takes its count and 18 points, giving 112. Writing all 1000
        // claimed points would read far beyond the record.
        EXPECT_EQ(b.size(), 8u + 3 * 10 + 2 + 4 * 18);
        four.aCurves[3].nPointCount = 2;
        std::memcpy(identity[0].settings.data(), &four, sizeof four);
        EXPECT_EQ(WrittenBlock(WriteAdjustments(identity), "curv").size(), 48u);
    }
}

TEST(PsdAdjustments, SelectiveColourAndBadSettingsInAFile) {
    Bytes selc(20, 0);
    const struct {
        const char* what;
        std::vector<std::pair<std::string, Bytes>> blocks;
        uint32_t warningMode;
        QuorErrorCode code;
        // The number of layers the host has received when decoding ends. Damaged levels are found
        // when that layer's turn comes, so the layer before has been delivered. Selective colour
        // treated as an error stops the decode before the first layer, hence 0.
        size_t delivered;
        std::vector<uint32_t> warnings;
    } cases[] = {
        {"selective colour is left out with a warning", {{"brit", Words({1, 2})}, {"selc", selc}, {"nvrt", {}}}, 1,
         eErrNone, 2, {eErrPsdUnsupportedBlock}},
        {"selective colour with warnings as errors", {{"brit", Words({1, 2})}, {"selc", selc}}, 0,
         eErrPsdUnsupportedBlock, 0, {}},
        {"levels of a wrong version", {{"nvrt", {}}, {"levl", Words({7})}}, 1, eErrPsdInvalid, 1, {}},
        {"brightness cut short", {{"brit", Bytes{0}}}, 1, eErrPsdInvalid, 0, {}},
    };
    for (const auto& c : cases) {
        const SPsdSpec s = DocumentWith(c.blocks);
        KeepSeed("adjustment_damage" + std::to_string(&c - cases), Build(s));
        SDecoded d;
        Decode(Build(s), d, WantEverything(c.warningMode));
        EXPECT_EQ(d.result, c.code) << c.what;
        EXPECT_EQ(d.leaks, "") << c.what;
        EXPECT_EQ(d.layers.size(), c.delivered) << c.what;
        if (c.code == eErrNone) {
            EXPECT_EQ(d.warnings, c.warnings) << c.what;
            // The layer count given to the host has to leave out the skipped layer as well: three
            // in the file, two announced and two delivered.
            EXPECT_EQ(d.attributes.nLayerCount, c.delivered) << c.what;
        }
    }
}

// ---- Type layers --------------------------------------------------------------

namespace {

// Styles refer to a face by its mark, not by its position in the list, so marks can be any
// distinct numbers. The axes field is the number of four-byte values TypeBlock appends to the
// record.
struct SFace {
    uint16_t mark;
    std::string font, family, style;
    uint32_t axes = 0;
};
// Here mark is the number that characters refer to, and face is the mark of an SFace. When
// autoLeading is 0, the style arrives with its format flag cleared. The line value of the first
// style turns up as the code of the first line element.
struct SStyle {
    uint16_t mark, face;
    uint16_t size;
    int32_t leading = 0;
    uint16_t lineValue = 0;
    uint8_t autoLeading = 1;
};
// The defaults form a valid block with one face, one style and the text "Hi". Tests change a
// single part of it, and those that patch bytes rely on the exact lengths of the default names.
struct SText {
    std::vector<SFace> faces = {{0, "Font-Regular", "Font", "Regular"}};
    std::vector<SStyle> styles = {{0, 0, 12}};
    std::vector<std::pair<uint16_t, uint16_t>> chars = {{'H', 0}, {'i', 0}};  // character, style mark
    // Has to match the breaks in chars: behind the break, each further line needs two {0, 0}
    // entries, which stand for its 8-byte header.
    uint16_t lines = 1;
    uint16_t alignment = 0;
    uint16_t space = 0;
    uint16_t colour[4] = {0xFF00, 0x8000, 0, 0};
    uint8_t antiAlias = 1;
};

void PutF64(Bytes& b, double v) { AppendBE64(b, std::bit_cast<uint64_t>(v)); }

// The length is a single byte, so a name may have at most 255 characters.
void PutName(Bytes& b, const std::string& s) {
    b.push_back(uint8_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// Byte positions used by other tests follow from this order: version at 0, transform at 2, font
// version at 50, face count at 52, first face at 54. A style record takes 26 bytes. A change in
// the order or in a field's width has to be carried over to HostileBlocksAreRefused.
Bytes TypeBlock(const SText& t) {
    Bytes b;
    Put16(b, 1);
    // The transform is stored column by column. 1, 0.25, -0.5, 2, 10, 20 decodes to the rows 1,
    // -0.5, 10 and 0.25, 2, 20, with 0, 0, 1 below them.
    for (double v : {1.0, 0.25, -0.5, 2.0, 10.0, 20.0}) PutF64(b, v);
    Put16(b, 6);
    Put16(b, uint32_t(t.faces.size()));
    for (const SFace& f : t.faces) {
        Put16(b, f.mark);
        Put32(b, 0);
        PutName(b, f.font);
        PutName(b, f.family);
        PutName(b, f.style);
        Put16(b, 0);
        Put32(b, f.axes);
        for (uint32_t i = 0; i < f.axes; ++i) Put32(b, 0x00010000);
    }
    Put16(b, uint32_t(t.styles.size()));
    for (const SStyle& s : t.styles) {
        Put16(b, s.mark);
        Put16(b, s.face);
        Put16(b, s.size);
        Put16(b, 0);
        Put32(b, 0);
        Put32(b, uint32_t(s.leading));
        Put16(b, s.lineValue);
        Put16(b, 0);
        Put32(b, 0);
        b.push_back(s.autoLeading);
        b.push_back(0);
    }
    // The text record; the headers of later lines sit among the characters.
    Put16(b, 0);
    Put32(b, 0);
    // The character count leaves out the headers of later lines, each of which fills two entries.
    // In the two-line text a, return, header, b there are 5 entries and 3 characters. The unsigned
    // arithmetic requires at least two entries for each line after the first.
    Put32(b, uint32_t(t.chars.size()) - 2u * (t.lines - 1u));
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    Put16(b, t.lines);
    // Starts the first line's header: a four-byte count, here of the entries including later
    // headers, and two words. That is 8 bytes, the size of two entries.
    Put32(b, uint32_t(t.chars.size()));
    Put16(b, 0);
    Put16(b, t.alignment);
    for (auto [ch, mark] : t.chars) {
        Put16(b, ch);
        Put16(b, mark);
    }
    Put16(b, t.space);
    for (uint16_t v : t.colour) Put16(b, v);
    b.push_back(t.antiAlias);
    return b;
}

struct SDelivered {
    CErrorAutoThrow result;
    // By the time the caller sees this copy, the shape has been freed. Its plain fields can be
    // read, but its handles no longer refer to anything; the elements are in the vector beside it.
    SShapeData group;
    std::vector<STextElement> elements;
    int ends = 0;
};

// Feeds one block straight to the type-layer decoder, with no file around it. After a refusal the
// element list stays empty, and the leak report is checked on success and on failure alike.
SDelivered Deliver(const Bytes& block, double resolution = 72, uint32_t unit = 1) {
    SDelivered out;
    CTestHost host;
    bool got = false;
    host.On(&tSFILECALLBACKS::lpfnPutShape, [&](SShapeData* s) {
                out.group = *s;
                got = true;
                const auto* e = static_cast<const STextElement*>(_QMM_GlobalLock(s->hElements, 0, 0, QMM_HERE));
                // The elements must be copied while the block is locked, and before FreeShape
                // gives the block back.
                out.elements.assign(e, e + s->nElementCount);
                _QMM_GlobalUnlock(s->hElements, 0, 0, QMM_HERE);
                (void)FreeShape(s);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnEndShapes, [&]() {
                ++out.ends;
                return CErrorAutoThrow();
            });
    out.result = GuardService(eErrUnexpected, [&] {
        psd::DeliverPsdTypeLayer(block.data(), uint32_t(block.size()), resolution, unit, &host.Table());
    });
    EXPECT_EQ(host.LeakReport(), "");
    return out;
}

std::string Kinds(const SDelivered& d) {
    std::string s;
    // Kind 1 is a character, 2 a style change, and what remains is shown as the start of a line.
    // The cast keeps a single byte, so texts with double-byte characters are compared by their
    // codes instead.
    for (const STextElement& e : d.elements)
        s += e.nKind == 1 ? std::string(1, char(e.dwCode)) : e.nKind == 2 ? std::string("<style>") : std::string("|");
    return s;
}

}  // namespace

TEST(PsdTypeLayers, TextBecomesAGroupOfElements) {
    SText mark5;
    mark5.faces[0].mark = 3;
    // Style elements appear where the mark changes, and the text starts out at mark 0. With mark 5
    // a single style therefore precedes the H and none precedes the i, while the default text, all
    // in mark 0, gets none at all.
    mark5.styles = {{5, 3, 12}};
    mark5.chars = {{'H', 5}, {'i', 5}};
    SText lines;
    // The two {0, 0} entries after the return are the second line's header. They may not come out
    // as characters.
    lines.chars = {{'a', 0}, {13, 0}, {0, 0}, {0, 0}, {'b', 0}};
    lines.lines = 2;
    SText styled;
    // The second face has two design axes, so the reader has to step over 8 more bytes to find the
    // styles.
    styled.faces = {{1, "A-R", "Alpha", "Regular"}, {2, "B-BI", "Beta", "Bold Italic", 2}};
    styled.styles = {{1, 1, 10, 0, 7}, {2, 2, 10}};
    styled.chars = {{'x', 1}, {' ', 1}, {'y', 2}, {'z', 1}};
    const struct {
        const char* what;
        SText text;
        std::string elements;
    } cases[] = {
        {"one style of mark 0", SText(), "|Hi"},
        {"one style of mark 5", mark5, "|<style>Hi"},
        {"a carriage return starts a line", lines, "|a|b"},
        {"so does a line feed", [&] {
             SText t = lines;
             t.chars[1].first = 10;
             return t;
         }(), "|a|b"},
        {"style changes", styled, "|<style>x <style>y<style>z"},
    };
    for (const auto& c : cases) {
        const SDelivered d = Deliver(TypeBlock(c.text));
        ASSERT_EQ(d.result, eErrNone) << c.what;
        EXPECT_EQ(Kinds(d), c.elements) << c.what;
        EXPECT_EQ(d.ends, 1) << c.what;
        EXPECT_EQ(d.group.nShapeType, 1u);
        EXPECT_EQ(d.group.cbTypeData, 128u);
        EXPECT_EQ(d.group.bShapeFlag0, 1);
        EXPECT_EQ(d.group.bVisible, 1);
        EXPECT_EQ(d.group.dwShapeValue1, 1u);
        const double matrix[9] = {1.0, -0.5, 10.0, 0.25, 2.0, 20.0, 0, 0, 1};
        // Exact comparison is right here, as the values are carried over bit for bit.
        for (int i = 0; i < 9; ++i) EXPECT_EQ(d.group.adTextMatrix[i], matrix[i]) << c.what;
    }

    // Whole characters: a double-byte one keeps its lead byte, also one whose
    // trail byte is a control code; a line feed ends a line, also after a
    // carriage return, where the two make one break.
    SText wide;
    wide.chars = {{'a', 0}, {0x82A0, 0}, {0x820D, 0}, {10, 0}, {0, 0}, {0, 0}, {'b', 0},
                  {13, 0}, {10, 0}, {0, 0}, {0, 0}, {0x8140, 0}};
    // Three lines mean two headers, so 12 entries hold 8 characters. The return and the line feed
    // before the last header belong to the same break, which is why they do not add a fourth line.
    wide.lines = 3;
    const SDelivered w = Deliver(TypeBlock(wide));
    ASSERT_EQ(w.result, eErrNone);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const STextElement& e : w.elements) got.emplace_back(e.nKind, e.dwCode);
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{
                       {3, 0}, {1, 'a'}, {1, 0x82A0}, {1, 0x820D}, {3, 0}, {1, 'b'}, {3, 0}, {1, 0x8140}}));

    const SDelivered d = Deliver(TypeBlock(styled));
    EXPECT_EQ(d.elements[0].dwCode, 7u);  // the first style's line value
    const STextElement& regular = d.elements[1];
    EXPECT_STREQ(regular.szFaceName, "Alpha");
    EXPECT_EQ(regular.nWeight, 400u);
    EXPECT_EQ(regular.bItalic, 0);
    EXPECT_EQ(regular.nCharSet, 1u);
    EXPECT_EQ(regular.bFormatFlag76, 1);
    EXPECT_EQ(regular.oStrokeGroup.bFilled, 1);
    EXPECT_EQ(regular.oStrokeGroup.styFill.wPaintKinds, 1);
    // Red is in the lowest byte. Of each colour word the high byte counts, so FF00, 8000, 0 gives
    // red FF, green 80 and blue 0.
    EXPECT_EQ(regular.oStrokeGroup.styFill.dwColor, 0x0080FFu);
    EXPECT_EQ(regular.oStrokeGroup.styFill.dwColorExtra, 0xFFFFFFFFu);
    // Index 4 is the second style: the line, the first style, the x and the blank come before it.
    const STextElement& boldItalic = d.elements[4];
    EXPECT_STREQ(boldItalic.szFaceName, "Beta");
    EXPECT_EQ(boldItalic.nWeight, 700u);
    EXPECT_EQ(boldItalic.bItalic, 1);
}

TEST(PsdTypeLayers, SizesLeadingAndColour) {
    SText fixed;
    // A mark other than 0 is needed, as text in mark 0 brings no style element whose size and
    // colour could be checked.
    fixed.styles[0].mark = 1;
    fixed.styles[0].autoLeading = 0;
    fixed.styles[0].leading = 131000;
    for (auto& ch : fixed.chars) ch.second = 1;
    const struct {
        const char* what;
        double resolution;
        uint32_t unit;
        double size;  // the size times the scale, plus 0.5, truncated
    } cases[] = {
        {"300 per inch", 300, 1, 50},
        {"72 per inch", 72, 1, 12},
        {"200 per centimetre", 200, 2, 85},
        {"no unit: unscaled", 300, 0, 12},
    };
    for (const auto& c : cases) {
        // A size is in points, 72 to the inch. At 300 per inch, 12 * 300 / 72 + 0.5 = 50.5 gives
        // 50. At 200 per centimetre, 12 * 200 * 2.54 / 72 + 0.5 = 85.17 gives 85.
        const SDelivered d = Deliver(TypeBlock(fixed), c.resolution, c.unit);
        ASSERT_EQ(d.result, eErrNone) << c.what;
        ASSERT_EQ(Kinds(d), "|<style>Hi") << c.what;
        EXPECT_EQ(d.elements[1].dFontHeight, c.size) << c.what;
        EXPECT_EQ(d.elements[1].bFormatFlag76, 0) << c.what;
        // The leading comes to 131000 * 2 / 131 = 2000 thousandths of the font height, so the
        // expected value is twice the height: 24 for 12 and 100 for 50.
        EXPECT_DOUBLE_EQ(d.elements[1].dCharSpacing, 131000 * (2.0 / 131) * d.elements[1].dFontHeight * 0.001) << c.what;
    }
    // RGB under space 0, and under space 2 as this library's older files hold it.
    for (const uint16_t space : {uint16_t(0), uint16_t(2)}) {
        SText rgb = fixed;
        rgb.space = space;
        const SDelivered d = Deliver(TypeBlock(rgb));
        ASSERT_EQ(d.result, eErrNone) << space;
        EXPECT_EQ(d.elements[1].oStrokeGroup.styFill.dwColor, 0x0080FFu) << space;
    }
    SText hsb = fixed;
    hsb.space = 1;
    hsb.colour[1] = 0;  // no saturation: grey of the brightness
    hsb.colour[2] = 0x8000;
    const SDelivered d = Deliver(TypeBlock(hsb));
    // Grey is recognised by three equal channels, each of which is compared with the lowest. The
    // brightness 0x8000 is half the range, and the tolerance of 1 leaves room for how the
    // conversion rounds.
    const uint32_t grey = d.elements[1].oStrokeGroup.styFill.dwColor;
    EXPECT_EQ(grey & 0xFF, (grey >> 8) & 0xFF);
    EXPECT_EQ(grey & 0xFF, (grey >> 16) & 0xFF);
    EXPECT_NEAR(grey & 0xFF, 128, 1);
}

TEST(PsdTypeLayers, HostileBlocksAreRefused) {
    const Bytes good = TypeBlock(SText());
    SText missingStyle;
    missingStyle.chars = {{'H', 9}};
    SText missingFace;
    missingFace.styles = {{4, 77, 12}};
    missingFace.chars = {{'H', 4}};
    SText manyAxes;
    manyAxes.faces[0].axes = 1;
    Bytes axes = TypeBlock(manyAxes);
    // The design-axes count of the only face.
    const size_t axesAt = 2 + 48 + 4 + 2 + 4 + 13 + 5 + 8 + 2;
    // The sum above leads to byte 88, the high byte of a four-byte count. The face now claims
    // 0x40000001 axes, so many that their size in bytes no longer fits 32 bits.
    axes[axesAt] = 0x40;
    Bytes faces = good;
    // The high byte of the face count, which becomes 0x7F01, or 32513 faces.
    faces[52] = 0x7F;
    Bytes chars = good;
    const size_t charCountAt = 2 + 48 + 4 + (2 + 4 + 13 + 5 + 8 + 2 + 4) + 2 + 26 + 6;
    // The count starts at byte 126, and this is its third byte, so 2 characters become 0x102 =
    // 258.
    chars[charCountAt + 2] = 0x01;
    const struct {
        const char* what;
        Bytes block;
    } cases[] = {
        {"version and font version both wrong", [&] {
             Bytes b = good;
             // The low bytes of the block's version and of the font version. Both are changed in
             // this one case.
             b[1] = 2;
             b[51] = 5;
             return b;
         }()},
        {"a style mark without its style", TypeBlock(missingStyle)},
        {"a style whose face is missing", TypeBlock(missingFace)},
        {"design axes past the block", axes},
        {"more faces than the block holds", faces},
        {"more characters than the block holds", chars},
        {"cut before the colour", Bytes(good.begin(), good.end() - 8)},
        {"cut inside the transform", Bytes(good.begin(), good.begin() + 20)},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        const SDelivered d = Deliver(c.block);
        EXPECT_EQ(d.result, eErrPsdInvalid) << c.what;
        // A refused block may not tell the host that its shapes are complete.
        EXPECT_EQ(d.ends, 0) << c.what;
    }
    // A name longer than its field is cut.
    SText longName;
    longName.styles[0].mark = 2;
    longName.chars = {{'H', 2}};
    longName.faces[0].family = std::string(250, 'f');
    const SDelivered d = Deliver(TypeBlock(longName));
    ASSERT_EQ(d.result, eErrNone);
    // Of the 250 characters 199 remain, followed by a terminating zero, without which building the
    // string would run on into the next field.
    EXPECT_EQ(std::string(d.elements[1].szFaceName), std::string(199, 'f'));
}

// The same decoder as above, reached through a whole file: the resolution now comes from the
// file's resources, and 12 points at 300 per inch have to give 50 again.
TEST(PsdTypeLayers, ATypeLayerInAFile) {
    SText text;
    text.styles[0].mark = 1;
    for (auto& ch : text.chars) ch.second = 1;
    const SPsdSpec s = DocumentWith({{"tySh", TypeBlock(text)}}, Resolution(300));
    KeepSeed("type_layer", Build(s));
    std::vector<SShapeData> shapes;
    int ends = 0;
    SDecoded d;
    Decode(Build(s), d, WantEverything(0, &shapes, &ends));
    ASSERT_EQ(d.result, eErrNone);
    ASSERT_EQ(d.layers.size(), 1u);
    EXPECT_EQ(d.layers[0].type, 3u);
    // Marked as text, so that a writer given it back writes the type block again.
    EXPECT_EQ(d.layers[0].textLayer, 1u);
    EXPECT_TRUE(d.layers[0].pixels.empty());
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(ends, 1);
    // The line start, the style, H and i. The indices below depend on this count, hence the
    // assertion.
    ASSERT_EQ(shapes[0].nElementCount, 4u);
    const auto* e = static_cast<const STextElement*>(_QMM_GlobalLock(shapes[0].hElements, 0, 0, QMM_HERE));
    EXPECT_EQ(e[1].nKind, 2u);
    EXPECT_EQ(e[1].dFontHeight, 50);
    EXPECT_EQ(e[2].dwCode, uint32_t('H'));
    _QMM_GlobalUnlock(shapes[0].hElements, 0, 0, QMM_HERE);
    (void)FreeShape(&shapes[0]);
    // The shape comes after its layer.
    const auto layer = std::find(d.calls.begin(), d.calls.end(), "lpfnPutLayer");
    const auto shape = std::find(d.calls.begin(), d.calls.end(), "lpfnPutShape");
    EXPECT_LT(layer, shape);
}

namespace {

// A group detached from the memory manager: the elements live in a vector, so a copy can be kept
// and served as often as needed.
struct SGroupCopy {
    SShapeData group;
    std::vector<STextElement> elements;
};

// Takes the shape over and frees it. The copy's handle is cleared, as it would otherwise refer to
// a block that is gone; whoever serves the copy has to put a new block there.
SGroupCopy CopyGroup(SShapeData& s) {
    SGroupCopy c;
    c.group = s;
    const auto* e = static_cast<const STextElement*>(_QMM_GlobalLock(s.hElements, 0, 0, QMM_HERE));
    c.elements.assign(e, e + s.nElementCount);
    _QMM_GlobalUnlock(s.hElements, 0, 0, QMM_HERE);
    (void)FreeShape(&s);
    c.group.hElements = nullptr;
    return c;
}

// A composite and one text layer, whose group the host serves.
void AddTextLayer(SWriteDoc& doc) {
    doc.MakeComposite(24, [](int, int, int) { return uint8_t(9); });
    SLayerData& l = doc.AddLayer({0, 0, 1, 1});
    FillLayer(l.itImage, [](int, int, int) { return uint8_t(1); });
    std::strcpy(l.szName, "text");
    // These fields make the writer ask the host for the layer's shapes, so a test using this must
    // also set lpfnGetShapes.
    l.nLayerType = 3;
    l.dwTextLayer = 1;
    l.nShapeCount = 1;
}

// Decodes `file` and keeps its only type layer's group.
SGroupCopy ReadTypeLayer(const Bytes& file, SDecoded& d) {
    std::vector<SShapeData> shapes;
    Decode(file, d, WantEverything(0, &shapes));
    EXPECT_EQ(d.result, eErrNone);
    EXPECT_EQ(shapes.size(), 1u);
    return shapes.empty() ? SGroupCopy() : CopyGroup(shapes[0]);
}

// A host setup that hands the writer a fresh copy of `group` for each type layer.
std::function<void(CTestHost&)> ServeGroup(const SGroupCopy& group) {
    // The group is captured by reference and must outlive the returned setup. That is why callers
    // keep it in a named variable instead of passing a temporary.
    return [&group](CTestHost& host) {
        host.On(&tSFILECALLBACKS::lpfnGetShapes, [&group](SShapeData* out) {
                    *out = group.group;
                    const size_t bytes = group.elements.size() * sizeof(STextElement);
                    QmmHandle block = _QMM_GlobalAlloc(GHND, bytes, QMM_HERE);
                    std::memcpy(_QMM_GlobalLock(block, 0, 0, QMM_HERE), group.elements.data(), bytes);
                    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
                    // The writer releases the block it receives, so each request gets a new one.
                    // Detach gives up this handle's ownership; without it the block would be
                    // released when the callback returns.
                    out->hElements = block.Detach();
                    return CErrorAutoThrow();
                });
    };
}

}  // namespace

// Every allocation from the moment the host hands its text group over made to
// fail in turn: the write ends with 102 and leaves the group's block, which the
// host still holds a reference to, unlocked.
TEST(PsdTypeLayers, AFailedAllocationLeavesTheGroupUnlocked) {
    SText t;
    t.faces = {{1, "A-R", "Alpha", "Regular"}};
    t.styles = {{1, 1, 24, 0, 3}};
    t.chars = {{'x', 1}, {'y', 1}};
    t.lines = 1;
    SDecoded d;
    const SGroupCopy group = ReadTypeLayer(Build(DocumentWith({{"tySh", TypeBlock(t)}}, Resolution(72))), d);
    ASSERT_FALSE(group.elements.empty());
    bool completed = false;
    // Each round repeats the write with the failure one allocation later, until a round gets
    // through without reaching it. The limit of 64 ends the loop in any case, and the check after
    // it fails if no round was completed.
    for (int64_t n = 1; n <= 64 && !completed; ++n) {
        SWriteDoc doc(6, 4, 24);
        AddTextLayer(doc);
        kff_test::CTempDir dir;
        QmmHandle kept;
        const auto serve = [&](CTestHost& host) {
            host.On(&tSFILECALLBACKS::lpfnGetShapes, [&](SShapeData* out) {
                        *out = group.group;
                        const size_t bytes = group.elements.size() * sizeof(STextElement);
                        QmmHandle block = _QMM_GlobalAlloc(GHND, bytes, QMM_HERE);
                        std::memcpy(_QMM_GlobalLock(block, 0, 0, QMM_HERE), group.elements.data(), bytes);
                        _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
                        // A second reference keeps the block alive after the writer has released
                        // its own, so that its lock count can be read.
                        kept = block;
                        out->hElements = block.Detach();
                        // Armed as the last step, so that the allocations made by the callback
                        // itself are not counted.
                        g_nFailNewAfter = n;
                        return CErrorAutoThrow();
                    });
        };
        CTestHost host;
        CQFileDisk disk(dir.File("text.psd").c_str());
        host.Request().pFile = &disk;
        Serve(host, doc);
        serve(host);
        const QuorErrorCode code = EncodePSD(&host.Request()).GetCode();
        // Disarms and reads the countdown in one step. If something is left of it, no allocation
        // failed and the write has to succeed. It must come before the checks, which may allocate
        // themselves.
        completed = g_nFailNewAfter.exchange(0) > 0;
        EXPECT_EQ(code, completed ? eErrNone : eErrOutOfMemory) << n;
        ASSERT_TRUE(kept) << n;
        EXPECT_EQ(kept->GetLockCount(), 0u) << n;
        // The test's own reference has to go first, or the block would still be alive when leaks
        // are counted.
        kept = QMM_NULL;
        EXPECT_EQ(host.LeakReport(), "") << n;
    }
    EXPECT_TRUE(completed);
}

TEST(PsdTypeLayers, WrittenBackTheSame) {
    SText t;
    t.faces = {{1, "A-R", "Alpha", "Regular"}, {2, "B-BI", "Beta", "Bold Italic"}};
    t.styles = {{1, 1, 24, 0, 3}, {2, 2, 10, 262000, 3, 0}};
    t.chars = {{'x', 1}, {'y', 2}, {13, 2}, {0, 0}, {0, 0}, {'z', 2}, {'w', 1}};
    t.lines = 2;
    t.alignment = 1;
    t.colour[0] = 0x1200;
    t.colour[1] = 0x3400;
    t.colour[2] = 0x5600;
    SDecoded d;
    const SGroupCopy first = ReadTypeLayer(Build(DocumentWith({{"tySh", TypeBlock(t)}}, Resolution(144))), d);
    // Line, style 1, x, style 2, y, line, z, style 1, w. The break does not reset the style, so z
    // needs no style element, while w, back in style 1, does.
    ASSERT_EQ(first.elements.size(), 9u);

    SWriteDoc doc(6, 4, 24);
    // Must match the resolution of the file that was read. Heights arrive in pixels, 48 and 20
    // here, and turn back into 24 and 10 points only at the same 2 pixels a point.
    doc.attributes.dResolution = 144;
    AddTextLayer(doc);
    kff_test::CTempDir dir;
    Bytes written;
    const auto serveShape = ServeGroup(first);
    ASSERT_EQ(WritePsd(doc, dir.File("text.psd"), &written, serveShape), eErrNone);
    KeepSeed("type_written", written);
    const Bytes block = WrittenBlock(written, "tySh");
    ASSERT_GT(block.size(), 60u);
    // psd-tools reads the colour record (space, four words) before the
    // anti-alias and tail bytes: RGB, each byte twice.
    EXPECT_EQ(kff_test::RunToolCapture(
                  std::string(kff_test::kPython) +
                  " -c \"import io, sys\n"
                  "from psd_tools import PSDImage\n"
                  "from psd_tools.psd.color import Color\n"
                  "p = PSDImage.open(sys.argv[1])\n"
                  "data = p[0]._record.tagged_blocks.get_data(b'tySh')\n"
                  "c = Color.read(io.BytesIO(data[-12:-2]))\n"
                  "print(c.id.name, [hex(v) for v in c.values])\" '" +
                  dir.File("text.psd") + "' 2>/dev/null"),
              "RGB ['0x1212', '0x3434', '0x5656', '0x0']\n");
    // Style 1 of face 1: read as 48 pixels, at 2 pixels a point it is written as 24 points.
    const Bytes regularSize = {0, 1, 0, 1, 0, 24, 0, 0};
    EXPECT_NE(std::search(block.begin(), block.end(), regularSize.begin(), regularSize.end()), block.end());

    SDecoded again;
    const SGroupCopy second = ReadTypeLayer(written, again);
    ASSERT_EQ(again.layers.size(), 1u);
    EXPECT_EQ(again.layers[0].type, 3u);
    ASSERT_EQ(second.elements.size(), first.elements.size());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(second.group.adTextMatrix[i], first.group.adTextMatrix[i]) << i;
    EXPECT_EQ(second.group.nAlignment, 1);
    EXPECT_EQ(second.group.bShapeFlag0, first.group.bShapeFlag0);
    for (size_t i = 0; i < first.elements.size(); ++i) {
        const STextElement &a = first.elements[i], &b = second.elements[i];
        EXPECT_EQ(b.nKind, a.nKind) << i;
        // Characters and line starts are told apart by kind and code alone; the font fields mean
        // something for style elements.
        if (a.nKind != 2) {
            EXPECT_EQ(b.dwCode, a.dwCode) << i;
            continue;
        }
        EXPECT_STREQ(b.szFaceName, a.szFaceName) << i;
        EXPECT_EQ(b.dFontHeight, a.dFontHeight) << i;
        EXPECT_EQ(b.nWeight, a.nWeight) << i;
        EXPECT_EQ(b.bItalic, a.bItalic) << i;
        EXPECT_EQ(b.bFormatFlag76, a.bFormatFlag76) << i;
        // The spacing passes through a whole-number field in the block, so it is compared with a
        // tolerance, unlike the other fields.
        EXPECT_NEAR(b.dCharSpacing, a.dCharSpacing, 1e-3) << i;
        EXPECT_EQ(b.oStrokeGroup.styFill.dwColor, 0x563412u) << i;
    }
}

TEST(PsdTypeLayers, NoTextGroupNoTypeBlock) {
    const struct {
        const char* what;
        bool fail;
        QuorErrorCode code;
    } cases[] = {
        {"a shape that is no group: the layer goes without its block", false, eErrNone},
        {"the host fails: so does the write, leaving no file", true, eErrUserAbort},
    };
    for (const auto& c : cases) {
        SWriteDoc doc(4, 2, 24);
        AddTextLayer(doc);
        kff_test::CTempDir dir;
        Bytes written;
        const auto setup = [&](CTestHost& host) {
            host.On(&tSFILECALLBACKS::lpfnGetShapes, [&](SShapeData* s) {
                        // A text group has shape type 1; with 5 the writer gets a shape that it
                        // cannot turn into a type block.
                        s->nShapeType = 5;
                        return CErrorAutoThrow(c.fail ? eErrUserAbort : eErrNone);
                    });
        };
        EXPECT_EQ(WritePsd(doc, dir.File("text.psd"), &written, setup), c.code) << c.what;
        EXPECT_EQ(written.empty(), c.code != eErrNone) << c.what;
        if (c.code != eErrNone) continue;
        const std::string tag = "8BIMtySh";
        EXPECT_EQ(std::search(written.begin(), written.end(), tag.begin(), tag.end()), written.end()) << c.what;
        SDecoded d;
        Decode(written, d, WantEverything(0));
        // Without its type block the layer must still leave a readable file with the layer in it.
        EXPECT_EQ(d.result, eErrNone) << c.what;
        EXPECT_EQ(d.layers.size(), 1u) << c.what;
    }
}

// A text group handed to the writer is the writer's unless it is shared: its
// element block and the blocks its format elements hold (dashes, stops) all go.
TEST(PsdTypeLayers, AnOwnedGroupIsReleasedWhole) {
    // Detach leaves a bare handle that nothing releases by itself, so from here on the group, or
    // whoever owns it, is responsible for the block.
    const auto block = [](size_t bytes) { return _QMM_GlobalAlloc(GHND, bytes, QMM_HERE).Detach(); };
    const auto make = [&](bool shared) {
        SShapeData group;
        group.nShapeType = 1;
        group.cbTypeData = 128;
        group.bTextShared = shared ? 1 : 0;
        group.hElements = block(3 * sizeof(STextElement));
        group.nElementCount = 3;
        auto* e = static_cast<STextElement*>(_QMM_GlobalLock(group.hElements, 0, 0, QMM_HERE));
        // The block is raw memory, so each element is constructed in place before its fields are
        // set.
        for (int i = 0; i < 3; ++i) new (&e[i]) STextElement;
        e[0].nKind = 3;
        e[1].nKind = 2;
        std::strcpy(e[1].szFaceName, "Face");
        e[1].dFontHeight = 12;
        e[1].nWeight = 400;
        SStrokeGroup& g = e[1].oStrokeGroup;
        // Together with the element block there are five to release: the dashes, the fill's colour
        // and opacity stops and the stroke's colour stops. Freeing the element block first would
        // lose the handles of the other four.
        g.dashStyle.hDashes = block(8);
        g.dashStyle.nDashCount = 2;
        g.styFill.wPaintKinds = 3;
        g.styFill.oGradient.hColorStops = block(16);
        g.styFill.oGradient.wColorStopCount = 2;
        g.styFill.oGradient.hOpacityStops = block(12);
        g.styFill.oGradient.wOpacityStopCount = 2;
        g.styStroke.oGradient.hColorStops = block(8);
        g.styStroke.oGradient.wColorStopCount = 1;
        e[2].nKind = 1;
        e[2].dwCode = 'A';
        _QMM_GlobalUnlock(group.hElements, 0, 0, QMM_HERE);
        return group;
    };
    for (const bool shared : {false, true}) {
        // The host counts the blocks made while it serves: an owned group is
        // made then, a shared one before, as its owner keeps it.
        SShapeData group;
        if (shared) group = make(true);
        SWriteDoc doc(4, 2, 24);
        AddTextLayer(doc);
        kff_test::CTempDir dir;
        Bytes written;
        const auto serve = [&](CTestHost& host) {
            host.On(&tSFILECALLBACKS::lpfnGetShapes, [&](SShapeData* out) {
                        if (!shared) group = make(false);
                        *out = group;
                        return CErrorAutoThrow();
                    });
        };
        // Taken after a shared group has been made, so its five blocks are part of this number,
        // and before an owned one, whose five have to come and go during the write.
        const int64_t before = qmm_test::LiveBlocks();
        ASSERT_EQ(WritePsd(doc, dir.File("text.psd"), &written, serve), eErrNone) << shared;
        // 54 bytes are the versions, the transform and the face count, so a longer block shows
        // that the group was really written and not passed over.
        EXPECT_GT(WrittenBlock(written, "tySh").size(), 54u) << shared;
        // Five blocks go with the group: an owned one leaves none behind, a
        // shared one all five to its owner.
        EXPECT_EQ(qmm_test::LiveBlocks(), before) << shared;
        if (shared) {
            // FreeShape leaves a shared group to its owner. The test is that owner here and clears
            // the flag so that the call releases the five blocks.
            group.bTextShared = 0;
            EXPECT_EQ(FreeShape(&group), eErrNone);
            EXPECT_EQ(qmm_test::LiveBlocks(), before - 5);
        }
    }
}

// Double-byte characters and the breaks of a text read from a file come back
// the same from the file the writer makes of them.
TEST(PsdTypeLayers, DoubleByteCharactersAndBreaksSurviveAWrite) {
    SText t;
    // 0x820A has the line feed's value as its trail byte. A reader or writer that looked at single
    // bytes would break the line there.
    t.chars = {{0x82A0, 0}, {'x', 0}, {10, 0}, {0, 0}, {0, 0}, {0x8140, 0}, {0x820A, 0}};
    t.lines = 2;
    SDecoded d;
    const SGroupCopy first = ReadTypeLayer(Build(DocumentWith({{"tySh", TypeBlock(t)}})), d);
    std::vector<std::pair<uint32_t, uint32_t>> read;
    for (const STextElement& e : first.elements) read.emplace_back(e.nKind, e.dwCode);
    // The first reading is checked against known values before it is used as the reference, so
    // that the comparison at the end cannot pass on two results that are wrong in the same way.
    ASSERT_EQ(read, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {3, 0}, {1, 0x82A0}, {1, 'x'}, {3, 0}, {1, 0x8140}, {1, 0x820A}}));

    SWriteDoc doc(4, 2, 24);
    AddTextLayer(doc);
    kff_test::CTempDir dir;
    Bytes written;
    const auto serve = ServeGroup(first);
    ASSERT_EQ(WritePsd(doc, dir.File("wide.psd"), &written, serve), eErrNone);
    // The characters are written whole: 82 A0 with style 0.
    const Bytes block = WrittenBlock(written, "tySh");
    const Bytes wide = {0x82, 0xA0, 0, 0};
    EXPECT_NE(std::search(block.begin(), block.end(), wide.begin(), wide.end()), block.end());
    SDecoded again;
    const SGroupCopy second = ReadTypeLayer(written, again);
    std::vector<std::pair<uint32_t, uint32_t>> reread;
    for (const STextElement& e : second.elements) reread.emplace_back(e.nKind, e.dwCode);
    EXPECT_EQ(reread, read);
}
