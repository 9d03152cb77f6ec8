#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/FormatDescriptions.h"
#include "platform/language/ConnectLanguage.h"

namespace {

// Binds the catalogue the library ships, for the length of a test.
class FormatDescriptionsTest : public ::testing::Test {
protected:
    void SetUp() override { CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources"); }
    void TearDown() override { CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language"); }
};

TEST_F(FormatDescriptionsTest, SubtypeCountsAndDefaults) {
    struct {
        EQuorFileFormats format;
        unsigned short count, defaultSubtype;
    } cases[] = {{eFormatTGA, 6, 4}, {eFormatBMP, 3, 1}, {eFormatGIF, 4, 3}, {eFormatPNG, 2, 0}, {eFormatNone, 0, 0}};
    for (const auto& c : cases) {
        unsigned short count = 99, def = 99;
        ASSERT_EQ(GetQFFFormatData(c.format, &count, &def).GetCode(), eErrNone) << c.format;
        EXPECT_EQ(count, c.count) << c.format;
        EXPECT_EQ(def, c.defaultSubtype) << c.format;
    }
    EXPECT_EQ(GetQFFFormatData(eFormatTGA, nullptr, nullptr).GetCode(), eErrNone);
    for (int32_t value : {8, 23, 70, 109, 499, 507, 32764, 32767}) {
        EXPECT_EQ(GetQFFFormatData(static_cast<EQuorFileFormats>(value), nullptr, nullptr).GetCode(),
                  eErrInvalidParameter)
            << value;
    }
}

TEST_F(FormatDescriptionsTest, TheShippedCatalogueHoldsEveryFilterAndName) {
    char buffer[256];
    for (int32_t value = 0; value <= 32766; ++value) {
        const auto format = static_cast<EQuorFileFormats>(value);
        const SQFFFormatRecord* record = FindFormatRecord(format);
        if (!record) continue;
        if (record->nFilterId != 8984) {
            EXPECT_NE(LoadQFFFilterString(format, buffer, sizeof buffer), nullptr) << value;
        }
        if (record->nFileIdId != 8984) {
            EXPECT_NE(LoadQFFFileIDString(format, buffer, sizeof buffer), nullptr) << value;
        }
    }
    ASSERT_NE(LoadQFFFilterString(eFormatPNG, buffer, sizeof buffer), nullptr);
    EXPECT_NE(std::strstr(buffer, "*.png"), nullptr);
    ASSERT_NE(LoadQFFFileIDString(eFormatDIB, buffer, sizeof buffer), nullptr);  // shares BMP's name
    EXPECT_STREQ(buffer, "Windows Bitmap");
}

TEST_F(FormatDescriptionsTest, LoadersRefuseWhatTheyCannotServe) {
    char buffer[8] = "keep";
    EXPECT_EQ(LoadQFFString(0, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(LoadQFFString(94, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(LoadQFFFilterString(eFormatCISRLE, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(LoadQFFFilterString(eFormatBMP, buffer, 0), nullptr);
    EXPECT_EQ(LoadQFFFilterString(eFormatBMP, buffer, -1), nullptr);
    EXPECT_STREQ(buffer, "keep");
    // A text longer than the buffer is cut to fit, terminator included.
    ASSERT_NE(LoadQFFFileIDString(eFormatBMP, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(std::strlen(buffer), sizeof buffer - 1);
}

TEST_F(FormatDescriptionsTest, NoCatalogueNoTexts) {
    CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language");
    char buffer[64];
    EXPECT_EQ(LoadQFFFileIDString(eFormatBMP, buffer, sizeof buffer), nullptr);
}

}  // namespace
