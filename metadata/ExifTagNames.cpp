/*
 * Turns a directory group of the imaging kit and a tag number into the tag's name, using constant
 * tables of name, number and item flag. One function picks the table for a group and hands out a
 * view of it; the name lookup searches that view from the top. The tables are kept apart because
 * tag numbers repeat between directories: 1 is GPSLatitudeRef in the GPS table and
 * InteroperabilityIndex in the interoperability table.
 */
#include "metadata/ExifTagNames.h"

#include "platform/imagingkit/ImagingKit.h"

namespace {

// IFD0, and IFD1 with the thumbnail's tags.
constexpr SExifTagName kMainNames[] = {
    {"ImageDescription", 270, true}, {"Make", 271, true}, {"Model", 272, true}, {"Software", 305, true},
    {"Artist", 315, true}, {"Copyright", 33432, true}, {"WinXpAuthor", 40093, true}, {"WinXpComments", 40092, true},
    {"WinXpKeywords", 40094, true}, {"WinXpSubject", 40095, true}, {"WinXpTitle", 40091, true},
    {"ImageWidth", 256, true}, {"ImageHeight", 257, true}, {"BitsPerSample", 258, true}, {"Compression", 259, true},
    {"PhotometricInterpretation", 262, true}, {"Orientation", 274, true}, {"SamplesPerPixel", 277, true},
    {"PlanarConfiguration", 284, true}, {"YCbCrSubSampling", 530, true}, {"YCbCrCoefficients", 529, true},
    {"YCbCrPositioning", 531, true}, {"XResolution", 282, true}, {"YResolution", 283, true},
    {"ResolutionUnit", 296, true}, {"TransferFunction", 301, true}, {"WhitePoint", 318, true},
    {"ReferenceBlackWhite", 532, true}, {"PrimaryChromaticities", 319, true}, {"DateTime", 306, false},
    {"StripOffsets", 273, false}, {"RowsPerStrip", 278, false}, {"StripByteCounts", 279, false},
    {"NewSubfileType", 254, false}, {"DocumentName", 269, false}, {"JPEGInterchangeFormat", 513, false},
    {"JPEGInterchangeFormatLength", 514, false}, {"XMLPacket", 700, false}, {"IPTC-NAA", 33723, false},
    {"ImageResources", 34377, false}, {"ExifOffset", 34665, false}, {"ICCProfile", 34675, false},
    {"GPSInfo", 34853, false}, {"HostComputer", 316, false}, {"PageName", 285, false}, {"XPosition", 286, false},
    {"YPosition", 287, false}, {"ColorMap", 320, false}, {"ExtraSamples", 338, false}, {"SampleFormat", 339, false},
    {"TileWidth", 322, false}, {"TileLength", 323, false}, {"TileOffsets", 324, false},
    {"TileByteCounts", 325, false}, {"Predictor", 317, false}, {"FillOrder", 266, false},
    {"PageNumber", 297, false},
};

// The Exif IFD.
constexpr SExifTagName kSubNames[] = {
    {"ExifVersion", 36864, true}, {"FlashPixVersion", 40960, true}, {"ColorSpace", 40961, true},
    {"PixelXDimension", 40962, true}, {"PixelYDimension", 40963, true}, {"ComponentsConfiguration", 37121, true},
    {"CompressedBitsPerPixel", 37122, true}, {"UserComment", 37510, true}, {"RelatedSoundFile", 40964, true},
    {"FileSource", 41728, true}, {"DateTimeOriginal", 36867, true}, {"DateTimeDigitized", 36868, true},
    {"SubsecTime", 37520, true}, {"SubsecTimeOriginal", 37521, true}, {"SubsecTimeDigitized", 37522, true},
    {"ExposureTime", 33434, true}, {"ExposureIndex", 41493, true}, {"ExposureBiasValue", 37380, true},
    {"ExposureProgram", 34850, true}, {"ShutterSpeedValue", 37377, true}, {"ApertureValue", 37378, true},
    {"MaxApertureValue", 37381, true}, {"BrightnessValue", 37379, true}, {"SubjectDistance", 37382, true},
    {"SubjectLocation", 41492, true}, {"MeteringMode", 37383, true}, {"LightSource", 37384, true},
    {"Flash", 37385, true}, {"FlashEnergy", 41483, true}, {"FocalLength", 37386, true}, {"FNumber", 33437, true},
    {"ISOSpeedRatings", 34855, true}, {"OECF", 34856, true}, {"SpatialFrequencyResponse", 41484, true},
    {"FocalPlaneXResolution", 41486, true}, {"FocalPlaneYResolution", 41487, true},
    {"FocalPlaneResolutionUnit", 41488, true}, {"SensingMethod", 41495, true}, {"SceneType", 41729, true},
    {"CFAPattern", 41730, true}, {"SubjectArea", 37396, true}, {"CustomRendered", 41985, true},
    {"ExposureMode", 41986, true}, {"WhiteBalance", 41987, true}, {"DigitalZoomRatio", 41988, true},
    {"FocalLengthIn35mmFilm", 41989, true}, {"SceneCaptureType", 41990, true}, {"GainControl", 41991, true},
    {"Contrast", 41992, true}, {"Saturation", 41993, true}, {"Sharpness", 41994, true},
    {"DeviceSettingDescription", 41995, true}, {"SubjectDistanceRange", 41996, true},
    {"ImageUniqueID", 42016, false}, {"SpectralSensitivity", 34852, false}, {"MakerNote", 37500, false},
    {"InteropOffset", 40965, false}, {"SensitivityType", 34864, false}, {"OffsetTime", 36880, false},
    {"OffsetTimeOriginal", 36881, false}, {"OffsetTimeDigitized", 36882, false}, {"CameraOwnerName", 42032, false},
    {"BodySerialNumber", 42033, false}, {"LensSpecification", 42034, false}, {"LensMake", 42035, false},
    {"LensModel", 42036, false}, {"LensSerialNumber", 42037, false}, {"Gamma", 42240, false},
    {"CompositeImage", 42080, false}, {"RecommendedExposureIndex", 34866, false}, {"ISOSpeed", 34867, false},
};

// The GPS IFD: each value before its reference letter.
constexpr SExifTagName kGpsNames[] = {
    {"GPSVersionID", 0, true}, {"GPSLatitude", 2, true}, {"GPSLatitudeRef", 1, true}, {"GPSLongitude", 4, true},
    {"GPSLongitudeRef", 3, true}, {"GPSAltitude", 6, true}, {"GPSAltitudeRef", 5, true}, {"GPSTimeStamp", 7, true},
    {"GPSSatellites", 8, true}, {"GPSMapDatum", 18, true}, {"GPSStatus", 9, true}, {"GPSMeasureMode", 10, true},
    {"GPSDOP", 11, true}, {"GPSSpeed", 13, true}, {"GPSSpeedRef", 12, true}, {"GPSTrack", 15, true},
    {"GPSTrackRef", 14, true}, {"GPSImgDirection", 17, true}, {"GPSImgDirectionRef", 16, true},
    {"GPSDestLatitude", 20, true}, {"GPSDestLatitudeRef", 19, true}, {"GPSDestLongitude", 22, true},
    {"GPSDestLongitudeRef", 21, true}, {"GPSDestBearing", 24, true}, {"GPSDestBearingRef", 23, true},
    {"GPSDestDistance", 26, true}, {"GPSDestDistanceRef", 25, true}, {"GPSProcessingMethod", 27, true},
    {"GPSAreaInformation", 28, true}, {"GPSDateStamp", 29, true}, {"GPSDifferential", 30, true},
    {"GPSHPositioningError", 31, false},
};

// The interoperability IFD.
constexpr SExifTagName kInteropNames[] = {
    {"InteroperabilityIndex", 1, true}, {"InteroperabilityVersion", 2, true},
    {"RelatedImageFileFormat", 4096, true}, {"RelatedImageWidth", 4097, true}, {"RelatedImageLength", 4098, true},
};

}  // namespace

// The span views a constant array of this file, so it stays valid for the whole run and callers
// have nothing to free. Its length comes from the array type: a row added to a table is seen at
// once, with no count to update.
std::span<const SExifTagName> ExifTagNames(int group) {
    switch (group) {
        // Both image directories share one table, so a thumbnail tag such as 513 has its name
        // under IFD0 as well as under IFD1.
        case kit::kGroupIfd0:
        // The item flag does not follow the written flag in kMainTags: DateTime (306) is written
        // through its row there, yet is no item here.
        case kit::kGroupIfd1: return kMainNames;
        // Rows that are not items still serve the name lookup: MakerNote (37500) is found here
        // although its flag is false.
        case kit::kGroupExifIfd: return kSubNames;
        // Row order matters to whoever walks the items and is not that of kGPSTags: GPSMapDatum
        // (18) stands right after GPSSatellites (8) here, but after GPSImageDirectionRef (16)
        // there.
        case kit::kGroupGpsIfd: return kGpsNames;
        case kit::kGroupInteropIfd: return kInteropNames;
        // An unknown group gives an empty span and no error, so a loop over it runs zero times.
        default: return {};
    }
}

// The result is a string literal, which callers may keep and must not free. The group decides the
// answer: tag 2 is GPSLatitude in the GPS group and InteroperabilityVersion in the
// interoperability group.
const char* ExifTagName(int group, uint32_t tag) {
    // The search is linear because the rows are not sorted by number. The compare widens the
    // 16-bit wTag to the 32 bits of tag, so 65537 matches no row instead of being cut down to 1.
    for (const SExifTagName& row : ExifTagNames(group))
        if (row.wTag == tag) return row.pszName;
    // Reached for an unknown tag and an unknown group alike, so callers must test for null before
    // using the name as text.
    return nullptr;
}
