/*
 * Turns a finished decode into a listing for people (PrintInfoText) or one JSON object (InfoJson).
 * Both read the same const SDecoded and share the helpers that name the colour, count channels,
 * collect creator texts and pull values from the Exif tree, so a change in a helper shows in both
 * outputs. The decode has to be complete before either is called, since its flags and buffers
 * decide what is reported. The path is more than a label: a description cut short and a native
 * document's stored pictures are looked up by opening the file again. If those lookups fail, the
 * cut text stays and the pictures count as absent.
 */
#include "tools/kff/KffInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "framework/files/QFileDisk.h"
#include "metadata/CExif.h"
#include "metadata/ExifPrimary.h"
#include "metadata/ExifTree.h"
#include "metadata/MetadataInPlace.h"
#include "native/lmdcomposite.h"
#include "pixel/PixelFormat.h"
#include "platform/imagingkit/ImagingKit.h"
#include "tools/kff/KffStreams.h"
#include "tools/kff/KffText.h"
#include "platform/memory/LockedBlock.h"

namespace kff {
namespace {

using Tags = std::vector<std::pair<std::string, std::string>>;

// The creator record's description field holds 2047 bytes and its terminator.
constexpr size_t kRecordTextLimit = sizeof(SCreatorData::szDescription) - 1;

// Builds a JSON object with bare numbers, so the result goes into the output unquoted: a rectangle
// from (0, 0) to (10, 20) gives {"left": 0, "top": 0, "right": 10, "bottom": 20}.
std::string Rect(const RECT& rc) {
    return "{\"left\": " + std::to_string(rc.left) + ", \"top\": " + std::to_string(rc.top) +
           ", \"right\": " + std::to_string(rc.right) + ", \"bottom\": " + std::to_string(rc.bottom) + "}";
}

// Any code other than 1 and 2 reads as "none", 0 included, which the callers take to mean that no
// resolution was given.
const char* UnitName(uint32_t unit) { return unit == 1 ? "inch" : unit == 2 ? "cm" : "none"; }

// Stops at the terminator or at the field's size, whichever comes first, so a field filled to its
// last byte is not read past its end.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// The document profile's description as the file names it (a bounded member).
std::string ProfileName(const SEncodeParms& parms) {
    // Made valid UTF-8 here because the JSON output quotes the name as it is returned.
    return ToValidUtf8(std::string(parms.szProfileName, strnlen(parms.szProfileName, sizeof parms.szProfileName)));
}

// An embedded profile: its bytes, or (the kit's decoder keeps those for its
// own colour management) its description alone.
bool HasProfile(const SDecoded& d) { return d.bHaveParms && (d.oParms.nProfileSize != 0 || d.oParms.szProfileName[0]); }

// The palette index shown as transparent, or -1. A decoder reports a colour
// there for an image without a palette, which is not an index.
int32_t TransparentIndex(const SDecoded& d, const SImageShape& shape) {
    // A negative index is ruled out before the depth is looked at, so -1 comes out as -1 for any
    // kind of image.
    if (!d.bHaveExtended || d.nTransparentIndex < 0) return -1;
    // With pixels at hand, a palette and a depth of at most 8 bits are both required. A
    // header-only decode has no palette to look at, so there the announced depth decides alone.
    const bool indexed = shape.bPresent ? shape.nPaletteEntries > 0 && shape.nBitsPerPixel <= 8
                                        : d.bHaveAttributes && d.oAttributes.wBitCount <= 8;
    return indexed ? d.nTransparentIndex : -1;
}

// The colour of the delivered image, and its channels: colour, then alpha.
const char* ColourName(const SDecoded& d, const SImageShape& shape) {
    // The delivered pixels take precedence over the header, which may announce another depth. The
    // order of the tests matters: one bit is "bitmap" even when the greyscale flag is set, and the
    // flag comes before the depth so that 16-bit grey is not called RGB.
    const int bits = shape.bPresent ? shape.nBitsPerPixel : d.oAttributes.wBitCount;
    if (bits == 1) return "bitmap";
    if (d.oAttributes.bGreyscale) return "greyscale";
    return bits <= 8 ? "indexed" : "RGB";
}

// Divides the pixel's bits by the sample's: 24 / 8 and 48 / 16 give 3, 16-bit grey with 16-bit
// samples gives 1, and a 32-bit pixel of 8-bit samples gives 4. Depths up to 8 are one channel,
// and an unknown sample size also gives 1, which keeps the division from meeting zero.
int ColourChannels(const SDecoded& d, const SImageShape& shape) {
    const int bits = shape.bPresent ? shape.nBitsPerPixel : d.oAttributes.wBitCount;
    const int sample = shape.bPresent && shape.nBitsPerSample ? shape.nBitsPerSample : d.oAttributes.wStoredBitCount;
    return bits <= 8 || sample <= 0 ? 1 : bits / sample;
}

// Looks at the first character of each text, so a record whose texts are all empty does not count
// as having any.
bool HasCreatorText(const SDecoded& d) {
    if (!d.bHaveCreator) return false;
    const SCreatorData& c = d.oCreator;
    return c.szTitle[0] || c.szArtist[0] || c.szCopyright[0] || c.szDescription[0] || c.szSoftware[0];
}

// The document data delivered beside the pixels.
std::vector<std::string> ResourcesPresent(const SDecoded& d) {
    std::vector<std::string> present;
    if (d.bHaveAttributes && d.oAttributes.nResolutionUnit != 0) present.emplace_back("resolution");
    if (HasCreatorText(d)) present.emplace_back("texts");
    if (d.bHaveCreator && d.oCreator.tCreated != 0) present.emplace_back("date");
    if (d.nGuides) present.emplace_back("guides");
    if (d.bHaveExtended && d.nTransparentIndex >= 0) present.emplace_back("transparent index");
    if (d.hExif) present.emplace_back("exif");
    // Tested against -1 and not against 0: a list that was delivered empty is still named, as
    // "metadata items (0)".
    if (d.nMetadataItems >= 0) present.emplace_back("metadata items (" + std::to_string(d.nMetadataItems) + ")");
    return present;
}

// The thumbnail and the composite a native document stores, each null when absent.
std::vector<std::pair<std::string, std::optional<lmd::SCompositeAttributes>>> StoredPictures(const std::string& path) {
    std::optional<lmd::SCompositeAttributes> thumbnail, composite;
    try {
        CQFileDisk file(InputName(path).c_str());
        // The first picture of each kind wins; a later one of the same kind is ignored.
        for (const lmd::SCompositeAttributes& p : lmd::ListStoredPictures(file)) {
            if (p.wCompositeType == lmd::eCompositeThumbnail && !thumbnail) thumbnail = p;
            if (p.wCompositeType == lmd::eCompositeFull && !composite) composite = p;
        }
    } catch (...) {
        // A damaged bank lists no pictures; the decode has said what is wrong.
    }
    // Both names are returned even when nothing was found, so callers can print "none" or null for
    // the missing one. The order here is the order in the output.
    return {{"thumbnail", thumbnail}, {"composite", composite}};
}


// A creator text as UTF-8: PNG texts are Latin-1; the others are taken as
// UTF-8 where they are well-formed UTF-8 (a JPEG comment, a TIFF
// description), else as the host's single-byte code page.
std::string CreatorTextUtf8(EQuorFileFormats format, const std::string& text) {
    return format == eFormatPNG ? Latin1ToUtf8(text) : ToValidUtf8(text);
}


// A description the record cut at its field's end, whole: the first text of
// the file's metadata that begins with what the record holds and goes on.
std::string WholeText(const std::string& path, const std::string& cut) {
    // A text below 2047 bytes cannot have been cut, so the file is not opened for it. One of
    // exactly 2047 bytes may or may not have been, and the search below settles it.
    if (cut.size() < kRecordTextLimit) return cut;
    CMetadataTagList tags;
    int format = 0;
    // Unreadable metadata is no reason to lose the text: the cut one is still the best at hand.
    if (ReadMetadataTags(InputName(path).c_str(), tags, &format).IsError()) return cut;
    for (size_t i = 0; i < tags.Size(); ++i) {
        const SMetadataTag* t = tags.At(i);
        if (!t || t->nKind != 2 || t->nType != kit::kTypeAscii || !t->pData) continue;
        const auto* p = reinterpret_cast<const char*>(t->pData);
        // The tag's data need not end in a terminator, so the length is bounded by its size.
        const std::string text(p, strnlen(p, t->DataSize()));
        // Only a strictly longer text with the same beginning is taken: for a cut text of 2047
        // bytes, a tag of 3000 bytes that starts with them is returned, while an identical one of
        // 2047 is passed over. The raw bytes are compared, so this has to happen before any
        // conversion to UTF-8.
        if (text.size() > cut.size() && text.compare(0, cut.size(), cut) == 0) return text;
    }
    // No longer text was found, so the record's text was complete or its source is not among the
    // tags.
    return cut;
}

// The creator texts as UTF-8, the description whole.
Tags CreatorTexts(const std::string& path, const SDecoded& d) {
    Tags texts;
    if (!d.bHaveCreator) return texts;
    const SCreatorData& c = d.oCreator;
    // The array's order is the order of the output, and its names become the JSON keys. The texts
    // stay in the file's own encoding up to the loop below, because WholeText matches them against
    // raw metadata.
    const std::pair<const char*, std::string> fields[] = {
        {"title", Field(c.szTitle, sizeof c.szTitle)},
        {"artist", Field(c.szArtist, sizeof c.szArtist)},
        {"copyright", Field(c.szCopyright, sizeof c.szCopyright)},
        {"description", WholeText(path, Field(c.szDescription, sizeof c.szDescription))},
        {"software", Field(c.szSoftware, sizeof c.szSoftware)},
    };
    // Empty texts are dropped, so they appear neither as a blank line nor as an empty JSON value.
    for (const auto& [name, text] : fields)
        if (!text.empty()) texts.emplace_back(name, CreatorTextUtf8(d.eFormat, text));
    return texts;
}

// The numerator becomes a double before the division, so 1/125 gives 0.008 and not 0. A zero
// denominator gives NAN, which the callers pass on to the number formatter.
double Ratio(const tagRational& r) { return r.denominator ? double(r.numerator) / r.denominator : NAN; }
// The same for signed pairs: -1/2 gives -0.5.
double Ratio(const tagSRational& r) { return r.denominator ? double(r.numerator) / r.denominator : NAN; }

// Degrees, minutes and seconds as signed degrees: south and west below zero.
double Degrees(const tagRational (&dms)[3], unsigned char reference, char negative) {
    // For example 40, 26 and 46 with reference 'S' add up to 40 + 0.43333 + 0.01278 = 40.44611 and
    // come back as -40.44611. A zero denominator in any of the three makes the whole result NAN.
    const double degrees = Ratio(dms[0]) + Ratio(dms[1]) / 60 + Ratio(dms[2]) / 3600;
    return reference == static_cast<unsigned char>(negative) ? -degrees : degrees;
}

// An absent block or one that cannot be locked gives an empty text, which ExifValues then leaves
// out.
std::string BlockText(QmmHandle& block, uint32_t count) {
    if (!block) return "";
    const CLockedBlock locked(block.Get());
    if (!locked) return "";
    const auto* p = reinterpret_cast<const char*>(locked.Data());
    // The count comes from the tag and the size from the block; the smaller one bounds the read,
    // which ends earlier at a terminator.
    const size_t n = std::min<size_t>(count, locked.Size());
    return std::string(p, strnlen(p, n));
}

// A value is a number when dNumber is set and a text otherwise, so JSON gets a bare number or a
// quoted string.
std::string JsonExifValue(const SExifValue& v) {
    return v.dNumber ? JsonNumber(*v.dNumber) : JsonQuote(v.sText);
}

// The counterpart for the text listing: strings go through TerminalText here instead of being
// quoted.
std::string TextExifValue(const SExifValue& v) {
    return v.dNumber ? Number(*v.dNumber) : TerminalText(v.sText);
}


}  // namespace

std::string FormatLabel(EQuorFileFormats format) {
    return FormatName(format) + " (" + std::to_string(static_cast<int>(format)) + ")";
}

// A codec without a format id is shown by its name alone, since the number in parentheses would
// mean nothing for it.
std::string CodecLabel(const SCodec& codec) {
    return codec.eFormat == eFormatNone ? CodecName(codec) : FormatLabel(codec.eFormat);
}

// Bits of one pixel with its alpha channels counted in. The source is the flat image, else the
// first layer, else the header's depth; with none of them the answer is 0.
int PixelBits(const SDecoded& d) {
    const SImageShape shape = DescribeImage(d);
    int bits = 0;
    // Stays 0 when the source does not tell the sample size; it is then derived from the pixel's
    // bits, so 48 gives 16 and 32 gives 8.
    int sample = 0;
    bool transparency = false;
    if (shape.bPresent) {
        bits = shape.nBitsPerPixel;
        sample = shape.nBitsPerSample;
        transparency = shape.bTransparency;
    } else if (!d.layers.empty() && d.layers[0].itImage.HasStorage()) {
        // A layered document without a flat picture: as its layers hold their
        // pixels. Their transparency is the picture's, which its first alpha
        // channel holds too: it counts once.
        bits = d.layers[0].itImage.GetBitsPerPixel();
        // A format with built-in alpha holds four equal samples, and the alpha is counted
        // separately further down. Three quarters are the colour: 32 bits become 24 and 64 become
        // 48.
        if (ColourOfAlphaFormat(d.layers[0].itImage.m_eAccessFormat) != ePixelNone) {
            bits = bits * 3 / 4;
            transparency = true;
        }
        // Transparency kept in a separate buffer counts as well, and one layer that has it is
        // enough.
        transparency = transparency || std::any_of(d.layers.begin(), d.layers.end(), [](const SKeptLayer& l) {
                           return l.itTransparency.HasStorage();
                       });
        // Example: 24-bit layers with transparency and one announced channel give 24 + 8 = 32.
        // Without this line the same alpha would be added twice, giving 40.
        if (transparency && d.nAnnouncedChannels > 0) transparency = false;
    } else if (d.bHaveAttributes) {
        bits = d.oAttributes.wBitCount;
    } else {
        return 0;
    }
    if (bits <= 0) return 0;
    // An index, a grey level or a bit is one sample; colours three of their bits.
    if (sample <= 0 || bits <= 8) sample = bits <= 8 ? bits : bits % 3 == 0 ? bits / 3 : bits / 4;
    // Each alpha adds one sample, or 8 bits beside a pixel of at most 8 bits. A 24-bit image with
    // transparency gives 32, a 48-bit one with 16-bit samples 64, and an 8-bit palette image 16.
    const int alpha = (transparency ? 1 : 0) + static_cast<int>(d.nAnnouncedChannels);
    return bits + alpha * (bits <= 8 ? 8 : sample);
}

// Collects a fixed choice of tags in a fixed order. A tag whose getter reports an error is left
// out, so the list holds what was found and is empty for a null tree.
std::vector<SExifValue> ExifValues(const QmmHandle& tree) {
    std::vector<SExifValue> values;
    if (!tree) return values;
    QmmHandle copy;
    // CExif is given a copy, while the tree itself stays with the decode's record. If no copy can
    // be made, the list stays empty.
    if (CopyPrimary(tree, copy) != eErrNone || !copy) return values;
    CExif exif(copy);
    // Skips empty strings, so a tag that is present but blank is not listed.
    const auto text = [&](const char* tag, const std::string& value) {
        if (!value.empty()) values.push_back({tag, std::nullopt, ToValidUtf8(value)});
    };
    // Numbers are not filtered: a zero is listed like any other value, and so is the NAN of a zero
    // denominator.
    const auto number = [&](const char* tag, double value) { values.push_back({tag, value, ""}); };
    using Getter = CErrorAutoThrow (CExif::*)(CComQIPtr<IBinAccessor>&, uint32_t&);
    // These getters share one signature, so one loop serves them all. Another text tag with the
    // same signature needs only a row here, and its place sets its place in the output.
    const std::pair<const char*, Getter> texts[] = {
        {"Make", &CExif::GetMake},           {"Model", &CExif::GetModel},
        {"Software", &CExif::GetSoftware},   {"Artist", &CExif::GetArtist},
        {"Copyright", &CExif::GetCopyright}, {"ImageDescription", &CExif::GetDescription},
    };
    for (const auto& [tag, getter] : texts) {
        // Declared inside the loop so that a tag starts with an empty block and a zero count, not
        // with what the tag before it left.
        QmmHandle block;
        uint32_t count = 0;
        if ((exif.*getter)(block, count) == eErrNone) text(tag, BlockText(block, count));
    }
    using DateGetter = CErrorAutoThrow (CExif::*)(unsigned char*);
    const std::pair<const char*, DateGetter> dates[] = {
        {"DateTime", &CExif::GetDateTime},
        {"DateTimeOriginal", &CExif::GetDateTimeOriginal},
        {"DateTimeDigitized", &CExif::GetDateTimeDigitized},
    };
    for (const auto& [tag, getter] : dates) {
        // An Exif date, "YYYY:MM:DD HH:MM:SS", takes 19 characters and a terminator. The buffer
        // starts zeroed and Field bounds the read.
        unsigned char date[20] = {};
        if ((exif.*getter)(date) == eErrNone) text(tag, Field(reinterpret_cast<char*>(date), sizeof date));
    }
    uint16_t orientation = 0;
    if (exif.GetOrientation(&orientation) == eErrNone) number("Orientation", orientation);
    using RatioGetter = CErrorAutoThrow (CExif::*)(tagRational*);
    const std::pair<const char*, RatioGetter> ratios[] = {
        {"ExposureTime", &CExif::GetExposureTime},
        {"FNumber", &CExif::GetFNumber},
        {"FocalLength", &CExif::GetFocalLength},
    };
    for (const auto& [tag, getter] : ratios) {
        tagRational r{};
        if ((exif.*getter)(&r) == eErrNone) number(tag, Ratio(r));
    }
    // The bias can be negative and so has the signed type, which keeps it out of the table above.
    tagSRational bias{};
    if (exif.GetExposureBiasValue(&bias) == eErrNone) number("ExposureBiasValue", Ratio(bias));
    QmmHandle iso;
    uint32_t isoCount = 0;
    // The tag can hold several ratings; the first one is shown. The block's size is checked as
    // well as the count, so two bytes are known to be there before they are read.
    if (exif.GetISOSpeedRatings(iso, isoCount) == eErrNone && iso && isoCount > 0) {
        if (const CLockedBlock locked{iso.Get()}) {
            if (locked.Size() >= sizeof(uint16_t)) number("ISOSpeedRatings", reinterpret_cast<const uint16_t*>(locked.Data())[0]);
        }
    }
    uint16_t focal35 = 0;
    if (exif.GetFocalLengthIn35mmFilm(&focal35) == eErrNone) number("FocalLengthIn35mmFilm", focal35);
    // Latitude and longitude are read into the same three fractions in turn, so a position has to
    // be turned into degrees before the next getter runs.
    tagRational position[3] = {};
    unsigned char reference[2] = {};
    if (exif.GetGPSLatitude(position) == eErrNone) {
        // The getter's result is not looked at: while the reference stays 0, the value stays
        // positive.
        exif.GetGPSLatitudeRef(reference);
        number("GPSLatitude", Degrees(position, reference[0], 'S'));
    }
    // Cleared so that the longitude's sign depends on its own letter and not on the one read for
    // the latitude.
    reference[0] = 0;
    if (exif.GetGPSLongitude(position) == eErrNone) {
        exif.GetGPSLongitudeRef(reference);
        number("GPSLongitude", Degrees(position, reference[0], 'W'));
    }
    tagRational altitude{};
    // In Exif a reference of 1 means below sea level, so 12.5 metres with that reference is listed
    // as -12.5. It starts at 0, which leaves the altitude positive.
    unsigned char below = 0;
    if (exif.GetGPSAltitude(&altitude) == eErrNone) {
        exif.GetGPSAltitudeRef(&below);
        number("GPSAltitude", below == 1 ? -Ratio(altitude) : Ratio(altitude));
    }
    return values;
}

// Names and texts that come from the file pass through TerminalText before they are printed. With
// metadataOnly the bits per pixel line is left out.
void PrintInfoText(FILE* out, const std::string& path, const SDecoded& d, bool metadataOnly) {
    const SGraphicAttributes& a = d.oAttributes;
    const SImageShape shape = DescribeImage(d);
    std::fprintf(out, "%s\n", TerminalText(path).c_str());
    // The codec's label is preferred, because a codec may have no format id of its own; the format
    // is the fallback when no codec was recorded.
    std::fprintf(out, "  format:         %s", (d.pCodec ? CodecLabel(*d.pCodec) : FormatLabel(d.eFormat)).c_str());
    if (d.bHaveParms) std::fprintf(out, ", variant %d, compression %d", d.oParms.nVariant, d.oParms.nCompression);
    if (d.bHaveParms && d.oParms.nVersion != 0) std::fprintf(out, ", version %u", d.oParms.nVersion);
    std::fprintf(out, "\n");
    // Without attributes the whole block is skipped, since size, depth and resolution all come
    // from that record.
    if (d.bHaveAttributes) {
        std::fprintf(out, "  size:           %d x %d\n", a.nWidth, a.nHeight);
        if (!metadataOnly) std::fprintf(out, "  bits per pixel: %d\n", PixelBits(d));
        std::fprintf(out, "  bit depth:      %u (stored %u), planes %u\n", a.wBitCount, a.wStoredBitCount, a.wPlanes);
        std::fprintf(out, "  layer count:    %u\n", a.nLayerCount);
        // A single-page format may announce no pages, so counts of 0 and 1 both print as 1.
        std::fprintf(out, "  pages:          %u\n", d.nPageCount > 1 ? d.nPageCount : 1);
        std::fprintf(out, "  colour:         %s, %d colour and %u alpha channels\n", ColourName(d, shape),
                     ColourChannels(d, shape), d.nAnnouncedChannels);
        if (a.nResolutionUnit != 0)
            std::fprintf(out, "  resolution:     %s pixels per %s\n", Number(a.dResolution).c_str(),
                         UnitName(a.nResolutionUnit));
        else
            std::fprintf(out, "  resolution:     none\n");
    }
    if (shape.bPresent) {
        std::fprintf(out, "  image:          %d x %d, %d bits per pixel, %d bits per sample%s\n", shape.nWidth,
                     shape.nHeight, shape.nBitsPerPixel, shape.nBitsPerSample,
                     shape.bTransparency ? ", with transparency" : "");
        if (shape.nPaletteEntries > 0) std::fprintf(out, "  palette:        %d entries\n", shape.nPaletteEntries);
    }
    if (const int32_t index = TransparentIndex(d, shape); index >= 0)
        std::fprintf(out, "  transparent:    index %d\n", index);
    std::fprintf(out, "  layers:         %zu\n", d.layers.size());
    for (const SKeptLayer& l : d.layers) {
        std::fprintf(out, "    %s: (%d, %d)-(%d, %d), opacity %u, blend mode %u, %s", TerminalText(l.sName).c_str(),
                     l.rcImage.left, l.rcImage.top, l.rcImage.right, l.rcImage.bottom, l.bOpacity, l.bBlendMode,
                     l.bVisible ? "visible" : "hidden");
        // A mask exists when its rows do; the rectangle alone does not show it.
        if (l.itMask.HasStorage())
            std::fprintf(out, ", mask (%d, %d)-(%d, %d)", l.rcMask.left, l.rcMask.top, l.rcMask.right, l.rcMask.bottom);
        if (l.bVector) std::fprintf(out, ", vector, %zu shapes", l.shapes.size());
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "  alpha channels: %zu\n", d.channels.size());
    for (const SKeptChannel& c : d.channels) std::fprintf(out, "    %s\n", TerminalText(c.sName).c_str());
    std::fprintf(out, "  selection:      %s\n", d.bHaveSelection ? "yes" : "none");
    std::string resources;
    // The separator goes before an entry when something is already there, so a single entry has no
    // comma and an empty result prints as "none".
    for (const std::string& r : ResourcesPresent(d)) resources += (resources.empty() ? "" : ", ") + r;
    std::fprintf(out, "  resources:      %s\n", resources.empty() ? "none" : resources.c_str());
    std::string warned;
    for (uint32_t code : d.warnings) warned += (warned.empty() ? "" : ", ") + std::to_string(code);
    std::fprintf(out, "  warnings:       %s\n", warned.empty() ? "none" : warned.c_str());
    // The size is printed when the profile's bytes were delivered; with the description alone
    // there is no size to give.
    if (HasProfile(d) && d.oParms.nProfileSize != 0)
        std::fprintf(out, "  colour profile: embedded, %s (%u bytes)\n", TerminalText(ProfileName(d.oParms)).c_str(),
                     d.oParms.nProfileSize);
    else if (HasProfile(d))
        std::fprintf(out, "  colour profile: embedded, %s\n", TerminalText(ProfileName(d.oParms)).c_str());
    else
        std::fprintf(out, "  colour profile: none embedded\n");
    // The label is padded to 15 characters, which puts its text in the same column as the fixed
    // lines above.
    for (const auto& [name, text] : CreatorTexts(path, d))
        std::fprintf(out, "  %-15s %s\n", (std::string(name) + ":").c_str(), TerminalText(text).c_str());
    for (const SExifValue& v : ExifValues(d.hExif))
        std::fprintf(out, "  exif %s: %s\n", v.sTag.c_str(), TextExifValue(v).c_str());
    if (d.eFormat == eFormatLMD)
        std::fprintf(out, "  tables:         %u gradients, %u grey images, %u images\n", d.anTableEntries[0],
                     d.anTableEntries[1], d.anTableEntries[2]);
    // The strings built inside the call live until fprintf returns, so their c_str pointers stay
    // valid for it. Moving one of those pointers into a variable first would leave it dangling.
    if (d.eFormat == eFormatLMD)
        for (const auto& [name, picture] : StoredPictures(path))
            std::fprintf(out, "  %-15s %s\n", (name + ":").c_str(),
                         picture ? (std::to_string(picture->nWidth) + " x " + std::to_string(picture->nHeight) + ", " +
                                    std::to_string(picture->wBitCount) + " bits per pixel")
                                       .c_str()
                                 : "none");
}

// Assembles the object by hand, so the commas and brackets have to stay matched when a field is
// added. Most keys are written even without a value, as null or an empty list; the variant,
// compression and version, and the native format's tables and pictures, appear only when they
// apply.
std::string InfoJson(const std::string& path, const SDecoded& d, bool metadataOnly) {
    const SGraphicAttributes& a = d.oAttributes;
    const SImageShape shape = DescribeImage(d);
    std::string j = "{";
    j += "\"file\": " + JsonBytes(path);
    j += ", \"format\": {\"id\": " + std::to_string(d.eFormat) +
         ", \"name\": " + JsonQuote(d.pCodec ? CodecName(*d.pCodec) : FormatName(d.eFormat));
    if (d.bHaveParms)
        j += ", \"variant\": " + std::to_string(d.oParms.nVariant) +
             ", \"compression\": " + std::to_string(d.oParms.nCompression);
    if (d.bHaveParms && d.oParms.nVersion != 0) j += ", \"version\": " + std::to_string(d.oParms.nVersion);
    j += "}";
    j += ", \"width\": " + std::to_string(a.nWidth) + ", \"height\": " + std::to_string(a.nHeight);
    // Null tells a reader that the value was not determined, which a 0 would not.
    j += ", \"bitsPerPixel\": " + (metadataOnly ? std::string("null") : std::to_string(PixelBits(d)));
    j +=
        ", \"bitDepth\": " + std::to_string(a.wBitCount) + ", \"storedBitDepth\": " + std::to_string(a.wStoredBitCount);
    j += ", \"planes\": " + std::to_string(a.wPlanes) + ", \"colors\": " + std::to_string(a.nColors);
    j += ", \"layerCount\": " + std::to_string(a.nLayerCount);
    j += ", \"pages\": " + std::to_string(d.nPageCount > 1 ? d.nPageCount : 1);
    j += ", \"color\": " + JsonQuote(ColourName(d, shape)) +
         ", \"colorChannels\": " + std::to_string(ColourChannels(d, shape)) +
         ", \"alphaChannelCount\": " + std::to_string(d.nAnnouncedChannels);
    j += ", \"resources\": [";
    const std::vector<std::string> present = ResourcesPresent(d);
    // The index is 0 for the first entry, so the comma starts with the second. The std::string
    // around it is needed because two character pointers cannot be joined with +.
    for (size_t i = 0; i < present.size(); ++i) j += std::string(i ? ", " : "") + JsonQuote(present[i]);
    j += "]";
    j += ", \"fileSize\": " + std::to_string(a.dwFileSize);
    j += ", \"resolution\": {\"value\": " + JsonNumber(a.dResolution) +
         ", \"unit\": " + JsonQuote(UnitName(a.nResolutionUnit)) + "}";
    // The internal -1 becomes null, so a reader of the JSON need not know that marker.
    const int32_t transparent = TransparentIndex(d, shape);
    j += ", \"transparentIndex\": " + (transparent >= 0 ? std::to_string(transparent) : std::string("null"));
    if (shape.bPresent)
        j += ", \"image\": {\"width\": " + std::to_string(shape.nWidth) +
             ", \"height\": " + std::to_string(shape.nHeight) +
             ", \"bitsPerPixel\": " + std::to_string(shape.nBitsPerPixel) + ", \"bitsPerSample\": " +
             (shape.nBitsPerSample ? std::to_string(shape.nBitsPerSample) : std::string("null")) +
             ", \"paletteEntries\": " + std::to_string(shape.nPaletteEntries) +
             ", \"transparency\": " + (shape.bTransparency ? "true" : "false") + "}";
    else
        j += ", \"image\": null";
    j += ", \"layers\": [";
    for (size_t i = 0; i < d.layers.size(); ++i) {
        const SKeptLayer& l = d.layers[i];
        // For vectorShapes, null and 0 differ: null is a layer that is not a vector layer, 0 a
        // vector layer without shapes.
        j += std::string(i ? ", " : "") + "{\"name\": " + JsonQuote(ToValidUtf8(l.sName)) +
             ", \"rect\": " + Rect(l.rcImage) + ", \"opacity\": " + std::to_string(l.bOpacity) +
             ", \"blendMode\": " + std::to_string(l.bBlendMode) + ", \"visible\": " + (l.bVisible ? "true" : "false") +
             ", \"mask\": " + (l.itMask.HasStorage() ? Rect(l.rcMask) : std::string("null")) +
             ", \"vectorShapes\": " + (l.bVector ? std::to_string(l.shapes.size()) : std::string("null")) + "}";
    }
    j += "], \"alphaChannels\": [";
    for (size_t i = 0; i < d.channels.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"name\": " + JsonQuote(ToValidUtf8(d.channels[i].sName)) +
             ", \"rect\": " + Rect(d.channels[i].rcChannel) + "}";
    j += "], \"selection\": " + (d.bHaveSelection ? "{\"rect\": " + Rect(d.rcSelection) + "}" : std::string("null"));
    // A profile known by its description alone has a null size, so the object still shows that one
    // is embedded.
    j += ", \"colorProfile\": " +
         (HasProfile(d) ? "{\"description\": " + JsonQuote(ProfileName(d.oParms)) + ", \"size\": " +
                              (d.oParms.nProfileSize ? std::to_string(d.oParms.nProfileSize) : std::string("null")) + "}"
                        : std::string("null"));
    // The text names serve as keys; a text that is absent has no key, and with no texts at all the
    // object is empty.
    j += ", \"creator\": {";
    const Tags creator = CreatorTexts(path, d);
    for (size_t i = 0; i < creator.size(); ++i)
        j += std::string(i ? ", " : "") + JsonQuote(creator[i].first) + ": " + JsonQuote(creator[i].second);
    // An array of tag and value pairs, which keeps the order ExifValues collected them in. A value
    // is either a number or a string.
    j += "}, \"exif\": [";
    const std::vector<SExifValue> exif = ExifValues(d.hExif);
    for (size_t i = 0; i < exif.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"tag\": " + JsonQuote(exif[i].sTag) +
             ", \"value\": " + JsonExifValue(exif[i]) + "}";
    j += "]";
    if (d.eFormat == eFormatLMD)
        j += ", \"tables\": {\"gradients\": " + std::to_string(d.anTableEntries[0]) +
             ", \"greyImages\": " + std::to_string(d.anTableEntries[1]) +
             ", \"images\": " + std::to_string(d.anTableEntries[2]) + "}";
    // Both the thumbnail and the composite key are written for a native document, null for the one
    // it does not store.
    if (d.eFormat == eFormatLMD)
        for (const auto& [name, picture] : StoredPictures(path))
            j += ", " + JsonQuote(name) + ": " +
                 (picture ? "{\"width\": " + std::to_string(picture->nWidth) +
                                ", \"height\": " + std::to_string(picture->nHeight) +
                                ", \"bitsPerPixel\": " + std::to_string(picture->wBitCount) + "}"
                          : std::string("null"));
    // The code is given beside its text, so a program can test the number and need not match the
    // wording.
    j += ", \"warnings\": [";
    for (size_t i = 0; i < d.warnings.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"code\": " + std::to_string(d.warnings[i]) +
             ", \"text\": " + JsonQuote(QuorErrorText(static_cast<QuorErrorCode>(d.warnings[i]))) + "}";
    j += "]}";
    return j;
}

}  // namespace kff
