// The 290 virtual operations of CExif stand in their fixed slot order; the
// host's binaries call them by position.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "metadata/CExif.h"
#include "metadata/CExifAccess.h"

namespace {

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the
// byte offset of its entry in the table of virtual operations.
template <class F>
long SlotOf(F member) {
    // A member pointer here is two words, 16 bytes on a 64-bit target. An ABI with another layout
    // stops the build at this assertion, before the copy below could read the wrong bytes as a
    // slot number. It also turns away plain function pointers, which are one word long.
    static_assert(sizeof(F) == 2 * sizeof(void*));
    // Mirrors the two words of the member pointer under the ABI named above. The order of the
    // fields matters, because the bytes are copied over them as they stand.
    struct {
        uintptr_t ptr;
        // The adjustment applied to the object pointer in a call. Nothing reads it here; it gives
        // the struct the full size of a member pointer, so the copy fills both words.
        ptrdiff_t adj;
    } raw;
    // The language has no cast from a member pointer to an integer, so the representation is
    // copied out as bytes.
    std::memcpy(&raw, &member, sizeof raw);
    // A non-virtual member holds the plain address of its function in this word, with the low bit
    // clear. The result -1 can never equal an index in the list below, so an operation that loses
    // its virtual keyword fails the slot test too.
    if ((raw.ptr & 1) == 0) return -1;  // not virtual
    // Takes off the flag and divides by the size of one table entry. For GetMake in slot 14 the
    // entry lies at byte 14 * 8 = 112, the word holds 113, and (113 - 1) / 8 gives 14 again.
    return static_cast<long>((raw.ptr - 1) / sizeof(void*));
}

using Text = CErrorAutoThrow (CExif::*)(CString&);
using CopyTwo = CErrorAutoThrow (CExif::*)(const QmmHandle&, QmmHandle&) const;
using CopyOne = CErrorAutoThrow (CExif::*)(QmmHandle&) const;

// The order of the lines in this body is the expectation itself: an operation's index in the list
// is the slot it must have. A line moved, added or dropped here shifts the expected slot of
// everything after it, so the list may change only together with the table the binaries rely on.
TEST(CExifSlots, EveryOperationStandsAtItsSlot) {
    // Pairs a label for the failure message with the slot read from the member pointer. The
    // expected slot is not stored, since it is the index of the pair.
    std::vector<std::pair<const char*, long>> slots;
// A macro and not a function, because each member pointer has its own type and SlotOf must be
// instantiated for it. An overloaded name cannot be deduced, so overloads are passed through a
// cast that picks one signature.
#define S(name, member) slots.emplace_back(name, SlotOf(member))
    // These pointers come from an array in CExifAccess instead of being named here, and they share
    // one label, so a failure among them is told apart by the expected index. The array must yield
    // eight entries, for slots 0 to 7: with the six operations that follow, that brings GetMake to
    // slot 14.
    for (const auto op : CExifAccess::kRecordOperations) slots.emplace_back("record test or check", SlotOf(op));
    // Slots 8 and 9 hold the getter and setter of the main record; the four copy operations take
    // 10 to 13.
    S("GetExifMain", &CExif::GetExifMain);
    S("PutExifMain", &CExif::PutExifMain);
    // The cast chooses between two overloads of one name. The form with a source and a destination
    // stands before the form with a destination alone, here and for DeepCopy, so swapping the two
    // declarations in the class would swap slots 10 and 11.
    S("CopyExifMain(2)", static_cast<CopyTwo>(&CExif::CopyExifMain));
    S("CopyExifMain(1)", static_cast<CopyOne>(&CExif::CopyExifMain));
    S("DeepCopy(2)", static_cast<CopyTwo>(&CExif::DeepCopy));
    S("DeepCopy(1)", static_cast<CopyOne>(&CExif::DeepCopy));
    // 14-48
    S("GetMake", &CExif::GetMake);
    S("GetModel", &CExif::GetModel);
    S("GetSoftware", &CExif::GetSoftware);
    S("GetArtist", &CExif::GetArtist);
    S("GetCopyright", &CExif::GetCopyright);
    S("GetDateTime", &CExif::GetDateTime);
    S("GetDescription", &CExif::GetDescription);
    S("GetImageWidth", &CExif::GetImageWidth);
    S("GetImageHeight", &CExif::GetImageHeight);
    S("GetBitsPerSample", &CExif::GetBitsPerSample);
    S("GetSamplesPerPixel", &CExif::GetSamplesPerPixel);
    S("GetCompression", &CExif::GetCompression);
    S("GetCompressionString", &CExif::GetCompressionString);
    S("GetPlanarConfiguration", &CExif::GetPlanarConfiguration);
    S("GetPlanarConfigurationString", &CExif::GetPlanarConfigurationString);
    S("GetOrientation", &CExif::GetOrientation);
    // The overload that takes the value as an argument has slot 30, ahead of the one that takes
    // only the string, in slot 31. Both share a name, so only the casts tell them apart.
    S("GetOrientationString(value)",
      static_cast<CErrorAutoThrow (CExif::*)(CString&, int)>(&CExif::GetOrientationString));
    S("GetOrientationString", static_cast<Text>(&CExif::GetOrientationString));
    S("GetPhotometricInterpretation", &CExif::GetPhotometricInterpretation);
    S("GetPhotometricInterpretationString", &CExif::GetPhotometricInterpretationString);
    S("GetXResolution", &CExif::GetXResolution);
    S("GetXResolutionString", &CExif::GetXResolutionString);
    S("GetYResolution", &CExif::GetYResolution);
    S("GetYResolutionString", &CExif::GetYResolutionString);
    S("GetResolutionUnit", &CExif::GetResolutionUnit);
    S("GetResolutionUnitString", &CExif::GetResolutionUnitString);
    S("GetReferenceBlackWhite", &CExif::GetReferenceBlackWhite);
    S("GetWhitePoint", &CExif::GetWhitePoint);
    S("GetPrimaryChromaticities", &CExif::GetPrimaryChromaticities);
    S("GetYCbCr", &CExif::GetYCbCr);
    S("GetStripOffsets", &CExif::GetStripOffsets);
    S("GetRowsPerStrip", &CExif::GetRowsPerStrip);
    S("GetStripByteCounts", &CExif::GetStripByteCounts);
    S("GetJpegThumbnailSize", &CExif::GetJpegThumbnailSize);
    S("GetJpegThumbnailImage", &CExif::GetJpegThumbnailImage);
    // 49-75
    S("PutMake", &CExif::PutMake);
    // The setters keep the order of the getters, but the eight text getters of the group have no
    // setter, so 35 getters face 27 setters. The distance between a getter and its setter
    // therefore shrinks along the group: GetMake is 14 and PutMake 49, 35 apart, while
    // GetJpegThumbnailImage is 48 and PutJpegThumbnailImage 75, only 27 apart.
    S("PutModel", &CExif::PutModel);
    S("PutSoftware", &CExif::PutSoftware);
    S("PutArtist", &CExif::PutArtist);
    S("PutCopyright", &CExif::PutCopyright);
    S("PutDateTime", &CExif::PutDateTime);
    S("PutDescription", &CExif::PutDescription);
    S("PutImageWidth", &CExif::PutImageWidth);
    S("PutImageHeight", &CExif::PutImageHeight);
    S("PutBitsPerSample", &CExif::PutBitsPerSample);
    S("PutSamplesPerPixel", &CExif::PutSamplesPerPixel);
    S("PutCompression", &CExif::PutCompression);
    S("PutPlanarConfiguration", &CExif::PutPlanarConfiguration);
    S("PutOrientation", &CExif::PutOrientation);
    S("PutPhotometricInterpretation", &CExif::PutPhotometricInterpretation);
    S("PutXResolution", &CExif::PutXResolution);
    S("PutYResolution", &CExif::PutYResolution);
    S("PutResolutionUnit", &CExif::PutResolutionUnit);
    S("PutReferenceBlackWhite", &CExif::PutReferenceBlackWhite);
    S("PutWhitePoint", &CExif::PutWhitePoint);
    S("PutPrimaryChromaticities", &CExif::PutPrimaryChromaticities);
    S("PutYCbCr", &CExif::PutYCbCr);
    S("PutStripOffsets", &CExif::PutStripOffsets);
    S("PutRowsPerStrip", &CExif::PutRowsPerStrip);
    S("PutStripByteCounts", &CExif::PutStripByteCounts);
    S("PutJpegThumbnailSize", &CExif::PutJpegThumbnailSize);
    S("PutJpegThumbnailImage", &CExif::PutJpegThumbnailImage);
    // 76-158
    S("GetExifVersion", &CExif::GetExifVersion);
    S("GetFlashPixVersion", &CExif::GetFlashPixVersion);
    S("GetPixelWidth", &CExif::GetPixelWidth);
    S("GetPixelHeight", &CExif::GetPixelHeight);
    S("GetComponentsConfiguration", &CExif::GetComponentsConfiguration);
    // In this group too a text getter stands directly after the getter of the value it renders, so
    // each such pair takes two neighbouring slots, here 80 and 81.
    S("GetComponentsConfigurationString", &CExif::GetComponentsConfigurationString);
    S("GetCompressedBitsPerPixel", &CExif::GetCompressedBitsPerPixel);
    S("GetColorSpace", &CExif::GetColorSpace);
    S("GetColorSpaceString", &CExif::GetColorSpaceString);
    S("GetDateTimeOriginal", &CExif::GetDateTimeOriginal);
    S("GetDateTimeDigitized", &CExif::GetDateTimeDigitized);
    S("GetSubSecTime", &CExif::GetSubSecTime);
    S("GetSubSecTimeOriginal", &CExif::GetSubSecTimeOriginal);
    S("GetSubSecTimeDigitized", &CExif::GetSubSecTimeDigitized);
    S("GetMakerNote", &CExif::GetMakerNote);
    S("GetUserComments", &CExif::GetUserComments);
    S("GetRelatedSoundFile", &CExif::GetRelatedSoundFile);
    S("GetExposureProgram", &CExif::GetExposureProgram);
    S("GetExposureProgramString", &CExif::GetExposureProgramString);
    S("GetSceneType", &CExif::GetSceneType);
    S("GetSceneTypeString", &CExif::GetSceneTypeString);
    S("GetExposureIndex", &CExif::GetExposureIndex);
    // This getter and the next three, slots 98 to 101, have no text getter beside them in the
    // table. Their String forms are ordinary members, which the second test checks. Making one of
    // them virtual next to its value getter would push GetFNumber from 102 to 103 and move
    // everything after it.
    S("GetExposureBiasValue", &CExif::GetExposureBiasValue);
    S("GetBrightnessValue", &CExif::GetBrightnessValue);
    S("GetSubjectDistance", &CExif::GetSubjectDistance);
    S("GetExposureTime", &CExif::GetExposureTime);
    S("GetFNumber", &CExif::GetFNumber);
    S("GetApertureValue", &CExif::GetApertureValue);
    S("GetApertureValueString", &CExif::GetApertureValueString);
    S("GetMaxApertureValue", &CExif::GetMaxApertureValue);
    S("GetMaxApertureValueString", &CExif::GetMaxApertureValueString);
    S("GetShutterSpeedValue", &CExif::GetShutterSpeedValue);
    S("GetShutterSpeedValueString", &CExif::GetShutterSpeedValueString);
    S("GetFocalLength", &CExif::GetFocalLength);
    S("GetFocalLengthString", &CExif::GetFocalLengthString);
    S("GetFlash", &CExif::GetFlash);
    S("GetFlashString", &CExif::GetFlashString);
    S("GetFlashEnergy", &CExif::GetFlashEnergy);
    S("GetFlashEnergyString", &CExif::GetFlashEnergyString);
    S("GetFocalPlaneWidth", &CExif::GetFocalPlaneWidth);
    S("GetFocalPlaneWidthString", &CExif::GetFocalPlaneWidthString);
    S("GetFocalPlaneHeight", &CExif::GetFocalPlaneHeight);
    S("GetFocalPlaneHeightString", &CExif::GetFocalPlaneHeightString);
    S("GetFocalPlaneResolutionUnit", &CExif::GetFocalPlaneResolutionUnit);
    S("GetFocalPlaneResolutionUnitString", &CExif::GetFocalPlaneResolutionUnitString);
    S("GetISOSpeedRatings", &CExif::GetISOSpeedRatings);
    S("GetOECF", &CExif::GetOECF);
    S("GetSpectralSensitivity", &CExif::GetSpectralSensitivity);
    S("GetSpatialFrequencyResponse", &CExif::GetSpatialFrequencyResponse);
    S("GetLightSource", &CExif::GetLightSource);
    S("GetLightSourceString", &CExif::GetLightSourceString);
    S("GetMeteringMode", &CExif::GetMeteringMode);
    S("GetMeteringModeString", &CExif::GetMeteringModeString);
    S("GetSensingMethod", &CExif::GetSensingMethod);
    S("GetSensingMethodString", &CExif::GetSensingMethodString);
    S("GetFileSource", &CExif::GetFileSource);
    S("GetFileSourceString", &CExif::GetFileSourceString);
    S("GetCFAPattern", &CExif::GetCFAPattern);
    S("GetSubjectArea", &CExif::GetSubjectArea);
    S("GetCustomRendered", &CExif::GetCustomRendered);
    S("GetCustomRenderedString", &CExif::GetCustomRenderedString);
    S("GetExposureMode", &CExif::GetExposureMode);
    S("GetExposureModeString", &CExif::GetExposureModeString);
    S("GetWhiteBalance", &CExif::GetWhiteBalance);
    S("GetWhiteBalanceString", &CExif::GetWhiteBalanceString);
    S("GetDigitalZoomRatio", &CExif::GetDigitalZoomRatio);
    S("GetDigitalZoomRatioString", &CExif::GetDigitalZoomRatioString);
    S("GetFocalLengthIn35mmFilm", &CExif::GetFocalLengthIn35mmFilm);
    S("GetFocalLengthIn35mmFilmString", &CExif::GetFocalLengthIn35mmFilmString);
    S("GetSceneCaptureType", &CExif::GetSceneCaptureType);
    S("GetSceneCaptureTypeString", &CExif::GetSceneCaptureTypeString);
    S("GetGainControl", &CExif::GetGainControl);
    S("GetGainControlString", &CExif::GetGainControlString);
    S("GetContrast", &CExif::GetContrast);
    S("GetContrastString", &CExif::GetContrastString);
    S("GetSaturation", &CExif::GetSaturation);
    S("GetSaturationString", &CExif::GetSaturationString);
    S("GetSharpness", &CExif::GetSharpness);
    S("GetSharpnessString", &CExif::GetSharpnessString);
    S("GetDeviceSettingDescription", &CExif::GetDeviceSettingDescription);
    S("GetSubjectDistanceRange", &CExif::GetSubjectDistanceRange);
    S("GetSubjectDistanceRangeString", &CExif::GetSubjectDistanceRangeString);
    S("GetImageUniqueID", &CExif::GetImageUniqueID);
    // 159-212
    S("PutExifVersion", &CExif::PutExifVersion);
    S("PutFlashPixVersion", &CExif::PutFlashPixVersion);
    S("PutPixelWidth", &CExif::PutPixelWidth);
    S("PutPixelHeight", &CExif::PutPixelHeight);
    S("PutComponentsConfiguration", &CExif::PutComponentsConfiguration);
    S("PutCompressedBitsPerPixel", &CExif::PutCompressedBitsPerPixel);
    S("PutColorSpace", &CExif::PutColorSpace);
    S("PutDateTimeOriginal", &CExif::PutDateTimeOriginal);
    S("PutDateTimeDigitized", &CExif::PutDateTimeDigitized);
    S("PutSubSecTime", &CExif::PutSubSecTime);
    S("PutSubSecTimeOriginal", &CExif::PutSubSecTimeOriginal);
    S("PutSubSecTimeDigitized", &CExif::PutSubSecTimeDigitized);
    S("PutMakerNote", &CExif::PutMakerNote);
    S("PutUserComments", &CExif::PutUserComments);
    S("PutRelatedSoundFile", &CExif::PutRelatedSoundFile);
    S("PutExposureProgram", &CExif::PutExposureProgram);
    S("PutSceneType", &CExif::PutSceneType);
    S("PutExposureIndex", &CExif::PutExposureIndex);
    S("PutExposureBiasValue", &CExif::PutExposureBiasValue);
    S("PutBrightnessValue", &CExif::PutBrightnessValue);
    // No setter for the subject distance stands here, though its getter has slot 100.
    // PutExposureTime follows PutBrightnessValue directly, in slots 179 and 178. With the 28 text
    // getters also lacking setters, 83 getters become 54 setters.
    S("PutExposureTime", &CExif::PutExposureTime);
    S("PutFNumber", &CExif::PutFNumber);
    S("PutApertureValue", &CExif::PutApertureValue);
    S("PutMaxApertureValue", &CExif::PutMaxApertureValue);
    S("PutShutterSpeedValue", &CExif::PutShutterSpeedValue);
    S("PutFocalLength", &CExif::PutFocalLength);
    S("PutFlash", &CExif::PutFlash);
    S("PutFlashEnergy", &CExif::PutFlashEnergy);
    S("PutFocalPlaneWidth", &CExif::PutFocalPlaneWidth);
    S("PutFocalPlaneHeight", &CExif::PutFocalPlaneHeight);
    S("PutFocalPlaneResolutionUnit", &CExif::PutFocalPlaneResolutionUnit);
    S("PutISOSpeedRatings", &CExif::PutISOSpeedRatings);
    S("PutOECF", &CExif::PutOECF);
    S("PutSpectralSensitivity", &CExif::PutSpectralSensitivity);
    S("PutSpatialFrequencyResponse", &CExif::PutSpatialFrequencyResponse);
    S("PutLightSource", &CExif::PutLightSource);
    S("PutMeteringMode", &CExif::PutMeteringMode);
    S("PutSensingMethod", &CExif::PutSensingMethod);
    S("PutFileSource", &CExif::PutFileSource);
    S("PutCFAPattern", &CExif::PutCFAPattern);
    S("PutSubjectArea", &CExif::PutSubjectArea);
    S("PutCustomRendered", &CExif::PutCustomRendered);
    S("PutExposureMode", &CExif::PutExposureMode);
    S("PutWhiteBalance", &CExif::PutWhiteBalance);
    S("PutDigitalZoomRatio", &CExif::PutDigitalZoomRatio);
    S("PutFocalLengthIn35mmFilm", &CExif::PutFocalLengthIn35mmFilm);
    S("PutSceneCaptureType", &CExif::PutSceneCaptureType);
    S("PutGainControl", &CExif::PutGainControl);
    S("PutContrast", &CExif::PutContrast);
    S("PutSaturation", &CExif::PutSaturation);
    S("PutSharpness", &CExif::PutSharpness);
    S("PutDeviceSettingDescription", &CExif::PutDeviceSettingDescription);
    S("PutSubjectDistanceRange", &CExif::PutSubjectDistanceRange);
    S("PutImageUniqueID", &CExif::PutImageUniqueID);
    // 213-243, then the setters 244-274 in the same order
#define GPS(X)                           \
    X(GPSVersion)                        \
    X(GPSLatitude)                       \
    X(GPSLatitudeRef)                    \
    X(GPSLongitude)                      \
    X(GPSLongitudeRef)                   \
    X(GPSAltitude)                       \
    X(GPSAltitudeRef)                    \
    X(GPSTimeStamp)                      \
    X(GPSSatellites)                     \
    X(GPSStatus)                         \
    X(GPSMeasureMode)                    \
    X(GPSDOP)                            \
    X(GPSSpeed)                          \
    X(GPSSpeedRef)                       \
    X(GPSTrack)                          \
    X(GPSTrackRef)                       \
    X(GPSImageDirection)                 \
    X(GPSImageDirectionRef)              \
    X(GPSMapDatum)                       \
    X(GPSDestinationLatitude)            \
    X(GPSDestinationLatitudeRef)         \
    X(GPSDestinationLongitude)           \
    X(GPSDestinationLongitudeRef)        \
    X(GPSDestinationBearing)             \
    X(GPSDestinationBearingRef)          \
    X(GPSDestinationDistance)            \
    X(GPSDestinationDistanceRef)         \
    X(GPSProcessingMethod)               \
    X(GPSAreaInformation)                \
    X(GPSDateStamp)                      \
    X(GPSDifferential)
// Builds both the label and the member name from one list item: GET(GPSLatitude) becomes S("Get"
// "GPSLatitude", &CExif::GetGPSLatitude). The semicolon is part of the macro, because the list
// macro puts its items side by side with nothing between them.
#define GET(n) S("Get" #n, &CExif::Get##n);
#define PUT(n) S("Put" #n, &CExif::Put##n);
    // One list serves both directions, so the 31 getters and 31 setters cannot drift apart in
    // order here. Each setter lies exactly 31 slots after its getter: GPSLatitude is read through
    // slot 214 and written through slot 245.
    GPS(GET)
    GPS(PUT)
    // 275-284
#define IO(X) X(IOIndex) X(IOVersion) X(IORelatedImageFileFormat) X(IORelatedImageWidth) X(IORelatedImageHeight)
    IO(GET)
    IO(PUT)
    // 285-289
    S("GetWinXpAuthor", &CExif::GetWinXpAuthor);
    // These five text fields appear as getters only, so the list ends here without a matching run
    // of setters. The last of them, GetWinXpTitle, must land on slot 289.
    S("GetWinXpComments", &CExif::GetWinXpComments);
    S("GetWinXpKeywords", &CExif::GetWinXpKeywords);
    S("GetWinXpSubject", &CExif::GetWinXpSubject);
    S("GetWinXpTitle", &CExif::GetWinXpTitle);
#undef GET
#undef PUT
#undef GPS
#undef IO
#undef S

    // Checked before the loop and fatal, since a list of the wrong length makes the comparison by
    // index meaningless. It also fixes the number of record operations taken from CExifAccess, the
    // one part of the list that is not spelled out here.
    ASSERT_EQ(slots.size(), 290u);
    // Failures do not stop the loop. One virtual operation inserted in the middle makes each later
    // name fail by one slot, so the first name reported is the place to look. An operation
    // declared after the last one leaves these positions as they are.
    for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i].second, long(i)) << slots[i].first;
}

// Counterpart of the slot test: these members must stay out of the table, because a virtual one
// placed among the others would shift the slots behind it. For a non-virtual member SlotOf finds
// an even address and answers -1.
TEST(CExifSlots, TheNonVirtualMembersAreNotInTheTable) {
    EXPECT_EQ(SlotOf(&CExif::GetExposureBiasValueString), -1);
    EXPECT_EQ(SlotOf(&CExif::GetBrightnessValueString), -1);
    EXPECT_EQ(SlotOf(&CExif::GetSubjectDistanceString), -1);
    EXPECT_EQ(SlotOf(&CExif::GetExposureTimeString), -1);
    // RoundValue has to remain a non-static member for this line to build: the address of a static
    // one is a plain function pointer, which the size assertion in SlotOf refuses.
    EXPECT_EQ(SlotOf(&CExif::RoundValue), -1);
}

}  // namespace
