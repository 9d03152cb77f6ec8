// The Exif tree: fixed-layout records, each in its own memory-manager block,
// linked by block handles. The parser, the serialiser, the kit callbacks, the
// host and CExif all use these layouts, so field order and widths are fixed;
// on a 32-bit target every record has its documented size and offsets
// (tests/layout/exif.cpp). Numbers are in host byte order.
//
// A link or data-block handle is a raw IBinAccessor* that holds one reference.
// Records are allocated zero-filled: every link starts empty and every field
// absent. Bytes between a short value and the next field stay zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory/QMemory.h"

struct tagRational {
    uint32_t numerator;
    uint32_t denominator;
};

struct tagSRational {
    int32_t numerator;
    int32_t denominator;
};

// Scalar field: present flag, then a value of N elements.
template <class T, size_t N = 1>
struct TExifFixed {
    uint32_t bPresent;
    T value[N];
};

// Variable field: present flag, block of nCount elements, element count.
struct SExifVarField {
    uint32_t bPresent;
    IBinAccessor* hData;
    uint32_t nCount;
};

// IFD0; IFD1 and further IFDs follow through hNext, each as an SExifMain.
struct SExifMain {
    IBinAccessor* hNext;
    IBinAccessor* hExifSub;
    IBinAccessor* hGPS;
    IBinAccessor* hThumbRes;
    TExifFixed<uint32_t> ImageWidth;
    TExifFixed<uint32_t> ImageHeight;
    TExifFixed<uint16_t, 3> BitsPerSample;
    TExifFixed<uint16_t> Compression;
    TExifFixed<uint16_t> PhotometricInterpretation;
    TExifFixed<uint16_t> Orientation;
    TExifFixed<uint16_t> SamplesPerPixel;
    TExifFixed<uint16_t> PlanarConfiguration;
    TExifFixed<tagRational> XResolution;
    TExifFixed<tagRational> YResolution;
    TExifFixed<uint16_t> ResolutionUnit;
    SExifVarField StripOffsets;     // u32 elements
    TExifFixed<uint32_t> RowsPerStrip;
    SExifVarField StripByteCounts;  // u32 elements
    // A parsed thumbnail may be present without a block (its count then holds the file offset).
    SExifVarField JpegThumbnailImage;
    TExifFixed<uint32_t> JpegThumbnailSize;
    SExifVarField TransferFunction;  // u16 elements
    TExifFixed<tagRational, 2> WhitePoint;
    TExifFixed<tagRational, 6> PrimaryChromaticities;
    TExifFixed<tagRational, 3> YCbCrCoefficients;
    TExifFixed<uint16_t, 2> YCbCrSubSampling;
    TExifFixed<uint16_t> YCbCrPositioning;
    TExifFixed<tagRational, 6> ReferenceBlackWhite;
    TExifFixed<uint8_t, 20> DateTime;  // "YYYY:MM:DD HH:MM:SS" and a zero
    SExifVarField Description;
    SExifVarField Make;
    SExifVarField Model;
    SExifVarField Software;
    SExifVarField Artist;
    SExifVarField Copyright;
    // UTF-16LE bytes as stored in the file.
    SExifVarField WinXpAuthor;
    SExifVarField WinXpComments;
    SExifVarField WinXpKeywords;
    SExifVarField WinXpSubject;
    SExifVarField WinXpTitle;
    uint8_t bKitExifFlag;  // set by the kit reader, read by the kit writers
    uint8_t byReserved[3];
};

// The Exif sub-IFD.
struct SExifSub {
    IBinAccessor* hNext;
    IBinAccessor* hInterOp;
    IBinAccessor* hMakerNote;
    TExifFixed<uint8_t, 4> ExifVersion;
    TExifFixed<uint8_t, 4> FlashPixVersion;
    TExifFixed<uint16_t> ColorSpace;
    TExifFixed<uint8_t, 4> ComponentsConfiguration;
    TExifFixed<tagRational> CompressedBitsPerPixel;
    TExifFixed<uint32_t> PixelWidth;
    TExifFixed<uint32_t> PixelHeight;
    SExifVarField MakerNote;     // raw bytes of the maker-note accessors
    SExifVarField UserComments;  // 8-byte character-code prefix, then the text
    TExifFixed<uint8_t, 13> RelatedSoundFile;
    TExifFixed<uint8_t, 20> DateTimeOriginal;
    TExifFixed<uint8_t, 20> DateTimeDigitized;
    SExifVarField SubSecTime;
    SExifVarField SubSecTimeOriginal;
    SExifVarField SubSecTimeDigitized;
    TExifFixed<tagRational> ExposureTime;
    TExifFixed<tagRational> FNumber;
    TExifFixed<uint16_t> ExposureProgram;
    SExifVarField SpectralSensitivity;
    SExifVarField ISOSpeedRatings;  // u16 elements
    SExifVarField OECF;
    TExifFixed<tagSRational> ShutterSpeedValue;
    TExifFixed<tagRational> ApertureValue;
    TExifFixed<tagSRational> BrightnessValue;
    TExifFixed<tagSRational> ExposureBiasValue;
    TExifFixed<tagRational> MaxApertureValue;
    TExifFixed<tagRational> SubjectDistance;
    TExifFixed<uint16_t> MeteringMode;
    TExifFixed<uint16_t> LightSource;
    TExifFixed<uint16_t> Flash;
    TExifFixed<tagRational> FocalLength;
    SExifVarField SubjectArea;  // u16 elements
    TExifFixed<tagRational> FlashEnergy;
    SExifVarField SpatialFrequencyResponse;
    TExifFixed<tagRational> FocalPlaneWidth;   // FocalPlaneXResolution
    TExifFixed<tagRational> FocalPlaneHeight;  // FocalPlaneYResolution
    TExifFixed<uint16_t> FocalPlaneResolutionUnit;
    TExifFixed<uint16_t, 2> SubjectLocation;
    TExifFixed<tagRational> ExposureIndex;
    TExifFixed<uint16_t> SensingMethod;
    TExifFixed<uint8_t> FileSource;
    TExifFixed<uint8_t> SceneType;
    SExifVarField CFAPattern;
    TExifFixed<uint16_t> CustomRendered;
    TExifFixed<uint16_t> ExposureMode;
    TExifFixed<uint16_t> WhiteBalance;
    TExifFixed<tagRational> DigitalZoomRatio;
    TExifFixed<uint16_t> FocalLengthIn35mmFilm;
    TExifFixed<uint16_t> SceneCaptureType;
    TExifFixed<uint16_t> GainControl;
    TExifFixed<uint16_t> Contrast;
    TExifFixed<uint16_t> Saturation;
    TExifFixed<uint16_t> Sharpness;
    SExifVarField DeviceSettingDescription;
    TExifFixed<uint16_t> SubjectDistanceRange;
    TExifFixed<uint8_t, 33> ImageUniqueID;
};

// The GPS IFD; fields in tag order (the reference letter before its value).
struct SExifGPS {
    IBinAccessor* hNext;
    TExifFixed<uint8_t, 4> GPSVersion;
    TExifFixed<uint8_t, 2> GPSLatitudeRef;
    TExifFixed<tagRational, 3> GPSLatitude;
    TExifFixed<uint8_t, 2> GPSLongitudeRef;
    TExifFixed<tagRational, 3> GPSLongitude;
    TExifFixed<uint8_t> GPSAltitudeRef;
    TExifFixed<tagRational> GPSAltitude;
    TExifFixed<tagRational, 3> GPSTimeStamp;
    SExifVarField GPSSatellites;
    TExifFixed<uint8_t, 2> GPSStatus;
    TExifFixed<uint8_t, 2> GPSMeasureMode;
    TExifFixed<tagRational> GPSDOP;
    TExifFixed<uint8_t, 2> GPSSpeedRef;
    TExifFixed<tagRational> GPSSpeed;
    TExifFixed<uint8_t, 2> GPSTrackRef;
    TExifFixed<tagRational> GPSTrack;
    TExifFixed<uint8_t, 2> GPSImageDirectionRef;
    TExifFixed<tagRational> GPSImageDirection;
    SExifVarField GPSMapDatum;
    TExifFixed<uint8_t, 2> GPSDestinationLatitudeRef;
    TExifFixed<tagRational, 3> GPSDestinationLatitude;
    TExifFixed<uint8_t, 2> GPSDestinationLongitudeRef;
    TExifFixed<tagRational, 3> GPSDestinationLongitude;
    TExifFixed<uint8_t, 2> GPSDestinationBearingRef;
    TExifFixed<tagRational> GPSDestinationBearing;
    TExifFixed<uint8_t, 2> GPSDestinationDistanceRef;
    TExifFixed<tagRational> GPSDestinationDistance;
    SExifVarField GPSProcessingMethod;
    SExifVarField GPSAreaInformation;
    TExifFixed<uint8_t, 11> GPSDateStamp;  // "YYYY:MM:DD" and a zero
    TExifFixed<uint16_t> GPSDifferential;
};

// The interoperability IFD.
struct SExifInterOp {
    IBinAccessor* hNext;
    TExifFixed<uint8_t, 4> IOIndex;
    TExifFixed<uint8_t, 4> IOVersion;
    SExifVarField IORelatedImageFileFormat;
    TExifFixed<uint32_t> IORelatedImageWidth;
    TExifFixed<uint32_t> IORelatedImageHeight;  // RelatedImageLength
};

// Resolution of the thumbnail (IFD1), filled by the kit reader only.
struct SExifThumbRes {
    TExifFixed<tagRational> XResolution;
    TExifFixed<tagRational> YResolution;
    TExifFixed<uint16_t> ResolutionUnit;
};

// One tag of a maker note that is itself an IFD.
struct SExifMakerNoteEntry {
    uint32_t nReserved;  // 0 as the parser builds it; carried unchanged
    char szName[30];     // name of the value's TIFF type, "UNDEFINED" by default
    uint8_t byReserved[2];
    uint32_t nTag;
    IBinAccessor* hData;
    uint32_t nSize;   // bytes in hData
    uint32_t nType;   // TIFF field type
    uint32_t nCount;  // elements
};

// The maker note of the Exif sub-IFD: raw bytes, or prefix bytes and a list of entries.
struct SExifMakerNote {
    TExifFixed<uint32_t> MakerNoteKind;
    SExifVarField MakerNotePrefix;
    IBinAccessor* hItems;  // array of nItems SExifMakerNoteEntry
    uint16_t nItems;
    uint16_t wReserved;
    SExifVarField MakerNoteData;
};
