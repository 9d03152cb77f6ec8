// Exif trees against exiftool's reading of the same file: the values of a
// tree as `exiftool -j -n` gives them, row by row, and the makers of tagged
// JPEG files the comparisons run on.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "metadata/tests/ExifBlockSupport.h"
#include "tests/support/Tools.h"

namespace exif_interop {

using namespace exif_test;
using kff_test::CTempDir;
using kff_test::kConvert;
using kff_test::ReadBytes;
using kff_test::RunTool;
using kff_test::RunToolCapture;

// The payload of the first APP1 segment that starts with "Exif", 0, 0.
inline std::vector<uint8_t> ExifSegment(const std::vector<uint8_t>& jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {};
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t marker = jpeg[pos + 1];
        if (marker == 0xDA || marker == 0xD9) break;  // image data: no more metadata segments
        const size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size()) break;
        const uint8_t* payload = jpeg.data() + pos + 4;
        if (marker == 0xE1 && length >= 8 && std::memcmp(payload, "Exif\0\0", 6) == 0)
            return std::vector<uint8_t>(payload, payload + length - 2);
        pos += 2 + length;
    }
    return {};
}

// The first object of exiftool's JSON output: each key with its value as
// text (strings unescaped, numbers as written). Nested values are skipped.
inline std::map<std::string, std::string> ParseJsonObject(const std::string& json) {
    std::map<std::string, std::string> out;
    size_t i = json.find('{');
    if (i == std::string::npos) return out;
    ++i;
    auto skipSpace = [&] {
        while (i < json.size() && std::isspace(static_cast<unsigned char>(json[i]))) ++i;
    };
    auto readString = [&]() {
        std::string s;
        ++i;  // opening quote
        while (i < json.size() && json[i] != '"') {
            char c = json[i++];
            if (c == '\\' && i < json.size()) {
                c = json[i++];
                switch (c) {
                    case 'n': s += '\n'; break;
                    case 't': s += '\t'; break;
                    case 'r': s += '\r'; break;
                    case 'b': s += '\b'; break;
                    case 'f': s += '\f'; break;
                    case 'u': {
                        const unsigned code = unsigned(std::stoul(json.substr(i, 4), nullptr, 16));
                        i += 4;
                        if (code < 0x80) {
                            s += char(code);
                        } else if (code < 0x800) {
                            s += char(0xC0 | code >> 6);
                            s += char(0x80 | (code & 0x3F));
                        } else {
                            s += char(0xE0 | code >> 12);
                            s += char(0x80 | ((code >> 6) & 0x3F));
                            s += char(0x80 | (code & 0x3F));
                        }
                        break;
                    }
                    default: s += c;
                }
            } else {
                s += c;
            }
        }
        ++i;  // closing quote
        return s;
    };
    for (;;) {
        skipSpace();
        if (i >= json.size() || json[i] == '}') break;
        if (json[i] == ',') {
            ++i;
            continue;
        }
        const std::string key = readString();
        skipSpace();
        ++i;  // ':'
        skipSpace();
        if (json[i] == '"') {
            out[key] = readString();
        } else if (json[i] == '[' || json[i] == '{') {
            int depth = 0;
            do {
                if (json[i] == '[' || json[i] == '{') ++depth;
                if (json[i] == ']' || json[i] == '}') --depth;
                ++i;
            } while (i < json.size() && depth > 0);
        } else {
            const size_t end = json.find_first_of(",}\n", i);
            std::string token = json.substr(i, end - i);
            while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
            out[key] = token;
            i = end;
        }
    }
    return out;
}

// ---- values of the tree, as exiftool -n gives them ----

using SValue = std::variant<std::string, double>;
using Extract = std::function<std::optional<SValue>(const QmmHandle& tree)>;

inline SExifMain* Main(const QmmHandle& tree) { return Rec<SExifMain>(tree); }
inline SExifMain* Ifd1(const QmmHandle& tree) { return Main(tree)->hNext ? Rec<SExifMain>(Main(tree)->hNext) : nullptr; }
inline SExifSub* Sub(const QmmHandle& tree) { return Main(tree)->hExifSub ? Rec<SExifSub>(Main(tree)->hExifSub) : nullptr; }
inline SExifGPS* Gps(const QmmHandle& tree) { return Main(tree)->hGPS ? Rec<SExifGPS>(Main(tree)->hGPS) : nullptr; }
inline SExifInterOp* Interop(const QmmHandle& tree) {
    SExifSub* s = Sub(tree);
    return s && s->hInterOp ? Rec<SExifInterOp>(s->hInterOp) : nullptr;
}

inline std::string UpToZero(const uint8_t* p, size_t n) {
    size_t length = 0;
    while (length < n && p[length]) ++length;
    return std::string(reinterpret_cast<const char*>(p), length);
}

inline std::optional<SValue> VarText(const SExifVarField& f, size_t skip = 0) {
    if (!f.bPresent) return std::nullopt;
    std::vector<uint8_t> bytes = BlockBytes(f.hData);
    bytes.resize(std::min<size_t>(bytes.size(), f.nCount));
    if (bytes.size() < skip) return std::nullopt;
    std::string text = UpToZero(bytes.data() + skip, bytes.size() - skip);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return SValue(text);
}
template <size_t N>
inline std::optional<SValue> FixedText(const TExifFixed<uint8_t, N>& f) {
    if (!f.bPresent) return std::nullopt;
    return SValue(UpToZero(f.value, N));
}
template <size_t N>
inline std::optional<SValue> FixedList(const TExifFixed<uint8_t, N>& f) {
    if (!f.bPresent) return std::nullopt;
    std::string text;
    for (size_t i = 0; i < N; ++i) text += (i ? " " : "") + std::to_string(f.value[i]);
    return SValue(text);
}
template <class T, size_t N>
inline std::optional<SValue> Number(const TExifFixed<T, N>& f) {
    if (!f.bPresent) return std::nullopt;
    return SValue(double(f.value[0]));
}
template <class T>
inline double Quotient(const T& r) {
    return double(r.numerator) / double(r.denominator);
}
template <class T>
inline std::optional<SValue> Ratio(const TExifFixed<T, 1>& f, double (*conv)(double) = nullptr) {
    if (!f.bPresent) return std::nullopt;
    const double v = Quotient(f.value[0]);
    return SValue(conv ? conv(v) : v);
}
inline std::optional<SValue> Degrees(const TExifFixed<tagRational, 3>& f) {
    if (!f.bPresent) return std::nullopt;
    return SValue(Quotient(f.value[0]) + Quotient(f.value[1]) / 60 + Quotient(f.value[2]) / 3600);
}

struct SRow {
    const char* key;
    Extract extract;
};

#define MAIN(expr) [](const QmmHandle& t) -> std::optional<SValue> { return expr(Main(t)); }
#define IFD1(f) \
    [](const QmmHandle& t) -> std::optional<SValue> { return Ifd1(t) ? f(Ifd1(t)) : std::nullopt; }
#define SUB(f) [](const QmmHandle& t) -> std::optional<SValue> { return Sub(t) ? f(Sub(t)) : std::nullopt; }
#define GPS(f) [](const QmmHandle& t) -> std::optional<SValue> { return Gps(t) ? f(Gps(t)) : std::nullopt; }
#define IOP(f) \
    [](const QmmHandle& t) -> std::optional<SValue> { return Interop(t) ? f(Interop(t)) : std::nullopt; }

inline const std::vector<SRow>& Rows() {
    static const std::vector<SRow> rows = {
        {"IFD0:ImageDescription", MAIN([](SExifMain* m) { return VarText(m->Description); })},
        {"IFD0:Make", MAIN([](SExifMain* m) { return VarText(m->Make); })},
        {"IFD0:Model", MAIN([](SExifMain* m) { return VarText(m->Model); })},
        {"IFD0:Software", MAIN([](SExifMain* m) { return VarText(m->Software); })},
        {"IFD0:Artist", MAIN([](SExifMain* m) { return VarText(m->Artist); })},
        {"IFD0:Copyright", MAIN([](SExifMain* m) { return VarText(m->Copyright); })},
        {"IFD0:Orientation", MAIN([](SExifMain* m) { return Number(m->Orientation); })},
        {"IFD0:XResolution", MAIN([](SExifMain* m) { return Ratio(m->XResolution); })},
        {"IFD0:YResolution", MAIN([](SExifMain* m) { return Ratio(m->YResolution); })},
        {"IFD0:ResolutionUnit", MAIN([](SExifMain* m) { return Number(m->ResolutionUnit); })},
        {"IFD0:ModifyDate", MAIN([](SExifMain* m) { return FixedText(m->DateTime); })},
        {"IFD0:YCbCrPositioning", MAIN([](SExifMain* m) { return Number(m->YCbCrPositioning); })},
        {"IFD1:Compression", IFD1([](SExifMain* m) { return Number(m->Compression); })},
        {"IFD1:XResolution", IFD1([](SExifMain* m) { return Ratio(m->XResolution); })},
        {"IFD1:ResolutionUnit", IFD1([](SExifMain* m) { return Number(m->ResolutionUnit); })},
        {"IFD1:ThumbnailLength", IFD1([](SExifMain* m) { return Number(m->JpegThumbnailSize); })},
        {"ExifIFD:ExposureTime", SUB([](SExifSub* s) { return Ratio(s->ExposureTime); })},
        {"ExifIFD:FNumber", SUB([](SExifSub* s) { return Ratio(s->FNumber); })},
        {"ExifIFD:ExposureProgram", SUB([](SExifSub* s) { return Number(s->ExposureProgram); })},
        {"ExifIFD:ISO",
         SUB([](SExifSub* s) -> std::optional<SValue> {
             if (!s->ISOSpeedRatings.bPresent) return std::nullopt;
             uint16_t v;
             std::memcpy(&v, BlockBytes(s->ISOSpeedRatings.hData).data(), 2);
             return SValue(double(v));
         })},
        {"ExifIFD:ExifVersion", SUB([](SExifSub* s) { return FixedText(s->ExifVersion); })},
        {"ExifIFD:FlashpixVersion", SUB([](SExifSub* s) { return FixedText(s->FlashPixVersion); })},
        {"ExifIFD:DateTimeOriginal", SUB([](SExifSub* s) { return FixedText(s->DateTimeOriginal); })},
        {"ExifIFD:CreateDate", SUB([](SExifSub* s) { return FixedText(s->DateTimeDigitized); })},
        {"ExifIFD:ComponentsConfiguration", SUB([](SExifSub* s) { return FixedList(s->ComponentsConfiguration); })},
        // exiftool gives the APEX values converted: seconds and F-numbers.
        {"ExifIFD:ShutterSpeedValue",
         SUB([](SExifSub* s) { return Ratio(s->ShutterSpeedValue, [](double v) { return std::pow(2.0, -v); }); })},
        {"ExifIFD:ApertureValue",
         SUB([](SExifSub* s) { return Ratio(s->ApertureValue, [](double v) { return std::pow(2.0, v / 2); }); })},
        {"ExifIFD:MaxApertureValue",
         SUB([](SExifSub* s) { return Ratio(s->MaxApertureValue, [](double v) { return std::pow(2.0, v / 2); }); })},
        {"ExifIFD:BrightnessValue", SUB([](SExifSub* s) { return Ratio(s->BrightnessValue); })},
        {"ExifIFD:ExposureCompensation", SUB([](SExifSub* s) { return Ratio(s->ExposureBiasValue); })},
        {"ExifIFD:SubjectDistance", SUB([](SExifSub* s) { return Ratio(s->SubjectDistance); })},
        {"ExifIFD:MeteringMode", SUB([](SExifSub* s) { return Number(s->MeteringMode); })},
        {"ExifIFD:LightSource", SUB([](SExifSub* s) { return Number(s->LightSource); })},
        {"ExifIFD:Flash", SUB([](SExifSub* s) { return Number(s->Flash); })},
        {"ExifIFD:FocalLength", SUB([](SExifSub* s) { return Ratio(s->FocalLength); })},
        {"ExifIFD:UserComment", SUB([](SExifSub* s) { return VarText(s->UserComments, 8); })},
        {"ExifIFD:SubSecTime", SUB([](SExifSub* s) { return VarText(s->SubSecTime); })},
        {"ExifIFD:SubSecTimeOriginal", SUB([](SExifSub* s) { return VarText(s->SubSecTimeOriginal); })},
        {"ExifIFD:SubSecTimeDigitized", SUB([](SExifSub* s) { return VarText(s->SubSecTimeDigitized); })},
        {"ExifIFD:ColorSpace", SUB([](SExifSub* s) { return Number(s->ColorSpace); })},
        {"ExifIFD:ExifImageWidth", SUB([](SExifSub* s) { return Number(s->PixelWidth); })},
        {"ExifIFD:ExifImageHeight", SUB([](SExifSub* s) { return Number(s->PixelHeight); })},
        {"ExifIFD:RelatedSoundFile", SUB([](SExifSub* s) { return FixedText(s->RelatedSoundFile); })},
        {"ExifIFD:FocalPlaneXResolution", SUB([](SExifSub* s) { return Ratio(s->FocalPlaneWidth); })},
        {"ExifIFD:FocalPlaneYResolution", SUB([](SExifSub* s) { return Ratio(s->FocalPlaneHeight); })},
        {"ExifIFD:FocalPlaneResolutionUnit", SUB([](SExifSub* s) { return Number(s->FocalPlaneResolutionUnit); })},
        {"ExifIFD:ExposureIndex", SUB([](SExifSub* s) { return Ratio(s->ExposureIndex); })},
        {"ExifIFD:SensingMethod", SUB([](SExifSub* s) { return Number(s->SensingMethod); })},
        {"ExifIFD:FileSource", SUB([](SExifSub* s) { return Number(s->FileSource); })},
        {"ExifIFD:SceneType", SUB([](SExifSub* s) { return Number(s->SceneType); })},
        {"ExifIFD:CustomRendered", SUB([](SExifSub* s) { return Number(s->CustomRendered); })},
        {"ExifIFD:ExposureMode", SUB([](SExifSub* s) { return Number(s->ExposureMode); })},
        {"ExifIFD:WhiteBalance", SUB([](SExifSub* s) { return Number(s->WhiteBalance); })},
        {"ExifIFD:DigitalZoomRatio", SUB([](SExifSub* s) { return Ratio(s->DigitalZoomRatio); })},
        {"ExifIFD:FocalLengthIn35mmFormat", SUB([](SExifSub* s) { return Number(s->FocalLengthIn35mmFilm); })},
        {"ExifIFD:SceneCaptureType", SUB([](SExifSub* s) { return Number(s->SceneCaptureType); })},
        {"ExifIFD:GainControl", SUB([](SExifSub* s) { return Number(s->GainControl); })},
        {"ExifIFD:Contrast", SUB([](SExifSub* s) { return Number(s->Contrast); })},
        {"ExifIFD:Saturation", SUB([](SExifSub* s) { return Number(s->Saturation); })},
        {"ExifIFD:Sharpness", SUB([](SExifSub* s) { return Number(s->Sharpness); })},
        {"ExifIFD:SubjectDistanceRange", SUB([](SExifSub* s) { return Number(s->SubjectDistanceRange); })},
        {"ExifIFD:ImageUniqueID", SUB([](SExifSub* s) { return FixedText(s->ImageUniqueID); })},
        {"InteropIFD:InteropIndex", IOP([](SExifInterOp* i) { return FixedText(i->IOIndex); })},
        {"InteropIFD:InteropVersion", IOP([](SExifInterOp* i) { return FixedText(i->IOVersion); })},
        {"InteropIFD:RelatedImageFileFormat",
         IOP([](SExifInterOp* i) { return VarText(i->IORelatedImageFileFormat); })},
        {"InteropIFD:RelatedImageWidth", IOP([](SExifInterOp* i) { return Number(i->IORelatedImageWidth); })},
        {"InteropIFD:RelatedImageHeight", IOP([](SExifInterOp* i) { return Number(i->IORelatedImageHeight); })},
        {"GPS:GPSVersionID", GPS([](SExifGPS* g) { return FixedList(g->GPSVersion); })},
        {"GPS:GPSLatitudeRef", GPS([](SExifGPS* g) { return FixedText(g->GPSLatitudeRef); })},
        {"GPS:GPSLatitude", GPS([](SExifGPS* g) { return Degrees(g->GPSLatitude); })},
        {"GPS:GPSLongitudeRef", GPS([](SExifGPS* g) { return FixedText(g->GPSLongitudeRef); })},
        {"GPS:GPSLongitude", GPS([](SExifGPS* g) { return Degrees(g->GPSLongitude); })},
        {"GPS:GPSAltitudeRef", GPS([](SExifGPS* g) { return Number(g->GPSAltitudeRef); })},
        {"GPS:GPSAltitude", GPS([](SExifGPS* g) { return Ratio(g->GPSAltitude); })},
        {"GPS:GPSTimeStamp",
         GPS([](SExifGPS* g) -> std::optional<SValue> {
             if (!g->GPSTimeStamp.bPresent) return std::nullopt;
             char text[64];
             std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(Quotient(g->GPSTimeStamp.value[0])),
                           int(Quotient(g->GPSTimeStamp.value[1])), int(Quotient(g->GPSTimeStamp.value[2])));
             return SValue(std::string(text));
         })},
        {"GPS:GPSSatellites", GPS([](SExifGPS* g) { return VarText(g->GPSSatellites); })},
        {"GPS:GPSStatus", GPS([](SExifGPS* g) { return FixedText(g->GPSStatus); })},
        {"GPS:GPSMeasureMode", GPS([](SExifGPS* g) { return FixedText(g->GPSMeasureMode); })},
        {"GPS:GPSDOP", GPS([](SExifGPS* g) { return Ratio(g->GPSDOP); })},
        {"GPS:GPSSpeedRef", GPS([](SExifGPS* g) { return FixedText(g->GPSSpeedRef); })},
        {"GPS:GPSSpeed", GPS([](SExifGPS* g) { return Ratio(g->GPSSpeed); })},
        {"GPS:GPSTrackRef", GPS([](SExifGPS* g) { return FixedText(g->GPSTrackRef); })},
        {"GPS:GPSTrack", GPS([](SExifGPS* g) { return Ratio(g->GPSTrack); })},
        {"GPS:GPSImgDirectionRef", GPS([](SExifGPS* g) { return FixedText(g->GPSImageDirectionRef); })},
        {"GPS:GPSImgDirection", GPS([](SExifGPS* g) { return Ratio(g->GPSImageDirection); })},
        {"GPS:GPSMapDatum", GPS([](SExifGPS* g) { return VarText(g->GPSMapDatum); })},
        {"GPS:GPSDestLatitudeRef", GPS([](SExifGPS* g) { return FixedText(g->GPSDestinationLatitudeRef); })},
        {"GPS:GPSDestLatitude", GPS([](SExifGPS* g) { return Degrees(g->GPSDestinationLatitude); })},
        {"GPS:GPSDestLongitudeRef", GPS([](SExifGPS* g) { return FixedText(g->GPSDestinationLongitudeRef); })},
        {"GPS:GPSDestLongitude", GPS([](SExifGPS* g) { return Degrees(g->GPSDestinationLongitude); })},
        {"GPS:GPSDestBearingRef", GPS([](SExifGPS* g) { return FixedText(g->GPSDestinationBearingRef); })},
        {"GPS:GPSDestBearing", GPS([](SExifGPS* g) { return Ratio(g->GPSDestinationBearing); })},
        {"GPS:GPSDestDistanceRef", GPS([](SExifGPS* g) { return FixedText(g->GPSDestinationDistanceRef); })},
        {"GPS:GPSDestDistance", GPS([](SExifGPS* g) { return Ratio(g->GPSDestinationDistance); })},
        {"GPS:GPSProcessingMethod", GPS([](SExifGPS* g) { return VarText(g->GPSProcessingMethod, 8); })},
        {"GPS:GPSAreaInformation", GPS([](SExifGPS* g) { return VarText(g->GPSAreaInformation, 8); })},
        {"GPS:GPSDateStamp", GPS([](SExifGPS* g) { return FixedText(g->GPSDateStamp); })},
        {"GPS:GPSDifferential", GPS([](SExifGPS* g) { return Number(g->GPSDifferential); })},
    };
    return rows;
}

#undef MAIN
#undef IFD1
#undef SUB
#undef GPS
#undef IOP

// Compares every row with exiftool's reading of `jpeg`; returns how many rows exiftool had.
inline size_t CompareWithExiftool(const std::string& jpeg, const QmmHandle& tree, bool (*skip)(const std::string& key) = nullptr) {
    const auto json = ParseJsonObject(RunToolCapture("exiftool -j -n -G1 -a -EXIF:all '" + jpeg + "'"));
    size_t compared = 0;
    for (const SRow& row : Rows()) {
        if (skip && skip(row.key)) continue;
        SCOPED_TRACE(row.key);
        const auto it = json.find(row.key);
        const std::optional<SValue> ours = row.extract(tree);
        if (it == json.end()) {
            EXPECT_FALSE(ours.has_value()) << "a value exiftool does not see";
            continue;
        }
        ++compared;
        EXPECT_TRUE(ours.has_value()) << "exiftool reads " << it->second;
        if (!ours) continue;
        if (const double* number = std::get_if<double>(&*ours)) {
            const double theirs = std::strtod(it->second.c_str(), nullptr);
            EXPECT_NEAR(*number, theirs, 1e-6 * std::max(1.0, std::fabs(theirs))) << it->second;
        } else {
            EXPECT_EQ(std::get<std::string>(*ours), it->second);
        }
    }
    return compared;
}

// The thumbnail in the tree is exiftool's thumbnail of the file, byte for byte.
inline void CompareThumbnail(const CTempDir& dir, const std::string& jpeg, const QmmHandle& tree) {
    const std::string out = dir.File("thumb-out.jpg");
    ASSERT_EQ(RunTool("exiftool -b -ThumbnailImage '" + jpeg + "' > '" + out + "'"), 0);
    const std::vector<uint8_t> theirs = ReadBytes(out);
    ASSERT_FALSE(theirs.empty());
    SExifMain* ifd1 = Ifd1(tree);
    ASSERT_NE(ifd1, nullptr);
    ASSERT_EQ(ifd1->JpegThumbnailImage.bPresent, 1u);
    EXPECT_EQ(BlockBytes(ifd1->JpegThumbnailImage.hData), theirs);
}

inline QmmHandle ParseSegment(const std::string& jpeg) {
    const std::vector<uint8_t> segment = ExifSegment(ReadBytes(jpeg));
    EXPECT_GT(segment.size(), 6u);
    if (segment.size() <= 6) return {};
    return ParseBytes(std::vector<uint8_t>(segment.begin() + 6, segment.end()), false);
}

inline std::string MakeJpegWithThumbnail(const CTempDir& dir, const std::string& name, const char* colours) {
    const std::string jpeg = dir.File(name + ".jpg");
    const std::string thumb = dir.File(name + "-thumb.jpg");
    EXPECT_EQ(RunTool(std::string(kConvert) + " -size 64x48 gradient:" + colours + " '" + jpeg + "'"), 0);
    EXPECT_EQ(RunTool(std::string(kConvert) + " -size 16x12 gradient:" + colours + " -quality 60 '" + thumb + "'"), 0);
    return jpeg;
}

inline const char* const kExiftoolTags =
    " '-IFD0:ImageDescription=A test image' -Make=Kelm '-Model=Test Cam 1' -Orientation#=6"
    " -XResolution=300 -YResolution=300 -ResolutionUnit#=2 '-Software=kff test'"
    " '-ModifyDate=2021:03:04 05:06:07' '-Artist=Ann Other' '-Copyright=(c) Ann' -YCbCrPositioning#=2"
    " -ExposureTime=1/125 -FNumber=5.6 -ExposureProgram#=2 -ISO=200"
    " '-DateTimeOriginal=2021:03:04 05:06:07' '-CreateDate=2021:03:04 05:06:08'"
    " '-ComponentsConfiguration#=1 2 3 0' -ShutterSpeedValue=1/125 -ApertureValue=5.6 -BrightnessValue=3.5"
    " -ExposureCompensation=-0.7 -MaxApertureValue=2.8 -SubjectDistance=3.25 -MeteringMode#=5"
    " -LightSource#=3 -EXIF:Flash#=25 -FocalLength=35 '-UserComment=hello world' -SubSecTime=12"
    " -SubSecTimeOriginal=34 -SubSecTimeDigitized=56 -FlashpixVersion=0100 -ColorSpace#=1"
    " -ExifImageWidth=64 -ExifImageHeight=48 -RelatedSoundFile=SND00001.WAV"
    " -FocalPlaneXResolution=4000 -FocalPlaneYResolution=3000 -FocalPlaneResolutionUnit#=3"
    " -ExposureIndex=200 -SensingMethod#=2 -FileSource#=3 -SceneType#=1 -CustomRendered#=0"
    " -ExposureMode#=1 -WhiteBalance#=1 -DigitalZoomRatio=1.5 -FocalLengthIn35mmFormat=52"
    " -SceneCaptureType#=2 -GainControl#=1 -Contrast#=1 -Saturation#=2 -Sharpness#=1"
    " -SubjectDistanceRange#=2 -ImageUniqueID=0123456789abcdef0123456789abcdef"
    " -InteropIndex=R98 -InteropVersion=0100 -RelatedImageWidth=64 -RelatedImageHeight=48"
    " '-RelatedImageFileFormat=Exif JPEG Ver. 2.2'"
    " -GPSVersionID=2.3.0.0 -GPSLatitudeRef=N -GPSLatitude=48.8566 -GPSLongitudeRef=W -GPSLongitude=2.3522"
    " -GPSAltitudeRef#=1 -GPSAltitude=35.5 -GPSTimeStamp=12:34:56 -GPSSatellites=7 -GPSStatus#=A"
    " -GPSMeasureMode=3 -GPSDOP=1.5 -GPSSpeedRef#=K -GPSSpeed=12.5 -GPSTrackRef=T -GPSTrack=90.5"
    " -GPSImgDirectionRef=M -GPSImgDirection=180.25 -GPSMapDatum=WGS-84 -GPSDestLatitudeRef=S"
    " -GPSDestLatitude=33.5 -GPSDestLongitudeRef=E -GPSDestLongitude=151.25 -GPSDestBearingRef=T"
    " -GPSDestBearing=45 -GPSDestDistanceRef=K -GPSDestDistance=10 -GPSProcessingMethod=GPS"
    " -GPSAreaInformation=Paris -GPSDateStamp=2021:03:04 -GPSDifferential#=1";

}  // namespace exif_interop
