// The callback-table entries the native document reader and writer use that
// no other area pins (see foundation.cpp for the request, the table's size,
// the decode report and how this file is built; records.cpp for the records).
#include <cstddef>

#include "framework/FileRequest.h"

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

#endif
