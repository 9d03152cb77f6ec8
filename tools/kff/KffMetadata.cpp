/*
 * Prints the metadata tags of a file as text or JSON, and turns a JPEG in place. Both commands
 * check their arguments first, then the file, then clear the noted system error and call the
 * library, so that a failure can be told with the system's own reason. CmdTags walks the flat tag
 * list once, with start and end tags marking the groups; CTagNamer keeps its own stack of open
 * groups beside the printed depth and must see the tags in the same order. Messages go to `err`,
 * results to `out`, and the return value is the command's status.
 */
#include "tools/kff/KffMetadata.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "framework/identify/FileFormats.h"
#include "metadata/ExifTagNames.h"
#include "metadata/Iptc.h"
#include "metadata/MetadataInPlace.h"
#include "platform/errors/QuorErrors.h"
#include "platform/errors/SystemError.h"
#include "platform/imagingkit/ImagingKit.h"
#include "tools/kff/KffCodecs.h"
#include "tools/kff/KffCommands.h"
#include "tools/kff/KffInfo.h"
#include "tools/kff/KffStreams.h"
#include "tools/kff/KffText.h"

namespace kff {
namespace {

// Bytes shown of a value that is not text or numbers; the rest is counted.
constexpr size_t kShownBytes = 32;

// Returns the error status so that a caller can report and leave in one statement. The detail in
// brackets is a temporary string that lives until the fprintf has ended, so its c_str() is valid
// there.
int Fail(FILE* err, const std::string& what, QuorErrorCode code, const std::string& detail = "") {
    std::fprintf(err, "kff: %s: error %d: %s%s\n", TerminalText(what).c_str(), static_cast<int>(code),
                 QuorErrorText(code), detail.empty() ? "" : (" (" + detail + ")").c_str());
    return kStatusError;
}

int Usage(FILE* err, const char* message) {
    std::fprintf(err, "kff: %s\n", message);
    return kStatusError;
}

// A file error as the system gave its reason, where it did.
int FailWithReason(FILE* err, const std::string& what, QuorErrorCode code) {
    // The noted system error is read for file errors alone; with another code it would explain
    // nothing about the failure. Zero means the system gave no reason, and the detail is left out.
    const bool fileError = code == eErrFileCreate || code == eErrFileOpen || code == eErrFileRead || code == eErrFileWrite;
    const int reason = fileError ? QuorLastSystemError() : 0;
    return Fail(err, what, code, reason ? std::strerror(reason) : "");
}

// A regular file that can be opened ("-": standard input, read whole): else the error is said.
bool CheckFile(FILE* err, const std::string& argument) {
    std::string path, why;
    if (!OpenInputName(argument, &path, &why)) {
        Fail(err, argument, eErrFileRead, why);
        return false;
    }
    // stat follows symbolic links, so a link to a regular file passes. A directory gets the
    // system's own text for EISDIR, while a pipe or a device gets the fixed words.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        Fail(err, path, eErrFileOpen, std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        Fail(err, path, eErrFileOpen, S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
        return false;
    }
    return true;
}

template <class T>
T Element(const BYTE* data, size_t i) {
    // Copied rather than cast, because the tag's bytes need not be aligned for T. The index counts
    // elements of T, not bytes, and the caller keeps it within the data.
    T v;
    std::memcpy(&v, data + i * sizeof(T), sizeof(T));
    return v;
}

// Text values as text (up to their first zero), numbers as numbers, anything else as hex.
std::string ValueText(const SMetadataTag& tag, bool json) {
    const size_t size = tag.DataSize();
    const BYTE* d = tag.pData;
    if (!d || !size) return json ? "null" : "";
    const size_t element = static_cast<size_t>(TagTypeSize(static_cast<int>(tag.nType)));
    // The number of elements comes from the bytes present, not from the tag's own count, so
    // reading stays within the data: 10 bytes of a 4-byte type give 2 elements, and the last 2
    // bytes are not shown. A type of unknown size gives 0.
    const size_t n = element ? size / element : 0;
    std::string s;
    // Joins what `one` makes of each index, with commas in square brackets for JSON and with
    // spaces for text. Even a single number is an array in JSON, so a reader finds the same shape
    // for each count.
    auto list = [&](auto one) {
        std::string items;
        for (size_t i = 0; i < n; ++i) items += (i ? json ? ", " : " " : "") + one(i);
        return json ? "[" + items + "]" : items;
    };
    switch (tag.nType) {
        case kit::kTypeAscii: {
            // The length is bounded by the data size, since the text may lack a closing zero. For
            // JSON, bytes that are not UTF-8 must be mended before quoting.
            const std::string text(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), size));
            return json ? JsonQuote(ToValidUtf8(text)) : "\"" + TerminalText(text) + "\"";
        }
        case kit::kTypeShort: return list([&](size_t i) { return std::to_string(Element<uint16_t>(d, i)); });
        case kit::kTypeSShort: return list([&](size_t i) { return std::to_string(Element<int16_t>(d, i)); });
        case kit::kTypeLong: return list([&](size_t i) { return std::to_string(Element<uint32_t>(d, i)); });
        case kit::kTypeSLong: return list([&](size_t i) { return std::to_string(Element<int32_t>(d, i)); });
        case kit::kTypeRational:
            return list([&](size_t i) {
                // Value i is the pair of 32-bit numbers at 2i and 2i + 1, so value 1 reads numbers
                // 2 and 3. The pair is not divided, which keeps it exact and lets a zero
                // denominator print like any other.
                const uint32_t a = Element<uint32_t>(d, 2 * i), b = Element<uint32_t>(d, 2 * i + 1);
                return json ? "[" + std::to_string(a) + ", " + std::to_string(b) + "]"
                            : std::to_string(a) + "/" + std::to_string(b);
            });
        case kit::kTypeSRational:
            return list([&](size_t i) {
                const int32_t a = Element<int32_t>(d, 2 * i), b = Element<int32_t>(d, 2 * i + 1);
                return json ? "[" + std::to_string(a) + ", " + std::to_string(b) + "]"
                            : std::to_string(a) + "/" + std::to_string(b);
            });
        default: break;
    }
    char hex[3];
    // Two digits for each of the first 32 bytes; the figure behind them is the size of the whole
    // value. A value of 40 bytes gives 64 digits and "... (40 bytes)".
    for (size_t i = 0; i < std::min(size, kShownBytes); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", d[i]);
        s += hex;
    }
    if (size > kShownBytes) s += "... (" + std::to_string(size) + " bytes)";
    return json ? JsonQuote(s) : s;
}

const char* KindName(uint32_t kind) {
    return kind == 1 ? "start" : kind == 3 ? "end" : "value";
}

// The kit names its groups and segments but not the tags of a directory or
// the datasets of an IPTC record: those are named from the library's tables.
class CTagNamer {
public:
    // Called for every tag in list order.
    std::string Name(const SMetadataTag& t) {
        std::string name = t.strName.GetString();
        if (name.empty()) name = TableName(t);
        // The stack changes after the name is found. A start tag opens its group for the tags that
        // follow it, and an end tag closes the innermost one; an end without a start is ignored.
        if (t.nKind == 1) m_groups.push_back({t.strName.GetString(), t.nId});
        if (t.nKind == 3 && !m_groups.empty()) m_groups.pop_back();
        return name;
    }

private:
    struct SGroup {
        std::string sName;
        uint32_t nId;
    };
    std::string TableName(const SMetadataTag& t) const {
        // Only value tags inside a group are looked up, and only the innermost group counts,
        // because the same id can mean different things in different directories.
        if (t.nKind != 2 || m_groups.empty()) return "";
        const SGroup& group = m_groups.back();
        const char* name = nullptr;
        if (group.sName == "IFD") {
            // The kit reports TIFF's own tags below 10000 with 10000 added.
            name = ExifTagName(static_cast<int>(group.nId), t.nId);
            // The id is tried as it stands first, so 10256 is looked up as 256 only when 10256
            // itself has no name.
            if (!name && t.nId >= 10000 && t.nId < 20000) name = ExifTagName(static_cast<int>(group.nId), t.nId - 10000);
        } else if (group.sName == "IPTC_RECORD" && group.nId == 2) {
            IptcDatasetName(static_cast<int>(t.nId), &name);
        }
        return name ? name : "";
    }
    std::vector<SGroup> m_groups;
};

// The file's format as info names it, and the kit's own number for it.
std::string FormatOfFile(const std::string& path) {
    // Gives an empty string when the format is not recognised; the caller then prints "unknown
    // format".
    EQuorFileFormats format = eFormatNone;
    if (ImageTypeByFilename(path.c_str(), &format).IsError()) format = eFormatNone;
    return format == eFormatNone ? "" : FormatLabel(format);
}

}  // namespace

int CmdTags(const std::vector<std::string>& args, FILE* out, FILE* err) {
    bool json = false;
    std::vector<std::string> files;
    // The switch may stand before or after the file. Any other argument counts as a file name, so
    // a mistyped switch beside a file makes two names and ends in the usage message.
    for (const std::string& a : args) {
        if (a == "--json") json = true;
        else files.push_back(a);
    }
    if (files.size() != 1) return Usage(err, "tags takes one JPEG or TIFF file");
    const std::string& path = files[0];
    if (!CheckFile(err, path)) return kStatusError;
    CMetadataTagList tags;
    int format = 0;
    // Cleared before the read, so that a reason found afterwards comes from this call and not from
    // an earlier one.
    QuorNoteSystemError(0);
    const CErrorAutoThrow read = ReadMetadataTags(InputName(path).c_str(), tags, &format);
    if (read.IsError()) return FailWithReason(err, path, read.GetCode());
    const std::string formatName = FormatOfFile(InputName(path));
    CTagNamer namer;
    if (json) {
        EQuorFileFormats id = eFormatNone;
        if (ImageTypeByFilename(InputName(path).c_str(), &id).IsError()) id = eFormatNone;
        std::string j = "{\"file\": " + JsonBytes(path) + ", \"format\": {\"id\": " + std::to_string(id) +
                        ", \"name\": " + JsonQuote(id == eFormatNone ? "" : FormatName(id)) +
                        ", \"kitFormat\": " + std::to_string(format) + "}, \"tags\": [";
        int depth = 0;
        for (size_t i = 0; i < tags.Size(); ++i) {
            const SMetadataTag* t = tags.At(i);
            if (!t) continue;
            // The depth drops before an end tag is written and rises after a start tag, so both
            // carry the same depth: start 0, values 1, end 0. The test keeps a surplus end tag
            // from going below zero.
            if (t->nKind == 3 && depth > 0) --depth;
            j += std::string(i ? ", " : "") + "{\"name\": " + JsonQuote(ToValidUtf8(namer.Name(*t))) +
                 ", \"id\": " + std::to_string(t->nId) + ", \"kind\": \"" + KindName(t->nKind) +
                 "\", \"depth\": " + std::to_string(depth) + ", \"type\": " + std::to_string(t->nType) +
                 ", \"count\": " + std::to_string(t->nCount) + ", \"value\": " + ValueText(*t, true) + "}";
            if (t->nKind == 1) ++depth;
        }
        std::fprintf(out, "%s]}\n", j.c_str());
        return kStatusDone;
    }
    std::fprintf(out, "%s: %s (kit format %d), %zu tags\n", TerminalText(path).c_str(),
                 formatName.empty() ? "unknown format" : formatName.c_str(), format, tags.Size());
    int depth = 0;
    for (size_t i = 0; i < tags.Size(); ++i) {
        const SMetadataTag* t = tags.At(i);
        if (!t) continue;
        // Asked for end tags too, although their name is not printed: the call is what takes the
        // group off the namer's stack.
        const std::string name = TerminalText(namer.Name(*t));
        if (t->nKind == 3) {
            if (depth > 0) --depth;
            // The width applies to an empty string, which gives 2 * depth spaces of indent.
            std::fprintf(out, "%*s}\n", 2 * depth, "");
            continue;
        }
        if (t->nKind == 1) {
            std::fprintf(out, "%*s%s (%u) {\n", 2 * depth, "", name.c_str(), t->nId);
            ++depth;
            continue;
        }
        std::fprintf(out, "%*s%s (%u) type %u count %u: %s\n", 2 * depth, "", name.empty() ? "unknown" : name.c_str(),
                     t->nId, t->nType, t->nCount, ValueText(*t, false).c_str());
    }
    // The top group's end is not among the tags.
    while (depth-- > 0) std::fprintf(out, "%*s}\n", 2 * depth, "");
    return kStatusDone;
}

int CmdRotate(const std::vector<std::string>& args, FILE* out, FILE* err) {
    (void)out;
    if (args.size() != 2) return Usage(err, "rotate takes a JPEG file and 90, 180 or 270");
    const std::string& path = args[0];
    // The library's number for the turn, in quarter turns clockwise or not as it defines them; 0
    // is kept for an argument that is none of the three, such as "090".
    const unsigned long transform = args[1] == "90" ? 1 : args[1] == "180" ? 2 : args[1] == "270" ? 3 : 0;
    if (!transform) return Usage(err, "rotate turns by 90, 180 or 270 degrees");
    if (path == "-") return Usage(err, "rotate turns a file in place, not standard input");
    if (!CheckFile(err, path)) return kStatusError;
    QuorNoteSystemError(0);
    // Source and target are the same path, which is why standard input is refused above.
    const CErrorAutoThrow turned = RotateJPG(path.c_str(), path.c_str(), transform);
    if (turned.IsError()) return FailWithReason(err, path, turned.GetCode());
    return kStatusDone;
}

}  // namespace kff
