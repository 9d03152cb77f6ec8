// The host tool with native documents: listed as read, and `kff info` shows
// a document's version, canvas, depth, compression and layer count.
#include <gtest/gtest.h>

#include <string>

#include "native/tests/LmdTestSupport.h"
#include "tests/support/Tools.h"

using namespace lmd_test;

namespace {

// The tool's standard output and error, then its exit status on a last line.
std::string RunKff(const std::string& args) {
    return kff_test::RunToolCapture("'" + std::string(KFF_TOOL) + "' " + args + " 2>&1; echo \"exit $?\"");
}

}  // namespace

TEST(LmdKff, ListedAsRead) {
    const std::string out = RunKff("formats");
    EXPECT_NE(out.find("\n44     r-  Lumora Artdesk Image"), std::string::npos) << out;
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
}

TEST(LmdKff, InfoShowsTheAttributesBlock) {
    kff_test::CTempDir dir;
    SAttributes a;
    a.width = 300;
    a.height = 200;
    a.depth = 8;
    a.compression = 1;
    a.layers = 4;
    const std::string path = dir.File("doc.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(path, Document(7, a, Block(40, Bytes(3, 0)))));
    const std::string text = RunKff("info '" + path + "'");
    for (const char* part : {"Lumora Artdesk Image (44), variant 0, compression 8, version 7", "300 x 200",
                             "bit depth:      8 (stored 8), planes 1", "layer count:    4",
                             // the unknown block is skipped with its warning, so the status says so
                             "warning 342", "exit 2"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    const std::string json = RunKff("info --json '" + path + "'");
    for (const char* part : {"\"compression\": 8, \"version\": 7", "\"width\": 300, \"height\": 200",
                             "\"bitDepth\": 8", "\"layerCount\": 4"})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;

    // A damaged document is an error with its code.
    Bytes bad = Document(7, a);
    bad[36 + 1] = 'x';
    ASSERT_TRUE(kff_test::WriteBytes(path, bad));
    const std::string error = RunKff("info '" + path + "'");
    EXPECT_NE(error.find("error 202"), std::string::npos) << error;
    EXPECT_NE(error.find("exit 1"), std::string::npos) << error;
}
