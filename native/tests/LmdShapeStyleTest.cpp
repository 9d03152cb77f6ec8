// Paint and dash styles of vector shapes: blocks 15 and 19 both ways, the
// older layouts the reader still takes, and damaged blocks.
#include <gtest/gtest.h>

#include <functional>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "framework/host/ShapeStyle.h"
#include "native/lmdshapestyle.h"
#include "native/tests/LmdShapeSupport.h"
#include "native/tests/LmdTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;
using kff_test::CBytesFile;

namespace {

// Runs the paint and dash writers and readers directly on in-memory files, without a host or a
// surrounding document. Write captures a writer's bytes and error code, and Read places a marker
// block behind the input to see whether a reader stops where its block ends. FillEveryKind and
// EveryKindBody describe one style twice, as the struct and as stored bytes, so the two must be
// changed together. Stop lists and dash patterns live in blocks owned by the struct, and the tests
// release them themselves to pass the leak check of the base class.
class LmdShapeStyle : public kff_test::CNoLeakTest {};

// The stored size counts its own 4 bytes: content of 2 bytes gives a size of 6.
Bytes Chunk(const Bytes& content) {
    Bytes b;
    Put32(b, uint32_t(content.size() + 4));
    Append(b, content);
    return b;
}
// A name is stored as a 16-bit length and its characters without a terminating zero, inside the
// same chunk as the fields that follow it. Those fields therefore start at an offset that depends
// on the name.
Bytes Named(const std::string& name, const Bytes& rest) {
    Bytes b;
    Put16(b, uint32_t(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    Append(b, rest);
    return Chunk(b);
}

// What a writer puts in a memory file; its error code, 0 on success.
struct SWritten {
    Bytes bytes;
    QuorErrorCode code = eErrNone;
};
SWritten Write(const std::function<void(vcQFile&)>& write) {
    CQFileMemory file(vcQFile::eOpenWrite);
    SWritten out;
    try {
        write(file);
    } catch (const CQException& e) {
        out.code = e.GetCode();
    }
    // The bytes are copied out before Close, while the file's memory can still be read. The size
    // check avoids building a range from the pointer of an empty file.
    if (file.GetFileSize()) out.bytes.assign(file.GetTempMemPtr(), file.GetTempMemPtr() + file.GetFileSize());
    file.Close();
    return out;
}

// Reads with `read` over the bytes followed by a marker block; the code, and
// whether the file stood at the marker afterwards.
struct SRead {
    QuorErrorCode code = eErrNone;
    bool atNext = false;
};
// The reader gets the end of its block as an absolute position, and the file goes on beyond it.
// Overrunning therefore hits the marker and not the end of the file, so only the position check
// reveals it.
SRead Read(const Bytes& block, const std::function<void(lmd::SLmdDecodeContext&, uint64_t)>& read) {
    Bytes bytes = block;
    const uint32_t end = uint32_t(bytes.size());
    Append(bytes, Block(99, Chunk({1, 2})));
    CBytesFile file(bytes);
    file.Open(vcQFile::eOpenRead);
    lmd::SLmdDecodeContext context;
    context.pFile = &file;
    context.dwFileSize = file.GetFileSize();
    SRead out;
    try {
        read(context, end);
        // Reached only if the reader did not throw, so atNext stays false after a refusal.
        out.atNext = lmd::FilePosition(file) == end;
    } catch (const CQException& e) {
        out.code = e.GetCode();
    }
    file.Close();
    return out;
}

// The named paints are raw byte records. As the tests use them, the name starts at 0, a 32-bit
// number is at 516, doubles are at 520 and 528, and two flag bytes are at 536 and 537.
uint8_t* Paint1(SShapeStyle& s) { return s.abNamedPaint1; }
uint8_t* Paint2(SShapeStyle& s) { return s.abNamedPaint2; }
template <class T>
T At(const uint8_t* record, size_t offset) {
    // Copying through memcpy reads a value at a byte offset without casting the byte pointer,
    // which would break the aliasing rules and could be misaligned.
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}
template <class T>
void Set(uint8_t* record, size_t offset, T v) {
    std::memcpy(record + offset, &v, sizeof v);
}

// A style with every paint kind, its full gradient holding three colour stops and one opacity stop.
void FillEveryKind(SShapeStyle& s) {
    // Five kinds, one bit for each: 1 colour, 2 gradient, 4 named paint 1, 8 named paint 2 and 16
    // paint record 3.
    s.wPaintKinds = 0x1F;
    s.dwColor = 0x00336699;
    s.dwColorExtra = 0xFFFFFFFF;
    // A negative number goes with the full gradient, with name and stops. With the number 0 the
    // tests get the short form.
    s.nGradientNumber = -2;
    SGradientData& g = s.oGradient;
    std::strcpy(g.szName, "Dusk");
    g.bFlag = 1;
    for (int i = 0; i < 4; ++i) g.anValues[i] = 10u + i;
    g.dValue = 0.25;
    g.wValue = 7;
    g.nValue16 = 0x1234;
    Bytes colours, opacities;
    for (uint32_t i = 0; i < 3; ++i) {
        // The shift moves the set byte down once per stop, giving 0xFF0000, 0x00FF00 and 0x0000FF,
        // so swapped stops or colour bytes are noticed.
        Put32(colours, 0x00FF0000u >> (8 * i));
        Put16(colours, 100 * i);
        Put16(colours, 50);
    }
    // One opacity stop takes 6 bytes in memory but 5 in the file, where its first 16-bit value,
    // 200, is stored as a single byte.
    opacities = {200, 0, 0x40, 0, 0x32, 0};
    // Detach passes the block to the style, which from then on holds the reference that
    // FreeShapeStyle gives up.
    g.hColorStops = BlockOf(colours).Detach();
    g.hOpacityStops = BlockOf(opacities).Detach();
    g.wColorStopCount = 3;
    g.wOpacityStopCount = 1;
    std::strcpy(reinterpret_cast<char*>(s.abNamedPaint1), "Brick");
    Set<uint32_t>(Paint1(s), 516, 3);
    Set<double>(Paint1(s), 520, 1.5);
    Set<double>(Paint1(s), 528, -2.0);
    Paint1(s)[536] = 1;
    Paint1(s)[537] = 2;  // written as 0: only exactly 1 is a set flag
    std::strcpy(reinterpret_cast<char*>(s.abNamedPaint2), "Sand");
    Set<uint32_t>(Paint2(s), 516, 4);
    Set<double>(Paint2(s), 520, 0.5);
    Set<double>(Paint2(s), 528, 8.0);
    Paint2(s)[537] = 1;
    for (uint32_t i = 0; i < 16; ++i) {
        // Index 0 maps to offset 0, indices 1 to 5 to offsets 4 to 20, and 6 to 15 to offsets 28
        // to 64. The gap at 24 holds the flag byte that is set after the loop.
        const size_t at = i == 0 ? 0 : i < 6 ? 4 + 4 * (i - 1) : 28 + 4 * (i - 6);
        // Index 1 gets a value wider than 16 bits because the file keeps only its low half,
        // 0x1234.
        Set<uint32_t>(s.abPaintRecord3, at, i == 1 ? 0xABCD1234u : 0x100u + i);
    }
    s.abPaintRecord3[24] = 5;  // any nonzero byte is written as 1
}

// The same style as the format stores it.
Bytes EveryKindBody() {
    // The chunk with the kinds comes first, and the chunks of the selected kinds follow in the
    // order of their bits.
    Bytes body = Chunk({0x1F, 0});
    Bytes colour;
    Put32(colour, 0x00336699);
    Put32(colour, 0xFFFFFFFF);
    Append(body, Chunk(colour));
    // The gradient fields after the name take 4 + 1 + 16 + 8 + 2 + 2 + 2 + 2 = 37 bytes, ending in
    // the two stop counts. The stops are chunks of their own behind this one, colours before
    // opacities.
    Bytes gradient;
    Put32(gradient, uint32_t(-2));
    gradient.push_back(1);
    for (uint32_t i = 0; i < 4; ++i) Put32(gradient, 10 + i);
    PutF64(gradient, 0.25);
    Put16(gradient, 7);
    Put16(gradient, 0x1234);
    Put16(gradient, 3);
    Put16(gradient, 1);
    Append(body, Named("Dusk", gradient));
    for (uint32_t i = 0; i < 3; ++i) {
        Bytes stop;
        Put32(stop, 0x00FF0000u >> (8 * i));
        Put16(stop, 100 * i);
        Put16(stop, 50);
        Append(body, Chunk(stop));
    }
    Append(body, Chunk({200, 0x40, 0, 0x32, 0}));
    Bytes paint1;
    Put32(paint1, 3);
    PutF64(paint1, 1.5);
    PutF64(paint1, -2.0);
    paint1.push_back(1);
    // The struct holds 2 in this flag, and the file gets 0.
    paint1.push_back(0);
    Append(body, Named("Brick", paint1));
    Bytes paint2;
    Put32(paint2, 4);
    PutF64(paint2, 0.5);
    PutF64(paint2, 8.0);
    paint2.push_back(0);
    paint2.push_back(1);
    Append(body, Named("Sand", paint2));
    Bytes record;
    Put32(record, 0x100);
    // Only 2 bytes here, while the struct has 4. The chunk is therefore 4 + 4 + 2 + 16 + 2 + 40 =
    // 68 bytes, and the fields after this one do not line up with their struct offsets.
    Put16(record, 0x1234);
    for (uint32_t i = 2; i < 6; ++i) Put32(record, 0x100 + i);
    record.push_back(1);
    // A zero byte follows the flag in the file.
    record.push_back(0);
    for (uint32_t i = 6; i < 16; ++i) Put32(record, 0x100 + i);
    Append(body, Chunk(record));
    return body;
}

TEST_F(LmdShapeStyle, PaintStylesAreWrittenByteForByte) {
    struct SCase {
        const char* what;
        std::function<void(SShapeStyle&)> fill;
        Bytes body;
    };
    Bytes shortGradient;
    // The short gradient is one chunk of 4 + 4 + 8 = 16 bytes: size, number 0 and a double, with
    // no name or stops.
    Put32(shortGradient, 16);
    Put32(shortGradient, 0);
    PutF64(shortGradient, 0.75);
    // The kinds word is stored as given, so 0x8020 reaches the file as 0x20, 0x80 although no
    // chunk follows it. In the short gradient case the two candidate fields differ, 0.75 and 9.0,
    // to show which one the writer takes.
    const SCase cases[] = {
        {"no paint", [](SShapeStyle&) {}, Chunk({0, 0})},
        {"unknown bits select nothing", [](SShapeStyle& s) { s.wPaintKinds = 0x8020; }, Chunk({0x20, 0x80})},
        {"short gradient carries the gradient's value",
         [](SShapeStyle& s) {
             s.wPaintKinds = 2;
             s.oGradient.dValue = 0.75;
             s.dGradientShort = 9.0;
         },
         Chunk({2, 0}) + shortGradient},
        {"every kind", &FillEveryKind, EveryKindBody()},
    };
    for (const SCase& c : cases) {
        SShapeStyle style{};
        c.fill(style);
        const SWritten out = Write([&](vcQFile& f) { lmd::WritePaintStyle(f, style); });
        EXPECT_EQ(out.code, eErrNone) << c.what;
        // Comparing hex text makes a mismatch readable in the test output.
        EXPECT_EQ(Hex(out.bytes), Hex(Block(15, c.body))) << c.what;
        FreeShapeStyle(&style);
    }
}

TEST_F(LmdShapeStyle, EveryPaintKindReadsBackFieldForField) {
    SShapeStyle in{};
    FillEveryKind(in);
    const SWritten out = Write([&](vcQFile& f) { lmd::WritePaintStyle(f, in); });
    ASSERT_EQ(out.code, eErrNone);
    SShapeStyle back{};
    const SRead r = Read(out.bytes, [&](lmd::SLmdDecodeContext& c, uint64_t end) { lmd::ReadPaintStyle(c, back, end); });
    ASSERT_EQ(r.code, eErrNone);
    EXPECT_TRUE(r.atNext);
    EXPECT_EQ(back.wPaintKinds, 0x1F);
    EXPECT_EQ(back.dwColor, in.dwColor);
    EXPECT_EQ(back.dwColorExtra, in.dwColorExtra);
    EXPECT_EQ(back.nGradientNumber, -2);
    const SGradientData& g = back.oGradient;
    EXPECT_STREQ(g.szName, "Dusk");
    EXPECT_EQ(g.bFlag, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.anValues[i], 10u + i);
    EXPECT_EQ(g.dValue, 0.25);
    EXPECT_EQ(g.wValue, 7);
    EXPECT_EQ(g.nValue16, 0x1234u);
    EXPECT_EQ(g.wColorStopCount, 3);
    EXPECT_EQ(g.wOpacityStopCount, 1);
    // Equal contents are required but the blocks are separate, so both styles own their lists and
    // both are freed at the end.
    EXPECT_EQ(Hex(BytesOf(g.hColorStops)), Hex(BytesOf(in.oGradient.hColorStops)));
    EXPECT_EQ(Hex(BytesOf(g.hOpacityStops)), Hex(BytesOf(in.oGradient.hOpacityStops)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.abNamedPaint1)), "Brick");
    EXPECT_EQ(At<uint32_t>(back.abNamedPaint1, 516), 3u);
    EXPECT_EQ(At<double>(back.abNamedPaint1, 520), 1.5);
    EXPECT_EQ(At<double>(back.abNamedPaint1, 528), -2.0);
    EXPECT_EQ(back.abNamedPaint1[536], 1);
    EXPECT_EQ(back.abNamedPaint1[537], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.abNamedPaint2)), "Sand");
    EXPECT_EQ(At<double>(back.abNamedPaint2, 528), 8.0);
    EXPECT_EQ(back.abNamedPaint2[537], 1);
    EXPECT_EQ(At<uint32_t>(back.abPaintRecord3, 4), 0x1234u);  // 16 bits in the file
    EXPECT_EQ(back.abPaintRecord3[24], 1);
    // Offset 64 is the last of the sixteen values, 0x100 + 15. It would be wrong if the reader
    // lost step after the 16-bit field or the flag byte.
    EXPECT_EQ(At<uint32_t>(back.abPaintRecord3, 64), 0x10Fu);
    // The short form's value lands apart from the gradient's own.
    SShapeStyle shortForm{};
    shortForm.wPaintKinds = 2;
    shortForm.oGradient.dValue = 0.75;
    SShapeStyle shortBack{};
    const SWritten s = Write([&](vcQFile& f) { lmd::WritePaintStyle(f, shortForm); });
    ASSERT_EQ(Read(s.bytes, [&](lmd::SLmdDecodeContext& c, uint64_t end) { lmd::ReadPaintStyle(c, shortBack, end); }).code,
              eErrNone);
    // Writing takes the value from the gradient, and reading puts it in dGradientShort, so a short
    // gradient does not come back in the field it was written from.
    EXPECT_EQ(shortBack.nGradientNumber, 0);
    EXPECT_EQ(shortBack.dGradientShort, 0.75);
    EXPECT_EQ(shortBack.oGradient.dValue, 0.0);
    FreeShapeStyle(&in);
    FreeShapeStyle(&back);
}

TEST_F(LmdShapeStyle, ReaderTakesOlderLayoutsLongNamesAndUnknownChunks) {
    // The older gradient layout: 29 bytes after the name, two values repeated.
    Bytes oldGradient;
    Put32(oldGradient, uint32_t(-1));
    // The flag is 3 here and comes back as 1: on reading, a nonzero byte counts as set.
    oldGradient.push_back(3);
    Put32(oldGradient, 0xA);
    // Only two of the four values are stored, which makes this layout 8 bytes shorter than the
    // current 37. The reader fills elements 2 and 3 with copies of 0 and 1.
    Put32(oldGradient, 0xB);
    PutF64(oldGradient, 2.5);
    Put16(oldGradient, 1);
    Put16(oldGradient, 2);
    Put16(oldGradient, 0);
    Put16(oldGradient, 0);
    // The older named paint 2: 14 bytes after the name.
    Bytes oldPaint2;
    Put32(oldPaint2, 9);
    // This layout has one double where the current one has two, 14 bytes against 22. The missing
    // one at offset 528 is read as 1.0.
    PutF64(oldPaint2, 4.0);
    oldPaint2.push_back(7);
    oldPaint2.push_back(0);
    const std::string longGradient(400, 'g'), longPaint(600, 'p');
    Bytes paint1(22, 0);
    paint1[0] = 5;
    // 0x0E selects the gradient and both named paints but no colour, so the gradient chunk comes
    // directly after the kinds.
    Bytes body = Chunk({0x0E, 0}) + Named(longGradient, oldGradient) + Named(longPaint, paint1) +
                 Named("old", oldPaint2) + Chunk({0xEE, 0xEE, 0xEE});  // a chunk no kind selects
    SShapeStyle s{};
    const SRead r = Read(Block(15, body), [&](lmd::SLmdDecodeContext& c, uint64_t end) { lmd::ReadPaintStyle(c, s, end); });
    ASSERT_EQ(r.code, eErrNone);
    EXPECT_TRUE(r.atNext);
    // The copy is cut to 255 characters, yet the reader must still step over the full 400.
    // Otherwise the fields after the name would be taken from the middle of it.
    EXPECT_EQ(std::string(s.oGradient.szName), longGradient.substr(0, 255));
    EXPECT_EQ(s.nGradientNumber, -1);
    EXPECT_EQ(s.oGradient.bFlag, 1);
    EXPECT_EQ(s.oGradient.anValues[0], 0xAu);
    EXPECT_EQ(s.oGradient.anValues[1], 0xBu);
    EXPECT_EQ(s.oGradient.anValues[2], 0xAu);
    EXPECT_EQ(s.oGradient.anValues[3], 0xBu);
    EXPECT_EQ(s.oGradient.dValue, 2.5);
    EXPECT_EQ(s.oGradient.nValue16, 2u);
    // Named paints keep up to 512 characters, which leaves the number at offset 516 untouched by a
    // long name.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.abNamedPaint1)), longPaint.substr(0, 512));
    EXPECT_EQ(At<uint32_t>(s.abNamedPaint1, 516), 5u);
    EXPECT_EQ(At<uint32_t>(s.abNamedPaint2, 516), 9u);
    EXPECT_EQ(At<double>(s.abNamedPaint2, 520), 4.0);
    EXPECT_EQ(At<double>(s.abNamedPaint2, 528), 1.0);
    EXPECT_EQ(s.abNamedPaint2[536], 1);
    FreeShapeStyle(&s);
}

TEST_F(LmdShapeStyle, DamagedPaintBlocksAreRefused) {
    Bytes fullStops;  // a full gradient that claims more stops than the block holds
    Put32(fullStops, uint32_t(-1));
    Append(fullStops, Bytes(25, 0));
    Put16(fullStops, 0xFFFF);
    Put16(fullStops, 0);
    Bytes seven(7, 0);
    // Several cases sit just under a limit. The colour chunk is 4 + 7 = 11 bytes where 12 are
    // needed, and named paint 2 has 13 bytes after its name where the older layout has 14. The cut
    // gradient has 30, which matches neither 29 nor 37. In the last case the block is given a
    // length of 10 although its body is 6 + 12 = 18 bytes.
    const struct {
        const char* what;
        Bytes block;
    } cases[] = {
        {"another block id", Block(16, Chunk({0, 0}))},
        {"first chunk too short", Block(15, Chunk({0}))},
        {"colour chunk missing", Block(15, Chunk({1, 0}))},
        {"colour chunk short", Block(15, Chunk({1, 0}) + Chunk(seven))},
        {"gradient name past its chunk", Block(15, Chunk({2, 0}) + Chunk({0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))},
        {"gradient fields cut after the name", Block(15, Chunk({2, 0}) + Named("abcdefghijkl", Bytes(30, 0)))},
        {"stop count beyond the block", Block(15, Chunk({2, 0}) + Named("x", fullStops))},
        {"named paint cut after the name", Block(15, Chunk({4, 0}) + Named("abcdef", Bytes(16, 0)))},
        {"named paint 2 below both layouts", Block(15, Chunk({8, 0}) + Named("a", Bytes(13, 0)))},
        {"paint record 3 short", Block(15, Chunk({16, 0}) + Chunk(Bytes(60, 0)))},
        {"chunk runs past the block", Block(15, Chunk({1, 0}) + Chunk(Bytes(8, 0)), 10)},
    };
    for (const auto& c : cases) {
        SShapeStyle s{};
        const SRead r = Read(c.block, [&](lmd::SLmdDecodeContext& ctx, uint64_t end) { lmd::ReadPaintStyle(ctx, s, end); });
        EXPECT_EQ(r.code, eErrBadNativeData) << c.what;
        // After a refusal the style must not hold a colour stop block. FreeShapeStyle is still
        // called on it and has to cope with a partly filled style.
        EXPECT_EQ(s.oGradient.hColorStops, nullptr) << c.what;
        FreeShapeStyle(&s);
    }
}

TEST_F(LmdShapeStyle, WriterRefusesMissingStopsAndWritesNothing) {
    // Covers a missing list and one that is too short: 2 stops make 16 bytes, while the count of 3
    // calls for 24.
    for (uint16_t listed : {0, 2}) {
        SShapeStyle s{};
        s.wPaintKinds = 2;
        s.nGradientNumber = -1;
        if (listed) s.oGradient.hColorStops = BlockOf(Bytes(8 * listed)).Detach();
        s.oGradient.wColorStopCount = 3;
        const SWritten out = Write([&](vcQFile& f) { lmd::WritePaintStyle(f, s); });
        EXPECT_EQ(out.code, eErrInvalidParameter) << listed;
        // The stop lists must be checked before the first byte goes out, or a refused style would
        // leave half a block in the file.
        EXPECT_TRUE(out.bytes.empty()) << listed;
        FreeShapeStyle(&s);
    }
}

TEST_F(LmdShapeStyle, DashStylesBothWays) {
    SShapeDash dash{};
    dash.nDashCap1 = 0x102;  // the file holds the low byte
    dash.bDashCap1Flag = 1;
    dash.dDashCap1Value1 = 1.25;
    dash.dDashCap1Value2 = -3.0;
    dash.nDashCap2 = 4;
    dash.bDashCap2Flag = 2;  // only exactly 1 is written as set
    dash.dDashCap2Value1 = 6.0;
    dash.dDashCap2Value2 = 7.0;
    // Unlike the two cap flags, this byte is stored and read back unchanged, so 9 stays 9.
    dash.bDashFlag = 9;
    Bytes pattern;
    for (uint32_t v : {5, 3, 1, 3, 5}) Put32(pattern, v);
    dash.hDashes = BlockOf(pattern).Detach();
    dash.nDashCount = 5;
    Bytes chunk;
    // The size covers 4 bytes for itself, two caps of 1 + 1 + 8 + 8 = 18 each, the flag byte and
    // the 4-byte count: 4 + 36 + 1 + 4 = 45. The pattern follows outside the chunk, 4 bytes for
    // each dash.
    Put32(chunk, 45);
    chunk.push_back(2);
    chunk.push_back(1);
    PutF64(chunk, 1.25);
    PutF64(chunk, -3.0);
    chunk.push_back(4);
    chunk.push_back(0);
    PutF64(chunk, 6.0);
    PutF64(chunk, 7.0);
    chunk.push_back(9);
    Put32(chunk, 5);
    const SWritten out = Write([&](vcQFile& f) { lmd::WriteDashStyle(f, dash); });
    ASSERT_EQ(out.code, eErrNone);
    EXPECT_EQ(Hex(out.bytes), Hex(Block(19, chunk + pattern)));

    SShapeDash back{};
    const SRead r = Read(out.bytes, [&](lmd::SLmdDecodeContext& c, uint64_t end) { lmd::ReadDashStyle(c, back, end); });
    ASSERT_EQ(r.code, eErrNone);
    EXPECT_TRUE(r.atNext);
    EXPECT_EQ(back.nDashCap1, 2u);
    EXPECT_EQ(back.bDashCap1Flag, 1);
    EXPECT_EQ(back.dDashCap1Value2, -3.0);
    EXPECT_EQ(back.bDashCap2Flag, 0);
    EXPECT_EQ(back.dDashCap2Value1, 6.0);
    EXPECT_EQ(back.bDashFlag, 9);
    EXPECT_EQ(back.nDashCount, 5u);
    EXPECT_EQ(Hex(BytesOf(back.hDashes)), Hex(pattern));
    // FreeShapeStyle takes a whole style, so the pattern of a separate dash struct is released by
    // hand.
    if (back.hDashes) back.hDashes->Release();

    // No pattern: the chunk alone. A count without its pattern is refused unwritten.
    SShapeDash none{};
    EXPECT_EQ(Write([&](vcQFile& f) { lmd::WriteDashStyle(f, none); }).bytes.size(), 10u + 45);
    dash.hDashes->Release();
    // The count stays at 5 while the pattern is gone, which is the mismatch the writer has to
    // refuse.
    dash.hDashes = nullptr;
    const SWritten refused = Write([&](vcQFile& f) { lmd::WriteDashStyle(f, dash); });
    EXPECT_EQ(refused.code, eErrInvalidParameter);
    EXPECT_TRUE(refused.bytes.empty());
}

TEST_F(LmdShapeStyle, DamagedDashBlocksAreRefused) {
    Bytes chunk(45, 0);
    chunk[0] = 45;
    auto withCount = [&](uint32_t count) {
        Bytes c = chunk;
        // The count lies at offset 41, in the last 4 bytes of the 45-byte chunk.
        StoreLE32(c.data() + 41, count);
        return c;
    };
    // The short chunk is 44 bytes, one below the required 45. A count of 3 needs 12 pattern bytes
    // where 8 are present. With 0xFFFFFFFF the pattern would take about 16 GiB, a product that no
    // longer fits in 32 bits, so the count has to be checked against the block before anything is
    // allocated.
    const struct {
        const char* what;
        Bytes block;
    } cases[] = {
        {"another block id", Block(15, chunk)},
        {"chunk too short", Block(19, Chunk(Bytes(40, 0)))},
        {"pattern past the block", Block(19, withCount(3) + Bytes(8, 0))},
        {"count beyond any allocation", Block(19, withCount(0xFFFFFFFF) + Bytes(8, 0))},
    };
    for (const auto& c : cases) {
        SShapeDash d{};
        const SRead r = Read(c.block, [&](lmd::SLmdDecodeContext& ctx, uint64_t end) { lmd::ReadDashStyle(ctx, d, end); });
        EXPECT_EQ(r.code, eErrBadNativeData) << c.what;
        // The struct must come back without a pattern, since nothing in this loop would release
        // one.
        EXPECT_EQ(d.hDashes, nullptr) << c.what;
    }
}

}  // namespace
