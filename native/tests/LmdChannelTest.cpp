// Channel compression and the channel block: the run-length packer's exact
// choices, zlib streams made here and by Python's zlib, streams cut at every
// byte and corrupted at random, and block 5 byte for byte from the format's
// numbers for every pixel layout.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "framework/files/QFileMemory.h"
#include "native/lmdchannel.h"
#include "native/lmdpixel.h"
#include "native/tests/LmdTestSupport.h"
#include "pixel/RowIterator.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"

using namespace lmd_test;
using kff_test::CBytesFile;

namespace {

class LmdChannel : public kff_test::CNoLeakTest {};

// The bytes one channel of these rows compresses to.
Bytes Compress(uint16_t code, const std::vector<Bytes>& rows) {
    CQFileMemory file;
    file.Open(vcQFile::eOpenWrite);
    {
        lmd::CChannelCompressor compressor(file, code);
        for (size_t i = 0; i < rows.size(); ++i)
            compressor.CompressChannelBytes(rows[i].data(), uint32_t(rows[i].size()), i + 1 == rows.size());
        compressor.EndChannelCompression();
    }
    const uint32_t size = file.GetFileSize();
    Bytes out;
    if (size) out.assign(file.GetTempMemPtr(), file.GetTempMemPtr() + size);
    file.Close();
    return out;
}

// Decompresses rows of the given lengths from the stored bytes; the code of the failure, or 0.
QuorErrorCode Decompress(uint16_t code, const Bytes& stored, const std::vector<uint32_t>& lengths,
                         std::vector<Bytes>* rows = nullptr, uint32_t storedLength = UINT32_MAX) {
    CBytesFile file(stored);
    file.Open(vcQFile::eOpenRead);
    try {
        lmd::CChannelDecompressor decompressor(file, code,
                                               storedLength == UINT32_MAX ? uint32_t(stored.size()) : storedLength);
        for (uint32_t n : lengths) {
            Bytes row(n, 0xCD);
            decompressor.DecompressChannelBytes(row.data(), n);
            if (rows) rows->push_back(row);
        }
        decompressor.EndChannelDecompression();
    } catch (const CQException& e) {
        return e.GetCode();
    }
    return eErrNone;
}

uint32_t Adler32(const Bytes& data) {
    uint32_t a = 1, b = 0;
    for (uint8_t v : data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

std::string Python(const std::string& script) {
    return kff_test::RunToolCapture(std::string(kff_test::kPython) + " -c \"" + script + "\"");
}

}  // namespace

TEST_F(LmdChannel, RunLengthPackerChoices) {
    const Bytes v300(300, 0x5A);
    const struct {
        Bytes row;
        Bytes packed;
    } cases[] = {
        {{0x41, 0x42, 0x43, 0x43, 0x43}, {0x03, 0x41, 0x42, 0x43, 0x82, 0x43}},
        {v300, {0xFF, 0x5A, 0xFF, 0x5A, 0xAE, 0x5A}},
        {{0x41, 0x42, 0x43, 0x43, 0x44}, {0x03, 0x41, 0x42, 0x43, 0x02, 0x43, 0x44}},
        {{0x41, 0x42, 0x42, 0x41}, {0x02, 0x41, 0x42, 0x02, 0x42, 0x41}},
        {{0x07}, {0x01, 0x07}},
        {{0x07, 0x07}, {0x82, 0x07}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Compress(lmd::eChannelCompressionRLE, {c.row}), c.packed) << Hex(c.row);
        std::vector<Bytes> back;
        ASSERT_EQ(Decompress(lmd::eChannelCompressionRLE, c.packed, {uint32_t(c.row.size())}, &back), eErrNone);
        EXPECT_EQ(back[0], c.row);
    }
    // Packets never cross a row's end: two rows of equal bytes are two runs.
    EXPECT_EQ(Compress(lmd::eChannelCompressionRLE, {Bytes(3, 9), Bytes(2, 9)}), (Bytes{0x83, 9, 0x82, 9}));
}

TEST_F(LmdChannel, RunLengthReaderTakesPacketsTheWriterNeverMakes) {
    Bytes literal128 = {0x80};
    for (int i = 0; i < 128; ++i) literal128.push_back(uint8_t(i));
    Bytes stored = {0x00, 0x81, 0x33, 0x00};
    Append(stored, literal128);
    std::vector<Bytes> rows;
    ASSERT_EQ(Decompress(lmd::eChannelCompressionRLE, stored, {129}, &rows), eErrNone);
    EXPECT_EQ(rows[0][0], 0x33);
    EXPECT_EQ(rows[0][128], 127);
}

// A channel whose packed size fills the buffer exactly, and one far longer:
// the output is written in whole buffers and nothing is lost at the end.
TEST_F(LmdChannel, LongChannelsRoundTripInEveryCode) {
    std::mt19937 random(7);
    std::vector<Bytes> rows;
    for (int y = 0; y < 40; ++y) {
        Bytes row(997);
        for (size_t x = 0; x < row.size(); ++x) row[x] = uint8_t(x % 7 == 0 ? random() : y);
        rows.push_back(row);
    }
    // 5120 two-byte runs: exactly one 10240-byte buffer.
    const std::vector<Bytes> exact(5120, Bytes(2, 1));
    ASSERT_EQ(Compress(lmd::eChannelCompressionRLE, exact).size(), lmd::kChannelBufferSize);
    for (const std::vector<Bytes>* set : {static_cast<const std::vector<Bytes>*>(&rows), &exact}) {
        std::vector<uint32_t> lengths;
        for (const Bytes& r : *set) lengths.push_back(uint32_t(r.size()));
        for (uint16_t code : {0, 1, 2}) {
            std::vector<Bytes> back;
            EXPECT_EQ(Decompress(code, Compress(code, *set), lengths, &back), eErrNone) << code;
            EXPECT_EQ(back, *set) << code;
        }
    }
}

// One zlib stream per channel: header, the full flush after the last row,
// the final block and the Adler-32 of the rows; Python inflates it alone.
TEST_F(LmdChannel, ZlibChannelIsOneCompleteStream) {
    const std::vector<Bytes> rows = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    Bytes all = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes stored = Compress(lmd::eChannelCompressionZlib, rows);
    ASSERT_GE(stored.size(), 2u + 4 + 2 + 4);
    EXPECT_EQ(stored[0], 0x78);
    EXPECT_EQ((stored[0] * 256 + stored[1]) % 31, 0);
    const size_t n = stored.size();
    EXPECT_EQ(Bytes(stored.end() - 10, stored.end() - 4), (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00}));
    const uint32_t adler = Adler32(all);
    EXPECT_EQ(Bytes(stored.begin() + long(n) - 4, stored.end()),
              (Bytes{uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)}));
    EXPECT_EQ(Python("import zlib; print(zlib.decompress(bytes.fromhex('" + Hex(stored) + "')).hex())"),
              Hex(all) + "\n");
    // A channel whose rows are all empty is still a whole stream.
    const Bytes empty = Compress(lmd::eChannelCompressionZlib, {{}, {}});
    EXPECT_EQ(Python("import zlib; print(len(zlib.decompress(bytes.fromhex('" + Hex(empty) + "'))))"), "0\n");
    EXPECT_EQ(Decompress(lmd::eChannelCompressionZlib, empty, {0, 0}), eErrNone);
}

// Streams another program made, at every level, with and without flushes
// between rows, and with the stream's end just past a read window.
TEST_F(LmdChannel, ZlibStreamsOfAnotherWriterAreRead) {
    const struct {
        int level;
        const char* flush;  // between rows
        int rows;
        int width;
    } cases[] = {{0, "", 3, 100}, {1, "", 3, 100}, {9, "", 3, 100}, {6, "c.flush(zlib.Z_SYNC_FLUSH)", 4, 50},
                 {6, "c.flush(zlib.Z_FULL_FLUSH)", 4, 50},
                 // Stored blocks: the data ends a few bytes before the first 10240-byte window does.
                 {0, "", 1, 10228}, {0, "", 1, 10236}, {0, "", 1, 10240}};
    for (const auto& c : cases) {
        const std::string script = "import zlib; c=zlib.compressobj(" + std::to_string(c.level) + "); out=b''\n" +
                                   "for y in range(" + std::to_string(c.rows) + "):\n" +
                                   " out+=c.compress(bytes((x*7+y)%256 for x in range(" + std::to_string(c.width) +
                                   ")))\n" + (c.flush[0] ? std::string(" out+=") + c.flush + "\n" : "") +
                                   "out+=c.flush(); print(out.hex())";
        const Bytes stored = FromHex(Python(script));
        ASSERT_FALSE(stored.empty()) << c.level;
        std::vector<Bytes> rows;
        ASSERT_EQ(Decompress(lmd::eChannelCompressionZlib, stored, std::vector<uint32_t>(c.rows, c.width), &rows),
                  eErrNone)
            << c.level << " " << c.width;
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.width; x += 97) ASSERT_EQ(rows[y][x], uint8_t((x * 7 + y) % 256));
    }
}

// A stream cut anywhere never yields a channel: every shorter stored length
// fails with 331. Corrupted bytes fail or decode, but never reach past the rows.
TEST_F(LmdChannel, CutAndCorruptedStreamsFail) {
    std::mt19937 random(11);
    std::vector<Bytes> rows;
    for (int y = 0; y < 6; ++y) {
        Bytes row(300);
        for (size_t x = 0; x < row.size(); ++x) row[x] = uint8_t(x / 40 % 2 ? random() % 4 : y);
        rows.push_back(row);
    }
    const std::vector<uint32_t> lengths(rows.size(), 300);
    for (uint16_t code : {0, 1, 2}) {
        const Bytes stored = Compress(code, rows);
        for (size_t cut = 0; cut < stored.size(); ++cut) {
            // Once as a shorter channel, once as a file that simply ends.
            ASSERT_EQ(Decompress(code, Prefix(stored, cut), lengths), eErrBadNativeData) << code << " " << cut;
            const QuorErrorCode ended = Decompress(code, Prefix(stored, cut), lengths, nullptr, uint32_t(stored.size()));
            ASSERT_TRUE(ended == eErrFileRead || ended == eErrBadNativeData) << code << " " << cut;
        }
        for (int round = 0; round < 300; ++round) {
            Bytes bad = stored;
            for (int k = 0; k < 1 + round % 4; ++k) bad[random() % bad.size()] ^= uint8_t(1 + random() % 255);
            const QuorErrorCode result = Decompress(code, bad, lengths);
            EXPECT_TRUE(result == eErrNone || result == eErrBadNativeData) << code << " " << result;
        }
    }
}

// Inflating stops at the channel's size: a stream of far more data is refused
// after the rows asked for, without producing the rest.
TEST_F(LmdChannel, ZlibStreamLongerThanItsChannelIsRefused) {
    const Bytes bomb = FromHex(Python("import zlib; print(zlib.compress(bytes(50000000)).hex())"));
    ASSERT_LT(bomb.size(), 100000u);
    std::vector<Bytes> rows;
    EXPECT_EQ(Decompress(lmd::eChannelCompressionZlib, bomb, {100, 100}, &rows), eErrBadNativeData);
    EXPECT_EQ(rows.size(), 2u);
    // A run-length packet longer than its row is refused at the write.
    EXPECT_EQ(Decompress(lmd::eChannelCompressionRLE, {0x85, 1}, {4}), eErrBadNativeData);
    EXPECT_EQ(Decompress(lmd::eChannelCompressionRLE, {0x05, 1, 2, 3, 4, 5}, {4}), eErrBadNativeData);
    // An uncompressed row past the stored bytes.
    EXPECT_EQ(Decompress(lmd::eChannelCompressionNone, {1, 2, 3}, {4}), eErrBadNativeData);
}

TEST_F(LmdChannel, UnknownCodesAndMissingMemory) {
    CQFileMemory file;
    file.Open(vcQFile::eOpenWrite);
    EXPECT_THROW({ lmd::CChannelCompressor c(file, 3); }, CQException);
    EXPECT_EQ(Decompress(3, {}, {1}), eErrInvalidParameter);
    for (uint16_t code : {1, 2}) {
        qmm_test::FailAllocationAfter(1);
        try {
            lmd::CChannelCompressor c(file, code);
            ADD_FAILURE() << code;
        } catch (const CQException& e) {
            EXPECT_EQ(e.GetCode(), eErrOutOfMemory);
        }
        qmm_test::Reset();
    }
    file.Close();
}

namespace {

// The bytes of one channel whose size the compressor is told (gathered and
// compressed in one piece), or told wrongly: the code of the failure.
Bytes CompressKnown(const std::vector<Bytes>& rows, uint64_t total, QuorErrorCode* code = nullptr) {
    CQFileMemory file;
    file.Open(vcQFile::eOpenWrite);
    if (code) *code = eErrNone;
    try {
        lmd::CChannelCompressor compressor(file, lmd::eChannelCompressionZlib, total);
        for (size_t i = 0; i < rows.size(); ++i)
            compressor.CompressChannelBytes(rows[i].data(), uint32_t(rows[i].size()), i + 1 == rows.size());
        compressor.EndChannelCompression();
    } catch (const CQException& e) {
        if (code) *code = e.GetCode();
    }
    const uint32_t size = file.GetFileSize();
    Bytes out;
    if (size) out.assign(file.GetTempMemPtr(), file.GetTempMemPtr() + size);
    file.Close();
    return out;
}

}  // namespace

// A channel of known size is one zlib stream that another zlib inflates to
// the rows, ending exactly at the stored bytes, and no larger than zlib's
// default level with the flushes the format names makes it.
TEST_F(LmdChannel, WholeChannelsInflateWithZlibAndAreNoLarger) {
    std::mt19937 random(3);
    const struct {
        const char* what;
        std::function<uint8_t(int, int)> value;
    } kinds[] = {
        {"smooth with noise", [&](int x, int y) { return uint8_t(x / 3 + y + random() % 5); }},
        {"flat", [](int, int) { return uint8_t(200); }},
        {"noise", [&](int, int) { return uint8_t(random()); }},
        {"stripes", [](int x, int y) { return uint8_t((x / 8 + y / 4) % 2 ? 250 : 10); }},
    };
    for (const auto& k : kinds) {
        std::vector<Bytes> rows;
        Bytes all;
        for (int y = 0; y < 60; ++y) {
            Bytes row(517);
            for (int x = 0; x < 517; ++x) row[size_t(x)] = k.value(x, y);
            Append(all, row);
            rows.push_back(row);
        }
        const Bytes stored = CompressKnown(rows, all.size());
        kff_test::CTempDir dir;
        ASSERT_TRUE(kff_test::WriteBytes(dir.File("stored"), stored));
        ASSERT_TRUE(kff_test::WriteBytes(dir.File("rows"), all));
        const std::string check = Python(
            "import zlib; s=open('" + dir.File("stored") + "','rb').read(); r=open('" + dir.File("rows") + "','rb').read(); "
            "d=zlib.decompressobj(); o=d.decompress(s); "
            "c=zlib.compressobj(-1); z=c.compress(r)+c.flush(zlib.Z_FULL_FLUSH)+c.flush(); "
            "print(o==r, d.eof, len(d.unused_data), len(z))");
        const size_t space = check.rfind(' ');
        ASSERT_NE(space, std::string::npos) << k.what << ": " << check;
        EXPECT_EQ(check.substr(0, space), "True True 0") << k.what;
        EXPECT_LE(stored.size(), std::stoul(check.substr(space + 1))) << k.what;
        std::vector<uint32_t> lengths(rows.size(), 517);
        std::vector<Bytes> back;
        ASSERT_EQ(Decompress(lmd::eChannelCompressionZlib, stored, lengths, &back), eErrNone) << k.what;
        EXPECT_EQ(back, rows) << k.what;
    }
    // The rows must add up to the size announced.
    QuorErrorCode code;
    CompressKnown({Bytes(10, 1)}, 9, &code);
    EXPECT_EQ(code, eErrInvalidParameter);
    CompressKnown({Bytes(10, 1)}, 11, &code);
    EXPECT_EQ(code, eErrInvalidParameter);
    // A channel past the limit goes row by row: zlib's stream, with the full flush after the last row.
    const Bytes large = CompressKnown({{1, 2, 3}}, lmd::kWholeChannelLimit + 1);
    ASSERT_GT(large.size(), 10u);
    EXPECT_EQ(Bytes(large.end() - 10, large.end() - 4), (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00}));
}

// After a channel whose stored length is not known (what follows it in its
// block is more data), the file stands right after the channel's bytes in
// every code, however the reader read ahead.
TEST_F(LmdChannel, FileStandsAfterTheChannel) {
    std::vector<Bytes> rows;
    for (int y = 0; y < 30; ++y) {
        Bytes row(3001);
        for (size_t x = 0; x < row.size(); ++x) row[x] = uint8_t((x * 7 + y * 3) % 251 + (x % 13 == 0 ? y : 0));
        rows.push_back(row);
    }
    Bytes all;
    for (const Bytes& r : rows) Append(all, r);
    const Bytes streams[] = {Compress(0, rows), Compress(1, rows), Compress(2, rows), CompressKnown(rows, all.size())};
    const uint16_t codes[] = {0, 1, 2, 2};
    for (size_t i = 0; i < 4; ++i) {
        Bytes file(5, 0x11);
        Append(file, streams[i]);
        Append(file, Bytes(70000, 0x5C));
        CBytesFile bytes(file);
        bytes.Open(vcQFile::eOpenRead);
        lmd::SeekTo(bytes, 5);
        lmd::CChannelDecompressor reader(bytes, codes[i], uint32_t(file.size() - 5));
        Bytes row(3001);
        for (size_t y = 0; y < rows.size(); ++y) {
            reader.DecompressChannelBytes(row.data(), uint32_t(row.size()));
            ASSERT_EQ(row, rows[y]) << i << " row " << y;
        }
        reader.EndChannelDecompression();
        EXPECT_EQ(lmd::FilePosition(bytes), 5 + streams[i].size()) << i;
    }
}
