// The metafile bitmap placements: the copied DIB and its destination, the
// coverage mask the play DC's clip gives, the DIBs refused for not fitting
// their record, and the packed DIB of a device bitmap.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory/LockedBlock.h"
#include "platform/memory/QmmTestHooks.h"
#include "vector/metafile/metabitmap.h"

namespace {

// A DIB as a record carries it: header with colour table, then the rows.
struct SDib {
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
    // The pointer aims into info's own storage, so it holds until info is resized or the SDib is
    // gone. Tests that need a bad header patch the bytes in info directly.
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

// Builds a DIB whose sizes agree with its header, so that each refusal test can spoil one value.
// The width must not be negative: it is cast to size_t for the row size. A negative height means
// top-down rows, and zero gives no rows.
SDib MakeDib(int32_t width, int32_t height, uint16_t bitCount, uint32_t colours = 0) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(h);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bitCount;
    h.biClrUsed = colours;
    SDib dib;
    // Up to 8 bits a colour table follows, 4 bytes an entry; zero colours means the full table. So
    // 4 bits with 3 colours give 40 + 12 = 52 bytes, 8 bits with zero give 40 + 1024 = 1064, and
    // 24 bits just the 40 of the header.
    dib.info.resize(sizeof(h) + (bitCount <= 8 ? 4 * (colours ? colours : 1u << bitCount) : 0));
    std::memcpy(dib.info.data(), &h, sizeof(h));
    for (size_t i = sizeof(h); i < dib.info.size(); ++i) dib.info[i] = uint8_t(i);
    // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
    // words, so 12 bytes.
    const size_t row = (size_t(width) * bitCount + 31) / 32 * 4;
    dib.bits.resize(row * size_t(height < 0 ? -height : height));
    // Neighbouring bytes differ, and the pattern repeats after 256 bytes, so a shifted or
    // shortened copy fails the comparison.
    for (size_t i = 0; i < dib.bits.size(); ++i) dib.bits[i] = uint8_t(i * 7 + 1);
    return dib;
}

class MetaBitmapTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(static_cast<void*>(&m_ctx), 0, sizeof(m_ctx));
        InitDCState(&m_ctx.oDC);
        // InitDCState leaves the origin at its unset marker, so the real origin has to be written
        // after it.
        m_ctx.oDC.nWindowOrgX = m_ctx.oDC.nWindowOrgY = 0;
        m_ctx.oDC.nWindowExtX = m_ctx.oDC.nWindowExtY = kSide;
        // Both counts are taken before the DC and the surface exist. TearDown deletes those two
        // first and then expects the same numbers again.
        m_nBlocks = qmm_test::LiveBlocks();
        m_nObjects = gdi_test::LiveObjects();
        // The scratch surface of an import: a monochrome bitmap.
        m_hPlay = CreateCompatibleDC(nullptr);
        // A new memory DC holds a 1 x 1 monochrome bitmap, so a bitmap compatible with it is
        // monochrome as well.
        m_hSurface = CreateCompatibleBitmap(m_hPlay, kSide, kSide);
        m_hPrevious = SelectObject(m_hPlay, m_hSurface);
        m_ctx.hPlayDC = m_hPlay;
    }
    void TearDown() override {
        FreeQueuedBitmaps(&m_ctx);
        // The old bitmap goes back first, because GDI does not delete a bitmap that is still
        // selected into a DC.
        SelectObject(m_hPlay, m_hPrevious);
        DeleteObject(m_hSurface);
        DeleteDC(m_hPlay);
        qmm_test::Reset();
        gdi_test::Reset();
        // These checks run after each test, so the failure tests need no leak checks of their own:
        // a block, lock or GDI object left behind shows up here.
        EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks);
        EXPECT_EQ(qmm_test::OpenLocks(), 0);
        EXPECT_EQ(gdi_test::LiveObjects(), m_nObjects);
    }

    // Places the whole DIB from source (0, 0) and passes its true sizes. A result of 1 does not
    // prove that a node was queued, since refused records give 1 too; Queued() tells the two
    // apart.
    int Place(const SDib& dib, int32_t x, int32_t y, int32_t w, int32_t h) {
        const int32_t source[2] = {0, 0}, origin[2] = {x, y}, size[2] = {w, h};
        return AddBitmapPlacement(&m_ctx.oDC, &m_ctx, source, origin, size, dib.Info(), dib.info.size(),
                                  dib.bits.data(), dib.bits.size());
    }
    size_t Queued() const {
        size_t n = 0;
        for (SBitmapNode* node = m_ctx.pBitmapHead; node; node = node->pNext) ++n;
        return n;
    }
    // Rows of a 1-bit packed DIB as text, top row first: '#' for white.
    static std::vector<std::string> MaskRows(IBinAccessor* mask) {
        CLockedBlock block(mask);
        EXPECT_TRUE(block);
        // EXPECT_TRUE does not stop the function, and ASSERT cannot be used where a value is
        // returned, so the empty block is left here by hand.
        if (!block) return {};
        BITMAPINFOHEADER h;
        std::memcpy(&h, block.Data(), sizeof(h));
        EXPECT_EQ(h.biBitCount, 1);
        EXPECT_EQ(h.biClrUsed, 2u);
        const uint8_t* table = block.Data() + sizeof(h);
        // The bytes are summed as int: 0 needs all three to be zero, and 765 needs all three to be
        // 255.
        EXPECT_EQ(table[0] + table[1] + table[2], 0);  // black, then white
        EXPECT_EQ(table[4] + table[5] + table[6], 3 * 255);
        const uint8_t* rows = table + 8;
        const size_t stride = (size_t(h.biWidth) + 31) / 32 * 4;
        std::vector<std::string> out;
        for (int y = 0; y < h.biHeight; ++y) {
            // The rows are stored bottom-up. With a height of 4, the top row y = 0 is stored row
            // 3, at byte 12 for a stride of 4.
            const uint8_t* row = rows + stride * size_t(h.biHeight - 1 - y);
            std::string text;
            // The highest bit of a byte is its leftmost pixel: x = 2 is read with a shift of 5.
            for (int x = 0; x < h.biWidth; ++x) text += (row[x / 8] >> (7 - x % 8)) & 1 ? '#' : '.';
            out.push_back(text);
        }
        return out;
    }
    // GetPixel gives CLR_INVALID outside the clip, and its low 24 bits read as white. A pixel
    // there can be tested only after the clip is lifted.
    bool PlayPixelWhite(int x, int y) const { return (GetPixel(m_hPlay, x, y) & 0xFFFFFF) == 0xFFFFFF; }

    static constexpr int kSide = 16;
    SMetaImportContext m_ctx;
    HDC m_hPlay = nullptr;
    HBITMAP m_hSurface = nullptr;
    HGDIOBJ m_hPrevious = nullptr;
    int64_t m_nBlocks = 0;
    int64_t m_nObjects = 0;
};

TEST_F(MetaBitmapTest, PlacementKeepsACopyOfTheDibAndTheDestinationAsGiven) {
    struct SCase {
        int32_t width, height;
        uint16_t bits;
        uint32_t colours;
        int32_t destW, destH;
    };
    const SCase cases[] = {
        {3, -2, 24, 0, 3, 2},    // top-down: the absolute height's rows
        {5, 3, 8, 0, -4, 6},     // a full table of 256
        {9, 2, 4, 3, 2, -3},     // a short table from biClrUsed
        {17, 1, 1, 0, -5, -5},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        const SDib dib = MakeDib(c.width, c.height, c.bits, c.colours);
        ASSERT_EQ(Place(dib, 7, 8, c.destW, c.destH), 1);
        // Each pass adds to the same queue, so the newest placement is the tail.
        const SBitmapNode& node = *m_ctx.pBitmapTail;
        ASSERT_NE(node.hDib, nullptr);
        // Header, table and rows lie in one block without a gap: the 3 x -2 case of 24 bits takes
        // 40 + 24 = 64 bytes.
        ASSERT_EQ(_QMM_GlobalSize(node.hDib), dib.info.size() + dib.bits.size());
        EXPECT_EQ(std::memcmp(node.pBits, dib.info.data(), dib.info.size()), 0);
        EXPECT_EQ(std::memcmp(node.pBits + dib.info.size(), dib.bits.data(), dib.bits.size()), 0);
        EXPECT_EQ(node.nDestX, 7);
        EXPECT_EQ(node.nDestY, 8);
        // Negative sizes stand for mirroring and must reach the node with their sign.
        EXPECT_EQ(node.nDestWidth, c.destW);
        EXPECT_EQ(node.nDestHeight, c.destH);
        EXPECT_NE(node.hMask, nullptr);
        EXPECT_NE(node.hSelf, nullptr);
    }
    EXPECT_EQ(m_ctx.pBitmapTail->nIndex, 4u);
    EXPECT_TRUE(m_ctx.wMapFlags & kMetaStretchSeen);
}

TEST_F(MetaBitmapTest, MaskIsWhereTheClipLetsTheBitmapShow) {
    HRGN clip = CreateRectRgn(2, 1, 6, 3);
    // SelectClipRgn works on a copy of the region, so the region can be deleted at once. Its right
    // and bottom edges are exclusive: columns 2 to 5 and rows 1 to 2 show.
    SelectClipRgn(m_hPlay, clip);
    DeleteObject(clip);
    const SDib dib = MakeDib(2, 2, 24);
    // Mirrored both ways: the mask covers (0, 0)-(8, 4) all the same.
    ASSERT_EQ(Place(dib, 8, 4, -8, -4), 1);
    const std::vector<std::string> expected = {
        "........",
        "..####..",
        "..####..",
        "........",
    };
    EXPECT_EQ(MaskRows(m_ctx.pBitmapTail->hMask), expected);
    // The destination is marked black on the play DC, within the clip.
    EXPECT_FALSE(PlayPixelWhite(3, 2));
    // Lifted both for reading (0, 0) and for the second placement, whose mask is expected to be
    // white throughout.
    SelectClipRgn(m_hPlay, nullptr);
    EXPECT_FALSE(PlayPixelWhite(0, 0));  // outside the clip: never painted white

    // The next placement starts from a white window again.
    ASSERT_EQ(Place(dib, 0, 0, 4, 4), 1);
    const std::vector<std::string> whole(4, "####");
    EXPECT_EQ(MaskRows(m_ctx.pBitmapTail->hMask), whole);
    // (10, 10) lies outside the 4 x 4 destination and keeps the white of the window, while (1, 1)
    // lies inside and is marked black.
    EXPECT_TRUE(PlayPixelWhite(10, 10));
    EXPECT_FALSE(PlayPixelWhite(1, 1));
}

TEST_F(MetaBitmapTest, DibsThatDoNotFitTheirRecordAreRefused) {
    const int32_t source[2] = {0, 0}, origin[2] = {0, 0}, size[2] = {4, 4};
    // The byte counts are passed apart from the DIB, so a record can claim less than its header
    // needs.
    auto place = [&](const SDib& dib, uint64_t infoBytes, uint64_t bitsBytes) {
        return AddBitmapPlacement(&m_ctx.oDC, &m_ctx, source, origin, size, dib.Info(), infoBytes, dib.bits.data(),
                                  bitsBytes);
    };
    const SDib rgb = MakeDib(4, 4, 24), indexed = MakeDib(4, 4, 8);
    // A refused record still gives 1, unlike the 0 for lack of memory. The rows need 4 x 12 = 48
    // bytes and 47 are offered.
    EXPECT_EQ(place(rgb, rgb.info.size(), rgb.bits.size() - 1), 1) << "rows past the record";
    EXPECT_EQ(place(indexed, indexed.info.size() - 1, indexed.bits.size()), 1) << "table past the record";
    EXPECT_EQ(place(rgb, 39, rgb.bits.size()), 1) << "a header shorter than its fields";
    SDib wrapping = indexed;  // 4 x 2^30 + 4 bytes of table: 4 in 32 bits
    reinterpret_cast<BITMAPINFOHEADER*>(wrapping.info.data())->biClrUsed = 0x40000001;
    EXPECT_EQ(place(wrapping, wrapping.info.size(), wrapping.bits.size()), 1) << "a table count that wraps";
    SDib tall = rgb;  // 2^31 rows of 12 bytes
    // This height has no positive counterpart in 32 bits, and 12 x 2^31 has 32 low bits of zero,
    // so a size worked out in 32 bits would seem to fit.
    reinterpret_cast<BITMAPINFOHEADER*>(tall.info.data())->biHeight = INT32_MIN;
    EXPECT_EQ(place(tall, tall.info.size(), tall.bits.size()), 1) << "the most negative height";
    SDib mirrored = rgb;
    reinterpret_cast<BITMAPINFOHEADER*>(mirrored.info.data())->biWidth = -4;
    EXPECT_EQ(place(mirrored, mirrored.info.size(), mirrored.bits.size()), 1) << "a negative width";
    EXPECT_EQ(AddBitmapPlacement(&m_ctx.oDC, &m_ctx, source, origin, size, nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(Queued(), 0u);
    // The surface starts black and a placement paints its window white, so black here means that
    // the drawing was never reached.
    EXPECT_FALSE(PlayPixelWhite(0, 0));  // nothing drawn for a refused record
}

TEST_F(MetaBitmapTest, AnEmptyDibGivesAPlacementWithoutDibOrMask) {
    SDib dib = MakeDib(4, 0, 24);
    reinterpret_cast<BITMAPINFOHEADER*>(dib.info.data())->biSize = 0;
    ASSERT_EQ(Place(dib, 1, 2, 3, 4), 1);
    // The record still takes its place in the queue, but its destination width is 0 instead of the
    // 3 asked for.
    ASSERT_EQ(Queued(), 1u);
    const SBitmapNode& node = *m_ctx.pBitmapTail;
    EXPECT_EQ(node.hDib, nullptr);
    EXPECT_EQ(node.pBits, nullptr);
    EXPECT_EQ(node.hMask, nullptr);
    EXPECT_EQ(node.nDestWidth, 0);
    EXPECT_NE(node.hSelf, nullptr);
}

TEST_F(MetaBitmapTest, WithoutMemoryNothingIsQueued) {
    const SDib dib = MakeDib(4, 4, 24);
    for (int64_t failing : {1, 2}) {  // the record, then its DIB
        // The argument counts from 1 and names the allocation that fails: 2 lets the record
        // through and fails its DIB. The record must then be released again, which TearDown
        // checks.
        qmm_test::FailAllocationAfter(failing);
        EXPECT_EQ(Place(dib, 0, 0, 4, 4), 0) << failing;
    }
    EXPECT_EQ(Queued(), 0u);
    // A capture that fails leaves only the mask out.
    qmm_test::FailAllocationAfter(3);
    EXPECT_EQ(Place(dib, 0, 0, 4, 4), 1);
    ASSERT_EQ(Queued(), 1u);
    EXPECT_NE(m_ctx.pBitmapTail->hDib, nullptr);
    EXPECT_EQ(m_ctx.pBitmapTail->hMask, nullptr);
}

TEST_F(MetaBitmapTest, PackedDibDepthFollowsTheBitmap) {
    struct SCase {
        UINT planes, bits;
        uint16_t expected;
    };
    // Depths are rounded up to 1, 4, 8 or 24: 2 bits become 4, 16 become 24, and 32 come down to
    // 24.
    for (const SCase c : {SCase{1, 1, 1}, SCase{1, 2, 4}, SCase{1, 4, 4}, SCase{1, 8, 8}, SCase{1, 16, 24},
                          SCase{1, 24, 24}, SCase{1, 32, 24}}) {
        SCOPED_TRACE(c.bits);
        HBITMAP bitmap = CreateBitmap(5, 3, c.planes, c.bits, nullptr);
        ASSERT_NE(bitmap, nullptr);
        QmmHandle dib;
        ASSERT_EQ(BitmapToPackedDib(bitmap, m_hPlay, dib), eErrNone);
        DeleteObject(bitmap);
        // Declared after the handle, so it is destroyed first and the block is unlocked before the
        // handle lets it go.
        CLockedBlock block(dib);
        BITMAPINFOHEADER h;
        std::memcpy(&h, block.Data(), sizeof(h));
        EXPECT_EQ(h.biBitCount, c.expected);
        EXPECT_EQ(h.biWidth, 5);
        EXPECT_EQ(h.biHeight, 3);
        const uint32_t colours = c.expected <= 8 ? 1u << c.expected : 0;
        EXPECT_EQ(h.biClrUsed, colours);
        EXPECT_EQ(h.biSizeImage, (5u * c.expected + 31) / 32 * 4 * 3);
        // For 8 bits, rows of 5 bytes are padded to 8, three of them make 24, and the block is 40
        // + 1024 + 24 = 1088 bytes.
        EXPECT_EQ(block.Size(), 40 + 4 * colours + h.biSizeImage);
    }
}

TEST_F(MetaBitmapTest, PackedDibTakesItsTableFromTheSystemPaletteOnAPaletteDevice) {
    gdi_test::SetScreenPaletteSize(256);
    std::vector<PALETTEENTRY> system(256);
    // The three channels run differently, so a swap would show: entry 200 is red 55, green 200,
    // blue 100.
    for (int i = 0; i < 256; ++i) system[i] = {BYTE(255 - i), BYTE(i), BYTE(i / 2), 0};
    gdi_test::SetSystemPalette(system.data(), 256);
    HBITMAP bitmap = CreateBitmap(4, 2, 1, 8, nullptr);
    QmmHandle dib;
    ASSERT_EQ(BitmapToPackedDib(bitmap, m_hPlay, dib), eErrNone);
    DeleteObject(bitmap);
    CLockedBlock block(dib);
    const uint8_t* table = block.Data() + 40;  // blue, green, red, 0
    for (int i : {0, 7, 200, 255}) {
        EXPECT_EQ(table[4 * i + 2], system[i].peRed) << i;
        EXPECT_EQ(table[4 * i + 1], system[i].peGreen) << i;
        EXPECT_EQ(table[4 * i + 0], system[i].peBlue) << i;
    }
}

TEST_F(MetaBitmapTest, PackedDibFailuresReleaseWhatTheyMade) {
    QmmHandle dib;
    EXPECT_EQ(BitmapToPackedDib(nullptr, m_hPlay, dib), eErrInvalidParameter);
    HBITMAP bitmap = CreateBitmap(4, 2, 1, 8, nullptr);
    // Makes the screen a palette device, so the calls below also create a palette that has to be
    // released on failure.
    gdi_test::SetScreenPaletteSize(256);
    gdi_test::FailGetDIBits(true);
    EXPECT_EQ(BitmapToPackedDib(bitmap, m_hPlay, dib), eErrDibQueryFailed);
    EXPECT_EQ(dib.Get(), nullptr);
    gdi_test::FailGetDIBits(false);
    qmm_test::FailAllocationAfter(2);  // the palette's global block, then the DIB
    EXPECT_EQ(BitmapToPackedDib(bitmap, m_hPlay, dib), eErrOutOfMemory);
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(BitmapToPackedDib(bitmap, m_hPlay, dib), eErrOutOfMemory);
    // Zero disarms the hook, so that the next call can succeed.
    qmm_test::FailAllocationAfter(0);
    gdi_test::FailCreatePalette(true);  // the default palette serves
    EXPECT_EQ(BitmapToPackedDib(bitmap, m_hPlay, dib), eErrNone);
    EXPECT_NE(dib.Get(), nullptr);
    DeleteObject(bitmap);
    const RECT rect = {3, 3, 9, 9};
    gdi_test::FailBitmapAllocation(true);  // the capture gets no bitmap
    EXPECT_EQ(CaptureDcRectToDib(m_hPlay, &rect, dib), eErrInvalidParameter);
    // The handle still held the DIB of the successful call above, so null shows that a failed
    // capture also drops the old content.
    EXPECT_EQ(dib.Get(), nullptr);
}

}  // namespace
