#include "interchange/grd/grdr.h"

#include <cmath>
#include <cstring>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/files/QFile.h"
#include "framework/files/QFileReadBuffer.h"
#include "interchange/common/BigEndianFields.h"
#include "platform/memory/LockedBlock.h"
#include "platform/progress/StatusControl.h"

namespace {

constexpr uint32_t kGrdSignature = 0x38424752;  // "8BGR"
constexpr uint16_t kGrdVersion = 3;
constexpr uint32_t kMaxGradients = 32768;
constexpr uint32_t kColorStopBytes = 20;
constexpr uint32_t kOpacityStopBytes = 10;
constexpr uint32_t kTrailerBytes = 6;
// The least a gradient takes: an empty name and two stops of each kind (the trailer may be cut).
constexpr uint32_t kMinGradientBytes = 1 + 2 + 2 * kColorStopBytes + 2 + 2 * kOpacityStopBytes;

// The file as the reader walks it: every field is big-endian, and a field the
// file cannot supply is a bad gradient file, never bytes from elsewhere.
class CGrdSource : public TBigEndianFields<CGrdSource> {
public:
    explicit CGrdSource(vcQFile& file) : m_reader(file), m_nSize(file.GetFileSize()) {}

    uint64_t Left() const { return m_nSize - m_reader.Position(); }
    uint64_t Position() const { return m_reader.Position(); }
    uint64_t Size() const { return m_nSize; }
    // 339 unless `bytes` more remain.
    void Need(uint64_t bytes) const {
        if (bytes > Left()) ThrowQuorError(eErrBadGradientFile);
    }
    void Read(void* out, size_t count) {
        Need(count);
        m_reader.Read(out, static_cast<uint32_t>(count), true);
    }
    // Skips up to `count` bytes, fewer where the file ends.
    void SkipUpTo(uint32_t count) {
        const uint64_t n = count < Left() ? count : Left();
        m_reader.SeekTo(m_reader.Position() + n);
    }

private:
    CQFileReadBuffer m_reader;
    uint64_t m_nSize;
};

uint8_t RoundByte(double x) {
    double r = std::floor(x);
    if (x - r >= 0.5) r += 1.0;
    return static_cast<uint8_t>(r < 0.0 ? 0.0 : r > 255.0 ? 255.0 : r);
}

uint32_t PackColor(uint32_t red, uint32_t green, uint32_t blue) { return red + green * 256 + blue * 65536; }

uint32_t ReadRgbStopColor(CGrdSource& source) {
    // The high byte of each word; the low byte is dropped, not rounded.
    const uint32_t red = source.Word() >> 8;
    const uint32_t green = source.Word() >> 8;
    const uint32_t blue = source.Word() >> 8;
    source.Word();
    return PackColor(red, green, blue);
}

uint32_t ReadHsbStopColor(CGrdSource& source) {
    const uint16_t hue = ConvertGradientNumber(source.Word(), 65535, 360);
    const uint16_t saturation = ConvertGradientNumber(source.Word(), 65535, 255);
    const uint16_t brightness = ConvertGradientNumber(source.Word(), 65535, 255);
    source.Word();
    return GradientHsbToRgb(hue, saturation, brightness);
}

// A location or midpoint double-word: the low word counts.
uint16_t ReadLowWord(CGrdSource& source) { return static_cast<uint16_t>(source.DWord() & 0xFFFF); }

// False when the stop's colour model is not supported.
bool ReadColorStop(CGrdSource& source, SGradientColorStop& stop) {
    stop.wLocation = ConvertGradientNumber(ReadLowWord(source), 4096, 100);
    stop.wMidpoint = ReadLowWord(source);
    bool supported = true;
    switch (source.Word()) {
        case 0:
            stop.crColor = ReadRgbStopColor(source);
            break;
        case 1:
            stop.crColor = ReadHsbStopColor(source);
            break;
        default:
            for (int i = 0; i < 4; ++i) source.Word();
            stop.crColor = 0;
            supported = false;
    }
    stop.nType = source.Word();
    return supported;
}

void ReadOpacityStop(CGrdSource& source, SGradientOpacityStop& stop) {
    stop.wLocation = ConvertGradientNumber(ReadLowWord(source), 4096, 100);
    stop.wMidpoint = ReadLowWord(source);
    source.Byte();
    stop.bOpacity = static_cast<uint8_t>(ConvertGradientNumber(source.Byte(), 255, 100));
}

// A stop count of at least 2, and stops the file can hold; the block for them, zeroed and locked.
CLockedBlock StopBlock(CGrdSource& source, uint16_t count, uint32_t fileBytes, size_t recordBytes) {
    if (count < 2) ThrowQuorError(eErrBadGradientFile);
    source.Need(uint64_t(count) * fileBytes);
    return CLockedBlock::Allocate(count * recordBytes);
}

// One gradient into `gradient`; 340 when a colour stop has an unsupported
// model. On failure the record owns no stops.
QuorErrorCode ReadGradient(CGrdSource& source, SGradientInfo& gradient) {
    bool unsupported = false;
    try {
        const uint8_t length = source.Byte();
        source.Read(gradient.szName, length);
        gradient.szName[length] = '\0';

        const uint16_t colorCount = source.Word();
        CLockedBlock colors = StopBlock(source, colorCount, kColorStopBytes, sizeof(SGradientColorStop));
        auto* colorStops = reinterpret_cast<SGradientColorStop*>(colors.Data());
        for (uint16_t i = 0; i < colorCount; ++i)
            if (!ReadColorStop(source, colorStops[i])) unsupported = true;
        gradient.hColorStops = colors.Detach().Detach();
        gradient.wColorStopCount = colorCount;

        const uint16_t opacityCount = source.Word();
        CLockedBlock opacities = StopBlock(source, opacityCount, kOpacityStopBytes, sizeof(SGradientOpacityStop));
        auto* opacityStops = reinterpret_cast<SGradientOpacityStop*>(opacities.Data());
        for (uint16_t i = 0; i < opacityCount; ++i) ReadOpacityStop(source, opacityStops[i]);
        gradient.hOpacityStops = opacities.Detach().Detach();
        gradient.wOpacityStopCount = opacityCount;

        source.SkipUpTo(kTrailerBytes);
    } catch (...) {
        FreeGradientData(&gradient);
        gradient.wColorStopCount = gradient.wOpacityStopCount = 0;
        throw;
    }
    return unsupported ? eErrWarnUnsupportedColorModel : eErrNone;
}

uint16_t ReadGrdHeader(CGrdSource& source) {
    if (source.Size() < 8) ThrowQuorError(eErrBadGradientFile);
    if (source.DWord() != kGrdSignature || source.Word() != kGrdVersion) ThrowQuorError(eErrBadGradientFile);
    const uint32_t count = source.Word();
    if (count < 1 || count > kMaxGradients) ThrowQuorError(eErrBadGradientFile);
    // Every gradient takes bytes; a count the file cannot hold is refused before the list is allocated.
    source.Need(uint64_t(count) * kMinGradientBytes);
    return static_cast<uint16_t>(count);
}

QuorErrorCode DecodeBody(SGradientRequest& request) {
    CStatusControl* status = request.pStatus;
    if (status) {
        status->SetTotal(100);
        status->SetProgress(0);
    }
    vcQFile& file = *request.pFile;
    file.Open(vcQFile::eOpenRead);
    CFileCloser closer(file);
    CGrdSource source(file);

    const uint16_t total = ReadGrdHeader(source);
    request.wGradientCount = total;
    CLockedBlock list = CLockedBlock::Allocate(size_t(total) * sizeof(SGradientInfo));
    request.hGradients = list.Block();
    auto* gradients = reinterpret_cast<SGradientInfo*>(list.Data());

    bool skipped = false;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < total; ++i) {
        // A gradient left out makes room for the next in the same record.
        SGradientInfo& gradient = gradients[kept];
        if (ReadGradient(source, gradient) == eErrWarnUnsupportedColorModel) {
            FreeGradientData(&gradient);
            std::memset(&gradient, 0, sizeof gradient);
            --request.wGradientCount;
            skipped = true;
        } else {
            ++kept;
        }
        if (status) status->SetProgress(static_cast<int>(source.Position() * 100 / source.Size()));
    }
    list.Reset();
    closer.Close();
    return skipped ? eErrWarnUnsupportedColorModel : eErrNone;
}

}  // namespace

uint32_t GradientHsbToRgb(uint16_t hue, uint16_t saturation, uint16_t brightness) {
    const uint32_t v = brightness;
    if (saturation == 0) return PackColor(v, v, v);
    const uint32_t h = hue >= 360 ? 0 : hue;
    const uint32_t sector = h / 60;
    const double f = h % 60;
    const double s = saturation;
    const uint8_t p = RoundByte((255 - s) * v * (1.0 / 255));
    const uint8_t q = RoundByte((255 - s * f * (1.0 / 60)) * v * (1.0 / 255));
    const uint8_t t = RoundByte((255 - (255 - 4.25 * f) * s * (1.0 / 255)) * v * (1.0 / 255));
    switch (sector) {
        case 0: return PackColor(v, t, p);
        case 1: return PackColor(q, v, p);
        case 2: return PackColor(p, v, t);
        case 3: return PackColor(p, q, v);
        case 4: return PackColor(t, p, v);
        default: return PackColor(v, p, q);
    }
}

CErrorAutoThrow DecodeGRD(SGradientRequest* request) {
    // A refused request is left as it is: its fields cannot be trusted to free anything.
    if (!request || !request->pFile || request->dwSize != sizeof(SGradientRequest))
        return CErrorAutoThrow(eErrInvalidParameter);
    CErrorAutoThrow result = GuardService(eErrFileRead, [&] { return DecodeBody(*request); });
    if (result != eErrNone && result != eErrWarnUnsupportedColorModel) FreeGradientRequest(request);
    return result;
}
