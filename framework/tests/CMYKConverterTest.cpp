/*
 * Checks CCMYKConverter's arithmetic, pixel stepping, error codes and use of an optional
 * conversion module. A converter is attached to one mode, given a pixel count, a pointer and step
 * for each channel and an invert flag, and then run with Convert. The fixture names a module that
 * is not installed, so conversions fall back on the built-in formulas, whose results are compared
 * with fixed reference numbers. The last test is built only when KFF_TEST_CMYK_MODULE is defined,
 * and names a real module instead.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "framework/pixels/CMYKConverter.h"

namespace {

// Single-precision reference values computed independently with numpy float32
// (v * float32(0.0039215689), each step rounded to float32, output truncated).
// One ink to one channel, without and with the invert flag (modes 2 and 4).
constexpr uint8_t kOneMinus[256] = {
    255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244, 243, 242, 241, 240,
    239, 238, 237, 236, 235, 234, 233, 232, 231, 230, 229, 228, 227, 226, 225, 224,
    223, 222, 221, 220, 219, 218, 217, 216, 215, 214, 213, 212, 211, 210, 209, 208,
    207, 205, 205, 203, 203, 201, 201, 199, 199, 197, 197, 195, 195, 193, 193, 191,
    191, 189, 189, 187, 187, 185, 185, 183, 183, 181, 181, 179, 179, 177, 177, 175,
    175, 173, 173, 171, 171, 169, 169, 167, 167, 165, 165, 163, 163, 161, 161, 159,
    158, 157, 156, 155, 154, 153, 152, 151, 150, 149, 148, 147, 146, 145, 144, 143,
    142, 141, 140, 139, 138, 137, 136, 135, 134, 133, 132, 131, 130, 129, 128, 127,
    126, 125, 124, 123, 122, 121, 120, 119, 118, 117, 116, 115, 114, 113, 112, 111,
    110, 109, 108, 107, 106, 105, 104, 103, 102, 101, 100,  99,  98,  97,  96,  95,
     94,  93,  92,  91,  90,  89,  88,  87,  86,  85,  84,  83,  82,  81,  80,  79,
     78,  77,  76,  75,  74,  73,  72,  71,  70,  69,  68,  67,  66,  65,  64,  63,
     62,  61,  60,  59,  58,  57,  56,  55,  54,  53,  52,  51,  50,  49,  48,  47,
     46,  45,  44,  43,  42,  41,  40,  39,  38,  37,  36,  35,  34,  33,  32,  31,
     30,  29,  28,  27,  26,  25,  24,  23,  22,  21,  20,  19,  18,  17,  16,  15,
     14,  13,  12,  11,  10,   9,   8,   7,   6,   5,   4,   3,   2,   1,   0,   0,
};
// Not simply 255 minus the table above, because each result is truncated by itself. For v = 50 the
// entries are 205 and 49, which add up to 254, and the same sum holds for each v from 1 to 254.
// Only 0 and 255 give pairs that add up to 255.
constexpr uint8_t kOneMinusInverted[256] = {
      0,   0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,
     15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,
     31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,
     47,  49,  49,  51,  51,  53,  53,  55,  55,  57,  57,  59,  59,  61,  61,  63,
     63,  65,  65,  67,  67,  69,  69,  71,  71,  73,  73,  75,  75,  77,  77,  79,
     79,  81,  81,  83,  83,  85,  85,  87,  87,  89,  89,  91,  91,  93,  93,  95,
     96,  97,  98,  99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,
    176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,
    192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
    208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223,
    224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239,
    240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
};

class CMYKTest : public ::testing::Test {
protected:
    // The name is set through a free function and not on a converter, so it outlasts the
    // converters of one test. TearDown passes null so that this name does not carry over into
    // later tests.
    void SetUp() override { SetCMYKModuleName("libKelmCMYK-not-installed.so"); }
    void TearDown() override { SetCMYKModuleName(nullptr); }

    // One pixel: four inks and three RGB bytes in separate arrays.
    struct SPixel {
        // Inks are in the order C, M, Y, K, but the colour bytes are stored blue, green, red:
        // rgb[2] is red and rgb[0] is blue.
        uint8_t cmyk[4] = {};
        uint8_t rgb[3] = {};
    };
    // Sets the count and all pointers and steps at once, so a test that wants a null pointer or a
    // zero step must change it after this call. The converter is given pointers into p, so p has
    // to live until Convert has run. The default steps are the sizes of the two arrays.
    static void Point(CCMYKConverter& cv, SPixel& p, uint32_t count = 1, uint16_t inkStep = 4, uint16_t rgbStep = 3) {
        cv.m_nPixels = count;
        cv.m_pC = p.cmyk + 0, cv.m_pM = p.cmyk + 1, cv.m_pY = p.cmyk + 2, cv.m_pK = p.cmyk + 3;
        cv.m_nStepC = cv.m_nStepM = cv.m_nStepY = cv.m_nStepK = inkStep;
        cv.m_pR = p.rgb + 2, cv.m_pG = p.rgb + 1, cv.m_pB = p.rgb + 0;
        cv.m_nStepR = cv.m_nStepG = cv.m_nStepB = rgbStep;
    }
};

TEST_F(CMYKTest, ThreeInkFormulasMatchTheReferenceForEveryByte) {
    for (int invert = 0; invert < 2; ++invert) {
        for (int v = 0; v < 256; ++v) {
            const uint8_t expected = invert ? kOneMinusInverted[v] : kOneMinus[v];
            // A new converter for each value, because Attach refuses one that is already attached.
            CCMYKConverter toRGB;
            // Tables are asked for here, yet the results must still be those of the formulas.
            ASSERT_EQ(toRGB.Attach(eCMYToRGB, true).GetCode(), eErrNone);
            SPixel p;
            p.cmyk[0] = p.cmyk[1] = p.cmyk[2] = static_cast<uint8_t>(v);
            Point(toRGB, p);
            toRGB.m_pK = nullptr, toRGB.m_nStepK = 0;  // three inks need no K
            toRGB.m_bInvert = invert;
            ASSERT_EQ(toRGB.Convert().GetCode(), eErrNone);
            EXPECT_EQ(p.rgb[2], expected) << v;
            EXPECT_EQ(p.rgb[0], expected) << v;

            // The opposite direction is the same one-minus calculation, so the same expected value
            // serves both.
            CCMYKConverter toCMY;
            ASSERT_EQ(toCMY.Attach(eRGBToCMY, false).GetCode(), eErrNone);
            SPixel q;
            q.rgb[0] = q.rgb[1] = q.rgb[2] = static_cast<uint8_t>(v);
            Point(toCMY, q);
            toCMY.m_bInvert = invert;
            ASSERT_EQ(toCMY.Convert().GetCode(), eErrNone);
            EXPECT_EQ(q.cmyk[0], expected) << v;
            EXPECT_EQ(q.cmyk[2], expected) << v;
        }
    }
}

TEST_F(CMYKTest, FourInkFormulasMatchTheReference) {
    struct {
        uint8_t cmyk[4];
        // Written red, green, blue. Without inversion a channel is the product of what ink and K
        // leave over: for ink 10 and K 40, 245 * 215 / 255 = 206.6, truncated to 206. With
        // inversion it is the product of the values themselves: 10 * 40 / 255 = 1.6, truncated to
        // 1.
        uint8_t rgb[3], rgbInverted[3];
    } toRGB[] = {
        {{0, 0, 0, 0}, {255, 255, 255}, {0, 0, 0}},
        {{0, 0, 0, 255}, {0, 0, 0}, {0, 0, 0}},
        {{10, 20, 30, 40}, {206, 198, 189}, {1, 3, 4}},
        {{200, 100, 50, 25}, {49, 139, 184}, {19, 9, 4}},
        {{255, 255, 255, 255}, {0, 0, 0}, {255, 255, 255}},
        {{1, 128, 254, 3}, {251, 125, 0}, {0, 1, 2}},
    };
    for (const auto& c : toRGB) {
        for (int invert = 0; invert < 2; ++invert) {
            CCMYKConverter cv;
            ASSERT_EQ(cv.Attach(eCMYKToRGB, true).GetCode(), eErrNone);
            EXPECT_EQ(cv.GetTableState(), 2);  // asked for, not available: formulas
            SPixel p;
            std::copy(c.cmyk, c.cmyk + 4, p.cmyk);
            Point(cv, p);
            cv.m_bInvert = invert;
            ASSERT_EQ(cv.Convert().GetCode(), eErrNone);
            const uint8_t* want = invert ? c.rgbInverted : c.rgb;
            EXPECT_EQ(p.rgb[2], want[0]);
            EXPECT_EQ(p.rgb[1], want[1]);
            EXPECT_EQ(p.rgb[0], want[2]);
        }
    }
    struct {
        uint8_t rgb[3];
        // K comes from the largest channel, and each ink is the distance of its channel below
        // that, with no division by what K leaves. For 100, 150, 200 the inks are 100, 50, 0 and K
        // is 55, which float truncation makes 54. Inverted, the inks are 154, 204, 255 and K is
        // the maximum itself, 200.
        uint8_t cmyk[4], cmykInverted[4];
    } toCMYK[] = {
        {{255, 0, 0}, {0, 255, 255, 0}, {255, 0, 0, 255}},
        {{1, 2, 3}, {1, 0, 0, 252}, {253, 254, 255, 2}},
        {{100, 150, 200}, {100, 50, 0, 54}, {154, 204, 255, 200}},
        {{0, 0, 0}, {0, 0, 0, 255}, {255, 255, 255, 0}},
        {{255, 255, 255}, {0, 0, 0, 0}, {255, 255, 255, 255}},
        {{17, 200, 99}, {183, 0, 101, 54}, {71, 255, 153, 200}},
    };
    for (const auto& c : toCMYK) {
        for (int invert = 0; invert < 2; ++invert) {
            CCMYKConverter cv;
            ASSERT_EQ(cv.Attach(eRGBToCMYK, false).GetCode(), eErrNone);
            SPixel p;
            // The table lists red first while the pixel stores blue first, so the order is
            // reversed here.
            p.rgb[2] = c.rgb[0], p.rgb[1] = c.rgb[1], p.rgb[0] = c.rgb[2];
            Point(cv, p);
            cv.m_bInvert = invert;
            ASSERT_EQ(cv.Convert().GetCode(), eErrNone);
            const uint8_t* want = invert ? c.cmykInverted : c.cmyk;
            for (int i = 0; i < 4; ++i) EXPECT_EQ(p.cmyk[i], want[i]) << int(c.rgb[0]) << " ink " << i;
        }
    }
}

TEST_F(CMYKTest, StepsWalkInterleavedPixels) {
    // Three pixels of C, M, Y, K into three of B, G, R.
    uint8_t inks[12] = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0};
    uint8_t rgb[9] = {};
    CCMYKConverter cv;
    cv.Attach(eCMYKToRGB, false);
    cv.m_nPixels = 3;
    cv.m_pC = inks, cv.m_pM = inks + 1, cv.m_pY = inks + 2, cv.m_pK = inks + 3;
    cv.m_nStepC = cv.m_nStepM = cv.m_nStepY = cv.m_nStepK = 4;
    cv.m_pR = rgb + 2, cv.m_pG = rgb + 1, cv.m_pB = rgb;
    cv.m_nStepR = cv.m_nStepG = cv.m_nStepB = 3;
    ASSERT_EQ(cv.Convert().GetCode(), eErrNone);
    // No ink gives white and full K gives black. The third pixel is full cyan, which removes red
    // only, and red is the last byte of its triple.
    const uint8_t expected[9] = {255, 255, 255, 0, 0, 0, 255, 255, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rgb[i], expected[i]) << i;
}

// One converter is taken through all its states, so the order of the steps matters. Each bad
// parameter is tried on its own.
TEST_F(CMYKTest, StateAndParameterErrors) {
    CCMYKConverter cv;
    SPixel p;
    EXPECT_EQ(cv.Convert().GetCode(), eErrInvalidParameter);  // not attached
    EXPECT_EQ(cv.Attach(static_cast<ECMYKConvertMode>(5), false).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(cv.Attach(eCMYKNone, false).GetCode(), eErrInvalidParameter);
    ASSERT_EQ(cv.Attach(eCMYKToRGB, false).GetCode(), eErrNone);
    EXPECT_EQ(cv.Attach(eCMYKToRGB, false).GetCode(), eErrInvalidParameter);  // already attached
    Point(cv, p);
    cv.m_pK = nullptr;
    EXPECT_EQ(cv.Convert().GetCode(), eErrInvalidParameter);
    // Puts the K pointer back, so that the zero step is the only thing wrong in the next call.
    Point(cv, p);
    cv.m_nStepG = 0;
    EXPECT_EQ(cv.Convert().GetCode(), eErrInvalidParameter);
    EXPECT_EQ(cv.Detach().GetCode(), eErrNone);
    EXPECT_EQ(cv.GetMode(), eCMYKNone);
    // Attaching in another mode shows that Detach really freed the converter for reuse.
    ASSERT_EQ(cv.Attach(eRGBToCMY, false).GetCode(), eErrNone);  // reattach after detach
}

#ifdef KFF_TEST_CMYK_MODULE
TEST_F(CMYKTest, ModuleTablesServeFourInksAndAMissingEntryIs104) {
    // Replaces the name given in SetUp, and must come before the first Attach that asks for
    // tables.
    SetCMYKModuleName(KFF_TEST_CMYK_MODULE);
    void* module = dlopen(KFF_TEST_CMYK_MODULE, RTLD_NOW | RTLD_NOLOAD);
    {
        CCMYKConverter cv;
        ASSERT_EQ(cv.Attach(eCMYKToRGB, true).GetCode(), eErrNone);
        EXPECT_EQ(cv.GetTableState(), 1);
        SPixel p;
        Point(cv, p);
        ASSERT_EQ(cv.Convert().GetCode(), eErrNone);
        // All inks are zero, for which the formulas would give 255, so 7 can come only from the
        // module.
        EXPECT_EQ(p.rgb[0], 7);  // the module converted, not the formulas
        // RTLD_NOLOAD succeeds only if the library is already loaded, which proves that the
        // converter loaded it. The counter read below then belongs to the same copy. This handle
        // also keeps the library mapped, so attached() can still be called after Detach.
        module = dlopen(KFF_TEST_CMYK_MODULE, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr);
        auto attached = reinterpret_cast<int (*)()>(dlsym(module, "TestAttachedCount"));
        EXPECT_EQ(attached(), 1);
        ASSERT_EQ(cv.Detach().GetCode(), eErrNone);
        EXPECT_EQ(attached(), 0);
        // Gives back the reference taken by the dlopen above.
        dlclose(module);
    }
    {
        CCMYKConverter cv;
        ASSERT_EQ(cv.Attach(eRGBToCMYK, true).GetCode(), eErrNone);
        SPixel p;
        Point(cv, p);
        // Attach succeeds, and the missing entry shows only at Convert. It is reported as an
        // error, with no falling back on the formulas.
        EXPECT_EQ(cv.Convert().GetCode(), eErrModuleMissing);
    }
    {
        // Without tables asked for, the formulas serve even with the module there.
        CCMYKConverter cv;
        ASSERT_EQ(cv.Attach(eCMYKToRGB, false).GetCode(), eErrNone);
        SPixel p;
        Point(cv, p);
        ASSERT_EQ(cv.Convert().GetCode(), eErrNone);
        EXPECT_EQ(p.rgb[0], 255);
    }
}
#endif

}  // namespace
