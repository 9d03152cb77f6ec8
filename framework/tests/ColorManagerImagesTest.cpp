// The colour manager's conversions of whole images, against its own
// conversion of the same colours as a palette.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "platform/colormgr/ColorManager.h"
#include "tests/support/ColorProfiles.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::kP3;
using kff_test::kSRGB;
using kff_test::LinearProfile;

// Listed as red, green, blue, while image rows and RGBQUAD start with blue, so users of this table
// index it backwards.
constexpr std::array<std::array<uint8_t, 3>, 7> kColors = {{
    {128, 128, 128}, {200, 100, 50}, {60, 180, 90}, {30, 60, 200}, {255, 255, 255}, {90, 200, 160}, {150, 120, 100},
}};

// The manager is shared by all tests of the process, so it is reset at both ends and its profile
// directory points to a temporary folder during a test.
class ColorManagerImages : public ::testing::Test {
protected:
    void SetUp() override {
        m_pManager = CColorManager::Instance();
        m_pManager->Reset();
        ASSERT_TRUE(kff_test::WriteBytes(m_folder.File("linear-srgb.icc"), LinearProfile(kSRGB, "Linear sRGB")));
        m_pManager->SetColorDirectory(m_folder.Path().c_str());
    }
    void TearDown() override { m_pManager->Reset(); }

    CColorManager* m_pManager = nullptr;
    kff_test::CTempDir m_folder;
};

// An image of the test colours in one row, in the given RGB format.
template <class TIterator>
void FillColours(TIterator& image, EPixelFormat format) {
    // Both rows get the same colours. ExpectConverted looks at the second, so a conversion that
    // stopped after the first row would be noticed.
    ASSERT_EQ(image.Create(static_cast<int>(kColors.size()), 2, format).GetCode(), eErrNone);
    const int step = GetFormatBitsPerPixel(format) / 8;
    for (int y = 0; y < 2; ++y) {
        BYTE* row = nullptr;
        ASSERT_EQ(image.GetRow(&row, y).GetCode(), eErrNone);
        for (size_t i = 0; i < kColors.size(); ++i) {
            row[i * step] = kColors[i][2], row[i * step + 1] = kColors[i][1], row[i * step + 2] = kColors[i][0];
            // Alpha runs from 10 to 16 along the row, a different value for each pixel, so alpha
            // that is lost or shifted by a pixel shows up.
            if (step == 4) row[i * step + 3] = static_cast<BYTE>(10 + i);
        }
        image.ReleaseRow(y);
    }
}

// Every pixel of row 1 equals the palette conversion of the same colour, within one level.
template <class TIterator>
void ExpectConverted(TIterator& image, const std::vector<RGBQUAD>& reference, bool alpha) {
    // The pixel size is taken from the image itself, which lets one function check 24-bit and
    // 32-bit results.
    const int step = image.GetBitsPerPixel() / 8;
    BYTE* row = nullptr;
    ASSERT_EQ(image.GetRow(&row, 1).GetCode(), eErrNone);
    for (size_t i = 0; i < reference.size(); ++i) {
        EXPECT_NEAR(row[i * step], reference[i].rgbBlue, 1) << i;
        EXPECT_NEAR(row[i * step + 1], reference[i].rgbGreen, 1) << i;
        EXPECT_NEAR(row[i * step + 2], reference[i].rgbRed, 1) << i;
        // Alpha is no colour and must come through exactly, whereas the colours may differ by one
        // level from rounding.
        if (alpha) {
            EXPECT_EQ(row[i * step + 3], 10 + i) << i;
        }
    }
    image.ReleaseRow(1);
}

// The embedded profile and the working profile have different primaries, so saturated colours have
// to change. The expected values come from TransformPaletteColors with the same handle: the test
// shows that the two paths agree, not that either is right in absolute terms.
TEST_F(ColorManagerImages, ImagesConvertLikeTheirPaletteColours) {
    ASSERT_TRUE(m_pManager->SetWorkingProfileName("linear-srgb.icc"));
    std::vector<uint8_t> bytes = LinearProfile(kP3, "Linear P3 primaries");
    CICCReadColorProfile embedded;
    ASSERT_TRUE(embedded.CreateFromRawData(bytes.data(), static_cast<DWORD>(bytes.size())));
    void* handle = nullptr;
    ASSERT_TRUE(embedded.GetProfileHandle(handle));
    std::vector<RGBQUAD> reference;
    // RGBQUAD holds blue, green, red and a reserved byte. The call below converts these entries in
    // place, and from then on they are the reference.
    for (const auto& c : kColors) reference.push_back({c[2], c[1], c[0], 0});
    ASSERT_TRUE(m_pManager->TransformPaletteColors(handle, reference.data(), static_cast<int>(reference.size())));

    // A DIB into an empty one, made like the source.
    CDibIterator dib, converted;
    FillColours(dib, ePixelRGB24);
    // With null for both row arguments the pair of DIBs is converted.
    ASSERT_EQ(m_pManager->TransformImage(handle, dib, converted, nullptr, nullptr, true), eErrNone);
    ASSERT_TRUE(converted.IsValid());
    ExpectConverted(converted, reference, false);

    // Rows in place, alpha kept.
    CDibIterator none;
    CRowIterator rows;
    FillColours(rows, ePixelRGBA32);
    // Here the DIBs are empty and the rows argument selects the image. A null target means that
    // the result replaces the source.
    ASSERT_EQ(m_pManager->TransformImage(handle, none, none, &rows, nullptr, true), eErrNone);
    ExpectConverted(rows, reference, true);

    // Rows into rows the caller made.
    CRowIterator source, target;
    FillColours(source, ePixelRGB24);
    // A separate target has to exist beforehand in the size of the source. The 1 by 1 target
    // further down is refused for a source of 7 by 2.
    ASSERT_EQ(target.Create(source.GetWidth(), source.GetHeight(), ePixelRGB24).GetCode(), eErrNone);
    ASSERT_EQ(m_pManager->TransformImage(handle, none, none, &source, &target, true), eErrNone);
    ExpectConverted(target, reference, false);

    // What it cannot convert.
    CRowIterator grey;
    ASSERT_EQ(grey.Create(4, 4, ePixelGrey8).GetCode(), eErrNone);
    EXPECT_EQ(m_pManager->TransformImage(handle, none, none, &grey, nullptr, true), eErrInvalidParameter);
    CRowIterator small;
    ASSERT_EQ(small.Create(1, 1, ePixelRGB24).GetCode(), eErrNone);
    EXPECT_EQ(m_pManager->TransformImage(handle, none, none, &source, &small, true), eErrInvalidParameter);
    int unknown = 0;
    EXPECT_EQ(m_pManager->TransformImage(&unknown, dib, converted, nullptr, nullptr, true), eErrInvalidParameter);
    // A null handle is an error here even though a working profile is set; there is no fallback as
    // in InputFromCMYKtoRGB.
    EXPECT_EQ(m_pManager->TransformImage(nullptr, dib, converted, nullptr, nullptr, true), eErrInvalidParameter);
}

}  // namespace
