// The regression files: every fault once mended keeps its smallest file in
// regress/<format>/, and that folder's cases.txt says what decoding it must
// give (the code, the warnings when the host collects them, and for a fault in
// the pixels the CRC-32 of the first delivered block). One table
// per format runs them all at the production limits; a file without its
// line, or a line without its file, fails the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/pixels/Crc32.h"
#include "framework/pixels/Crc32Update.h"
#include "framework/host/EntryGuard.h"
#include "raster/bmp/bmpr.h"
#include "raster/png/pngr.h"
#include "raster/iff/iffr.h"
#include "raster/img/imgr.h"
#include "raster/mac/macr.h"
#include "raster/msp/mspr.h"
#include "raster/pic/picr.h"
#include "raster/sct/sctr.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"
#include "platform/memory/LockedBlock.h"
#include "tests/support/TestHost.h"

namespace {

namespace fs = std::filesystem;

// Far above what any regression file justifies.
constexpr size_t kLargestAllowed = size_t(64) << 20;

struct SExpected {
    int code = 0;
    std::vector<uint32_t> warnings;
    std::string crc = "-";  // eight hex digits, or "-": not compared
};

// Lines "name code warnings [crc]" (warnings comma-separated, "-" for none); "#" starts a comment.
std::map<std::string, SExpected> ReadCases(const fs::path& file) {
    std::map<std::string, SExpected> cases;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string name, warnings;
        SExpected e;
        if (!(fields >> name)) continue;
        fields >> e.code >> warnings >> e.crc;
        std::istringstream list(warnings);
        for (std::string w; std::getline(list, w, ',');)
            if (w != "-" && !w.empty()) e.warnings.push_back(static_cast<uint32_t>(std::stoul(w)));
        cases[name] = e;
    }
    return cases;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class RegressTest : public kff_test::CNoLeakTest {
protected:
    void RunFolder(const char* format, FileEntryPoint decode) {
        const fs::path folder = fs::path(KFF_SOURCE_DIR) / "raster/tests/regress" / format;
        const std::map<std::string, SExpected> cases = ReadCases(folder / "cases.txt");
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != "cases.txt") files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        for (const auto& [name, expected] : cases)
            EXPECT_TRUE(std::find(files.begin(), files.end(), name) != files.end()) << name << ": no such file";
        for (const std::string& name : files) {
            const auto it = cases.find(name);
            if (it == cases.end()) {
                ADD_FAILURE() << name << ": no line in cases.txt";
                continue;
            }
            qmm_test::Reset();
            kff_test::CTestHost host;
            kff_test::CBytesFile file(ReadFile(folder / name));
            host.Request().pFile = &file;
            host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
            host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, 
                                                                 [](SDecodeReport* r) {
                                                                     r->nWarningMode = 1;
                                                                     return CErrorAutoThrow();
                                                                 });
            std::vector<uint32_t> warnings;
            host.On(&tSFILECALLBACKS::lpfnPutDecodeReport,
                    [&](SDecodeReport* r) {
                        warnings.assign(r->dwWarnings, r->dwWarnings + std::min(r->nWarnings, kMaxDecodeWarnings));
                        return CErrorAutoThrow();
                    });
            const int code = decode(&host.Request()).GetCode();
            EXPECT_EQ(code, it->second.code) << name;
            EXPECT_EQ(warnings, it->second.warnings) << name;
            if (it->second.crc != "-") {
                ASSERT_FALSE(host.DeliveredBlocks().empty()) << name;
                CLockedBlock block(host.DeliveredBlocks()[0]);
                char crc[9];
                std::snprintf(crc, sizeof crc, "%08x", UpdateCrc(0, block.Data(), static_cast<uint32_t>(block.Size())));
                EXPECT_EQ(crc, it->second.crc) << name;
            }
            EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen) << name;
            EXPECT_LE(qmm_test::LargestAllocation(), kLargestAllowed) << name;
            EXPECT_EQ(host.LeakReport(), "") << name;
        }
    }
};

TEST_F(RegressTest, Bmp) { RunFolder("bmp", &DecodeBMP); }

TEST_F(RegressTest, Png) { RunFolder("png", &DecodePNG); }

TEST_F(RegressTest, OlderRasterFormats) {
    RunFolder("pic", &DecodePIC);
    RunFolder("iff", &DecodeIFF);
    RunFolder("sct", &DecodeSCT);
    RunFolder("img", &DecodeIMG);
    RunFolder("mac", &DecodeMAC);
    RunFolder("msp", &DecodeMSP);
}

}  // namespace
