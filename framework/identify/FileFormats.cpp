#include "framework/identify/FileFormats.h"

#include <cstring>

#include "framework/files/FileGuards.h"
#include "framework/identify/MpegAudio.h"
#include "framework/files/QFile.h"
#include "framework/files/QFileDisk.h"
#include "platform/bytes/ByteOrder.h"

namespace {

constexpr uint32_t kHeadSize = 2048;
// The last index at which an MPEG frame header may start and still fit the head.
constexpr uint32_t kMpegSearchEnd = kHeadSize - 3;

constexpr char kNativeSignature[] = "Lumora Artdesk Image File\x0A\x1A";
constexpr size_t kNativeSignatureLength = sizeof(kNativeSignature) - 1;  // 27 bytes
static_assert(kNativeSignatureLength == 27);

constexpr uint8_t kLpicSignature[16] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00,
                                        0x44, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x7F, 0x09};
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool Is(const uint8_t* p, const char* text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

// Opens the file for reading; when it was already open the file's own error
// reaches the caller and the file is left as it was.
struct COpenedForReading {
    explicit COpenedForReading(vcQFile* f) : file(f) {
        file->Open(vcQFile::eOpenRead);
        opened = true;
    }
    ~COpenedForReading() {
        if (opened) CloseQuietly(file);
    }
    void Close() {
        opened = false;
        file->Close();
    }
    vcQFile* file;
    bool opened = false;
};

bool IsTarga(vcQFile* file) {
    uint8_t h[18] = {};
    uint32_t got = 0;
    {
        COpenedForReading open(file);
        got = file->Read(h, sizeof h, false);
        open.Close();
    }
    if (got < sizeof h) return false;
    const uint8_t mapType = h[1], imageType = h[2], bits = h[16];
    if (mapType > 1) return false;
    if (!(imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 || imageType == 10 || imageType == 11))
        return false;
    if (!(bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32)) return false;
    const uint16_t width = LoadLE16(h + 12), height = LoadLE16(h + 14);
    if (width == 0 || height == 0) return false;
    const uint16_t xOrigin = LoadLE16(h + 8), yOrigin = LoadLE16(h + 10);
    return (xOrigin == 0 || xOrigin == width) && (yOrigin == 0 || yOrigin == height);
}

bool IsMpegAudio(const uint8_t* head) {
    uint32_t i = 0;
    while (i < kMpegSearchEnd && !(head[i] == 0xFF && (head[i + 1] & 0xE0) == 0xE0)) ++i;
    if (i >= kMpegSearchEnd) return false;
    uint32_t length = 0;
    if (!ParseMpegAudioHeader(head + i, &length)) return false;
    const uint64_t next = static_cast<uint64_t>(i) + length;
    if (next >= kMpegSearchEnd) return false;
    uint32_t nextLength = 0;
    return ParseMpegAudioHeader(head + next, &nextLength);
}

// A binary CGM begins with BEGIN METAFILE (class 0, id 1), whose parameter is
// the metafile's name: a string that fits the element's length.
bool IsCgmBegin(const uint8_t* b) {
    if (b[0] != 0x00 || (b[1] & 0xE0) != 0x20) return false;
    const unsigned length = b[1] & 0x1F;
    if (length < 31) return length >= 1 && b[2] < length;
    const unsigned partition = ((b[2] & 0x7F) << 8) | b[3];
    return partition >= 1 && (b[4] < partition || b[4] == 255);
}

EQuorFileFormats Classify(const uint8_t* b, bool atLeast32, bool full, vcQFile* file) {
    if (b[0] == 'B' && b[1] == 'M') return eFormatBMP;
    if (b[0] == 0x1B && b[1] == 'G' && (b[2] == 'H' || b[2] == 'M')) return eFormatCISRLE;
    if (b[0] == 'P' && b[1] == 0xC3) return eFormatCLP;
    if (Is(b, "GIF8") && b[5] == 'a') return eFormatGIF;
    if (Is(b, "LIST") || Is(b, "FORM") || Is(b, "CAT ")) return eFormatIFF;
    if (b[0] == 0x00 && b[1] == 0x01 && b[2] == 0x00 && (b[3] == 0x08 || b[3] == 0x09)) return eFormatIMG;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[3] == 0xE0 && Is(b + 6, "JFIF") && b[10] == 0x00)
        return eFormatJPEG;
    if (Is(b, "LinS") || Is(b, "DanM")) return eFormatMSP;
    if (b[0] == 0x0A && b[1] <= 5 && b[2] == 0x01 && b[3] <= 8) return eFormatPCX;
    if (b[0] == 0x34 && b[1] == 0x12) return eFormatPIC;
    if (std::memcmp(b, kLpicSignature, sizeof kLpicSignature) == 0) return eFormatLPIC;
    if (std::memcmp(b, kPngSignature, sizeof kPngSignature) == 0) return eFormatPNG;
    if (Is(b, "8BPS") && b[4] == 0x00 && b[5] == 0x01 && b[6] == 0x00 && b[7] == 0x00) return eFormatPSD;
    if (atLeast32 && std::memcmp(b, kNativeSignature, kNativeSignatureLength) == 0) return eFormatLMD;
    if (b[0] == 0x59 && b[1] == 0xA6 && b[2] == 0x6A && b[3] == 0x95) return eFormatRAS;
    if ((b[0] == 'M' && b[1] == 'M' && b[2] == 0x00 && b[3] == 0x2A) ||
        (b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0x00))
        return eFormatTIFF;
    if ((b[0] == 0x01 || b[0] == 0x02) && b[1] == 0x00 && b[2] == 0x09 && b[3] == 0x00 && b[4] == 0x00 &&
        (b[5] == 0x01 || b[5] == 0x03))
        return eFormatWMF;
    if (b[0] == 0xD7 && b[1] == 0xCD && b[2] == 0xC6 && b[3] == 0x9A) return eFormatWMF;
    if (b[0] == 0xFF && Is(b + 1, "WPC") && b[8] == 0x01 && b[9] == 0x16) return eFormatWPG;
    if ((b[4] == 0x11 || b[4] == 0x12) && b[5] == 0xAF && b[12] == 0x08 && b[13] == 0x00) return eFormatFLI;
    if (IsCgmBegin(b)) return eFormatCGM;
    if (IsTarga(file)) return eFormatTGA;
    if (full && IsMpegAudio(b)) return eFormatMPEGAudio;
    return eFormatNone;
}

// Bit rates in kbit/s by bitrate index.
constexpr uint16_t kRateV1L1[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr uint16_t kRateV1L2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr uint16_t kRateV1L3[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr uint16_t kRateV2L1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
constexpr uint16_t kRateV2L23[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr uint32_t kSampleRateV1[3] = {44100, 48000, 32000};

}  // namespace

bool ParseMpegAudioHeader(const uint8_t* h, uint32_t* frameLength) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    const unsigned version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const unsigned layer = (h[1] >> 1) & 3;    // 3: I, 2: II, 1: III
    const unsigned rateIndex = h[2] >> 4;
    const unsigned sampleIndex = (h[2] >> 2) & 3;
    const unsigned padding = (h[2] >> 1) & 1;
    const unsigned mode = h[3] >> 6;
    if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3) return false;

    const bool mpeg1 = version == 3;
    const uint16_t* table = mpeg1 ? (layer == 3 ? kRateV1L1 : layer == 2 ? kRateV1L2 : kRateV1L3)
                                  : (layer == 3 ? kRateV2L1 : kRateV2L23);
    const uint32_t kbps = table[rateIndex];
    if (mpeg1 && layer == 2) {
        const bool single = mode == 3;
        if ((kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80) && !single) return false;
        if ((kbps == 224 || kbps == 256 || kbps == 320 || kbps == 384) && single) return false;
    }
    uint32_t sampleRate = kSampleRateV1[sampleIndex];
    if (version == 2) sampleRate /= 2;
    if (version == 0) sampleRate /= 4;
    const uint64_t bitRate = static_cast<uint64_t>(kbps) * 1000;
    uint64_t length;
    if (layer == 3)
        length = (12 * bitRate / sampleRate + padding) * 4;
    else if (layer == 2 || mpeg1)
        length = 144 * bitRate / sampleRate + padding;
    else
        length = 72 * bitRate / sampleRate + padding;
    if (frameLength) *frameLength = static_cast<uint32_t>(length);
    return true;
}

CErrorAutoThrow ImageTypeByQFile(vcQFile* file, EQuorFileFormats* result) {
    if (!result || !file) return CErrorAutoThrow(eErrInvalidParameter);
    *result = eFormatNone;
    try {
        uint8_t head[kHeadSize] = {};
        bool full = false;
        bool atLeast32 = false;
        {
            COpenedForReading open(file);
            const uint32_t got = file->Read(head, kHeadSize, false);
            full = got >= kHeadSize;
            atLeast32 = full;
            if (!full) {
                file->Seek(0, vcQFile::eSeekBegin);
                atLeast32 = file->Read(head, 32, false) >= 32;
                if (!atLeast32) {
                    file->Seek(0, vcQFile::eSeekBegin);
                    file->Read(head, 16, true);
                }
            }
            open.Close();
        }
        *result = Classify(head, atLeast32, full, file);
        return CErrorAutoThrow();
    } catch (const CQException& e) {
        *result = eFormatNone;
        return CErrorAutoThrow(e.GetCode());
    } catch (QuorErrorCode code) {  // the memory file's bare codes
        *result = eFormatNone;
        return CErrorAutoThrow(code);
    }
}

CErrorAutoThrow ImageTypeByFilename(const char* path, EQuorFileFormats* result) {
    if (!path || !*path) return CErrorAutoThrow(eErrInvalidParameter);
    try {
        CQFileDisk file(path);
        return ImageTypeByQFile(&file, result);
    } catch (const CQException& e) {
        return CErrorAutoThrow(e.GetCode());
    }
}
