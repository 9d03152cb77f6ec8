// Camera-raw development of an arbitrary record and mosaic: the leading bytes
// fill the record's fields as a file's tags would (sizes, filter cell and
// pattern, level patterns, bit count, white balance, matrices and white as
// raw doubles), the rest are the samples.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "framework/host/ImageRecords.h"
#include "imagegear/CameraRaw.h"
#include "pixel/RowIterator.h"

namespace {

// Past the end Byte() gives 0, so a short input still fills every field. The order of calls
// decides which byte means what.
class CReader {
public:
    CReader(const uint8_t* data, size_t size) : m_p(data), m_n(size) {}
    uint8_t Byte() { return m_n ? (--m_n, *m_p++) : 0; }
    void Bytes(void* out, size_t count) {
        uint8_t* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < count; ++i) o[i] = Byte();
    }
    const uint8_t* Rest(size_t* size) const {
        *size = m_n;
        return m_p;
    }

private:
    const uint8_t* m_p;
    size_t m_n;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CReader in(data, size);
    auto info = std::make_unique<SImageInfo>();
    SCameraRawData& d = info->oCameraRawData;
    const int width = in.Byte() % 48, height = in.Byte() % 48;
    const uint8_t flags = in.Byte();
    d.nRawWidth = width + ((flags & 1) ? 1 : 0);  // now and then not the buffer's size
    d.nRawHeight = height;
    d.wCFARepeatDim0 = in.Byte() % 5;
    // 32770 aims at the uint16_t product in DevelopRawImage: with a first dimension of 2 it is
    // 65540, which narrows to 4 and passes that check, leaving IsBayerCell to refuse it. No byte
    // is consumed here then, so later fields move up by one.
    d.wCFARepeatDim1 = (flags & 2) ? 32770 : in.Byte() % 5;
    for (int i = 0; i < 4; ++i) d.abCFAPattern[i] = in.Byte() % 8;
    d.wCFAColorCount = in.Byte() % 8;
    d.bCFAHasRGB = (flags & 4) ? 0 : 1;
    d.bCFAHasCMY = (flags & 8) ? 1 : 0;
    // Up to 5 x 5 = 25 levels can be claimed, more than the 16 AverageLevel will read.
    d.wBlackRepeatDim0 = in.Byte() % 6;
    d.wBlackRepeatDim1 = in.Byte() % 6;
    d.wWhiteRepeatDim0 = in.Byte() % 6;
    d.wWhiteRepeatDim1 = in.Byte() % 6;
    in.Bytes(d.adwBlackLevel, (flags & 16) ? sizeof(d.adwBlackLevel) : 4);
    in.Bytes(d.adwWhiteLevel, (flags & 32) ? sizeof(d.adwWhiteLevel) : 4);
    d.nBitsPerSample = in.Byte() % 20;
    if (flags & 64) in.Bytes(d.adWhiteBalance, sizeof(d.adWhiteBalance));
    if (flags & 128) {
        in.Bytes(d.adCameraMatrix, 9 * sizeof(double));
        in.Bytes(&d.dReferenceWhiteX, sizeof(double));
        in.Bytes(&d.dReferenceWhiteY, sizeof(double));
        in.Bytes(&d.dReferenceWhiteZ, sizeof(double));
    } else {
        // This key gets the default entry, whose matrix can pass the colour transform checks, so
        // inputs reach the demosaic. The divisor runs from 1 to 256, never 0.
        const SCameraColorView* view = GetCameraColorEntry("any", "camera");
        for (int i = 0; i < 9; ++i) d.adCameraMatrix[i] = view->pMatrix[i] / (1 + in.Byte());
        d.dReferenceWhiteX = *view->pX;
        d.dReferenceWhiteY = *view->pY;
        d.dReferenceWhiteZ = *view->pZ;
    }

    CRowIterator image;
    // With a zero side Create is skipped, and DevelopRawImage has to turn down an image without
    // storage.
    if (width == 0 || height == 0 || image.Create(width, height, ePixelRGB48).IsError()) {
        DevelopRawImage(&image, info.get(), nullptr);
        return 0;
    }
    size_t left = 0;
    const uint8_t* samples = in.Rest(&left);
    size_t at = 0;
    for (int y = 0; y < height; ++y) {
        CLockedRow row(&image, y);
        if (!row.m_pRow) return 0;
        uint16_t* px = reinterpret_cast<uint16_t*>(row.m_pRow);
        for (int x = 0; x < width; ++x, at += 2) {
            // The samples wrap round the remaining bytes. The two moduli keep both indexes in
            // range and vary the pairs: with left = 5, at = 2 reads bytes 2 and 3, at = 6 reads
            // byte 2 twice.
            const uint16_t v = left >= 2 ? uint16_t(samples[at % (left - 1)] | samples[(at + 1) % left] << 8) : 0;
            px[3 * x] = px[3 * x + 1] = px[3 * x + 2] = v;
        }
    }
    DevelopRawImage(&image, info.get(), nullptr);
    // Every output sample is read, so that unwritten ones show.
    unsigned sum = 0;
    for (int y = 0; y < height; ++y) {
        CLockedRow row(&image, y);
        if (!row.m_pRow) return 0;
        for (int i = 0; i < width * 6; ++i) sum += row.m_pRow[i];
    }
    // The sum is at most 47 x 47 x 6 x 255 = 3379770, so this never fires; the branch makes the
    // result depend on the bytes read, which MemorySanitizer can report.
    if (sum == 0xFFFFFFFFu) __builtin_trap();
    return 0;
}
