// The PSD regression files in regress/psd/ (see RegressFolder.h), decoded
// with the composite and the alpha channels wanted as well as the image.
#include <gtest/gtest.h>

#include <filesystem>

#include "interchange/psd/PsdCodec.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/RegressFolder.h"

namespace {

class PsdRegressTest : public kff_test::CNoLeakTest {};

TEST_F(PsdRegressTest, Psd) {
    kff_test::RunDecoderFolder(std::filesystem::path(KFF_SOURCE_DIR) / "interchange/tests/regress/psd", &DecodePSD,
                               [](kff_test::CTestHost& host, const kff_test::SRegressCase&) {
                                   host.SetAnswer(&tSFILECALLBACKS::lpfnWantComposite, true);
                                   host.SetAnswer(&tSFILECALLBACKS::lpfnWantAlphaChannels, true);
                               });
}

}  // namespace
