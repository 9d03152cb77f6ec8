// What the entry-point tests share: the process-wide codec around each test,
// pixels out of DIBs and row buffers, and the independent decoders they are
// compared with (stb_image for JPEG, Pillow for the rest).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagegear/ImageGearCodec.h"
#include "imagegear/tests/BridgeTestSupport.h"
#include "pixel/PixelFormat.h"
#include "pixel/RowIterator.h"
#include "platform/memory/QMemory.h"

namespace entry_test {

// A bridge test with the host's codec made before and deleted after.
class CEntryTest : public bridge_test::CBridgeFileTest {
protected:
    void SetUp() override {
        bridge_test::CBridgeFileTest::SetUp();
        ASSERT_EQ(CImageGearCodec::CreateSingleton(), eErrNone);
        ASSERT_EQ(CImageGearCodec::Instance()->Initialize(), eErrNone);
    }
    void TearDown() override {
        CImageGearCodec::Instance()->Shutdown();
        CImageGearCodec::DeleteSingleton();
        bridge_test::CBridgeFileTest::TearDown();
    }
};

// Red, green, blue samples as blue, green, red (and back).
std::vector<uint8_t> Bgr(std::vector<uint8_t> rgb);
// A DIB block's pixels in `format`, top row first.
std::vector<uint8_t> DibPixels(const QmmHandle& block, EPixelFormat format);
std::vector<uint8_t> RowPixels(const CRowIterator& rows, EPixelFormat format);
// A packed DIB of the pixels (top row first, rows unpadded, in `format`).
QmmHandle MakeDib(int width, int height, EPixelFormat format, const std::vector<uint8_t>& pixels);
// stb_image's RGB pixels of a JPEG stream; empty when it cannot read it.
std::vector<uint8_t> StbRgb(const std::vector<uint8_t>& jpeg);
// Pillow's RGB pixels of a file; empty when it cannot read it.
std::vector<uint8_t> PillowRgb(const std::string& path);
// IFD0's Make text of an Exif tree.
std::string ExifMake(const QmmHandle& tree);

}  // namespace entry_test
