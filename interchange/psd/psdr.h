// The PSD reader: the header, the colour-mode data, the image resources and
// the flat composite image with its extra channels. Layer records are not read
// by this build: a layered file delivers its composite.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/FileRequest.h"
#include "framework/ImageRecords.h"
#include "framework/FileGuards.h"
#include "framework/QFileReadBuffer.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/LockedBlock.h"
#include "platform/memory/QMemory.h"

class vcQFile;
class CStatusControl;
struct SAlphaChannelData;

KFF_API CErrorAutoThrow DecodePSD(tSFILEREQUEST* request);


// The reader's steps, for the tests, the benchmark and the fuzz target.
namespace psd {

constexpr uint32_t kHeaderSize = 26;
// Sections and the composite are read in pieces of this size.
constexpr uint32_t kReadBufferSize = 102400;
// The largest side a version-1 file can have; larger sizes only come from damage.
constexpr uint32_t kMaxPsdSide = 30000;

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

// The open file, its size and, while the composite is read, the buffered reader over it.
struct SPsdReader {
    vcQFile* pFile = nullptr;
    uint32_t dwFileSize = 0;
    CStatusControl* pStatus = nullptr;  // only when the host shows progress
    std::unique_ptr<CQFileReadBuffer> pBuffered;

    uint32_t Position() const;
    // Bytes of the file after the current position.
    uint32_t Left() const;
    // Through the buffered reader: 202 when the file ends first.
    uint8_t Byte() {
        uint8_t b;
        pBuffered->Read(&b, 1, true);
        return b;
    }
    // The next `count` bytes into `out`, or passed over when `out` is null.
    void Take(uint8_t* out, uint32_t count);
    // Reports the position's share of the file; a cancel is 100.
    void ReportProgress();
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
};

// Walks the blocks of a loaded resource section. The first pass takes only the
// resolution (a 1005 of another size than 16 is 101). The second takes every
// known resource into `state`, names the alpha records and hands the Exif
// tree to the host (`host` may be null). An alpha name that runs past its
// resource is 325.
void ReadPsdResourcesPass1(const uint8_t* data, uint32_t length, SPsdResourceState& state);
void ReadPsdResources(const uint8_t* data, uint32_t length, SPsdResourceState& state, SAlphaChannelData* alpha,
                      uint16_t alphaCount, tSFILECALLBACKS* host);
// The IPTC record-2 texts and date of resource 1028 into `creator`.
void ReadPsdIptc(const uint8_t* data, uint32_t size, SCreatorData& creator);

// Decodes one run-length row of `rowBytes` bytes. A packet that would pass the
// row's end is cut there (the rest of its bytes passed over); true when one was.
bool DecodePsdRleRow(SPsdReader& reader, uint8_t* row, uint32_t rowBytes);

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

}  // namespace psd
