// The table bank (20, 21) and its entry blocks (22, 23, 24): the blocks byte
// for byte from the format's numbers, documents with every table filled read
// back entry for entry, the host's refusals, and hostile banks and entries.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "framework/files/QFileMemory.h"
#include "native/lmdentries.h"
#include "native/lmdr.h"
#include "native/lmdtables.h"
#include "native/lmdw.h"
#include "native/tests/LmdTestSupport.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTempDir;
using kff_test::CTestHost;

namespace {

// Drives gradient, grey-image and image tables through the LMD writer and reader and checks what
// comes out at both ends. EncodeTables answers the writer's callbacks from an STables and returns
// the file's bytes; DecodeTables runs the reader over bytes and copies what it delivers into plain
// values that can be compared. The block builders, from NamePart up to TableDocument, make the
// same format by hand, both as the expected output and as unusual or damaged input. Setup
// functions change the host's callbacks after the defaults are in place, and both drivers check
// the host's leak report once the entry point returns.
class LmdTable : public kff_test::CNoLeakTest {};

using Rows = std::vector<Bytes>;

// The left operand is taken by value and returned, so neither argument changes and several tables
// or blocks can be chained in one expression.
Bytes operator+(Bytes a, const Bytes& b) {
    Append(a, b);
    return a;
}

// --- What the host hands out and gets back ------------------------------------------

struct SColourStop {
    // A stop takes eight bytes in the host's list: the colour at 0, the location at 4 and the
    // midpoint at 6. FillRecord and GradientOf both depend on these offsets.
    uint32_t colour;
    uint16_t location, midpoint;
    // Member-wise equality lets a test compare whole stop lists with one EXPECT_EQ.
    bool operator==(const SColourStop&) const = default;
};
struct SOpacityStop {
    // In the host's list a stop takes six bytes: the opacity, a zero byte, then location and
    // midpoint at 2 and 4. The file has no such filler byte; see OpacityStopChunk.
    uint8_t opacity;
    uint16_t location, midpoint;
    bool operator==(const SOpacityStop&) const = default;
};

// A gradient as plain values. It owns copies of its stops and holds no block handles, so it stays
// valid after the record it came from has released its lists.
struct SGradient {
    std::string name;
    uint8_t flag = 0;
    uint32_t values[4] = {};
    double value = 0;
    // 32 bits wide in the host's record but 16 in the file, so a round trip returns it modulo
    // 65536.
    uint32_t value16 = 0;
    uint16_t word = 0;
    std::vector<SColourStop> colours;
    std::vector<SOpacityStop> opacities;
};

// A picture as the host sees it.
struct SPicture {
    std::string name;
    // ePixelNone together with a size of 0 by 0 stands for an image without storage.
    EPixelFormat format = ePixelNone;
    int width = 0, height = 0;
    // One byte string per row, without padding: a grey row three pixels wide is three bytes long.
    Rows rows;
    std::vector<uint32_t> palette;
    EPixelFormat transparencyFormat = ePixelNone;
    Rows transparency;
};

// Copies an image and, if there is one, its transparency. The transparency pointer may be null,
// and an iterator without storage leaves the defaults, so a missing image compares equal only to
// another missing image.
SPicture Capture(const char* name, const CRowIterator& image, const CRowIterator* transparency) {
    SPicture p;
    p.name = name;
    if (image.HasStorage()) {
        p.format = image.m_eAccessFormat;
        p.width = image.GetWidth();
        p.height = image.GetHeight();
        p.rows = RowsOf(image);
        p.palette = PaletteOf(image);
    }
    if (transparency && transparency->HasStorage()) {
        // No size is kept for the transparency; the number and length of its rows stand in for it.
        p.transparencyFormat = transparency->m_eAccessFormat;
        p.transparency = RowsOf(*transparency);
    }
    return p;
}

// A buffer whose bytes follow from their place.
void FillPattern(CRowIterator& image, uint32_t seed) {
    // Read only for the row lengths, which give the bytes a row uses in any pixel format, so the
    // loop below needs no arithmetic on bits per pixel.
    const Rows rows = RowsOf(image);
    for (int y = 0; y < image.GetHeight(); ++y) {
        CLockedRow row(&image, y);
        // The product term keeps rows from being mere shifted copies of each other, so swapped
        // rows or columns show up. With seed 1, row 0 starts 1, 12, 23 and row 1 starts 30, 42,
        // 54. Sums above 255 wrap.
        for (size_t x = 0; x < rows[size_t(y)].size(); ++x) row.m_pRow[x] = uint8_t(seed + 29 * y + 11 * x + (x * y) % 7);
    }
}

// Copies the bytes into a new block and passes its ownership to the returned handle. A caller that
// detaches that handle as well, as FillRecord does, must see that the raw reference is released
// later.
QmmHandle StopBlock(const Bytes& bytes) {
    CLockedBlock block = CLockedBlock::Allocate(bytes.size());
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(block.Data(), bytes.data(), bytes.size());
    return block.Detach();
}

// The record the writer is handed; one reference to each stop list.
void FillRecord(const SGradient& g, SGradientData& out) {
    // At most size minus one characters are copied, and the last byte is left as it was. A name
    // that fills the buffer is therefore terminated only if the record started out zeroed.
    std::strncpy(out.szName, g.name.c_str(), sizeof out.szName - 1);
    out.bFlag = g.flag;
    std::memcpy(out.anValues, g.values, sizeof g.values);
    out.dValue = g.value;
    out.nValue16 = g.value16;
    out.wValue = g.word;
    Bytes colours, opacities;
    for (const SColourStop& s : g.colours) {
        // The stop is packed field by field at fixed offsets, so the list's layout does not depend
        // on how the compiler lays out SColourStop.
        uint8_t b[8];
        std::memcpy(b, &s.colour, 4);
        std::memcpy(b + 4, &s.location, 2);
        std::memcpy(b + 6, &s.midpoint, 2);
        colours.insert(colours.end(), b, b + 8);
    }
    for (const SOpacityStop& s : g.opacities) {
        // The initialiser also clears byte 1, the filler between the opacity and the location.
        uint8_t b[6] = {s.opacity, 0};
        std::memcpy(b + 2, &s.location, 2);
        std::memcpy(b + 4, &s.midpoint, 2);
        opacities.insert(opacities.end(), b, b + 6);
    }
    // The list's one reference moves into the record here. Whoever receives the record must
    // release it, also when the call that filled it reports an error. A gradient without stops
    // leaves the handle untouched.
    if (!g.colours.empty()) out.hColorStops = StopBlock(colours).Detach();
    if (!g.opacities.empty()) out.hOpacityStops = StopBlock(opacities).Detach();
    out.wColorStopCount = uint16_t(g.colours.size());
    out.wOpacityStopCount = uint16_t(g.opacities.size());
}

// The reverse of FillRecord. It only copies: the stop blocks still belong to the record, and the
// caller releases them afterwards.
SGradient GradientOf(const SGradientData& in) {
    SGradient g;
    g.name = in.szName;
    g.flag = in.bFlag;
    std::memcpy(g.values, in.anValues, sizeof g.values);
    g.value = in.dValue;
    g.value16 = in.nValue16;
    g.word = in.wValue;
    // The lock lives only as long as this if statement, so the block is unlocked again before the
    // caller frees it. A missing list yields no stops whatever the count says, which a comparison
    // then reports as a difference.
    if (CLockedBlock colours(in.hColorStops); colours)
        for (uint32_t i = 0; i < in.wColorStopCount; ++i) {
            SColourStop s{};
            std::memcpy(&s.colour, colours.Data() + 8 * i, 4);
            std::memcpy(&s.location, colours.Data() + 8 * i + 4, 2);
            std::memcpy(&s.midpoint, colours.Data() + 8 * i + 6, 2);
            g.colours.push_back(s);
        }
    if (CLockedBlock opacities(in.hOpacityStops); opacities)
        for (uint32_t i = 0; i < in.wOpacityStopCount; ++i) {
            SOpacityStop s{};
            // Stops lie six bytes apart, so stop 2 has its opacity at byte 12 and its location at
            // 14; byte 13 is the filler and is not read.
            s.opacity = opacities.Data()[6 * i];
            std::memcpy(&s.location, opacities.Data() + 6 * i + 2, 2);
            std::memcpy(&s.midpoint, opacities.Data() + 6 * i + 4, 2);
            g.opacities.push_back(s);
        }
    return g;
}

// The images a host serves: the entry's name and buffers.
struct SImageSource {
    explicit SImageSource(std::string n = "") : name(std::move(n)) {}
    std::string name;
    CRowIterator image;
    CRowIterator transparency;
    // Goes into the entry's bReleaseAfterWrite as it stands.
    uint8_t release = 0;
};

struct STables {
    std::vector<SGradient> gradients;
    // The sources are borrowed: they must outlive the encode, and one source may be listed several
    // times to make several entries.
    std::vector<SImageSource*> greys;
    std::vector<SImageSource*> images;
};

using HostSetup = std::function<void(CTestHost&)>;

struct SEncoded {
    QuorErrorCode code = eErrNone;
    // Stays empty when no file exists after the encode, which is how the tests see that a failed
    // write left no document.
    Bytes file;
    std::vector<std::string> calls;
};

// Writes a 24-bit document without layers whose host serves these tables.
SEncoded EncodeTables(const STables& t, int32_t compression = 9, const HostSetup& setup = nullptr,
                      uint16_t version = 8) {
    // The directory has to outlive the encode and the read of the result, so the bytes are copied
    // into memory before this function returns.
    CTempDir dir;
    const std::string path = dir.File("tables.lmd");
    CQFileDisk disk(path.c_str());
    CTestHost host;
    host.Request().pFile = &disk;
    ServeEncode(host, version, compression, LayerAttributes(24, false, 16777216, 0));
    // In the order of the callbacks A, B and C, which serve table kinds 1, 2 and 3.
    const uint32_t counts[3] = {uint32_t(t.gradients.size()), uint32_t(t.greys.size()), uint32_t(t.images.size())};
    host.On(&tSFILECALLBACKS::lpfnGetTableEntryCountA,
            [&](uint32_t, uint32_t* n) { return *n = counts[0], CErrorAutoThrow(); });
    host.On(&tSFILECALLBACKS::lpfnGetTableEntryCountB,
            [&](uint32_t, uint32_t* n) { return *n = counts[1], CErrorAutoThrow(); });
    host.On(&tSFILECALLBACKS::lpfnGetTableEntryCountC,
            [&](uint32_t, uint32_t* n) { return *n = counts[2], CErrorAutoThrow(); });
    // The fetch callbacks receive no index, so these cursors decide which entry comes next, one
    // cursor per table. The at() calls below throw if the writer asks for more entries than it was
    // told of.
    size_t next[3] = {};
    host.On(&tSFILECALLBACKS::lpfnGetTableEntryA, [&](void* p) {
                auto* e = static_cast<SGradientEntry*>(p);
                // The writer has to fill in the record's size before it calls, as a host would use
                // it to recognise the record.
                EXPECT_EQ(e->dwSize, sizeof(SGradientEntry));
                // Fresh stop blocks are made for this fetch and not freed here, so the writer must
                // release them on success and on failure.
                FillRecord(t.gradients.at(next[0]++), e->gradGradient);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetTableEntryB, [&](void* p) {
                auto* e = static_cast<SGreyImageEntry*>(p);
                EXPECT_EQ(e->dwSize, sizeof(SGreyImageEntry));
                const SImageSource& s = *t.greys.at(next[1]++);
                std::strncpy(e->szName, s.name.c_str(), sizeof e->szName - 1);
                e->bReleaseAfterWrite = s.release;
                // A source without storage still answers with success and leaves the entry's image
                // empty; refusing such an entry is the writer's job.
                return s.image.HasStorage() ? e->itImage.ShareStorage(s.image) : CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetTableEntryC, [&](void* p) {
                auto* e = static_cast<SImageEntry*>(p);
                EXPECT_EQ(e->dwSize, sizeof(SImageEntry));
                const SImageSource& s = *t.images.at(next[2]++);
                std::strncpy(e->szName, s.name.c_str(), sizeof e->szName - 1);
                e->bReleaseAfterWrite = s.release;
                if (s.image.HasStorage()) e->itImage.ShareStorage(s.image);
                // Transparency is optional: without storage the entry's second image stays empty,
                // and that is valid.
                if (s.transparency.HasStorage()) e->itTransparency.ShareStorage(s.transparency);
                return CErrorAutoThrow();
            });
    // Runs after the default callbacks are installed, so a test can replace, fail or remove any
    // one of them and keep the others.
    if (setup) setup(host);
    SEncoded out;
    out.code = EncodeLMD(&host.Request()).GetCode();
    out.calls = host.Calls();
    // Checked whatever the result code was, so the refusal tests also prove that an aborted write
    // lets go of what it was handed.
    EXPECT_EQ(host.LeakReport(), "");
    if (std::filesystem::exists(path)) out.file = kff_test::ReadBytes(path);
    return out;
}

struct SDecodedTables {
    QuorErrorCode code = eErrNone;
    std::vector<SGradient> gradients;
    std::vector<SPicture> greys;
    std::vector<SPicture> images;
    std::vector<std::string> calls;
    // Filled by the callback that CollectWarnings installs, with the number of warnings and their
    // codes.
    SDecodeReport report{};
};

// Reads a document whose host wants the image, collects warnings and keeps
// every entry delivered (the gradient's stop lists are the host's to free).
SDecodedTables DecodeTables(const Bytes& bytes, const HostSetup& setup = nullptr) {
    CBytesFile file(bytes);
    CTestHost host;
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    SDecodedTables d;
    CollectWarnings(host, d.report);
    host.On(&tSFILECALLBACKS::lpfnPutTableEntryA, [&](void* p) {
                auto* e = static_cast<SGradientEntry*>(p);
                EXPECT_EQ(e->dwSize, sizeof(SGradientEntry));
                // The copy must come before the release on the next line, which frees the blocks
                // the stops are read from.
                d.gradients.push_back(GradientOf(e->gradGradient));
                lmd::ReleaseGradientStops(e->gradGradient);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutTableEntryB, [&](void* p) {
                auto* e = static_cast<SGreyImageEntry*>(p);
                EXPECT_EQ(e->dwSize, sizeof(SGreyImageEntry));
                // A grey-image entry has no transparency, hence the null. The rows are copied, so
                // nothing kept here refers to the entry's own storage.
                d.greys.push_back(Capture(e->szName, e->itImage, nullptr));
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutTableEntryC, [&](void* p) {
                auto* e = static_cast<SImageEntry*>(p);
                EXPECT_EQ(e->dwSize, sizeof(SImageEntry));
                d.images.push_back(Capture(e->szName, e->itImage, &e->itTransparency));
                return CErrorAutoThrow();
            });
    // As in EncodeTables, this comes last so that it can override the callbacks above. A test that
    // replaces a delivery callback also replaces the collecting, and the matching list then stays
    // empty.
    if (setup) setup(host);
    d.code = DecodeLMD(&host.Request()).GetCode();
    d.calls = host.Calls();
    EXPECT_EQ(host.LeakReport(), "");
    return d;
}

// The whole top-level block with the id, header included; empty when absent.
Bytes TopLevelBlock(const Bytes& file, uint16_t id) {
    // Blocks follow one another from byte 36, with a ten-byte header: the id is at offset 4 and
    // the length of the content at 6. A block at 36 with 18 content bytes is thus followed by one
    // at 64. Only top-level blocks are visited, so a table (21) nested in the bank is not found.
    // Lengths are followed as they stand, so this is for documents the writer made.
    auto u32 = [&](size_t at) { return LoadLE32(&file[at]); };
    for (size_t at = 36; at + 10 <= file.size(); at += 10 + u32(at + 6))
        if ((file[at + 4] | file[at + 5] << 8) == id) return Bytes(file.begin() + long(at), file.begin() + long(at + 10 + u32(at + 6)));
    return {};
}

// --- Blocks by hand ----------------------------------------------------------------

Bytes NamePart(uint32_t fixed, const std::string& name) {
    Bytes b;
    // The chunk size counts itself, the name and the fixed fields the caller appends. For a grey
    // image the fixed part is 14: size 4, name length 2, width 4 and height 4; with the name
    // "Grey" the chunk says 18.
    Put32(b, fixed + uint32_t(name.size()));
    Put16(b, uint32_t(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    return b;
}

// Twelve bytes are the regular size: 4 for the size itself, 4 for the colour and 2 each for
// location and midpoint.
Bytes ColourStopChunk(uint32_t colour, uint16_t location, uint16_t midpoint, uint32_t size = 12) {
    Bytes b;
    Put32(b, size);
    Put32(b, colour);
    Put16(b, location);
    Put16(b, midpoint);
    // Makes the chunk as long as it claims to be: 16 appends four filler bytes, while 11 cuts off
    // the midpoint's last byte.
    b.resize(size, 0xAB);
    return b;
}

Bytes OpacityStopChunk(uint8_t opacity, uint16_t location, uint16_t midpoint) {
    Bytes b;
    // 4 for the size itself, 1 for the opacity and 2 each for location and midpoint.
    Put32(b, 9);
    b.push_back(opacity);
    Put16(b, location);
    Put16(b, midpoint);
    return b;
}

// Block 24 with the fixed part of these values and the stop chunks as given.
Bytes GradientBlock(const std::string& name, uint8_t flag, uint16_t colours, uint16_t opacities, const Bytes& stops,
                    uint32_t nameBytes = ~0u) {
    // The fixed part is 39 bytes: size 4, name length 2, flag 1, four values 16, the double 8, and
    // four 16-bit fields 8. Changing a field below means changing this number too.
    Bytes b = NamePart(39, name);
    if (nameBytes != ~0u) b.resize(b.size() - name.size() + nameBytes, 'x');
    b.push_back(flag);
    for (uint32_t v : {1u, 2u, 3u, 4u}) Put32(b, v);
    uint64_t bits;
    const double value = 0.25;
    std::memcpy(&bits, &value, 8);
    // The double is stored low half first. For 0.25 the bits are 0x3FD0000000000000, so this half
    // is 0 and the next is 0x3FD00000.
    Put32(b, uint32_t(bits));
    Put32(b, uint32_t(bits >> 32));
    Put16(b, 7);       // wValue
    Put16(b, 0x2345);  // nValue16
    // The counts are parameters of their own and are not derived from the stop chunks, so a test
    // can claim more stops than the block holds.
    Put16(b, colours);
    Put16(b, opacities);
    Append(b, stops);
    return Block(24, b);
}

Bytes GreyBlock(const std::string& name, uint32_t w, uint32_t h, const Bytes& rest) {
    Bytes b = NamePart(14, name);
    Put32(b, w);
    Put32(b, h);
    Append(b, rest);
    return Block(22, b);
}

Bytes ImageBlock(const std::string& name, uint32_t w, uint32_t h, uint16_t depth, uint8_t grey, const Bytes& rest) {
    // 17 is the 14 of a grey image plus 2 for the bit depth and 1 for the grey byte.
    Bytes b = NamePart(17, name);
    Put32(b, w);
    Put32(b, h);
    Put16(b, depth);
    b.push_back(grey);
    // Everything after the fixed part comes ready made from the caller: the info chunk, a palette
    // block for indexed images, then the channels.
    Append(b, rest);
    return Block(23, b);
}

Bytes Table(uint16_t kind, uint32_t count, const Bytes& entries) {
    Bytes b;
    // The table's chunk is ten bytes: this size, the kind and the entry count. The count is taken
    // as given, so it can disagree with the entries that follow.
    Put32(b, 10);
    Put16(b, kind);
    Put32(b, count);
    Append(b, entries);
    return Block(21, b);
}

Bytes Bank(uint32_t count, const Bytes& tables) {
    Bytes b;
    // The bank's chunk is eight bytes, this size and the table count, so the first table starts 18
    // bytes into the bank block.
    Put32(b, 8);
    Put32(b, count);
    Append(b, tables);
    return Block(20, b);
}

// A document without layers (version 8 unless told), stored raw, with these blocks.
Bytes TableDocument(const Bytes& blocks, uint16_t version = 8) {
    SAttributes a;
    a.layers = 0;
    a.compression = 0;
    return Document(version, a, blocks);
}

// Holds the same values as GradientBlock writes: 1 to 4, 0.25, 7, and 0x2345 as the low half of
// value16. The byte-for-byte test relies on that, so the two must change together.
SGradient SkyGradient() {
    SGradient g;
    g.name = "Sky";
    g.flag = 1;
    for (uint32_t i = 0; i < 4; ++i) g.values[i] = i + 1;
    g.value = 0.25;
    g.value16 = 0x12345;  // the file keeps its low 16 bits
    g.word = 7;
    g.colours = {{0x00112233, 10, 50}};
    g.opacities = {{200, 4096, 50}};
    return g;
}

// --- Writing, byte for byte ---------------------------------------------------------

TEST_F(LmdTable, BankIsWrittenByteForByte) {
    SImageSource grey{"Grey"};
    ASSERT_EQ(grey.image.Create(3, 2, ePixelGrey8), eErrNone);
    FillPattern(grey.image, 1);
    SImageSource indexed{"Ink"};
    ASSERT_EQ(indexed.image.Create(3, 1, ePixelIndexed1), eErrNone);
    const RGBQUAD two[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    indexed.image.SetPalette(two, 2);
    {
        CLockedRow row(&indexed.image, 0);
        // The leftmost pixel sits in the highest bit: 0xA0 is 1010 0000.
        row.m_pRow[0] = 0xA0;  // pixels 1, 0, 1
    }
    STables t;
    t.gradients = {SkyGradient()};
    t.greys = {&grey};
    t.images = {&indexed};
    const SEncoded out = EncodeTables(t, 1);  // stored raw
    ASSERT_EQ(out.code, eErrNone);

    const Rows greyRows = RowsOf(grey.image);
    // The grey channel holds the rows back to back without padding, 3 + 3 = 6 bytes. The 8 passed
    // to RawChannel below matches two rows rounded up to four bytes each.
    Bytes greyData = greyRows[0];
    Append(greyData, greyRows[1]);
    Bytes palette;
    // The palette's chunk is its size, 8, and the number of colours; the colours follow with four
    // bytes each.
    Put32(palette, 8);
    Put32(palette, 2);
    Append(palette, {1, 2, 3, 0, 4, 5, 6, 0});
    Bytes imageRest = InfoChunk(1, 1);
    Append(imageRest, Block(2, palette));
    // The 1-bit row goes out whole: three pixels need a single byte, and three zero bytes fill the
    // row up to four.
    Append(imageRest, RawChannel(11, 0, {0xA0, 0, 0, 0}, 4));
    Bytes greyRest = InfoChunk(1, 1);
    Append(greyRest, RawChannel(10, 0, greyData, 8));
    Bytes stops = ColourStopChunk(0x00112233, 10, 50);
    Append(stops, OpacityStopChunk(200, 4096, 50));
    // Each kind of table takes its own entry block: kind 1 holds block 24, kind 2 block 22 and
    // kind 3 block 23.
    Bytes tables = Table(1, 1, GradientBlock("Sky", 1, 1, 1, stops));
    Append(tables, Table(2, 1, GreyBlock("Grey", 3, 2, greyRest)));
    Append(tables, Table(3, 1, ImageBlock("Ink", 3, 1, 1, 0, imageRest)));
    // Compared as hex text, so that a failure shows the differing bytes in readable form.
    EXPECT_EQ(Hex(TopLevelBlock(out.file, 20)), Hex(Bank(3, tables)));
    // The bank stands after the composite bank's place and before the layer bank.
    const Bytes file = out.file;
    const auto bank = std::search(file.begin(), file.end(), tables.begin(), tables.end());
    const Bytes layers = TopLevelBlock(file, 3);
    // A missing part cannot pass: tables that are not found give the file's size as their
    // position, and an absent layer bank gives 0.
    EXPECT_LT(bank - file.begin(), std::search(file.begin(), file.end(), layers.begin(), layers.end()) - file.begin());
}

// Which tables a bank holds follows from the counts alone, in kind order.
TEST_F(LmdTable, OnlyTablesWithEntriesAreWritten) {
    SImageSource a{"A"}, b{"B"};
    ASSERT_EQ(a.image.Create(2, 2, ePixelRGB24), eErrNone);
    ASSERT_EQ(b.image.Create(1, 1, ePixelGrey8), eErrNone);
    const struct {
        size_t gradients, greys, images;
        std::vector<std::pair<uint16_t, uint32_t>> tables;  // kind, entries
    } cases[] = {
        {0, 0, 0, {}},
        {0, 0, 2, {{3, 2}}},
        {1, 1, 1, {{1, 1}, {2, 1}, {3, 1}}},
        {2, 0, 1, {{1, 2}, {3, 1}}},
    };
    for (const auto& c : cases) {
        STables t;
        // The same entry is repeated as often as the case asks, since only the counts matter here.
        t.gradients.assign(c.gradients, SkyGradient());
        t.greys.assign(c.greys, &b);
        t.images.assign(c.images, &a);
        const SEncoded out = EncodeTables(t);
        ASSERT_EQ(out.code, eErrNone);
        const Bytes bank = TopLevelBlock(out.file, 20);
        // With all counts at zero there is no bank at all, not a bank holding zero tables.
        if (c.tables.empty()) {
            EXPECT_TRUE(bank.empty());
            continue;
        }
        // 10 bytes of block header and 8 of bank chunk.
        ASSERT_GE(bank.size(), 18u);
        // The table count starts at byte 14, after the header and the chunk's size. Its low byte
        // is enough for counts this small.
        EXPECT_EQ(bank[14], c.tables.size());
        size_t at = 18;
        for (const auto& [kind, entries] : c.tables) {
            ASSERT_LE(at + 20, bank.size());
            EXPECT_EQ(bank[at + 4], 21);
            // Within a table block the kind is at 14 and the entry count at 16, both behind the
            // ten-byte header and the four-byte chunk size.
            EXPECT_EQ(bank[at + 14] | bank[at + 15] << 8, kind);
            EXPECT_EQ(bank[at + 16], entries);
            // Steps over the header and the content. Three bytes of the length are read, which
            // covers tables below 16 MB.
            at += 10 + (bank[at + 6] | bank[at + 7] << 8 | bank[at + 8] << 16);
        }
        // The tables have to fill the bank exactly, with no bytes left over.
        EXPECT_EQ(at, bank.size());
    }
}

// --- Round trips ----------------------------------------------------------------------

void ExpectSamePicture(const SPicture& got, const SPicture& want, const std::string& what) {
    EXPECT_EQ(got.name, want.name) << what;
    EXPECT_EQ(got.format, want.format) << what;
    // Equal rows do not settle the size: at one bit per pixel, widths 9 and 16 both need two bytes
    // a row.
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_EQ(got.height, want.height) << what;
    EXPECT_EQ(got.rows, want.rows) << what;
    EXPECT_EQ(got.palette, want.palette) << what;
    EXPECT_EQ(got.transparencyFormat, want.transparencyFormat) << what;
    EXPECT_EQ(got.transparency, want.transparency) << what;
}

TEST_F(LmdTable, DocumentsWithEveryTableFilledRoundTrip) {
    // Images of every depth an entry keeps; `back` is the format it is read back in.
    struct SCase {
        EPixelFormat format;
        bool transparency;
        EPixelFormat back;
    };
    const SCase kinds[] = {
        {ePixelIndexed1, false, ePixelIndexed1},    {ePixelIndexed4, false, ePixelIndexed4},
        {ePixelIndexed8, false, ePixelIndexed8},    {ePixelIndexedAlpha8, false, ePixelIndexedAlpha8},
        {ePixelGrey8, false, ePixelGrey8},          {ePixelGreyAlpha8, false, ePixelGreyAlpha8},
        {ePixelRGB24, false, ePixelRGB24},          {ePixelRGBA32, false, ePixelRGBA32},
        {ePixelRGB48, false, ePixelRGB48},
        // A colour image's transparency becomes its alpha ...
        {ePixelRGB24, true, ePixelRGBA32},
        // ... and stays an image of its own where the image has no free alpha.
        {ePixelIndexed8, true, ePixelIndexed8},     {ePixelGrey8, true, ePixelGrey8},
        {ePixelRGBA32, true, ePixelRGBA32},         {ePixelRGB48, true, ePixelRGB48},
        {ePixelIndexed1, true, ePixelIndexed1},
    };
    // Owns the sources while the tables hold plain pointers to them. With unique_ptr those
    // pointers stay valid when this vector grows.
    std::vector<std::unique_ptr<SImageSource>> sources;
    STables t;
    for (size_t i = 0; i < std::size(kinds); ++i) {
        auto s = std::make_unique<SImageSource>();
        s->name = "image " + std::to_string(i);
        s->release = uint8_t(i % 3);  // release flags change nothing the host sees
        ASSERT_EQ(s->image.Create(13, 5, kinds[i].format), eErrNone);
        FillPattern(s->image, uint32_t(i));
        if (CPixelFormat(kinds[i].format).IsIndexed()) {
            // One colour per index value: 2, 16 or 256. The limit of 8 bits matters for indexed
            // pixels that also carry alpha, whose extra bits are not part of the index.
            std::vector<RGBQUAD> palette(size_t(1) << std::min(8, s->image.GetBitsPerPixel()));
            // Three components that run differently, so swapped components or entries show up. The
            // second wraps: entry 100 gets 300 - 256 = 44.
            for (size_t k = 0; k < palette.size(); ++k) palette[k] = {uint8_t(k), uint8_t(3 * k), uint8_t(255 - k), 0};
            s->image.SetPalette(palette.data(), int(palette.size()));
        }
        if (kinds[i].transparency) {
            ASSERT_EQ(s->transparency.Create(13, 5, ePixelGrey8), eErrNone);
            // A seed far from the image's own keeps the two patterns apart, so a mix-up of image
            // and transparency cannot go unnoticed.
            FillPattern(s->transparency, uint32_t(100 + i));
        }
        // The pointer has to be taken before the next line moves the owner away.
        t.images.push_back(s.get());
        sources.push_back(std::move(s));
    }
    for (int i = 0; i < 3; ++i) {
        auto s = std::make_unique<SImageSource>();
        // 512 characters must survive whole in a grey-image entry, while the gradient name below
        // is tested at 255.
        s->name = std::string(512, char('a' + i));
        s->release = uint8_t(i);
        // Widths 7, 8 and 9 cover rows that end just before, on and just after a multiple of four
        // bytes.
        ASSERT_EQ(s->image.Create(7 + i, 3, ePixelGrey8), eErrNone);
        FillPattern(s->image, uint32_t(50 + i));
        t.greys.push_back(s.get());
        sources.push_back(std::move(s));
    }
    // A gradient with no stops at all, so both counts are zero and no list is handed over.
    SGradient plain;
    plain.name = "plain";
    SGradient many = SkyGradient();
    many.name = std::string(255, 'g');
    // Forty stops are added to the one from SkyGradient, so both lists hold 41. The largest
    // opacity is 39 * 6 = 234, which still fits a byte.
    for (uint16_t k = 0; k < 40; ++k) {
        many.colours.push_back({0x01020300u + k, uint16_t(100 * k), uint16_t(k)});
        many.opacities.push_back({uint8_t(k * 6), uint16_t(4096 - k), 50});
    }
    t.gradients = {SkyGradient(), plain, many};

    // Code 1 stores the data raw; all three codes must give back the same entries.
    for (int32_t compression : {1, 8, 9}) {
        const SEncoded out = EncodeTables(t, compression);
        ASSERT_EQ(out.code, eErrNone) << compression;
        const SDecodedTables d = DecodeTables(out.file);
        ASSERT_EQ(d.code, eErrNone) << compression;
        EXPECT_EQ(d.report.nWarnings, 0u);

        ASSERT_EQ(d.gradients.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            SGradient want = t.gradients[i];
            // The file keeps 16 bits, so 0x12345 is expected back as 0x2345.
            want.value16 &= 0xFFFF;
            const SGradient& got = d.gradients[i];
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.flag, want.flag);
            EXPECT_EQ(0, std::memcmp(got.values, want.values, sizeof want.values));
            EXPECT_EQ(got.value, want.value);
            EXPECT_EQ(got.value16, want.value16);
            EXPECT_EQ(got.word, want.word);
            EXPECT_EQ(got.colours, want.colours);
            EXPECT_EQ(got.opacities, want.opacities);
        }
        ASSERT_EQ(d.greys.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            ExpectSamePicture(d.greys[i], Capture(t.greys[i]->name.c_str(), t.greys[i]->image, nullptr), "grey");
        ASSERT_EQ(d.images.size(), std::size(kinds));
        for (size_t i = 0; i < std::size(kinds); ++i) {
            const SImageSource& s = *t.images[i];
            SPicture want = Capture(s.name.c_str(), s.image, &s.transparency);
            // Only the 24-bit image with transparency comes back in another format, so its
            // expected rows are rebuilt here.
            if (kinds[i].back != kinds[i].format) {
                // Three colour components, then the transparency as the fourth byte.
                want.format = kinds[i].back;
                for (size_t y = 0; y < want.rows.size(); ++y) {
                    Bytes row;
                    for (size_t x = 0; x < 13; ++x) {
                        // Pixel x takes bytes 3x to 3x + 2 of the source row and then its
                        // transparency byte: pixel 2 is made from bytes 6, 7, 8 and transparency
                        // byte 2.
                        row.insert(row.end(), want.rows[y].begin() + long(3 * x), want.rows[y].begin() + long(3 * x + 3));
                        row.push_back(want.transparency[y][x]);
                    }
                    want.rows[y] = row;
                }
                // The transparency now lives in the alpha, so none may be delivered on its own.
                want.transparency.clear();
                want.transparencyFormat = ePixelNone;
            }
            ExpectSamePicture(d.images[i], want, s.name + " code " + std::to_string(compression));
        }
    }
}

// --- The host's answers ----------------------------------------------------------------

TEST_F(LmdTable, HostRefusalsComeBack) {
    SImageSource rgb{"rgb"};
    ASSERT_EQ(rgb.image.Create(4, 4, ePixelRGB24), eErrNone);
    STables t;
    t.gradients = {SkyGradient(), SkyGradient()};
    t.greys = {};
    t.images = {&rgb, &rgb};
    // All the read cases below start from this one good file, so any failure in them comes from
    // the host's answers.
    const SEncoded good = EncodeTables(t);
    ASSERT_EQ(good.code, eErrNone);

    // Reading: a delivery that fails on the second entry keeps the first delivered.
    const struct {
        const char* what;
        HostSetup setup;
        QuorErrorCode code;
        size_t gradients, images;
    } reads[] = {
        {"second gradient refused",
         [](CTestHost& h) {
             // The callback outlives this setup function and std::function may copy it, so the
             // counter is shared on the heap; a local variable would be gone by the first call.
             auto n = std::make_shared<int>(0);
             h.On(&tSFILECALLBACKS::lpfnPutTableEntryA, [n](void* p) {
                      // The stop lists belong to the host from the moment of the call, also when
                      // it refuses the entry, so they are freed before the answer. This callback
                      // stands in for the collecting one, which is why the case expects no
                      // gradients in the list.
                      lmd::ReleaseGradientStops(static_cast<SGradientEntry*>(p)->gradGradient);
                      return ++*n == 2 ? CErrorAutoThrow(eErrUserAbort) : CErrorAutoThrow();
                  });
         },
         eErrUserAbort, 0, 0},
        {"image refused", [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnPutTableEntryC, eErrOutOfMemory); },
         eErrOutOfMemory, 2, 0},
        {"no gradient delivery", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutTableEntryA); },
         eErrInvalidParameter, 0, 0},
        {"no image delivery", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutTableEntryC); },
         eErrInvalidParameter, 2, 0},
    };
    for (const auto& r : reads) {
        const SDecodedTables d = DecodeTables(good.file, r.setup);
        EXPECT_EQ(d.code, r.code) << r.what;
        // Gradients are delivered before images: a refusal in the image table leaves both
        // gradients in place.
        EXPECT_EQ(d.gradients.size(), r.gradients) << r.what;
        EXPECT_EQ(d.images.size(), r.images) << r.what;
    }
    // Without the image wanted no table callback is called.
    const SDecodedTables skipped =
        DecodeTables(good.file, [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false); });
    EXPECT_EQ(skipped.code, eErrNone);
    // The count, fetch and delivery callbacks of the tables all have "TableEntry" in their names,
    // so one search covers them.
    for (const std::string& call : skipped.calls) EXPECT_EQ(call.find("TableEntry"), std::string::npos) << call;

    // Writing: the host's code comes back and no document is left.
    const struct {
        const char* what;
        HostSetup setup;
        QuorErrorCode code;
    } writes[] = {
        {"count refused", [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetTableEntryCountB, eErrFileRead); },
         eErrFileRead},
        {"no count", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetTableEntryCountC); }, eErrInvalidParameter},
        {"image fetch refused", [](CTestHost& h) { h.FailWith(&tSFILECALLBACKS::lpfnGetTableEntryC, eErrUserAbort); },
         eErrUserAbort},
        {"no gradient fetch", [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetTableEntryA); },
         eErrInvalidParameter},
        {"second gradient refused after handing its stops",
         [](CTestHost& h) {
             auto n = std::make_shared<int>(0);
             h.On(&tSFILECALLBACKS::lpfnGetTableEntryA, [n](void* p) {
                      // The record is filled even on the call that fails, so the writer holds two
                      // stop lists together with an error code and has to release them. The leak
                      // report in EncodeTables checks that.
                      FillRecord(SkyGradient(), static_cast<SGradientEntry*>(p)->gradGradient);
                      return ++*n == 2 ? CErrorAutoThrow(eErrOutOfMemory) : CErrorAutoThrow();
                  });
         },
         eErrOutOfMemory},
    };
    for (const auto& w : writes) {
        const SEncoded out = EncodeTables(t, 9, w.setup);
        EXPECT_EQ(out.code, w.code) << w.what;
        // Empty covers both a file that is gone and a file without content.
        EXPECT_TRUE(out.file.empty()) << w.what;
    }
}

// Entries the reader could not take back as they were are refused before
// any of their bytes is written.
TEST_F(LmdTable, EntriesTheReaderCannotTakeBackAreRefused) {
    struct SCase {
        const char* what;
        // Selects the writer under test: true for the grey-image entry, false for the image entry.
        bool grey;
        EPixelFormat format;
        EPixelFormat transparency;
        QuorErrorCode code;
    };
    const SCase cases[] = {
        {"24-bit grey-image entry", true, ePixelRGB24, ePixelNone, eErrInvalidParameter},
        {"indexed grey-image entry", true, ePixelIndexed8, ePixelNone, eErrInvalidParameter},
        {"grey-image entry without image", true, ePixelNone, ePixelNone, eErrInvalidParameter},
        {"image entry without image", false, ePixelNone, ePixelNone, eErrInvalidParameter},
        {"64-bit image", false, ePixelRGBA64, ePixelNone, eErrNotSupported},
        {"16-bit grey image", false, ePixelGrey16, ePixelNone, eErrNotSupported},
        {"premultiplied image", false, ePixelRGBA32Premultiplied, ePixelNone, eErrNotSupported},
        {"colour transparency", false, ePixelRGB24, ePixelRGB24, eErrInvalidParameter},
    };
    for (const SCase& c : cases) {
        SImageSource s{"x"};
        if (c.format != ePixelNone) {
            ASSERT_EQ(s.image.Create(4, 4, c.format), eErrNone) << c.what;
        }
        if (c.transparency != ePixelNone) {
            ASSERT_EQ(s.transparency.Create(4, 4, c.transparency), eErrNone);
        }
        // The entry writers are called directly on a memory file, because its size shows whether
        // any byte went out before the refusal. Through EncodeLMD the failed document would not be
        // there to look at.
        CQFileMemory file;
        file.Open(vcQFile::eOpenWrite);
        lmd::SLmdWriteContext context;
        context.pFile = &file;
        SGreyImageEntry grey;
        SImageEntry image;
        try {
            if (c.grey) {
                // A case without a format leaves the entry's image empty, which is the very thing
                // it tests.
                if (s.image.HasStorage()) grey.itImage.ShareStorage(s.image);
                lmd::WriteGreyImageEntry(context, grey);
            } else {
                if (s.image.HasStorage()) image.itImage.ShareStorage(s.image);
                if (s.transparency.HasStorage()) image.itTransparency.ShareStorage(s.transparency);
                lmd::WriteImageEntry(context, image);
            }
            // Reached only if the writer did not throw.
            ADD_FAILURE() << c.what << " was written";
        } catch (const CQException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.what;
        }
        // Size 0 proves that the check comes before the block header is written.
        EXPECT_EQ(file.GetFileSize(), 0u) << c.what;
        file.Close();
    }
    // A stop count without its list, or with a list shorter than it says.
    for (uint16_t listed : {0, 2}) {
        CQFileMemory file;
        file.Open(vcQFile::eOpenWrite);
        lmd::SLmdWriteContext context;
        context.pFile = &file;
        SGradientEntry entry;
        // For 0 the handle stays empty; for 2 the block has 16 bytes, while the count of 3 below
        // would need 24.
        if (listed) entry.gradGradient.hColorStops = StopBlock(Bytes(8 * listed)).Detach();
        entry.gradGradient.wColorStopCount = 3;
        try {
            lmd::WriteGradientEntry(context, entry.gradGradient);
            ADD_FAILURE() << "written";
        } catch (const CQException& e) {
            EXPECT_EQ(e.GetCode(), eErrInvalidParameter);
        }
        EXPECT_EQ(file.GetFileSize(), 0u);
        // The writer threw and did not take the list over, so the test still owns it and must free
        // it.
        lmd::ReleaseGradientStops(entry.gradGradient);
        file.Close();
    }
}

// The flag byte is 1 only for a flag of exactly 1.
TEST_F(LmdTable, GradientFlagIsWrittenAsOneOrZero) {
    for (uint8_t flag : {0, 1, 2, 255}) {
        // Among these values only 1 is stored as 1; 2 and 255 become 0 although they are not zero.
        SGradient g = SkyGradient();
        g.flag = flag;
        STables t;
        t.gradients = {g};
        const SEncoded out = EncodeTables(t);
        ASSERT_EQ(out.code, eErrNone);
        const Bytes bank = TopLevelBlock(out.file, 20);
        // Bank header and chunk, table header and chunk, entry header, size and name length, "Sky".
        ASSERT_GT(bank.size(), 18u + 20 + 16 + 3);
        // Byte 57 of the bank: 18 for the bank, 20 for the table, 16 for the entry's header, size
        // and name length, and 3 for the name.
        EXPECT_EQ(bank[18 + 20 + 16 + 3], flag == 1 ? 1 : 0) << int(flag);
    }
}

// --- Reading blocks by hand -----------------------------------------------------------------

Bytes GreyEntry(const std::string& name) {
    // A complete entry of 3 by 1 pixels with the values 9, 8, 7. The final 4 matches that row
    // rounded up to four bytes.
    Bytes rest = InfoChunk(1, 1);
    Append(rest, RawChannel(10, 0, {9, 8, 7}, 4));
    return GreyBlock(name, 3, 1, rest);
}

TEST_F(LmdTable, ReaderTakesWhatTheFormatAllows) {
    // A table of an unknown kind is passed over with a warning; the next is read.
    {
        // The table of kind 7 claims three entries, but its content is only filler. It can be
        // passed over because its block length alone says where the next table starts.
        const Bytes doc = TableDocument(Bank(2, Table(7, 3, Bytes(25, 0xCC)) + Table(2, 1, GreyEntry("next"))));
        const SDecodedTables d = DecodeTables(doc);
        ASSERT_EQ(d.code, eErrNone);
        EXPECT_EQ(d.report.nWarnings, 1u);
        EXPECT_EQ(d.report.dwWarnings[0], 342u);
        ASSERT_EQ(d.greys.size(), 1u);
        EXPECT_EQ(d.greys[0].name, "next");
        EXPECT_EQ(d.greys[0].rows, (Rows{{9, 8, 7}}));
    }
    // An empty table delivers nothing; bytes after a table's entries are passed over.
    {
        const Bytes doc =
            TableDocument(Bank(2, Table(2, 0, {}) + Table(2, 1, GreyEntry("g") + Bytes(5, 0))) + Block(40, {}));
        const SDecodedTables d = DecodeTables(doc);
        ASSERT_EQ(d.code, eErrNone);
        // The empty table and the five trailing bytes cause neither an entry nor a warning.
        EXPECT_EQ(d.greys.size(), 1u);
        EXPECT_EQ(d.report.nWarnings, 1u);  // block 40 only
    }
    // A stored name of 300 bytes: 255 characters kept, the fixed part read after all 300.
    {
        const std::string name(300, 'n');
        Bytes stops = ColourStopChunk(0xFF, 1, 2, 16);  // a longer stop chunk's extra bytes are ignored
        Append(stops, ColourStopChunk(0xEE, 3, 4));
        const SDecodedTables d = DecodeTables(TableDocument(Bank(1, Table(1, 1, GradientBlock(name, 5, 2, 0, stops)))));
        ASSERT_EQ(d.code, eErrNone);
        ASSERT_EQ(d.gradients.size(), 1u);
        EXPECT_EQ(d.gradients[0].name, std::string(255, 'n'));
        // The block stores 5, and the flag comes back as plain 1.
        EXPECT_EQ(d.gradients[0].flag, 1);
        EXPECT_EQ(d.gradients[0].value, 0.25);
        EXPECT_EQ(d.gradients[0].value16, 0x2345u);
        EXPECT_EQ(d.gradients[0].colours, (std::vector<SColourStop>{{0xFF, 1, 2}, {0xEE, 3, 4}}));
    }
    // A 32-bit image stored as three colour channels shows alpha 0; a 24-bit
    // one with one channel shows the other components white.
    {
        Bytes rest32 = InfoChunk(1, 3);
        // The channels arrive as types 1, 2, 3, but pixel bytes run the other way: type 1 fills
        // the third byte of a pixel and type 3 the first. The first pixel of 1, 2, 3 thus reads 3,
        // 2, 1 with 0 as alpha.
        for (uint16_t type : {1, 2, 3}) Append(rest32, RawChannel(11, type, {uint8_t(type), uint8_t(10 + type)}, 8));
        Bytes rest24 = InfoChunk(1, 1);
        // Only type 1 is present, so 5 and 6 land in the third byte of their pixels and the other
        // two bytes stay at 255.
        Append(rest24, RawChannel(11, 1, {5, 6}, 8));
        const SDecodedTables d = DecodeTables(TableDocument(
            Bank(1, Table(3, 2, ImageBlock("a", 2, 1, 32, 0, rest32) + ImageBlock("b", 2, 1, 24, 0, rest24)))));
        ASSERT_EQ(d.code, eErrNone);
        ASSERT_EQ(d.images.size(), 2u);
        EXPECT_EQ(d.images[0].format, ePixelRGBA32);
        EXPECT_EQ(d.images[0].rows, (Rows{{3, 2, 1, 0, 13, 12, 11, 0}}));
        EXPECT_EQ(d.images[1].format, ePixelRGB24);
        EXPECT_EQ(d.images[1].rows, (Rows{{255, 255, 5, 255, 255, 6}}));
    }
    // A channel of another bitmap type inside an entry is passed over whole.
    {
        // The channel count of 2 includes the one that is passed over.
        Bytes rest = InfoChunk(1, 2);
        // Bitmap type 4 is not the 10 a grey-image entry uses, so its values 1, 2, 3 must not
        // reach the picture.
        Append(rest, RawChannel(4, 0, {1, 2, 3}, 4));
        Append(rest, RawChannel(10, 0, {4, 5, 6}, 4));
        const SDecodedTables d = DecodeTables(TableDocument(Bank(1, Table(2, 1, GreyBlock("o", 3, 1, rest)))));
        ASSERT_EQ(d.code, eErrNone);
        ASSERT_EQ(d.greys.size(), 1u);
        EXPECT_EQ(d.greys[0].rows, (Rows{{4, 5, 6}}));
    }
}

// Damaged and hostile banks: the code, no delivery of the damaged entry, and
// no allocation the file cannot justify.
TEST_F(LmdTable, DamagedBanksFailCleanly) {
    const Bytes grey = GreyEntry("g");
    // Eleven bytes are one short of a full colour stop.
    Bytes badStop = ColourStopChunk(1, 2, 3, 11);
    const struct {
        const char* what;
        Bytes blocks;
        QuorErrorCode code;
    } cases[] = {
        {"bank shorter than its chunk", Block(20, Bytes(7, 0)), eErrBadNativeData},
        {"bank chunk of 4 bytes", Block(20, {4, 0, 0, 0, 1, 0, 0, 0}), eErrBadNativeData},
        {"more tables than the bank holds", Bank(0xFFFFFFFF, Table(2, 1, grey)), eErrBadNativeData},
        {"another block in place of a table", Bank(1, Block(22, Bytes(20, 0))), eErrBadNativeData},
        {"table chunk of 8 bytes", Bank(1, Block(21, {8, 0, 0, 0, 2, 0, 1, 0})), eErrBadNativeData},
        {"table past its bank", Block(20, Bytes{8, 0, 0, 0, 1, 0, 0, 0, '~', 'B', 'K', 0, 21, 0, 100, 0, 0, 0}), eErrBadNativeData},
        {"more entries than the table holds", Bank(1, Table(2, 0xFFFFFFFF, grey)), eErrBadNativeData},
        {"entry of the wrong kind", Bank(1, Table(3, 1, grey)), eErrBadNativeData},
        {"grey entry chunk shorter than its name", Bank(1, Table(2, 1, Block(22, NamePart(4, "abcdef")))), eErrBadNativeData},
        {"grey entry of width 0", Bank(1, Table(2, 1, GreyBlock("z", 0, 1, InfoChunk(1, 0)))), eErrInvalidParameter},
        {"grey entry of a huge size", Bank(1, Table(2, 1, GreyBlock("h", 0x7FFFFFFF, 0x7FFFFFFF, InfoChunk(1, 1) + RawChannel(10, 0, {1}, 1)))), eErrBadNativeData},
        {"grey entry without its channels", Bank(1, Table(2, 1, GreyBlock("c", 3, 1, InfoChunk(1, 40000)))), eErrBadNativeData},
        {"colour stop chunk of 11 bytes", Bank(1, Table(1, 1, GradientBlock("s", 1, 1, 0, badStop))), eErrBadNativeData},
        {"stop counts the block cannot hold", Bank(1, Table(1, 1, GradientBlock("s", 1, 0xFFFF, 0xFFFF, ColourStopChunk(1, 2, 3)))), eErrBadNativeData},
        {"opacity stops missing", Bank(1, Table(1, 1, GradientBlock("s", 1, 1, 2, ColourStopChunk(1, 2, 3)))), eErrBadNativeData},
        {"image of bit depth 2", Bank(1, Table(3, 1, ImageBlock("d", 1, 1, 2, 0, InfoChunk(1, 1)))), eErrBadNativeData},
        {"indexed image without its palette", Bank(1, Table(3, 1, ImageBlock("p", 1, 1, 8, 0, InfoChunk(1, 1) + RawChannel(11, 0, {1}, 4)))), eErrBadNativeData},
        {"palette larger than its block", Bank(1, Table(3, 1, ImageBlock("p", 1, 1, 8, 0, InfoChunk(1, 0) + Block(2, {8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F})))), eErrBadNativeData},
        {"channel stored past its entry", Bank(1, Table(2, 1, GreyBlock("c", 3, 1, InfoChunk(1, 1) + Block(5, {16, 0, 0, 0, 0xFF, 0xFF, 0, 0, 4, 0, 0, 0, 10, 0, 0, 0})))), eErrBadNativeData},
    };
    for (const auto& c : cases) {
        const Bytes doc = TableDocument(c.blocks);
        WriteSeed(std::string("table_") + c.what, doc);
        // Clears what earlier allocations left in the record, so that the largest one measured
        // below belongs to this decode.
        qmm_test::Reset();
        const SDecodedTables d = DecodeTables(doc);
        EXPECT_EQ(d.code, c.code) << c.what;
        // The limit is 1 MiB. The entry of 0x7FFFFFFF by 0x7FFFFFFF pixels, for instance, must be
        // refused before a buffer of that size is requested.
        EXPECT_LT(qmm_test::LargestAllocation(), size_t(1) << 20) << c.what;
        // Only the one good entry of some cases reaches the host, before the damage is found.
        const bool good = std::string(c.what).rfind("more ", 0) == 0;
        EXPECT_EQ(d.greys.size() + d.gradients.size() + d.images.size(), good ? 1u : 0u) << c.what;
    }
}

// Every cut through a document with all three tables, and every failed
// allocation, ends in a code and leaves nothing behind.
TEST_F(LmdTable, TruncatedDocumentsAndFailedAllocations) {
    SImageSource indexed{"i"}, grey{"g"};
    ASSERT_EQ(indexed.image.Create(5, 3, ePixelIndexed8), eErrNone);
    ASSERT_EQ(indexed.transparency.Create(5, 3, ePixelGrey8), eErrNone);
    ASSERT_EQ(grey.image.Create(4, 2, ePixelGrey8), eErrNone);
    STables t;
    t.gradients = {SkyGradient()};
    t.greys = {&grey};
    t.images = {&indexed};
    const SEncoded out = EncodeTables(t);
    ASSERT_EQ(out.code, eErrNone);
    WriteSeed("tables_all_kinds", out.file);
    const Bytes bank = TopLevelBlock(out.file, 20);
    // Locates the bank in the file by its bytes, because TopLevelBlock returns a copy without its
    // position.
    const size_t bankAt = size_t(std::search(out.file.begin(), out.file.end(), bank.begin(), bank.end()) - out.file.begin());
    // A cut inside the bank's header leaves a tail the block loop does not read.
    for (size_t cut = bankAt + 10; cut < bankAt + bank.size(); ++cut) {
        // The cuts run from just behind the bank's header to one byte before its end, so the
        // header always promises more than the file has.
        const SDecodedTables d = DecodeTables(Prefix(out.file, cut));
        EXPECT_NE(d.code, eErrNone) << cut;
    }
    for (int64_t n = 1;; ++n) {
        // Lets the failure happen one allocation later on each turn, which takes it through the
        // whole decode step by step.
        qmm_test::FailAllocationAfter(n);
        const SDecodedTables d = DecodeTables(out.file);
        // The hook is switched off before anything is checked, so later allocations are not hit by
        // it.
        qmm_test::FailAllocationAfter(0);
        // A decode that succeeds has needed fewer allocations than n, so every failing place has
        // been visited.
        if (d.code == eErrNone) break;
        EXPECT_EQ(d.code, eErrOutOfMemory) << n;
        // Ends the test should the decode never succeed, instead of looping for ever.
        ASSERT_LT(n, 500);
    }
}

#ifdef KFF_TOOL
// The host tool counts the entries of each table.
TEST_F(LmdTable, KffInfoCountsTheEntries) {
    SImageSource grey{"g"};
    ASSERT_EQ(grey.image.Create(4, 2, ePixelGrey8), eErrNone);
    STables t;
    // The three tables get different counts, 2, 1 and 3, so that swapped numbers in the tool's
    // output would be noticed.
    t.gradients = {SkyGradient(), SkyGradient()};
    t.greys = {&grey};
    t.images = {&grey, &grey, &grey};
    const SEncoded out = EncodeTables(t);
    ASSERT_EQ(out.code, eErrNone);
    CTempDir dir;
    const std::string path = dir.File("t.lmd");
    kff_test::WriteBytes(path, out.file);
    const std::string text = RunKff("info '" + path + "'");
    EXPECT_NE(text.find("tables:         2 gradients, 1 grey images, 3 images"), std::string::npos) << text;
    const std::string json = RunKff("info --json '" + path + "'");
    EXPECT_NE(json.find("\"tables\": {\"gradients\": 2, \"greyImages\": 1, \"images\": 3}"), std::string::npos) << json;
}
#endif

}  // namespace

// Versions 4 and 5: version 4 has no table bank; version 5 keeps the grey-image
// and image tables (no gradients), an image's transparency apart from its image.
TEST_F(LmdTable, TablesOfVersions4And5) {
    SImageSource grey("grey"), rgb("rgb"), indexed("indexed");
    ASSERT_EQ(grey.image.Create(3, 2, ePixelGrey8), eErrNone);
    FillPattern(grey.image, 1);
    ASSERT_EQ(rgb.image.Create(2, 2, ePixelRGB24), eErrNone);
    FillPattern(rgb.image, 2);
    ASSERT_EQ(rgb.transparency.Create(2, 2, ePixelGrey8), eErrNone);
    FillPattern(rgb.transparency, 3);
    ASSERT_EQ(indexed.image.Create(3, 1, ePixelIndexed8), eErrNone);
    FillPattern(indexed.image, 4);
    ASSERT_EQ(indexed.transparency.Create(3, 1, ePixelGrey8), eErrNone);
    FillPattern(indexed.transparency, 5);
    STables t;
    t.gradients.push_back(SkyGradient());
    t.greys.push_back(&grey);
    t.images = {&rgb, &indexed};

    const SEncoded v4 = EncodeTables(t, 9, nullptr, 4);
    ASSERT_EQ(v4.code, eErrNone);
    // Version 4 drops the tables without an error, and the check below shows that the host is not
    // even asked for their counts.
    EXPECT_TRUE(TopLevelBlock(v4.file, 20).empty());
    for (const char* count : {"lpfnGetTableEntryCountA", "lpfnGetTableEntryCountB", "lpfnGetTableEntryCountC"})
        EXPECT_EQ(std::count(v4.calls.begin(), v4.calls.end(), count), 0) << count;

    const SEncoded v5 = EncodeTables(t, 9, nullptr, 5);
    ASSERT_EQ(v5.code, eErrNone);
    // Version 5 does not ask for gradients, so the one in t is left out silently.
    EXPECT_EQ(std::count(v5.calls.begin(), v5.calls.end(), "lpfnGetTableEntryCountA"), 0);
    const Bytes bank = TopLevelBlock(v5.file, 20);
    ASSERT_GE(bank.size(), 18u);
    EXPECT_EQ(bank[14], 2);  // two tables: grey images and images
    const SDecodedTables d = DecodeTables(v5.file);
    ASSERT_EQ(d.code, eErrNone);
    EXPECT_TRUE(d.gradients.empty());
    ASSERT_EQ(d.greys.size(), 1u);
    ExpectSamePicture(d.greys[0], Capture("grey", grey.image, nullptr), "grey");
    ASSERT_EQ(d.images.size(), 2u);
    // Unlike in version 8, the 24-bit image keeps its format and its transparency comes back as a
    // separate grey image.
    EXPECT_EQ(d.images[0].format, ePixelRGB24);
    EXPECT_EQ(d.images[0].rows, RowsOf(rgb.image));
    EXPECT_EQ(d.images[0].transparencyFormat, ePixelGrey8);
    EXPECT_EQ(d.images[0].transparency, RowsOf(rgb.transparency));
    EXPECT_EQ(d.images[1].format, ePixelIndexed8);
    EXPECT_EQ(d.images[1].rows, RowsOf(indexed.image));
    EXPECT_EQ(d.images[1].transparency, RowsOf(indexed.transparency));

    // The entries as read go out again as version 8 and come back the same.
    std::vector<std::unique_ptr<SImageSource>> sources;
    auto sourceOf = [&](const SPicture& p) {
        auto source = std::make_unique<SImageSource>(p.name);
        // A lambda of its own because ASSERT_EQ returns from the function it stands in, which only
        // works where nothing is returned; sourceOf returns a pointer.
        auto fill = [](CRowIterator& it, EPixelFormat format, int w, int h, const Rows& rows) {
            ASSERT_EQ(it.Create(w, h, format), eErrNone);
            for (int y = 0; y < h; ++y) {
                CLockedRow row(&it, y);
                std::memcpy(row.m_pRow, rows[size_t(y)].data(), rows[size_t(y)].size());
            }
        };
        fill(source->image, p.format, p.width, p.height, p.rows);
        if (!p.palette.empty()) {
            std::vector<RGBQUAD> entries;
            // A captured colour has its first component in the lowest byte, so the shifts of 0, 8
            // and 16 restore the RGBQUAD members in order.
            for (uint32_t c : p.palette) entries.push_back({uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
            source->image.SetPalette(entries.data(), int(entries.size()));
        }
        if (p.transparencyFormat != ePixelNone)
            fill(source->transparency, p.transparencyFormat, p.width, p.height, p.transparency);
        sources.push_back(std::move(source));
        // The local owner was moved from on the line above, so the pointer has to come from the
        // vector.
        return sources.back().get();
    };
    STables again;
    for (const SPicture& p : d.greys) again.greys.push_back(sourceOf(p));
    for (const SPicture& p : d.images) again.images.push_back(sourceOf(p));
    const SEncoded v8 = EncodeTables(again, 9, nullptr, 8);
    ASSERT_EQ(v8.code, eErrNone);
    const SDecodedTables back = DecodeTables(v8.file);
    ASSERT_EQ(back.code, eErrNone);
    ASSERT_EQ(back.greys.size(), 1u);
    ExpectSamePicture(back.greys[0], d.greys[0], "grey as version 8");
    ASSERT_EQ(back.images.size(), 2u);
    // Version 8 reads a 24-bit image with its transparency back as one RGBA image.
    EXPECT_EQ(back.images[0].format, ePixelRGBA32);
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 2; ++x) {
            // The first three bytes of an RGBA pixel must equal the three bytes version 5 gave:
            // pixel 1 compares bytes 4 to 6 with bytes 3 to 5.
            EXPECT_EQ(Bytes(back.images[0].rows[y].begin() + long(4 * x), back.images[0].rows[y].begin() + long(4 * x + 3)),
                      Bytes(d.images[0].rows[y].begin() + long(3 * x), d.images[0].rows[y].begin() + long(3 * x + 3)));
            // The fourth byte is what version 5 delivered as separate transparency.
            EXPECT_EQ(back.images[0].rows[y][4 * x + 3], d.images[0].transparency[y][x]);
        }
    // Indexed pixels have no room for alpha, so here the transparency stays an image of its own in
    // version 8 too.
    ExpectSamePicture(back.images[1], d.images[1], "indexed as version 8");

    // A gradient table in a version-5 file is passed over with a warning, the next read.
    const Bytes grad = TableDocument(Bank(2, Table(1, 1, Bytes(12, 0)) + Table(2, 1, GreyEntry("after"))), 5);
    const SDecodedTables skipped = DecodeTables(grad);
    ASSERT_EQ(skipped.code, eErrNone);
    EXPECT_TRUE(skipped.gradients.empty());
    EXPECT_EQ(skipped.report.nWarnings, 1u);
    ASSERT_EQ(skipped.greys.size(), 1u);
    EXPECT_EQ(skipped.greys[0].name, "after");

    // No 48-bit entries in these versions, either way.
    Bytes rest = InfoChunk(1, 3);
    for (uint16_t type : {1, 2, 3}) Append(rest, RawChannel(11, type, {1, 2, 3, 4}, 8));
    const Bytes wide = TableDocument(Bank(1, Table(3, 1, ImageBlock("w", 2, 1, 48, 0, rest))), 5);
    // The two directions report different codes: the reader calls the depth an invalid parameter,
    // the writer below says it is not supported.
    EXPECT_EQ(DecodeTables(wide).code, eErrInvalidParameter);
    SImageSource deep("deep");
    ASSERT_EQ(deep.image.Create(2, 2, ePixelRGB48), eErrNone);
    STables w;
    w.images = {&deep};
    EXPECT_EQ(EncodeTables(w, 9, nullptr, 5).code, eErrNotSupported);
}
