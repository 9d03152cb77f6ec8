// Decode warnings through the tool's commands: each goes to standard error
// with its code and text, the exit status is 2 once the output is written (or
// the information printed), and an error still gives 1. A scripted codec
// stands in for a decoder that reports warnings: it decodes a real BMP file and
// adds the warnings of its script to the report, when the host asks for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/language/ConnectLanguage.h"
#include "raster/bmp/bmpr.h"
#include "raster/bmp/bmpw.h"
#include "tests/support/Tools.h"
#include "tools/kff/KffCommands.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;

struct SScript {
    std::vector<QuorErrorCode> warnings;
    QuorErrorCode failWith = eErrNone;  // after the report
    bool bAsked = false;                // the host set the warning mode
};
SScript g_script;

CErrorAutoThrow ScriptedDecode(tSFILEREQUEST* request) {
    tSFILECALLBACKS* cb = request->pCallbacks;
    SDecodeReport report;
    InitDecodeReport(report);
    CErrorAutoThrow err = TryCallHostOptional(cb, &tSFILECALLBACKS::lpfnGetDecodeOptions, &report);
    if (err != eErrNone) return err;
    g_script.bAsked = report.nWarningMode == 1;
    err = DecodeBMP(request);
    if (err != eErrNone) return err;
    for (QuorErrorCode code : g_script.warnings) AddDecodeWarning(report, code);
    err = TryCallHostOptional(cb, &tSFILECALLBACKS::lpfnPutDecodeReport, &report);
    if (err != eErrNone) return err;
    return g_script.failWith;
}

const kff::CodecList kCodecs = {{eFormatBMP, &ScriptedDecode, &EncodeBMP}};

std::string ReadAll(FILE* f) {
    std::string text;
    std::rewind(f);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

struct SOutcome {
    int status;
    std::string out, err;
};

SOutcome RunCommand(const std::vector<std::string>& args) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    const int status = kff::RunKff(args, kCodecs, out, err);
    return {status, ReadAll(out), ReadAll(err)};
}

class KffWarnings : public ::testing::Test {
protected:
    void SetUp() override {
        CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources");
        g_script = SScript();
        m_in = m_dir.File("in.bmp");
        ASSERT_EQ(
            kff_test::RunTool(std::string(kff_test::kConvert) + " -size 9x7 gradient:red-blue bmp3:'" + m_in + "'"), 0);
    }
    void TearDown() override { CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language"); }
    std::vector<uint8_t> Pixels(const std::string& path) {
        const std::string raw = path + ".rgb";
        if (kff_test::RunTool(std::string(kff_test::kConvert) + " '" + path + "' -depth 8 rgb:'" + raw + "'") != 0)
            return {};
        return kff_test::ReadBytes(raw);
    }
    kff_test::CTempDir m_dir;
    std::string m_in;
};

TEST_F(KffWarnings, ConvertPrintsEachWarningAndWritesWithStatusTwo) {
    struct SCase {
        std::vector<QuorErrorCode> warnings;
        QuorErrorCode failWith;
        int status;
        bool written;
    } cases[] = {
        {{}, eErrNone, 0, true},
        {{eWarnFileEndsEarly}, eErrNone, 2, true},
        {{eWarnFileEndsEarly, eWarnDamagedData}, eErrNone, 2, true},
        {{eWarnDamagedData}, eErrFileRead, 1, false},
    };
    int n = 0;
    for (const SCase& c : cases) {
        g_script = SScript();
        g_script.warnings = c.warnings;
        g_script.failWith = c.failWith;
        const std::string out = m_dir.File("out" + std::to_string(n++) + ".bmp");
        const SOutcome run = RunCommand({"convert", m_in, out});
        EXPECT_TRUE(g_script.bAsked);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        for (QuorErrorCode code : c.warnings) {
            const std::string line = "kff: " + m_in + ": warning " + std::to_string(code) + ": " + QuorErrorText(code);
            EXPECT_TRUE(Contains(run.err, line)) << run.err;
        }
        if (c.warnings.empty()) {
            EXPECT_TRUE(run.err.empty()) << run.err;
        }
        if (c.failWith != eErrNone) {
            EXPECT_TRUE(Contains(run.err, "error " + std::to_string(c.failWith))) << run.err;
        }
        // What could be read is delivered and written: the pixels are the input's.
        EXPECT_EQ(!kff_test::ReadBytes(out).empty(), c.written);
        if (c.written) {
            EXPECT_EQ(Pixels(out), Pixels(m_in));
        }
    }
}

TEST_F(KffWarnings, InfoListsTheWarningsAndAnErrorWins) {
    g_script.warnings = {eWarnChunkDropped};
    const SOutcome text = RunCommand({"info", m_in});
    EXPECT_EQ(text.status, 2);
    EXPECT_TRUE(Contains(text.out, "9 x 7")) << text.out;
    EXPECT_TRUE(Contains(text.err, "warning 734")) << text.err;

    const SOutcome json = RunCommand({"info", "--json", m_in});
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(kff_run::JsonEval(m_dir, json.out, "[w['code'] for w in d['warnings']], d['width']"), "[734] 9\n")
        << json.out;

    // A missing second file is an error: the run's status is 1, the first file is still reported.
    const SOutcome both = RunCommand({"info", "--json", m_in, m_dir.File("missing.bmp")});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(kff_run::JsonEval(m_dir, both.out, "len(d), d[0]['warnings'][0]['code'], d[1]['error']['code']"),
              "2 734 201\n")
        << both.out;
}

}  // namespace
