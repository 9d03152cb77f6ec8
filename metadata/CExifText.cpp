// CExif: display texts of the Exif sub-IFD values, the APEX conversions and
// the Exif date conversions.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "metadata/CExif.h"
#include "metadata/ExifText.h"

using namespace exif_detail;

namespace {

// Text ids. Format texts take one integer (kFormatValue, kFormatSceneType,
// kFormatLightSource, kFormatMeteringMode) or one double (kFormatDistance,
// kFormatFractionSeconds, kFormatSeconds).
constexpr unsigned kFormatValue = 0x254D;
constexpr unsigned kTextFocalUnitInch = 0x2553;
constexpr unsigned kTextFocalUnitCentimetre = 0x2554;
constexpr unsigned kTextUncalibrated = 0x2555;
constexpr unsigned kTextSRGB = 0x2556;
// The tables below add the code to this first id, so the nine texts must keep consecutive ids in
// code order.
constexpr unsigned kTextExposureProgram0 = 0x2557;  // 0x2557 to 0x255F: programs 0 to 8
// The same id as kTextExposureProgram0 + 1: exposure program 1 and white balance 1 share one text,
// and changing it changes both.
constexpr unsigned kTextManual = 0x2558;
constexpr unsigned kTextDirectlyPhotographed = 0x2560;
constexpr unsigned kFormatSceneType = 0x2561;
// Shared by several code tables and by the texts for a time or distance with a zero denominator
// and for a 35 mm focal length of 0.
constexpr unsigned kTextUnknown = 0x2562;
constexpr unsigned kFormatDistance = 0x2563;
constexpr unsigned kFormatFractionSeconds = 0x2564;
constexpr unsigned kTextPerInch = 0x2565;
constexpr unsigned kTextPerCentimetre = 0x2566;
constexpr unsigned kTextPerOtherUnit = 0x2567;
constexpr unsigned kTextSensingMethod1 = 0x2568;  // 0x2568 to 0x256C: methods 1 to 5
// Kept apart from the run above, because the table has no code 6. Adding 6 to a base id would be
// off by one here.
constexpr unsigned kTextSensingMethod7 = 0x256D;
constexpr unsigned kTextSensingMethod8 = 0x256E;
constexpr unsigned kTextDigitalCamera = 0x256F;
constexpr unsigned kTextNormalProcess = 0x2570;
constexpr unsigned kTextCustomProcess = 0x2571;
constexpr unsigned kTextAutoExposure = 0x2572;
constexpr unsigned kTextManualExposure = 0x2573;
constexpr unsigned kTextAutoBracket = 0x2574;
constexpr unsigned kTextAutoWhiteBalance = 0x2576;
constexpr unsigned kTextNone = 0x2577;  // also every value that cannot be computed
constexpr unsigned kTextSceneCapture0 = 0x2578;  // 0x2578 to 0x257B: types 0 to 3
constexpr unsigned kTextGainControl1 = 0x257C;   // 0x257C to 0x257F: 1 to 4
// Used for both contrast and sharpness, so its wording has to suit the two.
constexpr unsigned kTextSoft = 0x2580;
constexpr unsigned kTextHard = 0x2581;
constexpr unsigned kTextLowSaturation = 0x2582;
constexpr unsigned kTextHighSaturation = 0x2583;
constexpr unsigned kTextDistanceRange1 = 0x2584;  // 0x2584 to 0x2586: ranges 1 to 3
constexpr unsigned kTextFlashFired = 0x2587;
constexpr unsigned kTextReturnNotDetected = 0x2588;
constexpr unsigned kTextReturnDetected = 0x2589;
constexpr unsigned kTextNormal = 0x258A;
constexpr unsigned kTextOtherLightSource = 0x258B;
constexpr unsigned kFormatLightSource = 0x258C;
constexpr unsigned kTextDaylight = 0x258D;
constexpr unsigned kTextFluorescent = 0x258E;
constexpr unsigned kTextTungsten = 0x258F;
// Light source 17 takes this id and each later one the next: source 20 is 0x2590 + 3 = 0x2593.
constexpr unsigned kTextStandardLightA = 0x2590;  // 0x2590 to 0x2595: light sources 17 to 22
constexpr unsigned kFormatMeteringMode = 0x2596;
constexpr unsigned kTextMeteringMode1 = 0x2597;  // 0x2597 to 0x259C: modes 1 to 6
constexpr unsigned kFormatSeconds = 0x25A9;

// Each row pairs a stored code with a text id. The value reaches the lookup as an int made from an
// unsigned 16-bit number, so 65535 matches as it stands and does not turn into -1.
constexpr SCodeText kColorSpaceTexts[] = {{1, kTextSRGB}, {65535, kTextUncalibrated}};
constexpr SCodeText kExposureProgramTexts[] = {
    {0, kTextExposureProgram0},     {1, kTextExposureProgram0 + 1}, {2, kTextExposureProgram0 + 2},
    {3, kTextExposureProgram0 + 3}, {4, kTextExposureProgram0 + 4}, {5, kTextExposureProgram0 + 5},
    {6, kTextExposureProgram0 + 6}, {7, kTextExposureProgram0 + 7}, {8, kTextExposureProgram0 + 8},
};
constexpr SCodeText kSceneTypeTexts[] = {{1, kTextDirectlyPhotographed}};
constexpr SCodeText kFocalUnitTexts[] = {{2, kTextFocalUnitInch}, {3, kTextFocalUnitCentimetre}};
// The codes have gaps, from 4 to 16 and from 23 to 254. For those no row exists, and
// kFormatLightSource, handed to the lookup with the table, takes the number itself.
constexpr SCodeText kLightSourceTexts[] = {
    {0, kTextUnknown},
    {1, kTextDaylight},
    {2, kTextFluorescent},
    {3, kTextTungsten},
    {17, kTextStandardLightA},
    {18, kTextStandardLightA + 1},
    {19, kTextStandardLightA + 2},
    {20, kTextStandardLightA + 3},
    {21, kTextStandardLightA + 4},
    {22, kTextStandardLightA + 5},
    {255, kTextOtherLightSource},
};
constexpr SCodeText kMeteringModeTexts[] = {
    {0, kTextUnknown},          {1, kTextMeteringMode1},     {2, kTextMeteringMode1 + 1},
    {3, kTextMeteringMode1 + 2}, {4, kTextMeteringMode1 + 3}, {5, kTextMeteringMode1 + 4},
    {6, kTextMeteringMode1 + 5},
};
constexpr SCodeText kSensingMethodTexts[] = {
    {1, kTextSensingMethod1},     {2, kTextSensingMethod1 + 1}, {3, kTextSensingMethod1 + 2},
    {4, kTextSensingMethod1 + 3}, {5, kTextSensingMethod1 + 4}, {7, kTextSensingMethod7},
    {8, kTextSensingMethod8},
};
constexpr SCodeText kFileSourceTexts[] = {{3, kTextDigitalCamera}};
constexpr SCodeText kCustomRenderedTexts[] = {{0, kTextNormalProcess}, {1, kTextCustomProcess}};
constexpr SCodeText kExposureModeTexts[] = {
    {0, kTextAutoExposure}, {1, kTextManualExposure}, {2, kTextAutoBracket}};
constexpr SCodeText kWhiteBalanceTexts[] = {{0, kTextAutoWhiteBalance}, {1, kTextManual}};
constexpr SCodeText kSceneCaptureTexts[] = {
    {0, kTextSceneCapture0}, {1, kTextSceneCapture0 + 1}, {2, kTextSceneCapture0 + 2}, {3, kTextSceneCapture0 + 3}};
// Code 0 shares the text used for values that cannot be computed, so the two cases look alike on
// display.
constexpr SCodeText kGainControlTexts[] = {
    {0, kTextNone},
    {1, kTextGainControl1},
    {2, kTextGainControl1 + 1},
    {3, kTextGainControl1 + 2},
    {4, kTextGainControl1 + 3},
};
constexpr SCodeText kContrastTexts[] = {{0, kTextNormal}, {1, kTextSoft}, {2, kTextHard}};
constexpr SCodeText kSaturationTexts[] = {{0, kTextNormal}, {1, kTextLowSaturation}, {2, kTextHighSaturation}};
constexpr SCodeText kSharpnessTexts[] = {{0, kTextNormal}, {1, kTextSoft}, {2, kTextHard}};
constexpr SCodeText kDistanceRangeTexts[] = {
    {0, kTextUnknown}, {1, kTextDistanceRange1}, {2, kTextDistanceRange1 + 1}, {3, kTextDistanceRange1 + 2}};

// Both parts become doubles before dividing, so 1/3 is not cut to 0. The caller must rule out a
// zero denominator first, as the result would be no finite number.
double Quotient(const tagRational& r) { return double(r.numerator) / double(r.denominator); }

// The rational as a number, the numerator itself when the denominator is 0.
double NumberOrNumerator(const tagRational& r) {
    // 3504/0 gives 3504, where the APEX texts would show the "none" text instead.
    return r.denominator ? Quotient(r) : double(r.numerator);
}

// An integer for "%i": values beyond the int range saturate instead of
// overflowing the conversion.
int ToInt(double value) {
    // Written as a negation so that NaN, which fails every comparison, also takes this branch and
    // never reaches the cast, where it would be undefined.
    if (!(value < 2147483648.0)) return std::numeric_limits<int>::max();
    // The bound itself passes, as -2147483648 fits an int exactly. The cast below then cuts toward
    // zero.
    if (value < -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// The six numbers of an Exif date "YYYY:MM:DD HH:MM:SS", each read as atoi
// reads it. False when a zero byte stands among the 19 characters: the text
// is shorter than the layout, and nothing past it is read.
struct SExifDate {
    // Plain numbers that have not been range-checked. atoi also accepts a sign, so a field can be
    // negative, and each caller applies its own limits.
    int year, month, day, hour, minute, second;
};

// Shared by both TimeFromEXIFTime forms. The date is written only on success, and a null or empty
// text fails before the scan.
bool ReadExifDate(const unsigned char* text, SExifDate& date) {
    if (!text || text[0] == 0) return false;
    if (std::memchr(text, 0, 19) != nullptr) return false;
    auto piece = [text](size_t first, size_t length) {
        // Room for the longest piece, the four-digit year, and a zero for atoi to stop at. A
        // longer piece would overrun it.
        char buffer[5] = {};
        std::memcpy(buffer, text + first, length);
        return std::atoi(buffer);
    };
    // The offsets step over the separators without checking them. "2004:07:15 09:30:05" gives
    // 2004, 7, 15, 9, 30 and 5. A piece without digits reads as 0, which as a month or day the
    // callers reject.
    date = {piece(0, 4), piece(5, 2), piece(8, 2), piece(11, 2), piece(14, 2), piece(17, 2)};
    return true;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be known to lie in 1 to 12, since it indexes the table unchecked.
int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

CString CExif::APEXtoString(tagRational value) const {
    if (value.denominator == 0) return ExifText(kTextNone);
    const double v = Quotient(value);
    // 1.4142, not the exact square root of 2: the texts shown have always used it.
    return FormatLiteral("F/%1.1f (%2.2f)", std::pow(1.4142, v), v);
}

CString CExif::APEXtoString(tagSRational value) const {
    // In the signed form a negative denominator is treated like zero, so the sign of the value is
    // always that of the numerator.
    if (value.denominator <= 0) return ExifText(kTextNone);
    const double v = double(value.numerator) / double(value.denominator);
    return FormatLiteral("F/%1.1f (%2.2f)", std::pow(1.4142, v), v);
}

CString CExif::APEXtoFracSecString(tagRational value) const {
    if (value.denominator == 0) return ExifText(kTextNone);
    const double v = Quotient(value);
    // The divisor is cut, not rounded: 13/2 gives 2^6.5 = 90.51 and "1/90 sec. (6.50)". ToInt
    // holds very large powers at the int maximum.
    return FormatLiteral("1/%i sec. (%2.2f)", ToInt(std::trunc(std::pow(2.0, v))), v);
}

CString CExif::APEXtoFracSecString(tagSRational value) const {
    if (value.denominator <= 0) return ExifText(kTextNone);
    const double v = double(value.numerator) / double(value.denominator);
    // Raised to the absolute value, so t is at least 1. The sign of the numerator then decides
    // whether t is a divisor or a number of seconds.
    const double t = std::pow(2.0, std::fabs(double(value.numerator)) / double(value.denominator));
    // Unlike the unsigned form this one rounds, so 13/2 shows as "1/91 sec. (6.50)".
    if (value.numerator >= 0) return FormatLiteral("1/%i sec. (%2.2f)", ToInt(RoundValue(t, 0)), RoundValue(v, 2));
    // A negative value means an exposure longer than one second: -2/1 gives t = 4 and "4.00 sec.
    // (-2.00)".
    return FormatLiteral("%2.2f sec. (%2.2f)", RoundValue(t, 2), RoundValue(v, 2));
}

CString CExif::TimeFromEXIFVal(tagRational value) const {
    if (value.denominator == 0) return ExifText(kTextUnknown);
    // A time of 0 has no fraction of a second to show.
    if (value.numerator == 0) return ExifText(kTextNone);
    // A numerator of 0 has already left, so the reciprocal below cannot divide by zero. 1/125
    // passes 125 to the fraction text; 3/2, and exactly one second, go to the seconds text.
    const double v = Quotient(value);
    if (v < 1.0) return FormatExifText(kFormatFractionSeconds, 1.0 / v);
    return FormatExifText(kFormatSeconds, v);
}

bool CExif::TimeFromEXIFTime(unsigned char* text, CTime& time) const {
    SExifDate d{};
    if (!ReadExifDate(text, d)) return false;
    // The day is checked against 31, not against the month, and hours, minutes and seconds are not
    // checked at all. A date such as 30 February passes here, while the text form below refuses
    // it.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.year < 1970 || d.year > 3000) return false;
    try {
        // The -1 leaves it to the library whether daylight saving time applied. If the constructor
        // throws, the assignment does not happen and the caller's time keeps its value.
        time = CTime(d.year, d.month, d.day, d.hour, d.minute, d.second, -1);
    } catch (const std::invalid_argument&) {
        // A carry past the end of year 3000: no time to give.
        return false;
    }
    return true;
}

// Builds the display text without CTime, which is why it can accept years from 100 to 9998 where
// the other form starts at 1970. A date it refuses yields the literal "None", not a text looked up
// by id.
CString CExif::TimeFromEXIFTime(unsigned char* text) const {
    SExifDate d{};
    if (!ReadExifDate(text, d)) return "None";
    // This check must come before DaysInMonth is called below, as it is what keeps the month
    // inside that table.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.year < 100 || d.year >= 9999) return "None";
    // Only a date and time that exist have a display text.
    if (d.day > DaysInMonth(d.year, d.month) || d.hour < 0 || d.hour > 23 || d.minute < 0 || d.minute > 59 ||
        d.second < 0 || d.second > 59)
        return "None";
    std::tm date{};
    // std::tm counts years from 1900 and months from 0, so July 2004 is stored as 104 and 6.
    date.tm_year = d.year - 1900;
    date.tm_mon = d.month - 1;
    date.tm_mday = d.day;
    date.tm_hour = d.hour;
    date.tm_min = d.minute;
    date.tm_sec = d.second;
    // Through UTC only to fill in the day of the week: no time zone applies.
    const std::time_t t = timegm(&date);
    std::tm filled{};
    if (!gmtime_r(&t, &filled)) return "None";
    char buffer[128];
    // Weekday, month name and %X follow the C library's current locale; in the "C" locale the
    // result reads "Thursday, July 15, 2004 09:30:05". %-d, an extension to the standard, drops
    // the leading zero of the day.
    const size_t n = std::strftime(buffer, sizeof buffer, "%A, %B %-d, %Y %X", &filled);
    // strftime returns 0 when the text does not fit, and the buffer's content must not be used
    // then.
    if (n == 0) return "None";
    return CString(buffer);
}

// Rounds to the given number of decimals, with halves going up, not away from zero: 2.5 becomes 3
// and -2.5 becomes -2 at 0 digits.
double CExif::RoundValue(double value, unsigned short digits) const {
    const double p = std::pow(10.0, double(digits));
    // From 309 digits on the power overflows to infinity, and the value is returned as it came.
    if (p == 0.0 || !std::isfinite(p)) return value;
    const double rounded = std::floor(value * p + 0.5) / p;
    // The product can overflow even when the power is finite. The unrounded value is then the
    // better answer than infinity.
    return std::isfinite(rounded) ? rounded : value;
}

// The text forms: a getter's failure is returned and the caller's text kept.
#define KFF_CODE_TEXT(Name, Type, Table, FormatId)          \
    CErrorAutoThrow CExif::Get##Name##String(CString& text) { \
        Type value{};                                       \
        CErrorAutoThrow result = Get##Name(&value);         \
        if (result.IsError()) return result;                \
        text = CodeText(int(value), Table, FormatId);       \
        return eErrNone;                                    \
    }

// The type must match the getter's, because the generated method passes it a pointer to a local of
// that type. The last argument has to be a format text that takes an integer.
KFF_CODE_TEXT(ColorSpace, uint16_t, kColorSpaceTexts, kFormatValue)
KFF_CODE_TEXT(ExposureProgram, uint16_t, kExposureProgramTexts, kFormatValue)
KFF_CODE_TEXT(FocalPlaneResolutionUnit, uint16_t, kFocalUnitTexts, kFormatValue)
KFF_CODE_TEXT(LightSource, uint16_t, kLightSourceTexts, kFormatLightSource)
KFF_CODE_TEXT(MeteringMode, uint16_t, kMeteringModeTexts, kFormatMeteringMode)
KFF_CODE_TEXT(SensingMethod, uint16_t, kSensingMethodTexts, kFormatValue)
KFF_CODE_TEXT(CustomRendered, uint16_t, kCustomRenderedTexts, kFormatValue)
KFF_CODE_TEXT(ExposureMode, uint16_t, kExposureModeTexts, kFormatValue)
KFF_CODE_TEXT(WhiteBalance, uint16_t, kWhiteBalanceTexts, kFormatValue)
KFF_CODE_TEXT(SceneCaptureType, uint16_t, kSceneCaptureTexts, kFormatValue)
KFF_CODE_TEXT(GainControl, uint16_t, kGainControlTexts, kFormatValue)
KFF_CODE_TEXT(Contrast, uint16_t, kContrastTexts, kFormatValue)
KFF_CODE_TEXT(Saturation, uint16_t, kSaturationTexts, kFormatValue)
KFF_CODE_TEXT(Sharpness, uint16_t, kSharpnessTexts, kFormatValue)
KFF_CODE_TEXT(SubjectDistanceRange, uint16_t, kDistanceRangeTexts, kFormatValue)
KFF_CODE_TEXT(SceneType, unsigned char, kSceneTypeTexts, kFormatSceneType)
KFF_CODE_TEXT(FileSource, unsigned char, kFileSourceTexts, kFormatValue)

#undef KFF_CODE_TEXT

#define KFF_VALUE_TEXT(Name, Type, Expression)                   \
    CErrorAutoThrow CExif::Get##Name##String(CString& text) { \
        Type value{};                                            \
        CErrorAutoThrow result = Get##Name(&value);              \
        if (result.IsError()) return result;                     \
        text = Expression;                                       \
        return eErrNone;                                         \
    }

KFF_VALUE_TEXT(ExposureBiasValue, tagSRational, value.denominator == 0 ? ExifText(kTextNone) : APEXtoString(value))
KFF_VALUE_TEXT(BrightnessValue, tagSRational, APEXtoString(value))
KFF_VALUE_TEXT(SubjectDistance, tagRational,
               value.denominator == 0 ? ExifText(kTextUnknown) : FormatExifText(kFormatDistance, Quotient(value)))
KFF_VALUE_TEXT(ExposureTime, tagRational, TimeFromEXIFVal(value))
KFF_VALUE_TEXT(ApertureValue, tagRational, APEXtoString(value))
KFF_VALUE_TEXT(MaxApertureValue, tagRational, APEXtoString(value))
KFF_VALUE_TEXT(ShutterSpeedValue, tagSRational, APEXtoFracSecString(value))
// A zero denominator has no quotient to show.
KFF_VALUE_TEXT(FocalLength, tagRational,
               value.denominator == 0 ? ExifText(kTextNone) : FormatLiteral("%.1f mm", Quotient(value)))
KFF_VALUE_TEXT(FlashEnergy, tagRational,
               value.denominator == 0 ? ExifText(kTextNone) : FormatLiteral("%f BCPS", Quotient(value)))
KFF_VALUE_TEXT(DigitalZoomRatio, tagRational,
               value.numerator == 0 || value.denominator == 0 ? ExifText(kTextNone)
                                                              : FormatLiteral("%f:1", Quotient(value)))
KFF_VALUE_TEXT(FocalLengthIn35mmFilm, uint16_t,
               value == 0 ? ExifText(kTextUnknown) : FormatLiteral("%i mm", int(value)))

#undef KFF_VALUE_TEXT

CErrorAutoThrow CExif::GetComponentsConfigurationString(CString& text) {
    // The getter takes a bare pointer, so the four bytes here have to match the size of the field.
    unsigned char value[4] = {};
    CErrorAutoThrow result = GetComponentsConfiguration(value);
    if (result.IsError()) return result;
    // Indexed by the component code, so the order matters, and the limit of 6 in the loop below
    // has to follow any change in length.
    static const char* const kComponents[] = {"", "Y", "Cb", "Cr", "R", "G", "B"};
    text = "";
    // Code 0 adds nothing and a code above 6 adds a question mark: 1, 2, 3, 0 gives "YCbCr" and 4,
    // 5, 6, 0 gives "RGB".
    for (unsigned char c : value) text += c <= 6 ? kComponents[c] : "?";
    return eErrNone;
}

CErrorAutoThrow CExif::GetFlashString(CString& text) {
    uint16_t value = 0;
    CErrorAutoThrow result = GetFlash(&value);
    if (result.IsError()) return result;
    // Bit 0 tells whether the flash fired. When it is clear the other bits are ignored, so 16 and
    // 24 both show the "none" text.
    if ((value & 1) == 0) {
        text = ExifText(kTextNone);
        return eErrNone;
    }
    text = ExifText(kTextFlashFired);
    // Bits 1 and 2 hold the return-light state and are compared together. 5 gives 4, return not
    // detected; 7 gives 6, return detected; 1 and 3 give 0 and 2 and add nothing.
    if ((value & 6) == 4) text += ExifText(kTextReturnNotDetected);
    if ((value & 6) == 6) text += ExifText(kTextReturnDetected);
    return eErrNone;
}

// The focal-plane resolution: the number stays in the caller's text when the unit is missing.
#define KFF_FOCAL_PLANE_TEXT(Name)                                                   \
    CErrorAutoThrow CExif::Get##Name##String(CString& text) {                     \
        tagRational value{};                                                         \
        CErrorAutoThrow result = Get##Name(&value);                                  \
        if (result.IsError()) return result;                                         \
        text = FormatLiteral("%.1f", NumberOrNumerator(value));                      \
        uint16_t unit = 0;                                                           \
        result = GetFocalPlaneResolutionUnit(&unit);                                 \
        if (result.IsError()) return result;                                         \
        text += ExifText(unit == 2 ? kTextPerInch : unit == 3 ? kTextPerCentimetre : kTextPerOtherUnit); \
        return eErrNone;                                                             \
    }

// Both sizes share one unit field: 2 is per inch, 3 per centimetre, and any other stored value
// gets the text for other units. When the unit cannot be read, its error is returned although the
// number has already been written.
KFF_FOCAL_PLANE_TEXT(FocalPlaneWidth)
KFF_FOCAL_PLANE_TEXT(FocalPlaneHeight)

#undef KFF_FOCAL_PLANE_TEXT
