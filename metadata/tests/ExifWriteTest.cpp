// The own TIFF/Exif serialiser: its block byte for byte (offsets count from
// byte 14, the first byte of IFD0), trees of every record kind through
// write and parse in both byte orders, and trees made elsewhere whose counts,
// sizes and blocks disagree.
#include "metadata/tests/ExifBlockSupport.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

using namespace exif_test;

constexpr QuorErrorCode k102 = eErrOutOfMemory;

class ExifWrite : public ExifTest {};

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(uint8_t(v));
    return out;
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

QmmHandle MainOnly() { return NewRecord(sizeof(SExifMain)); }

TEST_F(ExifWrite, DateTimeAloneByteForByte) {
    const char date[] = "2004:02:29 13:45:07";
    QmmHandle tree = MainOnly();
    {
        SExifMain& m = *Rec<SExifMain>(tree);
        m.DateTime.bPresent = 1;
        std::memcpy(m.DateTime.value, date, 20);
    }
    std::vector<uint8_t> dateBytes(date, date + 20);
    std::vector<uint8_t> little = Bytes({'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // lead, header
                                         1, 0,                                                    // one entry
                                         0x32, 0x01, 2, 0, 20, 0, 0, 0, 18, 0, 0, 0,              // 306 ASCII 20 at 18
                                         0, 0, 0, 0});                                            // next IFD
    Append(little, dateBytes);
    Append(little, Bytes({0, 0, 0, 0}));
    std::vector<uint8_t> big = Bytes({'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x32, 0, 2,
                                      0, 0, 0, 20, 0, 0, 0, 18, 0, 0, 0, 0});
    Append(big, dateBytes);
    Append(big, Bytes({0, 0, 0, 0}));
    ASSERT_EQ(little.size(), 56u);
    EXPECT_EQ(WriteBytesOf(tree, false), little);
    EXPECT_EQ(WriteBytesOf(tree, true), big);
    // A standard reader counts from the TIFF header at byte 6: it takes the date from the wrong place.
    QmmHandle misread = ParseBytes(std::vector<uint8_t>(little.begin() + 6, little.end()), false);
    ASSERT_TRUE(misread);
    EXPECT_NE(std::memcmp(Rec<SExifMain>(misread)->DateTime.value, date, 20), 0);
    FreePrimary(misread);
    // Both read back into the same tree.
    for (bool bigEndian : {false, true}) {
        QmmHandle again = ParseBytes(WriteBytesOf(tree, bigEndian), true);
        EXPECT_EQ(DumpTree(again), DumpTree(tree));
        FreePrimary(again);
    }
    FreePrimary(tree);
}

TEST_F(ExifWrite, ValuesInlineAndInTheDataArea) {
    struct SCase {
        const char* name;
        std::function<void(SExifMain&)> fill;
        std::vector<uint8_t> ifd;  // from byte 14 to the end of the IFD data
    };
    const SCase cases[] = {
        {"Make of 3 bytes inline",
         [](SExifMain& m) { SetVar(m.Make, Bytes({'a', 'b', 0}), 3); },
         Bytes({1, 0, 0x0F, 0x01, 2, 0, 3, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0})},
        {"Make of 5 bytes in the data area, padded",
         [](SExifMain& m) { SetVar(m.Make, Bytes({'a', 'b', 'c', 'd', 0}), 5); },
         Bytes({1, 0, 0x0F, 0x01, 2, 0, 5, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0})},
        {"YCbCrSubSampling inline",
         [](SExifMain& m) { m.YCbCrSubSampling = {1, {2, 1}}; },
         Bytes({1, 0, 0x12, 0x02, 3, 0, 2, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0})},
        {"BitsPerSample of one value at full capacity",
         [](SExifMain& m) { m.BitsPerSample = {1, {8, 0, 0}}; },
         Bytes({1, 0, 0x02, 0x01, 3, 0, 3, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0})},
        {"rationals always in the data area, table order not tag order",
         [](SExifMain& m) {
             m.ResolutionUnit = {1, {2}};
             m.XResolution = {1, {{72, 1}}};
         },
         Bytes({2, 0,                                         // two entries, 282 before 296
                0x1A, 0x01, 5, 0, 1, 0, 0, 0, 30, 0, 0, 0,     // 282 RATIONAL 1 at 30
                0x28, 0x01, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,      // 296 SHORT 1 inline
                0, 0, 0, 0,                                    // next IFD
                72, 0, 0, 0, 1, 0, 0, 0})},
        {"SHORT-or-LONG fields as LONG",
         [](SExifMain& m) { m.ImageWidth = {1, {640}}; },
         Bytes({1, 0, 0x00, 0x01, 4, 0, 1, 0, 0, 0, 0x80, 0x02, 0, 0, 0, 0, 0, 0})},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        QmmHandle tree = MainOnly();
        c.fill(*Rec<SExifMain>(tree));
        std::vector<uint8_t> expected = Bytes({'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0});
        Append(expected, c.ifd);
        Append(expected, Bytes({0, 0, 0, 0}));
        EXPECT_EQ(WriteBytesOf(tree, false), expected);
        FreePrimary(tree);
    }
}

TEST_F(ExifWrite, SubIfdsFollowTheirParentsValues) {
    QmmHandle tree = MainOnly();
    {
        SExifMain& m = *Rec<SExifMain>(tree);
        m.Orientation = {1, {1}};
        m.XResolution = {1, {{300, 1}}};
        QmmHandle sub = NewRecord(sizeof(SExifSub));
        Rec<SExifSub>(sub)->ColorSpace = {1, {1}};
        Link(m.hExifSub, sub);
        QmmHandle gps = NewRecord(sizeof(SExifGPS));
        Rec<SExifGPS>(gps)->GPSVersion = {1, {2, 3, 0, 0}};
        Link(m.hGPS, gps);
    }
    // IFD0 at 0: four entries and its rational (8 bytes at 54); the Exif IFD
    // at 62, the GPS IFD at 80. Every next-IFD field is 0.
    std::vector<uint8_t> expected = Bytes({'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0});
    Append(expected, Bytes({4,    0,    0x12, 0x01, 3, 0, 1, 0, 0, 0, 1,  0, 0, 0,    // 274 Orientation
                            0x1A, 0x01, 5,    0,    1, 0, 0, 0, 54, 0, 0, 0,           // 282 at 54
                            0x69, 0x87, 4,    0,    1, 0, 0, 0, 62, 0, 0, 0,           // 34665 at 62
                            0x25, 0x88, 4,    0,    1, 0, 0, 0, 80, 0, 0, 0,           // 34853 at 80
                            0,    0,    0,    0,                                        // next
                            0x2C, 0x01, 0,    0,    1, 0, 0, 0,                         // 300/1
                            1,    0,    0x01, 0xA0, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,  // Exif IFD
                            1,    0,    0,    0,    1, 0, 4, 0, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0,  // GPS IFD
                            0,    0,    0,    0}));
    EXPECT_EQ(WriteBytesOf(tree, false), expected);
    FreePrimary(tree);
}

TEST_F(ExifWrite, MakerNoteOfPlainBytesBecomesAContainer) {
    QmmHandle tree = MainOnly();
    std::mt19937 rng(3);
    const std::vector<uint8_t> bytes = RandomBytes(rng, 100);
    {
        QmmHandle sub = NewRecord(sizeof(SExifSub));
        QmmHandle note = _QMM_GlobalAlloc(GHND, sizeof(SExifMakerNote), QMM_HERE);
        Rec<SExifMakerNote>(note)->MakerNoteKind = {1, {0}};
        SetVar(Rec<SExifMakerNote>(note)->MakerNoteData, bytes, 100);
        Link(Rec<SExifSub>(sub)->hMakerNote, note);
        Link(Rec<SExifMain>(tree)->hExifSub, sub);
    }
    const std::vector<uint8_t> block = WriteBytesOf(tree, false);
    // IFD0: one pointer entry to the Exif IFD at 18; the Exif IFD: one LONG
    // 37500 entry to the container at 36; the container: tags 1 and 1000.
    const uint8_t* ifd = block.data() + 14;
    EXPECT_EQ(Bytes({1, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 18, 0, 0, 0}), std::vector<uint8_t>(ifd, ifd + 14));
    EXPECT_EQ(Bytes({1, 0, 0x7C, 0x92, 4, 0, 1, 0, 0, 0, 36, 0, 0, 0}), std::vector<uint8_t>(ifd + 18, ifd + 32));
    EXPECT_EQ(Bytes({2, 0, 1, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x03, 7, 0, 100, 0, 0, 0, 66, 0, 0, 0}),
              std::vector<uint8_t>(ifd + 36, ifd + 62));
    EXPECT_EQ(std::vector<uint8_t>(ifd + 66, ifd + 166), bytes);
    EXPECT_EQ(block.size(), 14u + 166 + 4);
    // Read back it is the same maker note.
    QmmHandle again = ParseBytes(block, true);
    EXPECT_EQ(DumpTree(again), DumpTree(tree));
    FreePrimary(again);
    FreePrimary(tree);
}

TEST_F(ExifWrite, TreesOfEveryRecordKindComeBackUnchanged) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        for (uint32_t kind : {0u, 1u, 2u}) {
            CTreeMaker maker(seed * 31 + kind);
            QmmHandle tree = maker.Make(kind);
            const std::string expected = DumpTree(tree);
            for (bool big : {false, true}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + " maker note kind " + std::to_string(kind) +
                             (big ? " MM" : " II"));
                const std::vector<uint8_t> block = WriteBytesOf(tree, big);
                ASSERT_FALSE(block.empty());
                EXPECT_EQ(block[6], big ? 'M' : 'I');
                if (seed == 1) WriteFuzzSeed("native-kind" + std::to_string(kind) + (big ? "-mm" : "-ii"), block, true);
                QmmHandle again = ParseBytes(block, true);
                EXPECT_EQ(DumpTree(again), expected);
                // Written again, the block is the same.
                EXPECT_EQ(WriteBytesOf(again, big), block);
                FreePrimary(again);
            }
            FreePrimary(tree);
        }
    }
}

TEST_F(ExifWrite, WhatARoundTripChanges) {
    CTiffBuilder b(false);
    const int ifd0 = b.Ifd(), ifd1 = b.Ifd(), exif = b.Ifd(), note = b.Ifd(), items = b.Ifd();
    b.Entry(ifd0, 258, 3, 1, b.Shorts({8}));   // one of three values
    b.Entry(ifd0, 256, 3, 1, b.Shorts({640}));  // SHORT of a SHORT-or-LONG field
    b.Pointer(ifd0, 34665, exif);
    b.Next(ifd0, ifd1);
    b.Entry(ifd1, 259, 3, 1, b.Shorts({6}));
    b.Entry(exif, 34852, 2, 4, CTiffBuilder::Text(std::string("abc", 4)));  // SpectralSensitivity
    b.Pointer(exif, 37500, note);
    b.Entry(note, 1, 3, 1, b.Shorts({1}));
    b.Pointer(note, 1001, items);
    b.Entry(items, 5, 5, 2, b.Rationals({{1, 2}, {3, 4}}));
    QmmHandle tree = ParseBytes(b.Build(false).bytes, false);
    ASSERT_TRUE(tree);
    QmmHandle again = ParseBytes(WriteBytesOf(tree, false), true);
    ASSERT_TRUE(again);
    SExifMain& m = *Rec<SExifMain>(again);
    EXPECT_EQ(m.BitsPerSample.value[0], 8);
    EXPECT_EQ(m.BitsPerSample.value[1], 0) << "comes back with its capacity, the rest 0";
    EXPECT_EQ(m.ImageWidth.value[0], 640u);
    EXPECT_EQ(m.hNext, nullptr) << "IFD1 is not written";
    SExifSub& s = *Rec<SExifSub>(m.hExifSub);
    EXPECT_EQ(s.SpectralSensitivity.bPresent, 0u);
    SExifMakerNote& n = *Rec<SExifMakerNote>(s.hMakerNote);
    ASSERT_EQ(n.nItems, 1);
    const SExifMakerNoteEntry& item = Rec<SExifMakerNoteEntry>(n.hItems)[0];
    EXPECT_EQ(item.nType, 7u) << "two rational pairs come back as their bytes";
    EXPECT_EQ(item.nCount, 16u);
    EXPECT_EQ(item.nSize, 16u);
    FreePrimary(again);
    FreePrimary(tree);
}

// A maker-note item, as CExif or a host may make it.
void SetItem(SExifMakerNoteEntry& item, uint32_t tag, uint32_t type, uint32_t count, uint32_t size,
             const std::vector<uint8_t>& data) {
    item.nTag = tag;
    item.nType = type;
    item.nCount = count;
    item.nSize = size;
    std::memcpy(item.szName, "UNDEFINED", 9);
    if (!data.empty()) {
        QmmHandle block = BlockWith(data);
        exif_detail::StoreHandle(item.hData, block);
    }
}

TEST_F(ExifWrite, CountsSizesAndBlocksThatDisagreeNeverReachPastTheData) {
    // Items whose count, size and data block disagree are written with what
    // all three cover, and the block is exactly as long as measured.
    struct SItemCase {
        uint32_t type, count, size;
        size_t blockBytes;
        uint16_t writtenType;
        uint32_t writtenCount;  // 0: no entry
    };
    const SItemCase cases[] = {
        {3, 100, 4, 4, 3, 2},      // count beyond size and block
        {3, 2, 1000, 4, 3, 2},     // size beyond the block
        {4, 3, 12, 8, 4, 2},       // block shorter than the size
        {1, 50, 7, 7, 1, 7},
        {7, 5, 100, 3, 7, 3},
        {5, 1, 8, 4, 0, 0},        // one pair without its 8 bytes: left out
        {10, 3, 24, 16, 7, 16},    // several pairs as their bytes, as far as the block goes
        {12, 1, 8, 8, 7, 8},       // a type the writer does not know: its bytes
        {9, 0, 4, 4, 0, 0},        // no elements
        {3, 5, 0, 10, 0, 0},       // size 0: left out
    };
    QmmHandle tree = MainOnly();
    {
        QmmHandle sub = NewRecord(sizeof(SExifSub));
        QmmHandle note = _QMM_GlobalAlloc(GHND, sizeof(SExifMakerNote), QMM_HERE);
        SExifMakerNote& r = *Rec<SExifMakerNote>(note);
        r.MakerNoteKind = {1, {1}};
        const size_t n = std::size(cases);
        // The array holds one item fewer than nItems claims: the last claimed item is never read.
        QmmHandle items = _QMM_GlobalAlloc(GHND, n * sizeof(SExifMakerNoteEntry), QMM_HERE);
        auto* item = Rec<SExifMakerNoteEntry>(items);
        std::mt19937 rng(5);
        for (size_t i = 0; i < n; ++i)
            SetItem(item[i], uint32_t(i + 1), cases[i].type, cases[i].count, cases[i].size,
                    RandomBytes(rng, cases[i].blockBytes));
        exif_detail::StoreHandle(r.hItems, items);
        r.nItems = uint16_t(n + 1);
        Link(Rec<SExifSub>(sub)->hMakerNote, note);
        // A text whose count claims more than its block holds.
        SetVar(Rec<SExifSub>(sub)->SubSecTime, Bytes({'1', '2', 0}), 1000);
        SetVar(Rec<SExifSub>(sub)->ISOSpeedRatings, Bytes({100, 0, 200}), 7);  // one whole u16
        Link(Rec<SExifMain>(tree)->hExifSub, sub);
    }
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        QmmHandle out;
        uint32_t size = 0;
        ASSERT_EQ(WriteExifBlock(out, tree, size, big).GetCode(), eErrNone);
        ASSERT_EQ(_QMM_GlobalSize(out), size);
        QmmHandle again;
        ASSERT_EQ(ParseExifBlock(out, again, true).GetCode(), eErrNone);
        ASSERT_TRUE(again);
        SExifSub& s = *Rec<SExifSub>(Rec<SExifMain>(again)->hExifSub);
        EXPECT_EQ(s.SubSecTime.nCount, 3u);
        EXPECT_EQ(s.ISOSpeedRatings.nCount, 1u);
        SExifMakerNote& note = *Rec<SExifMakerNote>(s.hMakerNote);
        const auto* item = Rec<SExifMakerNoteEntry>(note.hItems);
        size_t k = 0;
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (cases[i].writtenCount == 0) continue;
            SCOPED_TRACE(i);
            ASSERT_LT(k, note.nItems);
            EXPECT_EQ(item[k].nTag, i + 1);
            EXPECT_EQ(item[k].nType, cases[i].writtenType);
            EXPECT_EQ(item[k].nCount, cases[i].writtenCount);
            ++k;
        }
        EXPECT_EQ(note.nItems, k);
        FreePrimary(again);
    }
    FreePrimary(tree);
}

TEST_F(ExifWrite, EmptyRecordsAndMakerNotesWithNothingToWriteGetNoPointer) {
    QmmHandle tree = MainOnly();
    Rec<SExifMain>(tree)->Orientation = {1, {6}};
    Link(Rec<SExifMain>(tree)->hGPS, NewRecord(sizeof(SExifGPS)));
    QmmHandle sub = NewRecord(sizeof(SExifSub));
    Link(Rec<SExifSub>(sub)->hInterOp, NewRecord(sizeof(SExifInterOp)));
    QmmHandle note = _QMM_GlobalAlloc(GHND, sizeof(SExifMakerNote), QMM_HERE);
    Rec<SExifMakerNote>(note)->MakerNoteKind = {1, {0}};  // kind 0 without its bytes
    Link(Rec<SExifSub>(sub)->hMakerNote, note);
    Link(Rec<SExifMain>(tree)->hExifSub, sub);
    const std::vector<uint8_t> block = WriteBytesOf(tree, false);
    EXPECT_EQ(block.size(), 14u + 18 + 4) << "IFD0 with its one entry only";
    // Maker notes that HasMakerNote refuses: kinds 1 to 4 without items, 2 without prefix, other kinds.
    for (uint32_t kind : {1u, 2u, 5u, 0x10005u}) {
        Rec<SExifMakerNote>(note)->MakerNoteKind = {1, {kind}};
        SetVar(Rec<SExifMakerNote>(note)->MakerNoteData, Bytes({1, 2, 3}), 3);
        if (kind == 2) {
            QmmHandle items = _QMM_GlobalAlloc(GHND, sizeof(SExifMakerNoteEntry), QMM_HERE);
            SetItem(*Rec<SExifMakerNoteEntry>(items), 1, 1, 1, 1, {9});
            exif_detail::StoreHandle(Rec<SExifMakerNote>(note)->hItems, items);
            Rec<SExifMakerNote>(note)->nItems = 1;
        }
        EXPECT_EQ(WriteBytesOf(tree, false).size(), 14u + 18 + 4) << kind;
    }
    // A tree whose IFD0 has nothing to write changes nothing.
    QmmHandle bare = MainOnly();
    Link(Rec<SExifMain>(bare)->hExifSub, NewRecord(sizeof(SExifSub)));
    QmmHandle out = BlockWith({7});
    IBinAccessor* before = out.Get();
    uint32_t size = 99;
    EXPECT_EQ(WriteExifBlock(out, bare, size, false).GetCode(), eErrNone);
    EXPECT_EQ(out.Get(), before);
    EXPECT_EQ(size, 99u);
    QmmHandle none;
    EXPECT_EQ(WriteExifBlock(out, none, size, false).GetCode(), eErrNone);
    EXPECT_EQ(out.Get(), before);
    FreePrimary(bare);
    FreePrimary(tree);
}

TEST_F(ExifWrite, AnOutputBlockThatCannotBeAllocated) {
    QmmHandle tree = CTreeMaker(9).Make(2);
    QmmHandle out = BlockWith({7});
    uint32_t size = 0;
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(WriteExifBlock(out, tree, size, false).GetCode(), k102);
    qmm_test::Reset();
    EXPECT_EQ(out, QMM_NULL);
    FreePrimary(tree);
}

}  // namespace
