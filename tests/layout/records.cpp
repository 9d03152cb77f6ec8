// Layout of the image, layer, shape and document records shared with the host
// (32-bit target), and the packed-DIB header the allocation writes.
#include <cstddef>

#include "framework/host/ImageRecords.h"

// offsetof accepts overlapping members, so several names of one record may be pinned to the same
// offset; that is how the union views below are checked.
#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

// Records without pointers have their size on every target.
KFF_SIZE(SResolution, 16);
// An 8-byte double and two 4-byte fields fill the 16 bytes exactly, so the record can be laid over
// the separate resolution fields of SGraphicAttributes.
KFF_OFFSET(SResolution, dResolution, 0);
KFF_OFFSET(SResolution, nResolutionUnit, 8);
KFF_OFFSET(SResolution, dwReserved, 12);

KFF_SIZE(SGraphicAttributes, 72);
KFF_OFFSET(SGraphicAttributes, dwSize, 0);
// Height comes before width here, the reverse of SPixelBuffer. Swapping the two would leave the
// size at 72, so only these offsets catch it.
KFF_OFFSET(SGraphicAttributes, nHeight, 4);
KFF_OFFSET(SGraphicAttributes, nWidth, 8);
KFF_OFFSET(SGraphicAttributes, dwReserved12, 12);
// dResolution and oResolution are two views of the same bytes. The separate fields must follow
// SResolution's own offsets: 16 + 8 = 24 for the unit and 16 + 12 = 28 for the reserved value.
KFF_OFFSET(SGraphicAttributes, dResolution, 16);
KFF_OFFSET(SGraphicAttributes, oResolution, 16);
KFF_OFFSET(SGraphicAttributes, nResolutionUnit, 24);
KFF_OFFSET(SGraphicAttributes, dwResolutionReserved, 28);
KFF_OFFSET(SGraphicAttributes, wBitCount, 32);
KFF_OFFSET(SGraphicAttributes, wStoredBitCount, 34);
KFF_OFFSET(SGraphicAttributes, wPlanes, 36);
KFF_OFFSET(SGraphicAttributes, wStoredPlanes, 38);
KFF_OFFSET(SGraphicAttributes, bGreyscale, 40);
KFF_OFFSET(SGraphicAttributes, byReserved41, 41);
KFF_OFFSET(SGraphicAttributes, wDecoderInfo, 42);
KFF_OFFSET(SGraphicAttributes, nColors, 44);
KFF_OFFSET(SGraphicAttributes, dwImageSize, 48);
KFF_OFFSET(SGraphicAttributes, dwFileSize, 52);
KFF_OFFSET(SGraphicAttributes, bFlatten, 56);
KFF_OFFSET(SGraphicAttributes, bMultiPage, 57);
KFF_OFFSET(SGraphicAttributes, wReserved58, 58);
KFF_OFFSET(SGraphicAttributes, nLayerCount, 60);
KFF_OFFSET(SGraphicAttributes, nActiveLayer, 64);
KFF_OFFSET(SGraphicAttributes, dwContentFlags, 68);

// The two times are 4 bytes apart, at 260 and 264, so they must stay 32 bits wide on 64-bit
// targets too; an 8-byte time type would move each text after them. The text sizes follow from the
// offsets, for example 2892 - 844 = 2048 bytes for szDescription.
KFF_SIZE(SCreatorData, 2964);
KFF_OFFSET(SCreatorData, dwSize, 0);
KFF_OFFSET(SCreatorData, szTitle, 4);
KFF_OFFSET(SCreatorData, tCreated, 260);
KFF_OFFSET(SCreatorData, tModified, 264);
KFF_OFFSET(SCreatorData, szDateText, 268);
KFF_OFFSET(SCreatorData, szArtist, 332);
KFF_OFFSET(SCreatorData, szCopyright, 588);
KFF_OFFSET(SCreatorData, szDescription, 844);
KFF_OFFSET(SCreatorData, szSoftware, 2892);
KFF_OFFSET(SCreatorData, dwCreatorField6, 2956);
KFF_OFFSET(SCreatorData, dwCreatorField7, 2960);

// The fields of this record are pinned in psd.cpp; here only its size is repeated.
KFF_SIZE(SExtendedEntry, 12);
// Six doubles end at 48 and wNodeFlags ends at 52, yet a node takes 56 bytes, so in an array the
// second node's dX is at 56. The i386 System V ABI aligns a double member to 4 bytes and would
// stop at 52, so the record itself has to provide the last 4 bytes.
KFF_SIZE(SShapeNode, 56);
KFF_OFFSET(SShapeNode, dX, 0);
KFF_OFFSET(SShapeNode, dY, 8);
KFF_OFFSET(SShapeNode, dInX, 16);
KFF_OFFSET(SShapeNode, dInY, 24);
KFF_OFFSET(SShapeNode, dOutX, 32);
KFF_OFFSET(SShapeNode, dOutY, 40);
KFF_OFFSET(SShapeNode, bFigureStart, 48);
KFF_OFFSET(SShapeNode, wNodeFlags, 50);

#if __SIZEOF_POINTER__ == 4

KFF_SIZE(TSharedArray<BYTE>, 8);

KFF_SIZE(SEncodeParms, 780);
KFF_OFFSET(SEncodeParms, dwSize, 0);
KFF_OFFSET(SEncodeParms, nFormat, 4);
KFF_OFFSET(SEncodeParms, nVariant, 8);
KFF_OFFSET(SEncodeParms, nCompression, 12);
KFF_OFFSET(SEncodeParms, nCompressionMath, 16);
// The level has 2 bytes, unlike the 4-byte steps before it, because the flags at 22 and 23 share
// its 4-byte group.
KFF_OFFSET(SEncodeParms, nCompressionLevel, 20);
KFF_OFFSET(SEncodeParms, bSaveExif, 22);
KFF_OFFSET(SEncodeParms, bJpegFlag, 23);
KFF_OFFSET(SEncodeParms, wChromaSubsampling, 24);
KFF_OFFSET(SEncodeParms, wReserved26, 26);
KFF_OFFSET(SEncodeParms, nColorOrder, 28);
KFF_OFFSET(SEncodeParms, dwReserved32, 32);
KFF_OFFSET(SEncodeParms, nColorModel, 36);
KFF_OFFSET(SEncodeParms, bFormatFlag, 40);
KFF_OFFSET(SEncodeParms, bInterlaced, 41);
KFF_OFFSET(SEncodeParms, byReserved42, 42);
KFF_OFFSET(SEncodeParms, byBitDepth, 43);
KFF_OFFSET(SEncodeParms, nVersion, 44);
KFF_OFFSET(SEncodeParms, wReserved46, 46);
KFF_OFFSET(SEncodeParms, abReserved48, 48);
KFF_OFFSET(SEncodeParms, nRasterHeight, 56);
KFF_OFFSET(SEncodeParms, nRasterWidth, 60);
KFF_OFFSET(SEncodeParms, abReserved64, 64);
KFF_OFFSET(SEncodeParms, bEpsDeviceMode, 72);
KFF_OFFSET(SEncodeParms, bEpsLevel1, 73);
KFF_OFFSET(SEncodeParms, bEpsTiffPreview, 74);
KFF_OFFSET(SEncodeParms, bEpsWithAlpha, 75);
KFF_OFFSET(SEncodeParms, dwReserved76, 76);
// The edges are stored as left, right, bottom, top, which is not the order of a RECT. A swap would
// keep the size, so the order is held by these four offsets alone.
KFF_OFFSET(SEncodeParms, fEpsLeft, 80);
KFF_OFFSET(SEncodeParms, fEpsRight, 84);
KFF_OFFSET(SEncodeParms, fEpsBottom, 88);
KFF_OFFSET(SEncodeParms, fEpsTop, 92);
KFF_OFFSET(SEncodeParms, nEpsResolution, 96);
KFF_OFFSET(SEncodeParms, bCodestream, 100);
KFF_OFFSET(SEncodeParms, abReserved101, 101);
KFF_OFFSET(SEncodeParms, nTargetSize, 104);
KFF_OFFSET(SEncodeParms, nSizeMode, 108);
KFF_OFFSET(SEncodeParms, abReserved127, 127);
KFF_OFFSET(SEncodeParms, dwNativeValue1, 140);
KFF_OFFSET(SEncodeParms, dwNativeValue2, 144);
KFF_OFFSET(SEncodeParms, wNativeSetting, 148);
// The text has 663 - 150 = 513 bytes; the single reserved byte after it brings adwNativeSettings
// to the 4-byte boundary at 664.
KFF_OFFSET(SEncodeParms, szNativeSettingText, 150);
KFF_OFFSET(SEncodeParms, byReserved663, 663);
KFF_OFFSET(SEncodeParms, adwNativeSettings, 664);
KFF_OFFSET(SEncodeParms, bEmbedProfile, 692);
KFF_OFFSET(SEncodeParms, szProfileName, 693);
KFF_OFFSET(SEncodeParms, nProfileSize, 756);
// The shared array takes the 8 bytes from 760 to 768. It holds a pointer, so what follows has
// these offsets on a 32-bit target only.
KFF_OFFSET(SEncodeParms, aProfileData, 760);
KFF_OFFSET(SEncodeParms, dwReserved768, 768);
KFF_OFFSET(SEncodeParms, bProfileConverted, 772);
KFF_OFFSET(SEncodeParms, abReserved773, 773);
KFF_OFFSET(SEncodeParms, wImageType, 776);
KFF_OFFSET(SEncodeParms, wReserved778, 778);

KFF_SIZE(SExtendedInfo, 32);
KFF_OFFSET(SExtendedInfo, dwSize, 0);
KFF_OFFSET(SExtendedInfo, nTransparentIndex, 4);
KFF_OFFSET(SExtendedInfo, dwExtValue0, 8);
KFF_OFFSET(SExtendedInfo, dwExtValue1, 12);
KFF_OFFSET(SExtendedInfo, dwExtValue2, 16);
KFF_OFFSET(SExtendedInfo, dwExtValue3, 20);
KFF_OFFSET(SExtendedInfo, nExtEntryCount, 24);
KFF_OFFSET(SExtendedInfo, hExtEntries, 28);

// The image, transparency and alternate image iterators follow each other in steps of 124 bytes:
// 264, 388, 512, then rcImage at 636. The mask iterator does the same from 676 to 800. Any change
// to the size checked for CRowIterator in pixel.cpp shows up here.
KFF_SIZE(SLayerData, 2392);
KFF_OFFSET(SLayerData, dwSize, 0);
KFF_OFFSET(SLayerData, szName, 4);
KFF_OFFSET(SLayerData, nLayerType, 260);
KFF_OFFSET(SLayerData, itImage, 264);
KFF_OFFSET(SLayerData, itTransparency, 388);
KFF_OFFSET(SLayerData, itImageAlt, 512);
KFF_OFFSET(SLayerData, rcImage, 636);
KFF_OFFSET(SLayerData, rcSaved, 652);
KFF_OFFSET(SLayerData, bLayerFlags, 668);
KFF_OFFSET(SLayerData, bTransparencyProtected, 669);
KFF_OFFSET(SLayerData, bOpacity, 670);
KFF_OFFSET(SLayerData, bBlendMode, 671);
KFF_OFFSET(SLayerData, bLinkSet, 672);
KFF_OFFSET(SLayerData, itMask, 676);
KFF_OFFSET(SLayerData, rcMask, 800);
KFF_OFFSET(SLayerData, bMaskOption0, 816);
KFF_OFFSET(SLayerData, bMaskDisabled, 817);
KFF_OFFSET(SLayerData, bMaskDefaultWhite, 818);
KFF_OFFSET(SLayerData, wBlendRangeCount, 820);
KFF_OFFSET(SLayerData, abBlendRanges, 824);
KFF_OFFSET(SLayerData, bFlag864, 864);
KFF_OFFSET(SLayerData, dwValue868, 868);
// From 872 to 2080 the bytes are shared by several views: raw bytes, adjustment, text, type 5 and
// type 6. Writing one view overwrites the others, so a reader must know which kind of layer it has
// before using them. The largest view sets where bTiledFlag lands, so growing one past 1208 bytes
// moves the rest of the record.
KFF_OFFSET(SLayerData, abTypeData, 872);
KFF_OFFSET(SLayerData, dwAdjustmentKind, 872);
KFF_OFFSET(SLayerData, abAdjustmentParams, 880);
KFF_OFFSET(SLayerData, dwTextLayer, 872);
KFF_OFFSET(SLayerData, nShapeCount, 876);
KFF_OFFSET(SLayerData, bType5Flag, 872);
KFF_OFFSET(SLayerData, dwType5Value, 876);
KFF_OFFSET(SLayerData, dwType6Value, 872);
KFF_OFFSET(SLayerData, bType6Value, 876);
KFF_OFFSET(SLayerData, bTiledFlag, 2080);
KFF_OFFSET(SLayerData, dwTiledFlagValue, 2084);
KFF_OFFSET(SLayerData, dwTiledValue, 2088);
KFF_OFFSET(SLayerData, pGreyMap, 2092);
// The 20 bytes up to 2116 are room for five 32-bit pointers, one reason this record is checked on
// 32-bit targets only.
KFF_OFFSET(SLayerData, apTiledImages, 2096);
KFF_OFFSET(SLayerData, dwGreyMapValue1, 2116);
KFF_OFFSET(SLayerData, dwGreyMapValue2, 2120);
KFF_OFFSET(SLayerData, abGreyMapTable, 2124);
KFF_OFFSET(SLayerData, dwValue2380, 2380);
KFF_OFFSET(SLayerData, dwValue2384, 2384);
KFF_OFFSET(SLayerData, dwValue2388, 2388);

// Size field and two iterators, without padding: 4 + 124 = 128 and 128 + 124 = 252.
KFF_SIZE(SCompositeImage, 252);
KFF_OFFSET(SCompositeImage, dwSize, 0);
KFF_OFFSET(SCompositeImage, itImage, 4);
KFF_OFFSET(SCompositeImage, itTransparency, 128);

// The last count ends at 308 but the size is 312, and dValue is at a multiple of 8. Both matter to
// SShapeStyle, which embeds this record at 32 and expects its next field at 32 + 312 = 344.
KFF_SIZE(SGradientData, 312);
KFF_OFFSET(SGradientData, bFlag, 0);
KFF_OFFSET(SGradientData, szName, 1);
KFF_OFFSET(SGradientData, dValue, 264);
KFF_OFFSET(SGradientData, nValue16, 272);
KFF_OFFSET(SGradientData, anValues, 276);
KFF_OFFSET(SGradientData, wValue, 292);
KFF_OFFSET(SGradientData, hColorStops, 296);
KFF_OFFSET(SGradientData, hOpacityStops, 300);
KFF_OFFSET(SGradientData, wColorStopCount, 304);
KFF_OFFSET(SGradientData, wOpacityStopCount, 306);

// The style's own part; the last 84 bytes of each 1584-byte paint area hold
// fields of the record around it.
KFF_SIZE(SShapeStyle, 1500);
KFF_OFFSET(SShapeStyle, wPaintKinds, 0);
KFF_OFFSET(SShapeStyle, dwColor, 4);
KFF_OFFSET(SShapeStyle, dwColorExtra, 8);
KFF_OFFSET(SShapeStyle, nGradientNumber, 16);
KFF_OFFSET(SShapeStyle, dGradientShort, 24);
KFF_OFFSET(SShapeStyle, oGradient, 32);
KFF_OFFSET(SShapeStyle, abNamedPaint1, 344);
KFF_OFFSET(SShapeStyle, abNamedPaint2, 888);
KFF_OFFSET(SShapeStyle, abPaintRecord3, 1432);
// The style's handles at 328 and 332, their counts at 336 and 338.
static_assert(offsetof(SShapeStyle, oGradient) + offsetof(SGradientData, hColorStops) == 328);
// The nested form adds two offsets, 32 + 300 here, so it fails if the gradient moves inside the
// style or if the field moves inside the gradient.
static_assert(offsetof(SShapeStyle, oGradient) + offsetof(SGradientData, hOpacityStops) == 332);
static_assert(offsetof(SShapeStyle, oGradient) + offsetof(SGradientData, wColorStopCount) == 336);
static_assert(offsetof(SShapeStyle, oGradient) + offsetof(SGradientData, wOpacityStopCount) == 338);

// Each cap takes 24 bytes: kind, flag and two doubles, the second set repeating the first at + 24.
// The size of 60 is not a multiple of 8, so the type's alignment can be at most 4 although it
// holds doubles; 8-byte alignment would round it up to 64.
KFF_SIZE(SShapeDash, 60);
KFF_OFFSET(SShapeDash, nDashCap1, 0);
KFF_OFFSET(SShapeDash, bDashCap1Flag, 4);
KFF_OFFSET(SShapeDash, dDashCap1Value1, 8);
KFF_OFFSET(SShapeDash, dDashCap1Value2, 16);
KFF_OFFSET(SShapeDash, nDashCap2, 24);
KFF_OFFSET(SShapeDash, bDashCap2Flag, 28);
KFF_OFFSET(SShapeDash, dDashCap2Value1, 32);
KFF_OFFSET(SShapeDash, dDashCap2Value2, 40);
KFF_OFFSET(SShapeDash, bDashFlag, 48);
KFF_OFFSET(SShapeDash, nDashCount, 52);
KFF_OFFSET(SShapeDash, hDashes, 56);

// Offsets inside the group; it sits at 280 in a path shape and at 336 in a text element.
KFF_SIZE(SStrokeGroup, 3164);
KFF_OFFSET(SStrokeGroup, bStroked, 0);
// The stroke style's 1500 bytes end at 1508, and the caps, join, miter limit, line width and
// bFilled lie between there and styFill at 8 + 1584 = 1592. Copying a whole 1584-byte paint area
// instead of sizeof(SShapeStyle) would therefore overwrite these fields.
KFF_OFFSET(SStrokeGroup, styStroke, 8);
KFF_OFFSET(SStrokeGroup, nStartCap, 1512);
KFF_OFFSET(SStrokeGroup, bStartCapFlag, 1516);
KFF_OFFSET(SStrokeGroup, dStartCap1, 1520);
KFF_OFFSET(SStrokeGroup, dStartCap2, 1528);
KFF_OFFSET(SStrokeGroup, nEndCap, 1536);
KFF_OFFSET(SStrokeGroup, bEndCapFlag, 1540);
KFF_OFFSET(SStrokeGroup, dEndCap1, 1544);
KFF_OFFSET(SStrokeGroup, dEndCap2, 1552);
KFF_OFFSET(SStrokeGroup, nJoin, 1560);
KFF_OFFSET(SStrokeGroup, dMiterLimit, 1568);
KFF_OFFSET(SStrokeGroup, dLineWidth, 1576);
KFF_OFFSET(SStrokeGroup, bFilled, 1584);
KFF_OFFSET(SStrokeGroup, styFill, 1592);
KFF_OFFSET(SStrokeGroup, bDashed, 3096);
// The dash record closes the group: 3104 + 60 = 3164.
KFF_OFFSET(SStrokeGroup, dashStyle, 3104);

KFF_SIZE(SShapeData, 3584);
KFF_OFFSET(SShapeData, szName, 0);
KFF_OFFSET(SShapeData, nShapeType, 256);
KFF_OFFSET(SShapeData, bShapeFlag1, 260);
KFF_OFFSET(SShapeData, bVisible, 261);
KFF_OFFSET(SShapeData, bShapeFlag0, 262);
KFF_OFFSET(SShapeData, dwShapeValue1, 264);
KFF_OFFSET(SShapeData, dwShapeValue2, 268);
KFF_OFFSET(SShapeData, cbTypeData, 272);
// The type data is a union that starts at 276. The text fields and the path fields below both use
// the bytes from 280 on, so nAlignment and the path's oStrokeGroup have the same offset, and
// nShapeType has to be looked at first.
KFF_OFFSET(SShapeData, abTypeData, 276);
KFF_OFFSET(SShapeData, dwType5Value, 276);
// Type 1, text.
KFF_OFFSET(SShapeData, nAlignment, 280);
KFF_OFFSET(SShapeData, dwTextValue1, 284);
KFF_OFFSET(SShapeData, dwTextValue2, 288);
// The matrix has 368 - 296 = 72 bytes, nine doubles, the same as the path's adMatrix from 3496 to
// 3568.
KFF_OFFSET(SShapeData, adTextMatrix, 296);
KFF_OFFSET(SShapeData, bTextFlag, 368);
KFF_OFFSET(SShapeData, dTextValue, 376);
KFF_OFFSET(SShapeData, nElementCount, 384);
KFF_OFFSET(SShapeData, hElements, 388);
KFF_OFFSET(SShapeData, bTextShared, 392);
// Paths.
KFF_OFFSET(SShapeData, oStrokeGroup, 280);
// These sums turn the group's own offsets into offsets of the whole shape: 280 + 8 = 288, 280 +
// 1592 = 1872, and for the dash count 280 + 3104 + 52 = 3436.
static_assert(offsetof(SShapeData, oStrokeGroup) + offsetof(SStrokeGroup, styStroke) == 288);
static_assert(offsetof(SShapeData, oStrokeGroup) + offsetof(SStrokeGroup, styFill) == 1872);
static_assert(offsetof(SShapeData, oStrokeGroup) + offsetof(SStrokeGroup, bDashed) == 3376);
static_assert(offsetof(SShapeData, oStrokeGroup) + offsetof(SStrokeGroup, dashStyle) +
                      offsetof(SShapeDash, nDashCount) ==
              3436);
static_assert(offsetof(SShapeData, oStrokeGroup) + offsetof(SStrokeGroup, dashStyle) +
                      offsetof(SShapeDash, hDashes) ==
              3440);
// The stroke group ends at 280 + 3164 = 3444; 4 bytes of padding bring these doubles to a multiple
// of 8.
KFF_OFFSET(SShapeData, adShapeParams, 3448);
KFF_OFFSET(SShapeData, adMatrix, 3496);
KFF_OFFSET(SShapeData, nNodeCount, 3568);
KFF_OFFSET(SShapeData, hNodes, 3572);
KFF_OFFSET(SShapeData, bPathShared, 3576);

KFF_SIZE(STextElement, 3624);
KFF_OFFSET(STextElement, nKind, 0);
// dwCode and bItalic share offset 8: a character code and a format description are views of the
// same bytes, so nKind must be read before either.
KFF_OFFSET(STextElement, dwCode, 8);
KFF_OFFSET(STextElement, bItalic, 8);
KFF_OFFSET(STextElement, bStrikeOut, 9);
KFF_OFFSET(STextElement, bUnderline, 10);
KFF_OFFSET(STextElement, bFormatFlag3, 11);
KFF_OFFSET(STextElement, dwFormatValue12, 12);
KFF_OFFSET(STextElement, bFormatFlag4, 16);
KFF_OFFSET(STextElement, dFontHeight, 24);
KFF_OFFSET(STextElement, dwFormatValue32, 32);
KFF_OFFSET(STextElement, nWeight, 36);
KFF_OFFSET(STextElement, nCharSet, 40);
KFF_OFFSET(STextElement, dCharSpacing, 48);
KFF_OFFSET(STextElement, dFormatValue56, 56);
KFF_OFFSET(STextElement, dFormatValue64, 64);
KFF_OFFSET(STextElement, dwFormatValue72, 72);
KFF_OFFSET(STextElement, bFormatFlag76, 76);
KFF_OFFSET(STextElement, szFaceName, 77);
KFF_OFFSET(STextElement, oStrokeGroup, 336);
// The group is the same as in a path shape but starts 336 - 280 = 56 bytes later, so each total
// here is 56 above its counterpart there, such as 3492 against 3436.
static_assert(offsetof(STextElement, oStrokeGroup) + offsetof(SStrokeGroup, styStroke) == 344);
static_assert(offsetof(STextElement, oStrokeGroup) + offsetof(SStrokeGroup, styFill) == 1928);
static_assert(offsetof(STextElement, oStrokeGroup) + offsetof(SStrokeGroup, dashStyle) +
                      offsetof(SShapeDash, nDashCount) ==
              3492);
static_assert(offsetof(STextElement, oStrokeGroup) + offsetof(SStrokeGroup, dashStyle) +
                      offsetof(SShapeDash, hDashes) ==
              3496);

// The embedded records follow one another without gaps: 72 + 780 = 852, + 32 = 884, + 2964 = 3848.
// Growing any of them breaks the offsets of those behind it, so their sizes and these lines must
// change together.
KFF_SIZE(SImageInfo, 70720);
KFF_OFFSET(SImageInfo, oAttributes, 0);
KFF_OFFSET(SImageInfo, oEncodeParms, 72);
KFF_OFFSET(SImageInfo, oExtendedInfo, 852);
KFF_OFFSET(SImageInfo, oCreatorData, 884);
KFF_OFFSET(SImageInfo, nAlphaChannelCount, 3848);
KFF_OFFSET(SImageInfo, hExifMain, 3852);
KFF_OFFSET(SImageInfo, pIptcItems, 3856);
KFF_OFFSET(SImageInfo, oCameraRawData, 3864);
// The camera-raw record, with offsets from the start of SImageInfo.
#define KFF_RAW(field, value) static_assert(3864 + offsetof(SCameraRawData, field) == (value), "SCameraRawData." #field)
// The camera-raw record runs to the very end of SImageInfo, 66856 bytes. The checks below add the
// literal 3864, which holds only while the oCameraRawData check above does; if that record moves,
// both numbers change.
KFF_SIZE(SCameraRawData, 70720 - 3864);
KFF_RAW(nRawWidth, 3864);
KFF_RAW(nRawHeight, 3868);
KFF_RAW(nRawBitsPerSample, 3872);
KFF_RAW(nPhotometric, 3876);
KFF_RAW(nSamplesPerPixel, 3880);
KFF_RAW(szUniqueCameraModel, 3884);
KFF_RAW(szMake, 4140);
KFF_RAW(szModel, 4268);
KFF_RAW(szText2009, 4396);
KFF_RAW(wCFARepeatDim0, 4524);
KFF_RAW(wCFARepeatDim1, 4526);
KFF_RAW(wCFAPatternCount, 4528);
KFF_RAW(abCFAPattern, 4530);
KFF_RAW(wBlackRepeatDim0, 4546);
KFF_RAW(wBlackRepeatDim1, 4548);
KFF_RAW(wBlackLevelCount, 4550);
// Room for sixteen 32-bit values, 4616 - 4552 = 64 bytes; adwWhiteLevel has the same room.
KFF_RAW(adwBlackLevel, 4552);
KFF_RAW(anAsShotNeutral, 4616);
KFF_RAW(nAsShotDenominator, 4628);
KFF_RAW(dAsShotWhiteX, 4632);
KFF_RAW(dAsShotWhiteY, 4640);
KFF_RAW(wWhiteRepeatDim0, 4648);
KFF_RAW(wWhiteRepeatDim1, 4650);
KFF_RAW(wWhiteLevelCount, 4652);
KFF_RAW(adwWhiteLevel, 4656);
KFF_RAW(wCameraMatrixCount, 4720);
// Each matrix has 96 bytes, twelve doubles, and starts at a multiple of 8, so padding follows the
// 16-bit count before it: 6 bytes here and 4 before adColorMatrix1.
KFF_RAW(adCameraMatrix, 4728);
KFF_RAW(wCalibrationIlluminant1, 4824);
KFF_RAW(wColorMatrix1Count, 4826);
KFF_RAW(adColorMatrix1, 4832);
KFF_RAW(wCalibrationIlluminant2, 4928);
KFF_RAW(wColorMatrix2Count, 4930);
KFF_RAW(adColorMatrix2, 4936);
// This reserved block takes 70632 - 5032 = 65600 bytes, nearly the whole record, and it alone
// keeps the fields after it in place. A new field carved out of it must shorten it by the same
// number of bytes.
KFF_RAW(abReserved5032, 5032);
KFF_RAW(wBlackLevel, 70632);
KFF_RAW(wWhiteLevel, 70634);
KFF_RAW(dReferenceTemperature, 70640);
KFF_RAW(dReferenceWhiteX, 70648);
KFF_RAW(dReferenceWhiteY, 70656);
KFF_RAW(dReferenceWhiteZ, 70664);
KFF_RAW(nBitsPerSample, 70672);
KFF_RAW(wCFAColorCount, 70676);
KFF_RAW(bCFAHasRGB, 70678);
KFF_RAW(bCFAHasCMY, 70679);
KFF_RAW(nCFAFourthColor, 70680);
KFF_RAW(adWhiteBalance, 70688);
// The one pointer-named field of the raw record; it and the reserved value after it, 4 bytes each,
// end the record at 70720.
KFF_RAW(pWorkLists, 70712);
KFF_RAW(dwReserved70716, 70716);
#undef KFF_RAW

#endif
