// The regression folders: every fault once mended keeps its smallest file in
// a regress/<format>/ folder beside its subsystem's tests, and the folder's
// cases.txt says what decoding it must give, a line a file:
// "name code warnings [check]" (warnings comma-separated, "-" for none; the
// check is the runner's own, "-" for none); "#" starts a comment. A file
// without its line, or a line without its file, fails the test.
//
// RunDecoderFolder is the runner of a decoder that reads the request's file:
// the image wanted, warnings collected, at the production limits; its check
// is the CRC-32 of the first delivered block (eight hex digits).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/pixels/Crc32Update.h"
#include "platform/memory/LockedBlock.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"

namespace kff_test {

struct SRegressCase {
    std::string name;
    int code = 0;
    std::vector<uint32_t> warnings;
    std::string check = "-";
};

inline std::map<std::string, SRegressCase> ReadRegressCases(const std::filesystem::path& file) {
    std::map<std::string, SRegressCase> cases;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        SRegressCase c;
        std::string warnings;
        if (!(fields >> c.name)) continue;
        fields >> c.code >> warnings >> c.check;
        std::istringstream list(warnings);
        for (std::string w; std::getline(list, w, ',');)
            if (w != "-" && !w.empty()) c.warnings.push_back(static_cast<uint32_t>(std::stoul(w)));
        cases[c.name] = c;
    }
    return cases;
}

// Calls run(path, case) for every file of the folder that has its line, in
// name order; each unpaired file or line is a failure.
template <class Run>
void ForEachRegressCase(const std::filesystem::path& folder, Run&& run) {
    const std::map<std::string, SRegressCase> cases = ReadRegressCases(folder / "cases.txt");
    EXPECT_FALSE(cases.empty()) << folder << ": no cases";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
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
        run(folder / name, it->second);
    }
}

inline std::vector<uint8_t> ReadRegressFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Far above what any regression file justifies.
constexpr size_t kRegressLargestAllocation = size_t(64) << 20;

// `prepare` gives the host what the format's file does not hold, from the
// case's check; without it the check is the CRC.
using RegressPrepare = void (*)(CTestHost&, const SRegressCase&);

inline void RunDecoderFolder(const std::filesystem::path& folder, FileEntryPoint decode,
                             RegressPrepare prepare = nullptr) {
    ForEachRegressCase(folder, [&](const std::filesystem::path& path, const SRegressCase& expected) {
        const std::string name = path.filename().string();
        qmm_test::Reset();
        CTestHost host;
        CBytesFile file(ReadRegressFile(path));
        host.Request().pFile = &file;
        // The name too, for a decoder that looks beside the file for a companion.
        std::snprintf(host.Request().szFileName, sizeof host.Request().szFileName, "%s", path.c_str());
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [](SDecodeReport* r) {
            r->nWarningMode = 1;
            return CErrorAutoThrow();
        });
        std::vector<uint32_t> warnings;
        host.On(&tSFILECALLBACKS::lpfnPutDecodeReport, [&](SDecodeReport* r) {
            warnings.assign(r->dwWarnings, r->dwWarnings + std::min(r->nWarnings, kMaxDecodeWarnings));
            return CErrorAutoThrow();
        });
        if (prepare) prepare(host, expected);
        const int code = decode(&host.Request()).GetCode();
        EXPECT_EQ(code, expected.code) << name;
        EXPECT_EQ(warnings, expected.warnings) << name;
        if (!prepare && expected.check != "-") {
            ASSERT_FALSE(host.DeliveredBlocks().empty()) << name;
            CLockedBlock block(host.DeliveredBlocks()[0]);
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08x", UpdateCrc(0, block.Data(), block.Size()));
            EXPECT_EQ(crc, expected.check) << name;
        }
        EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen) << name;
        EXPECT_LE(qmm_test::LargestAllocation(), kRegressLargestAllocation) << name;
        EXPECT_EQ(host.LeakReport(), "") << name;
    });
}

}  // namespace kff_test
