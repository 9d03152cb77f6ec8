/*
 * Runs whole images through CMYKtoRGB and RGBtoCMYK, once as CDibIterator and once as
 * CRowIterator, using one shared template. It checks the pixel values, the refusal of sources with
 * the wrong depth, and how often progress is reported and a cancel obeyed. The fixture again names
 * an absent module, so the built-in formulas do the conversion.
 */
#include <gtest/gtest.h>

#include "framework/pixels/CMYKConverter.h"
#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "platform/progress/StatusControl.h"
#include "platform/render/Timer.h"
#include "tests/support/NoLeakTest.h"

namespace {

class CMYKImagesTest : public kff_test::CNoLeakTest {
protected:
    // The base class goes first here and last in TearDown, so the module name is set and cleared
    // inside its span.
    void SetUp() override {
        CNoLeakTest::SetUp();
        SetCMYKModuleName("libKelmCMYK-not-installed.so");
    }
    void TearDown() override {
        SetCMYKModuleName(nullptr);
        CNoLeakTest::TearDown();
    }
};

// Each GetRow is paired with a ReleaseRow for the same row. The row must be at least as long as
// the list, since nothing checks the length.
template <class TIterator>
void FillRow(TIterator& image, int y, std::initializer_list<uint8_t> bytes) {
    BYTE* row = nullptr;
    ASSERT_EQ(image.GetRow(&row, y).GetCode(), eErrNone);
    int i = 0;
    for (uint8_t b : bytes) row[i++] = b;
    image.ReleaseRow(y);
}

template <class TIterator>
std::vector<uint8_t> RowBytes(TIterator& image, int y, int count) {
    BYTE* row = nullptr;
    EXPECT_EQ(image.GetRow(&row, y).GetCode(), eErrNone);
    std::vector<uint8_t> out(row, row + count);
    image.ReleaseRow(y);
    return out;
}

template <class TIterator>
void ConvertsBothWays() {
    TIterator cmyk;
    ASSERT_EQ(cmyk.Create(2, 1, ePixelRGBA32).GetCode(), eErrNone);
    FillRow(cmyk, 0, {0, 0, 0, 0, 0, 0, 0, 255});
    TIterator rgb;
    ASSERT_EQ(CMYKtoRGB(nullptr, cmyk, rgb).GetCode(), eErrNone);
    EXPECT_EQ(rgb.GetBitsPerPixel(), 24);
    // No ink becomes white and full K black, with three bytes per pixel now instead of four.
    EXPECT_EQ(RowBytes(rgb, 0, 6), (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));

    TIterator red;
    ASSERT_EQ(red.Create(1, 1, ePixelRGB24).GetCode(), eErrNone);
    FillRow(red, 0, {0, 0, 255});  // blue, green, red
    TIterator inks;
    ASSERT_EQ(RGBtoCMYK(nullptr, red, inks).GetCode(), eErrNone);
    EXPECT_EQ(RowBytes(inks, 0, 4), (std::vector<uint8_t>{0, 255, 255, 0}));

    // A source of the wrong depth creates nothing.
    TIterator untouched;
    // The 24-bit image is passed where 32 bits are needed, and the other way round below.
    EXPECT_EQ(CMYKtoRGB(nullptr, red, untouched).GetCode(), eErrInvalidParameter);
    EXPECT_FALSE(TIterator::IsValid(&untouched));
    EXPECT_EQ(RGBtoCMYK(nullptr, cmyk, untouched).GetCode(), eErrInvalidParameter);
}

TEST_F(CMYKImagesTest, DibImagesConvertBothWays) { ConvertsBothWays<CDibIterator>(); }
TEST_F(CMYKImagesTest, BandedImagesConvertBothWays) { ConvertsBothWays<CRowIterator>(); }

int g_nQueries = 0;
int32_t CountAndMoveClock(CStatusControl*) {
    ++g_nQueries;
    // Without this step the fake clock would stand still between ticks, and the count would depend
    // on the time gate and not on the rows.
    timer_test::AdvanceFakeClock(1.0);  // every tick passes the time gate
    return 0;
}
// A nonzero answer asks for the conversion to stop, which must surface as eErrUserAbort.
int32_t Cancel(CStatusControl*) { return 1; }

TEST_F(CMYKImagesTest, TicksEveryTenRowsAndHonoursACancel) {
    timer_test::UseFakeClock(100.0);
    CDibIterator cmyk;
    ASSERT_EQ(cmyk.Create(3, 25, ePixelRGBA32).GetCode(), eErrNone);
    {
        CStatusControl root;
        root.m_pfnQueryCancel = &CountAndMoveClock;
        g_nQueries = 0;
        CDibIterator rgb;
        ASSERT_EQ(CMYKtoRGB(&root, cmyk, rgb).GetCode(), eErrNone);
        EXPECT_EQ(g_nQueries, 3);  // before rows 0, 10 and 20
    }
    {
        CStatusControl root;
        root.m_pfnQueryCancel = &Cancel;
        CDibIterator rgb;
        EXPECT_EQ(CMYKtoRGB(&root, cmyk, rgb).GetCode(), eErrUserAbort);
    }
    timer_test::UseRealClock();
}

}  // namespace
