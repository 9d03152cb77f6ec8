// kff: plays the host from the command line through the library's entry points.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/FileFormats.h"
#include "framework/FormatDescriptions.h"
#include "metadata/CExif.h"
#include "metadata/ExifTree.h"
#include "platform/errors/QuorErrors.h"
#include "platform/language/ConnectLanguage.h"
#include "tools/kff/KffCodecs.h"
#include "tools/kff/KffHost.h"

namespace {

void PrintUsage(FILE* out) {
    std::fputs(
        "usage: kff formats\n"
        "       kff identify FILE...\n"
        "       kff info FILE [--json]\n"
        "       kff convert IN OUT [--format NAME] [--raw WxH] [--raw-layout LIST]\n"
        "  --raw WxH          read IN as headerless raw pixels of that size\n"
        "  --raw-layout LIST  the raw pixels, read or written, comma-separated: rgb (the\n"
        "                     default), bgr, grey, cmy or cmyk (read only); planar (rgb\n"
        "                     and bgr); bottom-up; header=BYTES before the pixels\n",
        out);
}

int Fail(const std::string& what, QuorErrorCode code, const std::string& detail = "") {
    std::fprintf(stderr, "kff: %s: error %d: %s%s\n", what.c_str(), static_cast<int>(code), QuorErrorText(code),
                 detail.empty() ? "" : (" (" + detail + ")").c_str());
    return 1;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "kff: %s\n", message.c_str());
    PrintUsage(stderr);
    return 2;
}

// A progress line on standard error, shown only on a terminal and only once a
// request has run long enough to be worth watching.
class CProgressLine {
public:
    explicit CProgressLine(std::string label)
        : m_sLabel(std::move(label)), m_bTerminal(isatty(2) != 0), m_start(std::chrono::steady_clock::now()) {}
    ~CProgressLine() {
        if (m_bShown) std::fputs("\r\033[K", stderr);
    }
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    kff::ProgressFn Callback() {
        return [this](int position) {
            if (!m_bTerminal) return;
            if (!m_bShown && std::chrono::steady_clock::now() - m_start < std::chrono::milliseconds(500)) return;
            m_bShown = true;
            std::fprintf(stderr, "\r%s %3d%%", m_sLabel.c_str(), position < 0 ? 0 : position > 100 ? 100 : position);
            std::fflush(stderr);
        };
    }

private:
    std::string m_sLabel;
    bool m_bTerminal;
    bool m_bShown = false;
    std::chrono::steady_clock::time_point m_start;
};

// ---- JSON ----------------------------------------------------------------
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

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

// The Exif fields a viewer shows first, when the tree holds them.
std::vector<std::pair<std::string, std::string>> ExifTags(const QmmHandle& tree) {
    std::vector<std::pair<std::string, std::string>> tags;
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
        tags.emplace_back(name, std::string(p, strnlen(p, n)));
        _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    }
    unsigned char date[20] = {};
    if (exif.GetDateTime(date) == eErrNone) tags.emplace_back("DateTime", Field(reinterpret_cast<char*>(date), 20));
    uint16_t orientation = 0;
    if (exif.GetOrientation(&orientation) == eErrNone) tags.emplace_back("Orientation", std::to_string(orientation));
    return tags;
}

// ---- Commands -------------------------------------------------------------
int CmdFormats() {
    std::printf("%-6s %-3s %-40s %s\n", "ID", "RW", "NAME", "EXTENSIONS");
    for (int32_t value = 1; value < 32767; ++value) {
        const auto format = static_cast<EQuorFileFormats>(value);
        const std::vector<std::string> extensions = kff::FormatExtensions(format);
        char name[256];
        if (extensions.empty() && !LoadQFFFileIDString(format, name, sizeof name)) continue;
        const kff::SCodec* codec = kff::FindCodec(format);
        std::string list;
        for (const std::string& e : extensions) list += (list.empty() ? "" : " ") + e;
        std::printf("%-6d %c%c  %-40s %s\n", value, codec && codec->pfnDecode ? 'r' : '-',
                    codec && codec->pfnEncode ? 'w' : '-', kff::FormatName(format).c_str(), list.c_str());
    }
    return 0;
}

int CmdIdentify(const std::vector<std::string>& files) {
    if (files.empty()) return Usage("identify needs at least one file");
    int status = 0;
    for (const std::string& path : files) {
        EQuorFileFormats format = eFormatNone;
        const CErrorAutoThrow err = ImageTypeByFilename(path.c_str(), &format);
        if (err != eErrNone) {
            status = Fail(path, err);
            continue;
        }
        if (format == eFormatNone)
            std::printf("%s: unknown\n", path.c_str());
        else
            std::printf("%s: %s (%d)\n", path.c_str(), kff::FormatName(format).c_str(), static_cast<int>(format));
    }
    return status;
}

// Identifies and decodes a file with its codec; 0 on success, else the exit status after the message.
int DecodeFile(const std::string& path, kff::CKffHost& host, kff::SDecoded& decoded) {
    EQuorFileFormats format = eFormatNone;
    CErrorAutoThrow err = ImageTypeByFilename(path.c_str(), &format);
    if (err != eErrNone) return Fail(path, err);
    // Raw pixels have no signature: a given raw size says what the file is.
    if (host.m_oRaw.nWidth > 0) format = eFormatRAW;
    const kff::SCodec* codec = kff::FindCodec(format);
    if (!codec || !codec->pfnDecode)
        return Fail(path, eErrNotSupported,
                    format == eFormatNone ? "unknown format" : kff::FormatName(format) + " is not read by this build");
    CProgressLine line("reading " + path);
    err = host.Decode(*codec, path, decoded, line.Callback());
    if (err != eErrNone) return Fail(path, err);
    return 0;
}

void PrintInfoText(const std::string& path, const kff::SDecoded& d,
                   const std::vector<std::pair<std::string, std::string>>& exif) {
    const SGraphicAttributes& a = d.oAttributes;
    std::printf("%s\n", path.c_str());
    std::printf("  format:         %s (%d)", kff::FormatName(d.eFormat).c_str(), static_cast<int>(d.eFormat));
    if (d.bHaveParms) std::printf(", variant %d, compression %d", d.oParms.nVariant, d.oParms.nCompression);
    std::printf("\n");
    if (d.bHaveAttributes) {
        std::printf("  size:           %d x %d\n", a.nWidth, a.nHeight);
        std::printf("  bit depth:      %u (stored %u), planes %u\n", a.wBitCount, a.wStoredBitCount, a.wPlanes);
        if (a.nResolutionUnit != 0)
            std::printf("  resolution:     %s pixels per %s\n", Number(a.dResolution).c_str(),
                        UnitName(a.nResolutionUnit));
        else
            std::printf("  resolution:     none\n");
    }
    if (d.itImage.HasStorage())
        std::printf("  image:          %d x %d, %d bits per pixel%s\n", d.itImage.GetWidth(), d.itImage.GetHeight(),
                    d.itImage.GetBitsPerPixel(), d.itTransparency.HasStorage() ? ", with transparency" : "");
    std::printf("  layers:         %zu\n", d.layers.size());
    for (const kff::SKeptLayer& l : d.layers)
        std::printf("    %s: (%d, %d)-(%d, %d), opacity %u, blend mode %u, %s\n", l.sName.c_str(), l.rcImage.left,
                    l.rcImage.top, l.rcImage.right, l.rcImage.bottom, l.bOpacity, l.bBlendMode,
                    l.bVisible ? "visible" : "hidden");
    std::printf("  alpha channels: %zu\n", d.channels.size());
    for (const kff::SKeptChannel& c : d.channels) std::printf("    %s\n", c.sName.c_str());
    std::printf("  selection:      %s\n", d.bHaveSelection ? "yes" : "none");
    if (d.bHaveCreator) {
        const SCreatorData& c = d.oCreator;
        const std::pair<const char*, std::string> texts[] = {
            {"title", Field(c.szTitle, sizeof c.szTitle)},
            {"artist", Field(c.szArtist, sizeof c.szArtist)},
            {"copyright", Field(c.szCopyright, sizeof c.szCopyright)},
            {"description", Field(c.szDescription, sizeof c.szDescription)},
            {"software", Field(c.szSoftware, sizeof c.szSoftware)},
        };
        for (const auto& [name, text] : texts)
            if (!text.empty()) std::printf("  %-15s %s\n", (std::string(name) + ":").c_str(), text.c_str());
    }
    for (const auto& [tag, value] : exif) std::printf("  exif %s: %s\n", tag.c_str(), value.c_str());
}

void PrintInfoJson(const std::string& path, const kff::SDecoded& d,
                   const std::vector<std::pair<std::string, std::string>>& exif) {
    const SGraphicAttributes& a = d.oAttributes;
    std::string j = "{";
    j += "\"file\": " + Quote(path);
    j += ", \"format\": {\"id\": " + std::to_string(d.eFormat) + ", \"name\": " + Quote(kff::FormatName(d.eFormat));
    if (d.bHaveParms)
        j += ", \"variant\": " + std::to_string(d.oParms.nVariant) +
             ", \"compression\": " + std::to_string(d.oParms.nCompression);
    j += "}";
    j += ", \"width\": " + std::to_string(a.nWidth) + ", \"height\": " + std::to_string(a.nHeight);
    j +=
        ", \"bitDepth\": " + std::to_string(a.wBitCount) + ", \"storedBitDepth\": " + std::to_string(a.wStoredBitCount);
    j += ", \"planes\": " + std::to_string(a.wPlanes) + ", \"colors\": " + std::to_string(a.nColors);
    j += ", \"fileSize\": " + std::to_string(a.dwFileSize);
    j += ", \"resolution\": {\"value\": " + Number(a.dResolution) +
         ", \"unit\": " + Quote(UnitName(a.nResolutionUnit)) + "}";
    if (d.itImage.HasStorage())
        j += ", \"image\": {\"width\": " + std::to_string(d.itImage.GetWidth()) +
             ", \"height\": " + std::to_string(d.itImage.GetHeight()) +
             ", \"bitsPerPixel\": " + std::to_string(d.itImage.GetBitsPerPixel()) +
             ", \"paletteEntries\": " + std::to_string(d.itImage.GetPaletteEntryCount()) +
             ", \"transparency\": " + (d.itTransparency.HasStorage() ? "true" : "false") + "}";
    else
        j += ", \"image\": null";
    j += ", \"layers\": [";
    for (size_t i = 0; i < d.layers.size(); ++i) {
        const kff::SKeptLayer& l = d.layers[i];
        j += std::string(i ? ", " : "") + "{\"name\": " + Quote(l.sName) + ", \"rect\": " + Rect(l.rcImage) +
             ", \"opacity\": " + std::to_string(l.bOpacity) + ", \"blendMode\": " + std::to_string(l.bBlendMode) +
             ", \"visible\": " + (l.bVisible ? "true" : "false") + "}";
    }
    j += "], \"alphaChannels\": [";
    for (size_t i = 0; i < d.channels.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"name\": " + Quote(d.channels[i].sName) +
             ", \"rect\": " + Rect(d.channels[i].rcChannel) + "}";
    j += "], \"selection\": " + (d.bHaveSelection ? "{\"rect\": " + Rect(d.rcSelection) + "}" : std::string("null"));
    j += ", \"creator\": {";
    if (d.bHaveCreator) {
        const SCreatorData& c = d.oCreator;
        const std::pair<const char*, std::string> texts[] = {
            {"title", Field(c.szTitle, sizeof c.szTitle)},
            {"artist", Field(c.szArtist, sizeof c.szArtist)},
            {"copyright", Field(c.szCopyright, sizeof c.szCopyright)},
            {"description", Field(c.szDescription, sizeof c.szDescription)},
            {"software", Field(c.szSoftware, sizeof c.szSoftware)},
        };
        bool first = true;
        for (const auto& [name, text] : texts) {
            if (text.empty()) continue;
            j += std::string(first ? "" : ", ") + Quote(name) + ": " + Quote(text);
            first = false;
        }
    }
    j += "}, \"exif\": [";
    for (size_t i = 0; i < exif.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"tag\": " + Quote(exif[i].first) +
             ", \"value\": " + Quote(exif[i].second) + "}";
    j += "], \"warnings\": [";
    for (size_t i = 0; i < d.warnings.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"code\": " + std::to_string(d.warnings[i]) +
             ", \"text\": " + Quote(QuorErrorText(static_cast<QuorErrorCode>(d.warnings[i]))) + "}";
    j += "]}";
    std::printf("%s\n", j.c_str());
}

int CmdInfo(const std::vector<std::string>& args) {
    std::string path;
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--json")
            json = true;
        else if (path.empty())
            path = a;
        else
            return Usage("info takes one file");
    }
    if (path.empty()) return Usage("info needs a file");
    kff::CKffHost host;
    kff::SDecoded decoded;
    if (const int status = DecodeFile(path, host, decoded)) return status;
    const auto exif = ExifTags(decoded.hExif);
    if (json)
        PrintInfoJson(path, decoded, exif);
    else
        PrintInfoText(path, decoded, exif);
    return 0;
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

int CmdConvert(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string formatName;
    raw::SRawLayout raw;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--format") {
            if (i + 1 >= args.size()) return Usage("--format needs a name");
            formatName = args[++i];
        } else if (args[i] == "--raw") {
            if (i + 1 >= args.size() || !ParseRawSize(args[++i], &raw)) return Usage("--raw needs a size WxH");
        } else if (args[i] == "--raw-layout") {
            if (i + 1 >= args.size() || !ParseRawLayout(args[++i], &raw)) return Usage("--raw-layout: unknown layout");
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) return Usage("convert takes an input and an output file");
    const std::string& in = files[0];
    const std::string& out = files[1];
    const kff::SCodec* target = formatName.empty() ? kff::FindCodecByPath(out) : kff::FindCodecByName(formatName);
    if (!target || !target->pfnEncode)
        return Fail(out, eErrNotSupported,
                    formatName.empty() ? "no format of this build writes this extension"
                                       : "no format of this build is called " + formatName);
    kff::CKffHost host;
    host.m_oRaw = raw;
    kff::SDecoded decoded;
    if (const int status = DecodeFile(in, host, decoded)) return status;
    CProgressLine line("writing " + out);
    const CErrorAutoThrow err = host.Encode(*target, out, decoded, line.Callback());
    if (err != eErrNone) return Fail(out, err);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    // The library's texts (format names, ...) live in the language folder; the
    // KFF_LANGUAGE_DIR variable names it, else the source tree's catalogue.
#ifdef KFF_DEFAULT_LANGUAGE_DIR
    if (!std::getenv("KFF_LANGUAGE_DIR")) CConnectLanguage::Instance()->SetPath(KFF_DEFAULT_LANGUAGE_DIR);
#endif
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "formats") return args.empty() ? CmdFormats() : Usage("formats takes no arguments");
    if (command == "identify") return CmdIdentify(args);
    if (command == "info") return CmdInfo(args);
    if (command == "convert") return CmdConvert(args);
    return Usage("unknown command '" + command + "'");
}
