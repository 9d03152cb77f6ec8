// The callback-table entries the native document reader and writer use that
// no other area pins (see foundation.cpp for the request, the table's size,
// the decode report and how this file is built; records.cpp for the records).
#include <cstddef>

#include "framework/host/FileRequest.h"
#include "native/lmdentries.h"

#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), #type)
#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)

#if __SIZEOF_POINTER__ == 4

KFF_OFFSET(tSFILECALLBACKS, lpfnWantImage, 24);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantSelection, 36);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantThumbnail, 44);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantComposite, 48);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantSaveComposite, 60);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantSaveThumbnail, 68);
KFF_OFFSET(tSFILECALLBACKS, lpfnWantUpdateInPlace, 72);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetEncodeParms, 132);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutEncodeParms, 228);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutGraphicAttributes, 244);
KFF_OFFSET(tSFILECALLBACKS, lpfnReleaseComposite, 316);
// The layer bank's reader and writer.
KFF_OFFSET(tSFILECALLBACKS, lpfnGetLayer, 152);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutLayerFlag, 232);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutLayer, 252);
KFF_OFFSET(tSFILECALLBACKS, lpfnReleaseLayer, 308);
// The extended data block's reader and writer.
KFF_OFFSET(tSFILECALLBACKS, lpfnWantExtendedData, 32);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetExifData, 120);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetExtendedInfo, 136);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutExifData, 224);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutExtendedInfo, 236);
// The selection's and the alpha bank's reader and writer.
KFF_OFFSET(tSFILECALLBACKS, lpfnWantAlphaChannels, 20);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetAlphaChannelCount, 88);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetAlphaChannel, 148);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetSelection, 180);
KFF_OFFSET(tSFILECALLBACKS, lpfnSetAlphaChannelCount, 192);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutAlphaChannel, 248);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutSelection, 288);
KFF_OFFSET(tSFILECALLBACKS, lpfnReleaseAlphaChannel, 300);
// The table bank's reader and writer, and the entry records they exchange.
KFF_OFFSET(tSFILECALLBACKS, lpfnGetTableEntryCountA, 76);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetTableEntryCountB, 80);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetTableEntryCountC, 84);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetTableEntryA, 160);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetTableEntryB, 164);
KFF_OFFSET(tSFILECALLBACKS, lpfnGetTableEntryC, 168);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutTableEntryA, 272);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutTableEntryB, 276);
KFF_OFFSET(tSFILECALLBACKS, lpfnPutTableEntryC, 280);
KFF_SIZE(SGradientEntry, 320);
KFF_OFFSET(SGradientEntry, dwSize, 0);
KFF_OFFSET(SGradientEntry, gradGradient, 8);
KFF_SIZE(SGreyImageEntry, 648);
KFF_OFFSET(SGreyImageEntry, szName, 4);
KFF_OFFSET(SGreyImageEntry, itImage, 520);
KFF_OFFSET(SGreyImageEntry, bReleaseAfterWrite, 644);
KFF_SIZE(SImageEntry, 772);
KFF_OFFSET(SImageEntry, szName, 4);
KFF_OFFSET(SImageEntry, itImage, 520);
KFF_OFFSET(SImageEntry, itTransparency, 644);
KFF_OFFSET(SImageEntry, bReleaseAfterWrite, 768);

#endif
