// Display texts of Exif values, the APEX conversions and the Exif date
// conversions, with the catalogue the library ships bound as the current
// language. The texts load with the library's own resources made current:
// the tests run with the host's state current, where none of them is found.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>

#include "metadata/tests/ExifTestSupport.h"
#include "platform/language/ConnectLanguage.h"
#include "platform/mfc/AfxModule.h"
#include "platform/resources/ResourceModule.h"
#include "tests/support/Tools.h"

namespace {

using namespace exif_test;

// The getters answer with this code for a value that is not stored, so the tests compare with it
// where no allocation has failed.
constexpr QuorErrorCode k102 = eErrOutOfMemory;

// Copies the characters without a terminating null, so a file written from the result holds
// exactly the text.
std::vector<uint8_t> ToBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The language connection is one shared instance, so its path outlives a test. SetUp binds the
// shipped catalogue for each test anew, which lets a test bind another path in its body without
// putting the old one back.
class ExifText : public ExifTest {
protected:
    void SetUp() override {
        ExifTest::SetUp();
        CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources");
    }
    void TearDown() override {
        // Pointing at a directory that does not exist unbinds the catalogue, so nothing that runs
        // later finds texts by accident.
        CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language");
        ExifTest::TearDown();
    }
};

// ---- conversions ----

TEST_F(ExifText, ApexAndExposureConversions) {
    const CExif exif;  // the conversions read nothing of the object
    // The largest unsigned numerator. Read as signed it would be -1 and give 2^-0.5, about F/0.7,
    // instead of infinity.
    const tagRational maxU = {std::numeric_limits<uint32_t>::max(), 1};
    // The f-number is 2^(v/2) and the exposure time 1/2^v, with v itself in brackets: 7 gives
    // 2^3.5 = 11.3, and -1 gives 2 seconds. A zero denominator has no value to show, and in the
    // signed form neither has a negative one. All results are computed while the table is
    // initialised, before the loop compares them.
    struct {
        CString got;
        const char* expected;
    } cases[] = {
        {exif.APEXtoString(tagRational{4, 1}), "F/4.0 (4.00)"},
        {exif.APEXtoString(tagRational{7, 1}), "F/11.3 (7.00)"},
        {exif.APEXtoString(tagRational{0, 1}), "F/1.0 (0.00)"},
        {exif.APEXtoString(tagRational{5, 0}), "None"},
        {exif.APEXtoString(maxU), "F/inf (4294967295.00)"},  // read unsigned, not as -1
        {exif.APEXtoString(tagSRational{-2, 1}), "F/0.5 (-2.00)"},
        {exif.APEXtoString(tagSRational{5, -1}), "None"},
        {exif.APEXtoString(tagSRational{5, 0}), "None"},
        {exif.APEXtoFracSecString(tagRational{664, 100}), "1/99 sec. (6.64)"},  // 2^6.64 = 99.73, cut
        {exif.APEXtoFracSecString(tagRational{7, 0}), "None"},
        {exif.APEXtoFracSecString(tagSRational{664, 100}), "1/100 sec. (6.64)"},  // rounded
        {exif.APEXtoFracSecString(tagSRational{7, 1}), "1/128 sec. (7.00)"},
        {exif.APEXtoFracSecString(tagSRational{-1, 1}), "2.00 sec. (-1.00)"},
        {exif.APEXtoFracSecString(tagSRational{0, 1}), "1/1 sec. (0.00)"},
        {exif.APEXtoFracSecString(tagSRational{5, -1}), "None"},
        // 2^1000 does not fit an int: the number saturates.
        {exif.APEXtoFracSecString(tagSRational{1000, 1}), "1/2147483647 sec. (1000.00)"},
        {exif.APEXtoFracSecString(tagRational{1000, 1}), "1/2147483647 sec. (1000.00)"},
        {exif.TimeFromEXIFVal(tagRational{1, 125}), "1/125 sec."},
        {exif.TimeFromEXIFVal(tagRational{2, 1}), "2.0 sec."},
        {exif.TimeFromEXIFVal(tagRational{1, 1}), "1.0 sec."},
        {exif.TimeFromEXIFVal(tagRational{3, 0}), "Unknown"},
        {exif.TimeFromEXIFVal(tagRational{0, 1}), "None"},  // no 1/0 second
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Halves go towards plus infinity, as floor(x * 10^n + 0.5) / 10^n does: 0.125 with two digits is
// 12.5, then 13, then 0.13. The row with -1.5 tells this from rounding away from zero, which would
// give -2.
TEST_F(ExifText, RoundValueRoundsHalvesUp) {
    const CExif exif;
    EXPECT_DOUBLE_EQ(exif.RoundValue(0.125, 2), 0.13);
    EXPECT_DOUBLE_EQ(exif.RoundValue(2.5, 0), 3.0);
    EXPECT_DOUBLE_EQ(exif.RoundValue(-1.5, 0), -1.0);
    EXPECT_DOUBLE_EQ(exif.RoundValue(99.73, 0), 100.0);
    // 10^400 overflows a double to infinity, and scaling by it would end in infinity / infinity,
    // which is not a number. The value has to come back unchanged instead.
    EXPECT_DOUBLE_EQ(exif.RoundValue(1.25, 400), 1.25) << "a power of ten beyond double";
}

// ---- text forms ----

struct STextCase {
    // Used as the trace label, so a failure names its row.
    const char* name;
    // Puts the row's value into an empty object. An error returned here stops the test before the
    // text is compared.
    std::function<CErrorAutoThrow(CExif&)> store;
    // Asks for the display text. It is called twice per row, before and after the store step, so
    // it must not change the object.
    std::function<CErrorAutoThrow(CExif&, CString&)> text;
    const char* expected;
};

// T is named explicitly by the callers, so a plain literal such as 7 converts to the setter's type
// instead of being deduced as int.
template <class T>
std::function<CErrorAutoThrow(CExif&)> Store(CErrorAutoThrow (CExif::*put)(const T*), T value) {
    // The setter takes a pointer, so it gets the address of the closure's own copy. That copy
    // lives as long as the std::function, while the argument of Store is gone once the table is
    // built.
    return [put, value](CExif& exif) { return (exif.*put)(&value); };
}
// The setter receives a pointer without a length, so a row has to supply all the bytes it reads.
// The ComponentsConfiguration rows give four, the U8 rows one.
std::function<CErrorAutoThrow(CExif&)> StoreBytes(CErrorAutoThrow (CExif::*put)(const unsigned char*),
                                                  std::vector<unsigned char> bytes) {
    return [put, bytes](CExif& exif) { return (exif.*put)(bytes.data()); };
}
// Chains two store steps for texts that depend on two values, such as a resolution and its unit.
// The second step runs only if the first succeeded, and the first error is what the row reports.
std::function<CErrorAutoThrow(CExif&)> Both(std::function<CErrorAutoThrow(CExif&)> a,
                                            std::function<CErrorAutoThrow(CExif&)> b) {
    return [a, b](CExif& exif) {
        CErrorAutoThrow r = a(exif);
        return r.IsError() ? r : b(exif);
    };
}
// Writes SubjectDistance the way the parser does (it has no setter).
std::function<CErrorAutoThrow(CExif&)> StoreSubjectDistance(tagRational value) {
    return [value](CExif& exif) {
        // The object may still be empty here. The lines below lock the sub record and write to it
        // without a null test, so it has to exist once this check has passed.
        if (!CExifAccess::Check<SExifSub>(exif)) return CErrorAutoThrow(k102);
        // The lock keeps the block's address valid for the write and ends with the lambda, so no
        // lock is left when the text is read.
        CLockedBlock lock(RecordBlock(CExifAccess::Tree(exif), ERecord::eSub));
        reinterpret_cast<SExifSub*>(lock.Data())->SubjectDistance = {1, {value}};
        return CErrorAutoThrow();
    };
}

// A lambda rather than a member pointer, because the call then settles which form is meant:
// GetOrientationString can also be called with a second argument.
#define TEXT(F) [](CExif& exif, CString& text) { return exif.Get##F##String(text); }
// Expands to the first three members of an STextCase, and the row adds the expected text.
// U16(Compression, 7) becomes the name "Compression 7", a store through PutCompression and a read
// through GetCompressionString.
#define U16(F, v) #F " " #v, Store<uint16_t>(&CExif::Put##F, v), TEXT(F)
// The braces make a one-byte vector, and a constant that does not fit a byte fails to compile.
#define U8(F, v) #F " " #v, StoreBytes(&CExif::Put##F, {v}), TEXT(F)
// Numerator and denominator are separate arguments because the preprocessor would split a braced
// pair at its comma.
#define RAT(F, n, d) #F " " #n "/" #d, Store<tagRational>(&CExif::Put##F, tagRational{n, d}), TEXT(F)
// The signed counterpart, needed for rows with a negative numerator or denominator.
#define SRAT(F, n, d) #F " " #n "/" #d, Store<tagSRational>(&CExif::Put##F, tagSRational{n, d}), TEXT(F)

// Many of the groups take values with a text of their own and then one just outside, where the
// text falls back to the number: Compression 7 gives "Unknown (7)", LightSource 23 gives "Light
// source 23". A zero denominator is not treated alike everywhere: FocalLength 50/0 gives "None",
// but XResolution 300/0 and FocalPlaneHeight 9/0 show the numerator as if divided by 1.
std::vector<STextCase> TextCases() {
    // The Flash rows follow the bits of the value. Bit 0 says whether the flash fired, and bits 1
    // and 2 tell about the return light: 0x0F has both set (detected), 0x05 only bit 2 (not
    // detected), 0x19 neither, so just "Flash fired". In 0x10 bit 0 is clear, which gives "None".
    std::vector<STextCase> cases = {
        // main record
        {U16(Compression, 1), "Uncompressed"},
        {U16(Compression, 6), "JPEG compression"},
        {U16(Compression, 7), "Unknown (7)"},
        {U16(PlanarConfiguration, 1), "Chunky"},
        {U16(PlanarConfiguration, 2), "Planar"},
        {U16(PlanarConfiguration, 0), "Unknown (0)"},
        {U16(Orientation, 1), "Top left"},
        {U16(Orientation, 8), "Left bottom"},
        {U16(Orientation, 9), "Unknown (9)"},
        {U16(PhotometricInterpretation, 2), "RGB"},
        {U16(PhotometricInterpretation, 6), "YCbCr"},
        {U16(PhotometricInterpretation, 1), "Unknown (1)"},
        {U16(ResolutionUnit, 2), "Inch"},
        {U16(ResolutionUnit, 3), "Centimetre"},
        {U16(ResolutionUnit, 1), "Unknown (1)"},
        {"XResolution 72/1 inch",
         Both(Store<tagRational>(&CExif::PutXResolution, {72, 1}), Store<uint16_t>(&CExif::PutResolutionUnit, 2)),
         TEXT(XResolution), "72.0 dots per inch"},
        {"XResolution 300/0 without unit", Store<tagRational>(&CExif::PutXResolution, {300, 0}), TEXT(XResolution),
         "300.0 dots per unit"},
        {"YResolution 4294967295/1 cm",
         Both(Store<tagRational>(&CExif::PutYResolution, {4294967295u, 1}),
              Store<uint16_t>(&CExif::PutResolutionUnit, 3)),
         TEXT(YResolution), "4294967295.0 dots per centimetre"},
        // Exif sub-IFD
        {"ComponentsConfiguration 1 2 3 0", StoreBytes(&CExif::PutComponentsConfiguration, {1, 2, 3, 0}),
         TEXT(ComponentsConfiguration), "YCbCr"},
        {"ComponentsConfiguration 4 5 6 0", StoreBytes(&CExif::PutComponentsConfiguration, {4, 5, 6, 0}),
         TEXT(ComponentsConfiguration), "RGB"},
        {"ComponentsConfiguration 7 0 0 0", StoreBytes(&CExif::PutComponentsConfiguration, {7, 0, 0, 0}),
         TEXT(ComponentsConfiguration), "?"},
        {U16(ColorSpace, 1), "sRGB"},
        {U16(ColorSpace, 65535), "Uncalibrated"},
        {U16(ColorSpace, 2), "Unknown (2)"},
        {U16(ExposureProgram, 0), "Not defined"},
        {U16(ExposureProgram, 8), "Landscape mode"},
        {U16(ExposureProgram, 9), "Unknown (9)"},
        {U8(SceneType, 1), "Directly photographed"},
        {U8(SceneType, 2), "Scene type 2"},
        {"ExposureBiasValue 1/0", Store<tagSRational>(&CExif::PutExposureBiasValue, {1, 0}), TEXT(ExposureBiasValue),
         "None"},
        {SRAT(ExposureBiasValue, -2, 1), "F/0.5 (-2.00)"},
        {SRAT(BrightnessValue, 4, 1), "F/4.0 (4.00)"},
        {SRAT(BrightnessValue, 4, -1), "None"},
        {"SubjectDistance 5/2", StoreSubjectDistance({5, 2}), TEXT(SubjectDistance), "2.50 m"},
        {"SubjectDistance 5/0", StoreSubjectDistance({5, 0}), TEXT(SubjectDistance), "Unknown"},
        {RAT(ExposureTime, 1, 125), "1/125 sec."},
        {RAT(ApertureValue, 4, 1), "F/4.0 (4.00)"},
        {RAT(MaxApertureValue, 7, 1), "F/11.3 (7.00)"},
        {SRAT(ShutterSpeedValue, 664, 100), "1/100 sec. (6.64)"},
        {RAT(FocalLength, 50, 1), "50.0 mm"},
        {RAT(FocalLength, 50, 0), "None"},
        {U16(Flash, 0x19), "Flash fired"},
        {U16(Flash, 0x0F), "Flash fired, return light detected"},
        {U16(Flash, 0x05), "Flash fired, return light not detected"},
        {U16(Flash, 0x10), "None"},
        {RAT(FlashEnergy, 3, 2), "1.500000 BCPS"},
        {RAT(FlashEnergy, 3, 0), "None"},
        {U16(FocalPlaneResolutionUnit, 2), "Inch"},
        {U16(FocalPlaneResolutionUnit, 3), "Centimetre"},
        {U16(FocalPlaneResolutionUnit, 4), "Unknown (4)"},
        {"FocalPlaneWidth 300/1 inch",
         Both(Store<tagRational>(&CExif::PutFocalPlaneWidth, {300, 1}),
              Store<uint16_t>(&CExif::PutFocalPlaneResolutionUnit, 2)),
         TEXT(FocalPlaneWidth), "300.0 pixels per inch"},
        {"FocalPlaneHeight 7/2 cm",
         Both(Store<tagRational>(&CExif::PutFocalPlaneHeight, {7, 2}),
              Store<uint16_t>(&CExif::PutFocalPlaneResolutionUnit, 3)),
         TEXT(FocalPlaneHeight), "3.5 pixels per centimetre"},
        {"FocalPlaneHeight 9/0 other unit",
         Both(Store<tagRational>(&CExif::PutFocalPlaneHeight, {9, 0}),
              Store<uint16_t>(&CExif::PutFocalPlaneResolutionUnit, 5)),
         TEXT(FocalPlaneHeight), "9.0 pixels per unit"},
        {U16(LightSource, 0), "Unknown"},
        {U16(LightSource, 1), "Daylight"},
        {U16(LightSource, 2), "Fluorescent"},
        {U16(LightSource, 3), "Tungsten"},
        {U16(LightSource, 17), "Standard light A"},
        {U16(LightSource, 22), "D75"},
        {U16(LightSource, 255), "Other light source"},
        {U16(LightSource, 4), "Light source 4"},
        {U16(LightSource, 16), "Light source 16"},
        {U16(LightSource, 23), "Light source 23"},
        {U16(LightSource, 254), "Light source 254"},
        {U16(LightSource, 256), "Light source 256"},
        {U16(MeteringMode, 0), "Unknown"},
        {U16(MeteringMode, 1), "Average"},
        {U16(MeteringMode, 6), "Partial"},
        {U16(MeteringMode, 7), "Metering mode 7"},
        {U16(SensingMethod, 0), "Unknown (0)"},
        {U16(SensingMethod, 1), "Not defined"},
        {U16(SensingMethod, 5), "Colour sequential area sensor"},
        {U16(SensingMethod, 6), "Unknown (6)"},
        {U16(SensingMethod, 7), "Trilinear sensor"},
        {U16(SensingMethod, 8), "Colour sequential linear sensor"},
        {U16(SensingMethod, 9), "Unknown (9)"},
        {U8(FileSource, 3), "Digital still camera"},
        {U8(FileSource, 1), "Unknown (1)"},
        {U16(CustomRendered, 0), "Normal process"},
        {U16(CustomRendered, 1), "Custom process"},
        {U16(CustomRendered, 2), "Unknown (2)"},
        {U16(ExposureMode, 0), "Auto exposure"},
        {U16(ExposureMode, 2), "Auto bracket"},
        {U16(ExposureMode, 3), "Unknown (3)"},
        {U16(WhiteBalance, 0), "Auto white balance"},
        {U16(WhiteBalance, 1), "Manual"},
        {U16(WhiteBalance, 2), "Unknown (2)"},
        {RAT(DigitalZoomRatio, 0, 1), "None"},
        {RAT(DigitalZoomRatio, 3, 2), "1.500000:1"},
        {RAT(DigitalZoomRatio, 3, 0), "None"},
        {U16(FocalLengthIn35mmFilm, 0), "Unknown"},
        {U16(FocalLengthIn35mmFilm, 28), "28 mm"},
        {U16(SceneCaptureType, 0), "Standard"},
        {U16(SceneCaptureType, 3), "Night scene"},
        {U16(SceneCaptureType, 4), "Unknown (4)"},
        {U16(GainControl, 0), "None"},
        {U16(GainControl, 1), "Low gain up"},
        {U16(GainControl, 4), "High gain down"},
        {U16(GainControl, 5), "Unknown (5)"},
        {U16(Contrast, 0), "Normal"},
        {U16(Contrast, 1), "Soft"},
        {U16(Contrast, 2), "Hard"},
        {U16(Contrast, 3), "Unknown (3)"},
        {U16(Saturation, 0), "Normal"},
        {U16(Saturation, 1), "Low saturation"},
        {U16(Saturation, 2), "High saturation"},
        {U16(Saturation, 3), "Unknown (3)"},
        {U16(Sharpness, 0), "Normal"},
        {U16(Sharpness, 1), "Soft"},
        {U16(Sharpness, 2), "Hard"},
        {U16(Sharpness, 3), "Unknown (3)"},
        {U16(SubjectDistanceRange, 0), "Unknown"},
        {U16(SubjectDistanceRange, 1), "Macro"},
        {U16(SubjectDistanceRange, 3), "Distant view"},
        {U16(SubjectDistanceRange, 4), "Unknown (4)"},
    };
    return cases;
}

TEST_F(ExifText, EveryTextFormGivesTheTextOfItsValue) {
    for (const auto& c : TextCases()) {
        SCOPED_TRACE(c.name);
        // A new object per row, since values left from another row would change the outcome: a
        // stored ResolutionUnit would turn "dots per unit" into "dots per inch".
        CExif exif;
        CString text = "kept";
        // Before anything is stored the getter must fail and leave the caller's string alone,
        // which the marker text shows.
        EXPECT_EQ(c.text(exif, text), k102) << "no value stored";
        EXPECT_EQ(text, "kept");
        // A fatal failure leaves the whole test, not just this row, so the rows after it do not
        // run.
        ASSERT_EQ(c.store(exif), eErrNone);
        ASSERT_EQ(c.text(exif, text), eErrNone);
        // The string still held the marker before the call, so equality also shows that the getter
        // replaces the text and does not append to it.
        EXPECT_EQ(text, c.expected);
    }
}

// The second argument stands in for the stored value. Unlike a stored 9, which reads "Unknown
// (9)", a given 9 succeeds and leaves the string untouched. The last check shows that neither call
// created a record.
TEST_F(ExifText, OrientationOfAGivenValueNeedsNoRecord) {
    CExif exif;
    CString text = "kept";
    EXPECT_EQ(exif.GetOrientationString(text, 9), eErrNone);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(exif.GetOrientationString(text, 3), eErrNone);
    EXPECT_EQ(text, "Bottom right");
    EXPECT_EQ(CExifAccess::Tree(exif), QMM_NULL);
}

// The number is written to the string before the unit is looked up, so a missing unit returns the
// error with "300.0" already in place. Callers cannot rely on the string being unchanged after an
// error here. XResolution differs: without a unit it succeeds with "per unit".
TEST_F(ExifText, FocalPlaneNumberStaysWhenTheUnitIsMissing) {
    CExif exif;
    const tagRational width = {300, 1};
    ASSERT_EQ(exif.PutFocalPlaneWidth(&width), eErrNone);
    CString text;
    EXPECT_EQ(exif.GetFocalPlaneWidthString(text), k102);
    EXPECT_EQ(text, "300.0");
}

TEST_F(ExifText, TheShippedCatalogueHoldsEveryText) {
    // Format texts take exactly the argument their callers pass; every other id is plain text.
    const unsigned intFormats[] = {0x254D, 0x2561, 0x258C, 0x2596};
    const unsigned doubleFormats[] = {0x2563, 0x2564, 0x25A9};
    // Taking the list by const reference keeps its array type, so std::begin and std::end work for
    // both lists although their lengths differ.
    auto isIn = [](unsigned id, const auto& list) {
        return std::find(std::begin(list), std::end(list), id) != std::end(list);
    };
    HINSTANCE resources = AfxGetStaticModuleState()->m_hCurrentResourceHandle;
    ASSERT_NE(resources, nullptr);
    // In hexadecimal the decimal ranges are 0x2545 to 0x2554 and 0x259D to 0x25A0. Joined with the
    // loop from 0x2553 to 0x259C they cover 0x2545 to 0x25A0 without 0x2575, and 0x25A9 is added
    // at the end. The ids 0x2553 and 0x2554 lie in two ranges and are simply checked twice.
    std::vector<unsigned> ids;
    for (unsigned id = 9541; id <= 9556; ++id) ids.push_back(id);
    for (unsigned id = 9629; id <= 9632; ++id) ids.push_back(id);
    for (unsigned id = 0x2553; id <= 0x259C; ++id)
        if (id != 0x2575) ids.push_back(id);
    ids.push_back(0x25A9);
    for (unsigned id : ids) {
        // The trace shows the id in decimal, while the format lists are in hexadecimal: 0x2561
        // appears as 9569.
        SCOPED_TRACE(id);
        const char* text = FindResourceString(resources, id);
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(text, nullptr);
        EXPECT_NE(*text, 0);
        std::string formatted;
        const SFormatArg intArg = {SFormatArg::eSigned, 7, 0.0};
        const SFormatArg doubleArg = {SFormatArg::eDouble, 0, 2.5};
        // FormatChecked reports whether the conversions in the text fit the argument list. The
        // formatted result is not looked at, so the values 7 and 2.5 carry no meaning.
        if (isIn(id, intFormats)) EXPECT_TRUE(CString::FormatChecked(text, &intArg, 1, formatted));
        else if (isIn(id, doubleFormats)) EXPECT_TRUE(CString::FormatChecked(text, &doubleArg, 1, formatted));
        else EXPECT_EQ(std::strchr(text, '%'), nullptr);
    }
}

TEST_F(ExifText, FormatsFromTheCatalogueAreCheckedBeforeUse) {
    // A format text that does not hold exactly one conversion of its kind is never applied.
    kff_test::CTempDir language;
    // Three texts break the rule in different ways: 0x254D has %s and %n where one integer is
    // passed, 0x2564 has an integer conversion for a double, and 0x25A9 has two conversions for
    // one argument. 0x2577 is a plain text and shows that the rest of the file is still usable.
    ASSERT_TRUE(kff_test::WriteBytes(language.File("KelmFileFormatsrc.txt"),
                                     ToBytes("0x254D\t%s%n\n0x2564\t%d\n0x25A9\t%.2f and %.2f\n0x2577\tNone\n")));
    CConnectLanguage::Instance()->SetPath(language.Path().c_str());
    CExif exif;
    // Compression 7 has no name of its own, so its text has to go through the integer format
    // 0x254D.
    const uint16_t value = 7;
    ASSERT_EQ(exif.PutCompression(&value), eErrNone);
    CString text = "kept";
    // A rejected format is not reported as an error: the call succeeds and the string is emptied
    // rather than left at its old content.
    EXPECT_EQ(exif.GetCompressionString(text), eErrNone);
    EXPECT_EQ(text, "");
    EXPECT_EQ(exif.TimeFromEXIFVal(tagRational{1, 125}), "");
    EXPECT_EQ(exif.TimeFromEXIFVal(tagRational{2, 1}), "");
    EXPECT_EQ(exif.APEXtoString(tagRational{5, 0}), "None") << "the plain texts of that catalogue still load";
}

TEST_F(ExifText, WithoutACatalogueTextsAreEmpty) {
    CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language");
    CExif exif;
    // With the shipped catalogue this value reads "Flash fired, return light detected". Here the
    // lookup finds nothing, and the getter still succeeds with an empty string.
    const uint16_t flash = 0x0F;
    ASSERT_EQ(exif.PutFlash(&flash), eErrNone);
    CString text = "kept";
    EXPECT_EQ(exif.GetFlashString(text), eErrNone);
    EXPECT_EQ(text, "");
    EXPECT_EQ(exif.APEXtoString(tagRational{4, 1}), "F/4.0 (4.00)") << "literal formats need no catalogue";
}

// ---- dates ----

// Sets TZ for one test and puts the previous value back.
class CTimeZone {
public:
    explicit CTimeZone(const char* zone) {
        const char* previous = std::getenv("TZ");
        m_bHad = previous != nullptr;
        // Copied before setenv runs, because that call may overwrite the storage getenv returned.
        if (m_bHad) m_previous = previous;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again. Some conversions, such as localtime_r, need not do so
        // by themselves.
        tzset();
    }
    // Runs on an early return from a failed ASSERT as well, so the zone does not leak into later
    // tests.
    ~CTimeZone() {
        if (m_bHad) setenv("TZ", m_previous.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from an empty one, since the two are put back differently.
    bool m_bHad = false;
    std::string m_previous;
};

// timegm reads the fields as UTC whatever TZ says, so the expected values do not depend on the
// zone under test.
std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

bool Parse(const CExif& exif, const char* text, CTime& time) {
    // The copy is exactly as long as the text and its null, so reading further leaves the
    // allocation, where a memory checker can notice it.
    std::vector<unsigned char> bytes(text, text + std::strlen(text) + 1);
    return exif.TimeFromEXIFTime(bytes.data(), time);
}

TEST_F(ExifText, ExifDatesBecomeLocalTimes) {
    const CExif exif;
    // The zone strings count hours west of Greenwich, so CET-1 is one hour ahead of UTC: 13:45:07
    // there is 12:45:07 UTC, and in July summer time makes it two hours, 12:00 becoming 10:00.
    // 2004 is a leap year, so 30 February carries by one day to 1 March.
    struct {
        const char* zone;
        const char* text;
        std::time_t expected;
    } cases[] = {
        {"UTC0", "2004:02:29 13:45:07", Utc(2004, 2, 29, 13, 45, 7)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2004:02:29 13:45:07", Utc(2004, 2, 29, 12, 45, 7)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2004:07:01 12:00:00", Utc(2004, 7, 1, 10, 0, 0)},  // summer time
        {"EST5EDT,M3.2.0,M11.1.0", "2004:02:29 13:45:07", Utc(2004, 2, 29, 18, 45, 7)},
        // Over-large fields carry into the next unit.
        {"UTC0", "2004:02:30 00:00:00", Utc(2004, 3, 1, 0, 0, 0)},
        {"UTC0", "2004:04:31 00:00:00", Utc(2004, 5, 1, 0, 0, 0)},
        {"UTC0", "2004:02:29 24:00:00", Utc(2004, 3, 1, 0, 0, 0)},
        {"UTC0", "1970:01:01 00:00:00", 0},
        {"UTC0", "3000:12:31 23:59:59", Utc(3000, 12, 31, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        // Set before parsing, as the conversion depends on the zone in force, and put back at the
        // end of each row.
        CTimeZone zone(c.zone);
        CTime time(12345);
        ASSERT_TRUE(Parse(exif, c.text, time));
        EXPECT_EQ(time.GetTime(), c.expected);
    }
}

TEST_F(ExifText, UnusableExifDatesAreRefused) {
    // A fixed zone keeps the year limits free of any local offset of the machine.
    CTimeZone zone("UTC0");
    const CExif exif;
    const char* refused[] = {
        "1969:12:31 23:59:59",  // year before 1970
        "3001:01:01 00:00:00",  // year after 3000
        "2004:13:01 00:00:00",  // month
        "2004:00:01 00:00:00",
        "2004:01:00 00:00:00",  // day
        "2004:01:32 00:00:00",
        "3000:12:31 24:00:00",  // carried past the end of year 3000
        "",
        "2004:02:29",           // shorter than the layout: nothing past its end is read
        "2004:02:29 13:45:0",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        // A recognisable start value shows that a refused date leaves the caller's time as it was.
        CTime time(12345);
        EXPECT_FALSE(Parse(exif, text, time));
        EXPECT_EQ(time.GetTime(), 12345);
    }
    CTime time(12345);
    EXPECT_FALSE(exif.TimeFromEXIFTime(nullptr, time));
    EXPECT_EQ(time.GetTime(), 12345);
}

TEST_F(ExifText, ExifDateDisplayText) {
    const CExif exif;
    // The buffer is 20 zero bytes, room for the 19 characters of a full date and a null. Shorter
    // texts are thus padded with zeros, and the length must not exceed 19.
    auto show = [&](const char* text, size_t length) {
        std::vector<unsigned char> bytes(20, 0);
        std::memcpy(bytes.data(), text, length);
        return exif.TimeFromEXIFTime(bytes.data());
    };
    EXPECT_EQ(show("2005:07:14 10:20:30", 19), "Thursday, July 14, 2005 10:20:30");
    // This form has limits of its own. It accepts the year 100, which the conversion to CTime
    // refuses as before 1970.
    EXPECT_EQ(show("0100:01:01 00:00:00", 19), "Friday, January 1, 100 00:00:00");
    EXPECT_EQ(show("", 0), "None");
    EXPECT_EQ(show("2005:13:14 10:20:30", 19), "None");
    EXPECT_EQ(show("9999:07:14 10:20:30", 19), "None");
    EXPECT_EQ(show("0099:07:14 10:20:30", 19), "None");
    // Nothing carries over here: the CTime form turns 30 February into 1 March, this one shows
    // "None".
    EXPECT_EQ(show("2005:02:30 10:20:30", 19), "None") << "a day that does not exist";
    EXPECT_EQ(show("2005:07:14 25:20:30", 19), "None");
    EXPECT_EQ(show("2005:07:14", 10), "None");
    EXPECT_EQ(exif.TimeFromEXIFTime(nullptr), "None");
}

}  // namespace
