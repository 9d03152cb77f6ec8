// The host tool on gradient and brush files: `kff info` lists what they hold,
// as text and as JSON, and says why a file cannot be shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interchange/tests/BigEndianBytes.h"
#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;

using interchange_test::CBigEndianBytes;

// Two RGB colour stops and two opacity stops; `model` is the second colour stop's.
void Gradient(CBigEndianBytes& b, const std::string& name, uint16_t model) {
    b.Byte(uint8_t(name.size())).Text(name).Word(2);
    for (uint16_t m : {uint16_t(0), model}) {
        b.DWord(m ? 4096 : 0).DWord(50).Word(m);
        for (int i = 0; i < 5; ++i) b.Word(0x8000);
    }
    b.Word(2);
    for (uint32_t location : {0u, 4096u}) b.DWord(location).DWord(50).Word(255);
    b.Fill(6, 0);
}

// A computed brush, then a raw sampled one of 6 x 2 with the value word -7.
std::vector<uint8_t> Brushes(uint16_t version) {
    CBigEndianBytes b;
    b.Word(version).Word(2);
    b.Word(1).DWord(4).DWord(0);
    b.Word(2).DWord(34 + 6 * 2).DWord(0).Word(uint16_t(-7)).Byte(0);
    b.Word(0).Word(0).Word(2).Word(6);
    b.Fill(18, 0).Byte(0).Fill(12, 0x40);
    return b.m_bytes;
}

class GrdBrushKff : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        EXPECT_TRUE(kff_test::WriteBytes(m_dir.File(name), bytes));
        return m_dir.File(name);
    }
    kff_test::CTempDir m_dir;
};

TEST_F(GrdBrushKff, InfoListsTheGradients) {
    CBigEndianBytes grd;
    grd.Text("8BGR").Word(3).Word(3);
    Gradient(grd, "Dawn", 0);
    Gradient(grd, "Lab stop", 2);  // an unsupported colour model: left out with a warning
    Gradient(grd, "Dusk", 1);
    const std::string path = Write("list.GRD", grd.m_bytes);
    const SRun text = Kff("info '" + path + "'");
    EXPECT_EQ(text.status, 2) << text.out;
    EXPECT_TRUE(Contains(text.out, "gradients:      2")) << text.out;
    EXPECT_TRUE(Contains(text.out, "    Dawn: 2 colour stops, 2 opacity stops")) << text.out;
    EXPECT_TRUE(Contains(text.out, "    Dusk: 2 colour stops")) << text.out;
    EXPECT_TRUE(Contains(text.out, "warning 340")) << text.out;
    EXPECT_FALSE(Contains(text.out, "Lab stop")) << text.out;
    const std::string json = kff_run::KffOut("info --json '" + path + "'");
    EXPECT_EQ(kff_run::JsonEval(m_dir, json, "[g['name'] for g in d['gradients']], d['gradients'][1]['opacityStops']"),
              "['Dawn', 'Dusk'] 2\n");
}

TEST_F(GrdBrushKff, InfoListsTheSampledBrushes) {
    const std::string path = Write("tips.abr", Brushes(1));
    const SRun text = Kff("info '" + path + "'");
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_TRUE(Contains(text.out, "brushes:        1")) << text.out;
    EXPECT_TRUE(Contains(text.out, "    1: 6 x 6, value -7")) << text.out;
    const std::string json = kff_run::KffOut("info --json '" + path + "'");
    EXPECT_EQ(kff_run::JsonEval(m_dir, json, "d['brushes']"), "[{'size': 6, 'value': -7}]\n");
}

TEST_F(GrdBrushKff, FilesThatCannotBeShownAreErrors) {
    std::vector<uint8_t> cut = Brushes(1);
    cut.resize(cut.size() - 1);
    struct SCase {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"v2.abr", Brushes(2), "not a version-1 brush file"},
        {"cut.abr", cut, "error 202"},
        {"bad.grd", {'8', 'B', 'G', 'R', 0, 4, 0, 1}, "error 339"},
    };
    for (const SCase& c : cases) {
        const SRun run = Kff("info '" + Write(c.name, c.bytes) + "'");
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.out;
        EXPECT_TRUE(Contains(run.out, c.message)) << c.name << ": " << run.out;
    }
    // Among several files, each that fails is an object of its own.
    const std::string json = kff_run::KffOut("info --json '" + m_dir.File("bad.grd") + "' '" +
                                             Write("ok.abr", Brushes(1)) + "'");
    EXPECT_EQ(kff_run::JsonEval(m_dir, json, "d[0]['error']['code'], len(d[1]['brushes'])"), "339 1\n");
}

}  // namespace
