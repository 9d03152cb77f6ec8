// Display texts of Exif values, the APEX conversions and the Exif date
// conversions. A fake catalogue answers every text id with "<ID>" (hex) and
// every format id with "<ID:%d>" or "<ID:%.2f>", so each expected text names
// the ids it was made of.
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>

#include "metadata/tests/ExifTestSupport.h"

namespace {

using namespace exif_test;

constexpr QuorErrorCode k102 = eErrOutOfMemory;

bool FakeCatalogue(unsigned id, ExifString& out) {
    char text[32];
    switch (id) {
        case 0x254D: case 0x2561: case 0x258C: case 0x2596:
            std::snprintf(text, sizeof text, "<%X:%%d>", id);
            break;
        case 0x2563: case 0x2564: case 0x25A9:
            std::snprintf(text, sizeof text, "<%X:%%.2f>", id);
            break;
        default:
            if (id < 9541 || id > 0x25A9) return false;
            std::snprintf(text, sizeof text, "<%X>", id);
    }
    out = text;
    return true;
}

class ExifText : public ExifTest {
protected:
    void SetUp() override {
        ExifTest::SetUp();
        SetExifTextSource(FakeCatalogue);
    }
    void TearDown() override {
        SetExifTextSource(nullptr);
        ExifTest::TearDown();
    }
};

// ---- conversions ----

TEST_F(ExifText, ApexAndExposureConversions) {
    const CExif exif;  // the conversions read nothing of the object
    const tagRational maxU = {std::numeric_limits<uint32_t>::max(), 1};
    struct {
        ExifString got;
        const char* expected;
    } cases[] = {
        {exif.APEXtoString(tagRational{4, 1}), "F/4.0 (4.00)"},
        {exif.APEXtoString(tagRational{7, 1}), "F/11.3 (7.00)"},
        {exif.APEXtoString(tagRational{0, 1}), "F/1.0 (0.00)"},
        {exif.APEXtoString(tagRational{5, 0}), "<2577>"},
        {exif.APEXtoString(maxU), "F/inf (4294967295.00)"},  // read unsigned, not as -1
        {exif.APEXtoString(tagSRational{-2, 1}), "F/0.5 (-2.00)"},
        {exif.APEXtoString(tagSRational{5, -1}), "<2577>"},
        {exif.APEXtoString(tagSRational{5, 0}), "<2577>"},
        {exif.APEXtoFracSecString(tagRational{664, 100}), "1/99 sec. (6.64)"},  // 2^6.64 = 99.73, cut
        {exif.APEXtoFracSecString(tagRational{7, 0}), "<2577>"},
        {exif.APEXtoFracSecString(tagSRational{664, 100}), "1/100 sec. (6.64)"},  // rounded
        {exif.APEXtoFracSecString(tagSRational{7, 1}), "1/128 sec. (7.00)"},
        {exif.APEXtoFracSecString(tagSRational{-1, 1}), "2.00 sec. (-1.00)"},
        {exif.APEXtoFracSecString(tagSRational{0, 1}), "1/1 sec. (0.00)"},
        {exif.APEXtoFracSecString(tagSRational{5, -1}), "<2577>"},
        // 2^1000 does not fit an int: the number saturates.
        {exif.APEXtoFracSecString(tagSRational{1000, 1}), "1/2147483647 sec. (1000.00)"},
        {exif.APEXtoFracSecString(tagRational{1000, 1}), "1/2147483647 sec. (1000.00)"},
        {exif.TimeFromEXIFVal(tagRational{1, 125}), "<2564:125.00>"},
        {exif.TimeFromEXIFVal(tagRational{2, 1}), "<25A9:2.00>"},
        {exif.TimeFromEXIFVal(tagRational{1, 1}), "<25A9:1.00>"},
        {exif.TimeFromEXIFVal(tagRational{3, 0}), "<2562>"},
        {exif.TimeFromEXIFVal(tagRational{0, 1}), "<2577>"},  // no 1/0 second
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST_F(ExifText, RoundValueRoundsHalvesUp) {
    const CExif exif;
    EXPECT_DOUBLE_EQ(exif.RoundValue(0.125, 2), 0.13);
    EXPECT_DOUBLE_EQ(exif.RoundValue(2.5, 0), 3.0);
    EXPECT_DOUBLE_EQ(exif.RoundValue(-1.5, 0), -1.0);
    EXPECT_DOUBLE_EQ(exif.RoundValue(99.73, 0), 100.0);
    EXPECT_DOUBLE_EQ(exif.RoundValue(1.25, 400), 1.25) << "a power of ten beyond double";
}

// ---- text forms ----

struct STextCase {
    const char* name;
    std::function<CErrorAutoThrow(CExif&)> store;
    std::function<CErrorAutoThrow(CExif&, ExifString&)> text;
    const char* expected;
};

template <class T>
std::function<CErrorAutoThrow(CExif&)> Store(CErrorAutoThrow (CExif::*put)(const T*), T value) {
    return [put, value](CExif& exif) { return (exif.*put)(&value); };
}
std::function<CErrorAutoThrow(CExif&)> StoreBytes(CErrorAutoThrow (CExif::*put)(const unsigned char*),
                                                  std::vector<unsigned char> bytes) {
    return [put, bytes](CExif& exif) { return (exif.*put)(bytes.data()); };
}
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
        if (!CExifAccess::Check<SExifSub>(exif)) return CErrorAutoThrow(k102);
        exif_detail::CBlockLock lock(RecordBlock(CExifAccess::Tree(exif), ERecord::eSub));
        reinterpret_cast<SExifSub*>(lock.Data())->SubjectDistance = {1, {value}};
        return CErrorAutoThrow();
    };
}

#define TEXT(F) [](CExif& exif, ExifString& text) { return exif.Get##F##String(text); }
#define U16(F, v) #F " " #v, Store<uint16_t>(&CExif::Put##F, v), TEXT(F)
#define U8(F, v) #F " " #v, StoreBytes(&CExif::Put##F, {v}), TEXT(F)
#define RAT(F, n, d) #F " " #n "/" #d, Store<tagRational>(&CExif::Put##F, tagRational{n, d}), TEXT(F)
#define SRAT(F, n, d) #F " " #n "/" #d, Store<tagSRational>(&CExif::Put##F, tagSRational{n, d}), TEXT(F)

std::vector<STextCase> TextCases() {
    std::vector<STextCase> cases = {
        // main record
        {U16(Compression, 1), "<259F>"},
        {U16(Compression, 6), "<25A0>"},
        {U16(Compression, 7), "<254D:7>"},
        {U16(PlanarConfiguration, 1), "<259D>"},
        {U16(PlanarConfiguration, 2), "<259E>"},
        {U16(PlanarConfiguration, 0), "<254D:0>"},
        {U16(Orientation, 1), "<2545>"},
        {U16(Orientation, 8), "<254C>"},
        {U16(Orientation, 9), "<254D:9>"},
        {U16(PhotometricInterpretation, 2), "<254E>"},
        {U16(PhotometricInterpretation, 6), "<254F>"},
        {U16(PhotometricInterpretation, 1), "<254D:1>"},
        {U16(ResolutionUnit, 2), "<2553>"},
        {U16(ResolutionUnit, 3), "<2554>"},
        {U16(ResolutionUnit, 1), "<254D:1>"},
        {"XResolution 72/1 inch",
         Both(Store<tagRational>(&CExif::PutXResolution, {72, 1}), Store<uint16_t>(&CExif::PutResolutionUnit, 2)),
         TEXT(XResolution), "72.0<2552>"},
        {"XResolution 300/0 without unit", Store<tagRational>(&CExif::PutXResolution, {300, 0}), TEXT(XResolution),
         "300.0<2550>"},
        {"YResolution 4294967295/1 cm",
         Both(Store<tagRational>(&CExif::PutYResolution, {4294967295u, 1}),
              Store<uint16_t>(&CExif::PutResolutionUnit, 3)),
         TEXT(YResolution), "4294967295.0<2551>"},
        // Exif sub-IFD
        {"ComponentsConfiguration 1 2 3 0", StoreBytes(&CExif::PutComponentsConfiguration, {1, 2, 3, 0}),
         TEXT(ComponentsConfiguration), "YCbCr"},
        {"ComponentsConfiguration 4 5 6 0", StoreBytes(&CExif::PutComponentsConfiguration, {4, 5, 6, 0}),
         TEXT(ComponentsConfiguration), "RGB"},
        {"ComponentsConfiguration 7 0 0 0", StoreBytes(&CExif::PutComponentsConfiguration, {7, 0, 0, 0}),
         TEXT(ComponentsConfiguration), "?"},
        {U16(ColorSpace, 1), "<2556>"},
        {U16(ColorSpace, 65535), "<2555>"},
        {U16(ColorSpace, 2), "<254D:2>"},
        {U16(ExposureProgram, 0), "<2557>"},
        {U16(ExposureProgram, 8), "<255F>"},
        {U16(ExposureProgram, 9), "<254D:9>"},
        {U8(SceneType, 1), "<2560>"},
        {U8(SceneType, 2), "<2561:2>"},
        {"ExposureBiasValue 1/0", Store<tagSRational>(&CExif::PutExposureBiasValue, {1, 0}), TEXT(ExposureBiasValue),
         "<2577>"},
        {SRAT(ExposureBiasValue, -2, 1), "F/0.5 (-2.00)"},
        {SRAT(BrightnessValue, 4, 1), "F/4.0 (4.00)"},
        {SRAT(BrightnessValue, 4, -1), "<2577>"},
        {"SubjectDistance 5/2", StoreSubjectDistance({5, 2}), TEXT(SubjectDistance), "<2563:2.50>"},
        {"SubjectDistance 5/0", StoreSubjectDistance({5, 0}), TEXT(SubjectDistance), "<2562>"},
        {RAT(ExposureTime, 1, 125), "<2564:125.00>"},
        {RAT(ApertureValue, 4, 1), "F/4.0 (4.00)"},
        {RAT(MaxApertureValue, 7, 1), "F/11.3 (7.00)"},
        {SRAT(ShutterSpeedValue, 664, 100), "1/100 sec. (6.64)"},
        {RAT(FocalLength, 50, 1), "50.0 mm"},
        {RAT(FocalLength, 50, 0), "<2577>"},
        {U16(Flash, 0x19), "<2587>"},
        {U16(Flash, 0x0F), "<2587><2589>"},
        {U16(Flash, 0x05), "<2587><2588>"},
        {U16(Flash, 0x10), "<2577>"},
        {RAT(FlashEnergy, 3, 2), "1.500000 BCPS"},
        {RAT(FlashEnergy, 3, 0), "<2577>"},
        {U16(FocalPlaneResolutionUnit, 2), "<2553>"},
        {U16(FocalPlaneResolutionUnit, 3), "<2554>"},
        {U16(FocalPlaneResolutionUnit, 4), "<254D:4>"},
        {"FocalPlaneWidth 300/1 inch",
         Both(Store<tagRational>(&CExif::PutFocalPlaneWidth, {300, 1}),
              Store<uint16_t>(&CExif::PutFocalPlaneResolutionUnit, 2)),
         TEXT(FocalPlaneWidth), "300.0<2565>"},
        {"FocalPlaneHeight 7/2 cm",
         Both(Store<tagRational>(&CExif::PutFocalPlaneHeight, {7, 2}),
              Store<uint16_t>(&CExif::PutFocalPlaneResolutionUnit, 3)),
         TEXT(FocalPlaneHeight), "3.5<2566>"},
        {"FocalPlaneHeight 9/0 other unit",
         Both(Store<tagRational>(&CExif::PutFocalPlaneHeight, {9, 0}),
              Store<uint16_t>(&CExif::PutFocalPlaneResolutionUnit, 5)),
         TEXT(FocalPlaneHeight), "9.0<2567>"},
        {U16(LightSource, 0), "<2562>"},
        {U16(LightSource, 1), "<258D>"},
        {U16(LightSource, 2), "<258E>"},
        {U16(LightSource, 3), "<258F>"},
        {U16(LightSource, 17), "<2590>"},
        {U16(LightSource, 22), "<2595>"},
        {U16(LightSource, 255), "<258B>"},
        {U16(LightSource, 4), "<258C:4>"},
        {U16(LightSource, 16), "<258C:16>"},
        {U16(LightSource, 23), "<258C:23>"},
        {U16(LightSource, 254), "<258C:254>"},
        {U16(LightSource, 256), "<258C:256>"},
        {U16(MeteringMode, 0), "<2562>"},
        {U16(MeteringMode, 1), "<2597>"},
        {U16(MeteringMode, 6), "<259C>"},
        {U16(MeteringMode, 7), "<2596:7>"},
        {U16(SensingMethod, 0), "<254D:0>"},
        {U16(SensingMethod, 1), "<2568>"},
        {U16(SensingMethod, 5), "<256C>"},
        {U16(SensingMethod, 6), "<254D:6>"},
        {U16(SensingMethod, 7), "<256D>"},
        {U16(SensingMethod, 8), "<256E>"},
        {U16(SensingMethod, 9), "<254D:9>"},
        {U8(FileSource, 3), "<256F>"},
        {U8(FileSource, 1), "<254D:1>"},
        {U16(CustomRendered, 0), "<2570>"},
        {U16(CustomRendered, 1), "<2571>"},
        {U16(CustomRendered, 2), "<254D:2>"},
        {U16(ExposureMode, 0), "<2572>"},
        {U16(ExposureMode, 2), "<2574>"},
        {U16(ExposureMode, 3), "<254D:3>"},
        {U16(WhiteBalance, 0), "<2576>"},
        {U16(WhiteBalance, 1), "<2558>"},
        {U16(WhiteBalance, 2), "<254D:2>"},
        {RAT(DigitalZoomRatio, 0, 1), "<2577>"},
        {RAT(DigitalZoomRatio, 3, 2), "1.500000:1"},
        {RAT(DigitalZoomRatio, 3, 0), "<2577>"},
        {U16(FocalLengthIn35mmFilm, 0), "<2562>"},
        {U16(FocalLengthIn35mmFilm, 28), "28 mm"},
        {U16(SceneCaptureType, 0), "<2578>"},
        {U16(SceneCaptureType, 3), "<257B>"},
        {U16(SceneCaptureType, 4), "<254D:4>"},
        {U16(GainControl, 0), "<2577>"},
        {U16(GainControl, 1), "<257C>"},
        {U16(GainControl, 4), "<257F>"},
        {U16(GainControl, 5), "<254D:5>"},
        {U16(Contrast, 0), "<258A>"},
        {U16(Contrast, 1), "<2580>"},
        {U16(Contrast, 2), "<2581>"},
        {U16(Contrast, 3), "<254D:3>"},
        {U16(Saturation, 0), "<258A>"},
        {U16(Saturation, 1), "<2582>"},
        {U16(Saturation, 2), "<2583>"},
        {U16(Saturation, 3), "<254D:3>"},
        {U16(Sharpness, 0), "<258A>"},
        {U16(Sharpness, 1), "<2580>"},
        {U16(Sharpness, 2), "<2581>"},
        {U16(Sharpness, 3), "<254D:3>"},
        {U16(SubjectDistanceRange, 0), "<2562>"},
        {U16(SubjectDistanceRange, 1), "<2584>"},
        {U16(SubjectDistanceRange, 3), "<2586>"},
        {U16(SubjectDistanceRange, 4), "<254D:4>"},
    };
    return cases;
}

TEST_F(ExifText, EveryTextFormGivesTheTextOfItsValue) {
    for (const auto& c : TextCases()) {
        SCOPED_TRACE(c.name);
        CExif exif;
        ExifString text = "kept";
        EXPECT_EQ(c.text(exif, text), k102) << "no value stored";
        EXPECT_EQ(text, "kept");
        ASSERT_EQ(c.store(exif), eErrNone);
        ASSERT_EQ(c.text(exif, text), eErrNone);
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(ExifText, OrientationOfAGivenValueNeedsNoRecord) {
    CExif exif;
    ExifString text = "kept";
    EXPECT_EQ(exif.GetOrientationString(text, 9), eErrNone);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(exif.GetOrientationString(text, 3), eErrNone);
    EXPECT_EQ(text, "<2547>");
    EXPECT_EQ(CExifAccess::Tree(exif), QMM_NULL);
}

TEST_F(ExifText, FocalPlaneNumberStaysWhenTheUnitIsMissing) {
    CExif exif;
    const tagRational width = {300, 1};
    ASSERT_EQ(exif.PutFocalPlaneWidth(&width), eErrNone);
    ExifString text;
    EXPECT_EQ(exif.GetFocalPlaneWidthString(text), k102);
    EXPECT_EQ(text, "300.0");
}

TEST_F(ExifText, FormatsFromTheCatalogueAreCheckedBeforeUse) {
    // A format text that does not hold exactly one conversion of its kind is never applied.
    SetExifTextSource([](unsigned id, ExifString& out) {
        if (id == 0x254D) out = "%s%n";
        else if (id == 0x2564) out = "%d";
        else if (id == 0x25A9) out = "%.2f and %.2f";
        else return false;
        return true;
    });
    CExif exif;
    const uint16_t value = 7;
    ASSERT_EQ(exif.PutCompression(&value), eErrNone);
    ExifString text = "kept";
    EXPECT_EQ(exif.GetCompressionString(text), eErrNone);
    EXPECT_EQ(text, "");
    EXPECT_EQ(exif.TimeFromEXIFVal(tagRational{1, 125}), "");
    EXPECT_EQ(exif.TimeFromEXIFVal(tagRational{2, 1}), "");
}

TEST_F(ExifText, WithoutACatalogueTextsAreEmpty) {
    SetExifTextSource(nullptr);
    CExif exif;
    const uint16_t flash = 0x0F;
    ASSERT_EQ(exif.PutFlash(&flash), eErrNone);
    ExifString text = "kept";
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
        if (m_bHad) m_previous = previous;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~CTimeZone() {
        if (m_bHad) setenv("TZ", m_previous.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool m_bHad = false;
    std::string m_previous;
};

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

bool Parse(const CExif& exif, const char* text, std::time_t& time) {
    std::vector<unsigned char> bytes(text, text + std::strlen(text) + 1);
    return exif.TimeFromEXIFTime(bytes.data(), time);
}

TEST_F(ExifText, ExifDatesBecomeLocalTimes) {
    const CExif exif;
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
        CTimeZone zone(c.zone);
        std::time_t time = 12345;
        ASSERT_TRUE(Parse(exif, c.text, time));
        EXPECT_EQ(time, c.expected);
    }
}

TEST_F(ExifText, UnusableExifDatesAreRefused) {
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
        std::time_t time = 12345;
        EXPECT_FALSE(Parse(exif, text, time));
        EXPECT_EQ(time, 12345);
    }
    std::time_t time = 12345;
    EXPECT_FALSE(exif.TimeFromEXIFTime(nullptr, time));
    EXPECT_EQ(time, 12345);
}

TEST_F(ExifText, ExifDateDisplayText) {
    const CExif exif;
    auto show = [&](const char* text, size_t length) {
        std::vector<unsigned char> bytes(20, 0);
        std::memcpy(bytes.data(), text, length);
        return exif.TimeFromEXIFTime(bytes.data());
    };
    EXPECT_EQ(show("2005:07:14 10:20:30", 19), "Thursday, July 14, 2005 10:20:30");
    EXPECT_EQ(show("0100:01:01 00:00:00", 19), "Friday, January 1, 100 00:00:00");
    EXPECT_EQ(show("", 0), "None");
    EXPECT_EQ(show("2005:13:14 10:20:30", 19), "None");
    EXPECT_EQ(show("9999:07:14 10:20:30", 19), "None");
    EXPECT_EQ(show("0099:07:14 10:20:30", 19), "None");
    EXPECT_EQ(show("2005:02:30 10:20:30", 19), "None") << "a day that does not exist";
    EXPECT_EQ(show("2005:07:14 25:20:30", 19), "None");
    EXPECT_EQ(show("2005:07:14", 10), "None");
    EXPECT_EQ(exif.TimeFromEXIFTime(nullptr), "None");
}

}  // namespace
