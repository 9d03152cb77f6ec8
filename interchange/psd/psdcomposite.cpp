// The composite image data of a PSD file: raw or run-length channels into one
// packed DIB, and the extra channels after them into 8-bit grey buffers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/AllocateDib.h"
#include "framework/CMYKConverter.h"
#include "framework/ChannelRecords.h"
#include "framework/FileGuards.h"
#include "interchange/psd/psdbytes.h"
#include "interchange/psd/psdr.h"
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

void Invert(uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

// The next channel row, raw or run-length coded; progress is told per row.
void ReadRow(SPsdReader& reader, const SPsdChannelPlan& plan, uint8_t* row, SPsdCompositeDamage& damage) {
    reader.ReportProgress();
    if (plan.bCompressed) {
        if (DecodePsdRleRow(reader, row, plan.dwRowBytes)) damage.bRowsCut = true;
    } else {
        reader.Take(row, plan.dwRowBytes);
    }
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

void DecodeCmyk(SPsdReader& reader, const SPsdChannelPlan& plan, uint8_t* pixels, SPsdCompositeDamage& damage) {
    const size_t plane = size_t(plan.dwRowBytes) * plan.nHeight;
    std::vector<uint8_t> inks(4 * plane);
    for (int ink = 0; ink < 4; ++ink)
        for (uint32_t y = 0; y < plan.nHeight; ++y) ReadRow(reader, plan, &inks[ink * plane + size_t(y) * plan.dwRowBytes], damage);

    const uint8_t* planes[4];
    for (int ink = 0; ink < 4; ++ink) planes[ink] = &inks[ink * plane];
    ConvertPsdCmykRows(planes, plan.dwRowBytes, plan.nWidth, plan.nHeight, pixels, plan.dwStride);
}

// Decodes the next `wFileChannels` channels into a new DIB.
QmmHandle DecodePsdChannelSet(const SPsdChannelPlan& plan, SPsdReader& reader, const uint8_t* colorModeData,
                              uint32_t colorModeLength, SPsdCompositeDamage& damage) {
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
        DecodeCmyk(reader, plan, pixels, damage);
        return dib;
    }
    const bool invert = plan.wMode == eModeBitmap;
    if (plan.wColorFactor == 1) {
        for (uint32_t y = 0; y < plan.nHeight; ++y) {
            uint8_t* out = pixels + size_t(plan.nHeight - 1 - y) * plan.dwStride;
            ReadRow(reader, plan, out, damage);
            // A set bit of the file is black, entry 0.
            if (invert) Invert(out, plan.dwRowBytes);
        }
        return dib;
    }
    // Three channels, each stored whole: every row is decoded into one small
    // buffer and spread into the DIB, blue first as the DIB keeps them.
    std::vector<uint8_t> row(plan.dwRowBytes);
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t byte = 2 - c;
        for (uint32_t y = 0; y < plan.nHeight; ++y) {
            ReadRow(reader, plan, row.data(), damage);
            const uint8_t* in = row.data();
            uint8_t* to = pixels + size_t(plan.nHeight - 1 - y) * plan.dwStride + byte;
            for (uint32_t x = 0; x < plan.nWidth; ++x) to[3 * x] = in[x];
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
    if (plan.bCompressed) {
        // The row lengths of every channel; what they add up to must be in the file.
        const uint64_t tableBytes = 2ull * header.wChannels * plan.nHeight;
        RequireFileHolds(tableBytes, reader.Left());
        std::vector<uint8_t> table(tableBytes);
        ReadExact(reader.pFile, table.data(), static_cast<uint32_t>(tableBytes));
        uint64_t sum = 0;
        for (size_t i = 0; i < table.size(); i += 2) sum += Be16(&table[i]);
        if (sum > reader.Left()) ThrowQuorError(eErrPsdInvalid);
        RequireFileJustifies(channelBytes * channels, reader.Left(), kMaxBytesPerCodeByte);
    } else {
        RequireFileHolds(channelBytes * channels, reader.Left());
    }
    RequireImageSize(plan.nWidth, plan.nHeight, bits);

    reader.pBuffered = std::make_unique<CQFileReadBuffer>(*reader.pFile, kReadBufferSize);
    QmmHandle dib = DecodePsdChannelSet(plan, reader, colorModeData, colorModeLength, seen);

    if (alpha && alphaCount) {
        plan.wMode = eModeGrey;
        plan.wDepth = 8;
        plan.wColorFactor = plan.wFileChannels = 1;
        plan.dwRowBytes = plan.nWidth;
        plan.dwStride = static_cast<uint32_t>(AlignedRowBytes(plan.nWidth, 8));
        for (uint16_t i = 0; i < alphaCount; ++i) {
            QmmHandle channel = DecodePsdChannelSet(plan, reader, colorModeData, colorModeLength, seen);
            (void)alpha[i].itChannel.CreateFromDibHandle(CQmmBinPtr(channel), ePixelNone);
        }
    }
    reader.pBuffered.reset();
    if (damage) *damage = seen;
    return dib;
}

}  // namespace psd
