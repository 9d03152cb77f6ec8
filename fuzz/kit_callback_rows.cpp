// The bridge's row callbacks over arbitrary descriptions and rows, as a kit
// that lies about them would hand them over: the first byte picks DIB rows
// (bit 0 clear) or channel rows, and more than one page (bit 1); then the
// image's description; then rows, each a row number and a byte count with
// its bytes. Every byte of every buffer made is read afterwards.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/KitFuzzCallbacks.h"
#include "imagegear/ImageGearCallbackIO.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/memory/QmmTestHooks.h"

using namespace kff_fuzz;

namespace {

class CInput {
public:
    CInput(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}
    uint8_t Byte() { return m_nPos < m_nSize ? m_pData[m_nPos++] : 0; }
    size_t Left() const { return m_nSize - m_nPos; }
    const uint8_t* Take(size_t count) {
        const uint8_t* p = m_pData + m_nPos;
        m_nPos += count;
        return p;
    }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
};

void TouchBuffer(const CRowIterator& buffer) {
    if (!buffer.HasStorage()) return;
    const size_t bytes = (static_cast<size_t>(buffer.GetWidth()) * buffer.GetBitsPerPixel() + 7) / 8;
    for (int y = 0; y < buffer.GetHeight(); ++y) {
        CLockedConstRow row(&buffer, y);
        if (row.m_pRow) Touch(row.m_pRow, bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmm_test::SetAllocationLimit(size_t(64) << 20);
    CInput in(data, size);
    const uint8_t options = in.Byte();
    const bool pages = options & 1;
    const int width = 1 + in.Byte() % 40, height = 1 + in.Byte() % 12;
    {
        SImageInfo info;
        SCallbackIOContext ctx;
        ctx.pImageInfo = &info;
        ctx.nPageCount = options & 2 ? 2 : 1;
        ctx.nCurrentPage = 1;
        HIGDIBINFO description = nullptr;
        int answer = 1;
        if (pages) {
            static const int kSpaces[] = {1, 2, 3, 9, 0x201, 0x601, 7};
            static const int kDepths[] = {1, 2, 4, 5, 8, 10, 12, 16, 32};
            const int space = kSpaces[in.Byte() % 7];
            const int channels = 1 + in.Byte() % 8;
            int depths[8];
            for (int& d : depths) d = kDepths[in.Byte() % 9];
            if (IG_DIB_info_create(&description, width, height, space, channels, depths) == 0)
                answer = OnLoadPageInfo(&ctx, description);
        } else {
            static const int kBits[] = {1, 4, 8, 12, 16, 24, 32, 48};
            static const DWORD kCompressions[] = {0, 503, 501, 2};
            BITMAPINFOHEADER header{};
            header.biSize = 40;
            header.biWidth = width;
            header.biHeight = height;
            header.biBitCount = static_cast<WORD>(kBits[in.Byte() % 8]);
            header.biCompression = kCompressions[in.Byte() % 4];
            header.biClrUsed = in.Byte();
            if (options & 4) {
                // Camera raw, with a filter description from the input.
                SCameraRawData& raw = info.oCameraRawData;
                raw.nRawWidth = static_cast<uint32_t>(width);
                raw.nRawHeight = static_cast<uint32_t>(height);
                raw.wCFARepeatDim0 = in.Byte() % 5;
                raw.wCFARepeatDim1 = 1 + in.Byte() % 4;
                raw.wCFAColorCount = in.Byte() % 5;
                raw.bCFAHasRGB = in.Byte() & 1;
                raw.bCFAHasCMY = in.Byte() & 1;
                raw.nCFAFourthColor = in.Byte() % 8;
            }
            std::vector<RGBQUAD> palette(256);
            for (RGBQUAD& entry : palette) entry = RGBQUAD{in.Byte(), in.Byte(), in.Byte(), 0};
            answer = OnLoadDibInfo(&ctx, &header, palette.data());
        }
        while (answer == 0 && in.Left() >= 3) {
            const int row = static_cast<int>(in.Byte()) - 2;
            const size_t bytes = std::min<size_t>(in.Byte() * 4u + in.Byte() % 4, in.Left());
            // The kit's row in a block of exactly its size, so a read past it shows.
            const uint8_t* kitRow = in.Take(bytes);
            std::vector<uint8_t> copy(kitRow, kitRow + bytes);
            answer = pages ? OnLoadPageRow(&ctx, copy.data(), row, static_cast<DWORD>(copy.size()))
                           : OnLoadRow(&ctx, copy.data(), row, static_cast<DWORD>(copy.size()));
        }
        TouchBuffer(ctx.oImage);
        TouchBuffer(ctx.oAlpha);
        for (const CRowIterator& b : ctx.vecExtraChannels) TouchBuffer(b);
        for (const CRowIterator& b : ctx.vecPages) TouchBuffer(b);
        if (description) kit::FreeDibInfo(description);
    }
    KitErrorListClear();
    ClearCallbacksAndCheckLocks();
    return 0;
}
