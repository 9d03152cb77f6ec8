// CExif: the host's and the codecs' access to one Exif tree. An object owns
// at most one tree; trees cross its boundary only as deep copies (without the
// JPEG thumbnail). Every accessor returns 102 for a missing record or field
// on reading and for a record or block that cannot be created on writing.
// The virtual operations are declared in their fixed slot order.
#pragma once

#include <cstdint>

#include "metadata/ExifRecords.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Time.h"

// Declares one large virtual interface over a single handle, m_hMain, from which the main, Exif,
// GPS and interoperability fields are reached. Fixed-size values travel through caller pointers
// that carry no length, so the buffer must have the size noted beside the getter. Values of
// variable length travel as a block or pointer with a count, and text forms are returned in a
// CString. The record tests and creations are private, and CExifAccess reaches them as a friend.
struct CExifAccess;

// Slots are numbered from 0 to 289 in declaration order, overloads included. Inserting, removing
// or moving a virtual method shifts the ones behind it, and callers built against the old layout
// would then reach the wrong method. Non-virtual members take no slot.
class KFF_API CExif {
public:
    // Starts without a tree, so TestMain answers 0 until a tree is put in or a main record is
    // created.
    CExif();
    CExif(const CExif& other);
    // Takes the caller's tree over: keeps a deep copy, frees the caller's tree, empties the handle.
    explicit CExif(CComQIPtr<IBinAccessor>& tree);
    // The source is copied into a temporary before the old tree is freed, so assigning an object
    // to itself keeps its contents.
    CExif& operator=(const CExif& other);
    // Not virtual, so TestMain holds slot 0. Making it virtual would give it a slot of its own and
    // move all the numbers below.
    ~CExif();

private:
    // Slots 0-7: record tests and creations.
    virtual int TestMain();
    virtual int TestSub();
    virtual int TestGPS();
    virtual int TestInterOp();
    // Unlike TestMain, this creates: if there is no main record, a zeroed one is allocated. A
    // second call finds it and allocates nothing; 0 means the allocation failed.
    virtual int CheckMain();
    virtual int CheckSub();
    virtual int CheckGPS();
    virtual int CheckInterOp();

public:
    // Slots 8-13: whole-tree transfers.
    virtual CErrorAutoThrow GetExifMain(CComQIPtr<IBinAccessor>& tree);
    // Consumes the argument: the object keeps a copy and the caller's tree is freed. An empty
    // handle leaves the object without a tree.
    virtual CErrorAutoThrow PutExifMain(CComQIPtr<IBinAccessor>& tree);
    virtual CErrorAutoThrow CopyExifMain(const CComQIPtr<IBinAccessor>& source,
                                         CComQIPtr<IBinAccessor>& copy) const;
    // Copies the object's own tree and leaves it in place, where GetExifMain hands it over and
    // frees it.
    virtual CErrorAutoThrow CopyExifMain(CComQIPtr<IBinAccessor>& copy) const;
    // Works like the CopyExifMain overload with two handles. Neither touches m_hMain, so the
    // object serves just as the place to call them on.
    virtual CErrorAutoThrow DeepCopy(const CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>& copy) const;
    virtual CErrorAutoThrow DeepCopy(CComQIPtr<IBinAccessor>& copy) const;

    // Slots 14-48: main record (IFD0) getters.
    virtual CErrorAutoThrow GetMake(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    // Text has no fixed length, so a block and its count come back together instead of a caller's
    // buffer being filled.
    virtual CErrorAutoThrow GetModel(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetSoftware(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetArtist(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetCopyright(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    // 19 characters of "YYYY:MM:DD HH:MM:SS" and the closing zero.
    virtual CErrorAutoThrow GetDateTime(unsigned char* dateTime);  // 20 bytes
    virtual CErrorAutoThrow GetDescription(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetImageWidth(uint32_t* value);
    virtual CErrorAutoThrow GetImageHeight(uint32_t* value);
    // One value per colour component, so 8-bit RGB reads 8, 8, 8. A pointer to a single uint16_t
    // is too small.
    virtual CErrorAutoThrow GetBitsPerSample(uint16_t* values);  // 3 values
    virtual CErrorAutoThrow GetSamplesPerPixel(uint16_t* value);
    virtual CErrorAutoThrow GetCompression(uint16_t* value);
    virtual CErrorAutoThrow GetCompressionString(CString& text);
    // 1 means the components are interleaved pixel by pixel, 2 that they lie in separate planes.
    virtual CErrorAutoThrow GetPlanarConfiguration(uint16_t* value);
    virtual CErrorAutoThrow GetPlanarConfigurationString(CString& text);
    // Codes run from 1 to 8. With 1 the stored rows are already upright; with 6 the picture must
    // be turned 90 degrees clockwise for display.
    virtual CErrorAutoThrow GetOrientation(uint16_t* value);
    virtual CErrorAutoThrow GetOrientationString(CString& text, int value);
    virtual CErrorAutoThrow GetOrientationString(CString& text);
    // 2 stands for RGB and 6 for YCbCr.
    virtual CErrorAutoThrow GetPhotometricInterpretation(uint16_t* value);
    virtual CErrorAutoThrow GetPhotometricInterpretationString(CString& text);
    // Has a meaning only together with GetResolutionUnit: 300/1 is 300 pixels per inch with unit
    // 2, but per centimetre with unit 3, which is 762 per inch.
    virtual CErrorAutoThrow GetXResolution(tagRational* value);
    virtual CErrorAutoThrow GetXResolutionString(CString& text);
    virtual CErrorAutoThrow GetYResolution(tagRational* value);
    virtual CErrorAutoThrow GetYResolutionString(CString& text);
    virtual CErrorAutoThrow GetResolutionUnit(uint16_t* value);
    virtual CErrorAutoThrow GetResolutionUnitString(CString& text);
    // Three pairs, black before white, one pair for each colour component.
    virtual CErrorAutoThrow GetReferenceBlackWhite(tagRational* values);    // 6 values
    // The x and y chromaticity of the white point, in this order.
    virtual CErrorAutoThrow GetWhitePoint(tagRational* values);             // 2 values
    // x and y for red, then green, then blue.
    virtual CErrorAutoThrow GetPrimaryChromaticities(tagRational* values);  // 6 values
    // Fetches three separate tags in one call. By the Exif standard they hold 3 coefficients, 2
    // subsampling factors and 1 positioning code, and the buffers need that room. Factors 2, 1
    // mean 4:2:2 and 2, 2 mean 4:2:0.
    virtual CErrorAutoThrow GetYCbCr(tagRational* coefficients, uint16_t* subSampling, uint16_t* positioning);
    // Runs parallel to GetStripByteCounts: entry i of one belongs to entry i of the other.
    virtual CErrorAutoThrow GetStripOffsets(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    // The last strip may be shorter: 1000 rows at 16 per strip make 63 strips, the last with 8
    // rows.
    virtual CErrorAutoThrow GetRowsPerStrip(uint32_t* value);
    virtual CErrorAutoThrow GetStripByteCounts(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    // Whole-tree copies leave the JPEG thumbnail out, so whoever needs it in another object has to
    // carry it over with the thumbnail accessors.
    virtual CErrorAutoThrow GetJpegThumbnailSize(uint32_t* value);
    // Copies the stored thumbnail into the caller's buffer (sized with GetJpegThumbnailSize).
    virtual CErrorAutoThrow GetJpegThumbnailImage(unsigned char*& buffer);

    // Slots 49-75: main record setters.
    virtual CErrorAutoThrow PutMake(unsigned char*& data, uint32_t count);
    // The pointer is taken by non-const reference, so the argument must be a variable of type
    // unsigned char*; an array, a cast or a const pointer does not bind.
    virtual CErrorAutoThrow PutModel(unsigned char*& data, uint32_t count);
    virtual CErrorAutoThrow PutSoftware(unsigned char*& data, uint32_t count);
    virtual CErrorAutoThrow PutArtist(unsigned char*& data, uint32_t count);
    virtual CErrorAutoThrow PutCopyright(unsigned char*& data, uint32_t count);
    // No length is passed, so the source should hold the full 20 bytes that GetDateTime describes.
    // The same goes for the other fixed-size setters and their getters.
    virtual CErrorAutoThrow PutDateTime(const unsigned char* dateTime);
    virtual CErrorAutoThrow PutDescription(unsigned char*& data, uint32_t count);
    virtual CErrorAutoThrow PutImageWidth(const uint32_t* value);
    virtual CErrorAutoThrow PutImageHeight(const uint32_t* value);
    virtual CErrorAutoThrow PutBitsPerSample(const uint16_t* values);
    virtual CErrorAutoThrow PutSamplesPerPixel(const uint16_t* value);
    virtual CErrorAutoThrow PutCompression(const uint16_t* value);
    virtual CErrorAutoThrow PutPlanarConfiguration(const uint16_t* value);
    virtual CErrorAutoThrow PutOrientation(const uint16_t* value);
    virtual CErrorAutoThrow PutPhotometricInterpretation(const uint16_t* value);
    virtual CErrorAutoThrow PutXResolution(const tagRational* value);
    virtual CErrorAutoThrow PutYResolution(const tagRational* value);
    virtual CErrorAutoThrow PutResolutionUnit(const uint16_t* value);
    virtual CErrorAutoThrow PutReferenceBlackWhite(const tagRational* values);
    virtual CErrorAutoThrow PutWhitePoint(const tagRational* values);
    virtual CErrorAutoThrow PutPrimaryChromaticities(const tagRational* values);
    virtual CErrorAutoThrow PutYCbCr(const tagRational* coefficients, const uint16_t* subSampling,
                                     const uint16_t* positioning);
    // Offsets and byte counts are handed in as 32-bit values, so a table of 16-bit entries has to
    // be widened first.
    virtual CErrorAutoThrow PutStripOffsets(uint32_t*& data, uint32_t count);
    virtual CErrorAutoThrow PutRowsPerStrip(const uint32_t* value);
    virtual CErrorAutoThrow PutStripByteCounts(uint32_t*& data, uint32_t count);
    // Call this before PutJpegThumbnailImage, which takes no length of its own and relies on the
    // size stored here.
    virtual CErrorAutoThrow PutJpegThumbnailSize(const uint32_t* value);
    // Stores as many bytes as the stored thumbnail size says; without a stored size nothing changes.
    virtual CErrorAutoThrow PutJpegThumbnailImage(unsigned char* data);

    // Slots 76-158: Exif sub-IFD getters.
    virtual CErrorAutoThrow GetExifVersion(unsigned char* value);  // 4 bytes
    // Four digits without a closing zero, "0100" for version 1.0. The same holds for the Exif
    // version, so neither may be used as a C string directly.
    virtual CErrorAutoThrow GetFlashPixVersion(unsigned char* value);  // 4 bytes
    // The size of the compressed picture from the Exif sub-IFD, a field apart from GetImageWidth
    // in the main record; a file can hold one without the other.
    virtual CErrorAutoThrow GetPixelWidth(uint32_t* value);
    virtual CErrorAutoThrow GetPixelHeight(uint32_t* value);
    // One code per channel in storage order, 0 for none: 1, 2, 3, 0 is Y, Cb, Cr, while 4, 5, 6, 0
    // is R, G, B.
    virtual CErrorAutoThrow GetComponentsConfiguration(unsigned char* value);  // 4 bytes
    virtual CErrorAutoThrow GetComponentsConfigurationString(CString& text);
    virtual CErrorAutoThrow GetCompressedBitsPerPixel(tagRational* value);
    // 1 is sRGB and 0xFFFF is uncalibrated.
    virtual CErrorAutoThrow GetColorSpace(uint16_t* value);
    virtual CErrorAutoThrow GetColorSpaceString(CString& text);
    virtual CErrorAutoThrow GetDateTimeOriginal(unsigned char* value);   // 20 bytes
    virtual CErrorAutoThrow GetDateTimeDigitized(unsigned char* value);  // 20 bytes
    // Digits behind the decimal point of the matching date, kept as text because leading zeros
    // count: "5" is half a second, "05" a twentieth.
    virtual CErrorAutoThrow GetSubSecTime(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetSubSecTimeOriginal(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetSubSecTimeDigitized(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetMakerNote(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    // By the Exif standard the first 8 bytes name the character code and the text follows them, so
    // the block must not be shown from its first byte.
    virtual CErrorAutoThrow GetUserComments(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    // Room for an 8.3 file name, 12 characters, and the closing zero.
    virtual CErrorAutoThrow GetRelatedSoundFile(unsigned char* value);  // 13 bytes
    virtual CErrorAutoThrow GetExposureProgram(uint16_t* value);
    virtual CErrorAutoThrow GetExposureProgramString(CString& text);
    virtual CErrorAutoThrow GetSceneType(unsigned char* value);  // 1 byte
    virtual CErrorAutoThrow GetSceneTypeString(CString& text);
    virtual CErrorAutoThrow GetExposureIndex(tagRational* value);
    // Signed, since a negative bias such as -1/3 means less exposure.
    virtual CErrorAutoThrow GetExposureBiasValue(tagSRational* value);
    virtual CErrorAutoThrow GetBrightnessValue(tagSRational* value);
    // By the standard a numerator of 0 means unknown and 0xFFFFFFFF means infinity, so look at it
    // before dividing. The class declares no setter for this field.
    virtual CErrorAutoThrow GetSubjectDistance(tagRational* value);
    // Plain seconds such as 1/125, whereas GetShutterSpeedValue gives the APEX form.
    virtual CErrorAutoThrow GetExposureTime(tagRational* value);
    virtual CErrorAutoThrow GetFNumber(tagRational* value);
    // An APEX value, not the f-number: f = 2^(value / 2), so 5 means about f/5.7. GetFNumber holds
    // the f-number itself.
    virtual CErrorAutoThrow GetApertureValue(tagRational* value);
    virtual CErrorAutoThrow GetApertureValueString(CString& text);
    virtual CErrorAutoThrow GetMaxApertureValue(tagRational* value);
    virtual CErrorAutoThrow GetMaxApertureValueString(CString& text);
    // APEX again: the time is 2^(-value) seconds, so 7 means 1/128 s. It has to be signed, because
    // -1 stands for 2 s.
    virtual CErrorAutoThrow GetShutterSpeedValue(tagSRational* value);
    virtual CErrorAutoThrow GetShutterSpeedValueString(CString& text);
    virtual CErrorAutoThrow GetFocalLength(tagRational* value);
    virtual CErrorAutoThrow GetFocalLengthString(CString& text);
    // A bit field, not a yes or no: bit 0 says that the flash fired, bits 3 and 4 hold the mode.
    // 25 = 16 + 8 + 1 is fired in automatic mode, while 16 is switched off although not zero.
    virtual CErrorAutoThrow GetFlash(uint16_t* value);
    virtual CErrorAutoThrow GetFlashString(CString& text);
    virtual CErrorAutoThrow GetFlashEnergy(tagRational* value);
    virtual CErrorAutoThrow GetFlashEnergyString(CString& text);
    virtual CErrorAutoThrow GetFocalPlaneWidth(tagRational* value);
    virtual CErrorAutoThrow GetFocalPlaneWidthString(CString& text);
    virtual CErrorAutoThrow GetFocalPlaneHeight(tagRational* value);
    virtual CErrorAutoThrow GetFocalPlaneHeightString(CString& text);
    // Belongs to the focal plane values and is independent of GetResolutionUnit in the main
    // record.
    virtual CErrorAutoThrow GetFocalPlaneResolutionUnit(uint16_t* value);
    virtual CErrorAutoThrow GetFocalPlaneResolutionUnitString(CString& text);
    virtual CErrorAutoThrow GetISOSpeedRatings(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetOECF(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetSpectralSensitivity(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetSpatialFrequencyResponse(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetLightSource(uint16_t* value);
    virtual CErrorAutoThrow GetLightSourceString(CString& text);
    virtual CErrorAutoThrow GetMeteringMode(uint16_t* value);
    virtual CErrorAutoThrow GetMeteringModeString(CString& text);
    virtual CErrorAutoThrow GetSensingMethod(uint16_t* value);
    virtual CErrorAutoThrow GetSensingMethodString(CString& text);
    virtual CErrorAutoThrow GetFileSource(unsigned char* value);  // 1 byte
    virtual CErrorAutoThrow GetFileSourceString(CString& text);
    virtual CErrorAutoThrow GetCFAPattern(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    // The number of values decides the shape: 2 are a point, 3 a circle with its diameter, 4 a
    // rectangle with width and height around a centre.
    virtual CErrorAutoThrow GetSubjectArea(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetCustomRendered(uint16_t* value);
    virtual CErrorAutoThrow GetCustomRenderedString(CString& text);
    virtual CErrorAutoThrow GetExposureMode(uint16_t* value);
    virtual CErrorAutoThrow GetExposureModeString(CString& text);
    virtual CErrorAutoThrow GetWhiteBalance(uint16_t* value);
    virtual CErrorAutoThrow GetWhiteBalanceString(CString& text);
    // A numerator of 0 means that digital zoom was not used, not a ratio of nought.
    virtual CErrorAutoThrow GetDigitalZoomRatio(tagRational* value);
    virtual CErrorAutoThrow GetDigitalZoomRatioString(CString& text);
    // 0 means that the equivalent focal length is unknown.
    virtual CErrorAutoThrow GetFocalLengthIn35mmFilm(uint16_t* value);
    virtual CErrorAutoThrow GetFocalLengthIn35mmFilmString(CString& text);
    virtual CErrorAutoThrow GetSceneCaptureType(uint16_t* value);
    virtual CErrorAutoThrow GetSceneCaptureTypeString(CString& text);
    virtual CErrorAutoThrow GetGainControl(uint16_t* value);
    virtual CErrorAutoThrow GetGainControlString(CString& text);
    virtual CErrorAutoThrow GetContrast(uint16_t* value);
    virtual CErrorAutoThrow GetContrastString(CString& text);
    virtual CErrorAutoThrow GetSaturation(uint16_t* value);
    virtual CErrorAutoThrow GetSaturationString(CString& text);
    virtual CErrorAutoThrow GetSharpness(uint16_t* value);
    virtual CErrorAutoThrow GetSharpnessString(CString& text);
    virtual CErrorAutoThrow GetDeviceSettingDescription(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetSubjectDistanceRange(uint16_t* value);
    virtual CErrorAutoThrow GetSubjectDistanceRangeString(CString& text);
    // 32 hexadecimal digits for a 128-bit number, and the closing zero.
    virtual CErrorAutoThrow GetImageUniqueID(unsigned char* value);  // 33 bytes

    // Slots 159-212: Exif sub-IFD setters.
    virtual CErrorAutoThrow PutExifVersion(const unsigned char* value);
    virtual CErrorAutoThrow PutFlashPixVersion(const unsigned char* value);
    virtual CErrorAutoThrow PutPixelWidth(const uint32_t* value);
    virtual CErrorAutoThrow PutPixelHeight(const uint32_t* value);
    virtual CErrorAutoThrow PutComponentsConfiguration(const unsigned char* value);
    virtual CErrorAutoThrow PutCompressedBitsPerPixel(const tagRational* value);
    virtual CErrorAutoThrow PutColorSpace(const uint16_t* value);
    virtual CErrorAutoThrow PutDateTimeOriginal(const unsigned char* value);
    virtual CErrorAutoThrow PutDateTimeDigitized(const unsigned char* value);
    virtual CErrorAutoThrow PutSubSecTime(unsigned char*& data, uint32_t count);
    virtual CErrorAutoThrow PutSubSecTimeOriginal(unsigned char*& data, uint32_t count);
    virtual CErrorAutoThrow PutSubSecTimeDigitized(unsigned char*& data, uint32_t count);
    // The content is private to the camera maker. Offsets inside such notes may count from a place
    // in the original file, so storing the bytes elsewhere can break them even though they are
    // unchanged.
    virtual CErrorAutoThrow PutMakerNote(unsigned char*& data, uint32_t count);
    // Stores the multibyte text as "UNICODE\0" and UTF-16LE in room for `count` characters.
    virtual CErrorAutoThrow PutUserComments(unsigned char*& text, uint32_t count);
    virtual CErrorAutoThrow PutRelatedSoundFile(const unsigned char* value);
    virtual CErrorAutoThrow PutExposureProgram(const uint16_t* value);
    // A single byte, still passed by pointer; PutFileSource works the same way.
    virtual CErrorAutoThrow PutSceneType(const unsigned char* value);
    virtual CErrorAutoThrow PutExposureIndex(const tagRational* value);
    // Takes the signed rational, like the brightness and shutter speed setters; a tagRational
    // pointer does not convert.
    virtual CErrorAutoThrow PutExposureBiasValue(const tagSRational* value);
    virtual CErrorAutoThrow PutBrightnessValue(const tagSRational* value);
    virtual CErrorAutoThrow PutExposureTime(const tagRational* value);
    virtual CErrorAutoThrow PutFNumber(const tagRational* value);
    virtual CErrorAutoThrow PutApertureValue(const tagRational* value);
    virtual CErrorAutoThrow PutMaxApertureValue(const tagRational* value);
    virtual CErrorAutoThrow PutShutterSpeedValue(const tagSRational* value);
    virtual CErrorAutoThrow PutFocalLength(const tagRational* value);
    virtual CErrorAutoThrow PutFlash(const uint16_t* value);
    virtual CErrorAutoThrow PutFlashEnergy(const tagRational* value);
    virtual CErrorAutoThrow PutFocalPlaneWidth(const tagRational* value);
    virtual CErrorAutoThrow PutFocalPlaneHeight(const tagRational* value);
    virtual CErrorAutoThrow PutFocalPlaneResolutionUnit(const uint16_t* value);
    // The data pointer is to 16-bit values here and in PutSubjectArea, in contrast to the byte
    // pointers of the neighbouring block setters.
    virtual CErrorAutoThrow PutISOSpeedRatings(uint16_t*& data, uint32_t count);
    virtual CErrorAutoThrow PutOECF(unsigned char*& data, uint32_t count);
    virtual CErrorAutoThrow PutSpectralSensitivity(unsigned char*& data, uint32_t count);
    virtual CErrorAutoThrow PutSpatialFrequencyResponse(unsigned char*& data, uint32_t count);
    virtual CErrorAutoThrow PutLightSource(const uint16_t* value);
    virtual CErrorAutoThrow PutMeteringMode(const uint16_t* value);
    virtual CErrorAutoThrow PutSensingMethod(const uint16_t* value);
    virtual CErrorAutoThrow PutFileSource(const unsigned char* value);
    virtual CErrorAutoThrow PutCFAPattern(unsigned char*& data, uint32_t count);
    virtual CErrorAutoThrow PutSubjectArea(uint16_t*& data, uint32_t count);
    virtual CErrorAutoThrow PutCustomRendered(const uint16_t* value);
    virtual CErrorAutoThrow PutExposureMode(const uint16_t* value);
    virtual CErrorAutoThrow PutWhiteBalance(const uint16_t* value);
    virtual CErrorAutoThrow PutDigitalZoomRatio(const tagRational* value);
    virtual CErrorAutoThrow PutFocalLengthIn35mmFilm(const uint16_t* value);
    virtual CErrorAutoThrow PutSceneCaptureType(const uint16_t* value);
    virtual CErrorAutoThrow PutGainControl(const uint16_t* value);
    virtual CErrorAutoThrow PutContrast(const uint16_t* value);
    virtual CErrorAutoThrow PutSaturation(const uint16_t* value);
    virtual CErrorAutoThrow PutSharpness(const uint16_t* value);
    // Reads DeviceSettingDescription out: `count` is the caller's capacity on
    // entry and the stored byte count on return; at most the capacity is copied.
    virtual CErrorAutoThrow PutDeviceSettingDescription(unsigned char*& data, uint32_t& count);
    virtual CErrorAutoThrow PutSubjectDistanceRange(const uint16_t* value);
    // The source carries no count: 32 digits and the closing zero, as GetImageUniqueID returns
    // them.
    virtual CErrorAutoThrow PutImageUniqueID(const unsigned char* value);

    // Slots 213-243: GPS getters.
    virtual CErrorAutoThrow GetGPSVersion(unsigned char* value);  // 4 bytes
    // Degrees, minutes and seconds as three rationals: 48/1, 30/1, 0/1 is 48.5 degrees. They are
    // unsigned, so the hemisphere comes from GetGPSLatitudeRef.
    virtual CErrorAutoThrow GetGPSLatitude(tagRational* values);  // 3 values
    // The letter N or S and a closing zero; the longitude uses E or W. S and W make the decimal
    // value negative.
    virtual CErrorAutoThrow GetGPSLatitudeRef(unsigned char* value);  // 2 bytes
    virtual CErrorAutoThrow GetGPSLongitude(tagRational* values);
    virtual CErrorAutoThrow GetGPSLongitudeRef(unsigned char* value);
    virtual CErrorAutoThrow GetGPSAltitude(tagRational* value);
    // A number and not a letter: 0 is above sea level, 1 below, in which case the unsigned
    // altitude counts downwards.
    virtual CErrorAutoThrow GetGPSAltitudeRef(unsigned char* value);  // 1 byte
    // Hours, minutes and seconds in UTC, so three values are needed. The day comes from
    // GetGPSDateStamp.
    virtual CErrorAutoThrow GetGPSTimeStamp(tagRational* values);
    virtual CErrorAutoThrow GetGPSSatellites(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetGPSStatus(unsigned char* value);
    // The character 2 or 3 for a two- or three-dimensional fix, stored as text and not as a
    // number.
    virtual CErrorAutoThrow GetGPSMeasureMode(unsigned char* value);
    virtual CErrorAutoThrow GetGPSDOP(tagRational* value);
    virtual CErrorAutoThrow GetGPSSpeed(tagRational* value);
    // K, M or N for kilometres per hour, miles per hour or knots; the speed cannot be interpreted
    // without it.
    virtual CErrorAutoThrow GetGPSSpeedRef(unsigned char* value);
    virtual CErrorAutoThrow GetGPSTrack(tagRational* value);
    // T for true north or M for magnetic north. The image direction and the destination bearing
    // have such a reference too.
    virtual CErrorAutoThrow GetGPSTrackRef(unsigned char* value);
    virtual CErrorAutoThrow GetGPSImageDirection(tagRational* value);
    virtual CErrorAutoThrow GetGPSImageDirectionRef(unsigned char* value);
    virtual CErrorAutoThrow GetGPSMapDatum(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetGPSDestinationLatitude(tagRational* values);
    virtual CErrorAutoThrow GetGPSDestinationLatitudeRef(unsigned char* value);
    virtual CErrorAutoThrow GetGPSDestinationLongitude(tagRational* values);
    virtual CErrorAutoThrow GetGPSDestinationLongitudeRef(unsigned char* value);
    virtual CErrorAutoThrow GetGPSDestinationBearing(tagRational* value);
    virtual CErrorAutoThrow GetGPSDestinationBearingRef(unsigned char* value);
    virtual CErrorAutoThrow GetGPSDestinationDistance(tagRational* value);
    virtual CErrorAutoThrow GetGPSDestinationDistanceRef(unsigned char* value);
    // Begins with an 8-byte character code like the user comment, and so does the area
    // information.
    virtual CErrorAutoThrow GetGPSProcessingMethod(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetGPSAreaInformation(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    // "YYYY:MM:DD" in 10 characters and the closing zero, as a UTC date. It can differ from the
    // local day in GetDateTime.
    virtual CErrorAutoThrow GetGPSDateStamp(unsigned char* value);  // 11 bytes
    virtual CErrorAutoThrow GetGPSDifferential(uint16_t* value);

    // Slots 244-274: GPS setters.
    virtual CErrorAutoThrow PutGPSVersion(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSLatitude(const tagRational* values);
    // Write this together with PutGPSLatitude: the rationals carry no sign, so the position is
    // ambiguous without the letter.
    virtual CErrorAutoThrow PutGPSLatitudeRef(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSLongitude(const tagRational* values);
    virtual CErrorAutoThrow PutGPSLongitudeRef(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSAltitude(const tagRational* value);
    virtual CErrorAutoThrow PutGPSAltitudeRef(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSTimeStamp(const tagRational* values);
    // Here the count is a non-const reference too, so a literal or an expression does not bind;
    // both arguments must be variables.
    virtual CErrorAutoThrow PutGPSSatellites(unsigned char*& data, uint32_t& count);
    virtual CErrorAutoThrow PutGPSStatus(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSMeasureMode(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSDOP(const tagRational* value);
    virtual CErrorAutoThrow PutGPSSpeed(const tagRational* value);
    virtual CErrorAutoThrow PutGPSSpeedRef(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSTrack(const tagRational* value);
    virtual CErrorAutoThrow PutGPSTrackRef(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSImageDirection(const tagRational* value);
    virtual CErrorAutoThrow PutGPSImageDirectionRef(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSMapDatum(unsigned char*& data, uint32_t& count);
    virtual CErrorAutoThrow PutGPSDestinationLatitude(const tagRational* values);
    virtual CErrorAutoThrow PutGPSDestinationLatitudeRef(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSDestinationLongitude(const tagRational* values);
    virtual CErrorAutoThrow PutGPSDestinationLongitudeRef(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSDestinationBearing(const tagRational* value);
    virtual CErrorAutoThrow PutGPSDestinationBearingRef(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSDestinationDistance(const tagRational* value);
    virtual CErrorAutoThrow PutGPSDestinationDistanceRef(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSProcessingMethod(unsigned char*& data, uint32_t& count);
    virtual CErrorAutoThrow PutGPSAreaInformation(unsigned char*& data, uint32_t& count);
    virtual CErrorAutoThrow PutGPSDateStamp(const unsigned char* value);
    virtual CErrorAutoThrow PutGPSDifferential(const uint16_t* value);

    // Slots 275-284: interoperability getters and setters.
    virtual CErrorAutoThrow GetIOIndex(unsigned char* value);    // 4 bytes
    // Four digits without a closing zero, unlike the index, where a value such as "R98" includes
    // its zero in the 4 bytes.
    virtual CErrorAutoThrow GetIOVersion(unsigned char* value);  // 4 bytes
    virtual CErrorAutoThrow GetIORelatedImageFileFormat(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetIORelatedImageWidth(uint32_t* value);
    virtual CErrorAutoThrow GetIORelatedImageHeight(uint32_t* value);
    virtual CErrorAutoThrow PutIOIndex(const unsigned char* value);
    virtual CErrorAutoThrow PutIOVersion(const unsigned char* value);
    // A null pointer or a count of 0 changes nothing.
    virtual CErrorAutoThrow PutIORelatedImageFileFormat(unsigned char* data, uint32_t count);
    virtual CErrorAutoThrow PutIORelatedImageWidth(const uint32_t* value);
    virtual CErrorAutoThrow PutIORelatedImageHeight(const uint32_t* value);

    // Slots 285-289: the Windows descriptive tags, UTF-16LE bytes as stored.
    virtual CErrorAutoThrow GetWinXpAuthor(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    // Two bytes per UTF-16 unit: a text of 5 letters takes 10 bytes before any terminator, so it
    // must not be read as a narrow string. The class declares no setters for these tags.
    virtual CErrorAutoThrow GetWinXpComments(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetWinXpKeywords(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetWinXpSubject(CComQIPtr<IBinAccessor>& block, uint32_t& count);
    virtual CErrorAutoThrow GetWinXpTitle(CComQIPtr<IBinAccessor>& block, uint32_t& count);

    // Text forms that are not virtual.
    CErrorAutoThrow GetExposureBiasValueString(CString& text);
    // Not virtual, so these text forms can be added to or reordered without disturbing the slot
    // numbers.
    CErrorAutoThrow GetBrightnessValueString(CString& text);
    CErrorAutoThrow GetSubjectDistanceString(CString& text);
    CErrorAutoThrow GetExposureTimeString(CString& text);

    // Conversions of raw values; they read nothing of the object.
    CString APEXtoString(tagRational value) const;
    // Separate from the unsigned overload so that a negative numerator keeps its sign.
    CString APEXtoString(tagSRational value) const;
    CString APEXtoFracSecString(tagRational value) const;
    CString APEXtoFracSecString(tagSRational value) const;
    CString TimeFromEXIFVal(tagRational value) const;
    // Local time of an Exif date text "YYYY:MM:DD HH:MM:SS" (19 characters).
    bool TimeFromEXIFTime(unsigned char* text, CTime& time) const;
    // Display text of an Exif date text, "None" when it is unusable.
    CString TimeFromEXIFTime(unsigned char* text) const;
    // `value` rounded to `digits` decimals, halves upwards.
    double RoundValue(double value, unsigned short digits) const;

private:
    // Lets CExifAccess use the private record tests, the creations and m_hMain without making them
    // public.
    friend struct CExifAccess;

    // Root of the owned tree, null when there is none. The destructor frees it, so a handle to the
    // same tree must not be kept elsewhere; hand out copies instead.
    CComQIPtr<IBinAccessor> m_hMain;
};
