// The PSD reader: the header, the colour-mode data, the image resources, the
// layer records with their channels, and the flat composite image with its
// extra channels.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/host/DecodeWarnings.h"
#include "framework/host/FileRequest.h"
#include "framework/pixels/PackBits.h"
#include "interchange/psd/PsdCodec.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "platform/windows/WinTypes.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/FileGuards.h"
#include "framework/files/QFileReadBuffer.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/LockedBlock.h"
#include "platform/memory/QMemory.h"

class vcQFile;
class CStatusControl;
struct SAlphaChannelData;

// The reader's steps, for the tests, the benchmark and the fuzz target.
namespace psd {

constexpr uint32_t kHeaderSize = 26;
// Sections and the composite are read in pieces of this size.
constexpr uint32_t kReadBufferSize = 102400;

enum EPsdMode : uint16_t { eModeBitmap = 0, eModeGrey = 1, eModeIndexed = 2, eModeRGB = 3, eModeCMYK = 4 };

struct SPsdHeader {
    uint32_t dwSignature = 0;
    uint16_t wVersion = 0;
    uint16_t wChannels = 0;
    uint32_t nHeight = 0;
    uint32_t nWidth = 0;
    uint16_t wDepth = 0;
    uint16_t wMode = 0;
};

// The open file, its size and, while the composite is read, the buffered reader
// that its windows read through.
struct SPsdReader {
    vcQFile* pFile = nullptr;
    uint32_t dwFileSize = 0;
    CStatusControl* pStatus = nullptr;  // only when the host shows progress
    std::unique_ptr<CQFileReadBuffer> pBuffered;

    uint32_t Position() const;
    // Bytes of the file after the current position.
    uint32_t Left() const;
    // Reports the position's share of the file; a cancel is 100.
    void ReportProgress() { ReportProgressAt(Position()); }
    void ReportProgressAt(uint64_t position);
};

// A section held in memory: its length word's position, its length and its bytes.
struct SPsdSection {
    uint32_t dwStart = 0;
    uint32_t dwLength = 0;
    CLockedBlock data;
    const uint8_t* Data() const { return data.Data(); }
};

// Reads and checks the header at the current position (throws 325, 543, 562, 202).
void ReadPsdHeader(SPsdHeader& header, SPsdReader& reader, bool pixelsWanted);
// The colour factor (planes delivered) and the colour channels stored; 543 for other modes.
CErrorAutoThrow GetPsdModeChannels(const SPsdHeader* header, uint16_t* colorFactor, uint16_t* fileChannels);
// Moves the file on by `count` bytes.
void SkipPsdBytes(SPsdReader& reader, uint32_t count);
// Passes over a length-prefixed section; a length past the end of the file is 202.
void SkipPsdSection(SPsdReader& reader);
// Loads a length-prefixed section whole; a length past the end of the file is 202.
void LoadPsdSection(SPsdSection& section, SPsdReader& reader);

// Key tables of the layer records: the index of a blend key (325 when unknown)
// and the kind and adjustment type of an additional-information key (565 when
// unknown). Keys are four characters and a NUL.
CErrorAutoThrow PsdBlendKeyToIndex(const char key[5], uint8_t* index);
CErrorAutoThrow PsdInfoKeyToKind(const char key[5], uint8_t* kind, uint32_t* adjustmentType);
void HsbToRgb(uint16_t hue, uint16_t saturation, uint16_t brightness, uint8_t* red, uint8_t* green, uint8_t* blue);

// What the image resources give the rest of the read.
struct SPsdResourceState {
    double dResolution = 0;
    uint32_t nResolutionUnit = 0;
    uint32_t nColors = 0;
    SCreatorData creator;
    SExtendedInfo extended;   // its guide block is owned through `guides`
    QmmHandle guides;
    uint16_t wActiveLayer = 0;
    std::vector<uint16_t> linkIds;   // per layer: the group id as read
    std::vector<uint16_t> linkSets;  // per layer: the link-set number, 0 for none
    bool bDamaged = false;           // the walk met a block that runs past its section
    bool bWantThumbnail = false;     // in: the host asked for a thumbnail
    bool bThumbnailOnly = false;     // in: and not for the image, so the walk ends at the thumbnail
    bool bThumbnailDelivered = false;
};

// Walks the blocks of a loaded resource section. The first pass takes only the
// resolution (a 1005 of another size than 16 is 101). The second takes every
// known resource into `state`, names the alpha records and hands the Exif
// tree to the host (`host` may be null), and the JPEG thumbnail when one is
// wanted and the host finds its size sufficient. An alpha name that runs past
// its resource is 325; a thumbnail that does not decode gives its error.
void ReadPsdResourcesPass1(const uint8_t* data, uint32_t length, SPsdResourceState& state);
void ReadPsdResources(const uint8_t* data, uint32_t length, SPsdResourceState& state, SAlphaChannelData* alpha,
                      uint16_t alphaCount, tSFILECALLBACKS* host);
// The JPEG stream of a thumbnail resource's data (1033, 1036): what follows its
// 28-byte header; null when the data is too short or not JPEG.
const uint8_t* PsdThumbnailStream(const uint8_t* data, uint32_t size, uint32_t& length);
// The IPTC record-2 texts and date of resource 1028 into `creator`.
void ReadPsdIptc(const uint8_t* data, uint32_t size, SCreatorData& creator);

// Channel rows: 0x80 does nothing, and a packet that passes the row's end is
// cut there, the bytes beyond dropped, so that the next row starts with the
// next header byte. A row the code does not finish is an error.
constexpr SPackBitsPolicy kPsdPackBitsRead = kPackBitsDropCutFast;

// Bytes of a loaded section read in order: a read past its end is 325.
struct SPsdCursor {
    const uint8_t* p = nullptr;
    uint32_t left = 0;

    void Need(uint32_t count) const {
        if (count > left) ThrowQuorError(eErrPsdInvalid);
    }
    uint8_t Byte() {
        Need(1);
        --left;
        return *p++;
    }
    void Take(uint8_t* out, uint32_t count) {
        Need(count);
        if (out) std::memcpy(out, p, count);
        p += count;
        left -= count;
    }
    uint16_t U16() {
        uint8_t b[2];
        Take(b, 2);
        return LoadBE16(b);
    }
    uint32_t U32() {
        uint8_t b[4];
        Take(b, 4);
        return LoadBE32(b);
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    // The next `count` bytes as a cursor of their own; this one moves past them.
    SPsdCursor Split(uint32_t count) {
        Need(count);
        SPsdCursor part{p, count};
        p += count;
        left -= count;
        return part;
    }
};

// What the composite reader met that can still be shown.
struct SPsdCompositeDamage {
    bool bRowsCut = false;
};

// Reads the composite image data at the current position into a packed DIB
// (1, 8 or 24 bits; CMYK as RGB) and, for `alphaCount` records, the extra
// channels after it into 8-bit grey buffers. `colorModeData` is the section's
// bytes (the indexed palette). Throws its failures.
QmmHandle DecodePsdComposite(const SPsdHeader& header, SPsdReader& reader, const uint8_t* colorModeData,
                             uint32_t colorModeLength, SAlphaChannelData* alpha, uint16_t alphaCount,
                             SPsdCompositeDamage* damage);

// Four ink planes (rows of `inkStride` bytes, top row first, each byte 255
// minus the ink) into the bottom-up rows of a 24-bit DIB.
void ConvertPsdCmykRows(const uint8_t* const inks[4], uint32_t inkStride, uint32_t width, uint32_t height,
                        uint8_t* pixels, uint32_t stride);

// ---- Layers -----------------------------------------------------------------

// Channel entries and blending ranges one layer record holds.
constexpr uint16_t kMaxLayerChannels = 24;
constexpr uint16_t kMaxBlendRanges = 5;

// One decoded layer channel: 1 or 8 bits a pixel, rows top first without padding.
struct SPsdPlane {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint16_t wBits = 0;  // 0: nothing decoded
    std::vector<uint8_t> rows;

    bool Decoded() const { return wBits != 0; }
    bool HasPixels() const { return nWidth > 0 && nHeight > 0; }
    uint32_t RowBytes() const { return wBits == 1 ? (uint32_t(nWidth) + 7) / 8 : uint32_t(nWidth); }
};

struct SPsdLayerChannel {
    int16_t nId = 0;
    uint32_t dwLength = 0;
    SPsdPlane plane;
};

// One layer as its record gives it, and the pixels built from its channels.
struct SPsdLayerRecord {
    RECT rcLayer{};
    uint16_t wLinkSet = 0;
    uint16_t wChannelCount = 0;
    SPsdLayerChannel aChannels[kMaxLayerChannels];
    char szBlendKey[5] = {};
    uint8_t bOpacity = 0, bClipping = 0, bFlags = 0, bFiller = 0;
    uint32_t dwExtraLength = 0, dwMaskLength = 0;
    RECT rcMaskData{};
    uint8_t bMaskDefaultColor = 0, bMaskFlags = 0;
    char szName[256] = {};
    uint32_t dwBlendRangeLength = 0;
    uint16_t wBlendRangeCount = 0;
    uint8_t aBlendRanges[kMaxBlendRanges][8] = {};
    bool bHasMaskChannel = false;
    char szInfoKey[5] = {};
    uint32_t dwInfoLength = 0;
    std::vector<uint8_t> infoData;  // the kept additional-information block
    bool bSkipLayer = false;
    bool bInfoDropped = false;
    uint32_t nLayerType = 1;
    uint32_t nAdjustmentType = 0;
    QmmHandle hImage, hTransparency, hMask;
    RECT rcImage{}, rcMask{};
    uint8_t bBlendIndex = 0;
    uint8_t bInfoKind = 0;
};

// Decodes one channel of `width` x `height` from its data (the compression
// word first). Lengths that run past the data, and negative sizes, are 325;
// zip-coded data is 543. True when a run-length packet was cut at a row's end.
bool DecodePsdLayerChannel(const uint8_t* data, uint32_t length, int64_t width, int64_t height, uint16_t mode,
                           uint16_t depth, SPsdPlane& out);

// Builds an 8-bit image from an 8-bit plane. Placement 1: the image's size,
// the plane at its rectangle, clipped; 2: the plane's own size; 3: the union
// of the rectangle and the image. `rect` becomes the canvas's rectangle.
void PlacePsdChannel(int placement, uint8_t fill, bool invert, const SPsdPlane* plane, int32_t width,
                     int32_t height, QmmHandle& out, RECT& rect);
// The same for three 8-bit planes into a 24-bit image; nothing when all three
// are missing and the rectangle is empty.
void MergePsdRgbChannels(int placement, uint8_t fill, const SPsdPlane* red, const SPsdPlane* green,
                         const SPsdPlane* blue, RECT& rect, int32_t width, int32_t height, QmmHandle& out);

// What the layer reader needs of the read and gives back.
struct SPsdLayerRead {
    uint16_t wMode = 0;
    int32_t nWidth = 0, nHeight = 0;
    uint16_t wDepth = 0;
    const std::vector<uint16_t>* pLinkSets = nullptr;  // empty: no link table
    uint32_t nFirstPassCount = 1;
    bool bWantAdjustmentLayers = false;
    bool bWantTypeLayers = false;
    double dResolution = 0;        // scales the type sizes
    uint32_t nResolutionUnit = 0;  // 1 per inch, 2 per centimetre
    uint32_t dwFileSize = 0;  // what the built pixels are held to
    CStatusControl* pStatus = nullptr;
    int nStartPercent = 0, nEndPercent = 0;
    CDecodeWarnings* pReport = nullptr;  // null: every unsupported block fails the read
    tSFILECALLBACKS* pHost = nullptr;
    // Out.
    uint16_t wLayerCount = 0;
    bool bHasLayers = false;
    uint32_t nActiveLayer = 0;
    uint16_t wDroppedAdjustments = 0;
    uint16_t wSpecialLayers = 0;
    bool bRowsCut = false;
};

// ---- Adjustment and type layers --------------------------------------------

// The settings of an adjustment layer as the host finds them in
// abAdjustmentParams, in host order. Index 0 of the four-entry arrays is the
// composite, 1 to 3 the first three channels.
struct SPsdLevels {
    double adLevelGamma[4];
    uint32_t anLevelInHigh[4], anLevelInLow[4], anLevelOutHigh[4], anLevelOutLow[4];
};
constexpr uint32_t kMaxCurvePoints = 18;
struct SPsdCurve {
    uint32_t nCurveMode;   // 0 points, 1 a 256-entry map
    uint32_t nPointCount;
    uint8_t abPoints[kMaxCurvePoints][2];  // input, output
    uint8_t abCurveTable[256];
};
struct SPsdCurves {
    SPsdCurve aCurves[4];
};
struct SPsdBrightness {
    int32_t nBrightness, nContrast;
};
// Each triple: cyan-red, magenta-green, yellow-blue.
struct SPsdColorBalance {
    uint8_t bPreserveLuminosity;
    int32_t anBalanceHighlights[3], anBalanceMidtones[3], anBalanceShadows[3];
};
struct SPsdHueRange {
    int32_t anRangeSettings[3];  // hue, saturation, lightness
    int32_t anRangeBounds[4];    // degrees
};
struct SPsdHueSaturation {
    uint8_t bColorize;
    int32_t anHueMaster[3], anHueColorize[3];
    SPsdHueRange aHueRanges[6];
};
// Each output: red, green, blue and constant percentages.
struct SPsdChannelMixer {
    uint8_t bMonochrome;
    int32_t anMixBlue[4], anMixGreen[4], anMixRed[4];
};
static_assert(sizeof(SPsdCurve) == 300 && sizeof(SPsdCurves) == 1200 && sizeof(SPsdHueRange) == 28);
static_assert(sizeof(SPsdHueSaturation) <= 1200 && sizeof(SPsdLevels) == 96);

// Decodes an adjustment block of `adjustmentType` (1 to 9) into `params`
// (1200 bytes). A wrong version is 325, and so is a block too short for its
// settings.
void DecodePsdAdjustment(uint32_t adjustmentType, const uint8_t* data, uint32_t length, uint8_t* params);

// Turns the control points of a curve into its 256-entry table. Levels are
// kept as 255 minus the output, so values between two integers come out as
// the next one up.
class CToneCurve {
public:
    static constexpr int kMaxPoints = 40;
    CToneCurve();
    // Pairs of input and output; points past kMaxPoints are left out.
    void SetPoints(int count, const int32_t (*points)[2]);
    void CollectActivePoints();
    void BuildCurve();
    void FillTables();
    // Entry i: the input i and its output. Returns 256.
    int GetTable(int32_t (*table)[2]) const;

private:
    struct SPoint {
        double x = 0, y = 0;
        uint32_t bActive = 1;
    };
    double adCurve[256] = {};
    int32_t anLevel[256] = {};
    int32_t anInput[256] = {};
    SPoint aPoints[kMaxPoints];
    SPoint aActive[kMaxPoints];
    int nActiveCount = 0;
    double X0 = 0, X1 = 0, X2 = 0, X3 = 0, Y0 = 0, Y1 = 0, Y2 = 0, Y3 = 0;
    int nPointCount = 0;
};

// Delivers the text of a "tySh" block as one text group through lpfnPutShape,
// then calls lpfnEndShapes. `resolution` and `unit` scale the type sizes.
void DeliverPsdTypeLayer(const uint8_t* data, uint32_t length, double resolution, uint32_t unit,
                         tSFILECALLBACKS* host);

// Reads the loaded layer and mask information and delivers its layers.
void ReadPsdLayers(const SPsdSection& section, SPsdLayerRead& read);

}  // namespace psd
