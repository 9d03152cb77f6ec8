// The one PackBits decoder and encoder: a table of code, policy and row that
// holds what each format's reader did before they shared it (PSD channels,
// PICT pixel maps, IFF bodies, MacPaint rows, brush tips), the windowed
// reader fed in every split, and the two writers' codings, exact and round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "framework/pixels/PackBits.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Decoder = uint32_t (*)(const uint8_t*, uint32_t, SPackBitsRow&, bool);

constexpr Decoder kDropCut = &DecodePackBits<kPackBitsDropCut>;
constexpr Decoder kLeaveCut = &DecodePackBits<kPackBitsLeaveCut>;
constexpr Decoder kRun129 = &DecodePackBits<PackBitsRun129(1)>;
constexpr Decoder kRun129Pairs = &DecodePackBits<PackBitsRun129(2)>;

struct SDecodeCase {
    const char* name;
    Bytes code;
    Decoder decode;
    uint32_t rowBytes;
    bool last;  // the code ends with these bytes
    Bytes row;  // what the row holds after
    uint32_t used;
    bool cut;
    bool isShort;
};

TEST(PackBitsTest, EveryFormatsReading) {
    const SDecodeCase cases[] = {
        // PSD channels (and the brush tips and MacPaint rows, which read alike).
        {"PSD literal", {0x02, 1, 2, 3}, kDropCut, 3, false, {1, 2, 3}, 4, false, false},
        {"PSD repeat", {0xFE, 7}, kDropCut, 3, false, {7, 7, 7}, 2, false, false},
        {"PSD 0x80 is nothing", {0x80, 0x00, 9}, kDropCut, 1, false, {9}, 3, false, false},
        {"PSD cut literal used up", {0x03, 1, 2, 3, 4, 0x00, 5}, kDropCut, 2, false, {1, 2}, 5, true, false},
        {"PSD cut repeat", {0xFD, 9, 0x00, 4}, kDropCut, 2, false, {9, 9}, 2, true, false},
        {"PSD literal not yet whole", {0x03, 1, 2}, kDropCut, 4, false, {}, 0, false, false},
        {"PSD cut literal not yet whole", {0x03, 1, 2, 3}, kDropCut, 2, false, {}, 0, false, false},
        {"PSD repeat without its value", {0x00, 6, 0xFE}, kDropCut, 4, false, {6}, 2, false, false},
        {"PSD full row stops", {0xFF, 1, 0xFF, 2}, kDropCut, 2, false, {1, 1}, 2, false, false},
        {"PSD 0x80 after a full row stays", {0x01, 1, 2, 0x80}, kDropCut, 2, false, {1, 2}, 3, false, false},
        // MacPaint and brush rows at the end of their data.
        {"MacPaint 0x80, then black", {0x80, 0xB9, 0xFF}, kDropCut, 72, true, Bytes(72, 0xFF), 3, false, false},
        {"MacPaint data ends in a literal", {0x04, 1, 2}, kDropCut, 8, true, {1, 2}, 3, false, true},
        {"MacPaint data ends in a cut literal's tail", {0x05, 1, 2, 3}, kDropCut, 2, true, {1, 2}, 4, true, true},
        {"MacPaint data ends after a header", {0x00, 3, 0xFE}, kDropCut, 4, true, {3}, 3, false, true},
        // IFF's ByteRun1: a cut literal's rest is the next row's code.
        {"IFF cut literal leaves the rest", {0x03, 1, 2, 3, 4}, kLeaveCut, 2, false, {1, 2}, 3, true, false},
        {"IFF cut literal needs only its kept bytes", {0x05, 1, 2}, kLeaveCut, 2, false, {1, 2}, 3, true, false},
        {"IFF 0x80 is nothing", {0x80, 0xFF, 7}, kLeaveCut, 2, false, {7, 7}, 3, false, false},
        {"IFF cut repeat", {0xFB, 4}, kLeaveCut, 3, false, {4, 4, 4}, 2, true, false},
        // PICT pixel maps: 0x80 repeats, 16-bit pixels in pairs, the row's byte count is all the code.
        {"PICT 0x80 is 129 copies", {0x80, 5}, kRun129, 200, true, Bytes(129, 5), 2, false, false},
        {"PICT 0x80 cut at the row", {0x80, 5}, kRun129, 100, true, Bytes(100, 5), 2, true, false},
        {"PICT units of two", {0xFF, 0x12, 0x34, 0x00, 0xAB, 0xCD}, kRun129Pairs, 10, true,
         {0x12, 0x34, 0x12, 0x34, 0xAB, 0xCD}, 6, false, false},
        {"PICT repeat of pairs cut inside a pair", {0xFE, 0xAB, 0xCD}, kRun129Pairs, 3, true, {0xAB, 0xCD, 0xAB}, 3,
         true, false},
        {"PICT literal cut at the row", {0x03, 1, 2, 3, 4}, kRun129, 2, true, {1, 2}, 5, true, false},
        {"PICT literal that runs out of code", {0x05, 1, 2}, kRun129, 10, true, {1, 2}, 3, false, true},
        {"PICT literal of pairs keeps whole pairs", {0x01, 1, 2, 3}, kRun129Pairs, 10, true, {1, 2}, 4, false, true},
        {"PICT repeat without its value", {0xFE}, kRun129, 10, true, {}, 1, false, true},
        {"PICT repeat of pairs without a whole pair", {0xFE, 7}, kRun129Pairs, 10, true, {}, 2, false, true},
    };
    for (const SDecodeCase& c : cases) {
        Bytes out(c.rowBytes + 4, 0xEE);
        SPackBitsRow row{out.data(), c.rowBytes};
        const uint32_t used = c.decode(c.code.data(), uint32_t(c.code.size()), row, c.last);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + row.dwDone), c.row) << c.name;
        EXPECT_EQ(used, c.used) << c.name;
        EXPECT_EQ(row.bCut, c.cut) << c.name;
        EXPECT_EQ(row.bShort, c.isShort) << c.name;
        EXPECT_EQ(out[c.rowBytes], 0xEE) << c.name;  // nothing past the row, whatever the fast copies do
    }
}

// A source that lends at most `piece` bytes at a time (at least what is asked
// where it has them), so that packets are split at every place.
class CPieceSource {
public:
    CPieceSource(const Bytes& code, size_t piece) : m_code(code), m_nPiece(piece) {}
    uint32_t Window(uint32_t want, const uint8_t** data) {
        *data = m_code.data() + m_nAt;
        const size_t left = m_code.size() - m_nAt;
        return uint32_t(std::min(left, std::max<size_t>(want, m_nPiece)));
    }
    void Advance(uint32_t n) { m_nAt += n; }
    size_t Used() const { return m_nAt; }

private:
    const Bytes& m_code;
    size_t m_nPiece;
    size_t m_nAt = 0;
};

TEST(PackBitsTest, RowsFromAWindowedSourceDecodeAsFromMemory) {
    std::mt19937 random(61);
    for (int trial = 0; trial < 200; ++trial) {
        Bytes code(size_t(random() % 600));
        for (uint8_t& b : code) b = uint8_t(random());
        const uint32_t rowBytes = 1 + random() % 300;
        for (const bool leave : {false, true}) {
            Bytes whole(rowBytes), windowed(rowBytes);
            SPackBitsRow a{whole.data(), rowBytes}, b{windowed.data(), rowBytes};
            const Decoder decode = leave ? kLeaveCut : kDropCut;
            const uint32_t used = decode(code.data(), uint32_t(code.size()), a, true);
            CPieceSource source(code, 1 + random() % 200);
            const bool full = leave ? DecodePackBitsRow<kPackBitsLeaveCut>(source, b)
                                    : DecodePackBitsRow<kPackBitsDropCut>(source, b);
            ASSERT_EQ(full, a.Full() && !a.bShort) << trial;
            EXPECT_EQ(Bytes(whole.begin(), whole.begin() + a.dwDone), Bytes(windowed.begin(), windowed.begin() + b.dwDone))
                << trial;
            EXPECT_EQ(source.Used(), used) << trial;
        }
    }
}

struct SEncodeCase {
    const char* name;
    SPackBitsCoding coding;
    Bytes row;
    Bytes code;
};

constexpr SPackBitsCoding kRunsOf2{2, 73, 72};  // the PSD writer's

TEST(PackBitsTest, WritersCodings) {
    Bytes distinct(130);
    for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = uint8_t(i * 7);
    Bytes literal72 = {71};
    literal72.insert(literal72.end(), distinct.begin(), distinct.begin() + 72);
    literal72.push_back(57);
    literal72.insert(literal72.end(), distinct.begin() + 72, distinct.end());
    Bytes literal127 = {126};
    literal127.insert(literal127.end(), distinct.begin(), distinct.begin() + 127);
    literal127.insert(literal127.end(), {2, distinct[127], distinct[128], distinct[129]});
    // A pair arriving at 126 bytes takes the literal to 128, the most a packet holds.
    Bytes pairAt126(distinct.begin(), distinct.begin() + 126);
    pairAt126.insert(pairAt126.end(), {9, 9, 4});
    Bytes pairCode = {127};
    pairCode.insert(pairCode.end(), pairAt126.begin(), pairAt126.begin() + 128);
    pairCode.insert(pairCode.end(), {0, 4});
    const SEncodeCase cases[] = {
        {"pairs stay literal with runs of 3", kPackBitsRunsOf3, {5, 5, 6, 6}, {0x03, 5, 5, 6, 6}},
        {"pairs repeat with runs of 2", kRunsOf2, {5, 5, 6, 6}, {0xFF, 5, 0xFF, 6}},
        {"a run of 3 repeats", kPackBitsRunsOf3, {1, 2, 3, 3, 3}, {0x01, 1, 2, 0xFE, 3}},
        {"repeats end at 128", kPackBitsRunsOf3, Bytes(130, 0), {0x81, 0, 0x01, 0, 0}},
        {"repeats end at 73", kRunsOf2, Bytes(75, 0), {0xB8, 0, 0xFF, 0}},
        {"literals close at 72", kRunsOf2, distinct, literal72},
        {"literals close at 127", kPackBitsRunsOf3, distinct, literal127},
        {"a pair may take a literal to 128", kPackBitsRunsOf3, pairAt126, pairCode},
        {"nothing", kPackBitsRunsOf3, {}, {}},
    };
    for (const SEncodeCase& c : cases) {
        Bytes out;
        AppendPackBits(c.row.data(), uint32_t(c.row.size()), c.coding, out);
        EXPECT_EQ(out, c.code) << c.name;
    }
}

TEST(PackBitsTest, EncodedRowsDecodeBackWithinTheirWorstSize) {
    std::mt19937 random(8);
    for (int trial = 0; trial < 300; ++trial) {
        // Few values, so that runs of every length come up.
        Bytes row(size_t(random() % 700));
        const uint32_t values = 1 + random() % 4;
        for (uint8_t& b : row) b = uint8_t(random() % values);
        const uint8_t flip = trial % 3 == 0 ? 0xFF : 0;
        const uint32_t stride = 1 + trial % 3;
        Bytes spread(row.size() * stride);
        for (size_t i = 0; i < row.size(); ++i) spread[i * stride] = row[i];
        for (const SPackBitsCoding& coding : {kPackBitsRunsOf3, kRunsOf2}) {
            Bytes code(PackBitsWorstBytes(uint32_t(row.size())) + 1, 0xEE);
            const uint32_t n = EncodePackBits<0>(spread.data(), uint32_t(row.size()), stride, flip, coding, code.data());
            ASSERT_LE(n, PackBitsWorstBytes(uint32_t(row.size()))) << trial;
            Bytes back(row.size());
            SPackBitsRow r{back.data(), uint32_t(row.size())};
            EXPECT_EQ(kDropCut(code.data(), n, r, true), n) << trial;
            for (uint8_t& b : back) b ^= flip;
            EXPECT_EQ(back, row) << trial;
            EXPECT_FALSE(r.bCut || r.bShort) << trial;
        }
    }
}

}  // namespace
