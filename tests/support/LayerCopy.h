// How a test host hands out a layer it keeps: the record's fields copied,
// the pixel buffers shared.
#pragma once

#include <cstring>

#include "framework/ImageRecords.h"

namespace kff_test {

inline void ServeLayerCopy(const SLayerData& in, SLayerData* out) {
    std::memcpy(out->szName, in.szName, sizeof in.szName);
    out->nLayerType = in.nLayerType;
    out->rcImage = in.rcImage;
    out->rcSaved = in.rcSaved;
    out->bLayerFlags = in.bLayerFlags;
    out->bTransparencyProtected = in.bTransparencyProtected;
    out->bOpacity = in.bOpacity;
    out->bBlendMode = in.bBlendMode;
    out->bLinkSet = in.bLinkSet;
    out->rcMask = in.rcMask;
    out->bMaskOption0 = in.bMaskOption0;
    out->bMaskDisabled = in.bMaskDisabled;
    out->bMaskDefaultWhite = in.bMaskDefaultWhite;
    out->wBlendRangeCount = in.wBlendRangeCount;
    std::memcpy(out->abBlendRanges, in.abBlendRanges, sizeof in.abBlendRanges);
    out->bFlag864 = in.bFlag864;
    out->dwValue868 = in.dwValue868;
    if (in.itImage.HasStorage()) out->itImage.ShareStorage(in.itImage);
    if (in.itTransparency.HasStorage()) out->itTransparency.ShareStorage(in.itTransparency);
    if (in.itMask.HasStorage()) out->itMask.ShareStorage(in.itMask);
}

}  // namespace kff_test
