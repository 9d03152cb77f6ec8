// A stand-in camera driver for tests: it draws a picture by a rule
// (FakeDC120Pixel) instead of decoding the file, and answers every entry with
// the status the test scripted.
#include <cstring>

#include "raster/kdc/kdcdriver.h"
#include "tests/support/modules/FakeDC120.h"

using namespace kdc;

namespace {

// The one record that the test and the driver share: the entries read their scripted answers from
// it and write what they saw back. No entry resets it, so counts and flags carry over from one
// decode to the next until the test assigns a fresh record.
SFakeDC120Script g_script;

// The first byte of the file, so that pictures of different files can differ; 0 without data.
uint8_t Seed(const SDCSource* source) { return source && source->pData && source->dwDataSize ? source->pData[0] : 0; }

void See(const SDCSource* source) {
    if (!source) return;
    g_script.dwLastSourceSize = source->dwDataSize;
}

// Bytes of a 24-bit row rounded up to a multiple of four: width 6 gives (144 + 31) / 32 * 4 = 20
// bytes for 18 of pixels.
uint32_t Stride(int32_t width) { return (static_cast<uint32_t>(width) * 24 + 31) / 32 * 4; }

}  // namespace

// C linkage keeps the entry names unmangled and default visibility exports them, so they can be
// looked up by name in the loaded module.
#define FAKE_API extern "C" __attribute__((visibility("default")))

FAKE_API SFakeDC120Script* FakeDC120Control() { return &g_script; }

FAKE_API int16_t DCOpenDriver(uint32_t* version, SDCDriverRecord* driver) {
    g_script.dwVersion = version ? *version : 0;
    if (!driver) return kStatusInvalidParameter;
    // Opens count only when the scripted status is success, while the close entries count each
    // call whatever they return.
    if (g_script.nOpenDriver == 0) ++g_script.nDriverOpens;
    return g_script.nOpenDriver;
}

FAKE_API int16_t DCCloseDriver(SDCDriverRecord*) {
    ++g_script.nDriverCloses;
    return g_script.nCloseDriver;
}

FAKE_API int16_t DCOpenCamera(SDCCameraRecord* camera) {
    if (!camera || !camera->pDriver) return kStatusInvalidParameter;
    if (g_script.nOpenCamera == 0) ++g_script.nCameraOpens;
    return g_script.nOpenCamera;
}

FAKE_API int16_t DCCloseCamera(SDCCameraRecord*) {
    ++g_script.nCameraCloses;
    return g_script.nCloseCamera;
}

FAKE_API int16_t DCGetNativeCameraType(SDCCameraRecord*, SDCSource* source, uint32_t* type) {
    See(source);
    if (type) *type = 120;
    return g_script.nCameraType;
}

FAKE_API int16_t DCGetNativePictInfo(SDCCameraRecord*, SDCSource* source, uint8_t flag, SDCPictInfo* info, void*) {
    See(source);
    if (!info) return kStatusInvalidParameter;
    // Flag 0 asks for the sizes; another value asks for the thumbnail's pixels. That second call
    // takes the thumbnail's size from info, not from the script, and pPixels must have room for
    // nThumbHeight strides.
    if (flag == 0) {
        if (g_script.nPictInfo != 0) return g_script.nPictInfo;
        info->nWidth = g_script.nWidth;
        info->nHeight = g_script.nHeight;
        info->nThumbWidth = g_script.nThumbWidth;
        info->nThumbHeight = g_script.nThumbHeight;
        info->dwInputBytes = g_script.dwInputBytes ? g_script.dwInputBytes : source->dwDataSize;
        info->dwWorkBytes = g_script.dwWorkBytes;
        return 0;
    }
    if (g_script.nThumbnail != 0) return g_script.nThumbnail;
    if (!g_script.bThumbnail) {
        // No thumbnail is told by null pixels with a success status, unlike a scripted nThumbnail
        // error.
        info->pPixels = nullptr;
        return 0;
    }
    const uint8_t seed = Seed(source);
    const uint32_t stride = Stride(info->nThumbWidth);
    for (int y = 0; y < info->nThumbHeight; ++y) {
        // Rows are stored bottom-up: with the default 3 x 2 thumbnail and its stride of 12, the
        // top row y = 0 starts at byte 12.
        uint8_t* row = info->pPixels + (info->nThumbHeight - 1 - y) * stride;
        for (int x = 0; x < info->nThumbWidth; ++x)
            for (int c = 0; c < 3; ++c) row[3 * x + c] = FakeDC120Pixel(seed, x, y, c, true);
    }
    return 0;
}

FAKE_API int16_t DCProcNativePicture(SDCCameraRecord*, SDCPictInfo* info, SDCSource* source, SDCWorkBuffer* work,
                                     SDCProgress* progress) {
    See(source);
    if (!info || !work || !work->pfnData) return kStatusInvalidParameter;
    if (g_script.nPicture != 0) return g_script.nPicture;
    // A byte that is not zero only clears the flag; the picture is still delivered, and the test
    // reads the flag afterwards.
    for (uint32_t i = 0; i < work->dwSize; ++i)
        if (work->pBuffer[i] != 0) g_script.bWorkZeroed = false;
    // The lower bound of 16 keeps the subtraction below from wrapping, and the second condition
    // keeps the reads within the source.
    if (g_script.dwInputBytes >= 16 && source->dwDataSize >= g_script.dwInputBytes) {
        // The test's file is shorter: the last 16 bytes asked for must be zeros the reader added.
        for (uint32_t i = g_script.dwInputBytes - 16; i < g_script.dwInputBytes; ++i)
            if (source->pData[i] != 0) g_script.bSourceTailZero = false;
    }
    const uint8_t seed = Seed(source);
    const uint32_t stride = Stride(info->nWidth);
    uint8_t row[3 * 64 + 4] = {};
    for (int y = 0; y < info->nHeight; ++y) {
        if (progress && progress->pfnProgress && g_script.bReportProgress) {
            // Counted before the answer, so the call that cancels is included. The percentage is
            // of rows already delivered: four rows report 0, 25, 50 and 75.
            ++g_script.nProgressCalls;
            if (!progress->pfnProgress(0, static_cast<int16_t>(y * 100 / info->nHeight), 0, progress->pContext))
                return kStatusCancelled;
        }
        for (int x = 0; x < info->nWidth && x < 64; ++x)
            for (int c = 0; c < 3; ++c) row[3 * x + c] = FakeDC120Pixel(seed, x, y, c, false);
        // The offset counts from the bottom row, and the size leaves out the padding: for the
        // default 6 x 4 picture the top row goes to byte 60 with 18 bytes.
        work->pfnData(row, (info->nHeight - 1 - y) * stride, 3 * static_cast<uint32_t>(info->nWidth), work->pContext);
    }
    if (g_script.bOverrun) {
        static uint8_t junk[4096];
        std::memset(junk, 0xEE, sizeof junk);
        // Three deliveries that do not fit: one starting at the picture's end, one starting two
        // bytes before it, and one whose offset plus size wraps in 32 bits (0xFFFFFFF0 + 0x1000
        // gives 0xFF0). The 0xEE filling makes stray bytes easy to spot.
        const uint32_t end = stride * static_cast<uint32_t>(info->nHeight);
        work->pfnData(junk, end, sizeof junk, work->pContext);
        work->pfnData(junk, end - 2, sizeof junk, work->pContext);
        work->pfnData(junk, 0xFFFFFFF0u, sizeof junk, work->pContext);
    }
    return 0;
}
