// The own TIFF/Exif parser on blocks made by hand: both forms and byte
// orders, the tags of every IFD kind, the thumbnail and the maker note, and
// damaged blocks (cut at every byte, offsets past the end, huge counts,
// loops), each read without a crash and without a read outside the block
// (the sanitizer build checks the reads: blocks are allocated to size).
#include <algorithm>
#include <functional>

#include "metadata/tests/ExifBlockSupport.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

using namespace exif_test;

class ExifParse : public ExifTest {};

// Takes an explicit length because a fixed-size text field may be filled to its last byte with no
// NUL: DateTime in FieldReadingRules holds 20 characters and no terminator.
std::string Str(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Gives the field's bytes cut to nCount, or nothing when the field has no block. nCount counts
// elements, so the cut is right for one-byte elements only. StripOffsets has nCount 3 but 12
// bytes, which is why its check calls BlockBytes directly.
std::vector<uint8_t> VarBytes(const SExifVarField& field) {
    if (!field.hData) return {};
    std::vector<uint8_t> bytes = BlockBytes(field.hData);
    // The minimum means resize can only shorten. A block smaller than its count therefore shows up
    // as a mismatch in the caller instead of being padded with zeros.
    bytes.resize(std::min(bytes.size(), size_t(field.nCount)));
    return bytes;
}

// Counts main records along hNext, the first one included; a null record gives 0. The loop has no
// limit of its own and relies on the parser building a chain that ends. Exif sub-records have
// their own hNext and must not be walked with this function.
size_t ChainLength(IBinAccessor* record) {
    size_t n = 0;
    for (; record; record = Rec<SExifMain>(record)->hNext) ++n;
    return n;
}

// A block with something in every IFD kind: IFD0 with out-of-line values and
// the Exif and GPS pointers, IFD1 with a thumbnail, the Exif IFD with the
// interoperability IFD and a maker-note container with its items.
struct SRichBlock {
    // Besides the bytes it carries ifdPos, the position of each IFD within those bytes, indexed by
    // the number that Ifd() returned. The patch in RichBlock and the damage tests find their
    // entries through it.
    CTiffBuilder::SBuilt built;
    std::vector<uint8_t> thumbnail;
};

// Builds the block whose values ExpectRichTree checks one by one, so an entry changed here needs
// the matching change there. The byte order and the lead change only how the block is stored, not
// the values expected from it.
SRichBlock RichBlock(bool bigEndian, bool exifLed) {
    CTiffBuilder b(bigEndian);
    const int ifd0 = b.Ifd(), ifd1 = b.Ifd(), exif = b.Ifd(), gps = b.Ifd(), interop = b.Ifd(), note = b.Ifd(),
              items = b.Ifd();
    b.Entry(ifd0, 256, 3, 1, b.Shorts({640}));
    b.Entry(ifd0, 257, 4, 1, b.Longs({480}));
    b.Entry(ifd0, 258, 3, 3, b.Shorts({8, 8, 8}));
    // The length 6 passed to std::string keeps the terminating NUL, so the data matches the count
    // of 6 in the entry. The other NUL-terminated texts are built the same way.
    b.Entry(ifd0, 271, 2, 6, CTiffBuilder::Text(std::string("Maker", 6)));
    b.Entry(ifd0, 272, 2, 4, CTiffBuilder::Text(std::string("Cam", 4)));
    b.Entry(ifd0, 273, 3, 3, b.Shorts({10, 20, 30}));
    b.Entry(ifd0, 282, 5, 1, b.Rationals({{72, 1}}));
    b.Entry(ifd0, 301, 3, 3, b.Shorts({1, 2, 3}));
    b.Entry(ifd0, 306, 2, 20, CTiffBuilder::Text(std::string("2004:02:29 13:45:07", 20)));
    b.Pointer(ifd0, 34665, exif);
    b.Pointer(ifd0, 34853, gps);
    b.Next(ifd0, ifd1);
    const std::vector<uint8_t> thumbnail = {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 4, 5, 0xFF, 0xD9};
    b.Entry(ifd1, 259, 3, 1, b.Shorts({6}));
    b.Entry(ifd1, 514, 4, 1, b.Longs({uint32_t(thumbnail.size())}));
    // Eleven bytes do not fit the four-byte value field, so the entry ends up holding their
    // offset. It has to stay the third entry of IFD1, because the patch below addresses it by
    // position.
    b.Entry(ifd1, 0xEEEE, 7, uint32_t(thumbnail.size()), thumbnail);  // the thumbnail's bytes, out of line
    b.Entry(exif, 33434, 5, 1, b.Rationals({{1, 125}}));
    b.Entry(exif, 36864, 7, 4, CTiffBuilder::Text("0231"));
    // Type 10 is a signed rational. The cast passes on the bit pattern of -7, and the parser has
    // to give it back as a negative numerator.
    b.Entry(exif, 37377, 10, 1, b.Rationals({{uint32_t(-7), 1}}));
    // Eight bytes of character code and the five of "hello" make 13. The NULs inside the code
    // would end a plain C string early, so the length is given.
    b.Entry(exif, 37510, 7, 13, CTiffBuilder::Text(std::string("ASCII\0\0\0hello", 13)));
    b.Entry(exif, 34855, 3, 1, b.Shorts({200}));
    b.Entry(exif, 40962, 4, 1, b.Longs({640}));
    b.Pointer(exif, 40965, interop);
    b.Pointer(exif, 37500, note);
    b.Entry(gps, 0, 1, 4, {2, 3, 0, 0});
    b.Entry(gps, 1, 2, 2, CTiffBuilder::Text(std::string("N", 2)));
    b.Entry(gps, 2, 5, 3, b.Rationals({{48, 1}, {51, 1}, {2400, 100}}));
    b.Entry(gps, 18, 2, 7, CTiffBuilder::Text(std::string("WGS-84", 7)));
    b.Entry(interop, 1, 2, 4, CTiffBuilder::Text(std::string("R98", 4)));
    b.Entry(interop, 2, 7, 4, CTiffBuilder::Text("0100"));
    b.Entry(note, 1, 3, 1, b.Shorts({2}));
    b.Entry(note, 2, 7, 6, CTiffBuilder::Text("Prefix"));
    b.Pointer(note, 1001, items);
    b.Entry(items, 7, 3, 2, b.Shorts({0x1234, 0x5678}));
    b.Entry(items, 8, 5, 2, b.Rationals({{1, 2}, {3, 4}}));
    b.Entry(items, 9, 11, 1, b.Longs({0x3F800000}));  // FLOAT: skipped
    b.Entry(items, 10, 2, 9, CTiffBuilder::Text(std::string("abcdefgh", 9)));
    // The placeholder's value field holds the offset of the thumbnail bytes:
    // turn it into tag 513, LONG 1, with that offset.
    SRichBlock rich{b.Build(exifLed), thumbnail};
    // An IFD starts with a two-byte count followed by 12-byte entries, so the third entry lies 2 +
    // 12 * 2 = 26 bytes after the start of IFD1.
    const size_t entry = rich.built.ifdPos[size_t(ifd1)] + 2 + 12 * 2;
    std::vector<uint8_t> head;
    // Tag, type and count take 2 + 2 + 4 = 8 bytes in the block's byte order. The copy below stops
    // there, so the last four bytes of the entry keep the offset. In the finished IFD the length
    // (514) comes before the offset (513).
    b.Put(head, 513, 2);
    b.Put(head, 4, 2);
    b.Put(head, 1, 4);
    std::copy(head.begin(), head.end(), rich.built.bytes.begin() + long(entry));
    return rich;
}

// Checks the tree made from RichBlock. A failed ASSERT leaves only this function, so the caller
// still gets to free the tree.
void ExpectRichTree(const QmmHandle& tree, const std::vector<uint8_t>& thumbnail) {
    ASSERT_TRUE(tree);
    SExifMain& m = *Rec<SExifMain>(tree);
    EXPECT_EQ(m.ImageWidth.bPresent, 1u);
    EXPECT_EQ(m.ImageWidth.value[0], 640u);
    EXPECT_EQ(m.ImageHeight.value[0], 480u);
    EXPECT_EQ(m.BitsPerSample.value[2], 8u);
    EXPECT_EQ(VarBytes(m.Make), CTiffBuilder::Text(std::string("Maker", 6)));
    EXPECT_EQ(VarBytes(m.Model), CTiffBuilder::Text(std::string("Cam", 4)));  // inline
    ASSERT_EQ(m.StripOffsets.nCount, 3u);
    const std::vector<uint8_t> strips = BlockBytes(m.StripOffsets.hData);  // SHORTs widened to u32
    ASSERT_EQ(strips.size(), 12u);
    uint32_t third;
    // Each widened value takes four bytes, so the third starts at byte 8. It is copied out because
    // the vector holds plain bytes, and it is already in the host's byte order whatever the order
    // of the block.
    std::memcpy(&third, strips.data() + 8, 4);
    EXPECT_EQ(third, 30u);
    // Unlike the strip offsets, these three SHORTs keep their width: 3 * 2 = 6 bytes.
    EXPECT_EQ(BlockBytes(m.TransferFunction.hData).size(), 6u);
    EXPECT_EQ(m.XResolution.value[0].numerator, 72u);
    // The entry counts 20 bytes; the last is the NUL, which the comparison leaves out.
    EXPECT_EQ(Str(m.DateTime.value, 19), "2004:02:29 13:45:07");
    // IFD1 holds the thumbnail.
    ASSERT_EQ(ChainLength(tree), 2u);
    SExifMain& ifd1 = *Rec<SExifMain>(m.hNext);
    EXPECT_EQ(ifd1.Compression.value[0], 6u);
    ASSERT_EQ(ifd1.JpegThumbnailImage.bPresent, 1u);
    EXPECT_EQ(BlockBytes(ifd1.JpegThumbnailImage.hData), thumbnail);
    EXPECT_EQ(ifd1.JpegThumbnailSize.value[0], thumbnail.size());
    // Exif IFD.
    ASSERT_NE(m.hExifSub, nullptr);
    SExifSub& s = *Rec<SExifSub>(m.hExifSub);
    EXPECT_EQ(s.ExposureTime.value[0].denominator, 125u);
    EXPECT_EQ(Str(s.ExifVersion.value, 4), "0231");
    EXPECT_EQ(s.ShutterSpeedValue.value[0].numerator, -7);
    EXPECT_EQ(VarBytes(s.UserComments).size(), 13u);
    EXPECT_EQ(s.PixelWidth.value[0], 640u);
    ASSERT_EQ(s.ISOSpeedRatings.nCount, 1u);
    ASSERT_NE(s.hInterOp, nullptr);
    EXPECT_EQ(Str(Rec<SExifInterOp>(s.hInterOp)->IOIndex.value, 3), "R98");
    EXPECT_EQ(Str(Rec<SExifInterOp>(s.hInterOp)->IOVersion.value, 4), "0100");
    // The maker-note container.
    ASSERT_NE(s.hMakerNote, nullptr);
    SExifMakerNote& note = *Rec<SExifMakerNote>(s.hMakerNote);
    EXPECT_EQ(note.MakerNoteKind.bPresent, 1u);
    EXPECT_EQ(note.MakerNoteKind.value[0], 2u);
    EXPECT_EQ(VarBytes(note.MakerNotePrefix), CTiffBuilder::Text("Prefix"));
    ASSERT_EQ(note.nItems, 3) << "the FLOAT item takes no slot";
    // The item IFD has four entries and the FLOAT is the third, so the items after it move up: tag
    // 10 is found at index 2, not 3.
    const auto* items = Rec<SExifMakerNoteEntry>(note.hItems);
    EXPECT_EQ(items[0].nTag, 7u);
    EXPECT_EQ(items[0].nType, 3u);
    EXPECT_EQ(items[0].nCount, 2u);
    // nSize is in bytes while nCount is in elements: two SHORTs make 4 here, and the two rationals
    // of the next item make 2 * 8 = 16.
    EXPECT_EQ(items[0].nSize, 4u);
    EXPECT_STREQ(items[0].szName, "UNDEFINED");
    EXPECT_EQ(items[1].nTag, 8u);
    EXPECT_EQ(items[1].nCount, 2u);
    EXPECT_EQ(items[1].nSize, 16u);
    EXPECT_EQ(BlockBytes(items[1].hData).size(), 16u);
    EXPECT_EQ(items[2].nTag, 10u);
    EXPECT_EQ(BlockBytes(items[2].hData), CTiffBuilder::Text(std::string("abcdefgh", 9)));
    // GPS.
    ASSERT_NE(m.hGPS, nullptr);
    SExifGPS& g = *Rec<SExifGPS>(m.hGPS);
    EXPECT_EQ(g.GPSVersion.value[1], 3u);
    EXPECT_EQ(g.GPSLatitudeRef.value[0], 'N');
    EXPECT_EQ(g.GPSLatitude.value[2].numerator, 2400u);
    EXPECT_EQ(VarBytes(g.GPSMapDatum), CTiffBuilder::Text(std::string("WGS-84", 7)));
}

// Runs the same content through all four combinations of byte order and form and expects one and
// the same tree. The form is told to the parser, so the flag given to RichBlock and the one given
// to ParseBytes have to agree.
TEST_F(ExifParse, EveryIfdKindInBothFormsAndByteOrders) {
    for (bool big : {false, true}) {
        for (bool exifLed : {false, true}) {
            SCOPED_TRACE(std::string(big ? "MM" : "II") + (exifLed ? " Exif-led" : " bare"));
            const SRichBlock rich = RichBlock(big, exifLed);
            QmmHandle tree = ParseBytes(rich.built.bytes, exifLed);
            ExpectRichTree(tree, rich.thumbnail);
            FreePrimary(tree);
            WriteFuzzSeed(std::string("rich-") + (big ? "mm" : "ii") + (exifLed ? "-led" : "-bare"),
                          rich.built.bytes, exifLed);
        }
    }
}

// Covers what is accepted as a header and what counts as "no Exif here". The second case is not an
// error: the parser returns eErrNone and leaves the output handle as it was.
TEST_F(ExifParse, HeadersAndForms) {
    CTiffBuilder b(false);
    const int ifd0 = b.Ifd();
    b.Entry(ifd0, 256, 3, 1, b.Shorts({640}));
    // "II" with 43 is still little-endian.
    QmmHandle tree = ParseBytes(b.Build(false, "II", 43).bytes, false);
    ASSERT_TRUE(tree);
    EXPECT_EQ(Rec<SExifMain>(tree)->ImageWidth.value[0], 640u);
    FreePrimary(tree);
    // "MM" without 42 is read as little-endian too: its IFD0 offset then lies far outside.
    CTiffBuilder big(true);
    big.Entry(big.Ifd(), 256, 3, 1, big.Shorts({640}));
    // Read in the wrong order, an offset of 8 stored as 00 00 00 08 becomes 0x08000000, which no
    // block of this size can contain.
    EXPECT_FALSE(ParseBytes(big.Build(false, "MM", 43).bytes, false));
    // The Exif-led form needs its lead; the bare form does not look for one.
    QmmHandle kept = BlockWith({1, 2, 3});
    // The raw pointer is remembered so that the checks below notice a handle that was released or
    // replaced, not just one that became empty.
    IBinAccessor* before = kept.Get();
    QmmHandle block = BlockWith(b.Build(false).bytes);
    EXPECT_EQ(ParseExifBlock(block, kept, true).GetCode(), eErrNone);
    EXPECT_EQ(kept.Get(), before) << "no tree: the caller's handle is untouched";
    // Bytes 4 to 7 of this block are the two zeros of the lead and the "II" after it. Taken as a
    // little-endian IFD0 offset they give 0x49490000, far outside the block.
    QmmHandle led = BlockWith(b.Build(true).bytes);
    EXPECT_EQ(ParseExifBlock(led, kept, false).GetCode(), eErrNone);
    EXPECT_EQ(kept.Get(), before) << "a lead read as a TIFF header";
    // No block, IFD0 offset 0, blocks shorter than a header.
    QmmHandle none;
    EXPECT_EQ(ParseExifBlock(none, kept, false).GetCode(), eErrNone);
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0}, std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0},
          std::vector<uint8_t>{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42}, std::vector<uint8_t>{}}) {
        // Both forms are tried on each block, so each also meets the reader it was not made for.
        // The third block has a full lead but only three bytes of TIFF header behind it.
        QmmHandle short_ = BlockWith(bytes);
        EXPECT_EQ(ParseExifBlock(short_, kept, false).GetCode(), eErrNone);
        EXPECT_EQ(ParseExifBlock(short_, kept, true).GetCode(), eErrNone);
        EXPECT_EQ(kept.Get(), before);
    }
}

// Each entry here shows one rule for turning a file entry into a field. Both byte orders are
// needed because a value shorter than four bytes sits at the start of the value field, where the
// order decides what a wrong-width read would give.
TEST_F(ExifParse, FieldReadingRules) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        CTiffBuilder b(big);
        const int ifd0 = b.Ifd();
        b.Entry(ifd0, 270, 2, 0, {});                                 // count 0: stays absent
        b.Entry(ifd0, 306, 2, 21, CTiffBuilder::Text("2004:02:29 13:45:07XY"));  // capacity 20 keeps 20
        // Three SHORTs take 6 bytes, so the value field holds an offset. The choice between inline
        // and offset must follow the count in the file; going by the field's capacity of 1 would
        // take half of the offset for the value.
        b.Entry(ifd0, 259, 3, 3, b.Shorts({7, 8, 9}));               // count 3 into capacity 1: from the offset
        // In the MM block 16 is stored as 00 10 00 00. Reading it at the field's full width
        // instead of as a SHORT would give 0x00100000, or 1048576.
        b.Entry(ifd0, 278, 3, 1, b.Shorts({16}));                    // SHORT into a SHORT-or-LONG field
        // 70000 is above 65535, so a read that dropped the upper 16 bits would be seen.
        b.Entry(ifd0, 257, 4, 1, b.Longs({70000}));
        b.Entry(ifd0, 271, 2, 3, CTiffBuilder::Text(std::string("ab", 3)));  // inline bytes
        b.Entry(ifd0, 50000, 2, 4, CTiffBuilder::Text("skip"));      // unknown tag
        QmmHandle tree = ParseBytes(b.Build(false).bytes, false);
        ASSERT_TRUE(tree);
        SExifMain& m = *Rec<SExifMain>(tree);
        EXPECT_EQ(m.Description.bPresent, 0u);
        EXPECT_EQ(m.DateTime.bPresent, 1u);
        // The text has 19 characters of date plus "XY". The X fills the twentieth and last place,
        // the Y is dropped, and no terminator is added.
        EXPECT_EQ(Str(m.DateTime.value, 20), "2004:02:29 13:45:07X");
        EXPECT_EQ(m.Compression.value[0], 7u);
        EXPECT_EQ(m.RowsPerStrip.value[0], 16u);
        EXPECT_EQ(m.ImageHeight.value[0], 70000u);
        EXPECT_EQ(VarBytes(m.Make), CTiffBuilder::Text(std::string("ab", 3)));
        FreePrimary(tree);
    }
}

TEST_F(ExifParse, ChainsAndThumbnails) {
    // A three-IFD chain, the thumbnail tags in both orders, and only one of them.
    CTiffBuilder b(false);
    const int a = b.Ifd(), c = b.Ifd(), d = b.Ifd();
    b.Next(a, c);
    b.Next(c, d);
    b.Entry(a, 256, 3, 1, b.Shorts({1}));
    b.Entry(c, 256, 3, 1, b.Shorts({2}));
    b.Entry(d, 256, 3, 1, b.Shorts({3}));
    b.Entry(c, 514, 4, 1, b.Longs({5}));
    // This makes 513 the third entry of the second IFD, after its length; in the third IFD it is
    // the second entry, before its length. The patch below depends on these positions.
    b.Raw(c, 513, 4, 1, 0);  // offset set below
    b.Raw(d, 513, 4, 1, 0);
    b.Entry(d, 514, 4, 1, b.Longs({5}));
    b.Raw(a, 513, 4, 1, 8);  // an offset without a length: no thumbnail
    CTiffBuilder::SBuilt built = b.Build(false);
    // The thumbnails are the first five bytes of IFD0's entries, whatever they are.
    const uint32_t at = uint32_t(built.ifdPos[0] + 2);
    for (size_t ifd : {size_t(1), size_t(2)}) {
        // The last 8 skips tag, type and count to reach the value. For the second IFD this gives 2
        // + 24 + 8 = 34 bytes from its start, for the third 2 + 12 + 8 = 22.
        const size_t field = built.ifdPos[ifd] + 2 + 12 * (ifd == 1 ? 2 : 1) + 8;
        // Copies the host's own bytes, which suits the II block on a little-endian host. U32At
        // shows the way that follows the builder's order.
        std::memcpy(built.bytes.data() + field, &at, 4);
    }
    QmmHandle tree = ParseBytes(built.bytes, false);
    // Has to be an ASSERT: the loop below dereferences three records without checking them for
    // null.
    ASSERT_EQ(ChainLength(tree), 3u);
    const std::vector<uint8_t> expected(built.bytes.begin() + at, built.bytes.begin() + at + 5);
    IBinAccessor* record = tree.Get();
    for (uint32_t n = 1; n <= 3; ++n, record = Rec<SExifMain>(record)->hNext) {
        SExifMain& m = *Rec<SExifMain>(record);
        EXPECT_EQ(m.ImageWidth.value[0], n) << "file order";
        if (n == 1) {
            EXPECT_EQ(m.JpegThumbnailImage.bPresent, 0u);
            EXPECT_EQ(m.JpegThumbnailImage.hData, nullptr);
            // The 8 is the offset given to the first IFD above. It stays in nCount because no
            // length ever arrives, whereas a complete pair ends with the length there (5 below).
            // So nCount means a size only when bPresent is set.
            EXPECT_EQ(m.JpegThumbnailImage.nCount, 8u) << "the offset waits in the count";
        } else {
            ASSERT_EQ(m.JpegThumbnailImage.bPresent, 1u) << n;
            EXPECT_EQ(BlockBytes(m.JpegThumbnailImage.hData), expected) << n;
            EXPECT_EQ(m.JpegThumbnailImage.nCount, 5u);
        }
    }
    FreePrimary(tree);
}

// A maker note that is no container of ours must come through byte for byte. The generator is
// seeded anew in each round, so both byte orders carry the same 100 bytes.
TEST_F(ExifParse, MakerNoteOfPlainBytes) {
    for (bool big : {false, true}) {
        CTiffBuilder b(big);
        const int ifd0 = b.Ifd(), exif = b.Ifd();
        b.Pointer(ifd0, 34665, exif);
        std::mt19937 rng(7);
        const std::vector<uint8_t> bytes = RandomBytes(rng, 100);
        b.Entry(exif, 37500, 7, 100, bytes);
        QmmHandle tree = ParseBytes(b.Build(false).bytes, false);
        ASSERT_TRUE(tree);
        IBinAccessor* note = Rec<SExifSub>(Rec<SExifMain>(tree)->hExifSub)->hMakerNote;
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(Rec<SExifMakerNote>(note)->MakerNoteKind.bPresent, 1u);
        // Nothing in this block states a kind, so the parser itself marks it present with 0. In
        // the rich block the 2 comes from entry 1 of the container.
        EXPECT_EQ(Rec<SExifMakerNote>(note)->MakerNoteKind.value[0], 0u);
        EXPECT_EQ(VarBytes(Rec<SExifMakerNote>(note)->MakerNoteData), bytes);
        FreePrimary(tree);
    }
}

TEST_F(ExifParse, BlocksChainedTheOldWayKeepEveryIfd) {
    // Blocks stored before next-IFD fields were written as 0 chain IFD0 to the
    // Exif IFD and that to the GPS IFD. Each chain reads the linked IFD again
    // as an empty record of its kind; the GPS IFD still arrives through its pointer.
    CTiffBuilder b(false);
    const int ifd0 = b.Ifd(), exif = b.Ifd(), gps = b.Ifd();
    b.Entry(ifd0, 256, 3, 1, b.Shorts({640}));
    b.Pointer(ifd0, 34665, exif);
    b.Pointer(ifd0, 34853, gps);
    b.Next(ifd0, exif);
    b.Entry(exif, 37385, 3, 1, b.Shorts({0x19}));
    b.Next(exif, gps);
    b.Entry(gps, 6, 5, 1, b.Rationals({{355, 10}}));
    QmmHandle tree = ParseBytes(b.Build(true).bytes, true);
    ASSERT_TRUE(tree);
    SExifMain& m = *Rec<SExifMain>(tree);
    EXPECT_EQ(m.ImageWidth.value[0], 640u);
    ASSERT_NE(m.hGPS, nullptr);
    EXPECT_EQ(Rec<SExifGPS>(m.hGPS)->GPSAltitude.value[0].numerator, 355u);
    ASSERT_NE(m.hExifSub, nullptr);
    EXPECT_EQ(Rec<SExifSub>(m.hExifSub)->Flash.value[0], 0x19u);
    // IFD0 links to the Exif IFD and that to the GPS IFD, which makes 1 + 2 = 3 main records. The
    // Exif IFD is thus read twice, as a main record and through its pointer, so a loop guard that
    // allowed one read per IFD in the whole block would break this.
    EXPECT_EQ(ChainLength(tree), 3u) << "IFD0, then the Exif and GPS IFDs as empty main records";
    IBinAccessor* extra = Rec<SExifSub>(m.hExifSub)->hNext;
    ASSERT_NE(extra, nullptr) << "the GPS IFD as an empty Exif record";
    // The GPS IFD was given no next IFD, so the Exif chain ends there.
    EXPECT_EQ(Rec<SExifSub>(extra)->hNext, nullptr);
    FreePrimary(tree);
}

// ---- damaged blocks ----

// Parses, writes the tree back and parses that: every path runs on whatever the damage left.
void ParseDamaged(const std::vector<uint8_t>& bytes, bool exifLed) {
    QmmHandle block = BlockWith(bytes);
    QmmHandle tree;
    // Damage is not reported as an error: a block that cannot be read gives eErrNone and no tree.
    // A failed ASSERT returns from this helper only, which is why the callers look at
    // HasFatalFailure.
    ASSERT_EQ(ParseExifBlock(block, tree, exifLed).GetCode(), eErrNone);
    if (!tree) return;
    for (bool big : {false, true}) {
        QmmHandle out;
        uint32_t size = 0;
        ASSERT_EQ(WriteExifBlock(out, tree, size, big).GetCode(), eErrNone);
        // A damaged tree may have nothing left to write; the writer then succeeds without making a
        // block.
        if (!out) continue;
        ASSERT_EQ(_QMM_GlobalSize(out), size);
        QmmHandle again;
        // The writer's output carries the lead, so it is parsed as Exif-led whatever form the
        // damaged input had.
        ASSERT_EQ(ParseExifBlock(out, again, true).GetCode(), eErrNone);
        FreePrimary(again);
    }
    FreePrimary(tree);
}

// Gives v such that its bytes in memory are in the builder's order, ready for memcpy into a block.
// For an MM builder on a little-endian host, 2 comes back as 0x02000000. The builder serves only
// for its byte order.
uint32_t U32At(const CTiffBuilder& b, uint32_t v) {
    std::vector<uint8_t> out;
    b.Put(out, v, 4);
    uint32_t raw;
    std::memcpy(&raw, out.data(), 4);
    return raw;
}

// Starts from a good block and makes one change at a time, always on a fresh copy, so a failure
// can be traced to a single field. ParseDamaged also writes the resulting tree out, which runs the
// writer on half-filled records.
TEST_F(ExifParse, DamagedBlocksNeverReadOutside) {
    for (bool big : {false, true}) {
        for (bool exifLed : {false, true}) {
            SCOPED_TRACE(std::string(big ? "MM" : "II") + (exifLed ? " Exif-led" : " bare"));
            const SRichBlock rich = RichBlock(big, exifLed);
            const std::vector<uint8_t>& good = rich.built.bytes;
            const CTiffBuilder order(big);
            // Cut at every byte, IFD boundaries among them.
            for (size_t n = 0; n < good.size(); ++n) {
                ParseDamaged(std::vector<uint8_t>(good.begin(), good.begin() + long(n)), exifLed);
                if (HasFatalFailure()) return;
            }
            // Every entry of every IFD with offsets past the end and huge counts.
            const uint32_t size = uint32_t(good.size());
            // The first three leave 0, 1 or 3 bytes before the end. 0xFFFFFFF8 is aimed at sums in
            // 32 bits: an 8-byte value there would end at 0 after wrapping and seem to fit.
            const uint32_t offsets[] = {size, size - 1, size - 3, 0xFFFFFFFFu, 0xFFFFFFF8u, 0x80000000u, 0};
            // Several of these wrap when multiplied by an element size in 32 bits: 0x40000001 * 4
            // gives 4, 0x20000001 * 8 gives 8 and 0x80000000 * 2 gives 0. The small 2 can turn an
            // out-of-line value into an inline one: three SHORTs cut to two fit in four bytes, and
            // the old offset is then read as data.
            const uint32_t counts[] = {0xFFFFFFFFu, 0x40000001u, 0x20000001u, 0x80000000u, size, 2};
            for (size_t ifd : rich.built.ifdPos) {
                uint16_t n;
                std::memcpy(&n, good.data() + ifd, 2);
                // The count was copied in file order. IFD0 has 11 entries, stored as 00 0B in MM,
                // which a little-endian host loads as 0x0B00 until the bytes are swapped.
                if (big) n = uint16_t(n >> 8 | n << 8);
                for (size_t i = 0; i < n; ++i) {
                    const size_t entry = ifd + 2 + 12 * i;
                    for (uint32_t offset : offsets) {
                        std::vector<uint8_t> bad = good;
                        const uint32_t raw = U32At(order, offset);
                        // For a value stored inline these four bytes are the value itself, so the
                        // same loop also tries extreme values, not only bad offsets.
                        std::memcpy(bad.data() + entry + 8, &raw, 4);
                        ParseDamaged(bad, exifLed);
                    }
                    for (uint32_t count : counts) {
                        std::vector<uint8_t> bad = good;
                        const uint32_t raw = U32At(order, count);
                        std::memcpy(bad.data() + entry + 4, &raw, 4);
                        ParseDamaged(bad, exifLed);
                    }
                }
                // The entry count itself: all entries, none, one more than there are.
                for (uint16_t count : {uint16_t(0xFFFF), uint16_t(0), uint16_t(n + 1)}) {
                    // With one entry too many, the next-IFD field and the bytes behind it are
                    // taken for an entry, and the next-IFD offset is looked for 12 bytes too late.
                    std::vector<uint8_t> bad = good;
                    const uint16_t raw = big ? uint16_t(count >> 8 | count << 8) : count;
                    std::memcpy(bad.data() + ifd, &raw, 2);
                    ParseDamaged(bad, exifLed);
                }
            }
            if (HasFatalFailure()) return;
            // The IFD0 offset past the end.
            for (uint32_t offset : offsets) {
                std::vector<uint8_t> bad = good;
                const uint32_t raw = U32At(order, offset);
                // The IFD0 offset follows the byte-order mark and the 42, at byte 4 of the TIFF
                // header; the lead puts 6 more bytes in front.
                std::memcpy(bad.data() + (exifLed ? 10 : 4), &raw, 4);
                ParseDamaged(bad, exifLed);
            }
        }
    }
}

TEST_F(ExifParse, RandomDamageNeverReadsOutside) {
    // The fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (bool big : {false, true}) {
        for (bool exifLed : {false, true}) {
            const std::vector<uint8_t> good = RichBlock(big, exifLed).built.bytes;
            for (int round = 0; round < 1500; ++round) {
                std::vector<uint8_t> bad = good;
                const int flips = 1 + int(rng() % 6);
                // Positions and values may repeat, so a round changes at most six bytes and
                // possibly none.
                for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = uint8_t(rng());
                ParseDamaged(bad, exifLed);
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST_F(ExifParse, LoopsEnd) {
    struct SLoop {
        const char* name;
        std::function<void(CTiffBuilder&, int ifd0, int ifd1, int exif, int interop, int note, int items)> make;
        // Number of main records expected along hNext from IFD0. Loops among the sub-IFDs do not
        // show in it; for those the check is that the parse ends and still returns a tree.
        size_t mainChain;
    };
    const SLoop loops[] = {
        {"IFD0 to itself", [](CTiffBuilder& b, int ifd0, int, int, int, int, int) { b.Next(ifd0, ifd0); }, 1},
        {"IFD1 back to IFD0",
         [](CTiffBuilder& b, int ifd0, int ifd1, int, int, int, int) {
             // IFD0 leads to IFD1 and IFD1 back to IFD0, which has already been read in this
             // chain, so two records remain.
             b.Next(ifd0, ifd1);
             b.Next(ifd1, ifd0);
         },
         2},
        {"Exif pointer to IFD0, Exif chain to itself",
         [](CTiffBuilder& b, int ifd0, int, int exif, int, int, int) {
             b.Pointer(ifd0, 34665, ifd0);
             b.Next(exif, exif);
         },
         1},
        {"interop chain back to the Exif IFD",
         [](CTiffBuilder& b, int, int, int exif, int interop, int, int) { b.Next(interop, exif); }, 1},
        {"item IFD is the container",
         [](CTiffBuilder& b, int, int, int, int, int note, int) { b.Pointer(note, 1001, note); }, 1},
        {"GPS pointer to the Exif IFD",
         [](CTiffBuilder& b, int ifd0, int, int exif, int, int, int) { b.Pointer(ifd0, 34853, exif); }, 1},
    };
    for (const SLoop& loop : loops) {
        SCOPED_TRACE(loop.name);
        CTiffBuilder b(false);
        const int ifd0 = b.Ifd(), ifd1 = b.Ifd(), exif = b.Ifd(), interop = b.Ifd(), note = b.Ifd(),
                  items = b.Ifd();
        b.Entry(ifd0, 256, 3, 1, b.Shorts({1}));
        b.Entry(ifd1, 256, 3, 1, b.Shorts({2}));
        b.Pointer(ifd0, 34665, exif);
        b.Entry(exif, 37385, 3, 1, b.Shorts({1}));
        b.Pointer(exif, 40965, interop);
        b.Pointer(exif, 37500, note);
        b.Entry(interop, 1, 2, 4, CTiffBuilder::Text(std::string("R98", 4)));
        b.Entry(note, 1, 3, 1, b.Shorts({1}));
        b.Pointer(note, 1001, items);
        b.Entry(items, 5, 3, 1, b.Shorts({5}));
        // Runs after the common links are set and before Build, so each case adds its loop to an
        // otherwise ordinary block.
        loop.make(b, ifd0, ifd1, exif, interop, note, items);
        QmmHandle tree = ParseBytes(b.Build(false).bytes, false);
        ASSERT_TRUE(tree);
        EXPECT_EQ(ChainLength(tree), loop.mainChain);
        FreePrimary(tree);
    }
    // A ring of 300 IFDs: the chain stops at the limit on IFDs of one block.
    CTiffBuilder b(false);
    std::vector<int> ring;
    for (int i = 0; i < 300; ++i) {
        ring.push_back(b.Ifd());
        b.Entry(ring.back(), 256, 3, 1, b.Shorts({uint16_t(i)}));
    }
    // The remainder closes the ring: entry 299 links to (299 + 1) % 300 = 0.
    for (size_t i = 0; i < ring.size(); ++i) b.Next(ring[i], ring[(i + 1) % ring.size()]);
    QmmHandle tree = ParseBytes(b.Build(false).bytes, false);
    // The ring is longer than the limit on purpose. A guard that only noticed repeated IFDs would
    // let all 300 through before the first repeat.
    EXPECT_EQ(ChainLength(tree), 256u);
    FreePrimary(tree);
}

TEST_F(ExifParse, OneBlockNeverAllocatesFarBeyondItsSize) {
    // Thousands of maker-note items all pointing at the same 60000 bytes.
    CTiffBuilder b(false);
    const int ifd0 = b.Ifd(), exif = b.Ifd(), note = b.Ifd(), items = b.Ifd();
    b.Pointer(ifd0, 34665, exif);
    b.Pointer(exif, 37500, note);
    b.Entry(note, 1, 3, 1, b.Shorts({1}));
    b.Pointer(note, 1001, items);
    // If each item got its own copy, 2000 * 60000 bytes would make 120 MB out of a block of
    // roughly 84 KB.
    for (uint16_t i = 0; i < 2000; ++i) b.Raw(items, i, 7, 60000, 8);
    std::vector<uint8_t> bytes = b.Build(false).bytes;
    // The added bytes make offset 8 with length 60000 lie inside the block. Without them the items
    // would be out of range and the limit on the total would not be reached.
    bytes.resize(bytes.size() + 60000, 0xAB);
    QmmHandle tree = ParseBytes(bytes, false);
    ASSERT_TRUE(tree);
    IBinAccessor* block = Rec<SExifSub>(Rec<SExifMain>(tree)->hExifSub)->hMakerNote;
    const uint16_t kept = Rec<SExifMakerNote>(block)->nItems;
    EXPECT_GE(kept, 1);
    // With a block of about 84 KB the bound is near 400 KB, which leaves room for six items at
    // most. The check above demands at least one, so the limit must not throw away the whole note.
    EXPECT_LE(size_t(kept) * 60000, 4 * bytes.size() + 64 * 1024);
    FreePrimary(tree);
}

TEST_F(ExifParse, FailedAllocationsLeaveNothingBehind) {
    const std::vector<uint8_t> bytes = RichBlock(false, false).built.bytes;
    // Made before the hook is armed, so the failure falls in the parse and not in setting up its
    // input.
    QmmHandle block = BlockWith(bytes);
    for (int64_t n = 1; n < 60; ++n) {
        qmm_test::FailAllocationAfter(n);
        QmmHandle tree;
        const QuorErrorCode code = ParseExifBlock(block, tree, false).GetCode();
        // Both results are accepted, since a parse may finish without reaching the failure. Any
        // other code would mean that lack of memory was reported as something else.
        EXPECT_TRUE(code == eErrNone || code == eErrOutOfMemory) << n;
        FreePrimary(tree);
    }
    // Disarms the hook so that a failure still pending does not strike a later test.
    qmm_test::Reset();
}

}  // namespace
