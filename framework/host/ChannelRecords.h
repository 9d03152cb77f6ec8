// The two callback records that carry a banded buffer by value: one alpha
// channel and the selection. Shared with the host byte for byte.
#pragma once

#include <cstdint>

#include "pixel/RowIterator.h"
#include "platform/windows/WinTypes.h"

struct SAlphaChannelData {
    // Zeroed, with its size set, as both sides prepare the record.
    SAlphaChannelData()
        : dwSize(sizeof(SAlphaChannelData)), szName{}, rcChannel{0, 0, 0, 0}, bChannelFlag(0), byReserved{} {}

    uint32_t dwSize;
    char szName[256];        // NUL-terminated, at most 255 characters
    CRowIterator itChannel;  // the channel's pixels; the only thing the record owns
    RECT rcChannel;          // the channel's rectangle in the image
    uint8_t bChannelFlag;    // set by the native readers
    uint8_t byReserved[3];
};

struct SSelectionData {
    SSelectionData() : dwSize(sizeof(SSelectionData)), rcSelection{0, 0, 0, 0} {}

    uint32_t dwSize;
    CRowIterator itSelection;  // the selection mask
    RECT rcSelection;          // its rectangle in the image
};
