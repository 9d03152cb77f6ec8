/*
 * Builds metafiles in memory record by record, plays or enumerates them through the GDI calls, and
 * checks the return values, handles and pixels that result. CWmfBuilder and CEmfBuilder gather
 * records whose parameters come from CWords and CFields, and Make or Bytes turns them into a
 * metafile. Drawing tests play into a CCanvas and then either count pixels of one colour or repeat
 * the drawing with direct calls on a second canvas and compare the two. Tests of damaged records
 * go past the enumeration and hand single records to the player with a CLooseTable as their handle
 * table. The fixture's object check starts before each test body and finishes after it, so a test
 * deletes what it makes and puts back old selections before it returns.
 */
#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/FontCache.h"
#include "platform/gdi/Metafile.h"
#include "platform/gdi/MetafileRecords.h"
#include "platform/tests/GdiTestSupport.h"
#include "platform/tests/MetafileTestSupport.h"

using namespace metafile_test;

namespace {

// The colour an untouched canvas pixel reads as: a 40 x 40 canvas on which nothing was drawn
// counts 1600 of it.
constexpr COLORREF kWhite = RGB(255, 255, 255);
// A COLORREF has red in its low byte, so this is 0x000000FF, while a red pixel of the 32-bit DIBs
// built by hand below is written 0x00FF0000. Mixing the two forms swaps red and blue.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// gtest makes a new fixture for each TEST_F, so Start and Finish bracket one test body. TearDown
// also runs when an ASSERT leaves the body early, with whatever handles the body still held at
// that point.
class Metafile : public ::testing::Test {
protected:
    void SetUp() override { m_oCheck.Start(); }
    void TearDown() override { m_oCheck.Finish(); }
    gdi_test_support::CObjectCheck m_oCheck;
};

// A solid brush and a null pen, selected, as records.
CWmfBuilder& SolidFill(CWmfBuilder& b, COLORREF colour) {
    // Only the two creation records are added here; callers select the objects with their own
    // META_SELECTOBJECT records. The brush comes first, so in an empty table it lands in slot 0
    // and the pen in slot 1, and tests that name slots depend on that order.
    b.Add(META_CREATEBRUSHINDIRECT, CWords{}.Word(BS_SOLID).Long(colour).Word(0));
    // With a null pen a shape has no outline, so pixel counts see the fill alone. The pen's width
    // is a point of two words, of which the second is 0 here, and the colour follows as a long.
    b.Add(META_CREATEPENINDIRECT, CWords{PS_NULL, 0, 0}.Long(0));
    return b;
}

// Writes the 18 bytes of a METAHEADER: type, header length in words, version, file length in
// words, number of objects, largest record and a last zero word. The cases below pass 12 as the
// file length, which is these 9 words and an end record of 3.
std::vector<uint8_t> WmfHeader(uint16_t type, uint16_t words, uint16_t version, uint32_t size) {
    std::vector<uint8_t> out;
    Put16(out, type);
    Put16(out, words);
    Put16(out, version);
    Put32(out, size);
    Put16(out, 0);
    Put32(out, 3);
    Put16(out, 0);
    return out;
}

// --- Objects ---------------------------------------------------------------------

TEST_F(Metafile, WindowsMetafileHeaderIsCheckedAndBytesComeBackAsGiven) {
    const std::vector<uint8_t> good = CWmfBuilder().Bytes();
    HMETAFILE mf = SetMetaFileBitsEx(UINT(good.size()), good.data());
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(GetObjectType(mf), OBJ_METAFILE);
    ASSERT_EQ(GetMetaFileBitsEx(mf, 0, nullptr), good.size());
    std::vector<uint8_t> back(good.size());
    // A buffer one byte short gets nothing at all, unlike the enhanced header and description
    // calls, which copy what fits. A caller therefore asks for the size with a null buffer first,
    // as done above.
    EXPECT_EQ(GetMetaFileBitsEx(mf, UINT(back.size() - 1), back.data()), 0u) << "too small a buffer";
    EXPECT_EQ(GetMetaFileBitsEx(mf, UINT(back.size()), back.data()), good.size());
    EXPECT_EQ(back, good);
    EXPECT_TRUE(DeleteMetaFile(mf));
    // The handle is dead after the first delete, and a second one has to be reported as a failure.
    EXPECT_FALSE(DeleteMetaFile(mf));

    // Each case spoils one thing and leaves the rest as an accepted metafile has it, so a refusal
    // can be traced to one check.
    struct SCase {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"type 3", WmfHeader(3, 9, 0x300, 12)},
        {"header of 8 words", WmfHeader(1, 8, 0x300, 12)},
        {"version 0x200", WmfHeader(1, 9, 0x200, 12)},
        {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 17)},
        {"an odd count of bytes",
         [&] {
             std::vector<uint8_t> odd = good;
             odd.push_back(0);
             return odd;
         }()},
    };
    for (SCase& c : cases) {
        // WmfHeader gives the 18 header bytes alone. The end record of three words, size 3 and
        // function 0, is added so that these cases are 24 bytes long, as their size field says,
        // and fail for the header field alone. The case cut to 17 bytes and the one with an odd
        // count do not have 18 bytes and stay as they are.
        if (c.bytes.size() == 18) c.bytes.insert(c.bytes.end(), {3, 0, 0, 0, 0, 0});
        EXPECT_EQ(SetMetaFileBitsEx(UINT(c.bytes.size()), c.bytes.data()), nullptr) << c.what;
    }
    EXPECT_EQ(SetMetaFileBitsEx(0, nullptr), nullptr);

    // The bytes given are the metafile, whatever its size word says; records
    // never pass them (a size word past the bytes, as some writers leave it,
    // or short of them).
    for (uint32_t words : {uint32_t(good.size() / 2 + 11), 0x80000000u, 8u}) {
        std::vector<uint8_t> bytes = good;
        // Offset 6 is the header's size field, behind the three words for type, header length and
        // version. The values are 11 words too many, 2^31 words, and 8 words, which is less than
        // the header itself. The bytes read back must equal the undamaged file, so the stored copy
        // carries a corrected size.
        StoreLE32(bytes.data() + 6, words);
        HMETAFILE mf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
        ASSERT_NE(mf, nullptr) << words;
        std::vector<uint8_t> back(GetMetaFileBitsEx(mf, 0, nullptr));
        ASSERT_EQ(back.size(), good.size());
        GetMetaFileBitsEx(mf, UINT(back.size()), back.data());
        EXPECT_EQ(back, good) << "the size word made right";
        // Playing needs a device context and gives FALSE without one. Enumeration only hands the
        // records to the callback, so it runs to the end with a null context.
        EXPECT_TRUE(PlayMetaFile(nullptr, mf) == FALSE);
        EXPECT_TRUE(EnumMetaFile(
            nullptr, mf, [](HDC, HANDLETABLE*, METARECORD*, int, LPARAM) { return 1; }, 0));
        DeleteMetaFile(mf);
    }
}

TEST_F(Metafile, CopyMetaFileWritesTheBytesToAPath) {
    CWmfBuilder b;
    const std::vector<uint8_t> bytes = SolidFill(b, kRed).Bytes();
    HMETAFILE mf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
    const std::string path = ::testing::TempDir() + "copy.wmf";
    HMETAFILE copy = CopyMetaFile(mf, path.c_str());
    ASSERT_NE(copy, nullptr);
    std::vector<uint8_t> back(GetMetaFileBitsEx(copy, 0, nullptr));
    GetMetaFileBitsEx(copy, UINT(back.size()), back.data());
    EXPECT_EQ(back, bytes);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One byte more than expected is asked for, so a read of exactly bytes.size() also proves that
    // nothing follows the metafile on disk.
    std::vector<uint8_t> onDisk(bytes.size() + 1);
    EXPECT_EQ(std::fread(onDisk.data(), 1, onDisk.size(), f), bytes.size());
    std::fclose(f);
    onDisk.resize(bytes.size());
    EXPECT_EQ(onDisk, bytes);
    EXPECT_EQ(CopyMetaFile(mf, "/nonexistent-folder/x.wmf"), nullptr);
    // The copy is a metafile with a handle of its own, so both handles have to be deleted.
    DeleteMetaFile(copy);
    DeleteMetaFile(mf);
    std::remove(path.c_str());
}

TEST_F(Metafile, EnhancedMetafileHeaderDescriptionAndPalette) {
    CEmfBuilder b({0, 0, 2000, 1000});
    // The length is given because the text holds two terminators: "Maker" and its null are 6
    // characters, "Picture" and its null are 8, which makes 14 characters or 28 bytes behind the
    // fixed header.
    b.Description(std::u16string(u"Maker\0Picture\0", 14));
    const std::vector<PALETTEENTRY> palette = {{10, 20, 30, 0}, {40, 50, 60, PC_RESERVED}};
    const std::vector<uint8_t> bytes = b.Bytes(palette);
    HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
    ASSERT_NE(emf, nullptr);
    EXPECT_EQ(GetObjectType(emf), OBJ_ENHMETAFILE);

    ENHMETAHEADER header{};
    EXPECT_EQ(GetEnhMetaFileHeader(emf, 0, nullptr), 88u + 28u) << "the header record with its description";
    // The caller's size limits the copy. The header record is 88 + 28 = 116 bytes, 100 are asked
    // for, and 100 is what the call returns.
    EXPECT_EQ(GetEnhMetaFileHeader(emf, 100, &header), 100u);
    EXPECT_EQ(header.dSignature, ENHMETA_SIGNATURE);
    EXPECT_EQ(header.rclFrame.right, 2000);
    EXPECT_EQ(header.nBytes, bytes.size());
    // No record was added to the builder, so the two counted are the header and the end record.
    EXPECT_EQ(header.nRecords, 2u);
    EXPECT_EQ(header.nPalEntries, 2u);

    ASSERT_EQ(GetEnhMetaFileDescriptionA(emf, 0, nullptr), 14u);
    char text[32] = {};
    EXPECT_EQ(GetEnhMetaFileDescriptionA(emf, sizeof text, text), 14u);
    EXPECT_STREQ(text, "Maker");
    EXPECT_STREQ(text + 6, "Picture");
    // A buffer too small for the description takes its first characters, and the count copied
    // comes back, so 3 here is not a failure.
    EXPECT_EQ(GetEnhMetaFileDescriptionA(emf, 3, text), 3u);

    ASSERT_EQ(GetEnhMetaFilePaletteEntries(emf, 0, nullptr), 2u);
    PALETTEENTRY back[4] = {};
    // The buffer has room for four entries and the metafile has two; the result is the number
    // copied, not the room offered.
    EXPECT_EQ(GetEnhMetaFilePaletteEntries(emf, 4, back), 2u);
    EXPECT_EQ(back[1].peGreen, 50);
    EXPECT_EQ(back[1].peFlags, PC_RESERVED);

    std::vector<uint8_t> copy(GetEnhMetaFileBits(emf, 0, nullptr));
    EXPECT_EQ(GetEnhMetaFileBits(emf, UINT(copy.size()), copy.data()), bytes.size());
    EXPECT_EQ(copy, bytes);
    EXPECT_TRUE(DeleteEnhMetaFile(emf));
    EXPECT_FALSE(DeleteEnhMetaFile(emf));
    // A dead handle gives 0 for the header but GDI_ERROR for the description. The description
    // needs its own failure value because 0 already means a metafile that has none, as the plain
    // one below shows.
    EXPECT_EQ(GetEnhMetaFileHeader(emf, 100, &header), 0u);
    EXPECT_EQ(GetEnhMetaFileDescriptionA(emf, 0, nullptr), GDI_ERROR);

    // No description: 0.
    HENHMETAFILE plain = CEmfBuilder().Make();
    EXPECT_EQ(GetEnhMetaFileDescriptionA(plain, 0, nullptr), 0u);
    EXPECT_EQ(GetEnhMetaFilePaletteEntries(plain, 0, nullptr), 0u);
    DeleteEnhMetaFile(plain);
}

TEST_F(Metafile, EnhancedMetafileHeaderIsChecked) {
    const std::vector<uint8_t> good = CEmfBuilder().Bytes();
    // Copies the accepted metafile and overwrites one dword at a byte offset of ENHMETAHEADER: 0
    // is the record type, 4 the record size, 40 the signature, 48 the metafile's bytes, 60 the
    // description's length and 64 its offset.
    auto with = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        StoreLE32(bytes.data() + at, value);
        return bytes;
    };
    // The sizes are picked to meet one rule at a time: 84 is a multiple of 4 but under 88, while
    // 90 is large enough but not a multiple of 4.
    struct SCase {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"not a header record", with(0, EMR_EOF)},
        {"signature", with(40, 0x464D4521)},
        {"header size under 88", with(4, 84)},
        {"header size not a multiple of 4", with(4, 90)},
        {"header larger than the metafile", with(4, uint32_t(good.size() + 4))},
        {"metafile larger than its bytes", with(48, uint32_t(good.size() + 4))},
        {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 80)},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(SetEnhMetaFileBits(UINT(c.bytes.size()), c.bytes.data()), nullptr) << c.what;
    }
    // The description must lie inside the header record.
    std::vector<uint8_t> bytes = with(60, 1000);
    // The description is said to be 1000 characters from byte 88, which would end at 88 + 2 * 1000
    // = 2088, far past the header record. The metafile is still accepted; it is the description
    // call that fails.
    StoreLE32(bytes.data() + 64, 88);
    HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
    ASSERT_NE(emf, nullptr);
    EXPECT_EQ(GetEnhMetaFileDescriptionA(emf, 0, nullptr), GDI_ERROR);
    DeleteEnhMetaFile(emf);
}

TEST_F(Metafile, EnhancedMetafileByPath) {
    const std::vector<uint8_t> bytes = CEmfBuilder().Bytes();
    const std::string path = ::testing::TempDir() + "picture.emf";
    // Opening with "wb" empties the file, so each write replaces the one before and the tests
    // below do not see older bytes.
    auto write = [&](const std::vector<uint8_t>& b) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    };
    write(bytes);
    HENHMETAFILE emf = GetEnhMetaFileA(path.c_str());
    ASSERT_NE(emf, nullptr);
    EXPECT_EQ(GetEnhMetaFileBits(emf, 0, nullptr), bytes.size());
    DeleteEnhMetaFile(emf);
    // A file cut short is refused; trailing bytes past nBytes are not kept.
    write(std::vector<uint8_t>(bytes.begin(), bytes.end() - 4));
    // The header still announces the full length while the file is four bytes shorter, so the
    // metafile claims more than the file holds.
    EXPECT_EQ(GetEnhMetaFileA(path.c_str()), nullptr);
    std::vector<uint8_t> longer = bytes;
    longer.insert(longer.end(), 64, 0xEE);
    write(longer);
    emf = GetEnhMetaFileA(path.c_str());
    ASSERT_NE(emf, nullptr);
    EXPECT_EQ(GetEnhMetaFileBits(emf, 0, nullptr), bytes.size());
    DeleteEnhMetaFile(emf);
    EXPECT_EQ(GetEnhMetaFileA((path + ".missing").c_str()), nullptr);
    EXPECT_EQ(GetEnhMetaFileA(nullptr), nullptr);
    std::remove(path.c_str());
}

// --- Enumeration ---------------------------------------------------------------------

struct SSeen {
    // Functions in the order the callback got them, with META_EOF among them when the enumeration
    // reaches it.
    std::vector<uint16_t> functions;
    std::vector<std::vector<DWORD>> tables;  // the kinds of the table's objects after each record
    // Negative lets the enumeration run to its end; otherwise the callback returns 0 once this
    // many records have been seen.
    int stopAfter = -1;
    uint16_t skip = 0xFFFF;  // a function not played
    HDC dc = nullptr;
};

// The callback's data is the SSeen to fill. The table is read after the record was played, so
// tables[i] is the state record i leaves, and an empty slot is noted as 0. With stopAfter at 2 the
// first call returns 1 < 2, which goes on, and the second 2 < 2, which stops.
int RecordWmf(HDC dc, HANDLETABLE* table, METARECORD* record, int objects, LPARAM data) {
    SSeen& seen = *reinterpret_cast<SSeen*>(data);
    seen.functions.push_back(record->rdFunction);
    if (record->rdFunction != seen.skip) PlayMetaFileRecord(dc, table, record, UINT(objects));
    seen.tables.emplace_back();
    for (int i = 0; i < objects; ++i) seen.tables.back().push_back(GetObjectType(table->objectHandle[i]));
    return seen.stopAfter < 0 || int(seen.functions.size()) < seen.stopAfter;
}

TEST_F(Metafile, WindowsHandleTableTakesTheLowestFreeSlotAndOnlyWhatWasPlayed) {
    CCanvas canvas(8, 8);
    // Three slots are enough because one is freed and used again: four objects are made, but no
    // more than three exist at once.
    CWmfBuilder b(3);
    SolidFill(b, kRed);                                                            // slots 0 and 1
    b.Add(META_DELETEOBJECT, CWords{0});                                           // slot 0 free again
    b.Add(META_CREATEPENINDIRECT, CWords{PS_SOLID, 1, 0}.Long(kBlue));             // goes to slot 0
    b.Add(META_CREATEBRUSHINDIRECT, CWords{}.Word(BS_SOLID).Long(kBlue).Word(0));  // slot 2
    HMETAFILE mf = b.Make();

    SSeen seen;
    EXPECT_TRUE(EnumMetaFile(canvas.DC(), mf, RecordWmf, reinterpret_cast<LPARAM>(&seen)));
    // Five records were added and the end record is passed to the callback as well.
    ASSERT_EQ(seen.functions.size(), 6u);
    EXPECT_EQ(seen.functions.back(), META_EOF);
    const auto& t = seen.tables;
    // After the delete record slot 0 is empty and slot 2 was never used. The blue pen goes to slot
    // 0, the lowest free one, and not to the next slot in order of creation.
    EXPECT_EQ(t[0], (std::vector<DWORD>{OBJ_BRUSH, 0, 0}));
    EXPECT_EQ(t[1], (std::vector<DWORD>{OBJ_BRUSH, OBJ_PEN, 0}));
    EXPECT_EQ(t[2], (std::vector<DWORD>{0, OBJ_PEN, 0}));
    EXPECT_EQ(t[3], (std::vector<DWORD>{OBJ_PEN, OBJ_PEN, 0}));
    EXPECT_EQ(t[4], (std::vector<DWORD>{OBJ_PEN, OBJ_PEN, OBJ_BRUSH}));

    // The same file with the first creation record passed over: its slot stays
    // empty, and the pen that followed it takes slot 0.
    SSeen skipped;
    // The callback passes over both brush records, since it compares functions. The check looks at
    // the table after the second record, the creation of the null pen: slots are given out when a
    // record is played, not by its place in the file.
    skipped.skip = META_CREATEBRUSHINDIRECT;
    EXPECT_TRUE(EnumMetaFile(canvas.DC(), mf, RecordWmf, reinterpret_cast<LPARAM>(&skipped)));
    EXPECT_EQ(skipped.tables[1], (std::vector<DWORD>{OBJ_PEN, 0, 0}));
    DeleteMetaFile(mf);
}

TEST_F(Metafile, CallbackReturningZeroStopsTheEnumeration) {
    CWmfBuilder b;
    SolidFill(b, kRed);
    b.Add(META_RECTANGLE, CWords{4, 4, 0, 0});
    HMETAFILE mf = b.Make();
    SSeen seen;
    // The metafile has four records, brush, pen, rectangle and end. The callback stops after the
    // second, which makes the whole enumeration return FALSE, and the rectangle is never reached
    // with the null context.
    seen.stopAfter = 2;
    EXPECT_FALSE(EnumMetaFile(nullptr, mf, RecordWmf, reinterpret_cast<LPARAM>(&seen)));
    EXPECT_EQ(seen.functions.size(), 2u);
    DeleteMetaFile(mf);

    CEmfBuilder e;
    e.Add(EMR_SETBKMODE, CFields{TRANSPARENT}).Add(EMR_SETBKMODE, CFields{OPAQUE});
    HENHMETAFILE emf = e.Make();
    int calls = 0;
    EXPECT_FALSE(EnumEnhMetaFile(
        nullptr, emf,
        [](HDC, HANDLETABLE*, const ENHMETARECORD*, int, LPARAM data) {
            // The header record reaches the callback too, so the second call, the one that returns
            // 0, is for the first EMR_SETBKMODE.
            return ++*reinterpret_cast<int*>(data) < 2 ? 1 : 0;
        },
        reinterpret_cast<LPARAM>(&calls), nullptr));
    EXPECT_EQ(calls, 2);
    DeleteEnhMetaFile(emf);
}

TEST_F(Metafile, EnhancedHandleTableHoldsTheMetafileAndObjectsAtTheirIndex) {
    CCanvas canvas(8, 8);
    // The builder takes the frame in hundredths of a millimetre, the reference device's size in
    // pixels and in millimetres, and the number of handle slots. Here 8 pixels span 8 mm, so a
    // pixel is 100 frame units. Of the four slots, slot 0 belongs to the metafile itself.
    CEmfBuilder b({0, 0, 799, 799}, {8, 8}, {8, 8}, 4);
    // Enhanced creation records carry the index of their object, so the brush goes to slot 3
    // although slots 1 and 2 are free. Windows metafiles leave the choice to the player.
    b.Add(EMR_CREATEBRUSHINDIRECT, CFields{3, BS_SOLID, kRed, 0});
    b.Add(EMR_CREATEPEN, CFields{1, PS_SOLID, 1, 0, kBlue});
    b.Add(EMR_DELETEOBJECT, CFields{3});
    HENHMETAFILE emf = b.Make();
    struct SState {
        std::vector<std::vector<DWORD>> tables;
        bool skipBrush = false;
        HGDIOBJ first = nullptr;
    } state;
    // The lambda captures nothing, so that it converts to the function pointer the enumeration
    // takes; its state travels through the LPARAM.
    auto proc = [](HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int objects, LPARAM data) {
        SState& s = *reinterpret_cast<SState*>(data);
        if (!(s.skipBrush && record->iType == EMR_CREATEBRUSHINDIRECT))
            PlayEnhMetaFileRecord(dc, table, record, UINT(objects));
        s.tables.emplace_back();
        for (int i = 0; i < objects; ++i) s.tables.back().push_back(GetObjectType(table->objectHandle[i]));
        s.first = table->objectHandle[0];
        return 1;
    };
    RECT rect{0, 0, 8, 8};
    EXPECT_TRUE(EnumEnhMetaFile(canvas.DC(), emf, proc, reinterpret_cast<LPARAM>(&state), &rect));
    // The header, the three records added and the end record. tables[0] therefore belongs to the
    // header and tables[1] to the first record added.
    ASSERT_EQ(state.tables.size(), 5u);
    EXPECT_EQ(state.first, emf);
    EXPECT_EQ(state.tables[1], (std::vector<DWORD>{OBJ_ENHMETAFILE, 0, 0, OBJ_BRUSH}));
    EXPECT_EQ(state.tables[2], (std::vector<DWORD>{OBJ_ENHMETAFILE, OBJ_PEN, 0, OBJ_BRUSH}));
    EXPECT_EQ(state.tables[3], (std::vector<DWORD>{OBJ_ENHMETAFILE, OBJ_PEN, 0, 0}));

    state = SState{};
    // An unplayed creation record leaves its own index empty.
    state.skipBrush = true;
    EXPECT_TRUE(EnumEnhMetaFile(canvas.DC(), emf, proc, reinterpret_cast<LPARAM>(&state), &rect));
    EXPECT_EQ(state.tables[1], (std::vector<DWORD>{OBJ_ENHMETAFILE, 0, 0, 0}));
    DeleteEnhMetaFile(emf);
}

TEST_F(Metafile, RecordSequencesDumpByName) {
    CEmfBuilder b;
    b.Add(EMR_SAVEDC, CFields{}).Add(EMR_RECTANGLE, CFields{0, 0, 10, 10}).Add(EMR_RESTOREDC, CFields{-1});
    HENHMETAFILE emf = b.Make();
    const std::vector<std::string> expected = {"U_EMR_HEADER", "U_EMR_SAVEDC", "U_EMR_RECTANGLE", "U_EMR_RESTOREDC",
                                               "U_EMR_EOF"};
    EXPECT_EQ(DumpEnh(emf), expected);
    DeleteEnhMetaFile(emf);
    CWmfBuilder w;
    w.Add(META_SAVEDC, CWords{}).Add(META_ELLIPSE, CWords{9, 9, 0, 0});
    HMETAFILE mf = w.Make();
    const std::vector<std::string> names = DumpWmf(mf);
    // Two records and the end record. The header of a Windows metafile is not a record, whereas
    // the enhanced dump above begins with its header.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_NE(names[1].find("ELLIPSE"), std::string::npos) << names[1];
    DeleteMetaFile(mf);
}

// --- Framing ---------------------------------------------------------------------------

TEST_F(Metafile, RecordsThatDoNotFitTheMetafileStopTheEnumeration) {
    CWmfBuilder b;
    b.Add(META_SETBKMODE, CWords{TRANSPARENT});
    std::vector<uint8_t> bytes = b.Bytes();
    struct SCase {
        const char* what;
        uint32_t words;
    } cases[] = {{"size past the end", 1000}, {"size under three words", 2}, {"size 0", 0}};
    for (const SCase& c : cases) {
        std::vector<uint8_t> damaged = bytes;
        // Offset 18 is the size of the first record, directly behind the 18 header bytes. A record
        // has at least three words, two for its size and one for its function, and a size of 0
        // would never move the enumeration forward.
        StoreLE32(damaged.data() + 18, c.words);
        HMETAFILE mf = SetMetaFileBitsEx(UINT(damaged.size()), damaged.data());
        // Taking the bytes checks the header and not the records, so the damage shows only when
        // the metafile is enumerated.
        ASSERT_NE(mf, nullptr) << c.what;
        SSeen seen;
        EXPECT_FALSE(EnumMetaFile(nullptr, mf, RecordWmf, reinterpret_cast<LPARAM>(&seen))) << c.what;
        EXPECT_TRUE(seen.functions.empty()) << c.what;
        DeleteMetaFile(mf);
    }
    // No end record: the bytes run out.
    HMETAFILE open = b.Make(false);
    SSeen seen;
    EXPECT_FALSE(EnumMetaFile(nullptr, open, RecordWmf, reinterpret_cast<LPARAM>(&seen)));
    // The record that fits is still handed over before the bytes run out; the missing end record
    // is what makes the result FALSE.
    EXPECT_EQ(seen.functions.size(), 1u);
    DeleteMetaFile(open);

    CEmfBuilder e;
    e.Add(EMR_SETBKMODE, CFields{TRANSPARENT});
    const std::vector<uint8_t> emfBytes = e.Bytes();
    for (uint32_t size : {0u, 4u, 10u, 4096u}) {
        std::vector<uint8_t> damaged = emfBytes;
        // The first record starts at byte 88, behind a header without a description, and its size
        // is the second dword. 0 and 4 are less than the 8 bytes of type and size, 10 is not a
        // multiple of 4, and 4096 passes the end.
        StoreLE32(damaged.data() + 88 + 4, size);
        HENHMETAFILE emf = SetEnhMetaFileBits(UINT(damaged.size()), damaged.data());
        ASSERT_NE(emf, nullptr);
        int calls = 0;
        EXPECT_FALSE(EnumEnhMetaFile(
            nullptr, emf,
            [](HDC, HANDLETABLE*, const ENHMETARECORD*, int, LPARAM d) { return ++*reinterpret_cast<int*>(d), 1; },
            reinterpret_cast<LPARAM>(&calls), nullptr))
            << size;
        EXPECT_EQ(calls, 1) << "only the header comes before the bad record, size " << size;
        DeleteEnhMetaFile(emf);
    }
}

// A handle table of four slots for records played one by one, and at the end
// the objects they made deleted and the context's state put back.
class CLooseTable {
public:
    // The slots start as null, which is how the player sees a free slot and how the destructor
    // tells what is left to delete.
    explicit CLooseTable(HDC dc) : m_hDC(dc), m_aSlots(4, nullptr) {}
    ~CLooseTable() {
        // Stock objects replace whatever the records selected, so the context lets go of the
        // table's objects before they are deleted below.
        SelectObject(m_hDC, GetStockObject(BLACK_PEN));
        SelectObject(m_hDC, GetStockObject(WHITE_BRUSH));
        SelectObject(m_hDC, GetStockObject(SYSTEM_FONT));
        SelectPalette(m_hDC, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
        // Records played one by one can save the state without restoring it. RestoreDC fails once
        // no saved state is left, and that ends the loop.
        while (RestoreDC(m_hDC, -1)) {
        }
        for (HGDIOBJ object : m_aSlots) {
            if (object) DeleteObject(object);
        }
    }
    // HANDLETABLE is an array of handles, so the vector's storage serves as one. The vector is
    // never resized, which keeps the pointer valid, and callers must pass 4 as the number of
    // objects to match it.
    HANDLETABLE* Table() { return reinterpret_cast<HANDLETABLE*>(m_aSlots.data()); }

private:
    HDC m_hDC;
    std::vector<HGDIOBJ> m_aSlots;
};

// Every function with parameters cut short, and with every word at values that
// make counts, sizes and offsets point past the record: each is refused or
// played within its bytes (the sanitizer build sees any read past them).
TEST_F(Metafile, EveryWindowsRecordCutShortOrWithCountsPastItsEnd) {
    CCanvas canvas(16, 16);
    // Declared after the canvas so that it is destroyed first: its destructor still selects into
    // the canvas's context.
    CLooseTable loose(canvas.DC());
    HANDLETABLE* table = loose.Table();
    for (size_t i = 0; i < kMetaFunctionCount; ++i) {
        const WORD function = kMetaFunctions[i];
        for (uint16_t fill : {uint16_t(0xFFFF), uint16_t(0x7FFF), uint16_t(0x0028), uint16_t(1)}) {
            for (size_t words = 0; words <= 24; ++words) {
                std::vector<uint8_t> record;
                // The size is true to the bytes that follow, three words and the parameters, so
                // the framing is right and what is tested is how the parameters are read. No
                // result is expected of a single record here; the test is that playing it goes
                // through.
                Put32(record, uint32_t(3 + words));
                Put16(record, function);
                for (size_t w = 0; w < words; ++w) Put16(record, fill);
                // A DIB header at the parameters' end-ish, claiming more than is there.
                const BOOL played =
                    PlayMetaFileRecord(canvas.DC(), table, reinterpret_cast<METARECORD*>(record.data()), 4);
                (void)played;
            }
        }
    }
}

TEST_F(Metafile, EveryEnhancedRecordCutShortOrWithCountsPastItsEnd) {
    CCanvas canvas(16, 16);
    CLooseTable loose(canvas.DC());
    HANDLETABLE* table = loose.Table();
    // Walks through each number up to EMR_MAX, whatever kind of record it names.
    for (uint32_t type = 1; type <= EMR_MAX; ++type) {
        // As dwords these give a count just under 2^32, the largest positive int, 40, which is
        // also the size of a BITMAPINFOHEADER, and 1. Large values try overflow in size sums,
        // small ones get past the first checks and try what lies behind them.
        for (uint32_t fill : {0xFFFFFFF0u, 0x7FFFFFFFu, 0x00000028u, 0x00000001u}) {
            for (size_t dwords = 0; dwords <= 40; ++dwords) {
                std::vector<uint8_t> record;
                Put32(record, type);
                Put32(record, uint32_t(8 + 4 * dwords));
                for (size_t d = 0; d < dwords; ++d) Put32(record, fill);
                // A small object index keeps creation records inside the table.
                if (dwords >= 1 && fill == 1) StoreLE32(record.data() + 8, 1);
                PlayEnhMetaFileRecord(canvas.DC(), table, reinterpret_cast<ENHMETARECORD*>(record.data()), 4);
            }
        }
    }
}

// Counts and offsets that point past the record are refused, never followed.
TEST_F(Metafile, CountsAndOffsetsPastTheRecordAreRefused) {
    CCanvas canvas(16, 16);
    CLooseTable loose(canvas.DC());
    HANDLETABLE* table = loose.Table();
    // Wraps parameters into a record whose size is true. Get returns bytes, hence the division by
    // 2. A refusal therefore comes from what the parameters say and not from the framing.
    auto wmf = [&](WORD function, const CWords& words) {
        std::vector<uint8_t> record;
        Put32(record, uint32_t(3 + words.Get().size() / 2));
        Put16(record, function);
        record.insert(record.end(), words.Get().begin(), words.Get().end());
        return PlayMetaFileRecord(canvas.DC(), table, reinterpret_cast<METARECORD*>(record.data()), 4);
    };
    // The same points with the right count play, so the refusal that follows is due to the count
    // alone. Most groups below have such an accepted twin.
    EXPECT_TRUE(wmf(META_POLYGON, CWords{2, 0, 0, 5, 5}));
    EXPECT_FALSE(wmf(META_POLYGON, CWords{3, 0, 0, 5, 5})) << "three points, two held";
    EXPECT_FALSE(wmf(META_POLYPOLYGON, CWords{2, 2, 2, 0, 0, 5, 5})) << "polygons of four points, two held";
    EXPECT_FALSE(wmf(META_TEXTOUT, CWords{40, 0x4141, 0, 0})) << "40 characters, 2 held";
    // Option 0x0004 is ETO_CLIPPED, which puts a rectangle of four words in front of the string.
    // Two words are left in the record, so neither the rectangle nor the ten characters fit.
    EXPECT_FALSE(wmf(META_EXTTEXTOUT, CWords{0, 0, 10, 0x0004, 0, 0})) << "clip rectangle and string past the end";

    // A DIB whose rows are not all held.
    CWords dib =
        CWords{}.Long(SRCCOPY).Word(DIB_RGB_COLORS).Word(4).Word(4).Word(0).Word(0).Word(4).Word(4).Word(0).Word(0);
    dib.Long(40).Long(4).Long(4).Word(1).Word(24).Long(BI_RGB).Long(0).Long(0).Long(0).Long(0).Long(0);
    // Rows of four 24-bit pixels take 12 bytes, already a multiple of 4, so four rows need 48
    // bytes. With 46 the last row is not whole.
    std::vector<uint8_t> rows(48, 0x80);
    EXPECT_TRUE(wmf(META_STRETCHDIB, CWords(dib).Bytes(rows)));
    rows.resize(46);
    EXPECT_FALSE(wmf(META_STRETCHDIB, CWords(dib).Bytes(rows))) << "a byte short";
    CWords huge =
        CWords{}.Long(SRCCOPY).Word(DIB_RGB_COLORS).Word(4).Word(4).Word(0).Word(0).Word(4).Word(4).Word(0).Word(0);
    // A row of 2^31 - 1 pixels at 32 bits does not fit 32-bit arithmetic, and neither does the
    // whole image. The size must not wrap round to something small that the record seems to hold.
    huge.Long(40)
        .Long(0x7FFFFFFF)
        .Long(0x7FFFFFFF)
        .Word(1)
        .Word(32)
        .Long(BI_RGB)
        .Long(0)
        .Long(0)
        .Long(0)
        .Long(0)
        .Long(0);
    EXPECT_FALSE(wmf(META_STRETCHDIB, huge)) << "a DIB of 2^31 x 2^31";
    CWords table8 =
        CWords{}.Long(SRCCOPY).Word(DIB_RGB_COLORS).Word(1).Word(1).Word(0).Word(0).Word(1).Word(1).Word(0).Word(0);
    // 2^30 colours of 4 bytes are 2^32 bytes, which is 0 in 32 bits. A sum that wraps would find
    // room for the table and the pixel in the 8 bytes given.
    table8.Long(40).Long(1).Long(1).Word(1).Word(8).Long(BI_RGB).Long(0).Long(0).Long(0).Long(0x40000000).Long(0);
    EXPECT_FALSE(wmf(META_STRETCHDIB, CWords(table8).Bytes(std::vector<uint8_t>(8, 0))))
        << "a colour table of 2^30 entries";

    // The enhanced counterpart: type and size are 8 bytes in front of the fields, and the size is
    // again true.
    auto emf = [&](DWORD type, const CFields& fields) {
        std::vector<uint8_t> record;
        Put32(record, type);
        Put32(record, uint32_t(8 + fields.Size()));
        record.insert(record.end(), fields.Get().begin(), fields.Get().end());
        return PlayEnhMetaFileRecord(canvas.DC(), table, reinterpret_cast<ENHMETARECORD*>(record.data()), 4);
    };
    EXPECT_TRUE(emf(EMR_POLYGON16, CFields{0, 0, 9, 9, 2, 0, 0x00050005}));
    EXPECT_FALSE(emf(EMR_POLYGON16, CFields{0, 0, 9, 9, 3, 0, 0x00050005}));
    // 0x20000001 points of 8 bytes are 2^32 + 8 bytes. In 32 bits that is 8, exactly what the
    // record holds, so the count must be checked without wrapping.
    EXPECT_FALSE(emf(EMR_POLYGON, CFields{0, 0, 9, 9, 0x20000001, 0, 0}));
    // The record states a total of two points, while its two figures have two each. The total fits
    // the bytes, so it is the sum of the figures that has to be compared with it.
    EXPECT_FALSE(emf(EMR_POLYPOLYGON16, CFields{0, 0, 9, 9, 2, 2, 2, 2, 0, 0x00050005}))
        << "figures of four points, two held";
    EXPECT_FALSE(emf(EMR_POLYPOLYGON16, CFields{0, 0, 9, 9, 1, 2, 3, 0, 0x00050005}))
        << "a figure larger than the total";
    EXPECT_FALSE(emf(EMR_POLYDRAW16, CFields{0, 0, 9, 9, 2, 0, 0x00050005})) << "no point types";
    EXPECT_FALSE(emf(EMR_EXTCREATEPEN, CFields{1, 0, 0, 0, 0, PS_USERSTYLE, 1, BS_SOLID, 0, 0, 100}))
        << "100 style entries, none held";
    // EMRTEXT whose string offset passes the record.
    CFields text{0, 0, 9, 9, GM_COMPATIBLE, 0, 0, 0, 0, 4, 200, 0, 0, 0, 0, 0, 0};
    // The 18 fields end the record at byte 8 + 18 * 4 = 80, and the string is said to start at
    // 200.
    EXPECT_FALSE(emf(EMR_EXTTEXTOUTW, text));
    CFields advances{0, 0, 9, 9, GM_COMPATIBLE, 0, 0, 0, 0, 2, 76, 0, 0, 0, 0, 0, 84, 0x00410041};
    // The string at offset 76 just fits, its two characters ending at byte 80. The advances are
    // said to begin at 84, behind the end.
    EXPECT_FALSE(emf(EMR_EXTTEXTOUTW, advances)) << "advances past the record";
    // A DIB offset past the record.
    CFields blit{0,  0,          9, 9, 0,          0, 4, 4, int64_t(SRCCOPY), 0,
                 0,  0x3F800000, 0, 0, 0x3F800000, 0, 0, 0, DIB_RGB_COLORS,   1000,
                 40, 1040,       48};
    // The 23 fields end at byte 100 while the DIB's header is placed at 1000. 0x3F800000 is the
    // float 1, so the source transform is the identity and not a reason to refuse.
    EXPECT_FALSE(emf(EMR_BITBLT, blit));
    // A one-bit DIB whose info part holds only the header (as Wine writes
    // them): the table is read after it while the record holds it.
    CFields mono{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 80, 40, 128, 4, DIB_RGB_COLORS, int64_t(SRCCOPY), 1, 1};
    // The fixed part ends at byte 80, the header at 120, and the two table entries fill 120 to
    // 128, where the pixels begin. The info size of 40 leaves the table out, yet the record holds
    // it.
    mono.U32(40).U32(1).U32(1).U32(1 | (1 << 16)).U32(BI_RGB).U32(0).U32(0).U32(0).U32(0).U32(0);
    EXPECT_TRUE(emf(EMR_STRETCHDIBITS, CFields(mono).U32(0).U32(0x00FFFFFF).U32(0x80)));
    CFields cut{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 80, 40, 120, 4, DIB_RGB_COLORS, int64_t(SRCCOPY), 1, 1};
    // Here the pixels are placed at 120, directly behind the header, and the record ends at 124.
    // Two colours from byte 120 would need bytes up to 128.
    cut.U32(40).U32(1).U32(1).U32(1 | (1 << 16)).U32(BI_RGB).U32(0).U32(0).U32(0).U32(0).U32(0);
    EXPECT_FALSE(emf(EMR_STRETCHDIBITS, CFields(cut).U32(0x80))) << "the table passes the record";
    // A region claiming more rectangles than its data holds.
    EXPECT_FALSE(emf(EMR_EXTSELECTCLIPRGN, CFields{32, 5 /* RGN_COPY */, 32, 1, 10, 160, 0, 0, 4, 4}));
    EXPECT_FALSE(emf(EMR_EXTSELECTCLIPRGN, CFields{48, RGN_COPY, 32, 1, 1, 16, 0, 0, 4, 4})) << "data past the record";
    // 2^28 rectangles of 16 bytes are 2^32 bytes, which is 0 in 32 bits, so the count has to be
    // checked before it is multiplied.
    EXPECT_FALSE(emf(EMR_FILLRGN, CFields{0, 0, 4, 4, 48, 0x80000000u | BLACK_BRUSH, 32, 1, 0x10000000, 16, 0, 0, 4, 4}))
        << "2^28 rectangles announced, one held";
    // The region data starts at byte 28 of the record. Adding 0xFFFFFFF0 to that in 32 bits gives
    // 12, which would seem to lie inside the record.
    EXPECT_FALSE(emf(EMR_PAINTRGN, CFields{0, 0, 4, 4, 0xFFFFFFF0u, 32, 1, 0, 0, 0, 0, 0, 0}));
    // The accepted form: 48 bytes of data are the 32 of the region's header and one rectangle of
    // 16.
    EXPECT_TRUE(emf(EMR_PAINTRGN, CFields{0, 0, 4, 4, 48, 32, 1, 1, 16, 0, 0, 4, 4, 0, 0, 4, 4}));
    // Region scans past the record, or of an odd count of coordinates.
    EXPECT_FALSE(wmf(META_CREATEREGION, CWords{0, 6, 0, 0, 30, 2, 6, 0, 0, 4, 4, 2, 0, 4, 0, 4, 2}))
        << "two scans, one held";
    EXPECT_FALSE(wmf(META_CREATEREGION, CWords{0, 6, 0, 0, 30, 1, 6, 0, 0, 4, 4, 0x7FFF, 0, 4, 0, 4, 2}))
        << "a scan of 32767 coordinates";
    EXPECT_FALSE(wmf(META_CREATEREGION, CWords{0, 6, 0, 0, 30, 1, 6, 0, 0, 4, 4, 3, 0, 4, 0, 4, 9, 3}))
        << "an odd count of coordinates";
    // A scan is its count of x coordinates, its top and bottom, the coordinates in pairs, and the
    // count once more. So 2, 0, 4, 0, 4, 2 is the span [0, 4) on the rows [0, 4).
    EXPECT_TRUE(wmf(META_CREATEREGION, CWords{0, 6, 0, 0, 30, 1, 6, 0, 0, 4, 4, 2, 0, 4, 0, 4, 2}));
}

// --- Playback ---------------------------------------------------------------------------

TEST_F(Metafile, WindowsMetafilePlaysShapesWithItsObjectsAndMapping) {
    CCanvas canvas(40, 40);
    CWmfBuilder b(3);
    SolidFill(b, kRed);
    b.Add(META_SELECTOBJECT, CWords{0}).Add(META_SELECTOBJECT, CWords{1});
    // Logical units of 0.5 pixel: a rectangle of 40 x 40 units covers 20 x 20 pixels.
    b.Add(META_SETMAPMODE, CWords{MM_ANISOTROPIC});
    b.Add(META_SETWINDOWEXT, CWords{2, 2}).Add(META_SETVIEWPORTEXT, CWords{1, 1});
    // Windows records keep the parameters of a call in reverse order: this is bottom, right, top,
    // left. Most other records below follow the same rule, with y in front of x.
    b.Add(META_RECTANGLE, CWords{40, 40, 0, 0});
    b.Add(META_SETMAPMODE, CWords{MM_TEXT});
    // This brush takes slot 2, because the red one and the pen hold 0 and 1. Only after the delete
    // record does the next brush go to slot 0, where the select record looks for it; a red
    // triangle would mean that the old object was still in use.
    b.Add(META_CREATEBRUSHINDIRECT, CWords{}.Word(BS_SOLID).Long(kBlue).Word(0));
    b.Add(META_DELETEOBJECT, CWords{0});  // the red brush, still selected
    b.Add(META_CREATEBRUSHINDIRECT, CWords{}.Word(BS_SOLID).Long(kBlue).Word(0));
    b.Add(META_SELECTOBJECT, CWords{0});
    // A count and then points with x first, unlike the reversed parameters of other records. The
    // slanted side runs along x + y = 64, so (27, 27) is inside and (38, 38) outside.
    b.Add(META_POLYGON, CWords{3, 25, 25, 39, 25, 25, 39});
    HMETAFILE mf = b.Make();
    HGDIOBJ brushBefore = GetCurrentObject(canvas.DC(), OBJ_BRUSH);
    EXPECT_TRUE(PlayMetaFile(canvas.DC(), mf));
    EXPECT_EQ(canvas.At(0, 0), kRed);
    EXPECT_EQ(canvas.At(18, 18), kRed);
    EXPECT_EQ(canvas.At(20, 20), kWhite);
    EXPECT_EQ(canvas.At(27, 27), kBlue);
    EXPECT_EQ(canvas.At(38, 38), kWhite);
    // The context gets its objects back; the metafile's are gone.
    EXPECT_EQ(GetCurrentObject(canvas.DC(), OBJ_BRUSH), brushBefore);
    DeleteMetaFile(mf);
}

// Records delete objects still selected: the context lets go of them first,
// so nothing is deleted while selected and nothing is left behind.
TEST_F(Metafile, SelectedObjectsDeletedByTheirRecords) {
    CCanvas canvas(8, 8);
    CWmfBuilder b(4);
    b.Add(META_CREATEFONTINDIRECT, CWords{-12, 0, 0, 0, 400, 0, 0, 0, 0x41, 0x41}.Bytes({'A', 'r', 'i', 'a', 'l', 0}));
    b.Add(META_SELECTOBJECT, CWords{0});
    b.Add(META_CREATEPALETTE, CWords{0x300, 1}.Long(0x00FF0000));
    b.Add(META_SELECTPALETTE, CWords{1});
    SolidFill(b, kRed);
    b.Add(META_SELECTOBJECT, CWords{2}).Add(META_SELECTOBJECT, CWords{3});
    // By now the font is in slot 0, the palette in 1, the brush in 2 and the pen in 3, each of
    // them selected, and each is deleted without another object being selected in its place.
    for (int slot = 0; slot < 4; ++slot) b.Add(META_DELETEOBJECT, CWords{slot});
    HMETAFILE mf = b.Make();
    EXPECT_TRUE(PlayMetaFile(canvas.DC(), mf));
    DeleteMetaFile(mf);

    CEmfBuilder e({0, 0, 799, 799}, {8, 8}, {8, 8}, 4);
    CFields font{1, -12, 0, 0, 0, 400, 0, 0};
    // The eight fields above reach up to the face name. The first 16 dwords are that name, 32
    // characters of 2 bytes, left empty; 64 more bytes follow it.
    for (int i = 0; i < 16 + 64 / 4; ++i) font.U32(0);
    e.Add(EMR_EXTCREATEFONTINDIRECTW, font).Add(EMR_SELECTOBJECT, CFields{1});
    e.Add(EMR_CREATEPEN, CFields{2, PS_SOLID, 3, 0, kBlue}).Add(EMR_SELECTOBJECT, CFields{2});
    e.Add(EMR_CREATEPALETTE, CFields{3}.U16(0x300).U16(1).U32(0xFF)).Add(EMR_SELECTPALETTE, CFields{3});
    // Index 1 is the font, 2 the pen and 3 the palette, again deleted while selected.
    e.Add(EMR_DELETEOBJECT, CFields{1}).Add(EMR_DELETEOBJECT, CFields{2}).Add(EMR_DELETEOBJECT, CFields{3});
    HENHMETAFILE emf = e.Make();
    RECT rect{0, 0, 8, 8};
    EXPECT_TRUE(PlayEnhMetaFile(canvas.DC(), emf, &rect));
    DeleteEnhMetaFile(emf);
}

// Text records draw with the font their records made, where they say.
TEST_F(Metafile, TextRecords) {
    const std::vector<uint8_t> face = {'A', 'r', 'i', 'a', 'l', 0};
    CWmfBuilder b;
    b.Add(META_CREATEFONTINDIRECT, CWords{-16, 0, 0, 0, 700, 0, 0, 0, 0}.Bytes(face));
    b.Add(META_SELECTOBJECT, CWords{0});
    b.Add(META_SETTEXTCOLOR, CWords{}.Long(kRed));
    b.Add(META_SETBKMODE, CWords{TRANSPARENT});
    b.Add(META_SETBKCOLOR, CWords{}.Long(RGB(255, 255, 0)));
    // The characters are packed two to a word with the first in the low byte, and the odd third
    // one is filled up with a zero. The position follows with y first.
    b.Add(META_TEXTOUT, CWords{3, 0x4848, 0x0048, 2, 4});  // "HHH" at (4, 2)
    // "HH" at (4, 30) with advances of 20 units and an opaque box behind.
    b.Add(META_EXTTEXTOUT,
          CWords{30, 4}.Word(2).Word(ETO_OPAQUE).Word(60).Word(30).Word(80).Word(50).Word(0x4848).Word(20).Word(20));
    HMETAFILE mf = b.Make();
    CCanvas canvas(100, 60);
    EXPECT_TRUE(PlayMetaFile(canvas.DC(), mf));
    // The bound is loose because the number of inked pixels depends on the font file and its
    // rendering. The pixels must be pure red, and there must be enough of them to be letters.
    EXPECT_GT(canvas.Count(kRed, 0, 0, 50, 25), 20) << "TEXTOUT";
    EXPECT_EQ(canvas.Count(kRed, 50, 0, 100, 25), 0);
    EXPECT_GT(canvas.Count(kRed, 20, 25, 50, 60), 10) << "the second H, 20 units on";
    // The box is 20 x 20 and stands to the right of both letters, which start at x 4 and 24, so no
    // glyph covers part of it.
    EXPECT_EQ(canvas.Count(RGB(255, 255, 0), 60, 30, 80, 50), 400) << "the opaque box in the background colour";
    DeleteMetaFile(mf);

    CEmfBuilder e({0, 0, 9999, 5999}, {100, 60}, {100, 60});
    CFields font{1, -16, 0, 0, 0, 700, 0, 0};
    for (int i = 0; i < 16; ++i) font.U32(0);
    std::vector<uint8_t> bytes = font.Get();
    const char16_t arial[] = u"Arial";
    for (size_t i = 0; i < 5; ++i) bytes[36 + 2 * i] = uint8_t(arial[i]);
    e.Add(EMR_EXTCREATEFONTINDIRECTW, CFields{}.Bytes(bytes)).Add(EMR_SELECTOBJECT, CFields{1});
    e.Add(EMR_SETTEXTCOLOR, CFields{kBlue}).Add(EMR_SETBKMODE, CFields{TRANSPARENT});
    // EMRTEXT: reference (4, 30), 2 characters at offset 76, no options, no rectangle, no advances.
    e.Add(EMR_EXTTEXTOUTW, CFields{0, 0, 99, 59, GM_COMPATIBLE, 0, 0, 4, 30, 2, 76, 0, 0, 0, 0, 0, 0, 0x00480048});
    HENHMETAFILE emf = e.Make();
    CCanvas other(100, 60);
    RECT rect{0, 0, 100, 60};
    EXPECT_TRUE(PlayEnhMetaFile(other.DC(), emf, &rect));
    EXPECT_GT(other.Count(kBlue, 0, 25, 50, 60), 20);
    EXPECT_EQ(other.Count(kBlue, 0, 0, 100, 25), 0);
    DeleteEnhMetaFile(emf);
}

TEST_F(Metafile, WindowsMetafileBitmapRecords) {
    CCanvas canvas(8, 8);
    // A 2 x 2 24-bit DIB, bottom row first: blue, red / black, white (rows of 8 bytes).
    std::vector<uint8_t> pixels = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0};
    CWords dib =
        CWords{}.Long(40).Long(2).Long(2).Word(1).Word(24).Long(BI_RGB).Long(0).Long(0).Long(0).Long(0).Long(0);
    // The pixels follow the header at once, as a 24-bit DIB without stated colours has no table.
    dib.Bytes(pixels);
    CWmfBuilder b;
    // Stretched to 4 x 4 at (0, 0).
    b.Add(META_STRETCHDIB, CWords{}
                               .Long(SRCCOPY)
                               .Word(DIB_RGB_COLORS)
                               .Word(2)
                               .Word(2)
                               .Word(0)
                               .Word(0)
                               .Word(4)
                               .Word(4)
                               .Word(0)
                               .Word(0)
                               .Bytes(dib.Get()));
    // Blitted unscaled at (6, 6), the top row from the top-left source pixel.
    b.Add(META_DIBBITBLT, CWords{}.Long(SRCCOPY).Word(0).Word(0).Word(2).Word(2).Word(6).Word(6).Bytes(dib.Get()));
    // The form without a bitmap paints with the brush.
    b.Add(META_DIBBITBLT, CWords{}.Long(BLACKNESS).Word(0).Word(0).Word(0).Word(1).Word(1).Word(5).Word(0));
    HMETAFILE mf = b.Make();
    EXPECT_TRUE(PlayMetaFile(canvas.DC(), mf));
    // Rows are stored bottom first, so the second stored row, black and white, is at the top. Each
    // source pixel became a 2 x 2 block, and the corners of the 4 x 4 square show the four of
    // them.
    EXPECT_EQ(canvas.At(0, 0), kBlack);
    EXPECT_EQ(canvas.At(3, 0), kWhite);
    EXPECT_EQ(canvas.At(0, 3), kBlue);
    EXPECT_EQ(canvas.At(3, 3), kRed);
    EXPECT_EQ(canvas.At(6, 6), kBlack);
    EXPECT_EQ(canvas.At(7, 7), kRed);
    // Painted by the record without a bitmap: one pixel at x 0, y 5, below the stretched picture.
    EXPECT_EQ(canvas.At(0, 5), kBlack);
    DeleteMetaFile(mf);
}

// Flood fills that cannot start (at their border, or off the colour they fill) fail.
TEST_F(Metafile, ARecordThatFailsMakesPlaybackFailButTheRestIsDrawn) {
    CCanvas canvas(20, 20);
    CWmfBuilder b;
    SolidFill(b, kRed);
    b.Add(META_SELECTOBJECT, CWords{0}).Add(META_SELECTOBJECT, CWords{1});
    // The start at (5, 5) is white, and white is also the border colour, so the fill has nowhere
    // to begin and fails.
    b.Add(META_FLOODFILL, CWords{}.Long(kWhite).Word(5).Word(5));
    b.Add(META_RECTANGLE, CWords{10, 10, 0, 0});
    HMETAFILE mf = b.Make();
    EXPECT_FALSE(PlayMetaFile(canvas.DC(), mf));
    EXPECT_EQ(canvas.At(5, 5), kRed);
    DeleteMetaFile(mf);

    CEmfBuilder e({0, 0, 1999, 1999}, {20, 20}, {20, 20});
    // The canvas still has the red square from above, so the pixel at (5, 5) is red while the
    // record asks for a surface of colour 0. The fill fails and the blue rectangle after it is
    // still drawn.
    e.Add(EMR_EXTFLOODFILL, CFields{5, 5, 0, 1});
    e.Add(EMR_CREATEBRUSHINDIRECT, CFields{1, BS_SOLID, kBlue, 0}).Add(EMR_SELECTOBJECT, CFields{1});
    e.Add(EMR_RECTANGLE, CFields{0, 0, 10, 10});
    HENHMETAFILE emf = e.Make();
    RECT rect{0, 0, 20, 20};
    EXPECT_FALSE(PlayEnhMetaFile(canvas.DC(), emf, &rect));
    EXPECT_EQ(canvas.At(7, 7), kBlue);
    DeleteEnhMetaFile(emf);
}

// Region data of rectangles, as the enhanced records carry it.
CFields& RegionData(CFields& f, std::initializer_list<RECT> rects) {
    // Writes the 32-byte region header and then the rectangles. The byte count a caller puts in
    // front must agree: 32 + 16 = 48 for one rectangle, 64 for two. The bounding box stays zero,
    // and the tests still expect the regions to be drawn, so a player cannot rely on it.
    f.U32(32).U32(RDH_RECTANGLES).U32(uint32_t(rects.size())).U32(uint32_t(16 * rects.size()));
    f.U32(0).U32(0).U32(0).U32(0);
    for (const RECT& r : rects) f.U32(uint32_t(r.left)).U32(uint32_t(r.top)).U32(uint32_t(r.right)).U32(uint32_t(r.bottom));
    return f;
}

// Adds up the differences and checks once, so a mismatch gives one message with a number instead
// of one for each pixel.
void ExpectSamePixels(const CCanvas& played, const CCanvas& direct, int width, int height) {
    int differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) differing += played.At(x, y) != direct.At(x, y);
    }
    EXPECT_EQ(differing, 0);
}

// Plays the metafile over the whole canvas.
bool PlayOver(CEmfBuilder& b, CCanvas& canvas) {
    // With a frame of 4000 units on a device of 40 pixels and 40 mm, the frame is 40 pixels wide;
    // over a canvas of 40 pixels the scale is 1. A frame for 20 pixels on the same canvas is drawn
    // twice as large.
    HENHMETAFILE emf = b.Make();
    RECT rect{0, 0, canvas.Width(), canvas.Height()};
    const bool played = PlayEnhMetaFile(canvas.DC(), emf, &rect);
    DeleteEnhMetaFile(emf);
    return played;
}

TEST_F(Metafile, EnhancedPathRecordsDrawAsTheCallsDo) {
    // One logical unit a pixel.
    CEmfBuilder b({0, 0, 4000, 4000}, {40, 40}, {40, 40});
    b.Add(EMR_CREATEBRUSHINDIRECT, CFields{1, BS_SOLID, kRed, 0}).Add(EMR_SELECTOBJECT, CFields{1});
    b.Add(EMR_CREATEPEN, CFields{2, PS_SOLID, 3, 0, kBlue}).Add(EMR_SELECTOBJECT, CFields{2});
    b.Add(EMR_BEGINPATH, CFields{});
    b.Add(EMR_MOVETOEX, CFields{2, 2}).Add(EMR_LINETO, CFields{30, 4});
    // Each point is one dword with x in the low half and y in the high half: 0x0014001E is (30,
    // 20), 0x000A0020 is (32, 10) and 0x00100004 is (4, 16), the points of the curve drawn
    // directly below.
    b.Add(EMR_POLYBEZIERTO16, CFields{0, 0, 0, 0, 3, 0x0014001E, 0x000A0020, 0x00100004});
    b.Add(EMR_CLOSEFIGURE, CFields{}).Add(EMR_ENDPATH, CFields{});
    b.Add(EMR_STROKEANDFILLPATH, CFields{0, 0, 40, 40});
    b.Add(EMR_BEGINPATH, CFields{}).Add(EMR_ELLIPSE, CFields{20, 20, 38, 38}).Add(EMR_ENDPATH, CFields{});
    b.Add(EMR_FLATTENPATH, CFields{}).Add(EMR_STROKEPATH, CFields{0, 0, 40, 40});
    b.Add(EMR_BEGINPATH, CFields{}).Add(EMR_RECTANGLE, CFields{4, 24, 14, 36}).Add(EMR_ENDPATH, CFields{});
    b.Add(EMR_WIDENPATH, CFields{}).Add(EMR_FILLPATH, CFields{0, 0, 40, 40});
    // A path as the clip: only its inside takes the next fill.
    b.Add(EMR_BEGINPATH, CFields{}).Add(EMR_ELLIPSE, CFields{10, 10, 30, 30}).Add(EMR_ENDPATH, CFields{});
    b.Add(EMR_SELECTCLIPPATH, CFields{RGN_AND});
    // The high bit says that the rest names a stock object and not a slot of the handle table.
    b.Add(EMR_SELECTOBJECT, CFields{int64_t(0x80000000u | NULL_PEN)});
    b.Add(EMR_SELECTOBJECT, CFields{int64_t(0x80000000u | GRAY_BRUSH)});
    b.Add(EMR_RECTANGLE, CFields{15, 0, 25, 40});
    CCanvas played(40, 40), direct(40, 40);
    EXPECT_TRUE(PlayOver(b, played));
    // The player draws through the world transform, so in the advanced mode's edge rules.
    HDC dc = direct.DC();
    SetGraphicsMode(dc, GM_ADVANCED);
    HBRUSH red = CreateSolidBrush(kRed);
    HPEN blue = CreatePen(PS_SOLID, 3, kBlue);
    HGDIOBJ oldBrush = SelectObject(dc, red), oldPen = SelectObject(dc, blue);
    const POINT curve[] = {{30, 20}, {32, 10}, {4, 16}};
    BeginPath(dc);
    MoveToEx(dc, 2, 2, nullptr);
    LineTo(dc, 30, 4);
    PolyBezierTo(dc, curve, 3);
    CloseFigure(dc);
    EndPath(dc);
    StrokeAndFillPath(dc);
    BeginPath(dc);
    Ellipse(dc, 20, 20, 38, 38);
    EndPath(dc);
    FlattenPath(dc);
    StrokePath(dc);
    BeginPath(dc);
    Rectangle(dc, 4, 24, 14, 36);
    EndPath(dc);
    WidenPath(dc);
    FillPath(dc);
    BeginPath(dc);
    Ellipse(dc, 10, 10, 30, 30);
    EndPath(dc);
    SelectClipPath(dc, RGN_AND);
    SelectObject(dc, GetStockObject(NULL_PEN));
    SelectObject(dc, GetStockObject(GRAY_BRUSH));
    Rectangle(dc, 15, 0, 25, 40);
    SelectClipRgn(dc, nullptr);
    // The old objects go back first, because a brush or pen should not be deleted while the
    // context still has it selected.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(red);
    DeleteObject(blue);
    ExpectSamePixels(played, direct, 40, 40);
    // Guards against two empty pictures, which would compare as equal.
    EXPECT_GT(played.Count(kRed), 100);
    EXPECT_GT(played.Count(kBlue), 100);
    HRGN probe = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetClipRgn(played.DC(), probe), 0) << "the clip ends with the playback";
    DeleteObject(probe);

    // An aborted path leaves nothing to fill; the fill's failure is the playback's.
    CEmfBuilder aborted({0, 0, 4000, 4000}, {40, 40}, {40, 40});
    aborted.Add(EMR_BEGINPATH, CFields{}).Add(EMR_RECTANGLE, CFields{0, 0, 20, 20}).Add(EMR_ABORTPATH, CFields{});
    // The aborted bracket left no path, so this record fails and with it the playback.
    aborted.Add(EMR_FILLPATH, CFields{0, 0, 40, 40});
    aborted.Add(EMR_BEGINPATH, CFields{});  // left open at the end
    CCanvas empty(40, 40);
    EXPECT_FALSE(PlayOver(aborted, empty));
    EXPECT_EQ(empty.Count(kWhite), 1600);
    // The bracket the metafile opened ends with it: the caller's next shape is drawn.
    EXPECT_TRUE(Rectangle(empty.DC(), 0, 0, 10, 10));
    // A 10 x 10 outline one pixel wide has 4 * 10 - 4 = 36 pixels. Were the path bracket still
    // open, the rectangle would have gone into the path and drawn nothing.
    EXPECT_EQ(empty.Count(kBlack), 36);
}

TEST_F(Metafile, EnhancedClipAndRegionRecordsDrawAsTheCallsDo) {
    CEmfBuilder b({0, 0, 4000, 4000}, {40, 40}, {40, 40});
    b.Add(EMR_CREATEBRUSHINDIRECT, CFields{1, BS_SOLID, kRed, 0}).Add(EMR_SELECTOBJECT, CFields{1});
    b.Add(EMR_CREATEBRUSHINDIRECT, CFields{2, BS_SOLID, kBlue, 0});
    b.Add(EMR_SELECTOBJECT, CFields{int64_t(0x80000000u | NULL_PEN)});
    // 64 is the size of the region data, 32 + 2 * 16, and 2 is the slot of the blue brush. The
    // region records name their brush themselves, so the red one stays selected.
    CFields fill{0, 0, 40, 40, 64, 2};
    b.Add(EMR_FILLRGN, RegionData(fill, {{1, 1, 6, 6}, {8, 1, 12, 3}}));
    CFields frame{0, 0, 40, 40, 48, 2, 2, 3};
    b.Add(EMR_FRAMERGN, RegionData(frame, {{20, 1, 30, 12}}));
    CFields paint{0, 0, 40, 40, 48};
    b.Add(EMR_PAINTRGN, RegionData(paint, {{32, 1, 39, 8}}));
    CFields invert{0, 0, 40, 40, 48};
    b.Add(EMR_INVERTRGN, RegionData(invert, {{34, 3, 37, 14}}));
    // Saved here so that the restore below undoes both the clip region and the meta region. The
    // meta region can only be made smaller, so nothing but a restore brings back the full surface.
    b.Add(EMR_SAVEDC, CFields{});
    CFields clip{48, RGN_COPY};
    b.Add(EMR_EXTSELECTCLIPRGN, RegionData(clip, {{0, 14, 20, 40}}));
    CFields more{48, RGN_OR};
    b.Add(EMR_EXTSELECTCLIPRGN, RegionData(more, {{30, 30, 40, 40}}));
    b.Add(EMR_EXCLUDECLIPRECT, CFields{4, 18, 10, 24});
    b.Add(EMR_OFFSETCLIPRGN, CFields{2, -1});
    // Moves the clip built so far into the meta region and leaves the clip open. The next
    // intersection starts afresh, and drawing is limited by both.
    b.Add(EMR_SETMETARGN, CFields{});
    b.Add(EMR_INTERSECTCLIPRECT, CFields{0, 16, 36, 36});
    b.Add(EMR_RECTANGLE, CFields{0, 14, 40, 40});
    b.Add(EMR_RESTOREDC, CFields{-1});
    // Narrows the clip to three columns, so the blue rectangle at x 24 shows only if the record
    // without data really removes the clip.
    b.Add(EMR_INTERSECTCLIPRECT, CFields{0, 0, 3, 40});
    b.Add(EMR_EXTSELECTCLIPRGN, CFields{0, RGN_COPY});  // no data: the clip goes
    b.Add(EMR_SELECTOBJECT, CFields{2});
    b.Add(EMR_RECTANGLE, CFields{24, 36, 40, 40});
    CCanvas played(40, 40), direct(40, 40);
    EXPECT_TRUE(PlayOver(b, played));
    // The player draws through the world transform, so in the advanced mode's edge rules.
    HDC dc = direct.DC();
    SetGraphicsMode(dc, GM_ADVANCED);
    HBRUSH red = CreateSolidBrush(kRed), blue = CreateSolidBrush(kBlue);
    HGDIOBJ oldBrush = SelectObject(dc, red), oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    HRGN a = CreateRectRgn(1, 1, 6, 6), a2 = CreateRectRgn(8, 1, 12, 3);
    CombineRgn(a, a, a2, RGN_OR);
    FillRgn(dc, a, blue);
    HRGN f = CreateRectRgn(20, 1, 30, 12), p = CreateRectRgn(32, 1, 39, 8), i = CreateRectRgn(34, 3, 37, 14);
    FrameRgn(dc, f, blue, 2, 3);
    PaintRgn(dc, p);
    InvertRgn(dc, i);
    SaveDC(dc);
    HRGN c = CreateRectRgn(0, 14, 20, 40), c2 = CreateRectRgn(30, 30, 40, 40);
    // The same steps in the same order as the records. Order matters: the excluded box is cut
    // before the shift, so it moves along with the region.
    ExtSelectClipRgn(dc, c, RGN_COPY);
    ExtSelectClipRgn(dc, c2, RGN_OR);
    ExcludeClipRect(dc, 4, 18, 10, 24);
    OffsetClipRgn(dc, 2, -1);
    SetMetaRgn(dc);
    IntersectClipRect(dc, 0, 16, 36, 36);
    Rectangle(dc, 0, 14, 40, 40);
    RestoreDC(dc, -1);
    IntersectClipRect(dc, 0, 0, 3, 40);
    ExtSelectClipRgn(dc, nullptr, RGN_COPY);
    SelectObject(dc, blue);
    Rectangle(dc, 24, 36, 40, 40);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    for (HGDIOBJ o : {HGDIOBJ(red), HGDIOBJ(blue), HGDIOBJ(a), HGDIOBJ(a2), HGDIOBJ(f), HGDIOBJ(p), HGDIOBJ(i),
                      HGDIOBJ(c), HGDIOBJ(c2)})
        DeleteObject(o);
    ExpectSamePixels(played, direct, 40, 40);
    // The clipped red fill has to be there in earnest, since two canvases without it would also
    // agree.
    EXPECT_GT(played.Count(kRed, 0, 14, 40, 40), 200);
}

TEST_F(Metafile, EnhancedClipRegionIsStretchedWithTheFrame) {
    // The region is in the reference device's pixels; the target is twice as large.
    CEmfBuilder b({0, 0, 2000, 2000}, {20, 20}, {20, 20});
    b.Add(EMR_SELECTOBJECT, CFields{int64_t(0x80000000u | NULL_PEN)});
    b.Add(EMR_SELECTOBJECT, CFields{int64_t(0x80000000u | BLACK_BRUSH)});
    CFields clip{48, RGN_COPY};
    b.Add(EMR_EXTSELECTCLIPRGN, RegionData(clip, {{0, 0, 10, 5}}));
    // Reaches one unit past the 20-pixel device, so the ink is bounded by the clip region and not
    // by the shape.
    b.Add(EMR_RECTANGLE, CFields{0, 0, 21, 21});
    CCanvas canvas(40, 40);
    EXPECT_TRUE(PlayOver(b, canvas));
    // The region of 10 x 5 reference pixels becomes 20 x 10 on the canvas, which is 200. The
    // second count, over the whole canvas, shows that nothing lies outside it.
    EXPECT_EQ(canvas.Count(kBlack, 0, 0, 20, 10), 200);
    EXPECT_EQ(canvas.Count(kBlack), 200);
}

// The clip region's pixels stay the reference device's whatever the records'
// mapping and world transform and whatever mapping the caller's context has.
TEST_F(Metafile, EnhancedClipRegionIgnoresTheRecordsMappingButFollowsTheCallers) {
    CEmfBuilder b({0, 0, 2000, 2000}, {20, 20}, {20, 20});
    b.Add(EMR_SELECTOBJECT, CFields{int64_t(0x80000000u | NULL_PEN)});
    b.Add(EMR_SELECTOBJECT, CFields{int64_t(0x80000000u | BLACK_BRUSH)});
    b.Add(EMR_SETMAPMODE, CFields{MM_ANISOTROPIC});
    b.Add(EMR_SETWINDOWEXTEX, CFields{2, 2}).Add(EMR_SETVIEWPORTEXTEX, CFields{1, 1});
    // The six floats are the matrix in the order of XFORM: the identity and then a shift of 4
    // units in x. With two units to a pixel that is 2 reference pixels, which would show in the
    // count if the clip region followed it.
    b.Add(EMR_SETWORLDTRANSFORM, CFields{}.F32(1).F32(0).F32(0).F32(1).F32(4).F32(0));
    CFields clip{48, RGN_COPY};
    b.Add(EMR_EXTSELECTCLIPRGN, RegionData(clip, {{0, 0, 10, 5}}));
    // Under the records' mapping this covers (-10 + 4) / 2 = -3 to (60 + 4) / 2 = 32 reference
    // pixels, more than the whole device, so the clip alone decides what is inked.
    b.Add(EMR_RECTANGLE, CFields{-10, -10, 60, 60});
    HENHMETAFILE emf = b.Make();
    // The caller draws in units of a quarter pixel, onto a canvas twice the reference device.
    CCanvas canvas(40, 40);
    HDC dc = canvas.DC();
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 4, 4, nullptr);
    SetViewportExtEx(dc, 1, 1, nullptr);
    // 160 of the caller's units at four to a pixel are the canvas's 40 pixels. The rectangle is in
    // the caller's logical units, so its mapping does scale the region: 10 x 5 becomes 20 x 10
    // again.
    RECT rect{0, 0, 160, 160};
    EXPECT_TRUE(PlayEnhMetaFile(dc, emf, &rect));
    DeleteEnhMetaFile(emf);
    EXPECT_EQ(canvas.Count(kBlack, 0, 0, 20, 10), 200);
    EXPECT_EQ(canvas.Count(kBlack), 200);
}

TEST_F(Metafile, WindowsClipRegionFromAnEmptySlotTakesTheClipAway) {
    CCanvas canvas(16, 16);
    CWmfBuilder b(2);
    b.Add(META_INTERSECTCLIPRECT, CWords{16, 8, 0, 0});
    // Must come before the brush and the pen are made, because the brush then takes slot 0 and the
    // slot would no longer be empty.
    b.Add(META_SELECTCLIPREGION, CWords{0});
    SolidFill(b, kRed);
    b.Add(META_SELECTOBJECT, CWords{0}).Add(META_SELECTOBJECT, CWords{1});
    b.Add(META_RECTANGLE, CWords{12, 12, 2, 2});
    HMETAFILE wmf = b.Make();
    EXPECT_TRUE(PlayMetaFile(canvas.DC(), wmf));
    // Without a pen the rectangle leaves out its right and bottom edges: 9 x 9, none clipped.
    EXPECT_EQ(canvas.Count(kRed), 81);
    // A slot past the table is still refused.
    CWmfBuilder past(2);
    // The table has slots 0 and 1. An empty slot has a meaning for this record, an index outside
    // the table does not.
    past.Add(META_SELECTCLIPREGION, CWords{5});
    HMETAFILE bad = past.Make();
    EXPECT_FALSE(PlayMetaFile(canvas.DC(), bad));
    DeleteMetaFile(wmf);
    DeleteMetaFile(bad);
}

TEST_F(Metafile, WindowsRegionAndClipRecordsDrawAsTheCallsDo) {
    CWmfBuilder b(6);
    SolidFill(b, kRed);                                                    // slots 0 and 1
    b.Add(META_CREATEBRUSHINDIRECT, CWords{}.Word(BS_SOLID).Long(kBlue).Word(0));  // slot 2
    b.Add(META_SELECTOBJECT, CWords{0}).Add(META_SELECTOBJECT, CWords{1});
    // Two scans: [2, 10) on rows [1, 4), then [2, 4) and [7, 10) on rows [4, 9).
    b.Add(META_CREATEREGION, CWords{0, 6, 0, 0, 40, 2, 8, 2, 1, 10, 9, 2, 1, 4, 2, 10, 2, 4, 4, 9, 2, 4, 7, 10, 4});
    b.Add(META_CREATEREGION, CWords{0, 6, 0, 0, 30, 1, 4, 0, 20, 40, 40, 2, 20, 40, 0, 40, 2});  // slot 4
    // The region in slot 3 filled with the blue brush in slot 2; the two regions took slots 3 and
    // 4 behind the three objects above.
    b.Add(META_FILLREGION, CWords{3, 2});
    b.Add(META_FRAMEREGION, CWords{3, 0, 1, 2});  // height 1, width 2
    b.Add(META_OFFSETCLIPRGN, CWords{0, 0});
    b.Add(META_INVERTREGION, CWords{3});
    b.Add(META_SAVEDC, CWords{});
    b.Add(META_SELECTCLIPREGION, CWords{4});
    b.Add(META_EXCLUDECLIPRECT, CWords{30, 30, 24, 24});
    // The record has y first, so this shifts by 3 in x and by -2 in y, as the direct call below
    // says in its own order.
    b.Add(META_OFFSETCLIPRGN, CWords{-2, 3});
    b.Add(META_INTERSECTCLIPRECT, CWords{38, 38, 0, 0});
    b.Add(META_PAINTREGION, CWords{4});
    // 0xFFFF is -1 as a signed word: back to the state saved last.
    b.Add(META_RESTOREDC, CWords{}.Word(0xFFFF));
    b.Add(META_SELECTOBJECT, CWords{2});
    b.Add(META_RECTANGLE, CWords{40, 40, 36, 12});
    HMETAFILE mf = b.Make();
    CCanvas played(40, 40), direct(40, 40);
    EXPECT_TRUE(PlayMetaFile(played.DC(), mf));
    DeleteMetaFile(mf);

    HDC dc = direct.DC();
    HBRUSH red = CreateSolidBrush(kRed), blue = CreateSolidBrush(kBlue);
    HGDIOBJ oldBrush = SelectObject(dc, red), oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    // The first scan is one rectangle and the second has two spans, so the same shape takes three
    // rectangles joined with RGN_OR.
    HRGN shape = CreateRectRgn(2, 1, 10, 4), left = CreateRectRgn(2, 4, 4, 9), right = CreateRectRgn(7, 4, 10, 9);
    CombineRgn(shape, shape, left, RGN_OR);
    CombineRgn(shape, shape, right, RGN_OR);
    HRGN square = CreateRectRgn(0, 20, 40, 40);
    FillRgn(dc, shape, blue);
    FrameRgn(dc, shape, red, 2, 1);
    OffsetClipRgn(dc, 0, 0);
    InvertRgn(dc, shape);
    SaveDC(dc);
    SelectClipRgn(dc, square);
    ExcludeClipRect(dc, 24, 24, 30, 30);
    OffsetClipRgn(dc, 3, -2);
    IntersectClipRect(dc, 0, 0, 38, 38);
    PaintRgn(dc, square);
    RestoreDC(dc, -1);
    SelectObject(dc, blue);
    Rectangle(dc, 12, 36, 40, 40);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    for (HGDIOBJ o : {HGDIOBJ(red), HGDIOBJ(blue), HGDIOBJ(shape), HGDIOBJ(left), HGDIOBJ(right), HGDIOBJ(square)})
        DeleteObject(o);
    ExpectSamePixels(played, direct, 40, 40);
    EXPECT_GT(played.Count(kRed, 0, 18, 40, 36), 200);
}

TEST_F(Metafile, WindowsRegionThatCannotBeMadeStillTakesItsSlot) {
    // Region records name objects by slot; a refused region must not shift the brush after it.
    gdi_test::SetRegionRectLimit(1);
    CWmfBuilder b(4);
    // This scan has two spans, [0, 4) and [6, 20), so the region needs two rectangles and goes
    // over the limit of one set above. The region made for slot 2 is a single square and stays
    // within it.
    b.Add(META_CREATEREGION, CWords{0, 6, 0, 0, 34, 1, 6, 0, 0, 20, 20, 4, 0, 20, 0, 4, 6, 20, 4});  // slot 0
    b.Add(META_CREATEBRUSHINDIRECT, CWords{}.Word(BS_SOLID).Long(kBlue).Word(0));                  // slot 1
    b.Add(META_CREATEREGION, CWords{0, 6, 0, 0, 30, 1, 4, 0, 0, 20, 20, 2, 0, 20, 0, 20, 2});       // slot 2
    b.Add(META_FILLREGION, CWords{0, 1});
    // Finds the square in slot 2 and the brush in slot 1 only if the refused region kept slot 0.
    // Had it taken none, the brush would be in slot 0 and the square in slot 1.
    b.Add(META_FILLREGION, CWords{2, 1});
    HMETAFILE mf = b.Make();
    CCanvas canvas(20, 20);
    EXPECT_FALSE(PlayMetaFile(canvas.DC(), mf));
    EXPECT_EQ(canvas.Count(kBlue), 400);
    // What the slot holds is a region a callback may use like any other: an empty one.
    auto boxOfSlot0 = [](HDC dc, HANDLETABLE* table, METARECORD* record, int objects, LPARAM data) -> int {
        PlayMetaFileRecord(dc, table, record, UINT(objects));
        RECT box{1, 1, 1, 1};
        // Read after each record, so the value kept is the one from the last. An empty slot leaves
        // it as it was, and the -1 it starts from would then tell that no region was ever there.
        if (table->objectHandle[0]) *reinterpret_cast<int*>(data) = GetRgnBox(HRGN(table->objectHandle[0]), &box);
        return 1;
    };
    int kind = -1;
    EnumMetaFile(canvas.DC(), mf, boxOfSlot0, reinterpret_cast<LPARAM>(&kind));
    EXPECT_EQ(kind, NULLREGION);
    // Lifted only now, because the enumeration above has to refuse the region as well. The limit
    // stays in force until it is set again, so it must not be left on for later tests.
    gdi_test::SetRegionRectLimit(0);
    DeleteMetaFile(mf);
}

TEST_F(Metafile, EnhancedFrameIsStretchedOverTheRectangle) {
    CCanvas canvas(60, 40);
    // Reference device of 10 pixels a millimetre; a frame of 10 x 10 mm at (1 mm, 1 mm).
    CEmfBuilder b({100, 100, 1100, 1100}, {1000, 1000}, {100, 100});
    b.Add(EMR_CREATEBRUSHINDIRECT, CFields{1, BS_SOLID, kRed, 0}).Add(EMR_SELECTOBJECT, CFields{1});
    b.Add(EMR_SELECTOBJECT, CFields{int64_t(0x80000000u | NULL_PEN)});
    // The frame's upper-left quarter in reference pixels.
    b.Add(EMR_RECTANGLE, CFields{10, 10, 60, 60});
    HENHMETAFILE emf = b.Make();
    // Onto 40 x 20 at (10, 10): the quarter lands on [10, 30) x [10, 20).
    RECT rect{10, 10, 50, 30};
    EXPECT_TRUE(PlayEnhMetaFile(canvas.DC(), emf, &rect));
    // The rectangle takes 50 of the frame's 100 pixels each way. Over 40 x 20 canvas pixels that
    // is 20 wide and 10 high. Equal counts for the canvas and for the box mean that nothing was
    // drawn elsewhere.
    EXPECT_EQ(canvas.Count(kRed), 20 * 10);
    EXPECT_EQ(canvas.Count(kRed, 10, 10, 30, 20), 20 * 10);
    // The context comes back as it was.
    EXPECT_EQ(GetGraphicsMode(canvas.DC()), GM_COMPATIBLE);
    EXPECT_EQ(GetCurrentObject(canvas.DC(), OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    // Playback into a context needs a rectangle to stretch the frame over, so null is a failure.
    EXPECT_FALSE(PlayEnhMetaFile(canvas.DC(), emf, nullptr));
    DeleteEnhMetaFile(emf);

    // A frame of no width cannot be stretched.
    HENHMETAFILE flat = CEmfBuilder({0, 0, 0, 100}).Make();
    // The scale is the rectangle's width divided by the frame's, which has no value for a width of
    // 0.
    EXPECT_FALSE(PlayEnhMetaFile(canvas.DC(), flat, &rect));
    DeleteEnhMetaFile(flat);
}

TEST_F(Metafile, EnhancedMappingWorldTransformAndSavedStates) {
    CCanvas canvas(40, 40);
    CEmfBuilder b({0, 0, 3999, 3999}, {40, 40}, {40, 40});
    b.Add(EMR_CREATEBRUSHINDIRECT, CFields{1, BS_SOLID, kRed, 0}).Add(EMR_SELECTOBJECT, CFields{1});
    b.Add(EMR_CREATEBRUSHINDIRECT, CFields{2, BS_SOLID, kBlue, 0});
    b.Add(EMR_SELECTOBJECT, CFields{int64_t(0x80000000u | NULL_PEN)});
    b.Add(EMR_SAVEDC, CFields{});
    // Logical units of a quarter pixel, moved by (20, 0) pixels with the world transform.
    b.Add(EMR_SETMAPMODE, CFields{MM_ANISOTROPIC});
    b.Add(EMR_SETWINDOWEXTEX, CFields{4, 4}).Add(EMR_SETVIEWPORTEXTEX, CFields{1, 1});
    // The shift is in logical units, and 80 of them at four to a pixel are the 20 pixels.
    b.Add(EMR_SETWORLDTRANSFORM, CFields{}.F32(1).F32(0).F32(0).F32(1).F32(80).F32(0));
    b.Add(EMR_RECTANGLE, CFields{0, 0, 40, 40});  // [20, 30) x [0, 10)
    b.Add(EMR_RESTOREDC, CFields{-1});
    b.Add(EMR_RESTOREDC, CFields{-1});  // below the records' own saves: refused
    b.Add(EMR_SELECTOBJECT, CFields{2});
    // Drawn at one unit a pixel with the mapping that the first restore brought back. The refused
    // one must not have undone the player's own state, or the square would land elsewhere or in
    // another size.
    b.Add(EMR_RECTANGLE, CFields{0, 20, 10, 30});
    HENHMETAFILE emf = b.Make();
    RECT rect{0, 0, 40, 40};
    EXPECT_FALSE(PlayEnhMetaFile(canvas.DC(), emf, &rect)) << "the refused restore is a failure";
    EXPECT_EQ(canvas.Count(kRed, 20, 0, 30, 10), 100);
    EXPECT_EQ(canvas.Count(kRed), 100);
    EXPECT_EQ(canvas.Count(kBlue, 0, 20, 10, 30), 100);
    EXPECT_EQ(canvas.Count(kBlue), 100);
    EXPECT_EQ(GetMapMode(canvas.DC()), MM_TEXT);
    DeleteEnhMetaFile(emf);
}

// A world transform can put a shape far beyond 64-bit pixel coordinates.
TEST_F(Metafile, ShapesTransformedFarOffTheSurface) {
    CCanvas canvas(8, 8);
    CEmfBuilder b({0, 0, 799, 799}, {8, 8}, {8, 8});
    b.Add(EMR_CREATEBRUSHINDIRECT, CFields{1, BS_SOLID, kRed, 0}).Add(EMR_SELECTOBJECT, CFields{1});
    // A coordinate of 100 becomes 1e20, beyond the 9.2e18 a signed 64-bit integer can hold, so
    // such points cannot simply be converted to integers.
    b.Add(EMR_SETWORLDTRANSFORM, CFields{}.F32(1e18f).F32(0).F32(0).F32(1e18f).F32(0).F32(0));
    b.Add(EMR_POLYGON16,
          CFields{0, 0, 0, 0, 3}.U16(uint16_t(-100)).U16(uint16_t(-100)).U16(100).U16(50).U16(50).U16(uint16_t(-100)));
    // A geometric pen, as wide as the transform makes it.
    b.Add(EMR_EXTCREATEPEN, CFields{2, 0, 0, 0, 0, PS_GEOMETRIC | PS_JOIN_MITER, 1000, BS_SOLID, kBlue, 0, 0});
    b.Add(EMR_SELECTOBJECT, CFields{2});
    b.Add(EMR_POLYLINE16, CFields{0, 0, 0, 0, 2}.U16(0).U16(0).U16(3).U16(3));
    HENHMETAFILE emf = b.Make();
    RECT rect{0, 0, 8, 8};
    // The result is left open; what counts is that the player gets through shapes and a pen of
    // this size.
    PlayEnhMetaFile(canvas.DC(), emf, &rect);
    DeleteEnhMetaFile(emf);
}

TEST_F(Metafile, EnhancedBitmapRecords) {
    CCanvas canvas(8, 8);
    // A 2 x 2 32-bit DIB, bottom row first: white, black / red, blue.
    CFields dib{40, 2, 2, 1 | (32 << 16), BI_RGB, 0, 0, 0, 0, 0};
    for (uint32_t p : {0x00FFFFFFu, 0u, 0x00FF0000u, 0x000000FFu}) dib.U32(p);
    CEmfBuilder b({0, 0, 799, 799}, {8, 8}, {8, 8});
    // EMR_STRETCHBLT to 4 x 4 at (0, 0); the source from its top-left.
    CFields stretch{0, 0, 3, 3, 0, 0, 4, 4, int64_t(SRCCOPY), 0, 0};
    // The fixed part has 25 fields and ends at 8 + 25 * 4 = 108. The DIB's header is there with 40
    // bytes, its 16 bytes of pixels follow at 148, and the last two fields are the source's
    // extent.
    stretch.F32(1)
        .F32(0)
        .F32(0)
        .F32(1)
        .F32(0)
        .F32(0)
        .U32(0)
        .U32(DIB_RGB_COLORS)
        .U32(108)
        .U32(40)
        .U32(148)
        .U32(16)
        .U32(2)
        .U32(2);
    stretch.Bytes(dib.Get());
    b.Add(EMR_STRETCHBLT, stretch);
    // EMR_STRETCHDIBITS of the bottom source row to (4, 6), 4 x 2.
    CFields sdb{4, 6, 7, 7, 4, 6, 0, 0, 2, 1, 80, 40, 120, 16, DIB_RGB_COLORS, int64_t(SRCCOPY), 4, 2};
    // For a DIB stored bottom row first the source rectangle counts from the lower edge, so y 0
    // with height 1 is the first stored row, white and black. The fixed part of 18 fields ends at
    // byte 80, where the header begins.
    sdb.Bytes(dib.Get());
    b.Add(EMR_STRETCHDIBITS, sdb);
    HENHMETAFILE emf = b.Make();
    RECT rect{0, 0, 8, 8};
    EXPECT_TRUE(PlayEnhMetaFile(canvas.DC(), emf, &rect));
    EXPECT_EQ(canvas.At(0, 0), kRed);
    EXPECT_EQ(canvas.At(3, 0), kBlue);
    EXPECT_EQ(canvas.At(0, 3), kWhite);
    EXPECT_EQ(canvas.At(3, 3), kBlack);
    EXPECT_EQ(canvas.At(4, 7), kWhite);
    EXPECT_EQ(canvas.At(7, 7), kBlack);
    DeleteEnhMetaFile(emf);
}


// --- Blends, masks, shaded and flood fills ------------------------------------------

// A 4 x 4 32-bit DIB, top row first: red, green / blue, white quarters,
// alpha falling from 255 to 63 across and colours premultiplied by it.
std::vector<uint8_t> QuarterDib() {
    // A negative height stores the top row first. The fourth field packs the one plane into its
    // low half and 32 bits a pixel into its high half.
    CFields dib{40, 4, -4, 1 | (32 << 16), BI_RGB, 0, 0, 0, 0, 0};
    static const uint32_t quarters[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The alphas across a row are 255, 191, 127 and 63. The quarter's number is 2 for the
            // lower half plus 1 for the right half.
            const uint32_t c = quarters[(y >= 2) * 2 + (x >= 2)], a = 255 - 64 * uint32_t(x);
            // Premultiplied, since AlphaBlend with a source alpha expects it. The white quarter's
            // last column is therefore 255 * 63 / 255 = 63 in each channel, and the tests below
            // check for that number.
            const uint32_t r = ((c >> 16) & 0xFF) * a / 255, g = ((c >> 8) & 0xFF) * a / 255, b = (c & 0xFF) * a / 255;
            dib.U32(a << 24 | r << 16 | g << 8 | b);
        }
    }
    return dib.Get();
}

// A 4 x 4 one-bit DIB of a 2 x 2 check, black and white in its table.
std::vector<uint8_t> CheckMaskDib() {
    CFields dib{40, 4, -4, 1 | (1 << 16), BI_RGB, 0, 0, 0, 2, 0, 0, 0x00FFFFFF};
    // The leftmost pixel is the highest bit of the first byte: 0xC0 sets the two on the left, 0x30
    // the two on the right. Each row is a full dword, as rows of a DIB are.
    for (uint32_t row : {0xC0u, 0xC0u, 0x30u, 0x30u}) dib.U32(row);
    return dib.Get();
}

// The DIB as a section in a memory context, for the direct calls.
class CDibSource {
public:
    explicit CDibSource(const std::vector<uint8_t>& packed) {
        const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(packed.data());
        void* bits = nullptr;
        m_hBitmap = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // Header and colour table are what remains when the pixels are taken off the end, so this
        // works with or without a table.
        const size_t header = packed.size() - size_t(DibImageBytes(info->bmiHeader));
        // Copies the pixels into the section's own memory, so the packed bytes may go once the
        // constructor returns; one test passes a temporary.
        std::memcpy(bits, packed.data() + header, packed.size() - header);
        m_hDC = CreateCompatibleDC(nullptr);
        m_hOld = SelectObject(m_hDC, m_hBitmap);
    }
    ~CDibSource() {
        // The bitmap has to leave the context before either of them is deleted.
        SelectObject(m_hDC, m_hOld);
        DeleteDC(m_hDC);
        DeleteObject(m_hBitmap);
    }
    HDC DC() const { return m_hDC; }

private:
    HBITMAP m_hBitmap;
    HDC m_hDC;
    HGDIOBJ m_hOld;
};

// The source transform (identity), background colour and the DIB's place.
CFields& SourceFields(CFields& f, uint32_t offBmi, uint32_t bmiBytes, uint32_t bitsBytes) {
    // offBmi must be the length of the caller's fixed part, because the DIB is appended right
    // behind it. bmiBytes is what a colour table adds to the 40 bytes of the header. With 108, 0
    // and 64 the header is at 108 and 64 bytes of pixels are at 148.
    f.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0).U32(0).U32(DIB_RGB_COLORS);
    return f.U32(offBmi).U32(40 + bmiBytes).U32(offBmi + 40 + bmiBytes).U32(bitsBytes);
}

// Each record drawn as the call it stands for: the two pictures the same to the pixel.
TEST_F(Metafile, BlendMaskAndFillRecordsDrawAsTheirCalls) {
    const std::vector<uint8_t> source = QuarterDib(), mask = CheckMaskDib();
    // Puts a teal stripe on rows 6 to 11, so that blends and inversions meet a ground other than
    // white and the flood fill has an area with an edge.
    const auto fill = [](HDC dc) {
        HBRUSH teal = CreateSolidBrush(RGB(0, 128, 128));
        RECT stripe{0, 6, 24, 12};
        FillRect(dc, &stripe, teal);
        DeleteObject(teal);
    };
    struct SCase {
        const char* name;
        // Adds the record under test to the builder. Its partner makes the same drawing with the
        // direct call, so the two must be kept in step when a number changes.
        std::function<void(CEmfBuilder&)> record;
        std::function<BOOL(HDC, HDC)> call;  // the destination, the source's context
    };
    const SCase cases[] = {
        {"TransparentBlt stretched, white left out",
         [&](CEmfBuilder& b) {
             CFields f{0, 0, 0, 0, 2, 2, 16, 16, 0xFFFFFF, 0, 0};
             SourceFields(f, 108, 0, 64).U32(4).U32(4).Bytes(source);
             b.Add(EMR_TRANSPARENTBLT, f);
         },
         [](HDC dc, HDC src) { return TransparentBlt(dc, 2, 2, 16, 16, src, 0, 0, 4, 4, 0xFFFFFF); }},
        {"AlphaBlend by the source's alpha",
         [&](CEmfBuilder& b) {
             // The blend function is one dword: the operation in the lowest byte, then flags, the
             // constant alpha and the format in the highest. Here the constant is 255, so the
             // source's own alpha decides.
             CFields f{0, 0, 0, 0, 1, 1, 8, 12, AC_SRC_ALPHA << 24 | 255 << 16, 0, 0};
             SourceFields(f, 108, 0, 64).U32(4).U32(4).Bytes(source);
             b.Add(EMR_ALPHABLEND, f);
         },
         [](HDC dc, HDC src) { return AlphaBlend(dc, 1, 1, 8, 12, src, 0, 0, 4, 4, {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}); }},
        {"AlphaBlend by a constant, part of the source",
         [&](CEmfBuilder& b) {
             CFields f{0, 0, 0, 0, 12, 2, 6, 6, 100 << 16, 1, 1};
             SourceFields(f, 108, 0, 64).U32(3).U32(3).Bytes(source);
             b.Add(EMR_ALPHABLEND, f);
         },
         [](HDC dc, HDC src) { return AlphaBlend(dc, 12, 2, 6, 6, src, 1, 1, 3, 3, {AC_SRC_OVER, 0, 100, 0}); }},
        {"MaskBlt: source where the mask is 1, the inverted destination elsewhere",
         [&](CEmfBuilder& b) {
             CFields f{0, 0, 0, 0, 5, 4, 4, 4, int64_t(MAKEROP4(SRCCOPY, DSTINVERT)), 0, 0};
             // The fixed part has 30 fields, hence 128. The source DIB takes 40 + 64 bytes up to
             // 232, where the mask's header and its two colours take 48, and the mask's rows start
             // at 280.
             SourceFields(f, 128, 0, 64).U32(0).U32(0).U32(DIB_RGB_COLORS).U32(232).U32(48).U32(280).U32(16);
             b.Add(EMR_MASKBLT, f.Bytes(source).Bytes(mask));
         },
         [&](HDC dc, HDC src) {
             // The same check as the mask DIB, but CreateBitmap wants rows of whole words, two
             // bytes each, in place of the DIB's four.
             HBITMAP m = CreateBitmap(4, 4, 1, 1, std::vector<uint8_t>{0xC0, 0, 0xC0, 0, 0x30, 0, 0x30, 0}.data());
             const BOOL done = MaskBlt(dc, 5, 4, 4, 4, src, 0, 0, m, 0, 0, MAKEROP4(SRCCOPY, DSTINVERT));
             DeleteObject(m);
             return done;
         }},
        {"PlgBlt onto a slanted parallelogram",
         [&](CEmfBuilder& b) {
             CFields f{0, 0, 0, 0, 4, 2, 20, 6, 1, 18, 0, 0, 4, 4};
             // Three corner points and the source rectangle make this fixed part 33 fields long,
             // ending at 140. The seven zeros say that there is no mask.
             SourceFields(f, 140, 0, 64).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).Bytes(source);
             b.Add(EMR_PLGBLT, f);
         },
         [](HDC dc, HDC src) {
             const POINT corners[3] = {{4, 2}, {20, 6}, {1, 18}};
             return PlgBlt(dc, corners, src, 0, 0, 4, 4, nullptr, 0, 0);
         }},
        {"GradientFill: a rectangle across and a triangle",
         [](CEmfBuilder& b) {
             CFields f{0, 0, 0, 0, 2, 1, GRADIENT_FILL_RECT_H};
             // A vertex is its position in two dwords and four 16-bit colour channels, 16 bytes in
             // all. The mesh follows the vertices as indices into them, two for a rectangle and
             // three for a triangle.
             f.U32(2).U32(3).U16(0xFF00).U16(0).U16(0).U16(0).U32(22).U32(9).U16(0).U16(0).U16(0xFF00).U16(0x8000);
             b.Add(EMR_GRADIENTFILL, f.U32(0).U32(1));
             CFields t{0, 0, 0, 0, 3, 1, GRADIENT_FILL_TRIANGLE};
             t.U32(2).U32(12).U16(0xFF00).U16(0).U16(0).U16(0).U32(22).U32(14).U16(0).U16(0xFF00).U16(0).U16(0);
             t.U32(8).U32(23).U16(0).U16(0).U16(0xFF00).U16(0);
             b.Add(EMR_GRADIENTFILL, t.U32(0).U32(1).U32(2));
         },
         [](HDC dc, HDC) {
             TRIVERTEX v[5] = {{2, 3, 0xFF00, 0, 0, 0},     {22, 9, 0, 0, 0xFF00, 0x8000}, {2, 12, 0xFF00, 0, 0, 0},
                               {22, 14, 0, 0xFF00, 0, 0}, {8, 23, 0, 0, 0xFF00, 0}};
             GRADIENT_RECT r{0, 1};
             GRADIENT_TRIANGLE t{0, 1, 2};
             return GradientFill(dc, v, 2, &r, 1, GRADIENT_FILL_RECT_H) && GradientFill(dc, v + 2, 3, &t, 1, GRADIENT_FILL_TRIANGLE);
         }},
        {"ExtFloodFill over the stripe's colour",
         [](CEmfBuilder& b) {
             b.Add(EMR_CREATEBRUSHINDIRECT, CFields{1, BS_SOLID, kRed, 0}).Add(EMR_SELECTOBJECT, CFields{1});
             // The start at (3, 8) lies in the teal stripe, and a surface fill spreads over that
             // colour and stops at its edges.
             b.Add(EMR_EXTFLOODFILL, CFields{3, 8, RGB(0, 128, 128), FLOODFILLSURFACE});
         },
         [](HDC dc, HDC) {
             HBRUSH red = CreateSolidBrush(kRed);
             HGDIOBJ old = SelectObject(dc, red);
             const BOOL done = ExtFloodFill(dc, 3, 8, RGB(0, 128, 128), FLOODFILLSURFACE);
             SelectObject(dc, old);
             DeleteObject(red);
             return done;
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CCanvas played(24, 24), called(24, 24);
        fill(played.DC());
        fill(called.DC());
        // A frame of exactly 24 pixels: one unit is one pixel.
        CEmfBuilder b({0, 0, 2400, 2400}, {24, 24}, {24, 24});
        c.record(b);
        HENHMETAFILE emf = b.Make();
        ASSERT_NE(emf, nullptr);
        RECT rect{0, 0, 24, 24};
        EXPECT_TRUE(PlayEnhMetaFile(played.DC(), emf, &rect));
        DeleteEnhMetaFile(emf);
        {
            CDibSource src(source);
            EXPECT_TRUE(c.call(called.DC(), src.DC()));
        }
        // Compares all four bytes of each pixel, so a difference in the byte that holds no colour
        // would count too.
        EXPECT_EQ(std::memcmp(played.Bits(), called.Bits(), 24 * 24 * 4), 0);
        // The call drew something: the picture is not the stripe alone.
        CCanvas plain(24, 24);
        // A canvas with the stripe and nothing else. Without this check a record and a call that
        // both drew nothing would pass as equal.
        fill(plain.DC());
        EXPECT_NE(std::memcmp(played.Bits(), plain.Bits(), 24 * 24 * 4), 0);
    }
}

// What the calls themselves draw, where it can be told exactly.
TEST_F(Metafile, BlendAndFillCallsDrawWhatTheyMean) {
    const std::vector<uint8_t> source = QuarterDib();
    CDibSource src(source);
    CCanvas canvas(16, 16);
    HDC dc = canvas.DC();
    // The source's opaque red column is left out; the rest stretches two to one.
    EXPECT_TRUE(TransparentBlt(dc, 0, 0, 8, 8, src.DC(), 0, 0, 4, 4, kRed));
    // Only the two upper pixels of the first column are pure red. Doubled each way they leave 2 x
    // 4 = 8 canvas pixels untouched.
    EXPECT_EQ(canvas.Count(kWhite, 0, 0, 8, 8), 8);
    EXPECT_EQ(canvas.Count(kWhite, 0, 0, 2, 4), 8);
    // Comes from source column 1, whose red was multiplied down to 191 and so no longer matches
    // the transparent colour.
    EXPECT_EQ(canvas.At(2, 0), RGB(191, 0, 0));
    // Full alpha and constant 255 copy; a pixel of alpha 191 over white keeps a quarter of white.
    EXPECT_TRUE(AlphaBlend(dc, 8, 0, 4, 4, src.DC(), 0, 0, 4, 4, {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
    EXPECT_EQ(canvas.At(8, 0), kRed);
    // The source brings red 191 and the white ground adds its share of 255 - 191 = 64 to each
    // channel: 255, 64, 64.
    EXPECT_EQ(canvas.At(9, 0), RGB(255, 64, 64));
    // Refused: negative extents, a source rectangle past its bitmap, another operation.
    EXPECT_FALSE(AlphaBlend(dc, 8, 0, -4, 4, src.DC(), 0, 0, 4, 4, {AC_SRC_OVER, 0, 255, 0}));
    EXPECT_FALSE(AlphaBlend(dc, 8, 0, 4, 4, src.DC(), 1, 0, 4, 4, {AC_SRC_OVER, 0, 255, 0}));
    EXPECT_FALSE(AlphaBlend(dc, 8, 0, 4, 4, src.DC(), 0, 0, 4, 4, {1, 0, 255, 0}));
    // The two rectangles do not touch; using the same context on both sides is enough for a
    // refusal.
    EXPECT_FALSE(AlphaBlend(dc, 0, 0, 4, 4, dc, 8, 8, 4, 4, {AC_SRC_OVER, 0, 255, 0})) << "the source is the destination";
    // The mask picks the source where it is 1 and the background operation (black) where it is 0.
    CCanvas masked(4, 4);
    HBITMAP check = CreateBitmap(4, 4, 1, 1, std::vector<uint8_t>{0xC0, 0, 0xC0, 0, 0x30, 0, 0x30, 0}.data());
    EXPECT_TRUE(MaskBlt(masked.DC(), 0, 0, 4, 4, src.DC(), 0, 0, check, 0, 0, MAKEROP4(SRCCOPY, BLACKNESS)));
    DeleteObject(check);
    EXPECT_EQ(masked.At(0, 0), kRed);
    EXPECT_EQ(masked.At(2, 0), kBlack);
    EXPECT_EQ(masked.At(0, 3), kBlack);
    // The mask is 1 here, so the source's white multiplied by its alpha of 63 comes through
    // unchanged.
    EXPECT_EQ(masked.At(3, 3), RGB(63, 63, 63));
    // A parallelogram on the source's own rectangle copies it; one mirrored left to right mirrors it.
    CCanvas slanted(8, 4);
    // The points are where the source's upper left, upper right and lower left corners go. In the
    // mirrored set the upper left is at x 8 and the upper right at 4, so the picture runs from
    // right to left over the columns 4 to 7.
    const POINT same[3] = {{0, 0}, {4, 0}, {0, 4}}, mirrored[3] = {{8, 0}, {4, 0}, {8, 4}};
    EXPECT_TRUE(PlgBlt(slanted.DC(), same, src.DC(), 0, 0, 4, 4, nullptr, 0, 0));
    EXPECT_TRUE(PlgBlt(slanted.DC(), mirrored, src.DC(), 0, 0, 4, 4, nullptr, 0, 0));
    EXPECT_EQ(slanted.At(0, 0), kRed);
    EXPECT_EQ(slanted.At(3, 0), RGB(0, 63, 0));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(slanted.At(x, y), slanted.At(7 - x, y)) << x << " " << y;
    }
    const POINT flat[3] = {{0, 0}, {4, 0}, {8, 0}};
    // The three points lie on one line, so the parallelogram has no area and no way back from its
    // pixels to the source.
    EXPECT_FALSE(PlgBlt(slanted.DC(), flat, src.DC(), 0, 0, 4, 4, nullptr, 0, 0)) << "no area";
    // A mesh index past the vertices fails.
    TRIVERTEX v[2] = {{0, 8, 0, 0, 0, 0}, {8, 16, 0xFF00, 0xFF00, 0xFF00, 0}};
    // Two vertices have the indices 0 and 1, so 2 is the first that is out of range.
    GRADIENT_RECT bad{0, 2};
    EXPECT_FALSE(GradientFill(dc, v, 2, &bad, 1, GRADIENT_FILL_RECT_V));
    // Down: the first row takes the upper vertex's colour, the last nearly the lower one's.
    GRADIENT_RECT down{0, 1};
    EXPECT_TRUE(GradientFill(dc, v, 2, &down, 1, GRADIENT_FILL_RECT_V));
    EXPECT_EQ(canvas.At(3, 8), kBlack);
    // The last of eight rows is 7/8 of the way down: 255 * 7 / 8 is 223 when cut to an integer.
    EXPECT_EQ(canvas.At(3, 15), RGB(223, 223, 223));
    EXPECT_EQ(canvas.At(8, 8), kWhite) << "the right edge is left out";
    // A flood fill stops at its border and starts only where it may.
    HBRUSH blue = CreateSolidBrush(kBlue);
    HGDIOBJ old = SelectObject(dc, blue);
    // Clears the gradient's square and then draws a black line down column 11, which parts the
    // canvas into two areas for the fills below.
    PatBlt(dc, 8, 8, 8, 8, WHITENESS);
    PatBlt(dc, 11, 0, 1, 16, BLACKNESS);
    EXPECT_FALSE(ExtFloodFill(dc, 11, 10, kBlack, FLOODFILLBORDER)) << "the start is the border";
    EXPECT_FALSE(ExtFloodFill(dc, 12, 10, kBlack, FLOODFILLSURFACE)) << "the start is not the surface";
    EXPECT_FALSE(ExtFloodFill(dc, 40, 10, kBlack, FLOODFILLBORDER)) << "the start is off the surface";
    EXPECT_TRUE(FloodFill(dc, 13, 10, kBlack));
    // Columns 12 to 15 over the full height, 64 pixels. The three white columns between the
    // gradient's edge and the line, 3 * 8 = 24 pixels, stay white because the line holds the fill
    // back.
    EXPECT_EQ(canvas.Count(kBlue, 12, 0, 16, 16), 4 * 16);
    EXPECT_EQ(canvas.Count(kWhite, 8, 8, 11, 16), 24);
    SelectObject(dc, old);
    DeleteObject(blue);
}

// The glyphs of `text` in the file the font cache picks for Arial.
std::vector<uint16_t> ArialGlyphs(const std::u16string& text) {
    // Glyph indices have a meaning only within one font file. Asking the font cache with the same
    // face and height as the test's font, and opening the file it names, gives the indices the
    // player will draw with.
    gdi_font::SFontRequest request;
    request.sFace = "Arial";
    request.nHeight = -14;
    std::vector<uint16_t> glyphs;
    auto font = gdi_font::Realize(request);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // A failure here returns an empty list, which the test's check for three glyphs reports.
    if (!font || FT_Init_FreeType(&library) != 0) return glyphs;
    if (FT_New_Face(library, font->FilePath().c_str(), font->FaceIndex(), &face) == 0) {
        for (char16_t c : text) glyphs.push_back(uint16_t(FT_Get_Char_Index(face, c)));
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return glyphs;
}

// Text records of glyph indices draw what the same characters draw; in
// 8-bit records, or for a glyph no character shows, they fail.
TEST_F(Metafile, GlyphIndexTextDrawsAsItsCharacters) {
    const std::u16string text = u"Kf1";
    const std::vector<uint16_t> glyphs = ArialGlyphs(text);
    ASSERT_EQ(glyphs.size(), 3u);
    LOGFONTW font{};
    font.lfHeight = -14;
    // Twelve bytes are the five characters of the name and its terminator at two bytes each.
    std::memcpy(font.lfFaceName, u"Arial", 12);
    auto fontRecords = [&](CEmfBuilder& b) {
        // The slot, height, width, escapement, orientation, weight, then eight one-byte fields and the face.
        CFields f{1, -14, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 32; ++i) f.U16(font.lfFaceName[i]);
        b.Add(EMR_EXTCREATEFONTINDIRECTW, f).Add(EMR_SELECTOBJECT, CFields{1});
    };
    auto emrtext = [&](CFields& f, int x, int y, uint32_t options) {
        // The offset 76 is where the glyphs start: 8 bytes of type and size, the 7 fields the
        // caller has already added and the 10 written here. The last zero says that there are no
        // advances.
        f.U32(uint32_t(x)).U32(uint32_t(y)).U32(3).U32(76).U32(options).U32(0).U32(0).U32(0).U32(0).U32(0);
        for (uint16_t g : glyphs) f.U16(g);
        // Three glyphs take 6 bytes, so the record is filled up to a whole number of dwords.
        f.Pad();
    };
    CEmfBuilder b({0, 0, 4000, 4000}, {40, 40}, {40, 40});
    fontRecords(b);
    CFields wide{0, 0, 0, 0, GM_COMPATIBLE, 0, 0};
    emrtext(wide, 2, 2, ETO_GLYPH_INDEX);
    b.Add(EMR_EXTTEXTOUTW, wide);
    CFields small{2, 20, 3, int64_t(ETO_GLYPH_INDEX | 0x100), GM_COMPATIBLE, 0, 0};
    // This record has no offset to its string; the glyphs follow its seven fields directly.
    for (uint16_t g : glyphs) small.U16(g);
    b.Add(EMR_SMALLTEXTOUT, small.Pad());
    CCanvas played(40, 40), called(40, 40);
    EXPECT_TRUE(PlayOver(b, played));
    HFONT hfont = CreateFontIndirectW(&font);
    HGDIOBJ old = SelectObject(called.DC(), hfont);
    // The direct calls pass characters without the glyph option, so equal pixels mean that the
    // indices led to the same shapes.
    EXPECT_TRUE(ExtTextOutW(called.DC(), 2, 2, 0, nullptr, reinterpret_cast<const WCHAR*>(text.data()), 3, nullptr));
    EXPECT_TRUE(ExtTextOutW(called.DC(), 2, 20, 0, nullptr, reinterpret_cast<const WCHAR*>(text.data()), 3, nullptr));
    SelectObject(called.DC(), old);
    DeleteObject(hfont);
    EXPECT_GT(called.Count(kBlack), 20);
    ExpectSamePixels(played, called, 40, 40);

    for (const bool eightBit : {true, false}) {
        SCOPED_TRACE(eightBit ? "an 8-bit record" : "a glyph no character shows");
        CEmfBuilder bad({0, 0, 4000, 4000}, {40, 40}, {40, 40});
        fontRecords(bad);
        CFields f{0, 0, 0, 0, GM_COMPATIBLE, 0, 0};
        f.U32(2).U32(2).U32(1).U32(76).U32(ETO_GLYPH_INDEX).U32(0).U32(0).U32(0).U32(0).U32(0);
        // The first round has an index that is good in itself and fails because the record is an
        // 8-bit one. The second uses the wide record with a glyph number that belongs to no
        // character.
        f.U16(eightBit ? glyphs[0] : 0xFFF0).Pad();
        bad.Add(eightBit ? EMR_EXTTEXTOUTA : EMR_EXTTEXTOUTW, f);
        CCanvas canvas(40, 40);
        EXPECT_FALSE(PlayOver(bad, canvas));
        // A failed text record must not leave part of its drawing behind.
        EXPECT_EQ(canvas.Count(kWhite), 40 * 40);
    }
}

// A recording context has no record for these calls: they fail rather than draw where nothing keeps it.
TEST_F(Metafile, BlendAndFillCallsFailOnARecordingContext) {
    CDibSource src(QuarterDib());
    HBITMAP mask = CreateBitmap(4, 4, 1, 1, nullptr);
    TRIVERTEX v[2] = {{0, 0, 0, 0, 0, 0}, {4, 4, 0xFF00, 0, 0, 0}};
    GRADIENT_RECT r{0, 1};
    const POINT corners[3] = {{0, 0}, {4, 0}, {0, 4}};
    for (const bool enhanced : {true, false}) {
        SCOPED_TRACE(enhanced ? "enhanced" : "Windows");
        // Without a file name the metafile is recorded in memory.
        HDC dc = enhanced ? CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr) : CreateMetaFileA(nullptr);
        ASSERT_NE(dc, nullptr);
        EXPECT_FALSE(MaskBlt(dc, 0, 0, 4, 4, src.DC(), 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, PATCOPY)));
        EXPECT_FALSE(PlgBlt(dc, corners, src.DC(), 0, 0, 4, 4, nullptr, 0, 0));
        EXPECT_FALSE(TransparentBlt(dc, 0, 0, 4, 4, src.DC(), 0, 0, 4, 4, kWhite));
        EXPECT_FALSE(AlphaBlend(dc, 0, 0, 4, 4, src.DC(), 0, 0, 4, 4, {AC_SRC_OVER, 0, 255, 0}));
        EXPECT_FALSE(GradientFill(dc, v, 2, &r, 1, GRADIENT_FILL_RECT_H));
        EXPECT_FALSE(ExtFloodFill(dc, 1, 1, kBlack, FLOODFILLBORDER));
        // Closing a recording context ends it and returns the metafile, which is then a handle to
        // delete in its own right.
        if (enhanced)
            DeleteEnhMetaFile(CloseEnhMetaFile(dc));
        else
            DeleteMetaFile(CloseMetaFile(dc));
    }
    DeleteObject(mask);
}

// The Windows flood fill records: up to a border, and over an area of one colour.
TEST_F(Metafile, WindowsFloodFillRecords) {
    CCanvas canvas(16, 16);
    CWmfBuilder b;
    // With the context's default pen and brush this is a black ring of 10 x 10 pixels around 8 x 8
    // white ones.
    b.Add(META_RECTANGLE, CWords{12, 12, 2, 2});
    b.Add(META_CREATEBRUSHINDIRECT, CWords{}.Word(BS_SOLID).Long(kRed).Word(0)).Add(META_SELECTOBJECT, CWords{0});
    // Starts at (6, 6) on white inside the ring and covers the 64 white pixels there.
    b.Add(META_EXTFLOODFILL, CWords{}.Word(FLOODFILLSURFACE).Long(kWhite).Word(6).Word(6));
    b.Add(META_CREATEBRUSHINDIRECT, CWords{}.Word(BS_SOLID).Long(kBlue).Word(0)).Add(META_SELECTOBJECT, CWords{1});
    // A border fill from outside the ring: it spreads over whatever is not black, so the ring
    // keeps it from the red inside.
    b.Add(META_FLOODFILL, CWords{}.Long(kBlack).Word(14).Word(14));
    HMETAFILE wmf = b.Make();
    EXPECT_TRUE(PlayMetaFile(canvas.DC(), wmf));
    DeleteMetaFile(wmf);
    EXPECT_EQ(canvas.Count(kRed), 8 * 8);
    EXPECT_EQ(canvas.Count(kBlack), 10 * 10 - 8 * 8);
    // Of 256 pixels the ring and its inside take 100, which leaves 156 for the blue.
    EXPECT_EQ(canvas.Count(kBlue), 16 * 16 - 10 * 10);
}
}  // namespace
