// The records that travel through the callbacks with images, layers, shapes
// and document data. The host shares their layout byte for byte: sizes and
// offsets are pinned for a 32-bit target in tests/layout/records.cpp. Gaps are
// explicit members, so that a zeroed record has no byte left undefined.
//
// Records that embed pixel buffers are built by their constructors (never by
// zero-filling over a CRowIterator); every other field starts zeroed and the
// size field is set. Raw IBinAccessor* fields hold one reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/identify/FileFormats.h"
#include "pixel/RowIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

class CLmdTileImage;
class CMetadataItemList;

// The size of a record on a 32-bit target, where it is not sizeof the record.
constexpr size_t kImageInfoBytes32 = 70720;

// A colour count of 2 to the power `bits` (bit count times planes) that never
// shifts by 32 or more: 1 for 32 bits, 65536 for 48, as the decoders report it.
constexpr uint32_t ColorCountOfDepth(uint32_t bits) { return 1u << (bits & 31); }

struct SResolution {
    double dResolution;        // 0 when absent
    uint32_t nResolutionUnit;  // 0 none, 1 pixels per inch, 2 pixels per centimetre
    uint32_t dwReserved;
};

struct SGraphicAttributes {
    SGraphicAttributes() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        dwSize = sizeof(SGraphicAttributes);
    }

    uint32_t dwSize;
    int32_t nHeight;
    int32_t nWidth;
    uint32_t dwReserved12;
    union {
        struct {
            double dResolution;
            uint32_t nResolutionUnit;
            uint32_t dwResolutionReserved;
        };
        SResolution oResolution;  // the same 16 bytes, copied whole by the PNG codecs
    };
    uint16_t wBitCount;        // as delivered
    uint16_t wStoredBitCount;  // as stored in the file
    uint16_t wPlanes;
    uint16_t wStoredPlanes;
    uint8_t bGreyscale;
    uint8_t byReserved41;
    uint16_t wDecoderInfo;  // set by the PICT and PNG decoders from their own image information
    uint32_t nColors;       // see ColorCountOfDepth
    uint32_t dwImageSize;   // bytes of the pixel rows
    uint32_t dwFileSize;
    uint8_t bFlatten;    // the PSD writer writes no layer records
    uint8_t bMultiPage;  // the file holds more than one page
    uint16_t wReserved58;
    uint32_t nLayerCount;  // 1 for a flat image
    int32_t nActiveLayer;
    uint32_t dwContentFlags;
};

// The format parameters of one file. Bytes that no codec names stay zero.
struct SEncodeParms {
    SEncodeParms() : aProfileData() {
        std::memset(static_cast<void*>(this), 0, offsetof(SEncodeParms, aProfileData));
        std::memset(reinterpret_cast<uint8_t*>(this) + offsetof(SEncodeParms, dwReserved768), 0,
                    sizeof(*this) - offsetof(SEncodeParms, dwReserved768));
        dwSize = sizeof(SEncodeParms);
    }

    uint32_t dwSize;
    EQuorFileFormats nFormat;
    int32_t nVariant;      // numbered in decades per format (BMP 10 and 11 ...)
    int32_t nCompression;  // shared by all formats; 1 none
    int32_t nCompressionMath;
    int16_t nCompressionLevel;  // 0 to 100
    uint8_t bSaveExif;          // write the Exif form of the format
    uint8_t bJpegFlag;          // set by the JPEG decoder and the flat JPEG encoders
    uint16_t wChromaSubsampling;
    uint16_t wReserved26;
    uint32_t nColorOrder;  // 0 blue first, 1 red first
    uint32_t dwReserved32;
    int32_t nColorModel;  // 1 RGB, 2 CMYK, 3 CMY, 4 grey
    uint8_t bFormatFlag;  // read by the format descriptions
    uint8_t bInterlaced;
    uint8_t byReserved42;
    uint8_t byBitDepth;  // 16 selects 16-bit output; Targa 8, 16 or 24
    uint16_t nVersion;
    uint16_t wReserved46;
    uint8_t abReserved48[8];
    int32_t nRasterHeight;  // the raster size the host proposes for vector data
    int32_t nRasterWidth;
    uint8_t abReserved64[8];
    uint8_t bEpsDeviceMode;
    uint8_t bEpsLevel1;
    uint8_t bEpsTiffPreview;
    uint8_t bEpsWithAlpha;
    uint32_t dwReserved76;
    float fEpsLeft;  // inches; all four -1.0: the document's own box
    float fEpsRight;
    float fEpsBottom;
    float fEpsTop;
    int32_t nEpsResolution;
    uint8_t bCodestream;
    uint8_t abReserved101[3];
    uint32_t nTargetSize;  // JPEG 2000 target file size
    int32_t nSizeMode;     // 1: JPEG 2000 by target size
    // RAW: the layout of a headerless pixel file, which the file itself does not hold.
    int32_t nRawWidth;        // pixels; the reader's only
    int32_t nRawHeight;       // pixels; the reader's only
    int32_t nRawHeaderSize;   // bytes before the pixels: skipped when read, zeros when written
    uint8_t bRawInterleaved;  // RGB: nonzero, each pixel's bytes together; 0, three whole planes
    uint8_t bRawBottomUp;     // nonzero: the file's first row is the picture's bottom row
    uint8_t bRawRgbOrder;     // RGB: nonzero, red first; 0, blue first
    uint8_t abReserved127[5];
    uint8_t bReducePalette;     // PNG: exactly 1 writes only the palette entries the pixels use
    uint8_t bAlphaFromChannel;  // PNG: the transparency comes from a stored alpha channel
    uint8_t bMacBinary;  // MacPaint: the file has (or is to have) the 128-byte MacBinary header
    uint8_t byReserved135;
    uint32_t dwGamma;  // PNG: the gAMA value; 0 means 45455
    uint32_t dwNativeValue1;
    uint32_t dwNativeValue2;
    uint16_t wNativeSetting;
    char szNativeSettingText[513];
    uint8_t byReserved663;
    int32_t adwNativeSettings[7];
    uint8_t bEmbedProfile;
    char szProfileName[63];  // not empty: the image carries a profile
    uint32_t nProfileSize;
    TSharedArray<BYTE> aProfileData;  // released with the record
    uint32_t dwReserved768;
    uint8_t bProfileConverted;
    uint8_t abReserved773[3];
    uint16_t wImageType;  // a Targa or kit image-type code, read by the format descriptions
    uint16_t wReserved778;
};

// One entry of the block that SExtendedInfo::hExtEntries holds (the PSD
// guides: reserved, position in pixels, orientation 1 vertical, 0 horizontal).
struct SExtendedEntry {
    uint32_t dwValue0;
    uint32_t dwValue1;
    uint32_t dwValue2;
};

struct SExtendedInfo {
    SExtendedInfo() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        dwSize = sizeof(SExtendedInfo);
        nTransparentIndex = -1;
    }

    uint32_t dwSize;
    int32_t nTransparentIndex;  // -1 none; a palette index, a grey level or a colour 0x00BBGGRR
    uint32_t dwExtValue0;
    uint32_t dwExtValue1;
    uint32_t dwExtValue2;
    uint32_t dwExtValue3;
    uint32_t nExtEntryCount;
    IBinAccessor* hExtEntries;  // SExtendedEntry records; passes to whoever receives the record
};

// The document texts and dates. Texts are NUL-terminated inside their arrays;
// the description keeps to 2047 characters, as the software text follows it.
struct SCreatorData {
    SCreatorData() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        dwSize = sizeof(SCreatorData);
    }

    uint32_t dwSize;
    char szTitle[256];
    uint32_t tCreated;  // 0: not set
    uint32_t tModified;
    char szDateText[64];  // the creation time as text; preferred by the PNG writer when not empty
    char szArtist[256];
    char szCopyright[256];
    char szDescription[2048];
    char szSoftware[64];
    uint32_t dwCreatorField6;  // the two values of the native format's document block
    uint32_t dwCreatorField7;
};

struct SLayerData {
    SLayerData()
        : dwSize(sizeof(SLayerData)),
          szName{},
          nLayerType(0),
          rcImage{0, 0, 0, 0},
          rcSaved{0, 0, 0, 0},
          bLayerFlags(0),
          bTransparencyProtected(0),
          bOpacity(0),
          bBlendMode(0),
          bLinkSet(0),
          abReserved673{},
          rcMask{0, 0, 0, 0},
          bMaskOption0(0),
          bMaskDisabled(0),
          bMaskDefaultWhite(0),
          byReserved819(0),
          wBlendRangeCount(0),
          wReserved822(0),
          abBlendRanges{},
          bFlag864(0),
          abReserved865{},
          dwValue868(0),
          abTypeData{},
          bTiledFlag(0),
          abReserved2081{},
          dwTiledFlagValue(0),
          dwTiledValue(0),
          pGreyMap(nullptr),
          apTiledImages{},
          dwGreyMapValue1(0),
          dwGreyMapValue2(0),
          abGreyMapTable{},
          dwValue2380(0),
          dwValue2384(0),
          dwValue2388(0) {}

    uint32_t dwSize;
    char szName[256];
    uint32_t nLayerType;  // 1 raster, 3 vector, 4 adjustment; 5 to 7 the native format's
    CRowIterator itImage;
    CRowIterator itTransparency;
    CRowIterator itImageAlt;  // native readers only
    RECT rcImage;             // left and top: the layer's position in the image
    RECT rcSaved;  // the layer rectangle, or the mask's when the layer's is empty and it has a mask
    uint8_t bLayerFlags;  // bit 0 visible, bit 1 the layer has a mask
    uint8_t bTransparencyProtected;
    uint8_t bOpacity;
    uint8_t bBlendMode;  // 0 to 16, in the order of the layered interchange format's blend keys
    uint8_t bLinkSet;    // link-set number, 0 for none
    uint8_t abReserved673[3];
    CRowIterator itMask;
    RECT rcMask;
    uint8_t bMaskOption0;  // set when the mask's position does not follow the layer
    uint8_t bMaskDisabled;
    uint8_t bMaskDefaultWhite;
    uint8_t byReserved819;
    uint16_t wBlendRangeCount;
    uint16_t wReserved822;
    uint8_t abBlendRanges[5][8];  // per channel four source and four destination bytes
    uint8_t bFlag864;
    uint8_t abReserved865[3];
    uint32_t dwValue868;
    // By layer type.
    union {
        uint8_t abTypeData[1208];
        struct {  // 4, adjustment
            uint32_t dwAdjustmentKind;  // 1 levels ... 9 posterize
            uint32_t dwAdjustmentReserved;
            uint8_t abAdjustmentParams[1200];
        };
        struct {  // 3, vector
            uint32_t dwTextLayer;  // 1: the PSD writer writes a text layer
            int32_t nShapeCount;   // lpfnGetShapes calls of a writer; below 1 none
        };
        struct {  // 5
            uint8_t bType5Flag;
            uint8_t abType5Reserved[3];
            uint32_t dwType5Value;
        };
        struct {  // 6
            uint32_t dwType6Value;
            uint8_t bType6Value;
        };
    };
    // Type 7, tiled: the objects are the host's, which deletes them itself.
    uint8_t bTiledFlag;
    uint8_t abReserved2081[3];
    uint32_t dwTiledFlagValue;
    uint32_t dwTiledValue;
    CRowIterator* pGreyMap;
    CLmdTileImage* apTiledImages[5];
    uint32_t dwGreyMapValue1;
    uint32_t dwGreyMapValue2;
    uint8_t abGreyMapTable[256];
    uint32_t dwValue2380;  // 1 from the metafile decoders
    uint32_t dwValue2384;
    uint32_t dwValue2388;
};

struct SCompositeImage {
    SCompositeImage() : dwSize(sizeof(SCompositeImage)) {}

    uint32_t dwSize;
    CRowIterator itImage;
    CRowIterator itTransparency;
};

// ---- Vector shapes ---------------------------------------------------------
// A shape record has no size field. Its blocks belong to it unless its shared
// flag is set; FreeShape releases them.

// 8-byte colour stops {colour, location, midpoint}; 6-byte opacity stops
// {opacity, 0, location, midpoint}.
struct SGradientData {
    uint8_t bFlag;
    char szName[256];
    uint8_t abReserved257[7];
    double dValue;
    uint32_t nValue16;
    uint32_t anValues[4];
    uint16_t wValue;
    uint16_t wReserved294;
    IBinAccessor* hColorStops;
    IBinAccessor* hOpacityStops;
    uint16_t wColorStopCount;
    uint16_t wOpacityStopCount;
    uint32_t dwReserved308;
};

// One paint: the paint style's own 1500 bytes. Each paint area of a shape is
// 1584 bytes; the containing record keeps its own fields in the last 84.
struct SShapeStyle {
    uint16_t wPaintKinds;  // bit 0 colour, 1 gradient, 2 named paint 1, 3 named paint 2, 4 paint record 3
    uint16_t wReserved2;
    uint32_t dwColor;       // red in the low byte
    uint32_t dwColorExtra;  // the metafile importers set 0xFFFFFFFF
    uint32_t dwReserved12;
    int32_t nGradientNumber;  // 0 or more: the short gradient form
    uint32_t dwReserved20;
    double dGradientShort;
    SGradientData oGradient;
    uint8_t abNamedPaint1[544];
    uint8_t abNamedPaint2[544];
    uint8_t abPaintRecord3[68];
};

struct SShapeDash {
    uint32_t nDashCap1;
    uint8_t bDashCap1Flag;
    uint8_t abReserved5[3];
    double dDashCap1Value1;
    double dDashCap1Value2;
    uint32_t nDashCap2;
    uint8_t bDashCap2Flag;
    uint8_t abReserved29[3];
    double dDashCap2Value1;
    double dDashCap2Value2;
    uint8_t bDashFlag;
    uint8_t abReserved49[3];
    uint32_t nDashCount;
    IBinAccessor* hDashes;  // nDashCount u32 dash and gap lengths
};

// Outline, interior and dash of a path shape, and of a text's format element
// (56 bytes further on there).
struct SStrokeGroup {
    uint8_t bStroked;
    uint8_t abReserved1[7];
    SShapeStyle styStroke;
    uint32_t dwReserved1508;
    uint32_t nStartCap;
    uint8_t bStartCapFlag;
    uint8_t abReserved1517[3];
    double dStartCap1;
    double dStartCap2;
    uint32_t nEndCap;
    uint8_t bEndCapFlag;
    uint8_t abReserved1541[3];
    double dEndCap1;
    double dEndCap2;
    uint32_t nJoin;
    uint32_t dwReserved1564;
    double dMiterLimit;
    double dLineWidth;
    uint8_t bFilled;
    uint8_t abReserved1585[7];
    SShapeStyle styFill;
    uint32_t dwReserved3092;
    uint8_t bDashed;
    uint8_t abReserved3097[7];
    SShapeDash dashStyle;
};

struct SShapeNode {
    double dX;
    double dY;
    double dInX;  // control point of the segment ending here
    double dInY;
    double dOutX;  // control point of the segment starting here
    double dOutY;
    uint8_t bFigureStart;
    uint8_t byReserved49;
    uint16_t wNodeFlags;  // 0x80 closes the figure after this node
    uint32_t dwReserved52;
};

// An element of a text shape: 1 character, 2 format element, 3 text marker.
struct STextElement {
    STextElement() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

    uint32_t nKind;
    uint32_t dwReserved4;
    union {
        uint32_t dwCode;  // kinds 1 and 3: the character (lead byte << 8 | trail byte), or the marker's value
        struct {          // kind 2
            uint8_t bItalic;
            uint8_t bStrikeOut;
            uint8_t bUnderline;
            uint8_t bFormatFlag3;
        };
    };
    uint32_t dwFormatValue12;
    uint8_t bFormatFlag4;
    uint8_t abReserved17[7];
    double dFontHeight;
    uint32_t dwFormatValue32;
    uint32_t nWeight;
    uint32_t nCharSet;
    uint32_t dwReserved44;
    double dCharSpacing;
    double dFormatValue56;
    double dFormatValue64;
    uint32_t dwFormatValue72;
    uint8_t bFormatFlag76;
    char szFaceName[256];
    uint8_t abReserved333[3];
    SStrokeGroup oStrokeGroup;  // the interior paint is the characters' colour
    uint8_t abReserved3500[124];
};

struct SShapeData {
    SShapeData() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

    char szName[256];
    uint32_t nShapeType;  // 1 text; 2, 3, 4, 6, 7 paths; 5 a shape that owns nothing
    uint8_t bShapeFlag1;
    uint8_t bVisible;     // 0: drawn with neither outline nor fill
    uint8_t bShapeFlag0;  // set by the metafile importers on text and stroked paths
    uint8_t byReserved263;
    uint32_t dwShapeValue1;
    uint32_t dwShapeValue2;
    uint32_t cbTypeData;  // 128 for text, 3312 for paths, 8 for type 5
    union {
        uint8_t abTypeData[3308];
        uint32_t dwType5Value;
        struct {  // type 1
            uint32_t dwTextReserved276;
            uint8_t nAlignment;  // 0 left, 1 centre, 2 right
            uint8_t abTextReserved281[3];
            uint32_t dwTextValue1;
            uint32_t dwTextValue2;
            uint32_t dwTextReserved292;
            double adTextMatrix[9];  // row-major placement of the text
            uint8_t bTextFlag;
            uint8_t abTextReserved369[7];
            double dTextValue;
            uint32_t nElementCount;
            IBinAccessor* hElements;  // nElementCount STextElement records
            uint8_t bTextShared;
        };
        struct {  // types 2, 3, 4, 6, 7
            uint32_t dwPathReserved276;
            SStrokeGroup oStrokeGroup;
            uint32_t dwPathReserved3444;
            double adShapeParams[6];
            double adMatrix[9];  // row-major
            uint32_t nNodeCount;
            IBinAccessor* hNodes;  // nNodeCount SShapeNode records
            uint8_t bPathShared;
        };
    };
};

struct SRawWorkLists;

// The camera's description of a raw image and the working values of its
// development, the last part of SImageInfo. Offsets in the comments count from
// the start of SImageInfo. Every f64 sits on an 8-byte boundary of the host's
// layout, which a 32-bit compiler would not keep by itself: the fill members
// hold those places. A file without camera-raw data leaves the record zero;
// wCFARepeatDim1 0 then means "not camera raw".
struct SCameraRawData {
    uint32_t nRawWidth;           // 3864
    uint32_t nRawHeight;
    uint32_t nRawBitsPerSample;   // as the file's tags give it (first value)
    uint32_t nPhotometric;
    uint32_t nSamplesPerPixel;
    char szUniqueCameraModel[256];  // 3884
    char szMake[128];             // 4140
    char szModel[128];            // 4268
    char szText2009[128];         // 4396: text of the kit's raw item 2009
    uint16_t wCFARepeatDim0;      // 4524: columns of the CFA cell, in tag order
    uint16_t wCFARepeatDim1;      // rows; above 0 marks a CFA raw image
    uint16_t wCFAPatternCount;    // at most 16
    uint8_t abCFAPattern[16];     // 4530: 0 red, 1 green, 2 blue, 3 cyan, 4 magenta, 5 yellow, 6 white
    uint16_t wBlackRepeatDim0;    // 4546
    uint16_t wBlackRepeatDim1;
    uint16_t wBlackLevelCount;
    uint32_t adwBlackLevel[16];   // 4552
    uint32_t anAsShotNeutral[3];  // 4616: numerators over nAsShotDenominator
    uint32_t nAsShotDenominator;
    double dAsShotWhiteX;         // 4632; 0 when absent
    double dAsShotWhiteY;
    uint16_t wWhiteRepeatDim0;    // 4648
    uint16_t wWhiteRepeatDim1;
    uint16_t wWhiteLevelCount;
    uint16_t wReserved4654;
    uint32_t adwWhiteLevel[16];   // 4656
    uint16_t wCameraMatrixCount;  // 4720: 9 once settled
    uint8_t abReserved4722[6];
    double adCameraMatrix[12];    // 4728: XYZ to camera, row by row (9 used)
    uint16_t wCalibrationIlluminant1;  // 4824: Exif LightSource code
    uint16_t wColorMatrix1Count;  // 9 to 12
    uint32_t dwReserved4828;
    double adColorMatrix1[12];    // 4832
    uint16_t wCalibrationIlluminant2;  // 4928
    uint16_t wColorMatrix2Count;
    uint32_t dwReserved4932;
    double adColorMatrix2[12];    // 4936
    uint8_t abReserved5032[65600];
    uint16_t wBlackLevel;         // 70632: as the development settles them
    uint16_t wWhiteLevel;
    uint32_t dwReserved70636;
    double dReferenceTemperature; // 70640: kelvin of the white adCameraMatrix belongs to
    double dReferenceWhiteX;      // 70648
    double dReferenceWhiteY;
    double dReferenceWhiteZ;
    uint32_t nBitsPerSample;      // 70672: depth of the image the kit delivered
    uint16_t wCFAColorCount;      // 70676: distinct codes 0 to 6 in the pattern
    uint8_t bCFAHasRGB;           // red, green and blue, at most 4 colours
    uint8_t bCFAHasCMY;           // cyan, magenta and yellow, at most 4 colours
    uint8_t nCFAFourthColor;      // 70680: 7 when none
    uint8_t abReserved70681[7];
    double adWhiteBalance[3];     // 70688: blue, green, red multipliers; 0 until set
    SRawWorkLists* pWorkLists;    // 70712: owned, freed with the record
    uint32_t dwReserved70716;
};

// The host's all-in-one record for the native thumbnail reader.
struct SImageInfo {
    SImageInfo() : nAlphaChannelCount(0), pIptcItems(nullptr), dwReserved3860(0), oCameraRawData() {}

    SGraphicAttributes oAttributes;
    SEncodeParms oEncodeParms;
    SExtendedInfo oExtendedInfo;
    SCreatorData oCreatorData;
    uint32_t nAlphaChannelCount;
    QmmHandle hExifMain;             // the main record of the Exif tree
    CMetadataItemList* pIptcItems;   // borrowed: receives IPTC items while a file is read
    uint32_t dwReserved3860;
    SCameraRawData oCameraRawData;   // 3864
};

// Frees the pixel storage of the layer's four buffers (alternate image, image,
// transparency, mask), writing pending row copies back first. Null: 101.
KFF_API CErrorAutoThrow FreeLayer(SLayerData* layer);
// Releases what a shape owns by its type, unless its shared flag is set. Null: 101.
KFF_API CErrorAutoThrow FreeShape(SShapeData* shape);
// True exactly when the layer has image storage and no transparency storage; false for null.
KFF_API bool IsBackgroundLayer(const SLayerData* layer);
