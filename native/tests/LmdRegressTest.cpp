// The native documents' regression files in regress/lmd/ (see RegressFolder.h).
#include <gtest/gtest.h>

#include <filesystem>

#include "native/LmdCodec.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/RegressFolder.h"

namespace {

class LmdRegressTest : public kff_test::CNoLeakTest {};

TEST_F(LmdRegressTest, Lmd) {
    kff_test::RunDecoderFolder(std::filesystem::path(KFF_SOURCE_DIR) / "native/tests/regress/lmd", &DecodeLMD);
}

}  // namespace
