// The calls a host makes metafile handles and fills the clipboard with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/gdi/Clipboard.h"
#include "platform/gdi/KffHandles.h"
#include "platform/gdi/Metafile.h"
#include "platform/memory/GlobalMemory.h"
#include "platform/tests/GdiTestSupport.h"

namespace {

std::string Fixture(const char* name) {
    return std::string(KFF_SOURCE_DIR) + "/platform/gdi/tests/fixtures/metafiles/" + name;
}

// A file that cannot be opened gives an empty vector rather than an error, so a missing fixture
// shows up in the checks of the caller.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // An int, not a char, so that EOF stays distinct from a 0xFF byte.
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        std::fclose(f);
    }
    return bytes;
}

class KffHandles : public ::testing::Test {
protected:
    void SetUp() override {
        // Emptied before the check starts, so that what an earlier test left on the clipboard does
        // not count against this one.
        clipboard_test::Reset();
        m_oCheck.Start();
    }
    void TearDown() override {
        // The clipboard owns the handles it accepted, so it has to let them go before the check
        // finishes.
        clipboard_test::Reset();
        m_oCheck.Finish();
    }
    gdi_test_support::CObjectCheck m_oCheck;
};

TEST_F(KffHandles, WindowsMetafilesFromBytesOrPathPassOverAPlaceableHeader) {
    for (const char* name : {"inkscape-shapes.wmf", "libreoffice-shapes.wmf"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = ReadAll(Fixture(name));
        ASSERT_GT(file.size(), 22u);
        // The placeable header is 22 bytes long and starts with this key. It belongs to the file
        // format and not to the metafile, so the held bits should begin right after it.
        const size_t skip = LoadLE32(file.data()) == 0x9AC6CDD7u ? 22 : 0;
        for (HMETAFILE wmf : {KffMetaFileFromBytes(file.data(), uint32_t(file.size())), KffMetaFileFromPath(Fixture(name).c_str())}) {
            ASSERT_NE(wmf, nullptr);
            // With no buffer the call returns the size needed, and the next call fills the vector.
            std::vector<uint8_t> held(GetMetaFileBitsEx(wmf, 0, nullptr));
            GetMetaFileBitsEx(wmf, UINT(held.size()), held.data());
            // The records as the file holds them (the size word may be put
            // right: Inkscape counts its placeable header in it).
            ASSERT_EQ(held.size(), file.size() - skip);
            // The size field fills bytes 6 to 9 of the metafile header, so the comparison starts
            // at byte 10.
            EXPECT_TRUE(std::equal(held.begin() + 10, held.end(), file.begin() + long(skip) + 10));
            // The field counts 16-bit words, hence half the byte size.
            EXPECT_EQ(LoadLE32(&held[6]), held.size() / 2);
            EXPECT_TRUE(KffDeleteMetaFile(wmf));
            // A second delete must report failure, which shows that the first one really ended the
            // handle.
            EXPECT_FALSE(KffDeleteMetaFile(wmf));
        }
    }
    const uint8_t garbage[40] = {1, 2, 3};
    EXPECT_EQ(KffMetaFileFromBytes(garbage, sizeof garbage), nullptr);
    EXPECT_EQ(KffMetaFileFromBytes(nullptr, 40), nullptr);
    // A placeable header alone, or one claiming the rest of a short file.
    std::vector<uint8_t> header = ReadAll(Fixture("inkscape-shapes.wmf"));
    // 30 bytes leave 8 after the placeable header, fewer than the 18 of a metafile header.
    header.resize(30);
    EXPECT_EQ(KffMetaFileFromBytes(header.data(), uint32_t(header.size())), nullptr);
    EXPECT_EQ(KffMetaFileFromPath((Fixture("inkscape-shapes.wmf") + ".missing").c_str()), nullptr);
    EXPECT_EQ(KffMetaFileFromPath(nullptr), nullptr);
}

TEST_F(KffHandles, EnhancedMetafilesFromBytesOrPath) {
    const std::string path = Fixture("fig2dev-shapes.emf");
    const std::vector<uint8_t> file = ReadAll(path);
    for (HENHMETAFILE emf : {KffEnhMetaFileFromBytes(file.data(), uint32_t(file.size())), KffEnhMetaFileFromPath(path.c_str())}) {
        ASSERT_NE(emf, nullptr);
        EXPECT_EQ(GetEnhMetaFileBits(emf, 0, nullptr), file.size());
        EXPECT_TRUE(KffDeleteEnhMetaFile(emf));
        EXPECT_FALSE(KffDeleteEnhMetaFile(emf));
    }
    // The pointer is valid but 40 bytes cannot hold even the header of an enhanced metafile, so
    // the given length has to be respected.
    EXPECT_EQ(KffEnhMetaFileFromBytes(file.data(), 40), nullptr);
    EXPECT_EQ(KffEnhMetaFileFromPath(nullptr), nullptr);
}

TEST_F(KffHandles, TheClipboardTakesOneFormatAndRefusesWhileOpenElsewhere) {
    // The first field of a BITMAPINFOHEADER is its own size, 40. Four bytes of data follow it.
    const uint8_t dib[44] = {40};
    ASSERT_TRUE(KffClipboardSetDib(dib, sizeof dib));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    const std::vector<uint8_t> file = ReadAll(Fixture("libreoffice-shapes.wmf"));
    HMETAFILE wmf = KffMetaFileFromBytes(file.data(), uint32_t(file.size()));
    // Once this succeeds the clipboard owns wmf, so the test does not delete it on this path.
    ASSERT_TRUE(KffClipboardSetMetaFilePict(8, 100, 200, wmf));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));  // replaced
    ASSERT_TRUE(OpenClipboard(nullptr));
    const auto* picture = static_cast<const METAFILEPICT*>(GlobalLock(GetClipboardData(CF_METAFILEPICT)));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->mm, 8);
    EXPECT_EQ(picture->xExt, 100);
    EXPECT_EQ(picture->yExt, 200);
    // The very handle that was handed over, not a copy. The last check of this test depends on
    // that.
    EXPECT_EQ(picture->hMF, wmf);
    GlobalUnlock(GetClipboardData(CF_METAFILEPICT));
    // Held open: nothing changes, and a metafile offered stays the caller's.
    HMETAFILE other = KffMetaFileFromBytes(file.data(), uint32_t(file.size()));
    EXPECT_FALSE(KffClipboardSetMetaFilePict(8, 1, 1, other));
    EXPECT_FALSE(KffClipboardSetDib(dib, sizeof dib));
    EXPECT_FALSE(KffClipboardEmpty());
    // The delete succeeds because the refused call did not take the handle. Had it been taken,
    // this would be a second delete.
    EXPECT_TRUE(KffDeleteMetaFile(other));
    CloseClipboard();
    // The clipboard is closed again by now, so the refusal comes from the null pointer and not
    // from the clipboard being held.
    EXPECT_FALSE(KffClipboardSetDib(nullptr, 40));
    // Emptied: the metafile it took is gone with it.
    ASSERT_TRUE(KffClipboardEmpty());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_METAFILEPICT));
    // Emptying the clipboard destroyed the metafile, so the old handle is no longer valid.
    EXPECT_FALSE(KffDeleteMetaFile(wmf));
}

}  // namespace
