// What the fake camera driver of the tests does, set by a test through the
// module's control entry before a decode, and what it saw.
#pragma once

#include <cstdint>

struct SFakeDC120Script {
    // The status each entry returns (0: success).
    int16_t nOpenDriver = 0;
    int16_t nCloseDriver = 0;
    int16_t nOpenCamera = 0;
    int16_t nCloseCamera = 0;
    int16_t nCameraType = 0;
    int16_t nPictInfo = 0;
    int16_t nThumbnail = 0;
    int16_t nPicture = 0;
    int32_t nWidth = 6;
    int32_t nHeight = 4;
    bool bThumbnail = true;
    int16_t nThumbWidth = 3;
    int16_t nThumbHeight = 2;
    uint32_t dwInputBytes = 0;  // 0: the file's size
    uint32_t dwWorkBytes = 64;
    // The progress callback's answers end the decode with -1004 when FALSE.
    bool bReportProgress = true;
    // One more data delivery that runs past the picture's rows.
    bool bOverrun = false;

    // Seen by the driver.
    int nDriverOpens = 0, nDriverCloses = 0, nCameraOpens = 0, nCameraCloses = 0;
    uint32_t dwVersion = 0;
    uint32_t dwLastSourceSize = 0;
    bool bSourceTailZero = true;  // the last 16 bytes of a larger input asked for were zeros
    bool bWorkZeroed = true;
    int nProgressCalls = 0;
};

// The fake's pixel rule: byte `channel` (0 blue, 1 green, 2 red) of the pixel
// at column x, row y from the top, for a file whose first byte is `seed`.
inline uint8_t FakeDC120Pixel(uint8_t seed, int x, int y, int channel, bool thumbnail) {
    return static_cast<uint8_t>(seed + x * 13 + y * 29 + channel * 71 + (thumbnail ? 101 : 0));
}

extern "C" using PFNFAKEDC120CONTROL = SFakeDC120Script* (*)();
