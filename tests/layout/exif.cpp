// The Exif tree records: sizes and field offsets on a 32-bit target.
#include <cstddef>

#include "metadata/ExifRecords.h"

// Checks at compile time that the Exif records keep fixed sizes and field offsets; nothing here
// runs, and a mismatch stops the build. The offset checks name a record's fields in memory order,
// so a field that grows past its slot fails at the next field's check, and the size check catches
// growth of the last one. The two rationals and the thumbnail resolution record are checked on
// every target, the rest only where pointers are four bytes wide.
#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
// The type is turned into text and joined to the literal before it, so a failure reads, for
// example, "sizeof SExifMain".
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

// Without pointers: the same on both targets.
KFF_SIZE(tagRational, 8);
KFF_SIZE(tagSRational, 8);
// The spans are 12, 12 and 8 bytes, which add up to 32. SExifMain gives its own XResolution,
// YResolution and ResolutionUnit the same spans, at 84, 96 and 108.
KFF_SIZE(SExifThumbRes, 32);
KFF_OFFSET(SExifThumbRes, XResolution, 0);
KFF_OFFSET(SExifThumbRes, YResolution, 12);
KFF_OFFSET(SExifThumbRes, ResolutionUnit, 24);

#if __SIZEOF_POINTER__ == 4

// Three four-byte slots with no gap: 0, 4 and 8, ending at 12. An eight-byte hData would need
// offset 8 for its alignment and break all three values, hence the pointer-size guard.
KFF_SIZE(SExifVarField, 12);
KFF_OFFSET(SExifVarField, bPresent, 0);
KFF_OFFSET(SExifVarField, hData, 4);
KFF_OFFSET(SExifVarField, nCount, 8);

// Inserting or widening a field shifts every later one, so all the offsets after it and this total
// must change together.
KFF_SIZE(SExifMain, 508);
KFF_OFFSET(SExifMain, hNext, 0);
KFF_OFFSET(SExifMain, hExifSub, 4);
KFF_OFFSET(SExifMain, hGPS, 8);
KFF_OFFSET(SExifMain, hThumbRes, 12);
// The four link handles fill bytes 0 to 15, so the first tag field starts at 16.
KFF_OFFSET(SExifMain, ImageWidth, 16);
KFF_OFFSET(SExifMain, ImageHeight, 24);
KFF_OFFSET(SExifMain, BitsPerSample, 32);
KFF_OFFSET(SExifMain, Compression, 44);
KFF_OFFSET(SExifMain, PhotometricInterpretation, 52);
KFF_OFFSET(SExifMain, Orientation, 60);
KFF_OFFSET(SExifMain, SamplesPerPixel, 68);
KFF_OFFSET(SExifMain, PlanarConfiguration, 76);
KFF_OFFSET(SExifMain, XResolution, 84);
KFF_OFFSET(SExifMain, YResolution, 96);
KFF_OFFSET(SExifMain, ResolutionUnit, 108);
KFF_OFFSET(SExifMain, StripOffsets, 116);
KFF_OFFSET(SExifMain, RowsPerStrip, 128);
KFF_OFFSET(SExifMain, StripByteCounts, 136);
KFF_OFFSET(SExifMain, JpegThumbnailImage, 148);
KFF_OFFSET(SExifMain, JpegThumbnailSize, 160);
KFF_OFFSET(SExifMain, TransferFunction, 168);
// WhitePoint spans 20 bytes, from 180 to 200, where a single resolution spans 12: the extra 8 is
// the size of one more tagRational.
KFF_OFFSET(SExifMain, WhitePoint, 180);
KFF_OFFSET(SExifMain, PrimaryChromaticities, 200);
KFF_OFFSET(SExifMain, YCbCrCoefficients, 252);
KFF_OFFSET(SExifMain, YCbCrSubSampling, 280);
KFF_OFFSET(SExifMain, YCbCrPositioning, 288);
KFF_OFFSET(SExifMain, ReferenceBlackWhite, 296);
KFF_OFFSET(SExifMain, DateTime, 348);
// From here to WinXpTitle the fields are 12 bytes apart, the size of SExifVarField.
KFF_OFFSET(SExifMain, Description, 372);
KFF_OFFSET(SExifMain, Make, 384);
KFF_OFFSET(SExifMain, Model, 396);
KFF_OFFSET(SExifMain, Software, 408);
KFF_OFFSET(SExifMain, Artist, 420);
KFF_OFFSET(SExifMain, Copyright, 432);
KFF_OFFSET(SExifMain, WinXpAuthor, 444);
KFF_OFFSET(SExifMain, WinXpComments, 456);
KFF_OFFSET(SExifMain, WinXpKeywords, 468);
KFF_OFFSET(SExifMain, WinXpSubject, 480);
KFF_OFFSET(SExifMain, WinXpTitle, 492);
// The last four bytes: 504 + 4 gives the 508 checked above.
KFF_OFFSET(SExifMain, bKitExifFlag, 504);

// Three handles come first here, against four in SExifMain, so the tag fields start at 12.
KFF_SIZE(SExifSub, 644);
KFF_OFFSET(SExifSub, hNext, 0);
KFF_OFFSET(SExifSub, hInterOp, 4);
KFF_OFFSET(SExifSub, hMakerNote, 8);
KFF_OFFSET(SExifSub, ExifVersion, 12);
KFF_OFFSET(SExifSub, FlashPixVersion, 20);
KFF_OFFSET(SExifSub, ColorSpace, 28);
KFF_OFFSET(SExifSub, ComponentsConfiguration, 36);
KFF_OFFSET(SExifSub, CompressedBitsPerPixel, 44);
KFF_OFFSET(SExifSub, PixelWidth, 56);
KFF_OFFSET(SExifSub, PixelHeight, 64);
KFF_OFFSET(SExifSub, MakerNote, 72);
KFF_OFFSET(SExifSub, UserComments, 84);
KFF_OFFSET(SExifSub, RelatedSoundFile, 96);
// Both date fields span 24 bytes, as DateTime does in SExifMain (348 to 372).
KFF_OFFSET(SExifSub, DateTimeOriginal, 116);
KFF_OFFSET(SExifSub, DateTimeDigitized, 140);
KFF_OFFSET(SExifSub, SubSecTime, 164);
KFF_OFFSET(SExifSub, SubSecTimeOriginal, 176);
KFF_OFFSET(SExifSub, SubSecTimeDigitized, 188);
KFF_OFFSET(SExifSub, ExposureTime, 200);
KFF_OFFSET(SExifSub, FNumber, 212);
KFF_OFFSET(SExifSub, ExposureProgram, 224);
KFF_OFFSET(SExifSub, SpectralSensitivity, 232);
KFF_OFFSET(SExifSub, ISOSpeedRatings, 244);
KFF_OFFSET(SExifSub, OECF, 256);
KFF_OFFSET(SExifSub, ShutterSpeedValue, 268);
KFF_OFFSET(SExifSub, ApertureValue, 280);
KFF_OFFSET(SExifSub, BrightnessValue, 292);
KFF_OFFSET(SExifSub, ExposureBiasValue, 304);
KFF_OFFSET(SExifSub, MaxApertureValue, 316);
KFF_OFFSET(SExifSub, SubjectDistance, 328);
KFF_OFFSET(SExifSub, MeteringMode, 340);
KFF_OFFSET(SExifSub, LightSource, 348);
KFF_OFFSET(SExifSub, Flash, 356);
KFF_OFFSET(SExifSub, FocalLength, 364);
KFF_OFFSET(SExifSub, SubjectArea, 376);
KFF_OFFSET(SExifSub, FlashEnergy, 388);
KFF_OFFSET(SExifSub, SpatialFrequencyResponse, 400);
KFF_OFFSET(SExifSub, FocalPlaneWidth, 412);
KFF_OFFSET(SExifSub, FocalPlaneHeight, 424);
KFF_OFFSET(SExifSub, FocalPlaneResolutionUnit, 436);
KFF_OFFSET(SExifSub, SubjectLocation, 444);
KFF_OFFSET(SExifSub, ExposureIndex, 452);
KFF_OFFSET(SExifSub, SensingMethod, 464);
KFF_OFFSET(SExifSub, FileSource, 472);
KFF_OFFSET(SExifSub, SceneType, 480);
KFF_OFFSET(SExifSub, CFAPattern, 488);
KFF_OFFSET(SExifSub, CustomRendered, 500);
KFF_OFFSET(SExifSub, ExposureMode, 508);
KFF_OFFSET(SExifSub, WhiteBalance, 516);
KFF_OFFSET(SExifSub, DigitalZoomRatio, 524);
KFF_OFFSET(SExifSub, FocalLengthIn35mmFilm, 536);
KFF_OFFSET(SExifSub, SceneCaptureType, 544);
KFF_OFFSET(SExifSub, GainControl, 552);
KFF_OFFSET(SExifSub, Contrast, 560);
KFF_OFFSET(SExifSub, Saturation, 568);
KFF_OFFSET(SExifSub, Sharpness, 576);
KFF_OFFSET(SExifSub, DeviceSettingDescription, 584);
KFF_OFFSET(SExifSub, SubjectDistanceRange, 596);
// No later offset bounds this field; only the record size does, leaving it 644 - 604 = 40 bytes
// including any padding.
KFF_OFFSET(SExifSub, ImageUniqueID, 604);

// hNext is the only handle ahead of the tag fields, so they start at 4.
KFF_SIZE(SExifGPS, 404);
KFF_OFFSET(SExifGPS, hNext, 0);
KFF_OFFSET(SExifGPS, GPSVersion, 4);
KFF_OFFSET(SExifGPS, GPSLatitudeRef, 12);
// The span is 28 bytes, 20 to 48: four bytes plus three 8-byte rationals, as Exif stores degrees,
// minutes and seconds. GPSLongitude, GPSTimeStamp and both destination coordinates have the same
// span.
KFF_OFFSET(SExifGPS, GPSLatitude, 20);
KFF_OFFSET(SExifGPS, GPSLongitudeRef, 48);
KFF_OFFSET(SExifGPS, GPSLongitude, 56);
KFF_OFFSET(SExifGPS, GPSAltitudeRef, 84);
KFF_OFFSET(SExifGPS, GPSAltitude, 92);
KFF_OFFSET(SExifGPS, GPSTimeStamp, 104);
KFF_OFFSET(SExifGPS, GPSSatellites, 132);
KFF_OFFSET(SExifGPS, GPSStatus, 144);
KFF_OFFSET(SExifGPS, GPSMeasureMode, 152);
KFF_OFFSET(SExifGPS, GPSDOP, 160);
KFF_OFFSET(SExifGPS, GPSSpeedRef, 172);
KFF_OFFSET(SExifGPS, GPSSpeed, 180);
KFF_OFFSET(SExifGPS, GPSTrackRef, 192);
KFF_OFFSET(SExifGPS, GPSTrack, 200);
KFF_OFFSET(SExifGPS, GPSImageDirectionRef, 212);
KFF_OFFSET(SExifGPS, GPSImageDirection, 220);
KFF_OFFSET(SExifGPS, GPSMapDatum, 232);
KFF_OFFSET(SExifGPS, GPSDestinationLatitudeRef, 244);
KFF_OFFSET(SExifGPS, GPSDestinationLatitude, 252);
KFF_OFFSET(SExifGPS, GPSDestinationLongitudeRef, 280);
KFF_OFFSET(SExifGPS, GPSDestinationLongitude, 288);
KFF_OFFSET(SExifGPS, GPSDestinationBearingRef, 316);
KFF_OFFSET(SExifGPS, GPSDestinationBearing, 324);
KFF_OFFSET(SExifGPS, GPSDestinationDistanceRef, 336);
KFF_OFFSET(SExifGPS, GPSDestinationDistance, 344);
KFF_OFFSET(SExifGPS, GPSProcessingMethod, 356);
KFF_OFFSET(SExifGPS, GPSAreaInformation, 368);
KFF_OFFSET(SExifGPS, GPSDateStamp, 380);
KFF_OFFSET(SExifGPS, GPSDifferential, 396);

// The last field starts at 40 and has the remaining 8 bytes.
KFF_SIZE(SExifInterOp, 48);
KFF_OFFSET(SExifInterOp, hNext, 0);
KFF_OFFSET(SExifInterOp, IOIndex, 4);
KFF_OFFSET(SExifInterOp, IOVersion, 12);
KFF_OFFSET(SExifInterOp, IORelatedImageFileFormat, 20);
KFF_OFFSET(SExifInterOp, IORelatedImageWidth, 32);
KFF_OFFSET(SExifInterOp, IORelatedImageHeight, 40);

// Unlike the four records before it, this one does not begin with hNext; MakerNoteKind is at
// offset 0.
KFF_SIZE(SExifMakerNote, 40);
KFF_OFFSET(SExifMakerNote, MakerNoteKind, 0);
KFF_OFFSET(SExifMakerNote, MakerNotePrefix, 8);
KFF_OFFSET(SExifMakerNote, hItems, 20);
KFF_OFFSET(SExifMakerNote, nItems, 24);
KFF_OFFSET(SExifMakerNote, MakerNoteData, 28);

// This size is also the step between neighbouring entries in an array, so a change would move
// every entry after the first.
KFF_SIZE(SExifMakerNoteEntry, 56);
KFF_OFFSET(SExifMakerNoteEntry, nReserved, 0);
// The name has 32 bytes in the record itself, 4 to 36; a longer buffer would push nTag and
// everything after it.
KFF_OFFSET(SExifMakerNoteEntry, szName, 4);
KFF_OFFSET(SExifMakerNoteEntry, nTag, 36);
KFF_OFFSET(SExifMakerNoteEntry, hData, 40);
KFF_OFFSET(SExifMakerNoteEntry, nSize, 44);
KFF_OFFSET(SExifMakerNoteEntry, nType, 48);
KFF_OFFSET(SExifMakerNoteEntry, nCount, 52);

#endif
