/*
 * Answers questions about pixel formats from one constant table indexed by the format's value, and
 * derives a format from a packed DIB header. Some questions are answered by a range of enumeration
 * values instead, so both the table and those ranges depend on the numbering. The channel lists
 * handed out point into constant arrays that callers share and do not own.
 */
#include "pixel/PixelFormat.h"

#include <cstring>

namespace {

struct SFormatInfo {
    uint8_t nBitsPerPixel;
    // For the indexed formats this is the width of the index, so 1 shifted left by it gives the
    // palette size, also for ePixelIndexedAlpha8 with its 16 bits per pixel.
    uint8_t nBitsPerChannel;
    bool bAlpha;
    EPixelFormat e8BitEquivalent;
    uint8_t nChannels;
    const int* pChannels;
};

// Serves the colour formats and the plain indexed ones alike: an indexed pixel reports three
// channels although it stores a single index.
constexpr int kIndexChannels[] = {eChannelByte0, eChannelByte1, eChannelByte2};
constexpr int kIndexAlphaChannels[] = {eChannelByte0, eChannelByte1, eChannelByte2, eChannelAlpha};
constexpr int kGreyChannels[] = {eChannelGrey};
constexpr int kGreyAlphaChannels[] = {eChannelGrey, eChannelAlpha};

// The position in the table is the format's value, so a row moved or inserted changes the answers
// for every format after it. Row 0 describes "no format".
constexpr SFormatInfo kFormats[20] = {
    {0, 0, false, ePixelNone, 0, nullptr},
    {1, 1, false, ePixelIndexed8, 3, kIndexChannels},
    {4, 4, false, ePixelIndexed8, 3, kIndexChannels},
    {8, 8, false, ePixelIndexed8, 3, kIndexChannels},
    {16, 8, true, ePixelIndexedAlpha8, 4, kIndexAlphaChannels},
    {8, 8, false, ePixelGrey8, 1, kGreyChannels},
    {16, 8, true, ePixelGreyAlpha8, 2, kGreyAlphaChannels},
    {24, 8, false, ePixelRGB24, 3, kIndexChannels},
    {32, 8, true, ePixelRGBA32, 4, kIndexAlphaChannels},
    {32, 8, true, ePixelRGBA32Premultiplied, 4, kIndexAlphaChannels},
    {16, 16, false, ePixelGrey8, 1, kGreyChannels},
    {32, 16, true, ePixelGreyAlpha8, 2, kGreyAlphaChannels},
    {48, 16, false, ePixelRGB24, 3, kIndexChannels},
    {64, 16, true, ePixelRGBA32, 4, kIndexAlphaChannels},
    {64, 16, true, ePixelRGBA32Premultiplied, 4, kIndexAlphaChannels},
    {32, 32, false, ePixelGrey8, 1, kGreyChannels},
    {64, 32, true, ePixelGreyAlpha8, 2, kGreyAlphaChannels},
    {96, 32, false, ePixelRGB24, 3, kIndexChannels},
    {128, 32, true, ePixelRGBA32, 4, kIndexAlphaChannels},
    {128, 32, true, ePixelRGBA32Premultiplied, 4, kIndexAlphaChannels},
};

// A format can hold any 32-bit value; those outside 1 to 19 get row 0, so they report zero bits
// and no channels and the lookup stays inside the table.
const SFormatInfo& Info(EPixelFormat format) {
    const int f = static_cast<int>(format);
    return (f >= 1 && f <= 19) ? kFormats[f] : kFormats[0];
}

bool InRange(EPixelFormat format, int low, int high) {
    const int f = static_cast<int>(format);
    return f >= low && f <= high;
}

}  // namespace

// A null header or an unlisted bit count leaves ePixelNone. For 8 and 16 bits with biClrUsed 256
// the 1024 bytes after the header are read, so the colour table must really be there.
CPixelFormat::CPixelFormat(const BITMAPINFOHEADER* header) : m_eFormat(ePixelNone) {
    if (!header) return;
    switch (header->biBitCount) {
        case 1: m_eFormat = ePixelIndexed1; break;
        case 4: m_eFormat = ePixelIndexed4; break;
        case 8: m_eFormat = IsGreyRampPalette(header) ? ePixelGrey8 : ePixelIndexed8; break;
        // A 16-bit DIB is taken as two bytes, index or grey and then alpha, not as packed colour;
        // only the colour table tells the two apart.
        case 16: m_eFormat = IsGreyRampPalette(header) ? ePixelGreyAlpha8 : ePixelIndexedAlpha8; break;
        case 24: m_eFormat = ePixelRGB24; break;
        // Premultiplied images only arise by request, never from a header.
        case 32: m_eFormat = ePixelRGBA32; break;
        default: break;
    }
}

int CPixelFormat::GetBitsPerPixel() const { return Info(m_eFormat).nBitsPerPixel; }
int CPixelFormat::GetBitsPerChannel() const { return Info(m_eFormat).nBitsPerChannel; }
// Values 3 to 9 leave out the 1- and 4-bit indexes. The formats with 32 bits per channel, 15 to
// 19, are in neither this range nor the next.
bool CPixelFormat::Has8BitChannels() const { return InRange(m_eFormat, 3, 9); }
bool CPixelFormat::Has16BitChannels() const { return InRange(m_eFormat, 10, 14); }
bool CPixelFormat::HasAlpha() const { return Info(m_eFormat).bAlpha; }
bool CPixelFormat::IsIndexed() const { return InRange(m_eFormat, 1, 4); }

bool CPixelFormat::IsGrey() const {
    switch (m_eFormat) {
        case ePixelGrey8:
        case ePixelGreyAlpha8:
        case ePixelGrey16:
        case ePixelGreyAlpha16:
        case ePixelGrey32:
        case ePixelGreyAlpha32: return true;
        default: return false;
    }
}

EPixelFormat CPixelFormat::Get8BitEquivalent() const { return Info(m_eFormat).e8BitEquivalent; }

void CPixelFormat::GetChannelList(int* count, const int** codes) const {
    const SFormatInfo& info = Info(m_eFormat);
    if (count) *count = info.nChannels;
    if (codes) *codes = info.pChannels;
}

int CPixelFormat::GetChannelCount() const { return Info(m_eFormat).nChannels; }

// Alpha has code 3 but is the second channel of an index or grey pixel, so there it maps to 1; in
// the four-channel formats code and position agree. A code with no place in the pixel gives 0, as
// eChannelGrey (4) does on ePixelRGB24.
int CPixelFormat::GetChannelIndex(int channel) const {
    if (channel < 0) return 0;
    switch (m_eFormat) {
        case ePixelIndexedAlpha8:
        case ePixelGreyAlpha8:
        case ePixelGreyAlpha16:
        case ePixelGreyAlpha32: return channel == eChannelAlpha ? 1 : 0;
        case ePixelRGB24:
        case ePixelRGB48:
        case ePixelRGB96: return channel <= 2 ? channel : 0;
        case ePixelRGBA32:
        case ePixelRGBA32Premultiplied:
        case ePixelRGBA64:
        case ePixelRGBA64Premultiplied:
        case ePixelRGBA128:
        case ePixelRGBA128Premultiplied: return channel <= 3 ? channel : 0;
        default: return 0;
    }
}

bool CPixelFormat::IsGreyRampPalette(const BITMAPINFOHEADER* header) {
    if (!header) return false;
    if (header->biBitCount != 8 && header->biBitCount != 16) return false;
    // The count must be stated: 0, which Windows reads as a full table, is not accepted, and such
    // an image counts as indexed.
    if (header->biClrUsed != 256) return false;
    const BYTE* table = reinterpret_cast<const BYTE*>(header) + header->biSize;
    for (int i = 0; i < 256; ++i) {
        RGBQUAD entry;
        // Copied out because nothing guarantees the table's alignment. The reserved fourth byte
        // takes no part in the comparison.
        std::memcpy(&entry, table + 4 * i, sizeof entry);
        if (entry.rgbBlue != i || entry.rgbGreen != i || entry.rgbRed != i) return false;
    }
    return true;
}

int GetFormatBitsPerPixel(EPixelFormat format) { return CPixelFormat(format).GetBitsPerPixel(); }

// The two enumerations agree only for 0 to 4, so a cast will not do: eSelectWhole (6) becomes -2
// and eSelectIndex (7) becomes 5. An unknown code leaves *channel untouched.
bool ChannelFromSelect(EChannelSelect code, EPixelFormat native, EChannelAccess* channel) {
    EChannelAccess result;
    switch (code) {
        case eSelectByte0: result = eChannelByte0; break;
        case eSelectByte1: result = eChannelByte1; break;
        case eSelectByte2: result = eChannelByte2; break;
        case eSelectAlpha: result = eChannelAlpha; break;
        case eSelectGrey: result = eChannelGrey; break;
        case eSelectColor: {
            const CPixelFormat format(native);
            // For example ePixelGreyAlpha8 gives eChannelGrey, ePixelIndexedAlpha8 gives
            // eChannelIndex and ePixelRGBA32 gives eChannelColor.
            result = format.IsGrey() ? eChannelGrey : format.IsIndexed() ? eChannelIndex : eChannelColor;
            break;
        }
        case eSelectWhole: result = eChannelNone; break;
        case eSelectIndex: result = eChannelIndex; break;
        default: return false;
    }
    if (channel) *channel = result;
    return true;
}
