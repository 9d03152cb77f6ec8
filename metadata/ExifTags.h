// The tags of each IFD record kind (internal): one row per tag with its TIFF
// type, its count and the record field it fills. The parser reads a tag by
// its row and the serialiser writes the rows in table order, the order its
// blocks have always had, so a tag added to a table is read and written
// alike. A read-only row is read and never written (a field the serialiser
// leaves out on purpose). The maker note's container IFD and the chains
// behind hNext are not rows: see exifRead.cpp and exifWrite.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "metadata/ExifRecords.h"
#include "metadata/exifRead.h"

namespace exif_detail {

// The count of a variable field's row: the field's own element count.
constexpr uint32_t kVarCount = 0;

// A field row. Fixed fields are written with `count` elements (byte fields
// at their full capacity); a variable field with as many as it holds.
// SHORT-or-LONG fixed fields are read as either and written as LONG.
template <class R, class F>
struct TFieldRow {
    uint16_t tag;
    ETiffType type;
    uint32_t count;
    F R::*member;
    bool written;
};

// A pointer to the IFD of record kind `Sub`, kept in a link of the record.
template <class R, class Sub>
struct TLinkRow {
    uint16_t tag;
    ETiffType type;
    uint32_t count;
    IBinAccessor* R::*member;
    bool written;
};

// A tag with its own handling in the parser and the serialiser.
enum class EExifHook { eThumbnailOffset, eThumbnailLength, eMakerNote };

template <class R>
struct THookRow {
    uint16_t tag;
    ETiffType type;
    uint32_t count;
    EExifHook hook;
    bool written;
};

namespace tags_detail {
// Stops the build: a row that breaks a rule is not a constant expression.
inline void RowRuleBroken(const char*) {}

template <class T>
constexpr bool kIsRational = std::is_same_v<T, tagRational> || std::is_same_v<T, tagSRational>;
}  // namespace tags_detail

template <class R, class T, size_t N>
consteval TFieldRow<R, TExifFixed<T, N>> Row(uint16_t tag, ETiffType type, uint32_t count,
                                             TExifFixed<T, N> R::*member) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (type != eTypeByte && type != eTypeAscii && type != eTypeUndefined)
            tags_detail::RowRuleBroken("a byte field is BYTE, ASCII or UNDEFINED");
        if (count != N) tags_detail::RowRuleBroken("a byte field is written at its capacity");
    } else {
        static_assert(std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || tags_detail::kIsRational<T>);
        constexpr ETiffType expected = std::is_same_v<T, uint16_t>      ? eTypeShort
                                       : std::is_same_v<T, uint32_t>    ? eTypeLong
                                       : std::is_same_v<T, tagRational> ? eTypeRational
                                                                        : eTypeSRational;
        if (type != expected) tags_detail::RowRuleBroken("the type follows the field's elements");
        if (count < 1 || count > N) tags_detail::RowRuleBroken("the count fits the field");
    }
    return {tag, type, count, member, true};
}

template <class R>
consteval TFieldRow<R, SExifVarField> Row(uint16_t tag, ETiffType type, uint32_t count, SExifVarField R::*member) {
    if (type != eTypeByte && type != eTypeAscii && type != eTypeUndefined && type != eTypeShort && type != eTypeLong)
        tags_detail::RowRuleBroken("a variable field is BYTE, ASCII, UNDEFINED, SHORT or LONG");
    if (count != kVarCount) tags_detail::RowRuleBroken("a variable field has its own count");
    return {tag, type, count, member, true};
}

template <class Sub, class R>
consteval TLinkRow<R, Sub> Link(uint16_t tag, IBinAccessor* R::*member) {
    return {tag, eTypeLong, 1, member, true};
}

template <class R>
consteval THookRow<R> Hook(uint16_t tag, ETiffType type, uint32_t count, EExifHook hook) {
    const bool fits = hook == EExifHook::eMakerNote ? std::is_same_v<R, SExifSub> : std::is_same_v<R, SExifMain>;
    if (!fits) tags_detail::RowRuleBroken("the hook belongs to another record kind");
    return {tag, type, count, hook, true};
}

template <class Any>
consteval Any ReadOnly(Any row) {
    row.written = false;
    return row;
}

inline constexpr auto kMainTags = std::tuple{
    Row(306, eTypeAscii, 20, &SExifMain::DateTime),
    Row(270, eTypeAscii, kVarCount, &SExifMain::Description),
    Row(271, eTypeAscii, kVarCount, &SExifMain::Make),
    Row(272, eTypeAscii, kVarCount, &SExifMain::Model),
    Row(305, eTypeAscii, kVarCount, &SExifMain::Software),
    Row(315, eTypeAscii, kVarCount, &SExifMain::Artist),
    Row(33432, eTypeAscii, kVarCount, &SExifMain::Copyright),
    Row(40093, eTypeByte, kVarCount, &SExifMain::WinXpAuthor),
    Row(40092, eTypeByte, kVarCount, &SExifMain::WinXpComments),
    Row(40094, eTypeByte, kVarCount, &SExifMain::WinXpKeywords),
    Row(40095, eTypeByte, kVarCount, &SExifMain::WinXpSubject),
    Row(40091, eTypeByte, kVarCount, &SExifMain::WinXpTitle),
    Row(256, eTypeLong, 1, &SExifMain::ImageWidth),
    Row(257, eTypeLong, 1, &SExifMain::ImageHeight),
    Row(258, eTypeShort, 3, &SExifMain::BitsPerSample),
    Row(259, eTypeShort, 1, &SExifMain::Compression),
    Row(262, eTypeShort, 1, &SExifMain::PhotometricInterpretation),
    Row(274, eTypeShort, 1, &SExifMain::Orientation),
    Row(277, eTypeShort, 1, &SExifMain::SamplesPerPixel),
    Row(284, eTypeShort, 1, &SExifMain::PlanarConfiguration),
    Row(530, eTypeShort, 2, &SExifMain::YCbCrSubSampling),
    Row(529, eTypeRational, 3, &SExifMain::YCbCrCoefficients),
    Row(531, eTypeShort, 1, &SExifMain::YCbCrPositioning),
    Row(282, eTypeRational, 1, &SExifMain::XResolution),
    Row(283, eTypeRational, 1, &SExifMain::YResolution),
    Row(296, eTypeShort, 1, &SExifMain::ResolutionUnit),
    Row(273, eTypeLong, kVarCount, &SExifMain::StripOffsets),
    Row(278, eTypeLong, 1, &SExifMain::RowsPerStrip),
    Row(279, eTypeLong, kVarCount, &SExifMain::StripByteCounts),
    Row(301, eTypeShort, kVarCount, &SExifMain::TransferFunction),
    Row(318, eTypeRational, 2, &SExifMain::WhitePoint),
    Row(532, eTypeRational, 6, &SExifMain::ReferenceBlackWhite),
    Row(319, eTypeRational, 6, &SExifMain::PrimaryChromaticities),
    Link<SExifSub>(34665, &SExifMain::hExifSub),
    Link<SExifGPS>(34853, &SExifMain::hGPS),
    // The thumbnail belongs to IFD1, which is not written.
    ReadOnly(Hook<SExifMain>(513, eTypeLong, 1, EExifHook::eThumbnailOffset)),
    ReadOnly(Hook<SExifMain>(514, eTypeLong, 1, EExifHook::eThumbnailLength)),
};

inline constexpr auto kSubTags = std::tuple{
    Row(36864, eTypeUndefined, 4, &SExifSub::ExifVersion),
    Row(40960, eTypeUndefined, 4, &SExifSub::FlashPixVersion),
    Row(40961, eTypeShort, 1, &SExifSub::ColorSpace),
    Row(40962, eTypeLong, 1, &SExifSub::PixelWidth),
    Row(40963, eTypeLong, 1, &SExifSub::PixelHeight),
    Row(37121, eTypeUndefined, 4, &SExifSub::ComponentsConfiguration),
    Row(37122, eTypeRational, 1, &SExifSub::CompressedBitsPerPixel),
    Row(37510, eTypeUndefined, kVarCount, &SExifSub::UserComments),
    Row(40964, eTypeAscii, 13, &SExifSub::RelatedSoundFile),
    Row(41728, eTypeUndefined, 1, &SExifSub::FileSource),
    Row(36867, eTypeAscii, 20, &SExifSub::DateTimeOriginal),
    Row(36868, eTypeAscii, 20, &SExifSub::DateTimeDigitized),
    Row(37520, eTypeAscii, kVarCount, &SExifSub::SubSecTime),
    Row(37521, eTypeAscii, kVarCount, &SExifSub::SubSecTimeOriginal),
    Row(37522, eTypeAscii, kVarCount, &SExifSub::SubSecTimeDigitized),
    Row(33434, eTypeRational, 1, &SExifSub::ExposureTime),
    Row(41493, eTypeRational, 1, &SExifSub::ExposureIndex),
    Row(37380, eTypeSRational, 1, &SExifSub::ExposureBiasValue),
    Row(34850, eTypeShort, 1, &SExifSub::ExposureProgram),
    Row(37377, eTypeSRational, 1, &SExifSub::ShutterSpeedValue),
    Row(37378, eTypeRational, 1, &SExifSub::ApertureValue),
    Row(37381, eTypeRational, 1, &SExifSub::MaxApertureValue),
    Row(37379, eTypeSRational, 1, &SExifSub::BrightnessValue),
    Row(37382, eTypeRational, 1, &SExifSub::SubjectDistance),
    Row(41492, eTypeShort, 2, &SExifSub::SubjectLocation),
    Row(37383, eTypeShort, 1, &SExifSub::MeteringMode),
    Row(37384, eTypeShort, 1, &SExifSub::LightSource),
    Row(37385, eTypeShort, 1, &SExifSub::Flash),
    Row(41483, eTypeRational, 1, &SExifSub::FlashEnergy),
    Row(37386, eTypeRational, 1, &SExifSub::FocalLength),
    Row(33437, eTypeRational, 1, &SExifSub::FNumber),
    Row(34855, eTypeShort, kVarCount, &SExifSub::ISOSpeedRatings),
    Row(34856, eTypeUndefined, kVarCount, &SExifSub::OECF),
    Row(41484, eTypeUndefined, kVarCount, &SExifSub::SpatialFrequencyResponse),
    Row(41486, eTypeRational, 1, &SExifSub::FocalPlaneWidth),
    Row(41487, eTypeRational, 1, &SExifSub::FocalPlaneHeight),
    Row(41488, eTypeShort, 1, &SExifSub::FocalPlaneResolutionUnit),
    Row(41495, eTypeShort, 1, &SExifSub::SensingMethod),
    Row(41729, eTypeUndefined, 1, &SExifSub::SceneType),
    Row(41730, eTypeUndefined, kVarCount, &SExifSub::CFAPattern),
    Row(37396, eTypeShort, kVarCount, &SExifSub::SubjectArea),
    Row(41985, eTypeShort, 1, &SExifSub::CustomRendered),
    Row(41986, eTypeShort, 1, &SExifSub::ExposureMode),
    Row(41987, eTypeShort, 1, &SExifSub::WhiteBalance),
    Row(41988, eTypeRational, 1, &SExifSub::DigitalZoomRatio),
    Row(41989, eTypeShort, 1, &SExifSub::FocalLengthIn35mmFilm),
    Row(41990, eTypeShort, 1, &SExifSub::SceneCaptureType),
    Row(41991, eTypeShort, 1, &SExifSub::GainControl),
    Row(41992, eTypeShort, 1, &SExifSub::Contrast),
    Row(41993, eTypeShort, 1, &SExifSub::Saturation),
    Row(41994, eTypeShort, 1, &SExifSub::Sharpness),
    Row(41995, eTypeUndefined, kVarCount, &SExifSub::DeviceSettingDescription),
    Row(41996, eTypeShort, 1, &SExifSub::SubjectDistanceRange),
    Row(42016, eTypeAscii, 33, &SExifSub::ImageUniqueID),
    Link<SExifInterOp>(40965, &SExifSub::hInterOp),
    // Written as the container IFD the parser reads back, whatever form it was read in.
    Hook<SExifSub>(37500, eTypeLong, 1, EExifHook::eMakerNote),
    ReadOnly(Row(34852, eTypeAscii, kVarCount, &SExifSub::SpectralSensitivity)),
};

// Each value before its reference letter, as the records have always been written.
inline constexpr auto kGPSTags = std::tuple{
    Row(0, eTypeByte, 4, &SExifGPS::GPSVersion),
    Row(2, eTypeRational, 3, &SExifGPS::GPSLatitude),
    Row(1, eTypeAscii, 2, &SExifGPS::GPSLatitudeRef),
    Row(4, eTypeRational, 3, &SExifGPS::GPSLongitude),
    Row(3, eTypeAscii, 2, &SExifGPS::GPSLongitudeRef),
    Row(6, eTypeRational, 1, &SExifGPS::GPSAltitude),
    Row(5, eTypeByte, 1, &SExifGPS::GPSAltitudeRef),
    Row(7, eTypeRational, 3, &SExifGPS::GPSTimeStamp),
    Row(8, eTypeAscii, kVarCount, &SExifGPS::GPSSatellites),
    Row(9, eTypeAscii, 2, &SExifGPS::GPSStatus),
    Row(10, eTypeAscii, 2, &SExifGPS::GPSMeasureMode),
    Row(11, eTypeRational, 1, &SExifGPS::GPSDOP),
    Row(13, eTypeRational, 1, &SExifGPS::GPSSpeed),
    Row(12, eTypeAscii, 2, &SExifGPS::GPSSpeedRef),
    Row(15, eTypeRational, 1, &SExifGPS::GPSTrack),
    Row(14, eTypeAscii, 2, &SExifGPS::GPSTrackRef),
    Row(17, eTypeRational, 1, &SExifGPS::GPSImageDirection),
    Row(16, eTypeAscii, 2, &SExifGPS::GPSImageDirectionRef),
    Row(18, eTypeAscii, kVarCount, &SExifGPS::GPSMapDatum),
    Row(20, eTypeRational, 3, &SExifGPS::GPSDestinationLatitude),
    Row(19, eTypeAscii, 2, &SExifGPS::GPSDestinationLatitudeRef),
    Row(22, eTypeRational, 3, &SExifGPS::GPSDestinationLongitude),
    Row(21, eTypeAscii, 2, &SExifGPS::GPSDestinationLongitudeRef),
    Row(24, eTypeRational, 1, &SExifGPS::GPSDestinationBearing),
    Row(23, eTypeAscii, 2, &SExifGPS::GPSDestinationBearingRef),
    Row(26, eTypeRational, 1, &SExifGPS::GPSDestinationDistance),
    Row(25, eTypeAscii, 2, &SExifGPS::GPSDestinationDistanceRef),
    Row(27, eTypeUndefined, kVarCount, &SExifGPS::GPSProcessingMethod),
    Row(28, eTypeUndefined, kVarCount, &SExifGPS::GPSAreaInformation),
    Row(29, eTypeAscii, 11, &SExifGPS::GPSDateStamp),
    Row(30, eTypeShort, 1, &SExifGPS::GPSDifferential),
};

inline constexpr auto kInterOpTags = std::tuple{
    Row(1, eTypeAscii, 4, &SExifInterOp::IOIndex),
    Row(2, eTypeUndefined, 4, &SExifInterOp::IOVersion),
    Row(4096, eTypeAscii, kVarCount, &SExifInterOp::IORelatedImageFileFormat),
    Row(4097, eTypeLong, 1, &SExifInterOp::IORelatedImageWidth),
    Row(4098, eTypeLong, 1, &SExifInterOp::IORelatedImageHeight),
};

// The table of a record kind.
constexpr const auto& TagsOf(const SExifMain&) { return kMainTags; }
constexpr const auto& TagsOf(const SExifSub&) { return kSubTags; }
constexpr const auto& TagsOf(const SExifGPS&) { return kGPSTags; }
constexpr const auto& TagsOf(const SExifInterOp&) { return kInterOpTags; }

// A tag is read by its first row only: each may appear once in a table.
template <class Table>
consteval bool TagsAreUnique(const Table& table) {
    return std::apply(
        [](const auto&... row) {
            const uint16_t tag[] = {row.tag...};
            for (size_t i = 0; i < sizeof...(row); ++i)
                for (size_t j = i + 1; j < sizeof...(row); ++j)
                    if (tag[i] == tag[j]) return false;
            return true;
        },
        table);
}
static_assert(TagsAreUnique(kMainTags));
static_assert(TagsAreUnique(kSubTags));
static_assert(TagsAreUnique(kGPSTags));
static_assert(TagsAreUnique(kInterOpTags));

}  // namespace exif_detail
