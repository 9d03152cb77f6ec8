// The map between the imaging kit's format ids and EQuorFileFormats, and the
// format groups that steer the kit decoder and encoder. Every crossing between
// the two numberings goes through this table.
#pragma once

#include <cstdint>

#include "framework/identify/FileFormats.h"

struct SImageGearFormatPair {
    int32_t nKitFormat;
    EQuorFileFormats nFormat;
};

// Searched from the first row in both directions: some kit ids and some
// library formats occur in more than one row, and the first match decides.
constexpr int kImageGearFormatMapRows = 81;
extern const SImageGearFormatPair g_aImageGearFormatMap[kImageGearFormatMapRows];

class CImageGearFormat {
public:
    CImageGearFormat() = default;
    explicit CImageGearFormat(int32_t kitFormat) : m_nFormat(kitFormat) {}
    virtual ~CImageGearFormat() = default;

    // The library value of the first row with this kit id; eFormatNone when none.
    EQuorFileFormats ImageGearToFileFormat() const;
    // The kit id of the first row with this library value; 0 when none.
    void FileFormatToImageGear(EQuorFileFormats format);

    bool HasExtraChannels() const;
    bool IsExifFormat() const;
    // The only group that asks the kit: its format-information query.
    bool IsAvailable() const;
    bool UsesItemCallback() const;
    bool IsMultiPageFormat() const;
    bool UsesMetadataCallbacks() const;
    bool IsVectorFormat() const;
    bool CanLoadScaled() const;

    int32_t m_nFormat = 0;  // kit format id; 0 none
};
