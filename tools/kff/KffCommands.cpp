#include "tools/kff/KffCommands.h"

#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "framework/identify/FormatDescriptions.h"
#include "framework/pixels/DibAttributes.h"
#include "framework/host/FormatRecords.h"
#include "framework/files/QFileDisk.h"
#include "imagegear/ImageGearCodec.h"
#include "imagegear/ImageGearCodecScope.h"
#include "interchange/brush/BrushCodec.h"
#include "interchange/grd/GrdCodec.h"
#include "metadata/CExif.h"
#include "metadata/ExifPrimary.h"
#include "metadata/ExifTree.h"
#include "native/lmdcomposite.h"
#include "native/LmdCodec.h"
#include "platform/errors/QuorErrors.h"
#include "platform/errors/SystemError.h"
#include "platform/postscript/DscProbe.h"
#include "platform/postscript/VordaPS.h"
#include "tools/kff/KffFlat.h"
#include "tools/kff/KffHost.h"
#include "tools/kff/KffInfo.h"
#include "tools/kff/KffLayered.h"
#include "tools/kff/KffMetadata.h"
#include "tools/kff/KffProgress.h"
#include "tools/kff/KffStreams.h"
#include "tools/kff/KffText.h"
#include "vector/eps/EpsCodec.h"
#include "vector/wpg/WpgCodec.h"
#include "platform/memory/LockedBlock.h"

#ifndef KFF_VERSION
#define KFF_VERSION "unknown"
#endif
#ifndef KFF_DATA_FROM_BINDIR
#define KFF_DATA_FROM_BINDIR "../share/KelmFileFormats"
#endif

namespace kff {
namespace {

// The library's text catalogue, in its language folder.
constexpr const char* kCatalogueName = "KelmFileFormatsrc.txt";

// Identification reads 16 bytes at least: a shorter file holds no signature.
constexpr uint64_t kShortestSignedFile = 16;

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
            std::fprintf(m_err, "kff: %s: warning %u: %s\n", TerminalText(what).c_str(), code,
                         QuorErrorText(static_cast<QuorErrorCode>(code)));
        if (!warnings.empty() && m_status == kStatusDone) m_status = kStatusWarnings;
    }
    // Something of the input that the output has no place for; the run ends with status 2 unless something failed.
    void LeftOut(const std::string& what, const std::string& part) {
        std::fprintf(m_err, "kff: %s: warning: left out: %s\n", TerminalText(what).c_str(), TerminalText(part).c_str());
        if (m_status == kStatusDone) m_status = kStatusWarnings;
    }
    int Usage(const std::string& message);

private:
    void Say(const std::string& what, QuorErrorCode code, const std::string& message) {
        std::fprintf(m_err, "kff: %s: %s\n", TerminalText(what).c_str(), TerminalText(message).c_str());
        m_status = kStatusError;
        m_eLastError = code;
        m_sLastMessage = message;
    }
};

void PrintUsage(FILE* out) {
    std::fputs(
        "usage: kff formats [--all]\n"
        "       kff identify FILE...\n"
        "       kff info [--json] [--metadata] [--page N] FILE...\n"
        "       kff shapes [--json] DOCUMENT...\n"
        "       kff convert IN OUT [--format NAME] [--page N] [--quality N] [--raw WxH]\n"
        "                  [--raw-layout LIST] [--eps-preview] [--wpg-version 1|2]\n"
        "                  [--dpi N] [--password TEXT] [--size WxH]\n"
        "       kff thumbnail DOCUMENT OUT\n"
        "       kff tags [--json] FILE\n"
        "       kff rotate FILE 90|180|270\n"
        "       kff --version\n"
        "       kff help | --help | COMMAND --help\n"
        "  --metadata         the metadata only, read without decoding the pixels\n"
        "  --page N           the page of a multi-page file, from 1 (the first by default)\n"
        "  --quality N        JPEG and JPEG 2000 output, 1 to 100 (JPEG's highest is 99):\n"
        "                     JPEG at 90 with 4:2:0 chroma by default; JPEG 2000\n"
        "                     lossless unless N is given\n"
        "  --raw WxH          read IN as headerless raw pixels of that size\n"
        "  --raw-layout LIST  the raw pixels, read or written, comma-separated: rgb (the\n"
        "                     default), bgr, grey, cmy or cmyk (read only); planar (rgb\n"
        "                     and bgr); bottom-up; header=BYTES before the pixels\n"
        "  --eps-preview      an EPS output gets the DOS binary header and a TIFF preview\n"
        "  --wpg-version N    a WPG output's file version: 2 (the default, which also\n"
        "                     takes 24-bit colour) or 1 (1, 4 and 8 bits)\n"
        "  --dpi N            the resolution an EPS, PostScript or PDF input is rendered at\n"
        "                     (1 to 32767; the document's own size at 72 by default)\n"
        "  --password TEXT    the password of a protected PDF input (asked for on a\n"
        "                     terminal without it)\n"
        "  --size WxH         the pixel size a CGM drawing is rendered at (each side 1 to\n"
        "                     32767; the drawing's own, 600 on its longer side, by default)\n"
        "  -                  as FILE or IN, standard input; as OUT, standard output\n"
        "                     (with --format NAME)\n",
        out);
}

int CRun::Usage(const std::string& message) {
    std::fprintf(m_err, "kff: %s\n", TerminalText(message).c_str());
    PrintUsage(m_err);
    return kStatusError;
}

// ---- Inputs ----------------------------------------------------------------

// Whether a path fits the request record, which holds 512 bytes of it; else the message is out.
bool CheckRequestPath(CRun& run, const std::string& path) {
    if (path.size() <= kMaxRequestPath) return true;
    run.Fail(path, eErrInvalidParameter,
             "the path is too long: " + std::to_string(path.size()) + " bytes, and the library takes paths of at most " +
                 std::to_string(kMaxRequestPath));
    return false;
}

// The first bytes of a file; fewer when it is shorter or cannot be read.
std::vector<uint8_t> FileStart(const std::string& path, size_t count, long offset = 0) {
    std::vector<uint8_t> bytes(count);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return {};
    size_t got = 0;
    if (std::fseek(file, offset, SEEK_SET) == 0) got = std::fread(bytes.data(), 1, count, file);
    std::fclose(file);
    bytes.resize(got);
    return bytes;
}

// A selection-mask file: its signature, whatever its name.
bool IsSelectionMaskFile(const std::string& path) {
    static constexpr char kSignature[] = "QUOR Selection Mask File\n";
    const std::vector<uint8_t> start = FileStart(path, sizeof kSignature);
    return start.size() == sizeof kSignature && std::memcmp(start.data(), kSignature, sizeof kSignature) == 0;
}

// A DNG camera file: a TIFF whose first directory holds the DNG version tag.
// The directory is read as far as it fits the first 64 KiB.
bool IsDngFile(const std::string& path) {
    constexpr uint16_t kDngVersion = 50706;
    const std::vector<uint8_t> b = FileStart(path, 65536);
    if (b.size() < 8) return false;
    const bool little = b[0] == 'I' && b[1] == 'I';
    if (!little && !(b[0] == 'M' && b[1] == 'M')) return false;
    const auto u16 = [&](size_t at) { return little ? uint16_t(b[at] | b[at + 1] << 8) : uint16_t(b[at] << 8 | b[at + 1]); };
    const auto u32 = [&](size_t at) {
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : uint32_t(u16(at)) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return false;
    const uint64_t ifd = u32(4);
    if (ifd + 2 > b.size()) return false;
    const uint16_t entries = u16(static_cast<size_t>(ifd));
    for (uint64_t i = 0, at = ifd + 2; i < entries && at + 12 <= b.size(); ++i, at += 12)
        if (u16(static_cast<size_t>(at)) == kDngVersion) return true;
    return false;
}

// Whether `path` is a regular file the tool can read; else the message is out.
// The library opens the file by its name afterwards; this look first gives the
// system's reason and keeps a FIFO or a device from blocking the request.
bool CheckInput(CRun& run, const std::string& path, uint64_t* size) {
    if (!CheckRequestPath(run, path)) return false;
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
    const std::vector<uint8_t> bytes = FileStart(path, sizeof kSignature - 1, 0x800);
    return bytes.size() == sizeof kSignature - 1 && std::memcmp(bytes.data(), kSignature, bytes.size()) == 0;
}

// The reader of a PostScript or PDF document, which the signature table does
// not know: the document's header tells it, whatever its name.
const SCodec* PostScriptCodecOf(const CRun& run, const std::string& path) {
    const std::vector<uint8_t> head = FileStart(path, 1024, 0);
    const int32_t kind = DscDocumentKind(head.data(), head.size());
    const char* extension = kind == kVpsKindPdf                              ? "pdf"
                            : kind == kVpsKindEps || kind == kVpsKindDosEps ? "eps"
                            : kind == kVpsKindPostScript                    ? "ps"
                                                                            : nullptr;
    return extension ? FindCodecByExtension(run.m_codecs, extension) : nullptr;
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
        // A DNG file is a TIFF to the signature table; the camera-raw path develops it.
        if (*format == eFormatTIFF && (IsDngFile(path) || strcasecmp(PathExtension(path).c_str(), "dng") == 0))
            *format = eFormatCameraRaw;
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
    if (IsSelectionMaskFile(InputName(path))) return FindCodecByExtension(run.m_codecs, kSelectionMaskExtension);
    if (const SCodec* document = PostScriptCodecOf(run, InputName(path))) return document;
    const SCodec* named = FindCodecByExtension(run.m_codecs, PathExtension(path));
    if (named && (named->eFormat == eFormatPICT || named->eFormat == eFormatMAC || named->eFormat == eFormatCUT ||
                  named->eFormat == eFormatSCT || named->eFormat == eFormatNone))
        return named;
    return nullptr;
}

// What a decoder that answered "not supported" did not read, in so many words.
std::string UnreadDetail(const SCodec& codec, const SDecoded& decoded) {
    std::string what = "the " + CodecName(codec) + " reader does not read this file's kind of image";
    if (decoded.bHaveAttributes) {
        const SGraphicAttributes& a = decoded.oAttributes;
        what += " (" + std::to_string(a.nWidth) + " x " + std::to_string(a.nHeight) + ", " +
                std::to_string(a.wStoredBitCount) + " bits stored)";
    }
    return what;
}

// Checks, identifies and decodes a file with its codec, saying its warnings; false after the error.
bool DecodeFile(CRun& run, const std::string& path, CKffHost& host, SDecoded& decoded, bool wantImage = true) {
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
    CErrorAutoThrow err;
    {
        CProgressLine line("reading " + TerminalText(path), run.m_err);
        QuorNoteErrorDetail(nullptr);
        err = host.Decode(*codec, InputName(path), decoded, line.Callback(), wantImage);
    }
    // What the decoder reported before it failed is said too.
    run.Warn(path, decoded.warnings);
    if (err != eErrNone) {
        // The limit that refused the file, where the library noted one; what a reader does not read.
        const std::string detail = QuorLastErrorDetail();
        run.Fail(path, err, !detail.empty() || err != eErrNotSupported ? detail : UnreadDetail(*codec, decoded));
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

// "--dpi N" within the resolutions the EPS reader's dialog takes.
bool ParseDpi(const std::string& text, int* dpi) {
    unsigned long value = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%lu%c", &value, &rest) != 1 || value < 1 || value > 32767) return false;
    *dpi = static_cast<int>(value);
    return true;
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
        const std::string name = TerminalText(path);
        const SCodec* codec = CodecOfFile(run, path, format);
        if (!codec && format == eFormatNone) {
            run.Fail(path, eErrNotSupported, "not a known image format");
            continue;
        }
        if (!codec || !codec->pfnDecode) {
            std::fprintf(run.m_out, "%s: %s\n", name.c_str(), FormatLabel(format).c_str());
            continue;
        }
        // The pixels as the decoder delivers them tell the bits of a pixel alike for every format.
        CKffHost host;
        SDecoded decoded;
        CErrorAutoThrow err;
        {
            CProgressLine line("reading " + name, run.m_err);
            err = host.Decode(*codec, InputName(path), decoded, line.Callback());
        }
        if (err != eErrNone || !decoded.bHaveAttributes) {
            std::fprintf(run.m_out, "%s: %s\n", name.c_str(), CodecLabel(*codec).c_str());
            run.Warn(path, decoded.warnings);
            if (err != eErrNone) run.Fail(path, err, err == eErrNotSupported ? UnreadDetail(*codec, decoded) : "");
            continue;
        }
        const SGraphicAttributes& a = decoded.oAttributes;
        const int bits = PixelBits(decoded);
        std::fprintf(run.m_out, "%s: %s, %d x %d, %d %s per pixel\n", name.c_str(), CodecLabel(*codec).c_str(),
                     a.nWidth, a.nHeight, bits, bits == 1 ? "bit" : "bits");
        run.Warn(path, decoded.warnings);
    }
    return run.m_status;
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
    if (const CLockedBlock locked{request.hGradients.Get()}) {
        const auto* g = reinterpret_cast<const SGradientInfo*>(locked.Data());
        for (uint16_t i = 0; i < request.wGradientCount; ++i) {
            const std::string name = Latin1ToUtf8(std::string(g[i].szName, strnlen(g[i].szName, sizeof g[i].szName)));
            if (json)
                list += std::string(i ? ", " : "") + "{\"name\": " + JsonQuote(name) +
                        ", \"colorStops\": " + std::to_string(g[i].wColorStopCount) +
                        ", \"opacityStops\": " + std::to_string(g[i].wOpacityStopCount) + "}";
            else
                list += "    " + TerminalText(name) + ": " + std::to_string(g[i].wColorStopCount) + " colour stops, " +
                        std::to_string(g[i].wOpacityStopCount) + " opacity stops\n";
        }
    }
    const std::string count = std::to_string(request.wGradientCount);
    FreeGradientRequest(&request);
    *out = json ? "{\"file\": " + JsonBytes(path) + ", \"format\": {\"name\": \"GRD gradients\"}" +
                      ", \"gradients\": [" + list + "]}"
                : TerminalText(path) + "\n  format:         GRD gradients\n  gradients:      " + count + "\n" + list;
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
    *out = json ? "{\"file\": " + JsonBytes(path) + ", \"format\": {\"name\": \"brushes\"}" +
                      ", \"brushes\": [" + list + "]}"
                : TerminalText(path) + "\n  format:         brushes\n  brushes:        " + std::to_string(count) +
                      "\n" + list;
    return true;
}

// The JSON object of a file that could not be shown, among several.
std::string ErrorObject(const CRun& run, const std::string& path) {
    return "{\"file\": " + JsonBytes(path) +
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
    std::fprintf(out, "%s\n", TerminalText(path).c_str());
    for (const SKeptLayer& l : d.layers) {
        if (!l.bVector) continue;
        std::fprintf(out, "  layer %s: %zu shapes\n", TerminalText(l.sName).c_str(), l.shapes.size());
        for (const CKeptShape& kept : l.shapes) {
            const SShapeSummary s = DescribeShape(kept.Record());
            std::fprintf(out, "    %s (%s, type %u)", TerminalText(s.sName).c_str(), ShapeKind(s.nType), s.nType);
            if (s.bHaveBounds) {
                const double* b = s.adBounds;
                std::fprintf(out, ", bounds (%s, %s)-(%s, %s)", Number(b[0]).c_str(), Number(b[1]).c_str(),
                             Number(b[2]).c_str(), Number(b[3]).c_str());
            }
            if (s.nType != 5)
                std::fprintf(out, ", outline %s, fill %s", s.bStroked ? Colour(s.bStrokeColor, s.dwStrokeColor).c_str() : "off",
                             s.bFilled ? Colour(s.bFillColor, s.dwFillColor).c_str() : "off");
            if (s.nType == 1) std::fprintf(out, ", text \"%s\"", TerminalText(s.sCharacters).c_str());
            std::fprintf(out, "\n");
        }
    }
}

std::string ShapesJson(const std::string& path, const SDecoded& d) {
    std::string j = "{\"file\": " + JsonBytes(path) + ", \"layers\": [";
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
                 (s.bHaveBounds ? "[" + JsonNumber(b[0]) + ", " + JsonNumber(b[1]) + ", " + JsonNumber(b[2]) + ", " +
                                      JsonNumber(b[3]) + "]"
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
        host.m_bWantShapes = true;
        SDecoded decoded;
        if (!DecodeFile(run, path, host, decoded)) {
            if (json) objects.push_back(ErrorObject(run, path));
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
    bool metadataOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--metadata") {
            metadataOnly = true;
        } else if (args[i] != "--page") {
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
            } else if (json) {
                objects.push_back(ErrorObject(run, path));
            }
            continue;
        }
        CKffHost host;
        host.m_bWantComposite = false;  // the layers are listed; the stored pictures are named apart
        host.m_nWantedPage = page;
        SDecoded decoded;
        // The metadata alone asks the decoder for no pixels.
        if (!DecodeFile(run, path, host, decoded, !metadataOnly)) {
            if (json) objects.push_back(ErrorObject(run, path));
            continue;
        }
        if (json) {
            objects.push_back(InfoJson(path, decoded, metadataOnly));
        } else {
            if (i > 0) std::fputc('\n', run.m_out);
            PrintInfoText(run.m_out, path, decoded, metadataOnly);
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
    QuorNoteSystemError(0);
    CErrorAutoThrow err;
    {
        CProgressLine line("writing " + TerminalText(out), run.m_err);
        err = host.Encode(target, out, decoded, line.Callback());
    }
    if (err == eErrNotSupported || err == eErrInvalidParameter) {
        // What the writer was handed, so that the user sees what it does not write.
        const SImageShape shape = DescribeImage(decoded);
        const int width = shape.bPresent ? shape.nWidth : decoded.oAttributes.nWidth;
        const int height = shape.bPresent ? shape.nHeight : decoded.oAttributes.nHeight;
        run.Fail(out, err,
                 "the " + CodecName(target) + " writer does not write this image (" + std::to_string(width) + " x " +
                     std::to_string(height) + ", " + std::to_string(PixelBits(decoded)) + " bits per pixel)");
    } else if (err != eErrNone) {
        const bool fileError = err == eErrFileCreate || err == eErrFileOpen || err == eErrFileWrite;
        // The system's own reason (a full disk, a file-size limit) where the library noted one.
        const int reason = QuorLastSystemError();
        run.Fail(out, err, !fileError ? "" : reason != 0 ? std::strerror(reason) : OutputFolderReason(out));
    }
}

// Decodes the input of a conversion to `target`: a layered target takes the
// layers and the stored pictures beside them; a flat format gets the
// document's picture, a PSD its picture beside the layers.
bool DecodeForTarget(CRun& run, const std::string& in, CKffHost& host, EQuorFileFormats target, SDecoded& decoded) {
    if (IsLayeredFormat(target)) host.m_eLayeredTarget = target;
    if (!DecodeFile(run, in, host, decoded)) return false;
    // A damaged input that gave nothing to write is the input's failure, not the output's.
    if (!decoded.warnings.empty() && decoded.layers.empty() && !DescribeImage(decoded).bPresent) {
        run.Fail(in, static_cast<QuorErrorCode>(decoded.warnings.back()), "nothing of the image could be read");
        return false;
    }
    if (target == eFormatLMD) return true;
    const CErrorAutoThrow composed = target == eFormatPSD ? ComposeLayers(decoded) : PrepareFlatPicture(decoded);
    if (composed != eErrNone) {
        run.Fail(in, composed, "");
        return false;
    }
    return true;
}

// "--quality N", 1 to 100.
bool ParseQuality(const std::string& text, int* quality) {
    int value = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%d%c", &value, &rest) != 1 || value < 1 || value > 100) return false;
    *quality = value;
    return true;
}

int CmdConvert(CRun& run, const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string formatName;
    uint32_t page = 0;
    raw::SRawLayout raw;
    bool epsPreview = false;
    int wpgVersion = 0;
    SDialogAnswers dialogs;
    bool pageGiven = false;
    int quality = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--quality") {
            if (i + 1 >= args.size() || !ParseQuality(args[++i], &quality))
                return run.Usage("--quality needs a number from 1 to 100");
        } else if (args[i] == "--format") {
            if (i + 1 >= args.size()) return run.Usage("--format needs a name");
            formatName = args[++i];
        } else if (args[i] == "--page") {
            if (i + 1 >= args.size() || !ParsePage(args[++i], &page)) return run.Usage("--page needs a number from 1");
            pageGiven = true;
        } else if (args[i] == "--raw") {
            if (i + 1 >= args.size() || !ParseRawSize(args[++i], &raw)) return run.Usage("--raw needs a size WxH");
        } else if (args[i] == "--raw-layout") {
            if (i + 1 >= args.size() || !ParseRawLayout(args[++i], &raw))
                return run.Usage("--raw-layout: unknown layout");
        } else if (args[i] == "--eps-preview") {
            epsPreview = true;
        } else if (args[i] == "--wpg-version") {
            if (i + 1 >= args.size() || (args[i + 1] != "1" && args[i + 1] != "2"))
                return run.Usage("--wpg-version needs 1 or 2");
            wpgVersion = args[++i][0] - '0';
        } else if (args[i] == "--dpi") {
            if (i + 1 >= args.size() || !ParseDpi(args[++i], &dialogs.nDpi))
                return run.Usage("--dpi needs a resolution from 1 to 32767");
        } else if (args[i] == "--size") {
            raw::SRawLayout size;
            if (i + 1 >= args.size() || !ParseRawSize(args[++i], &size) || size.nWidth > 32767 ||
                size.nHeight > 32767)
                return run.Usage("--size needs a size WxH, each side 1 to 32767");
            dialogs.nWidth = size.nWidth;
            dialogs.nHeight = size.nHeight;
        } else if (args[i] == "--password") {
            if (i + 1 >= args.size()) return run.Usage("--password needs a text");
            dialogs.bPassword = true;
            dialogs.sPassword = args[++i];
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) return run.Usage("convert takes an input and an output file");
    if (files[1].empty()) return run.Usage("the output needs a name");
    const std::string& in = files[0];
    const std::string& out = files[1];
    if (!CheckRequestPath(run, out)) return run.m_status;
    const SCodec* target = OutputCodec(run, out, formatName);
    if (!target) return run.m_status;
    if (epsPreview && target->pfnEncode != &EncodeEPS) return run.Usage("--eps-preview is for EPS output");
    if (wpgVersion != 0 && target->pfnEncode != &EncodeWPG) return run.Usage("--wpg-version is for WPG output");
    if (quality > 0 && target->eFormat != eFormatJPEG && target->eFormat != eFormatJPEG2000)
        return run.Usage("--quality is for JPEG and JPEG 2000 output, not " + CodecName(*target));
    CKffHost host;
    host.m_nQuality = quality;
    host.m_bEpsPreview = epsPreview;
    if (wpgVersion != 0) host.m_nWpgVersion = wpgVersion;
    host.m_oRaw = raw;
    host.m_nWantedPage = page;
    host.m_oDialogs = dialogs;
    host.m_pPromptStream = run.m_err;
    // The native format takes every page as a layer unless one was asked for.
    host.m_bPagesAsLayers = target->eFormat == eFormatLMD && !pageGiven;
    SDecoded decoded;
    if (!DecodeForTarget(run, in, host, target->eFormat, decoded)) return run.m_status;
    // A flat picture keeps what the target holds of it.
    std::vector<std::string> leftOut;
    const CErrorAutoThrow prepared = PrepareConversionTarget(decoded, *target, leftOut);
    if (prepared == eErrNotSupported) {
        const SImageShape shape = DescribeImage(decoded);
        run.Fail(out, prepared,
                 CodecName(*target) + " takes no picture of " + std::to_string(shape.nWidth) + " x " +
                     std::to_string(shape.nHeight) + (target->eFormat == eFormatRLE ? " (only 256 x 192 and 128 x 96)" : ""));
        return run.m_status;
    }
    if (prepared != eErrNone) {
        run.Fail(in, prepared, "");
        return run.m_status;
    }
    EncodeFile(run, host, *target, out, decoded);
    if (run.m_status != kStatusError) {
        for (const std::string& part : LeftOutFor(decoded, target->eFormat)) leftOut.push_back(part);
        for (const std::string& part : leftOut) run.LeftOut(out, part);
        // A file holds one page (a native document takes them as layers): unless one was
        // picked, the others are named, not dropped in silence.
        if (decoded.nPageCount > 1 && !pageGiven && !decoded.bPageLayers)
            run.LeftOut(out, std::to_string(decoded.nPageCount - 1) + " of the input's " +
                                 std::to_string(decoded.nPageCount) +
                                 " pages: kff writes one page a file, the first (--page N picks another)");
    }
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

// Without its text catalogue the library knows no format's name or
// extensions: the user is told where the catalogue was looked for.
void WarnWithoutCatalogue(CRun& run) {
    char text[64];
    if (LoadQFFFilterString(eFormatPNG, text, sizeof text)) return;
    const char* named = std::getenv("KFF_LANGUAGE_DIR");
    std::string installed = "beside the tool";
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const std::string program(self, static_cast<size_t>(length));
        installed = program.substr(0, program.rfind('/') + 1) + KFF_DATA_FROM_BINDIR;
    }
    std::fprintf(run.m_err,
                 "kff: warning: the text catalogue %s was not found in %s%s%s: formats are known without "
                 "their names and extensions\n",
                 kCatalogueName, named && *named ? "KFF_LANGUAGE_DIR=" : "",
                 named && *named ? TerminalText(named).c_str() : "", named && *named ? "" : TerminalText(installed).c_str());
    if (run.m_status == kStatusDone) run.m_status = kStatusWarnings;
}

}  // namespace

QuorErrorCode DecodeForFlatTarget(const std::string& path, const CodecList& codecs, CKffHost& host,
                                  SDecoded& decoded, FILE* err) {
    CRun run(codecs, err, err);
    if (DecodeForTarget(run, path, host, eFormatNone, decoded)) return eErrNone;
    // A file that is not read (a FIFO, a device) has no code of its own.
    return run.m_eLastError != eErrNone ? run.m_eLastError : eErrNotSupported;
}

int RunKff(const std::vector<std::string>& args, const CodecList& codecs, FILE* out, FILE* err) {
    CRun run(codecs, out, err);
    if (args.empty()) {
        PrintUsage(err);
        return kStatusError;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Help, asked for as a command or after one, goes to standard output.
    const auto help = [](const std::string& a) { return a == "--help" || a == "-h"; };
    if (help(command) || command == "help" || std::any_of(rest.begin(), rest.end(), help)) {
        PrintUsage(out);
        return kStatusDone;
    }
    if (command == "--version") {
        std::fprintf(out, "kff %s (KelmFileFormats %s)\n", KFF_VERSION, KFF_VERSION);
        return kStatusDone;
    }
    // As every host does before its first request; the codecs' JPEG pictures need it.
    const CImageGearCodecScope kit;
    if (command != "rotate") WarnWithoutCatalogue(run);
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
