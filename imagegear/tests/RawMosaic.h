// Synthetic camera mosaics for the demosaic and development tests and the
// benchmark: a source colour image sampled through a 2 x 2 filter pattern,
// the demosaic run row by row the way the development drives it, and the
// camera-raw record and 48-bit buffer the development takes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "imagegear/RawInterpolator.h"
#include "pixel/RowIterator.h"

namespace raw_test {

// Filter codes of the four cells, row by row: 0 red, 1 green, 2 blue.
using CfaPattern = std::array<uint8_t, 4>;
inline constexpr CfaPattern kRGGB = {0, 1, 1, 2};
inline constexpr CfaPattern kBGGR = {2, 1, 1, 0};
inline constexpr CfaPattern kGRBG = {1, 0, 2, 1};
inline constexpr CfaPattern kGBRG = {1, 2, 0, 1};
inline constexpr CfaPattern kAllOrders[] = {kRGGB, kBGGR, kGRBG, kGBRG};

// Component (0 blue, 1 green, 2 red) of a filter code.
inline int Component(uint8_t code) { return 2 - code; }

// Pixels as blue, green, red triples, row by row.
struct SImage {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint16_t> vPixels;
    uint16_t& At(int x, int y, int c) { return vPixels[(size_t(y) * nWidth + x) * 3 + c]; }
    uint16_t At(int x, int y, int c) const { return vPixels[(size_t(y) * nWidth + x) * 3 + c]; }
};

inline SImage MakeImage(int width, int height) {
    SImage image;
    image.nWidth = width;
    image.nHeight = height;
    image.vPixels.assign(size_t(width) * height * 3, 0);
    return image;
}

// The mosaic of a colour image: each pixel keeps the channel its filter passes,
// copied into all three channels as the decoder delivers raw samples.
inline SImage Mosaic(const SImage& source, const CfaPattern& cfa) {
    SImage out = MakeImage(source.nWidth, source.nHeight);
    for (int y = 0; y < source.nHeight; ++y)
        for (int x = 0; x < source.nWidth; ++x) {
            const uint16_t v = source.At(x, y, Component(cfa[(y & 1) * 2 + (x & 1)]));
            for (int c = 0; c < 3; ++c) out.At(x, y, c) = v;
        }
    return out;
}

// The demosaic of a mosaic, driven as the development drives it.
inline bool Demosaic(const SImage& mosaic, const CfaPattern& cfa, SImage& out) {
    out = mosaic;
    const int w = mosaic.nWidth, h = mosaic.nHeight;
    auto row = [&](int y) { return mosaic.vPixels.data() + size_t(y) * w * 3; };
    CRawInterpolator interpolator;
    if (h < 3 || !interpolator.Init(w, h, Component(cfa[0]), Component(cfa[1]), row(0), row(1), row(2))) return false;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) interpolator.InterpolatePixel(&out.At(x, y, 0), &out.At(x, y, 1), &out.At(x, y, 2));
        interpolator.Advance(y + 3 < h ? row(y + 3) : nullptr);
    }
    return true;
}

// The record's filter-array fields for a width x height mosaic of one 2 x 2 cell.
inline void DescribeMosaic(SCameraRawData& d, int width, int height, const CfaPattern& cfa, uint32_t bits) {
    d.nRawWidth = width;
    d.nRawHeight = height;
    d.nBitsPerSample = bits;
    d.wCFARepeatDim0 = d.wCFARepeatDim1 = 2;
    d.wCFAPatternCount = 4;
    for (int i = 0; i < 4; ++i) d.abCFAPattern[i] = cfa[i];
    d.wCFAColorCount = 3;
    d.bCFAHasRGB = 1;
    d.nCFAFourthColor = 7;
}

// A 48-bit buffer holding the image's pixels.
inline bool LoadImage(CRowIterator& image, const SImage& pixels) {
    if (image.Create(pixels.nWidth, pixels.nHeight, ePixelRGB48).IsError()) return false;
    for (int y = 0; y < pixels.nHeight; ++y) {
        CLockedRow row(&image, y);
        if (!row.m_pRow) return false;
        std::memcpy(row.m_pRow, pixels.vPixels.data() + size_t(y) * pixels.nWidth * 3, size_t(pixels.nWidth) * 6);
    }
    return true;
}

inline SImage ReadImage(CRowIterator& image) {
    SImage out = MakeImage(image.GetWidth(), image.GetHeight());
    for (int y = 0; y < out.nHeight; ++y) {
        CLockedRow row(&image, y);
        if (row.m_pRow)
            std::memcpy(out.vPixels.data() + size_t(y) * out.nWidth * 3, row.m_pRow, size_t(out.nWidth) * 6);
    }
    return out;
}

}  // namespace raw_test
