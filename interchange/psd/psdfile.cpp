// The file header, sections and key tables of the PSD format.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/files/FileGuards.h"
#include "framework/files/QFile.h"
#include "interchange/psd/psdr.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "platform/progress/StatusControl.h"

namespace psd {
namespace {

// Reads the fixed header and the length-prefixed sections of a PSD file, and turns mode numbers,
// four-letter keys and 16-bit colours into values the composite and layer decoders use. The header
// and section functions share one SPsdReader and work forward from its current position, so they
// must be called in file order, the header first. Each section begins with a length word that is
// checked against the bytes left before anything is skipped or allocated. These readers throw on
// failure, while the mode and key lookups return an error code for the caller to raise.
void ReportPosition(SPsdReader& reader) { reader.ReportProgress(); }

// A section's length word, checked against what the file still holds.
uint32_t ReadSectionLength(SPsdReader& reader) {
    uint8_t word[4];
    ReadExact(reader.pFile, word, 4);
    const uint32_t length = LoadBE32(word);
    // Left() is taken after the word was read, so the length is measured against the bytes that
    // follow it.
    RequireFileHolds(length, reader.Left());
    return length;
}

// The place in this table is the result: "norm" gives 0 and "mul " gives 7. The layer reader hands
// that number to the host as the blend mode, so the order must not change. Short keys are padded
// with spaces.
constexpr char kBlendKeys[][5] = {"norm", "dark", "lite", "hue ", "sat ", "colr", "lum ", "mul ", "scrn",
                                  "diss", "over", "hLit", "sLit", "diff", "div ", "idiv", "smud"};

struct SInfoKey {
    char key[5];
    uint8_t kind;
    uint32_t adjustment;
};
// ReadPsdLayers acts on `kind`: 1 to 11 are dropped when the host wants no adjustment layers, 13
// becomes a text layer, and 0, 12 and 15 leave a plain raster layer. `adjustment` selects the
// settings decoder; "selc" has 0, which makes that reader leave the layer out.
constexpr SInfoKey kInfoKeys[] = {
    {"levl", 1, 1},  {"curv", 2, 2},  {"brit", 3, 3},  {"blnc", 4, 4},  {"hue ", 5, 5},
    {"hue2", 6, 5},  {"selc", 7, 0},  {"thrs", 8, 8},  {"nvrt", 9, 7},  {"post", 10, 9},
    {"luni", 12, 0}, {"lyid", 15, 0}, {"mixr", 11, 6}, {"tySh", 13, 0}, {"TySh", 0, 0},
    {"lrFX", 14, 0}, {"lfx2", 16, 0}, {"SoCo", 28, 0},
};

// The floor of the value, plus 1 when the fraction left is at least 0.5.
int Round(double value) {
    const double whole = std::floor(value);
    return static_cast<int>(value - whole >= 0.5 ? whole + 1 : whole);
}

}  // namespace

uint32_t SPsdReader::Position() const {
    // While a buffered reader is attached, its position is the one that counts, not the file's own
    // offset.
    if (pBuffered) return static_cast<uint32_t>(pBuffered->Position());
    return pFile->Seek(0, vcQFile::eSeekCurrent);
}

uint32_t SPsdReader::Left() const {
    const uint32_t at = Position();
    // A position at or past the end gives 0; the unsigned subtraction would otherwise wrap to a
    // huge count.
    return at < dwFileSize ? dwFileSize - at : 0;
}

void SPsdReader::ReportProgressAt(uint64_t position) {
    if (!pStatus || dwFileSize == 0) return;
    // The position is capped at the file size, so the result stays within 0 to 100, and the
    // product is formed in 64 bits because 100 times a large size overflows 32. Position 3,000,000
    // of 4,000,000 gives 75.
    const int percent = static_cast<int>(std::min<uint64_t>(position, dwFileSize) * 100 / dwFileSize);
    if (pStatus->SetProgress(percent)) ThrowQuorError(eErrUserAbort);
}

void ReadPsdHeader(SPsdHeader& header, SPsdReader& reader, bool pixelsWanted) {
    if (!reader.pFile) ThrowQuorError(eErrInvalidParameter);
    uint8_t b[kHeaderSize];
    ReadExact(reader.pFile, b, kHeaderSize);
    header.dwSignature = LoadBE32(b);
    header.wVersion = LoadBE16(b + 4);
    // Bytes 6 to 11 are passed over, and the height comes before the width.
    header.wChannels = LoadBE16(b + 12);
    header.nHeight = LoadBE32(b + 14);
    header.nWidth = LoadBE32(b + 18);
    header.wDepth = LoadBE16(b + 22);
    header.wMode = LoadBE16(b + 24);
    if (std::memcmp(b, "8BPS", 4) != 0) ThrowQuorError(eErrPsdInvalid);
    // Version 2 is the large-document form, which this reader does not read.
    if (header.wVersion != 1) ThrowQuorError(eErrPsdInvalid);
    // Without pixels wanted, other depths pass, but the mode must still be one GetPsdModeChannels
    // knows.
    if (pixelsWanted) {
        if (header.wMode > eModeCMYK) ThrowQuorError(eErrPsdUnsupportedFeature);
        if (header.wDepth != 1 && header.wDepth != 8) ThrowQuorError(eErrPsdUnsupportedLayout);
    }
    uint16_t factor = 0, fileChannels = 0;
    const CErrorAutoThrow modes = GetPsdModeChannels(&header, &factor, &fileChannels);
    if (modes != eErrNone) ThrowQuorError(modes);
    // Channels beyond those of the mode are allowed; the composite reader can take them as alpha.
    if (header.wChannels < fileChannels) ThrowQuorError(eErrPsdUnsupportedLayout);
    // Sides beyond what the format allows only come from damage; 0 has nothing to show.
    if (header.nWidth < 1 || header.nHeight < 1 || header.nWidth > kMaxPsdSide || header.nHeight > kMaxPsdSide)
        ThrowQuorError(eErrPsdUnsupportedLayout);
}

CErrorAutoThrow GetPsdModeChannels(const SPsdHeader* header, uint16_t* colorFactor, uint16_t* fileChannels) {
    if (!header) return eErrInvalidParameter;
    uint16_t factor, channels;
    switch (header->wMode) {
        case eModeBitmap:
        case eModeGrey:
        case eModeIndexed:
            factor = channels = 1;
            break;
        case eModeRGB:
            factor = channels = 3;
            break;
        case eModeCMYK:
            // Four ink channels in the file become three colour planes, since CMYK is converted to
            // a 24-bit image.
            factor = 3;
            channels = 4;
            break;
        default:
            return eErrPsdUnsupportedLayout;
    }
    if (colorFactor) *colorFactor = factor;
    if (fileChannels) *fileChannels = channels;
    return CErrorAutoThrow();
}

void SkipPsdBytes(SPsdReader& reader, uint32_t count) {
    // The file's seek takes a signed 32-bit offset.
    reader.pFile->Seek(static_cast<int32_t>(std::min<uint32_t>(count, 0x7FFFFFFF)), vcQFile::eSeekCurrent);
    // A count of 0x80000000 moves 0x7FFFFFFF bytes above and 1 here.
    if (count > 0x7FFFFFFF) reader.pFile->Seek(static_cast<int32_t>(count - 0x7FFFFFFF), vcQFile::eSeekCurrent);
}

void SkipPsdSection(SPsdReader& reader) {
    const uint32_t length = ReadSectionLength(reader);
    if (length == 0) return;
    SkipPsdBytes(reader, length);
    ReportPosition(reader);
}

void LoadPsdSection(SPsdSection& section, SPsdReader& reader) {
    section.data.Reset();
    // The start is that of the length word, four bytes before the section's data.
    section.dwStart = reader.Position();
    section.dwLength = ReadSectionLength(reader);
    if (section.dwLength == 0) return;
    section.data = CLockedBlock::Allocate(section.dwLength);
    uint8_t* out = section.data.Data();
    for (uint32_t done = 0; done < section.dwLength;) {
        // Reading in pieces lets progress be told, and a user's abort be noticed, between them.
        const uint32_t chunk = std::min(section.dwLength - done, kReadBufferSize);
        ReadExact(reader.pFile, out + done, chunk);
        done += chunk;
        ReportPosition(reader);
    }
}

CErrorAutoThrow PsdBlendKeyToIndex(const char key[5], uint8_t* index) {
    if (!key || !index) return eErrInvalidParameter;
    // Five bytes are compared, so the key must carry its terminating zero.
    for (uint8_t i = 0; i < sizeof kBlendKeys / sizeof kBlendKeys[0]; ++i)
        if (std::memcmp(key, kBlendKeys[i], 5) == 0) {
            *index = i;
            return CErrorAutoThrow();
        }
    return eErrPsdInvalid;
}

CErrorAutoThrow PsdInfoKeyToKind(const char key[5], uint8_t* kind, uint32_t* adjustmentType) {
    if (!key || !kind || !adjustmentType) return eErrInvalidParameter;
    // An empty key stands for a layer without an information block.
    if (key[0] == 0) {
        *kind = 0;
        *adjustmentType = 0;
        return CErrorAutoThrow();
    }
    for (const SInfoKey& entry : kInfoKeys)
        if (std::memcmp(key, entry.key, 5) == 0) {
            *kind = entry.kind;
            *adjustmentType = entry.adjustment;
            return CErrorAutoThrow();
        }
    // ReadPsdLayers throws this code, so one unknown key ends the reading of all layers.
    return eErrPsdUnknownKey;
}

void HsbToRgb(uint16_t hue, uint16_t saturation, uint16_t brightness, uint8_t* red, uint8_t* green, uint8_t* blue) {
    // The factors are 360/65535 and 255/65535: hue becomes degrees, the other two 0 to 255. Full
    // saturation and brightness with hue 5461 give h = 30, sector 0, f = 30 and t = 127.5 rounded
    // to 128, so the colour is 255, 128, 0.
    int h = Round(hue * 0.005493247882810711);
    const int s = Round(saturation * 0.0038910505836575876);
    const int v = Round(brightness * 0.0038910505836575876);
    int r = v, g = v, b = v;
    if (s != 0) {
        // Hue 65535 rounds to 360, the same red as 0; left alone, it would make sector 6, fall to
        // the default case and come out magenta.
        if (h >= 360) h = 0;
        const int sector = h / 60, f = h % 60;
        const int p = Round((255.0 - s) * v / 255.0);
        const int q = Round((255.0 - s * f / 60.0) * v / 255.0);
        // 4.25 is 255/60, so t climbs from p towards v across a sector while q falls from v
        // towards p.
        const int t = Round((255.0 - (255.0 - 4.25 * f) * s / 255.0) * v / 255.0);
        switch (sector) {
            case 0: r = v, g = t, b = p; break;
            case 1: r = q, g = v, b = p; break;
            case 2: r = p, g = v, b = t; break;
            case 3: r = p, g = q, b = v; break;
            case 4: r = t, g = p, b = v; break;
            default: r = v, g = p, b = q; break;
        }
    }
    if (red) *red = static_cast<uint8_t>(r);
    if (green) *green = static_cast<uint8_t>(g);
    if (blue) *blue = static_cast<uint8_t>(b);
}

}  // namespace psd
