// CExif: the main record (IFD0) accessors and their text forms.
#include <cstring>

#include "metadata/CExif.h"
#include "metadata/CExifAccess.h"
#include "metadata/ExifText.h"

using namespace exif_detail;

namespace {

// Text ids of the main-record values.
constexpr unsigned kTextOrientation1 = 9541;  // 9541 to 9548: orientations 1 to 8
constexpr unsigned kFormatValue = 9549;       // one integer: a value without its own text
constexpr unsigned kTextPhotometricRgb = 9550;
constexpr unsigned kTextPhotometricYCbCr = 9551;
constexpr unsigned kTextPerOtherUnit = 9552;
constexpr unsigned kTextPerCentimetre = 9553;
constexpr unsigned kTextPerInch = 9554;
constexpr unsigned kTextUnitInch = 9555;
constexpr unsigned kTextUnitCentimetre = 9556;
constexpr unsigned kTextChunky = 9629;
constexpr unsigned kTextPlanar = 9630;
constexpr unsigned kTextUncompressed = 9631;
constexpr unsigned kTextJpeg = 9632;

// Pairs of a stored TIFF code and its text id. CodeText also receives kFormatValue, the numeric
// form for codes that have no entry.
constexpr SCodeText kCompressionTexts[] = {{1, kTextUncompressed}, {6, kTextJpeg}};
constexpr SCodeText kPlanarTexts[] = {{1, kTextChunky}, {2, kTextPlanar}};
constexpr SCodeText kPhotometricTexts[] = {{2, kTextPhotometricRgb}, {6, kTextPhotometricYCbCr}};
constexpr SCodeText kUnitTexts[] = {{2, kTextUnitInch}, {3, kTextUnitCentimetre}};

// The rational as a number (both parts unsigned; a denominator of 0 gives the numerator).
double ResolutionNumber(const tagRational& r) {
    // Converting before dividing keeps the fraction: 722835/10000 gives 72.2835, while 72/0 gives
    // 72.
    return r.denominator ? double(r.numerator) / double(r.denominator) : double(r.numerator);
}

// Units other than 2 and 3 share one text, including 1 and the 0 that ResolutionString uses when
// no unit can be read.
unsigned PerUnitText(uint16_t unit) {
    return unit == 2 ? kTextPerInch : unit == 3 ? kTextPerCentimetre : kTextPerOtherUnit;
}

}  // namespace

// Reads and writes the whole value array of the field in one copy, so for a field with several
// elements the caller's pointer must refer to that many, not to one.
#define KFF_MAIN_FIXED(Name, Field, Type)                                                                   \
    CErrorAutoThrow CExif::Get##Name(Type* value) { return CExifAccess::GetFixed(*this, &SExifMain::Field, value); } \
    CErrorAutoThrow CExif::Put##Name(const Type* value) {                                                   \
        return CExifAccess::PutFixed(*this, &SExifMain::Field, value);                                      \
    }

// count is in elements, not bytes: three StripOffsets of uint32_t take 3 * 4 = 12 bytes. The
// getter returns a newly allocated block, so changing it does not alter the record.
#define KFF_MAIN_VAR(Name, Field, Element)                                                                   \
    CErrorAutoThrow CExif::Get##Name(CComQIPtr<IBinAccessor>& block, uint32_t& count) {                     \
        return CExifAccess::GetVar(*this, &SExifMain::Field, sizeof(Element), block, count);                 \
    }                                                                                                        \
    CErrorAutoThrow CExif::Put##Name(Element*& data, uint32_t count) {                                       \
        return CExifAccess::PutVar<SExifMain, Element>(*this, &SExifMain::Field, data, count);              \
    }

// The byte fields are stored with exactly the count given. No terminating zero is added in either
// direction, so a caller who wants one must include it in count.
KFF_MAIN_VAR(Make, Make, unsigned char)
KFF_MAIN_VAR(Model, Model, unsigned char)
KFF_MAIN_VAR(Software, Software, unsigned char)
KFF_MAIN_VAR(Artist, Artist, unsigned char)
KFF_MAIN_VAR(Copyright, Copyright, unsigned char)
KFF_MAIN_FIXED(DateTime, DateTime, unsigned char)
KFF_MAIN_VAR(Description, Description, unsigned char)
KFF_MAIN_FIXED(ImageWidth, ImageWidth, uint32_t)
KFF_MAIN_FIXED(ImageHeight, ImageHeight, uint32_t)
KFF_MAIN_FIXED(BitsPerSample, BitsPerSample, uint16_t)
KFF_MAIN_FIXED(SamplesPerPixel, SamplesPerPixel, uint16_t)
KFF_MAIN_FIXED(Compression, Compression, uint16_t)
KFF_MAIN_FIXED(PlanarConfiguration, PlanarConfiguration, uint16_t)
KFF_MAIN_FIXED(Orientation, Orientation, uint16_t)
KFF_MAIN_FIXED(PhotometricInterpretation, PhotometricInterpretation, uint16_t)
KFF_MAIN_FIXED(XResolution, XResolution, tagRational)
KFF_MAIN_FIXED(YResolution, YResolution, tagRational)
KFF_MAIN_FIXED(ResolutionUnit, ResolutionUnit, uint16_t)
KFF_MAIN_FIXED(ReferenceBlackWhite, ReferenceBlackWhite, tagRational)
KFF_MAIN_FIXED(WhitePoint, WhitePoint, tagRational)
KFF_MAIN_FIXED(PrimaryChromaticities, PrimaryChromaticities, tagRational)
KFF_MAIN_VAR(StripOffsets, StripOffsets, uint32_t)
KFF_MAIN_FIXED(RowsPerStrip, RowsPerStrip, uint32_t)
KFF_MAIN_VAR(StripByteCounts, StripByteCounts, uint32_t)
KFF_MAIN_FIXED(JpegThumbnailSize, JpegThumbnailSize, uint32_t)

#undef KFF_MAIN_FIXED
#undef KFF_MAIN_VAR

#define KFF_WINXP(Name)                                                                               \
    CErrorAutoThrow CExif::Get##Name(CComQIPtr<IBinAccessor>& block, uint32_t& count) {              \
        return CExifAccess::GetVar(*this, &SExifMain::Name, 1, block, count, true);                  \
    }

KFF_WINXP(WinXpAuthor)
KFF_WINXP(WinXpComments)
KFF_WINXP(WinXpKeywords)
KFF_WINXP(WinXpSubject)
KFF_WINXP(WinXpTitle)

#undef KFF_WINXP

// The three YCbCr fields together. A missing field ends the getter with 102,
// the outputs of the fields before it already written.
CErrorAutoThrow CExif::GetYCbCr(tagRational* coefficients, uint16_t* subSampling, uint16_t* positioning) {
    // Checked before the record is touched, so a call with a null pointer writes no output at all.
    if (!coefficients || !subSampling || !positioning) return eErrInvalidParameter;
    try {
        if (!TestMain()) return eErrOutOfMemory;
        TRecordPath<SExifMain> path(m_hMain);
        // Refers to the locked block; path has to stay in scope until the last copy is done.
        const SExifMain& main = path.Get();
        if (!main.YCbCrCoefficients.bPresent) return eErrOutOfMemory;
        std::memcpy(coefficients, main.YCbCrCoefficients.value, sizeof main.YCbCrCoefficients.value);
        if (!main.YCbCrSubSampling.bPresent) return eErrOutOfMemory;
        std::memcpy(subSampling, main.YCbCrSubSampling.value, sizeof main.YCbCrSubSampling.value);
        if (!main.YCbCrPositioning.bPresent) return eErrOutOfMemory;
        std::memcpy(positioning, main.YCbCrPositioning.value, sizeof main.YCbCrPositioning.value);
        return eErrNone;
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
}

// Stores the three fields under one lock. The pointers are checked before CheckMain, so a rejected
// call neither creates the main record nor changes a field.
CErrorAutoThrow CExif::PutYCbCr(const tagRational* coefficients, const uint16_t* subSampling,
                                const uint16_t* positioning) {
    if (!coefficients || !subSampling || !positioning) return eErrInvalidParameter;
    try {
        if (!CheckMain()) ThrowQuorError(eErrOutOfMemory);
        TRecordPath<SExifMain> path(m_hMain);
        SExifMain& main = path.Get();
        std::memcpy(main.YCbCrCoefficients.value, coefficients, sizeof main.YCbCrCoefficients.value);
        std::memcpy(main.YCbCrSubSampling.value, subSampling, sizeof main.YCbCrSubSampling.value);
        std::memcpy(main.YCbCrPositioning.value, positioning, sizeof main.YCbCrPositioning.value);
        // The flags are set only after all three arrays are filled, so a field is not marked
        // present before its value is there.
        main.YCbCrCoefficients.bPresent = 1;
        main.YCbCrSubSampling.bPresent = 1;
        main.YCbCrPositioning.bPresent = 1;
        return eErrNone;
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
}

// The caller supplies the buffer and must size it beforehand from GetJpegThumbnailSize; the
// pointer is taken by reference but is not reassigned.
CErrorAutoThrow CExif::GetJpegThumbnailImage(unsigned char*& buffer) {
    if (!buffer) return eErrInvalidParameter;
    try {
        if (!TestMain()) return eErrOutOfMemory;
        TRecordPath<SExifMain> path(m_hMain);
        const SExifMain& main = path.Get();
        // Length, presence flag and data handle are separate pieces of state, and all three are
        // needed for a copy.
        if (!main.JpegThumbnailSize.bPresent || !main.JpegThumbnailImage.bPresent || !main.JpegThumbnailImage.hData)
            return eErrOutOfMemory;
        // The number of bytes comes from the JpegThumbnailSize field, not from the image's own
        // nCount.
        CopyOutOfBlock(main.JpegThumbnailImage.hData, buffer, main.JpegThumbnailSize.value[0]);
        return eErrNone;
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
}

// Takes no length, so PutJpegThumbnailSize has to be called before it. Without a stored length the
// call still returns eErrNone and leaves the image field alone, so success alone does not show
// that an image was stored.
CErrorAutoThrow CExif::PutJpegThumbnailImage(unsigned char* data) {
    try {
        if (!CheckMain()) ThrowQuorError(eErrOutOfMemory);
        TRecordPath<SExifMain> path(m_hMain);
        SExifMain& main = path.Get();
        // The length is set first; without it there is nothing to store.
        if (!main.JpegThumbnailSize.bPresent) return eErrNone;
        SExifVarField& image = main.JpegThumbnailImage;
        // The old image is given up before the new block is allocated. If a later step fails, the
        // previous thumbnail is gone and bPresent is set to 0, so the getter answers 102.
        ReleaseHandle(image.hData);
        image.nCount = 0;
        const uint32_t length = main.JpegThumbnailSize.value[0];
        // A null pointer or a stored length of 0 clears the image, but the JpegThumbnailSize field
        // keeps its value.
        if (length == 0 || !data) {
            image.bPresent = 0;
            return eErrNone;
        }
        QmmHandle block = _QMM_AllocEX(length, true, eQmmMethodZeroed, QMM_HERE);
        if (!block) {
            image.bPresent = 0;
            return eErrOutOfMemory;
        }
        {
            // The inner scope ends the lock on the new block before its handle goes into the
            // record.
            CLockedBlock into(block);
            if (!into) {
                image.bPresent = 0;
                ThrowQuorError(eErrOutOfMemory);
            }
            std::memcpy(into.Data(), data, length);
        }
        // The handle and count are in place before the field is marked present.
        StoreHandle(image.hData, block);
        image.nCount = length;
        image.bPresent = 1;
        return eErrNone;
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
}

// On a read error the text is left untouched and the getter's error is passed on. A stored 6
// selects kTextJpeg; a value such as 5 is not in the table and falls to kFormatValue.
CErrorAutoThrow CExif::GetCompressionString(CString& text) {
    uint16_t value = 0;
    CErrorAutoThrow result = GetCompression(&value);
    if (result.IsError()) return result;
    text = CodeText(value, kCompressionTexts, kFormatValue);
    return eErrNone;
}

CErrorAutoThrow CExif::GetPlanarConfigurationString(CString& text) {
    uint16_t value = 0;
    CErrorAutoThrow result = GetPlanarConfiguration(&value);
    if (result.IsError()) return result;
    text = CodeText(value, kPlanarTexts, kFormatValue);
    return eErrNone;
}

// Works on the value passed in and does not read the record. For 6 the id is 9541 + 5 = 9546.
// Outside 1 to 8 the text keeps its old content and the result is still eErrNone, so callers
// cannot detect this from the return value.
CErrorAutoThrow CExif::GetOrientationString(CString& text, int value) {
    if (value >= 1 && value <= 8) text = ExifText(kTextOrientation1 + unsigned(value - 1));
    return eErrNone;
}

// Uses the stored orientation. Unlike the overload with a value, it also writes a text for numbers
// outside 1 to 8: a stored 0 or 9 is shown as the number through kFormatValue.
CErrorAutoThrow CExif::GetOrientationString(CString& text) {
    uint16_t value = 0;
    CErrorAutoThrow result = GetOrientation(&value);
    if (result.IsError()) return result;
    if (value >= 1 && value <= 8)
        text = ExifText(kTextOrientation1 + unsigned(value - 1));
    else
        text = FormatExifText(kFormatValue, int(value));
    return eErrNone;
}

// Only 2 (RGB) and 6 (YCbCr) have texts of their own here.
CErrorAutoThrow CExif::GetPhotometricInterpretationString(CString& text) {
    uint16_t value = 0;
    CErrorAutoThrow result = GetPhotometricInterpretation(&value);
    if (result.IsError()) return result;
    text = CodeText(value, kPhotometricTexts, kFormatValue);
    return eErrNone;
}

namespace {
// A resolution with one decimal and the text of its unit (none known: the other-unit text).
CErrorAutoThrow ResolutionString(CExif& exif, const CErrorAutoThrow& read, const tagRational& resolution,
                                 CString& text) {
    if (read.IsError()) return read;
    uint16_t unit = 0;
    // A missing unit is not an error: the resolution is still shown, with the text for other
    // units.
    if (exif.GetResolutionUnit(&unit).IsError()) unit = 0;
    // Rounded to one decimal, so 72.2835 becomes 72.3 before the unit text is appended.
    text = FormatLiteral("%.1f", ResolutionNumber(resolution));
    text += ExifText(PerUnitText(unit));
    return eErrNone;
}
}  // namespace

CErrorAutoThrow CExif::GetXResolutionString(CString& text) {
    tagRational resolution{};
    // The getter fills the local while the arguments are evaluated. The resolution is passed by
    // reference, so the helper sees the filled value whichever argument is evaluated first.
    return ResolutionString(*this, GetXResolution(&resolution), resolution, text);
}

// Shares the single ResolutionUnit field with the X resolution; there is no separate unit per
// axis.
CErrorAutoThrow CExif::GetYResolutionString(CString& text) {
    tagRational resolution{};
    return ResolutionString(*this, GetYResolution(&resolution), resolution, text);
}

// Names the unit alone, so a missing unit is an error here, unlike in the resolution strings. A
// stored 1 has no table entry and takes the numeric form, whereas PerUnitText gives it the
// other-unit text.
CErrorAutoThrow CExif::GetResolutionUnitString(CString& text) {
    uint16_t value = 0;
    CErrorAutoThrow result = GetResolutionUnit(&value);
    if (result.IsError()) return result;
    text = CodeText(value, kUnitTexts, kFormatValue);
    return eErrNone;
}
