// How a test host hands out a layer it keeps: the record's fields copied,
// the pixel buffers shared.
#pragma once

#include "framework/host/ImageRecords.h"
#include "framework/host/LayerFields.h"

namespace kff_test {

using ::CopyLayerFields;

// Copied fields and shared buffers.
inline void ServeLayerCopy(const SLayerData& in, SLayerData* out) {
    CopyLayerFields(*out, in);
    if (in.itImage.HasStorage()) out->itImage.ShareStorage(in.itImage);
    if (in.itTransparency.HasStorage()) out->itTransparency.ShareStorage(in.itTransparency);
    if (in.itMask.HasStorage()) out->itMask.ShareStorage(in.itMask);
}

}  // namespace kff_test
