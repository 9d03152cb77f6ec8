/*
 * Decodes the three uncompressed levels of a Photo CD image pack into upright, bottom-up,
 * blue-green-red rows. PcdOpen checks the file and hands out an SPcdImage as an opaque handle, and
 * the other calls record their choices in it. PcdReadPicture needs a selected level, the output
 * setting and the output format first, set in any order; the two callbacks are optional. PcdClose
 * ends the handle's life and closes the file with it.
 */
#include "platform/photocd/PhotoCd.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace photocd {

namespace {

constexpr uint32_t kSector = 2048;
// Where each uncompressed level's data starts, in sectors; 0: not stored plainly.
constexpr uint32_t kLevelSector[kPcdLevelCount] = {0, 4, 23, 96, 0, 0, 0};
constexpr char kSignature[] = "PCD_IPI";
constexpr uint32_t kSignatureAt = 0x800;
constexpr uint32_t kRotationAt = 0xE02;

// State behind a handle. The level of -1 and the two false flags mean "not chosen yet", which
// PcdReadPicture refuses.
struct SPcdImage {
    std::FILE* pFile = nullptr;
    uint64_t nFileSize = 0;
    uint32_t nRotation = 0;  // as stored: quarter turns counter-clockwise
    int nLevel = -1;
    bool bOutputSet = false;
    bool bFormatSet = false;
    PFNPCDPROGRESS pfnProgress = nullptr;
    void* pProgressContext = nullptr;
    PFNPCDCHECK pfnCheck = nullptr;

    // Closing here covers each failed return in PcdOpen as well as PcdClose, since both destroy
    // the object.
    ~SPcdImage() {
        if (pFile) std::fclose(pFile);
    }
};

SPcdImage* Image(PCDHANDLE handle) { return static_cast<SPcdImage*>(handle); }

// The limits are tested before rounding, so the cast only sees 0 to 255: 254.02 gives 254, and
// 254.6 rounds to 255.
uint8_t Clamp(double v) { return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : std::lround(v)); }

bool ReadAt(std::FILE* file, uint64_t offset, void* out, size_t count) {
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, count, file) == count;
}

}  // namespace

// Chroma is centred on c1 = 156 and c2 = 137, where both differences vanish and the result is
// grey: y = 100 gives 135.84, so 136 in all three channels. From y = 188 (255.38) such a grey is
// limited to 255.
void PcdYccToRgb(uint8_t y, uint8_t c1, uint8_t c2, uint8_t rgb[3]) {
    const double l = 1.3584 * y;
    const double d1 = 2.2179 * (c1 - 156.0);
    const double d2 = 1.8215 * (c2 - 137.0);
    rgb[0] = Clamp(l + d2);
    rgb[1] = Clamp(l - 0.194 * d1 - 0.509 * d2);
    rgb[2] = Clamp(l + d1);
}

int16_t PcdOpen(const char* path, PCDHANDLE* handle) {
    if (!path || !handle) return kPcdBadParameter;
    *handle = nullptr;
    // Owns the half-opened image until release() below, so an early return leaves the caller with
    // a null handle and no open file.
    std::unique_ptr<SPcdImage> image(new (std::nothrow) SPcdImage);
    if (!image) return kPcdNoMemory;
    image->pFile = std::fopen(path, "rb");
    if (!image->pFile) return kPcdCannotOpen;
    if (std::fseek(image->pFile, 0, SEEK_END) != 0) return kPcdCannotOpen;
    const long size = std::ftell(image->pFile);
    if (size < 0) return kPcdCannotOpen;
    image->nFileSize = static_cast<uint64_t>(size);
    // One byte shorter than the array, as the file is not required to hold the terminating zero
    // after the signature.
    char signature[sizeof kSignature - 1];
    uint8_t rotation = 0;
    if (!ReadAt(image->pFile, kSignatureAt, signature, sizeof signature) ||
        std::memcmp(signature, kSignature, sizeof signature) != 0 ||
        !ReadAt(image->pFile, kRotationAt, &rotation, 1))
        return kPcdNotPhotoCd;
    // Keeping two bits limits the value to 0..3, which makes it a valid index into kReported.
    image->nRotation = rotation & 3u;
    *handle = image.release();
    return kPcdOk;
}

int16_t PcdGetResolutions(PCDHANDLE handle, uint32_t* mask, uint32_t* reserved) {
    if (!Image(handle) || !mask) return kPcdBadParameter;
    // Every image pack holds the three plain levels; a file cut short fails when read.
    *mask = (1u << 1) | (1u << 2) | (1u << 3);
    if (reserved) *reserved = 0;
    return kPcdOk;
}

int16_t PcdGetOrientation(PCDHANDLE handle, uint32_t* orientation) {
    SPcdImage* image = Image(handle);
    if (!image || !orientation) return kPcdBadParameter;
    // Indexed by the stored quarter turns. The last two swap: a stored half turn (2) is reported
    // as 3, and a stored 3 as 2.
    static constexpr uint32_t kReported[4] = {0, 1, 3, 2};
    *orientation = kReported[image->nRotation];
    return kPcdOk;
}

int16_t PcdSelectResolution(PCDHANDLE handle, int16_t level) {
    SPcdImage* image = Image(handle);
    if (!image) return kPcdBadParameter;
    // The range is tested before the table is indexed. Levels 1 to 3 pass; a zero sector marks the
    // others as not offered.
    if (level < 0 || level >= kPcdLevelCount || kLevelSector[level] == 0) return kPcdNoSuchLevel;
    image->nLevel = level;
    return kPcdOk;
}

int16_t PcdSetOutput(PCDHANDLE handle, int32_t setting) {
    SPcdImage* image = Image(handle);
    if (!image) return kPcdBadParameter;
    if (setting != kPcdOutputDib) return kPcdBadSetting;
    image->bOutputSet = true;
    return kPcdOk;
}

int16_t PcdSetOutputFormat(PCDHANDLE handle, int32_t model, int32_t bytes) {
    SPcdImage* image = Image(handle);
    if (!image) return kPcdBadParameter;
    if (model != kPcdFormatRgb || bytes != kPcdFormatBytes) return kPcdBadSetting;
    image->bFormatSet = true;
    return kPcdOk;
}

int16_t PcdSetProgress(PCDHANDLE handle, PFNPCDPROGRESS progress, void* context) {
    SPcdImage* image = Image(handle);
    if (!image) return kPcdBadParameter;
    image->pfnProgress = progress;
    image->pProgressContext = context;
    return kPcdOk;
}

int16_t PcdSetCheck(PCDHANDLE handle, PFNPCDCHECK check, void*) {
    SPcdImage* image = Image(handle);
    if (!image) return kPcdBadParameter;
    image->pfnCheck = check;
    return kPcdOk;
}

int16_t PcdReadPicture(PCDHANDLE handle, int32_t, uint8_t* pixels, uint32_t stride) {
    SPcdImage* image = Image(handle);
    if (!image || !pixels) return kPcdBadParameter;
    if (image->nLevel < 0) return kPcdNoSuchLevel;
    if (!image->bOutputSet || !image->bFormatSet) return kPcdBadSetting;
    const int level = image->nLevel;
    const uint32_t w = static_cast<uint32_t>(PcdLongSide(level)), h = static_cast<uint32_t>(PcdShortSide(level));
    // An odd number of quarter turns swaps the sides: level 3 is stored as 768 x 512 and comes out
    // as 512 x 768.
    const bool portrait = image->nRotation & 1u;
    const uint32_t outW = portrait ? h : w, outH = portrait ? w : h;
    if (stride < outW * 3) return kPcdBadParameter;

    // Rows come in pairs: two luma rows, then one row each of the two chroma
    // channels at half the width.
    const uint32_t pairBytes = 3 * w;
    const uint64_t start = uint64_t(kLevelSector[level]) * kSector;
    const uint64_t length = uint64_t(pairBytes) * (h / 2);
    // Comparing `start` first keeps the subtraction from wrapping below zero. For level 3 the data
    // starts at 96 x 2048 = 196608 and takes 2304 x 256 = 589824 bytes, so the file must hold at
    // least 786432.
    if (start > image->nFileSize || length > image->nFileSize - start) return kPcdDataEnds;
    std::vector<uint8_t> pair;
    try {
        pair.resize(pairBytes);
    } catch (const std::bad_alloc&) {
        return kPcdNoMemory;
    }
    // The only seek: the pairs lie one after another, so each fread below continues where the last
    // one stopped.
    if (std::fseek(image->pFile, static_cast<long>(start), SEEK_SET) != 0) return kPcdDataEnds;
    uint8_t record[kPcdCheckRecordBytes] = {};
    for (uint32_t p = 0; p < h / 2; ++p) {
        // Called before each pair with p from 0, so the last report is total - 1, not total. A
        // stop leaves the rows already decoded in `pixels`.
        if (image->pfnProgress &&
            image->pfnProgress(static_cast<int16_t>(p), static_cast<int16_t>(h / 2), image->pProgressContext))
            return kPcdCancelled;
        if (image->pfnCheck && image->pfnCheck(record)) return kPcdCancelled;
        if (std::fread(pair.data(), 1, pairBytes, image->pFile) != pairBytes) return kPcdDataEnds;
        // For w = 768 the pair holds luma at 0 and 768, c1 at 1536 and c2 at 1920, 2304 bytes in
        // all.
        const uint8_t* c1 = pair.data() + 2 * w;
        const uint8_t* c2 = c1 + w / 2;
        for (uint32_t r = 0; r < 2; ++r) {
            const uint32_t y = 2 * p + r;  // stored row, from the top
            const uint8_t* luma = pair.data() + r * w;
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t rgb[3];
                // Halving x, with one chroma row for both luma rows, gives each 2 x 2 block of
                // pixels the same chroma sample.
                PcdYccToRgb(luma[x], c1[x / 2], c2[x / 2], rgb);
                // Where the stored pixel lands upright, counted from the top left.
                uint32_t ox = x, oy = y;
                // With w = 192 and one turn, the stored top right pixel (191, 0) lands at (0, 0),
                // the upright top left, and the stored top left (0, 0) lands at (0, 191), the
                // bottom left.
                switch (image->nRotation) {
                    case 1: ox = y; oy = w - 1 - x; break;          // a quarter turn counter-clockwise
                    case 2: ox = w - 1 - x; oy = h - 1 - y; break;  // half a turn
                    case 3: ox = h - 1 - y; oy = x; break;          // a quarter turn clockwise
                    default: break;
                }
                // The upright top row goes to the last output row. The row offset is computed in
                // 64 bits so that a large stride cannot overflow it.
                uint8_t* out = pixels + uint64_t(outH - 1 - oy) * stride + 3 * ox;
                out[0] = rgb[2];
                out[1] = rgb[1];
                out[2] = rgb[0];
            }
        }
    }
    return kPcdOk;
}

// A null handle is harmless, as deleting a null pointer does nothing; any other handle must not be
// used afterwards.
void PcdClose(PCDHANDLE handle) { delete Image(handle); }

}  // namespace photocd
