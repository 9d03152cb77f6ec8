// Row converters: each turns `pixels` pixels of one row from one layout into
// another, starting at the first byte of both rows. Pixel buffers install a
// pair of them (read: stored to handed out; write: handed out to stored) to
// hand rows out in another pixel format or as one channel. Destination and
// source rows must not overlap, except for the expansions marked below and
// the premultiply pair, which also work in place.
#pragma once

#include "platform/errors/QuorErrors.h"

#include <cstdint>

#include "pixel/PixelFormat.h"
#include "pixel/RowConvertTypes.h"
#include "platform/windows/WinTypes.h"

// Unpacking and packing of 1- and 4-bit rows (first pixel in the high bits).
// The packers keep the bits of a last partial byte beyond the row's end.
void ConvertBitsToIndices(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertIndicesToBits(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertNibblesToIndices(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertIndicesToNibbles(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);

// Palette expansions; they run from the last pixel to the first, so the
// destination may be the source's memory. The 1- and 4-bit ones unpack into
// the destination first and expand it in place.
void ConvertBitsToRGB24(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertBitsToRGBA32(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertNibblesToRGB24(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertNibblesToRGBA32(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertPaletteToRGB24(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertPaletteToRGBA32(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertIndexAlphaToRGBA32(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);

// One-byte values with and without an alpha byte: v <-> (v, 255).
void ConvertAddOpaqueAlpha8(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertDropAlpha8(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);

// Grey expansions (may work in place, like the palette expansions).
void ConvertGreyToRGB24(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertGreyToRGBA32(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertGreyAlphaToRGBA32(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertGreyAlphaToRGB24(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);

// Grey reductions: g = (77 r + 151 g + 28 b) >> 8.
void ConvertRGB24ToGrey(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertRGB24ToGreyAlpha(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertRGBA32ToGrey(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertRGBA32ToGreyAlpha(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);

// 24 and 32 bits: alpha 255 added, alpha dropped, or colour bytes stored with the alpha kept.
void ConvertRGB24ToRGBA32(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertRGBA32ToRGB24(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertRGB24IntoRGBA32(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);

// Straight to premultiplied alpha and back (through GetUnpremultiplyTable).
void ConvertPremultiply(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertUnpremultiply(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);

// One byte (at the context's channel offset) of each 2-, 3- or 4-byte pixel
// to consecutive bytes, and back into that byte, the other bytes kept.
void ConvertExtractChannel2(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertExtractChannel3(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertExtractChannel4(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertInsertChannel2(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertInsertChannel3(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);
void ConvertInsertChannel4(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);

// 16-bit little-endian samples to their high bytes, n samples (exports of
// 16-bit buffers as 8-bit images).
void ConvertSamples16To8(BYTE* d, const BYTE* s, int n, const SRowConvertContext& c);

// T[a * 256 + c]: 0 for a = 0, c for a = 255, else min(255, (255 c + a / 2) / a).
const BYTE* GetUnpremultiplyTable();

struct SRowConverterPair {
    PFNROWCONVERTER pfnRead;
    PFNROWCONVERTER pfnWrite;  // null: the pair is read only
};

// The pixel-format pairs every buffer offers; false for a pair not listed.
bool FindPixelFormatConverters(EPixelFormat native, EPixelFormat access, SRowConverterPair* pair);

struct SChannelConverters {
    EPixelFormat eAccessFormat;  // format of the handed-out rows
    int32_t nChannelOffset;
    SRowConverterPair oPair;
};

// The channel views every buffer offers; false for a channel the format doesn't have.
bool FindChannelConverters(EPixelFormat native, EChannelAccess channel, SChannelConverters* converters);

// What a request for channel access does to a buffer that now hands out rows
// as `access` through `current`: nothing, an error, or new converters with
// the state to take once they are installed. Shared by both kinds of buffer.
struct SChannelAccessPlan {
    QuorErrorCode eResult;  // not 0: refuse with this code
    bool bUnchanged;        // success without touching anything
    bool bChannelView;      // a channel view (counted in the statistics)
    SChannelConverters oConverters;
    EChannelAccess eChannel;
};
SChannelAccessPlan PlanChannelAccess(EPixelFormat native, EPixelFormat access, EChannelAccess current,
                                     EChannelAccess channel);
