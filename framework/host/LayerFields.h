// Copying a layer record's fields apart from its pixel buffers, for hosts
// that keep a delivered layer and hand it to a writer later.
#pragma once

#include <cstring>

#include "framework/host/ImageRecords.h"

// Every member of a layer record but its four pixel buffers; the tiled
// objects are the pointers as they are, not copies.
inline void CopyLayerFields(SLayerData& out, const SLayerData& in) {
    std::memcpy(out.szName, in.szName, sizeof in.szName);
    out.nLayerType = in.nLayerType;
    out.rcImage = in.rcImage;
    out.rcSaved = in.rcSaved;
    out.bLayerFlags = in.bLayerFlags;
    out.bTransparencyProtected = in.bTransparencyProtected;
    out.bOpacity = in.bOpacity;
    out.bBlendMode = in.bBlendMode;
    out.bLinkSet = in.bLinkSet;
    out.rcMask = in.rcMask;
    out.bMaskOption0 = in.bMaskOption0;
    out.bMaskDisabled = in.bMaskDisabled;
    out.bMaskDefaultWhite = in.bMaskDefaultWhite;
    out.wBlendRangeCount = in.wBlendRangeCount;
    std::memcpy(out.abBlendRanges, in.abBlendRanges, sizeof in.abBlendRanges);
    out.bFlag864 = in.bFlag864;
    out.dwValue868 = in.dwValue868;
    std::memcpy(out.abTypeData, in.abTypeData, sizeof in.abTypeData);
    out.bTiledFlag = in.bTiledFlag;
    out.dwTiledFlagValue = in.dwTiledFlagValue;
    out.dwTiledValue = in.dwTiledValue;
    out.pGreyMap = in.pGreyMap;
    std::memcpy(out.apTiledImages, in.apTiledImages, sizeof in.apTiledImages);
    out.dwGreyMapValue1 = in.dwGreyMapValue1;
    out.dwGreyMapValue2 = in.dwGreyMapValue2;
    std::memcpy(out.abGreyMapTable, in.abGreyMapTable, sizeof in.abGreyMapTable);
}
