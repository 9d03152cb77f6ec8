/*
 * Translates between the kit's format ids and EQuorFileFormats and sorts kit ids into the groups
 * that steer loading and saving. The id in m_nFormat is the one piece of state: the constructor or
 * FileFormatToImageGear sets it, and the group tests then read it. The groups list kit ids, not
 * library values, so a format with two ids has to be considered under both when a group changes.
 */
#include "imagegear/ImageGearFormat.h"

#include "platform/imagingkit/ImagingKit.h"

// Row order is part of the data, because the first match settles duplicates. Kit id 2 stands
// beside eFormatBMP, eFormatDIB and eFormatRLE, so eFormatDIB goes out as 2 and comes back as
// eFormatBMP. The row with id 0 has to stay first: eFormatNone occurs beside many ids and would
// otherwise map to one of those.
const SImageGearFormatPair g_aImageGearFormatMap[kImageGearFormatMapRows] = {
    {0, eFormatNone},       {54, eFormatNone},      {55, eFormatNone},      {49, eFormat1},
    {1, eFormatNone},       {52, eFormat101},       {2, eFormatBMP},        {3, eFormat4},
    {4, eFormat6},          {75, eFormatCGM},       {5, eFormatCLP},        {96, eFormat10},
    {7, eFormatCUT},        {104, eFormatCameraRaw}, {48, eFormatNone},     {8, eFormatDCX},
    {73, eFormatDGN},       {2, eFormatDIB},        {69, eFormatCAD69},     {70, eFormatCAD70},
    {10, eFormat17},        {50, eFormatFPX},       {11, eFormatNone},      {53, eFormatNone},
    {12, eFormatNone},      {13, eFormat504},       {14, eFormatGIF},       {72, eFormatHPGL},
    {16, eFormatNone},      {17, eFormat20},        {18, eFormatIFF},       {18, eFormatLBM},
    {59, eFormatNone},      {20, eFormatNone},      {62, eFormatNone},      {57, eFormatNone},
    {21, eFormatJPEG},      {71, eFormatJPEG},      {100, eFormatJPEG2000}, {101, eFormatJPEG2000},
    {22, eFormat27},        {97, eFormatNone},      {98, eFormatNone},      {23, eFormat30},
    {24, eFormatMAC},       {26, eFormatNone},      {64, eFormatNone},      {25, eFormatMSP},
    {67, eFormatNone},      {27, eFormat33},        {28, eFormatPBM},       {29, eFormatPCD},
    {30, eFormatPICT},      {31, eFormatPCX},       {56, eFormat37},        {28, eFormatPGM},
    {21, eFormatJPEG},      {33, eFormatPNG},       {34, eFormatNone},      {28, eFormatPPM},
    {36, eFormatPSD},       {65, eFormatNone},      {37, eFormatRAS},       {58, eFormatRAW},
    {2, eFormatRLE},        {91, eFormatSCT},       {38, eFormat47},        {39, eFormatTGA},
    {40, eFormatTIFF},      {74, eFormatTIFF},      {41, eFormat53},        {66, eFormat54},
    {63, eFormatNone},      {61, eFormatNone},      {44, eFormatWMF},       {42, eFormatWPG},
    {43, eFormat57},        {45, eFormat58},        {46, eFormatNone},      {47, eFormat59},
    {40, eFormat69},
};

EQuorFileFormats CImageGearFormat::ImageGearToFileFormat() const {
    for (const SImageGearFormatPair& row : g_aImageGearFormatMap)
        if (row.nKitFormat == m_nFormat) return row.nFormat;
    return eFormatNone;
}

void CImageGearFormat::FileFormatToImageGear(EQuorFileFormats format) {
    // Cleared before the search, so a format without a row leaves 0 and not the id of an earlier
    // call.
    m_nFormat = 0;
    for (const SImageGearFormatPair& row : g_aImageGearFormatMap)
        if (row.nFormat == format) {
            m_nFormat = row.nKitFormat;
            return;
        }
}

bool CImageGearFormat::HasExtraChannels() const {
    switch (m_nFormat) {
        case 0: case 10: case 33: case 36: case 38: case 39: case 40: case 74: case 56: case 100: case 101:
            return true;
        default:
            return false;
    }
}

// 71 and 74 are the second ids of JPEG and TIFF. FileFormatToImageGear stops at 21 and 40 for
// those formats, so it never produces an id that makes this true for them.
bool CImageGearFormat::IsExifFormat() const { return m_nFormat == 71 || m_nFormat == 74 || m_nFormat == 104; }

bool CImageGearFormat::IsAvailable() const {
    if (m_nFormat == 0) return true;
    // The kit lists this id but cannot serve it.
    if (m_nFormat == 41) return false;
    // Starts at 0 so that a query that leaves it unwritten counts as not available.
    uint32_t flags = 0;
    return KitFormatInfo(m_nFormat, &flags, 0, 0, 0, 0, 0, 0) == 0 && (flags & kit::kInfoAvailable) != 0;
}

bool CImageGearFormat::UsesItemCallback() const {
    return m_nFormat == 14 || m_nFormat == 39 || m_nFormat == 100 || m_nFormat == 101 || m_nFormat == 104;
}

// Of the two TIFF ids, 40 belongs here and 74 does not.
bool CImageGearFormat::IsMultiPageFormat() const { return m_nFormat == 8 || m_nFormat == 40; }

bool CImageGearFormat::UsesMetadataCallbacks() const {
    switch (m_nFormat) {
        case 2: case 8: case 9: case 18: case 21: case 30: case 31: case 37: case 38: case 40:
            return true;
        default:
            return IsExifFormat();
    }
}

bool CImageGearFormat::IsVectorFormat() const {
    return m_nFormat == 69 || m_nFormat == 70 || m_nFormat == 72 || m_nFormat == 73 || m_nFormat == 75;
}

bool CImageGearFormat::CanLoadScaled() const {
    switch (m_nFormat) {
        case 21: case 71: case 100: case 101: case 104:
            return true;
        default:
            return IsVectorFormat();
    }
}
