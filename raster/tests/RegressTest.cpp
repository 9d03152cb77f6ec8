// The raster formats' regression files in regress/<format>/ (see
// RegressFolder.h): decoding each must give its code, the warnings when the
// host collects them, and for a fault in the pixels the CRC-32 of the first
// delivered block. One table per format runs them all at the production limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "pixel/RowIterator.h"
#include "platform/memory/QmmTestHooks.h"
#include "raster/bmp/bmpr.h"
#include "raster/cisrle/CisRleCodec.h"
#include "raster/cut/CutCodec.h"
#include "raster/iff/iffr.h"
#include "raster/img/imgr.h"
#include "raster/mac/macr.h"
#include "raster/msp/mspr.h"
#include "raster/pic/picr.h"
#include "raster/pict/PictCodec.h"
#include "raster/png/pngr.h"
#include "raster/raw/RawCodec.h"
#include "raster/raw/rawr.h"
#include "raster/sct/sctr.h"
#include "raster/sel/SelCodec.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/RegressFolder.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace {

namespace fs = std::filesystem;

class RegressTest : public kff_test::CNoLeakTest {
protected:
    static void RunFolder(const char* format, FileEntryPoint decode, kff_test::RegressPrepare prepare = nullptr) {
        kff_test::RunDecoderFolder(fs::path(KFF_SOURCE_DIR) / "raster/tests/regress" / format, decode, prepare);
    }
};

TEST_F(RegressTest, Bmp) { RunFolder("bmp", &DecodeBMP); }

TEST_F(RegressTest, Png) { RunFolder("png", &DecodePNG); }

TEST_F(RegressTest, Pict) { RunFolder("pict", &DecodePICT); }

TEST_F(RegressTest, OlderRasterFormats) {
    RunFolder("pic", &DecodePIC);
    RunFolder("iff", &DecodeIFF);
    RunFolder("sct", &DecodeSCT);
    RunFolder("img", &DecodeIMG);
    RunFolder("mac", &DecodeMAC);
    RunFolder("msp", &DecodeMSP);
    RunFolder("cut", &DecodeCUT);
    RunFolder("rle", &DecodeCISRLE);
}

// A headerless pixel file: the layout the host gives is the check, "model,width,height,header,interleaved".
TEST_F(RegressTest, Raw) {
    RunFolder("raw", &DecodeRAW, [](kff_test::CTestHost& host, const kff_test::SRegressCase& c) {
        raw::SRawLayout layout;
        char comma = 0;
        int interleaved = 1;
        std::istringstream fields(c.check);
        fields >> layout.nColorModel >> comma >> layout.nWidth >> comma >> layout.nHeight >> comma >>
            layout.nHeaderSize >> comma >> interleaved;
        ASSERT_TRUE(fields) << c.name << ": no layout";
        layout.bInterleaved = interleaved != 0;
        host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [layout](SEncodeParms* p) {
            raw::SetRawLayout(layout, p);
            return CErrorAutoThrow();
        });
    });
}

// A selection mask is read by name and gives no warnings.
TEST_F(RegressTest, Sel) {
    kff_test::ForEachRegressCase(fs::path(KFF_SOURCE_DIR) / "raster/tests/regress/sel",
                                 [](const fs::path& path, const kff_test::SRegressCase& expected) {
                                     qmm_test::Reset();
                                     CRect rect;
                                     CRowIterator mask;
                                     EXPECT_EQ(DecodeSEL(path.c_str(), &rect, mask).GetCode(), expected.code)
                                         << expected.name;
                                     EXPECT_LE(qmm_test::LargestAllocation(), kff_test::kRegressLargestAllocation)
                                         << expected.name;
                                 });
}

}  // namespace
