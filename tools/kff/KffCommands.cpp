#include "tools/kff/KffCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "framework/FormatDescriptions.h"
#include "framework/DibAttributes.h"
#include "framework/FormatRecords.h"
#include "framework/QFileDisk.h"
#include "imagegear/ImageGearCodec.h"
#include "imagegear/ImageGearCodecScope.h"
#include "interchange/brush/BrushCodec.h"
#include "interchange/grd/GrdCodec.h"
#include "metadata/CExif.h"
#include "metadata/ExifPrimary.h"
#include "metadata/ExifTree.h"
#include "native/lmdcomposite.h"
#include "native/lmdrflat.h"
#include "platform/errors/QuorErrors.h"
#include "platform/errors/SystemError.h"
#include "tools/kff/KffHost.h"
#include "tools/kff/KffLayered.h"
#include "tools/kff/KffMetadata.h"
#include "tools/kff/KffStreams.h"
#include "tools/kff/KffText.h"
#include "vector/eps/EpsCodec.h"

#ifndef KFF_VERSION
#define KFF_VERSION "unknown"
#endif

namespace kff {
namespace {

// Identification reads 16 bytes at least: a shorter file holds no signature.
constexpr uint64_t kShortestSignedFile = 16;

using Tags = std::vector<std::pair<std::string, std::string>>;

// One run of the tool: its codecs, its streams and the worst outcome so far.
class CRun {
public:
    CRun(const CodecList& codecs, FILE* out, FILE* err) : m_codecs(codecs), m_out(out), m_err(err) {}

    const CodecList& m_codecs;
    FILE* m_out;
    FILE* m_err;
    int m_status = kStatusDone;
    // The last error: its code (0 for a skip) and its message after the file's name.
    QuorErrorCode m_eLastError = eErrNone;
    std::string m_sLastMessage;

    // An error on `what`; the run ends with status 1.
    void Fail(const std::string& what, QuorErrorCode code, const std::string& detail = "") {
        Say(what, code,
            "error " + std::to_string(static_cast<int>(code)) + ": " + QuorErrorText(code) +
                (detail.empty() ? "" : " (" + detail + ")"));
    }
    void Skip(const std::string& what, const std::string& why) { Say(what, eErrNone, "skipped: " + why); }
    // Each warning of a decode; the run ends with status 2 unless something failed.
    void Warn(const std::string& what, const std::vector<uint32_t>& warnings) {
        for (uint32_t code : warnings)
            std::fprintf(m_err, "kff: %s: warning %u: %s\n", ToValidUtf8(what).c_str(), code,
                         QuorErrorText(static_cast<QuorErrorCode>(code)));
        if (!warnings.empty() && m_status == kStatusDone) m_status = kStatusWarnings;
    }
    // Something of the input that the output has no place for; the run ends with status 2 unless something failed.
    void LeftOut(const std::string& what, const std::string& part) {
        std::fprintf(m_err, "kff: %s: warning: left out: %s\n", ToValidUtf8(what).c_str(), ToValidUtf8(part).c_str());
        if (m_status == kStatusDone) m_status = kStatusWarnings;
    }
    int Usage(const std::string& message);

private:
    void Say(const std::string& what, QuorErrorCode code, const std::string& message) {
        std::fprintf(m_err, "kff: %s: %s\n", ToValidUtf8(what).c_str(), message.c_str());
        m_status = kStatusError;
        m_eLastError = code;
        m_sLastMessage = message;
    }
};

void PrintUsage(FILE* out) {
    std::fputs(
        "usage: kff formats [--all]\n"
        "       kff identify FILE...\n"
        "       kff info [--json] [--page N] FILE...\n"
        "       kff shapes [--json] DOCUMENT...\n"
        "       kff convert IN OUT [--format NAME] [--page N] [--raw WxH] [--raw-layout LIST]\n"
        "                  [--eps-preview]\n"
        "       kff thumbnail DOCUMENT OUT\n"
        "       kff tags [--json] FILE\n"
        "       kff rotate FILE 90|180|270\n"
        "       kff --version\n"
        "  --page N           the page of a multi-page file, from 1 (the first by default)\n"
        "  --raw WxH          read IN as headerless raw pixels of that size\n"
        "  --raw-layout LIST  the raw pixels, read or written, comma-separated: rgb (the\n"
        "                     default), bgr, grey, cmy or cmyk (read only); planar (rgb\n"
        "                     and bgr); bottom-up; header=BYTES before the pixels\n"
        "  --eps-preview      an EPS output gets the DOS binary header and a TIFF preview\n"
        "  -                  as FILE or IN, standard input; as OUT, standard output\n"
        "                     (with --format NAME)\n",
        out);
}

int CRun::Usage(const std::string& message) {
    std::fprintf(m_err, "kff: %s\n", message.c_str());
    PrintUsage(m_err);
    return kStatusError;
}

// A progress line on standard error, shown only on a terminal and only once a
// request has run long enough to be worth watching.
class CProgressLine {
public:
    CProgressLine(std::string label, FILE* err)
        : m_sLabel(std::move(label)),
          m_pErr(err),
          m_bTerminal(isatty(fileno(err)) != 0),
          m_start(std::chrono::steady_clock::now()) {}
    ~CProgressLine() {
        if (m_bShown) std::fputs("\r\033[K", m_pErr);
    }
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    ProgressFn Callback() {
        return [this](int position) {
            if (!m_bTerminal) return;
            if (!m_bShown && std::chrono::steady_clock::now() - m_start < std::chrono::milliseconds(500)) return;
            m_bShown = true;
            std::fprintf(m_pErr, "\r%s %3d%%", m_sLabel.c_str(), std::clamp(position, 0, 100));
            std::fflush(m_pErr);
        };
    }

private:
    std::string m_sLabel;
    FILE* m_pErr;
    bool m_bTerminal;
    bool m_bShown = false;
    std::chrono::steady_clock::time_point m_start;
};

// ---- Inputs ----------------------------------------------------------------

// Whether `path` is a regular file the tool can read; else the message is out.
// The library opens the file by its name afterwards; this look first gives the
// system's reason and keeps a FIFO or a device from blocking the request.
bool CheckInput(CRun& run, const std::string& path, uint64_t* size) {
    std::string source, why;
    if (!OpenInputName(path, &source, &why)) {
        run.Fail(path, eErrFileRead, why);
        return false;
    }
    const int fd = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        run.Fail(path, eErrFileOpen, std::strerror(errno));
        return false;
    }
    struct stat st {};
    const int statted = fstat(fd, &st);
    const int error = errno;
    close(fd);
    if (statted != 0) {
        run.Fail(path, eErrFileOpen, std::strerror(error));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        run.Fail(path, eErrFileOpen, std::strerror(EISDIR));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        run.Skip(path, S_ISFIFO(st.st_mode)   ? "a FIFO, not a regular file"
                       : S_ISCHR(st.st_mode)  ? "a character device, not a regular file"
                       : S_ISBLK(st.st_mode)  ? "a block device, not a regular file"
                       : S_ISSOCK(st.st_mode) ? "a socket, not a regular file"
                                              : "not a regular file");
        return false;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

// A Photo CD image pack: its signature lies past the start that identification reads.
bool IsPhotoCdFile(const std::string& path) {
    static constexpr char kSignature[] = "PCD_IPI";
    char bytes[sizeof kSignature - 1] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    const bool read = std::fseek(file, 0x800, SEEK_SET) == 0 && std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes;
    std::fclose(file);
    return read && std::memcmp(bytes, kSignature, sizeof bytes) == 0;
}

// The format of a checked input; eFormatNone for a file no signature fits.
bool Identify(CRun& run, const std::string& argument, uint64_t size, EQuorFileFormats* format) {
    *format = eFormatNone;
    const std::string path = InputName(argument);
    if (size >= kShortestSignedFile) {
        const CErrorAutoThrow err = ImageTypeByFilename(path.c_str(), format);
        if (err != eErrNone) {
            run.Fail(argument, err);
            return false;
        }
        if (*format == eFormatNone && IsPhotoCdFile(path)) *format = eFormatPCD;
    }
    // A file the signature table does not know (PNM, for one, which can be
    // shorter than any signed file): the kit's own detection.
    if (*format == eFormatNone && CImageGearCodec::InstanceExists() &&
        CImageGearCodec::Instance()->IdentifyFile(path.c_str(), *format).IsError())
        *format = eFormatNone;
    // The kit has one code for the three portable maps; the magic number tells them apart.
    if (*format == eFormatPBM || *format == eFormatPGM || *format == eFormatPPM) {
        uint8_t magic[2] = {};
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            if (std::fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6')
                *format = (magic[1] - '1') % 3 == 0 ? eFormatPBM : (magic[1] - '1') % 3 == 1 ? eFormatPGM : eFormatPPM;
            std::fclose(f);
        }
    }
    return true;
}

// The codec that reads a file of an identified format; for a file no
// signature fits, the codec its extension names among the formats that have
// no signature of their own (Macintosh pictures, MacPaint, CUT, Scitex CT,
// and those without a format value, such as camera pictures).
const SCodec* CodecOfFile(const CRun& run, const std::string& path, EQuorFileFormats format) {
    if (format != eFormatNone) return FindCodec(run.m_codecs, format);
    const SCodec* named = FindCodecByExtension(run.m_codecs, PathExtension(path));
    if (named && (named->eFormat == eFormatPICT || named->eFormat == eFormatMAC || named->eFormat == eFormatCUT ||
                  named->eFormat == eFormatSCT || named->eFormat == eFormatNone))
        return named;
    return nullptr;
}

// Checks, identifies and decodes a file with its codec, saying its warnings; false after the error.
bool DecodeFile(CRun& run, const std::string& path, CKffHost& host, SDecoded& decoded) {
    uint64_t size = 0;
    EQuorFileFormats format = eFormatNone;
    if (!CheckInput(run, path, &size) || !Identify(run, path, size, &format)) return false;
    // Raw pixels have no signature: a given raw size says what the file is.
    if (host.m_oRaw.nWidth > 0) format = eFormatRAW;
    const SCodec* codec = CodecOfFile(run, path, format);
    if (!codec || !codec->pfnDecode) {
        run.Fail(
            path, eErrNotSupported,
            format == eFormatNone ? "not a known image format" : FormatName(format) + " is not read by this build");
        return false;
    }
    CProgressLine line("reading " + ToValidUtf8(path), run.m_err);
    QuorNoteErrorDetail(nullptr);
    const CErrorAutoThrow err = host.Decode(*codec, InputName(path), decoded, line.Callback());
    // What the decoder reported before it failed is said too.
    run.Warn(path, decoded.warnings);
    if (err != eErrNone) {
        // The limit that refused the file, where the library noted one.
        run.Fail(path, err, QuorLastErrorDetail());
        return false;
    }
    const uint32_t pages = decoded.nPageCount > 1 ? decoded.nPageCount : 1;
    if (host.m_nWantedPage >= pages) {
        run.Fail(path, eErrInvalidParameter,
                 "no page " + std::to_string(host.m_nWantedPage + 1) + ": the file has " + std::to_string(pages));
        return false;
    }
    return true;
}

// "--page N" (N from 1) into the host's page, from 0; false for anything else.
bool ParsePage(const std::string& text, uint32_t* page) {
    unsigned long value = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%lu%c", &value, &rest) != 1 || value < 1 || value > 65535) return false;
    *page = static_cast<uint32_t>(value - 1);
    return true;
}

// ---- Values shown ------------------------------------------------------------

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string Rect(const RECT& rc) {
    return "{\"left\": " + std::to_string(rc.left) + ", \"top\": " + std::to_string(rc.top) +
           ", \"right\": " + std::to_string(rc.right) + ", \"bottom\": " + std::to_string(rc.bottom) + "}";
}

const char* UnitName(uint32_t unit) { return unit == 1 ? "inch" : unit == 2 ? "cm" : "none"; }

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// The creator texts, in the host's single-byte code page (PNG texts are Latin-1), as UTF-8.
Tags CreatorTexts(const SDecoded& d) {
    Tags texts;
    if (!d.bHaveCreator) return texts;
    const SCreatorData& c = d.oCreator;
    const std::pair<const char*, std::string> fields[] = {
        {"title", Field(c.szTitle, sizeof c.szTitle)},
        {"artist", Field(c.szArtist, sizeof c.szArtist)},
        {"copyright", Field(c.szCopyright, sizeof c.szCopyright)},
        {"description", Field(c.szDescription, sizeof c.szDescription)},
        {"software", Field(c.szSoftware, sizeof c.szSoftware)},
    };
    for (const auto& [name, text] : fields)
        if (!text.empty()) texts.emplace_back(name, Latin1ToUtf8(text));
    return texts;
}

// The document profile's description as the file names it (a bounded member).
std::string ProfileName(const SEncodeParms& parms) {
    return ToValidUtf8(std::string(parms.szProfileName, strnlen(parms.szProfileName, sizeof parms.szProfileName)));
}

// The Exif fields a viewer shows first, when the tree holds them.
Tags ExifTags(const QmmHandle& tree) {
    Tags tags;
    if (!tree) return tags;
    QmmHandle copy;
    if (CopyPrimary(tree, copy) != eErrNone || !copy) return tags;
    CExif exif(copy);
    using Getter = CErrorAutoThrow (CExif::*)(CComQIPtr<IBinAccessor>&, uint32_t&);
    const std::pair<const char*, Getter> texts[] = {
        {"Make", &CExif::GetMake},           {"Model", &CExif::GetModel},
        {"Software", &CExif::GetSoftware},   {"Artist", &CExif::GetArtist},
        {"Copyright", &CExif::GetCopyright}, {"ImageDescription", &CExif::GetDescription},
    };
    for (const auto& [name, getter] : texts) {
        QmmHandle block;
        uint32_t count = 0;
        if ((exif.*getter)(block, count) != eErrNone || !block) continue;
        const auto* p = static_cast<const char*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
        if (!p) continue;
        const size_t n = std::min<size_t>(count, _QMM_GlobalSize(block));
        tags.emplace_back(name, ToValidUtf8(std::string(p, strnlen(p, n))));
        _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    }
    unsigned char date[20] = {};
    if (exif.GetDateTime(date) == eErrNone)
        tags.emplace_back("DateTime", ToValidUtf8(Field(reinterpret_cast<char*>(date), 20)));
    uint16_t orientation = 0;
    if (exif.GetOrientation(&orientation) == eErrNone) tags.emplace_back("Orientation", std::to_string(orientation));
    return tags;
}

// The palette index shown as transparent, or -1. A decoder reports a colour
// there for an image without a palette, which is not an index.
int32_t TransparentIndex(const SDecoded& d, const SImageShape& shape) {
    if (!d.bHaveExtended || d.nTransparentIndex < 0) return -1;
    const bool indexed = shape.bPresent ? shape.nPaletteEntries > 0 && shape.nBitsPerPixel <= 8
                                        : d.bHaveAttributes && d.oAttributes.wBitCount <= 8;
    return indexed ? d.nTransparentIndex : -1;
}

// The colour of the delivered image, and its channels: colour, then alpha.
const char* ColourName(const SDecoded& d, const SImageShape& shape) {
    const int bits = shape.bPresent ? shape.nBitsPerPixel : d.oAttributes.wBitCount;
    if (bits == 1) return "bitmap";
    if (d.oAttributes.bGreyscale) return "greyscale";
    return bits <= 8 ? "indexed" : "RGB";
}

int ColourChannels(const SDecoded& d, const SImageShape& shape) {
    const int bits = shape.bPresent ? shape.nBitsPerPixel : d.oAttributes.wBitCount;
    const int sample = shape.bPresent && shape.nBitsPerSample ? shape.nBitsPerSample : d.oAttributes.wStoredBitCount;
    return bits <= 8 || sample <= 0 ? 1 : bits / sample;
}

// The document data delivered beside the pixels.
std::vector<std::string> ResourcesPresent(const SDecoded& d) {
    std::vector<std::string> present;
    if (d.bHaveAttributes && d.oAttributes.nResolutionUnit != 0) present.emplace_back("resolution");
    if (!CreatorTexts(d).empty()) present.emplace_back("texts");
    if (d.bHaveCreator && d.oCreator.tCreated != 0) present.emplace_back("date");
    if (d.nGuides) present.emplace_back("guides");
    if (d.bHaveExtended && d.nTransparentIndex >= 0) present.emplace_back("transparent index");
    if (d.hExif) present.emplace_back("exif");
    if (d.nMetadataItems >= 0) present.emplace_back("metadata items (" + std::to_string(d.nMetadataItems) + ")");
    return present;
}

std::string FormatLabel(EQuorFileFormats format) {
    return FormatName(format) + " (" + std::to_string(static_cast<int>(format)) + ")";
}

std::string CodecLabel(const SCodec& codec) {
    return codec.eFormat == eFormatNone ? CodecName(codec) : FormatLabel(codec.eFormat);
}

// The thumbnail and the composite a native document stores, each null when absent.
std::vector<std::pair<std::string, std::optional<lmd::SCompositeAttributes>>> StoredPictures(const std::string& path) {
    std::optional<lmd::SCompositeAttributes> thumbnail, composite;
    try {
        CQFileDisk file(InputName(path).c_str());
        for (const lmd::SCompositeAttributes& p : lmd::ListStoredPictures(file)) {
            if (p.wCompositeType == lmd::eCompositeThumbnail && !thumbnail) thumbnail = p;
            if (p.wCompositeType == lmd::eCompositeFull && !composite) composite = p;
        }
    } catch (...) {
        // A damaged bank lists no pictures; the decode has said what is wrong.
    }
    return {{"thumbnail", thumbnail}, {"composite", composite}};
}

// ---- formats ---------------------------------------------------------------

int CmdFormats(CRun& run, const std::vector<std::string>& args) {
    bool all = false;
    for (const std::string& a : args) {
        if (a != "--all") return run.Usage("formats takes only --all");
        all = true;
    }
    std::fprintf(run.m_out, "%-6s %-3s %-40s %s\n", "ID", "RW", "NAME", "EXTENSIONS");
    for (int32_t value = 1; value < 32767; ++value) {
        const auto format = static_cast<EQuorFileFormats>(value);
        if (!FindFormatRecord(format)) continue;
        if (!all && !HasFileExtensions(format)) continue;
        const SCodec* codec = FindCodec(run.m_codecs, format);
        std::string list;
        for (const std::string& e : FormatExtensions(format)) list += (list.empty() ? "" : " ") + e;
        std::fprintf(run.m_out, "%-6d %c%c  %-40s %s\n", value, codec && codec->pfnDecode ? 'r' : '-',
                     codec && codec->pfnEncode ? 'w' : '-', FormatName(format).c_str(), list.c_str());
    }
    // Formats without a value are reached by their extension alone.
    for (const SCodec& codec : run.m_codecs) {
        if (codec.eFormat != eFormatNone) continue;
        std::fprintf(run.m_out, "%-6s %c%c  %-40s %s\n", "-", codec.pfnDecode ? 'r' : '-', codec.pfnEncode ? 'w' : '-',
                     CodecName(codec).c_str(), codec.pszExtension ? codec.pszExtension : "");
    }
    return run.m_status;
}

// ---- identify --------------------------------------------------------------

int CmdIdentify(CRun& run, const std::vector<std::string>& files) {
    if (files.empty()) return run.Usage("identify needs at least one file");
    for (const std::string& path : files) {
        uint64_t size = 0;
        EQuorFileFormats format = eFormatNone;
        if (!CheckInput(run, path, &size) || !Identify(run, path, size, &format)) continue;
        const std::string name = ToValidUtf8(path);
        const SCodec* codec = CodecOfFile(run, path, format);
        if (!codec && format == eFormatNone) {
            std::fprintf(run.m_out, "%s: unknown\n", name.c_str());
            continue;
        }
        if (!codec || !codec->pfnDecode) {
            std::fprintf(run.m_out, "%s: %s\n", name.c_str(), FormatLabel(format).c_str());
            continue;
        }
        // The header is enough: the decoder is asked for no image.
        CKffHost host;
        SDecoded decoded;
        const CErrorAutoThrow err = host.Decode(*codec, InputName(path), decoded, ProgressFn(), false);
        if (err != eErrNone || !decoded.bHaveAttributes) {
            std::fprintf(run.m_out, "%s: %s\n", name.c_str(), CodecLabel(*codec).c_str());
            if (err != eErrNone) run.Fail(path, err);
            continue;
        }
        const SGraphicAttributes& a = decoded.oAttributes;
        std::fprintf(run.m_out, "%s: %s, %d x %d, %u %s per pixel\n", name.c_str(), CodecLabel(*codec).c_str(),
                     a.nWidth, a.nHeight, a.wStoredBitCount, a.wStoredBitCount == 1 ? "bit" : "bits");
        run.Warn(path, decoded.warnings);
    }
    return run.m_status;
}

// ---- info ------------------------------------------------------------------

void PrintInfoText(FILE* out, const std::string& path, const SDecoded& d) {
    const SGraphicAttributes& a = d.oAttributes;
    const SImageShape shape = DescribeImage(d);
    std::fprintf(out, "%s\n", ToValidUtf8(path).c_str());
    std::fprintf(out, "  format:         %s", (d.pCodec ? CodecLabel(*d.pCodec) : FormatLabel(d.eFormat)).c_str());
    if (d.bHaveParms) std::fprintf(out, ", variant %d, compression %d", d.oParms.nVariant, d.oParms.nCompression);
    if (d.bHaveParms && d.oParms.nVersion != 0) std::fprintf(out, ", version %u", d.oParms.nVersion);
    std::fprintf(out, "\n");
    if (d.bHaveAttributes) {
        std::fprintf(out, "  size:           %d x %d\n", a.nWidth, a.nHeight);
        std::fprintf(out, "  bit depth:      %u (stored %u), planes %u\n", a.wBitCount, a.wStoredBitCount, a.wPlanes);
        std::fprintf(out, "  layer count:    %u\n", a.nLayerCount);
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
        std::fprintf(out, "    %s: (%d, %d)-(%d, %d), opacity %u, blend mode %u, %s", ToValidUtf8(l.sName).c_str(),
                     l.rcImage.left, l.rcImage.top, l.rcImage.right, l.rcImage.bottom, l.bOpacity, l.bBlendMode,
                     l.bVisible ? "visible" : "hidden");
        if (l.itMask.HasStorage())
            std::fprintf(out, ", mask (%d, %d)-(%d, %d)", l.rcMask.left, l.rcMask.top, l.rcMask.right, l.rcMask.bottom);
        if (l.bVector) std::fprintf(out, ", vector, %zu shapes", l.shapes.size());
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "  alpha channels: %zu\n", d.channels.size());
    for (const SKeptChannel& c : d.channels) std::fprintf(out, "    %s\n", ToValidUtf8(c.sName).c_str());
    std::fprintf(out, "  selection:      %s\n", d.bHaveSelection ? "yes" : "none");
    std::string resources;
    for (const std::string& r : ResourcesPresent(d)) resources += (resources.empty() ? "" : ", ") + r;
    std::fprintf(out, "  resources:      %s\n", resources.empty() ? "none" : resources.c_str());
    std::string warned;
    for (uint32_t code : d.warnings) warned += (warned.empty() ? "" : ", ") + std::to_string(code);
    std::fprintf(out, "  warnings:       %s\n", warned.empty() ? "none" : warned.c_str());
    if (d.bHaveParms && d.oParms.nProfileSize != 0)
        std::fprintf(out, "  colour profile: %s (%u bytes)\n", ProfileName(d.oParms).c_str(), d.oParms.nProfileSize);
    for (const auto& [name, text] : CreatorTexts(d))
        std::fprintf(out, "  %-15s %s\n", (std::string(name) + ":").c_str(), text.c_str());
    for (const auto& [tag, value] : ExifTags(d.hExif)) std::fprintf(out, "  exif %s: %s\n", tag.c_str(), value.c_str());
    if (d.eFormat == eFormatLMD)
        std::fprintf(out, "  tables:         %u gradients, %u grey images, %u images\n", d.anTableEntries[0],
                     d.anTableEntries[1], d.anTableEntries[2]);
    if (d.eFormat == eFormatLMD)
        for (const auto& [name, picture] : StoredPictures(path))
            std::fprintf(out, "  %-15s %s\n", (name + ":").c_str(),
                         picture ? (std::to_string(picture->nWidth) + " x " + std::to_string(picture->nHeight) + ", " +
                                    std::to_string(picture->wBitCount) + " bits per pixel")
                                       .c_str()
                                 : "none");
}

std::string InfoJson(const std::string& path, const SDecoded& d) {
    const SGraphicAttributes& a = d.oAttributes;
    const SImageShape shape = DescribeImage(d);
    std::string j = "{";
    j += "\"file\": " + JsonQuote(ToValidUtf8(path));
    j += ", \"format\": {\"id\": " + std::to_string(d.eFormat) + ", \"name\": " + JsonQuote(d.pCodec ? CodecName(*d.pCodec) : FormatName(d.eFormat));
    if (d.bHaveParms)
        j += ", \"variant\": " + std::to_string(d.oParms.nVariant) +
             ", \"compression\": " + std::to_string(d.oParms.nCompression);
    if (d.bHaveParms && d.oParms.nVersion != 0) j += ", \"version\": " + std::to_string(d.oParms.nVersion);
    j += "}";
    j += ", \"width\": " + std::to_string(a.nWidth) + ", \"height\": " + std::to_string(a.nHeight);
    j +=
        ", \"bitDepth\": " + std::to_string(a.wBitCount) + ", \"storedBitDepth\": " + std::to_string(a.wStoredBitCount);
    j += ", \"planes\": " + std::to_string(a.wPlanes) + ", \"colors\": " + std::to_string(a.nColors);
    j += ", \"layerCount\": " + std::to_string(a.nLayerCount);
    j += ", \"pages\": " + std::to_string(d.nPageCount > 1 ? d.nPageCount : 1);
    j += ", \"colour\": " + JsonQuote(ColourName(d, shape)) +
         ", \"colourChannels\": " + std::to_string(ColourChannels(d, shape)) +
         ", \"alphaChannelCount\": " + std::to_string(d.nAnnouncedChannels);
    j += ", \"resources\": [";
    const std::vector<std::string> present = ResourcesPresent(d);
    for (size_t i = 0; i < present.size(); ++i) j += std::string(i ? ", " : "") + JsonQuote(present[i]);
    j += "]";
    j += ", \"fileSize\": " + std::to_string(a.dwFileSize);
    j += ", \"resolution\": {\"value\": " + Number(a.dResolution) +
         ", \"unit\": " + JsonQuote(UnitName(a.nResolutionUnit)) + "}";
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
    j += ", \"colorProfile\": " + (d.bHaveParms && d.oParms.nProfileSize != 0
                                       ? "{\"description\": " + JsonQuote(ProfileName(d.oParms)) +
                                             ", \"size\": " + std::to_string(d.oParms.nProfileSize) + "}"
                                       : std::string("null"));
    j += ", \"creator\": {";
    const Tags creator = CreatorTexts(d);
    for (size_t i = 0; i < creator.size(); ++i)
        j += std::string(i ? ", " : "") + JsonQuote(creator[i].first) + ": " + JsonQuote(creator[i].second);
    j += "}, \"exif\": [";
    const Tags exif = ExifTags(d.hExif);
    for (size_t i = 0; i < exif.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"tag\": " + JsonQuote(exif[i].first) +
             ", \"value\": " + JsonQuote(exif[i].second) + "}";
    j += "]";
    if (d.eFormat == eFormatLMD)
        j += ", \"tables\": {\"gradients\": " + std::to_string(d.anTableEntries[0]) +
             ", \"greyImages\": " + std::to_string(d.anTableEntries[1]) +
             ", \"images\": " + std::to_string(d.anTableEntries[2]) + "}";
    if (d.eFormat == eFormatLMD)
        for (const auto& [name, picture] : StoredPictures(path))
            j += ", " + JsonQuote(name) + ": " +
                 (picture ? "{\"width\": " + std::to_string(picture->nWidth) +
                                ", \"height\": " + std::to_string(picture->nHeight) +
                                ", \"bitsPerPixel\": " + std::to_string(picture->wBitCount) + "}"
                          : std::string("null"));
    j += ", \"warnings\": [";
    for (size_t i = 0; i < d.warnings.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"code\": " + std::to_string(d.warnings[i]) +
             ", \"text\": " + JsonQuote(QuorErrorText(static_cast<QuorErrorCode>(d.warnings[i]))) + "}";
    j += "]}";
    return j;
}

// ---- info of gradient and brush files ----------------------------------------

// The gradients of a GRD file as text or a JSON object; false after the error.
bool GradientInfo(CRun& run, const std::string& path, bool json, std::string* out) {
    CQFileDisk file;
    try {
        file.SetFilePathname(path.c_str());
    } catch (const CQException& e) {
        run.Fail(path, e.GetCode(), "the path is too long");
        return false;
    }
    SGradientRequest request;
    request.pFile = &file;
    const CErrorAutoThrow err = DecodeGRD(&request);
    if (err == eErrWarnUnsupportedColorModel) run.Warn(path, {static_cast<uint32_t>(err.GetCode())});
    if (err != eErrNone && err != eErrWarnUnsupportedColorModel) {
        run.Fail(path, err);
        return false;
    }
    std::string list;
    if (const auto* g = static_cast<const SGradientInfo*>(_QMM_GlobalLock(request.hGradients, 0, 0, QMM_HERE))) {
        for (uint16_t i = 0; i < request.wGradientCount; ++i) {
            const std::string name = Latin1ToUtf8(Field(g[i].szName, sizeof g[i].szName));
            if (json)
                list += std::string(i ? ", " : "") + "{\"name\": " + JsonQuote(name) +
                        ", \"colorStops\": " + std::to_string(g[i].wColorStopCount) +
                        ", \"opacityStops\": " + std::to_string(g[i].wOpacityStopCount) + "}";
            else
                list += "    " + name + ": " + std::to_string(g[i].wColorStopCount) + " colour stops, " +
                        std::to_string(g[i].wOpacityStopCount) + " opacity stops\n";
        }
        _QMM_GlobalUnlock(request.hGradients, 0, 0, QMM_HERE);
    }
    const std::string count = std::to_string(request.wGradientCount);
    FreeGradientRequest(&request);
    *out = json ? "{\"file\": " + JsonQuote(ToValidUtf8(path)) + ", \"format\": {\"name\": \"GRD gradients\"}" +
                      ", \"gradients\": [" + list + "]}"
                : ToValidUtf8(path) + "\n  format:         GRD gradients\n  gradients:      " + count + "\n" + list;
    return true;
}

// The sampled brushes of a brush file; false after the error.
bool BrushInfo(CRun& run, const std::string& path, bool json, std::string* out) {
    CRowIterator* tips = nullptr;
    int* values = nullptr;
    const int count = LoadBrushesFromFile(path.c_str(), &tips, &values);
    if (count == kBrushFileWrongVersion) {
        run.Fail(path, eErrBadSignature, "not a version-1 brush file");
        return false;
    }
    if (count < 0) {
        run.Fail(path, eErrFileRead, "a brush file that cannot be read whole");
        return false;
    }
    std::string list;
    for (int i = 0; i < count; ++i) {
        const std::string side = std::to_string(tips[i].GetWidth());
        if (json)
            list += std::string(i ? ", " : "") + "{\"size\": " + side + ", \"value\": " + std::to_string(values[i]) + "}";
        else
            list += "    " + std::to_string(i + 1) + ": " + side + " x " + side + ", value " + std::to_string(values[i]) +
                    "\n";
    }
    delete[] tips;
    delete[] values;
    *out = json ? "{\"file\": " + JsonQuote(ToValidUtf8(path)) + ", \"format\": {\"name\": \"brushes\"}" +
                      ", \"brushes\": [" + list + "]}"
                : ToValidUtf8(path) + "\n  format:         brushes\n  brushes:        " + std::to_string(count) +
                      "\n" + list;
    return true;
}

// The JSON object of a file that could not be shown, among several.
std::string ErrorObject(const CRun& run, const std::string& path) {
    return "{\"file\": " + JsonQuote(ToValidUtf8(path)) +
           ", \"error\": {\"code\": " + std::to_string(static_cast<int>(run.m_eLastError)) +
           ", \"text\": " + JsonQuote(ToValidUtf8(run.m_sLastMessage)) + "}}";
}

// The files named, and whether --json was among the arguments.
bool SplitJsonFlag(const std::vector<std::string>& args, std::vector<std::string>& files) {
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--json")
            json = true;
        else
            files.push_back(a);
    }
    return json;
}

// One file's object alone; several files make an array of one object each.
void PrintJsonObjects(FILE* out, const std::vector<std::string>& objects, size_t files) {
    if (files == 1 && !objects.empty()) std::fprintf(out, "%s\n", objects[0].c_str());
    if (files > 1) {
        std::fputs("[\n", out);
        for (size_t i = 0; i < objects.size(); ++i)
            std::fprintf(out, "%s%s\n", objects[i].c_str(), i + 1 < objects.size() ? "," : "");
        std::fputs("]\n", out);
    }
}

const char* ShapeKind(uint32_t type) {
    switch (type) {
        case 1: return "text";
        case 2: return "path";
        case 4: return "free path";
        case 5: return "marker";
        default: return "parametric path";
    }
}

std::string Colour(bool have, uint32_t colour) {
    if (!have) return "none";
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    return text;
}

void PrintShapesText(FILE* out, const std::string& path, const SDecoded& d) {
    std::fprintf(out, "%s\n", ToValidUtf8(path).c_str());
    for (const SKeptLayer& l : d.layers) {
        if (!l.bVector) continue;
        std::fprintf(out, "  layer %s: %zu shapes\n", ToValidUtf8(l.sName).c_str(), l.shapes.size());
        for (const CKeptShape& kept : l.shapes) {
            const SShapeSummary s = DescribeShape(kept.Record());
            std::fprintf(out, "    %s (%s, type %u)", ToValidUtf8(s.sName).c_str(), ShapeKind(s.nType), s.nType);
            if (s.bHaveBounds) {
                const double* b = s.adBounds;
                std::fprintf(out, ", bounds (%s, %s)-(%s, %s)", Number(b[0]).c_str(), Number(b[1]).c_str(),
                             Number(b[2]).c_str(), Number(b[3]).c_str());
            }
            if (s.nType != 5)
                std::fprintf(out, ", outline %s, fill %s", s.bStroked ? Colour(s.bStrokeColor, s.dwStrokeColor).c_str() : "off",
                             s.bFilled ? Colour(s.bFillColor, s.dwFillColor).c_str() : "off");
            if (s.nType == 1) std::fprintf(out, ", text \"%s\"", ToValidUtf8(s.sCharacters).c_str());
            std::fprintf(out, "\n");
        }
    }
}

std::string ShapesJson(const std::string& path, const SDecoded& d) {
    std::string j = "{\"file\": " + JsonQuote(ToValidUtf8(path)) + ", \"layers\": [";
    bool first = true;
    for (const SKeptLayer& l : d.layers) {
        if (!l.bVector) continue;
        j += std::string(first ? "" : ", ") + "{\"name\": " + JsonQuote(ToValidUtf8(l.sName)) + ", \"shapes\": [";
        first = false;
        for (size_t i = 0; i < l.shapes.size(); ++i) {
            const SShapeSummary s = DescribeShape(l.shapes[i].Record());
            const double* b = s.adBounds;
            j += std::string(i ? ", " : "") + "{\"name\": " + JsonQuote(ToValidUtf8(s.sName)) +
                 ", \"type\": " + std::to_string(s.nType) + ", \"kind\": " + JsonQuote(ShapeKind(s.nType)) +
                 ", \"bounds\": " +
                 (s.bHaveBounds ? "[" + Number(b[0]) + ", " + Number(b[1]) + ", " + Number(b[2]) + ", " + Number(b[3]) + "]"
                                : std::string("null")) +
                 ", \"outline\": " + (s.bStroked ? JsonQuote(Colour(s.bStrokeColor, s.dwStrokeColor)) : std::string("null")) +
                 ", \"fill\": " + (s.bFilled ? JsonQuote(Colour(s.bFillColor, s.dwFillColor)) : std::string("null")) +
                 ", \"text\": " + (s.nType == 1 ? JsonQuote(ToValidUtf8(s.sCharacters)) : std::string("null")) + "}";
        }
        j += "]}";
    }
    return j + "]}";
}

// Lists the shapes of each vector layer of native documents.
int CmdShapes(CRun& run, const std::vector<std::string>& args) {
    std::vector<std::string> files;
    const bool json = SplitJsonFlag(args, files);
    if (files.empty()) return run.Usage("shapes needs a file");
    std::vector<std::string> objects;
    for (const std::string& path : files) {
        CKffHost host;
        host.m_bWantComposite = false;
        SDecoded decoded;
        if (!DecodeFile(run, path, host, decoded)) {
            if (json && files.size() > 1) objects.push_back(ErrorObject(run, path));
            continue;
        }
        if (json)
            objects.push_back(ShapesJson(path, decoded));
        else
            PrintShapesText(run.m_out, path, decoded);
    }
    if (json) PrintJsonObjects(run.m_out, objects, files.size());
    return run.m_status;
}

int CmdInfo(CRun& run, const std::vector<std::string>& args) {
    std::vector<std::string> rest, files;
    uint32_t page = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--page") {
            rest.push_back(args[i]);
        } else if (i + 1 >= args.size() || !ParsePage(args[++i], &page)) {
            return run.Usage("--page needs a number from 1");
        }
    }
    const bool json = SplitJsonFlag(rest, files);
    if (files.empty()) return run.Usage("info needs a file");
    std::vector<std::string> objects;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i];
        if (const EToolResource kind = ToolResourceOfPath(path); kind != EToolResource::eNone) {
            uint64_t size = 0;
            std::string text;
            if (CheckInput(run, path, &size) && (kind == EToolResource::eGradients ? GradientInfo(run, path, json, &text)
                                                                                   : BrushInfo(run, path, json, &text))) {
                if (json) {
                    objects.push_back(text);
                } else {
                    if (i > 0) std::fputc('\n', run.m_out);
                    std::fputs(text.c_str(), run.m_out);
                }
            } else if (json && files.size() > 1) {
                objects.push_back(ErrorObject(run, path));
            }
            continue;
        }
        CKffHost host;
        host.m_bWantComposite = false;  // the layers are listed; the stored pictures are named apart
        host.m_nWantedPage = page;
        SDecoded decoded;
        if (!DecodeFile(run, path, host, decoded)) {
            if (json && files.size() > 1)
                objects.push_back(ErrorObject(run, path));
            continue;
        }
        if (json) {
            objects.push_back(InfoJson(path, decoded));
        } else {
            if (i > 0) std::fputc('\n', run.m_out);
            PrintInfoText(run.m_out, path, decoded);
        }
    }
    if (json) PrintJsonObjects(run.m_out, objects, files.size());
    return run.m_status;
}

// ---- convert ---------------------------------------------------------------

// Why an output could not be opened, as the system says it of its folder.
std::string OutputFolderReason(const std::string& out) {
    const size_t slash = out.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    if (access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
    return "";
}

// "WxH", both at least 1.
bool ParseRawSize(const std::string& text, raw::SRawLayout* raw) {
    int width = 0, height = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &rest) != 2 || width < 1 || height < 1) return false;
    raw->nWidth = width;
    raw->nHeight = height;
    return true;
}

// The comma-separated words of --raw-layout.
bool ParseRawLayout(const std::string& text, raw::SRawLayout* raw) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        int header = 0;
        char rest = 0;
        if (word == "rgb" || word == "bgr") {
            raw->nColorModel = raw::eRawRgb;
            raw->bRgbOrder = word == "rgb";
        } else if (word == "grey" || word == "gray") {
            raw->nColorModel = raw::eRawGrey;
        } else if (word == "cmy") {
            raw->nColorModel = raw::eRawCmy;
        } else if (word == "cmyk") {
            raw->nColorModel = raw::eRawCmyk;
        } else if (word == "planar") {
            raw->bInterleaved = false;
        } else if (word == "bottom-up") {
            raw->bBottomUp = true;
        } else if (word.rfind("header=", 0) == 0 && std::sscanf(word.c_str() + 7, "%d%c", &header, &rest) == 1 &&
                   header >= 0) {
            raw->nHeaderSize = header;
        } else {
            return false;
        }
    }
    return true;
}

// The codec that writes `out`: the named format, else the one of its extension; null after a failure said.
const SCodec* OutputCodec(CRun& run, const std::string& out, const std::string& formatName) {
    const std::string hint = "; name the format with --format NAME (kff formats lists them)";
    // "-" is standard output, which has no name to take a format from.
    if (out == "-" && formatName.empty()) {
        run.Fail(out, eErrNotSupported, "standard output has no extension" + hint);
        return nullptr;
    }
    struct stat st {};
    if (out != "-" && ((stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) || out.back() == '/')) {
        run.Fail(out, eErrFileOpen,
                 "a directory: give the output a file name, whose extension or --format NAME picks the format");
        return nullptr;
    }
    if (!formatName.empty()) {
        const SCodec* target = FindCodecByName(run.m_codecs, formatName);
        if (!target || !target->pfnEncode) {
            run.Fail(out, eErrNotSupported, "no format of this build is called " + formatName);
            return nullptr;
        }
        return target;
    }
    const std::string extension = PathExtension(out);
    if (extension.empty()) {
        run.Fail(out, eErrNotSupported, "the name has no extension" + hint);
        return nullptr;
    }
    const SCodec* target = FindCodecByExtension(run.m_codecs, extension);
    if (!target || !target->pfnEncode) {
        run.Fail(out, eErrNotSupported, "no format of this build writes ." + extension + " files" + hint);
        return nullptr;
    }
    return target;
}

// Writes `out` from what was decoded; a failure is said with the system's reason where there is one.
void EncodeFile(CRun& run, CKffHost& host, const SCodec& target, const std::string& out, SDecoded& decoded) {
    CProgressLine line("writing " + ToValidUtf8(out), run.m_err);
    QuorNoteSystemError(0);
    const CErrorAutoThrow err = host.Encode(target, out, decoded, line.Callback());
    if (err != eErrNone) {
        const bool fileError = err == eErrFileCreate || err == eErrFileOpen || err == eErrFileWrite;
        // The system's own reason (a full disk, a file-size limit) where the library noted one.
        const int reason = QuorLastSystemError();
        run.Fail(out, err, !fileError ? "" : reason != 0 ? std::strerror(reason) : OutputFolderReason(out));
    }
}

int CmdConvert(CRun& run, const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string formatName;
    uint32_t page = 0;
    raw::SRawLayout raw;
    bool epsPreview = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--format") {
            if (i + 1 >= args.size()) return run.Usage("--format needs a name");
            formatName = args[++i];
        } else if (args[i] == "--page") {
            if (i + 1 >= args.size() || !ParsePage(args[++i], &page)) return run.Usage("--page needs a number from 1");
        } else if (args[i] == "--raw") {
            if (i + 1 >= args.size() || !ParseRawSize(args[++i], &raw)) return run.Usage("--raw needs a size WxH");
        } else if (args[i] == "--raw-layout") {
            if (i + 1 >= args.size() || !ParseRawLayout(args[++i], &raw))
                return run.Usage("--raw-layout: unknown layout");
        } else if (args[i] == "--eps-preview") {
            epsPreview = true;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) return run.Usage("convert takes an input and an output file");
    if (files[1].empty()) return run.Usage("the output needs a name");
    const std::string& in = files[0];
    const std::string& out = files[1];
    const SCodec* target = OutputCodec(run, out, formatName);
    if (!target) return run.m_status;
    if (epsPreview && target->pfnEncode != &EncodeEPS) return run.Usage("--eps-preview is for EPS output");
    CKffHost host;
    host.m_bEpsPreview = epsPreview;
    host.m_oRaw = raw;
    host.m_nWantedPage = page;
    // A layered target takes the layers and the stored pictures beside them.
    if (IsLayeredFormat(target->eFormat)) host.m_eLayeredTarget = target->eFormat;
    SDecoded decoded;
    if (!DecodeFile(run, in, host, decoded)) return run.m_status;
    // A damaged input that gave nothing to write is the input's failure, not the output's.
    if (!decoded.warnings.empty() && decoded.layers.empty() && !DescribeImage(decoded).bPresent) {
        run.Fail(in, static_cast<QuorErrorCode>(decoded.warnings.back()), "nothing of the image could be read");
        return run.m_status;
    }
    // A flat format gets the document's picture, a PSD its picture beside the layers.
    if (target->eFormat != eFormatLMD) {
        const CErrorAutoThrow composed =
            target->eFormat == eFormatPSD ? ComposeLayers(decoded) : PrepareFlatPicture(decoded);
        if (composed != eErrNone) {
            run.Fail(in, composed, "");
            return run.m_status;
        }
    }
    EncodeFile(run, host, *target, out, decoded);
    if (run.m_status != kStatusError)
        for (const std::string& part : LeftOutFor(decoded, target->eFormat)) run.LeftOut(out, part);
    return run.m_status;
}

// kff thumbnail IN OUT: the picture the thumbnail entry point returns for a native document.
int CmdThumbnail(CRun& run, const std::vector<std::string>& args) {
    if (args.size() != 2) return run.Usage("thumbnail takes a native document and an output file");
    const std::string& in = args[0];
    const std::string& out = args[1];
    if (out.empty()) return run.Usage("the output needs a name");
    const SCodec* target = OutputCodec(run, out, "");
    uint64_t size = 0;
    if (!target || !CheckInput(run, in, &size)) return run.m_status;
    SImageInfo info;
    void* picture = nullptr;
    const CErrorAutoThrow err = DecodeThumbnailLMD(InputName(in).c_str(), &picture, &info);
    QmmHandle exif = info.hExifMain;
    info.hExifMain = QMM_NULL;
    if (exif) (void)FreePrimary(exif);
    if (err != eErrNone) {
        run.Fail(in, err);
        return run.m_status;
    }
    if (!picture) {
        run.Fail(in, eErrNotSupported, "no stored picture of at least 100 pixels across or down");
        return run.m_status;
    }
    SDecoded decoded;
    decoded.eFormat = eFormatLMD;
    decoded.hImageDib = _QMM_AttachWinHandleEX(picture, true, eQmmMethodWinHandle, QMM_HERE);
    if (!decoded.hImageDib || SetGraphicAttributesFromDIB(decoded.hImageDib, &decoded.oAttributes) != eErrNone) {
        run.Fail(in, eErrOutOfMemory);
        return run.m_status;
    }
    decoded.bHaveAttributes = true;
    CKffHost host;
    EncodeFile(run, host, *target, out, decoded);
    return run.m_status;
}

}  // namespace

int RunKff(const std::vector<std::string>& args, const CodecList& codecs, FILE* out, FILE* err) {
    CRun run(codecs, out, err);
    if (args.empty()) {
        PrintUsage(err);
        return kStatusError;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h") {
        PrintUsage(out);
        return kStatusDone;
    }
    if (command == "--version") {
        std::fprintf(out, "kff %s (KelmFileFormats %s)\n", KFF_VERSION, KFF_VERSION);
        return kStatusDone;
    }
    // As every host does before its first request; the codecs' JPEG pictures need it.
    const CImageGearCodecScope kit;
    if (command == "formats") return CmdFormats(run, rest);
    if (command == "identify") return CmdIdentify(run, rest);
    if (command == "info") return CmdInfo(run, rest);
    if (command == "shapes") return CmdShapes(run, rest);
    if (command == "convert") return CmdConvert(run, rest);
    if (command == "thumbnail") return CmdThumbnail(run, rest);
    if (command == "tags") return CmdTags(rest, out, err);
    if (command == "rotate") return CmdRotate(rest, out, err);
    return run.Usage("unknown command '" + command + "'");
}

}  // namespace kff
