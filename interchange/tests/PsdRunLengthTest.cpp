// The PSD reader's run-length rows: the packet decoder against a byte-by-byte
// one on rows wide enough for its fast copies, fed whole or in pieces; and RGB
// composites whose row table is right, wrong or raw, with an extra channel.
#include <gtest/gtest.h>

#include <random>

#include "interchange/tests/PsdTestSupport.h"

using namespace psd_test;

namespace {

// What a row decoded one byte at a time gives: its bytes, the code bytes used
// and whether a packet was cut at the row's end.
struct SReference {
    Bytes row;
    size_t used = 0;
    bool cut = false;
};

SReference DecodeByteByByte(const Bytes& code, size_t at, uint32_t rowBytes) {
    SReference r;
    const size_t start = at;
    while (r.row.size() < rowBytes) {
        const uint8_t n = code.at(at++);
        if (n == 128) continue;
        if (n < 128) {
            for (int i = 0; i <= n; ++i) {
                const uint8_t b = code.at(at++);
                if (r.row.size() < rowBytes) r.row.push_back(b); else r.cut = true;
            }
        } else {
            const uint8_t b = code.at(at++);
            for (int i = 0; i < 257 - n; ++i)
                if (r.row.size() < rowBytes) r.row.push_back(b); else r.cut = true;
        }
    }
    r.used = at - start;
    return r;
}

// Packets for `rows` rows: literals and repeats of every length, no-ops, and
// last packets that often pass the row's end.
Bytes RandomRows(std::mt19937& rng, uint32_t rowBytes, int rows) {
    Bytes code;
    for (int r = 0; r < rows; ++r) {
        uint32_t done = 0;
        while (done < rowBytes) {
            const uint32_t kind = rng() % 20;
            uint32_t count = 1 + rng() % 128;
            // Near the end mostly a packet that just fits.
            if (rowBytes - done < 128 && rng() % 3) count = 1 + rng() % (rowBytes - done);
            if (kind == 0) {
                code.push_back(128);
            } else if (kind < 10 && count >= 2) {
                code.push_back(uint8_t(257 - count));
                code.push_back(uint8_t(rng()));
                done += count;
            } else {
                code.push_back(uint8_t(count - 1));
                for (uint32_t i = 0; i < count; ++i) code.push_back(uint8_t(rng()));
                done += count;
            }
        }
    }
    return code;
}

size_t PacketSize(uint8_t header) { return header < 128 ? header + 2u : header > 128 ? 2u : 1u; }

}  // namespace

TEST(PsdPackBits, AgreesWithByteByByteDecodingWholeOrInPieces) {
    std::mt19937 rng(41);
    for (uint32_t rowBytes : {1u, 2u, 15u, 16u, 17u, 127u, 128u, 129u, 130u, 255u, 256u, 300u, 1000u}) {
        const Bytes code = RandomRows(rng, rowBytes, 30);
        // Whole: every row from what is left of the code; the bytes after the row stay as they were.
        size_t at = 0;
        for (int r = 0; r < 30; ++r) {
            const SReference want = DecodeByteByByte(code, at, rowBytes);
            Bytes buffer(rowBytes + 200, 0xA5);
            SPackBitsRow row{buffer.data(), rowBytes};
            const uint32_t used = DecodePackBits<psd::kPsdPackBitsRead>(code.data() + at, uint32_t(code.size() - at), row);
            ASSERT_TRUE(row.Full()) << rowBytes << " row " << r;
            ASSERT_EQ(used, want.used) << rowBytes << " row " << r;
            EXPECT_EQ(row.bCut, want.cut) << rowBytes << " row " << r;
            ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + rowBytes), want.row) << rowBytes << " row " << r;
            EXPECT_EQ(Bytes(buffer.begin() + rowBytes, buffer.end()), Bytes(200, 0xA5)) << rowBytes << " row " << r;
            at += used;
        }
        // In pieces, each in a block of its own size: a packet the piece cuts
        // off is left whole for the next piece, and nothing is read or written
        // outside the piece and the row.
        at = 0;
        for (int r = 0; r < 30; ++r) {
            const SReference want = DecodeByteByByte(code, at, rowBytes);
            Bytes out(rowBytes);
            SPackBitsRow row{out.data(), rowBytes};
            size_t extra = 0;
            while (!row.Full()) {
                const size_t size = std::min(code.size() - at, size_t(1 + rng() % 260) + extra);
                const Bytes piece(code.begin() + at, code.begin() + at + size);
                const uint32_t used = DecodePackBits<psd::kPsdPackBitsRead>(piece.data(), uint32_t(size), row);
                if (!row.Full() && used < size) {
                    ASSERT_LT(size - used, PacketSize(piece[used])) << rowBytes << " row " << r;
                }
                extra = used == 0 ? extra + 130 : 0;
                at += used;
            }
            EXPECT_EQ(row.bCut, want.cut) << rowBytes << " row " << r;
            ASSERT_EQ(out, want.row) << rowBytes << " row " << r;
        }
    }
}

TEST(PsdComposite, RgbRowsWhereverTheRowTableSays) {
    // 300 x 5 RGB and one extra channel: each row a 100-byte literal, a
    // 50-byte repeat and literals for the rest, so every fast copy is used
    // and the row ends off a 16-pixel step.
    const uint32_t w = 300, h = 5;
    auto value = [](uint32_t c, uint32_t y, uint32_t x) {
        return x >= 100 && x < 150 ? uint8_t(50 * c + y) : uint8_t(7 * x + 13 * y + 31 * c);
    };
    auto packets = [&](uint32_t c, uint32_t y, uint32_t lastExtra) {
        Bytes b;
        auto literal = [&](uint32_t from, uint32_t count, uint32_t more) {
            b.push_back(uint8_t(count + more - 1));
            for (uint32_t x = from; x < from + count; ++x) b.push_back(value(c, y, x));
            b.insert(b.end(), more, 0xEE);
        };
        literal(0, 100, 0);
        b.push_back(uint8_t(257 - 50));
        b.push_back(value(c, y, 100));
        literal(150, 128, 0);
        literal(278, 22, lastExtra);
        return b;
    };
    const struct {
        const char* what;
        int table;  // 0 right, 1 two entries off by one, 2 a no-op after each row, counted
        uint32_t lastExtra;  // bytes the last literal has past the row
        bool raw;
    } cases[] = {
        {"table right", 0, 0, false},
        {"two lengths off by one, same sum", 1, 0, false},
        {"a counted no-op after every row", 2, 0, false},
        {"last literals past the row", 0, 8, false},
        {"raw rows", 0, 0, true},
    };
    for (const auto& c : cases) {
        SPsdSpec s;
        s.channels = 4;
        s.width = w;
        s.height = h;
        s.resources = Resource(1006, {5, 'e', 'x', 't', 'r', 'a'});
        if (c.raw) {
            s.image = RawChannels(4, w, h, value);
        } else {
            s.compression = 1;
            Bytes table, data;
            for (uint32_t ch = 0; ch < 4; ++ch)
                for (uint32_t y = 0; y < h; ++y) {
                    Bytes row = packets(ch, y, c.lastExtra);
                    if (c.table == 2) row.push_back(128);
                    uint32_t length = uint32_t(row.size());
                    if (c.table == 1 && ch == 1 && y < 2) length += y == 0 ? 1 : -1;
                    Put16(table, length);
                    Append(data, row);
                }
            s.image = table;
            Append(s.image, data);
        }
        SDecoded d;
        Decode(Build(s), d);
        ASSERT_EQ(d.result, eErrNone) << c.what;
        EXPECT_EQ(d.Header().biBitCount, 24) << c.what;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(d.Pixel(int(x), int(y)),
                          (std::vector<uint8_t>{value(2, y, x), value(1, y, x), value(0, y, x)}))
                    << c.what << " at " << x << "," << y;
        ASSERT_EQ(d.alphaPixels.size(), 1u) << c.what;
        Bytes alpha;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) alpha.push_back(value(3, y, x));
        EXPECT_EQ(d.alphaPixels[0], alpha) << c.what;
        EXPECT_EQ(d.warnings, c.lastExtra ? std::vector<uint32_t>{eWarnDamagedData} : std::vector<uint32_t>{})
            << c.what;
    }
}
