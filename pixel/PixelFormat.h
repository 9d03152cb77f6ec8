// Pixel formats of every image buffer, the descriptor that answers questions
// about a format, and the codes with which buffers hand rows out in another
// form. The values travel inside buffers shared with the host: they are fixed.
#pragma once

#include <cstdint>

#include "platform/windows/WinTypes.h"

class CRowIterator;

enum EPixelFormat : int32_t {
    ePixelNone = 0,
    ePixelIndexed1 = 1,
    ePixelIndexed4 = 2,
    ePixelIndexed8 = 3,
    ePixelIndexedAlpha8 = 4,  // byte 0 index, byte 1 alpha
    ePixelGrey8 = 5,
    ePixelGreyAlpha8 = 6,  // byte 0 grey, byte 1 alpha
    ePixelRGB24 = 7,       // blue, green, red
    ePixelRGBA32 = 8,      // blue, green, red, straight alpha
    ePixelRGBA32Premultiplied = 9,
    ePixelGrey16 = 10,
    ePixelGreyAlpha16 = 11,
    ePixelRGB48 = 12,
    ePixelRGBA64 = 13,
    ePixelRGBA64Premultiplied = 14,
    ePixelGrey32 = 15,
    ePixelGreyAlpha32 = 16,
    ePixelRGB96 = 17,
    ePixelRGBA128 = 18,
    ePixelRGBA128Premultiplied = 19,
};

enum ERowAccessMode : int32_t {
    eAccessRead = 0,       // copies filled, never written back
    eAccessWrite = 1,      // copies not filled; the caller writes every pixel of the span
    eAccessReadWrite = 2,  // filled and written back; the default
};

enum EChannelAccess : int32_t {
    eChannelColor = -3,  // the colour bytes of a 32-bit pixel seen as 24-bit
    eChannelNone = -2,   // the whole pixel; the default
    eChannelByte0 = 0,   // blue
    eChannelByte1 = 1,   // green
    eChannelByte2 = 2,   // red
    eChannelAlpha = 3,
    eChannelGrey = 4,
    eChannelIndex = 5,
};

// The caller-facing channel codes, mapped to EChannelAccess from a native format.
enum EChannelSelect : int32_t {
    eSelectByte0 = 0,
    eSelectByte1 = 1,
    eSelectByte2 = 2,
    eSelectAlpha = 3,
    eSelectGrey = 4,
    eSelectColor = 5,  // grey, index or colour bytes, by the native format
    eSelectWhole = 6,
    eSelectIndex = 7,
};

// A format value and the questions asked about it; built on the stack.
class KFF_API CPixelFormat {
public:
    CPixelFormat(EPixelFormat format) : m_eFormat(format) {}
    // The format of a packed DIB, by its bit count and (8 and 16 bits) its colour table.
    explicit CPixelFormat(const BITMAPINFOHEADER* header);

    EPixelFormat GetFormat() const { return m_eFormat; }

    int GetBitsPerPixel() const;
    int GetBitsPerChannel() const;
    bool Has8BitChannels() const;
    bool Has16BitChannels() const;
    bool HasAlpha() const;
    bool IsIndexed() const;
    bool IsGrey() const;
    EPixelFormat Get8BitEquivalent() const;
    // The EChannelAccess codes of the pixel in pixel order; 0 and null outside 1 to 19.
    void GetChannelList(int* count, const int** codes) const;
    int GetChannelCount() const;
    // Position, in channels from the start of the pixel, of an EChannelAccess channel.
    int GetChannelIndex(int channel) const;

    // 8- or 16-bit header with exactly 256 colours forming the ramp (i, i, i).
    static bool IsGreyRampPalette(const BITMAPINFOHEADER* header);

private:
    EPixelFormat m_eFormat;
};

KFF_API int GetFormatBitsPerPixel(EPixelFormat format);

// Non-null, holds band storage, and hands out grey rows.
KFF_API bool IsGreyImage(const CRowIterator* iterator);

// The EChannelAccess value that a channel-select code asks for on a native
// format; false for codes outside 0 to 7.
KFF_API bool ChannelFromSelect(EChannelSelect code, EPixelFormat native, EChannelAccess* channel);
