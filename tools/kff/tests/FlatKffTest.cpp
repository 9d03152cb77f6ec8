// Flat conversions keep what both formats can carry: transparency between
// the formats that hold it in their own ways, 16-bit samples, the kind a
// portable map's name says, CompuServe pictures and Scitex CT; what a target
// cannot hold is named. Every output is read by a reader other than the
// library behind its writer (flat_check.py says which).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Kff;
using kff_run::SRun;

struct SCase {
    const char* source;
    const char* target;  // extension of the output
    const char* check;   // what flat_check.py compares
    std::vector<const char*> leftOut;
};

const std::vector<SCase> kCases = {
    // A PNG's alpha into the formats that keep alpha apart from the colours.
    {"rgba.png", "tif", "rgba", {}},
    {"rgba.png", "tga", "rgba", {}},
    {"rgba.png", "psd", "rgba", {}},
    {"la.png", "tif", "rgba", {}},
    {"la.png", "tga", "rgba", {}},
    // Unassociated alpha of a TIFF and a Targa as a PNG's transparency.
    {"rgba.tif", "png", "rgba", {}},
    {"rgba.tga", "png", "rgba", {}},
    {"rgba.tif", "tga", "rgba", {}},
    // A transparent palette index into GIF, Targa and TIFF; a PNG's alpha
    // into a GIF, whose pixels are clear or opaque.
    {"trans.gif", "gif", "rgba", {}},
    {"trans.gif", "tga", "rgba", {}},
    {"trans.gif", "tif", "rgba", {}},
    {"trans.png", "gif", "rgba", {}},
    {"trans.png", "tga", "rgba", {}},
    {"trans.png", "tif", "rgba", {}},
    {"rgba.png", "gif", "clear-or-opaque", {"the transparency's partial levels (a GIF pixel is clear or opaque)"}},
    {"la.png", "gif", "clear-or-opaque", {"the transparency's partial levels (a GIF pixel is clear or opaque)"}},
    {"rgba.png", "jpg", "", {"the transparency"}},
    {"trans.gif", "bmp", "", {"the transparency"}},
    // 16-bit samples into TIFF, the portable maps and JPEG 2000, and where they go.
    {"deep.tif", "tif", "samples", {}},
    {"deep.tif", "ppm", "samples", {}},
    {"deep.tif", "jp2", "samples", {}},
    {"deepgrey.tif", "pgm", "samples", {}},
    {"deepgrey.tif", "jp2", "samples", {}},
    {"deep.tif.ppm", "tif", "samples", {}},
    {"deep.tif.jp2", "tif", "samples", {}},
    {"deep.tif", "png", "", {"the 16-bit samples (written with 8 bits)"}},
    // Portable maps as their names say.
    {"colour.png", "pbm", "P4", {"the colours (a bitmap holds black and white)"}},
    {"grey.png", "pbm", "P4", {"the grey levels (a bitmap holds black and white)"}},
    {"colour.png", "pgm", "P5", {"the colours (a greymap holds grey levels)"}},
    {"bilevel.png", "pgm", "P5", {}},
    {"grey.png", "ppm", "P6", {}},
    {"bilevel.png", "pbm", "P4", {}},
    // ".rle" is a CompuServe picture; a Scitex CT file gets its colour model.
    {"bilevel.png", "rle", "pixels", {}},
    {"colour.png", "sct", "pixels", {}},
};

class FlatKff : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pDir = new kff_test::CTempDir;
        ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kPython) + " '" + Script() + "' make '" + s_pDir->Path() + "'"),
                  0);
    }
    static void TearDownTestSuite() {
        delete s_pDir;
        s_pDir = nullptr;
    }
    static std::string Script() { return std::string(KFF_SOURCE_DIR) + "/tools/kff/tests/flat_check.py"; }
    static kff_test::CTempDir* s_pDir;
};

kff_test::CTempDir* FlatKff::s_pDir = nullptr;

TEST_F(FlatKff, ConversionsKeepWhatBothFormatsCarry) {
    std::string checks;
    std::vector<size_t> checked;
    for (size_t i = 0; i < kCases.size(); ++i) {
        const SCase& c = kCases[i];
        const std::string in = s_pDir->File(c.source), out = in + "." + c.target;
        const SRun run = Kff("convert '" + in + "' '" + out + "'");
        std::string said;
        for (const char* part : c.leftOut) said += "kff: " + out + ": warning: left out: " + part + "\n";
        EXPECT_EQ(run.out, said) << c.source << " -> " << c.target;
        EXPECT_EQ(run.status, c.leftOut.empty() ? 0 : 2) << c.source << " -> " << c.target;
        if (*c.check == 0) continue;
        checks += " '" + in + "' '" + out + "' " + c.check;
        checked.push_back(i);
    }
    const std::string answers =
        kff_test::RunToolCapture(std::string(kff_test::kPython) + " '" + Script() + "' check" + checks);
    size_t at = 0;
    for (size_t i : checked) {
        const size_t end = answers.find('\n', at);
        const std::string answer = answers.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? answers.size() : end + 1;
        EXPECT_EQ(answer, "ok") << kCases[i].source << " -> " << kCases[i].target << " (" << kCases[i].check << ")";
    }
}

// A GIF's version is read as its variant, and a GIF written from it keeps it.
TEST_F(FlatKff, GifVersionsCarryOver) {
    const std::string plain = s_pDir->File("plain.gif"), transparent = s_pDir->File("trans.gif");
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kPython) +
                                " -c \"import sys; from PIL import Image; Image.new('P', (5, 3)).save(sys.argv[1])\" '" +
                                plain + "'"),
              0);
    const struct {
        std::string file;
        const char* signature;
        const char* variant;
    } cases[] = {{plain, "GIF87a", "variant 40"}, {transparent, "GIF89a", "variant 41"}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> head = kff_test::ReadBytes(c.file);
        ASSERT_GT(head.size(), 6u);
        ASSERT_EQ(std::string(head.begin(), head.begin() + 6), c.signature);
        EXPECT_TRUE(kff_run::Contains(Kff("info '" + c.file + "'").out, c.variant)) << c.file;
        const std::string out = c.file + ".again.gif";
        ASSERT_EQ(Kff("convert '" + c.file + "' '" + out + "'").status, 0);
        const std::vector<uint8_t> written = kff_test::ReadBytes(out);
        ASSERT_GT(written.size(), 6u);
        EXPECT_EQ(std::string(written.begin(), written.begin() + 6), c.signature) << out;
    }
}

}  // namespace
