// The composite image data of a PSD file: raw or run-length channels into one
// packed DIB, and the extra channels after them into 8-bit grey buffers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "framework/pixels/AllocateDib.h"
#include "framework/pixels/CMYKConverter.h"
#include "framework/host/ChannelRecords.h"
#include "framework/files/FileGuards.h"
#include "interchange/psd/psdr.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"

namespace psd {
namespace {

// What the composite reader decodes next.
struct SPsdChannelPlan {
    uint16_t wMode;
    uint16_t wDepth;
    uint32_t nWidth;
    uint32_t nHeight;
    uint16_t wColorFactor;  // planes of the decoded image
    uint16_t wFileChannels; // channels of the file that make one decoded image
    bool bCompressed;
    uint32_t dwRowBytes;
    uint32_t dwStride;
};

// A run-length row is fed in spans of this size, so that a packet the span
// cuts off is rare.
constexpr uint32_t kSpan = 16384;

// Coded bytes of the composite held in memory, read from the file in large
// pieces. Several windows may stand at different places of one file: each
// moves the shared buffered reader to where it reads next.
class CPsdWindow {
public:
    // Room for a whole row of the largest length a row table can give, and
    // reads past the buffered reader's own buffer.
    static constexpr uint32_t kCapacity = 2 * kReadBufferSize;

    // Never more room than the file has bytes after `position`.
    CPsdWindow(SPsdReader& reader, uint64_t position)
        : m_reader(reader),
          m_buffer(size_t(std::clamp<uint64_t>(reader.dwFileSize > position ? reader.dwFileSize - position : 0, 1,
                                                kCapacity))),
          m_nStart(position) {}

    uint64_t Position() const { return m_nStart + m_nAt; }
    void MoveTo(uint64_t position) {
        if (position >= m_nStart && position <= m_nStart + m_nValid) {
            m_nAt = static_cast<uint32_t>(position - m_nStart);
            return;
        }
        m_nStart = position;
        m_nAt = m_nValid = 0;
    }
    // Up to `count` bytes from the position on, in one piece at Data(); fewer
    // only where the file ends.
    uint32_t Ensure(uint32_t count) {
        const uint32_t have = m_nValid - m_nAt;
        if (have >= count) return count;
        std::memmove(m_buffer.data(), m_buffer.data() + m_nAt, have);
        m_nStart += m_nAt;
        m_nAt = 0;
        m_nValid = have;
        const uint64_t from = m_nStart + have;
        if (from < m_reader.dwFileSize) {
            m_reader.pBuffered->SeekTo(from);
            m_nValid += m_reader.pBuffered->Read(m_buffer.data() + have, uint32_t(m_buffer.size()) - have, false);
        }
        return std::min(count, m_nValid);
    }
    const uint8_t* Data() const { return m_buffer.data() + m_nAt; }
    void Advance(uint32_t count) { m_nAt += count; }

private:
    SPsdReader& m_reader;
    std::vector<uint8_t> m_buffer;
    uint64_t m_nStart;  // file position of the buffer's first byte
    uint32_t m_nAt = 0;
    uint32_t m_nValid = 0;
};

void Invert(uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

// The next channel row in file order, raw or run-length coded; progress is told per row.
void ReadRow(SPsdReader& reader, CPsdWindow& in, const SPsdChannelPlan& plan, uint8_t* row,
             SPsdCompositeDamage& damage) {
    reader.ReportProgressAt(in.Position());
    if (!plan.bCompressed) {
        for (uint32_t done = 0; done < plan.dwRowBytes;) {
            const uint32_t have = in.Ensure(std::min(plan.dwRowBytes - done, kSpan));
            if (have == 0) ThrowQuorError(eErrFileRead);
            std::memcpy(row + done, in.Data(), have);
            in.Advance(have);
            done += have;
        }
        return;
    }
    SPackBitsRow packed{row, plan.dwRowBytes};
    while (!packed.Full()) {
        const uint32_t have = in.Ensure(kSpan);
        const uint32_t used = DecodePackBits<kPsdPackBitsRead>(in.Data(), have, packed);
        // The file ends inside a packet.
        if (used == 0 && !packed.Full()) ThrowQuorError(eErrFileRead);
        in.Advance(used);
    }
    if (packed.bCut) damage.bRowsCut = true;
}

// Three channel rows into the blue, green and red bytes of a DIB row.
void InterleaveBgrPlain(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint32_t count,
                        uint8_t* out) {
    for (uint32_t x = 0; x < count; ++x) {
        out[3 * x] = blue[x];
        out[3 * x + 1] = green[x];
        out[3 * x + 2] = red[x];
    }
}

#if defined(__x86_64__)
// Byte i of the k-th 16 bytes of output takes pixel (16k + i) / 3; `part`
// (0 blue, 1 green, 2 red) picks which channel gives it, the others give 0.
struct SInterleaveMasks {
    alignas(16) uint8_t m[3][3][16];
    constexpr SInterleaveMasks() : m() {
        for (int k = 0; k < 3; ++k)
            for (int part = 0; part < 3; ++part)
                for (int i = 0; i < 16; ++i) {
                    const int j = 16 * k + i;
                    m[k][part][i] = j % 3 == part ? uint8_t(j / 3) : uint8_t(0x80);
                }
    }
};
constexpr SInterleaveMasks kInterleave;

__attribute__((target("ssse3"))) uint32_t InterleaveBgrSsse3(const uint8_t* red, const uint8_t* green,
                                                              const uint8_t* blue, uint32_t count, uint8_t* out) {
    const auto mask = [](int k, int part) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[k][part]));
    };
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + x));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + x));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + x));
        for (int k = 0; k < 3; ++k) {
            const __m128i bg = _mm_or_si128(_mm_shuffle_epi8(b, mask(k, 0)), _mm_shuffle_epi8(g, mask(k, 1)));
            const __m128i v = _mm_or_si128(bg, _mm_shuffle_epi8(r, mask(k, 2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * k), v);
        }
    }
    return x;
}
#endif

void InterleaveBgr(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint32_t count, uint8_t* out) {
    uint32_t done = 0;
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) done = InterleaveBgrSsse3(red, green, blue, count, out);
#endif
    InterleaveBgrPlain(red + done, green + done, blue + done, count - done, out + 3 * done);
}

// Where the three colour channels of an RGB composite start, if the row
// table is right (raw rows always are), and the table itself (null for raw).
struct SPsdRowSpans {
    uint64_t aStart[4];  // the fourth: where the next channel starts
    const uint16_t* pLengths;
};

// Row y of all three channels is decoded before row y + 1, each channel read
// by its own window from where the row table puts it, and the three rows go
// into the DIB row in one pass. False when a row does not use exactly the
// bytes its table entry gives: then the table does not say where the rows
// are, and the caller reads them in order instead.
bool DecodeRgbTogether(SPsdReader& reader, const SPsdChannelPlan& plan, const SPsdRowSpans& spans, uint8_t* pixels,
                       SPsdCompositeDamage& damage) {
    const uint32_t rowBytes = plan.dwRowBytes;
    std::vector<uint8_t> rows(3 * size_t(rowBytes));
    std::vector<CPsdWindow> windows;
    windows.reserve(3);
    for (int c = 0; c < 3; ++c) windows.emplace_back(reader, spans.aStart[c]);
    bool cut = false;
    for (uint32_t y = 0; y < plan.nHeight; ++y) {
        uint64_t used = spans.aStart[0];
        for (int c = 0; c < 3; ++c) used += windows[c].Position() - spans.aStart[c];
        reader.ReportProgressAt(used);
        for (int c = 0; c < 3; ++c) {
            CPsdWindow& in = windows[c];
            uint8_t* row = &rows[size_t(c) * rowBytes];
            const uint32_t length = spans.pLengths ? spans.pLengths[size_t(c) * plan.nHeight + y] : rowBytes;
            if (in.Ensure(length) != length) return false;
            if (spans.pLengths) {
                SPackBitsRow packed{row, rowBytes};
                if (DecodePackBits<kPsdPackBitsRead>(in.Data(), length, packed) != length || !packed.Full()) return false;
                cut = cut || packed.bCut;
            } else {
                std::memcpy(row, in.Data(), rowBytes);
            }
            in.Advance(length);
        }
        InterleaveBgr(rows.data(), rows.data() + rowBytes, rows.data() + 2 * size_t(rowBytes), plan.nWidth,
                      pixels + size_t(plan.nHeight - 1 - y) * plan.dwStride);
    }
    if (cut) damage.bRowsCut = true;
    return true;
}

void SetIndexedPalette(uint8_t* table, const uint8_t* data, uint32_t length) {
    // Entries the colour-mode data does not reach stay black.
    auto at = [&](uint32_t i) -> uint8_t { return data && i < length ? data[i] : 0; };
    for (uint32_t i = 0; i < 256; ++i) {
        table[4 * i] = at(512 + i);
        table[4 * i + 1] = at(256 + i);
        table[4 * i + 2] = at(i);
        table[4 * i + 3] = 0;
    }
}

void DecodeCmyk(SPsdReader& reader, CPsdWindow& in, const SPsdChannelPlan& plan, uint8_t* pixels,
                SPsdCompositeDamage& damage) {
    const size_t plane = size_t(plan.dwRowBytes) * plan.nHeight;
    std::vector<uint8_t> inks(4 * plane);
    for (int ink = 0; ink < 4; ++ink)
        for (uint32_t y = 0; y < plan.nHeight; ++y)
            ReadRow(reader, in, plan, &inks[ink * plane + size_t(y) * plan.dwRowBytes], damage);

    const uint8_t* planes[4];
    for (int ink = 0; ink < 4; ++ink) planes[ink] = &inks[ink * plane];
    ConvertPsdCmykRows(planes, plan.dwRowBytes, plan.nWidth, plan.nHeight, pixels, plan.dwStride);
}

// Decodes the next `wFileChannels` channels into a new DIB; `spans`, when
// given, says where the three channels of an RGB image may be found.
QmmHandle DecodePsdChannelSet(const SPsdChannelPlan& plan, SPsdReader& reader, CPsdWindow& in,
                              const SPsdRowSpans* spans, const uint8_t* colorModeData, uint32_t colorModeLength,
                              SPsdCompositeDamage& damage) {
    const uint16_t bits = static_cast<uint16_t>(plan.wColorFactor * plan.wDepth);
    const bool paletteKnown = bits == 24 || (bits == 1 && plan.wMode == eModeBitmap) ||
                              (bits == 8 && (plan.wMode == eModeGrey || plan.wMode == eModeIndexed));
    if (!paletteKnown) ThrowQuorError(eErrPsdUnsupportedLayout);
    // Raw CMYK is not read.
    if (plan.wMode == eModeCMYK && !plan.bCompressed) ThrowQuorError(eErrPsdUnsupportedLayout);

    QmmHandle dib;
    const CErrorAutoThrow made =
        AllocateDib(static_cast<int32_t>(plan.nWidth), static_cast<int32_t>(plan.nHeight), bits, 0, dib);
    if (made != eErrNone) ThrowQuorError(made);
    CLockedBlock block = CLockedBlock::Lock(dib);
    const uint32_t colors = bits <= 8 ? (1u << bits) : 0;
    uint8_t* pixels = block.Data() + 40 + 4 * colors;
    if (plan.wMode == eModeIndexed) SetIndexedPalette(block.Data() + 40, colorModeData, colorModeLength);

    if (plan.wMode == eModeCMYK) {
        DecodeCmyk(reader, in, plan, pixels, damage);
        return dib;
    }
    const bool invert = plan.wMode == eModeBitmap;
    if (plan.wColorFactor == 1) {
        for (uint32_t y = 0; y < plan.nHeight; ++y) {
            uint8_t* out = pixels + size_t(plan.nHeight - 1 - y) * plan.dwStride;
            ReadRow(reader, in, plan, out, damage);
            // A set bit of the file is black, entry 0.
            if (invert) Invert(out, plan.dwRowBytes);
        }
        return dib;
    }
    if (spans && DecodeRgbTogether(reader, plan, *spans, pixels, damage)) {
        in.MoveTo(spans->aStart[3]);
        return dib;
    }
    // Each channel stored whole, in file order: every row is decoded into one
    // buffer and spread into the DIB, blue first as the DIB keeps them.
    std::vector<uint8_t> row(plan.dwRowBytes);
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t byte = 2 - c;
        for (uint32_t y = 0; y < plan.nHeight; ++y) {
            ReadRow(reader, in, plan, row.data(), damage);
            const uint8_t* from = row.data();
            uint8_t* to = pixels + size_t(plan.nHeight - 1 - y) * plan.dwStride + byte;
            for (uint32_t x = 0; x < plan.nWidth; ++x) to[3 * x] = from[x];
        }
    }
    return dib;
}

}  // namespace

void ConvertPsdCmykRows(const uint8_t* const inks[4], uint32_t inkStride, uint32_t width, uint32_t height,
                        uint8_t* pixels, uint32_t stride) {
    CCMYKConverter converter;
    CErrorAutoThrow err = converter.Attach(eCMYKToRGB, true);
    if (err != eErrNone) ThrowQuorError(err);
    // The file stores each ink as 255 minus its amount.
    converter.m_bInvert = true;
    converter.m_nPixels = width;
    converter.m_nStepC = converter.m_nStepM = converter.m_nStepY = converter.m_nStepK = 1;
    converter.m_nStepR = converter.m_nStepG = converter.m_nStepB = 3;
    for (uint32_t y = 0; y < height; ++y) {
        const size_t at = size_t(y) * inkStride;
        uint8_t* out = pixels + size_t(height - 1 - y) * stride;
        converter.m_pC = const_cast<uint8_t*>(inks[0] + at);
        converter.m_pM = const_cast<uint8_t*>(inks[1] + at);
        converter.m_pY = const_cast<uint8_t*>(inks[2] + at);
        converter.m_pK = const_cast<uint8_t*>(inks[3] + at);
        converter.m_pR = out + 2;
        converter.m_pG = out + 1;
        converter.m_pB = out;
        err = converter.Convert();
        if (err != eErrNone) {
            (void)converter.Detach();
            ThrowQuorError(err);
        }
    }
    (void)converter.Detach();
}

QmmHandle DecodePsdComposite(const SPsdHeader& header, SPsdReader& reader, const uint8_t* colorModeData,
                             uint32_t colorModeLength, SAlphaChannelData* alpha, uint16_t alphaCount,
                             SPsdCompositeDamage* damage) {
    if (!reader.pFile) ThrowQuorError(eErrInvalidParameter);
    SPsdCompositeDamage seen;
    SPsdChannelPlan plan{};
    plan.wMode = header.wMode;
    plan.wDepth = header.wDepth;
    plan.nWidth = header.nWidth;
    plan.nHeight = header.nHeight;
    const CErrorAutoThrow modes = GetPsdModeChannels(&header, &plan.wColorFactor, &plan.wFileChannels);
    if (modes != eErrNone) ThrowQuorError(modes);
    if (plan.wDepth != 1 && plan.wDepth != 8) ThrowQuorError(eErrPsdUnsupportedLayout);
    if (plan.nWidth < 1 || plan.nHeight < 1 || plan.nWidth > kMaxPsdSide || plan.nHeight > kMaxPsdSide)
        ThrowQuorError(eErrPsdUnsupportedLayout);
    plan.dwRowBytes = plan.wDepth == 1 ? (plan.nWidth + 7) / 8 : plan.nWidth;
    const uint32_t bits = uint32_t(plan.wColorFactor) * plan.wDepth;
    plan.dwStride = static_cast<uint32_t>(AlignedRowBytes(plan.nWidth, bits));

    uint8_t word[2];
    ReadExact(reader.pFile, word, 2);
    // Only the low byte counts; 2 and 3 are zip codes, which this reader does not decode.
    const uint8_t compression = word[1];
    if (compression == 2 || compression == 3) ThrowQuorError(eErrPsdUnsupportedLayout);
    plan.bCompressed = compression != 0;

    const uint16_t channels = std::min<uint16_t>(header.wChannels, plan.wFileChannels + alphaCount);
    const uint64_t channelBytes = uint64_t(plan.dwRowBytes) * plan.nHeight;
    std::vector<uint16_t> lengths;
    if (plan.bCompressed) {
        // The row lengths of every channel; what they add up to must be in the file.
        const uint64_t tableBytes = 2ull * header.wChannels * plan.nHeight;
        RequireFileHolds(tableBytes, reader.Left());
        std::vector<uint8_t> table(tableBytes);
        ReadExact(reader.pFile, table.data(), static_cast<uint32_t>(tableBytes));
        lengths.resize(table.size() / 2);
        uint64_t sum = 0;
        for (size_t i = 0; i < lengths.size(); ++i) sum += lengths[i] = LoadBE16(&table[2 * i]);
        if (sum > reader.Left()) ThrowQuorError(eErrPsdInvalid);
        RequireFileJustifies(channelBytes * channels, reader.Left(), kMaxBytesPerCodeByte);
    } else {
        RequireFileHolds(channelBytes * channels, reader.Left());
    }
    RequireImageSize(plan.nWidth, plan.nHeight, bits);

    const uint64_t dataStart = reader.Position();
    // Where the colour channels of an RGB image lie if the row table is right.
    const bool rgb = plan.wMode == eModeRGB && plan.wDepth == 8;
    SPsdRowSpans spans{{dataStart, 0, 0, 0}, plan.bCompressed ? lengths.data() : nullptr};
    for (int c = 0; rgb && c < 3; ++c) {
        uint64_t size = channelBytes;
        if (plan.bCompressed) {
            size = 0;
            for (uint32_t y = 0; y < plan.nHeight; ++y) size += lengths[size_t(c) * plan.nHeight + y];
        }
        spans.aStart[c + 1] = spans.aStart[c] + size;
    }

    reader.pBuffered = std::make_unique<CQFileReadBuffer>(*reader.pFile, kReadBufferSize);
    CPsdWindow in(reader, dataStart);
    QmmHandle dib = DecodePsdChannelSet(plan, reader, in, rgb ? &spans : nullptr, colorModeData, colorModeLength, seen);

    if (alpha && alphaCount) {
        plan.wMode = eModeGrey;
        plan.wDepth = 8;
        plan.wColorFactor = plan.wFileChannels = 1;
        plan.dwRowBytes = plan.nWidth;
        plan.dwStride = static_cast<uint32_t>(AlignedRowBytes(plan.nWidth, 8));
        for (uint16_t i = 0; i < alphaCount; ++i) {
            QmmHandle channel = DecodePsdChannelSet(plan, reader, in, nullptr, colorModeData, colorModeLength, seen);
            (void)alpha[i].itChannel.CreateFromDibHandle(CQmmBinPtr(channel), ePixelNone);
        }
    }
    reader.pBuffered.reset();
    if (damage) *damage = seen;
    return dib;
}

}  // namespace psd
