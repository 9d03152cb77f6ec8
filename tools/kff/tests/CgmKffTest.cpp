// The host tool reading CGM written by plotutils: identified by its first
// element, described by info, converted to flat formats at the drawing's own
// size or the one --size gives, and refused as shapes (the layered formats
// and the shapes listing) while the metafile import is not built.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;
using kff_test::RunTool;

class CgmKff : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/plot", X_OK) != 0) GTEST_SKIP() << "plotutils is not installed";
        m_cgm = m_dir.File("drawing.cgm");
        ASSERT_EQ(RunTool("cd '" + m_dir.Path() +
                          "' && printf '.PS\\nbox wid 2 ht 1\\ncircle rad 0.4 at (3,0)\\n.PE\\n' > d.pic && "
                          "pic2plot -T meta d.pic | plot -T cgm > drawing.cgm"),
                  0);
    }
    std::string Size(const std::string& path) {
        return kff_test::RunToolCapture(std::string(kff_test::kConvert) + " '" + path + "' -format '%w %h' info:");
    }
    kff_test::CTempDir m_dir;
    std::string m_cgm;
};

TEST_F(CgmKff, IdentifyAndInfo) {
    SRun run = Kff("identify '" + m_cgm + "'");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "Computer Graphics Metafile")) << run.out;
    EXPECT_TRUE(Contains(run.out, "600 x 600")) << run.out;
    // Found by its first element, whatever the name.
    ASSERT_EQ(RunTool("cp '" + m_cgm + "' '" + m_dir.File("noname") + "'"), 0);
    run = Kff("identify '" + m_dir.File("noname") + "'");
    EXPECT_TRUE(Contains(run.out, "Computer Graphics Metafile")) << run.out;
    run = Kff("info '" + m_cgm + "'");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "600")) << run.out;
}

TEST_F(CgmKff, ConvertToFlatFormats) {
    for (const char* name : {"out.png", "out.bmp", "out.tif"}) {
        const std::string out = m_dir.File(name);
        SRun run = Kff("convert '" + m_cgm + "' '" + out + "'");
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(Contains(Size(out), "600 600")) << name;
    }
    const std::string sized = m_dir.File("sized.png");
    SRun run = Kff("convert '" + m_cgm + "' '" + sized + "' --size 320x200");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Contains(Size(sized), "320 200"));
    run = Kff("convert '" + m_cgm + "' '" + sized + "' --size 0x5");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(Contains(run.out, "--size needs")) << run.out;
}

TEST_F(CgmKff, ShapesAreRefusedCleanly) {
    for (const char* name : {"out.lmd", "out.psd"}) {
        const std::string out = m_dir.File(name);
        const SRun run = Kff("convert '" + m_cgm + "' '" + out + "'");
        EXPECT_EQ(run.status, 1) << name << ": " << run.out;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << name;
    }
    const SRun run = Kff("shapes '" + m_cgm + "'");
    EXPECT_EQ(run.status, 1) << run.out;
    // A clear-text CGM is not taken for a binary one: nothing is written.
    ASSERT_EQ(RunTool("printf 'BEGMF \"x\";\\nENDMF;\\n' > '" + m_dir.File("clear.cgm") + "'"), 0);
    const SRun clear = Kff("convert '" + m_dir.File("clear.cgm") + "' '" + m_dir.File("clear.png") + "'");
    EXPECT_EQ(clear.status, 1) << clear.out;
    EXPECT_NE(access(m_dir.File("clear.png").c_str(), F_OK), 0);
}

}  // namespace
