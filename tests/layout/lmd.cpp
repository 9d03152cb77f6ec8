// The host-shared members the native document reader and writer rely on, at
// the offsets the host shares (see foundation.cpp for how this file is built).
#include <cstddef>

#include "framework/FileRequest.h"
#include "framework/ImageRecords.h"
#include "pixel/StatusControl.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

// Records without pointers: the same on both targets.
KFF_SIZE(SGraphicAttributes, 72);
KFF_OFFSET(SGraphicAttributes, nHeight, 4);
KFF_OFFSET(SGraphicAttributes, nWidth, 8);
KFF_OFFSET(SGraphicAttributes, dResolution, 16);
KFF_OFFSET(SGraphicAttributes, nResolutionUnit, 24);
KFF_OFFSET(SGraphicAttributes, wBitCount, 32);
KFF_OFFSET(SGraphicAttributes, wStoredBitCount, 34);
KFF_OFFSET(SGraphicAttributes, wPlanes, 36);
KFF_OFFSET(SGraphicAttributes, wStoredPlanes, 38);
KFF_OFFSET(SGraphicAttributes, bGreyscale, 40);
KFF_OFFSET(SGraphicAttributes, nColors, 44);
KFF_OFFSET(SGraphicAttributes, dwImageSize, 48);
KFF_OFFSET(SGraphicAttributes, dwFileSize, 52);
KFF_OFFSET(SGraphicAttributes, nLayerCount, 60);
KFF_OFFSET(SGraphicAttributes, nActiveLayer, 64);
KFF_OFFSET(SGraphicAttributes, dwContentFlags, 68);
KFF_SIZE(SDecodeReport, 60);
KFF_OFFSET(SDecodeReport, dwOptionA, 24);
KFF_OFFSET(SDecodeReport, dwOptionB, 28);
KFF_OFFSET(SDecodeReport, nWarningMode, 32);
KFF_OFFSET(SDecodeReport, nWarnings, 36);
KFF_OFFSET(SDecodeReport, dwWarnings, 40);
// Everything before the profile holder keeps its offset on both targets.
KFF_OFFSET(SEncodeParms, nFormat, 4);
KFF_OFFSET(SEncodeParms, nCompression, 12);
KFF_OFFSET(SEncodeParms, nVersion, 44);
KFF_OFFSET(SEncodeParms, aProfileData, 760);

#if __SIZEOF_POINTER__ == 4

KFF_SIZE(SEncodeParms, 780);
KFF_SIZE(SCompositeImage, 252);
KFF_OFFSET(SCompositeImage, itImage, 4);
KFF_OFFSET(SCompositeImage, itTransparency, 128);
KFF_SIZE(SImageInfo, 70720);
KFF_OFFSET(SImageInfo, oEncodeParms, 72);
KFF_OFFSET(SImageInfo, oExtendedInfo, 852);
KFF_OFFSET(SImageInfo, oCreatorData, 884);
KFF_OFFSET(SImageInfo, nAlphaChannelCount, 3848);
KFF_OFFSET(SImageInfo, hExifMain, 3852);

KFF_SIZE(tSFILEREQUEST, 1784);
KFF_OFFSET(tSFILEREQUEST, Status, 16);
static_assert(offsetof(tSFILEREQUEST, Status) + offsetof(CStatusControl, m_bReport) == 28, "reporting flag");
KFF_OFFSET(tSFILEREQUEST, szFileName, 172);
KFF_OFFSET(tSFILEREQUEST, nSourceMode, 1712);
KFF_OFFSET(tSFILEREQUEST, pFile, 1720);
KFF_OFFSET(tSFILEREQUEST, pCallbacks, 1724);
KFF_OFFSET(tSFILEREQUEST, bFlagLayers, 1779);

KFF_SIZE(tSFILECALLBACKS, 348);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantImage, 24);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantSelection, 36);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantThumbnail, 44);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantComposite, 48);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantSaveComposite, 60);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantSaveThumbnail, 68);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantUpdateInPlace, 72);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetAlphaChannelCount, 88);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetEncodeParms, 132);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetGraphicAttributes, 144);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetComposite, 184);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutEncodeParms, 228);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutGraphicAttributes, 244);
KFF_OFFSET(tSFILECALLBACKS, lpfnReleaseComposite, 316);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetDecodeOptions, 332);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutDecodeReport, 336);
KFF_OFFSET(tSFILECALLBACKS, lpfnBeforeWrite, 344);

#endif
