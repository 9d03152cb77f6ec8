#include "platform/postscript/DscProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/postscript/VordaPS.h"

namespace {

constexpr uint8_t kDosEpsSignature[4] = {0xC5, 0xD0, 0xD3, 0xC6};
constexpr size_t kDosEpsHeaderBytes = 30;
// PDF readers accept the header this far into the file.
constexpr size_t kPdfHeaderWindow = 1024;
// Beyond any real box (a million points is some 350 metres).
constexpr double kMaxBoxPoints = 1e6;
constexpr int32_t kMaxDscPages = 1000000;

// One number of a comment's value, as PostScript writes it: a sign, digits,
// a fraction, an exponent ("-0" included); false for anything else.
bool ParseNumber(std::string_view& text, double* value) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    text.remove_prefix(at);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (ec != std::errc() || !std::isfinite(v)) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    // A number ends at a space or the end of the value.
    if (!text.empty() && text[0] != ' ' && text[0] != '\t') return false;
    *value = negative ? -v : v;
    return true;
}

bool ParseBox(std::string_view value, double box[4]) {
    double v[4];
    for (double& n : v)
        if (!ParseNumber(value, &n)) return false;
    for (double n : v)
        if (std::fabs(n) > kMaxBoxPoints) return false;
    // An empty box (a blank page's) is no box.
    if (!(v[2] > v[0] && v[3] > v[1])) return false;
    std::copy(v, v + 4, box);
    return true;
}

bool ParsePages(std::string_view value, int32_t* pages) {
    double v = 0;
    if (!ParseNumber(value, &v) || v < 0 || v != std::floor(v)) return false;
    *pages = v > kMaxDscPages ? kMaxDscPages : static_cast<int32_t>(v);
    return true;
}

// Calls `line` for each line of the bytes (CR, LF or CR LF end one) until it answers false.
void ForEachLine(const uint8_t* data, size_t size, const std::function<bool(std::string_view)>& line) {
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
        if (!line(std::string_view(reinterpret_cast<const char*>(data) + start, end - start))) return;
        if (end < size && data[end] == '\r' && end + 1 < size && data[end + 1] == '\n') ++end;
        start = end + 1;
    }
}

// The value of comment `key` ("%%BoundingBox:") on `line`, if it is that comment.
bool CommentValue(std::string_view line, std::string_view key, std::string_view* value) {
    if (line.substr(0, key.size()) != key) return false;
    *value = line.substr(key.size());
    return true;
}

bool IsAtEnd(std::string_view value) {
    const size_t at = value.find_first_not_of(" \t");
    return at != std::string_view::npos && value.substr(at, 7) == "(atend)";
}

struct SComments {
    bool bBox = false, bBoxAtEnd = false;
    double adBox[4] = {};
    bool bHiRes = false, bHiResAtEnd = false;
    double adHiRes[4] = {};
    bool bPages = false, bPagesAtEnd = false;
    int32_t nPages = 0;
};

// The header's comments: the first of each counts, up to %%EndComments or
// the first line that is no comment.
void ReadHeader(const uint8_t* head, size_t size, SComments* c) {
    bool first = true;
    ForEachLine(head, size, [&](std::string_view line) {
        if (first) {
            first = false;
            return true;
        }
        if (line.substr(0, 13) == "%%EndComments" || line.empty() || line[0] != '%') return false;
        std::string_view value;
        if (CommentValue(line, "%%BoundingBox:", &value) && !c->bBox && !c->bBoxAtEnd) {
            if (IsAtEnd(value))
                c->bBoxAtEnd = true;
            else
                c->bBox = ParseBox(value, c->adBox);
        } else if (CommentValue(line, "%%HiResBoundingBox:", &value) && !c->bHiRes && !c->bHiResAtEnd) {
            if (IsAtEnd(value))
                c->bHiResAtEnd = true;
            else
                c->bHiRes = ParseBox(value, c->adHiRes);
        } else if (CommentValue(line, "%%Pages:", &value) && !c->bPages && !c->bPagesAtEnd) {
            if (IsAtEnd(value))
                c->bPagesAtEnd = true;
            else
                c->bPages = ParsePages(value, &c->nPages);
        }
        return true;
    });
}

// Deferred comments: the last of each in the trailer (after %%Trailer when
// the tail holds one, else anywhere in the tail).
void ReadTrailer(const uint8_t* tail, size_t size, SComments* c) {
    const std::string_view text(reinterpret_cast<const char*>(tail), size);
    size_t from = text.rfind("%%Trailer");
    if (from == std::string_view::npos) from = 0;
    ForEachLine(tail + from, size - from, [&](std::string_view line) {
        std::string_view value;
        if (c->bBoxAtEnd && CommentValue(line, "%%BoundingBox:", &value) && !IsAtEnd(value)) {
            c->bBox = ParseBox(value, c->adBox) || c->bBox;
        } else if (c->bHiResAtEnd && CommentValue(line, "%%HiResBoundingBox:", &value) && !IsAtEnd(value)) {
            c->bHiRes = ParseBox(value, c->adHiRes) || c->bHiRes;
        } else if (c->bPagesAtEnd && CommentValue(line, "%%Pages:", &value) && !IsAtEnd(value)) {
            c->bPages = ParsePages(value, &c->nPages) || c->bPages;
        }
        return true;
    });
}

// The kind a PostScript part's first line gives (kind 0 when it is none).
int32_t PostScriptKind(const uint8_t* data, size_t size) {
    // A print job may start with a Control-D.
    if (size > 0 && data[0] == 0x04) {
        ++data;
        --size;
    }
    if (size < 2 || data[0] != '%' || data[1] != '!') return kVpsKindUnknown;
    size_t end = 0;
    while (end < size && end < 256 && data[end] != '\n' && data[end] != '\r') ++end;
    const std::string_view line(reinterpret_cast<const char*>(data), end);
    return line.find(" EPSF-") != std::string_view::npos ? kVpsKindEps : kVpsKindPostScript;
}

using ReadFn = std::function<size_t(uint64_t offset, uint8_t* out, size_t length)>;

void Probe(const ReadFn& read, uint64_t size, SDscInfo* info) {
    *info = SDscInfo{};
    uint8_t first[kPdfHeaderWindow];
    const size_t got = read(0, first, std::min<uint64_t>(size, sizeof first));
    info->nKind = DscDocumentKind(first, got);
    info->nPsOffset = 0;
    info->nPsLength = size;
    if (info->nKind == kVpsKindDosEps) {
        const uint64_t offset = LoadLE32(first + 4);
        const uint64_t length = LoadLE32(first + 8);
        // The PostScript part must lie inside the file.
        if (offset < kDosEpsHeaderBytes || offset > size || length > size - offset) {
            info->nKind = kVpsKindUnknown;
            return;
        }
        info->nPsOffset = offset;
        info->nPsLength = length;
    }
    if (info->nKind == kVpsKindPdf || info->nKind == kVpsKindUnknown) return;

    std::vector<uint8_t> head(std::min<uint64_t>(info->nPsLength, kDscHeadBytes));
    head.resize(read(info->nPsOffset, head.data(), head.size()));
    if (info->nKind == kVpsKindDosEps && PostScriptKind(head.data(), head.size()) == kVpsKindUnknown) {
        info->nKind = kVpsKindUnknown;
        return;
    }
    SComments c;
    ReadHeader(head.data(), head.size(), &c);
    if (c.bBoxAtEnd || c.bHiResAtEnd || c.bPagesAtEnd) {
        const uint64_t tailBytes = std::min<uint64_t>(info->nPsLength, kDscTailBytes);
        std::vector<uint8_t> tail(tailBytes);
        tail.resize(read(info->nPsOffset + info->nPsLength - tailBytes, tail.data(), tail.size()));
        ReadTrailer(tail.data(), tail.size(), &c);
    }
    // The finer box, when it agrees with the whole-point one to within a point.
    bool hiRes = c.bHiRes;
    if (hiRes && c.bBox)
        for (int i = 0; i < 4; ++i) hiRes = hiRes && std::fabs(c.adHiRes[i] - c.adBox[i]) <= 1.0;
    if (hiRes || c.bBox) {
        info->bHasBox = true;
        std::copy(hiRes ? c.adHiRes : c.adBox, (hiRes ? c.adHiRes : c.adBox) + 4, info->adBox);
    }
    info->nPages = c.bPages ? c.nPages : 0;
    // An EPS file is one picture.
    if (info->nKind != kVpsKindPostScript) info->nPages = 1;
}

}  // namespace

int32_t DscDocumentKind(const uint8_t* data, size_t size) {
    if (size >= kDosEpsHeaderBytes && std::memcmp(data, kDosEpsSignature, 4) == 0) return kVpsKindDosEps;
    const size_t window = std::min(size, kPdfHeaderWindow);
    const std::string_view text(reinterpret_cast<const char*>(data), window);
    if (text.find("%PDF-") != std::string_view::npos) return kVpsKindPdf;
    return PostScriptKind(data, size);
}

void ProbeDscBytes(const uint8_t* data, size_t size, SDscInfo* info) {
    Probe(
        [&](uint64_t offset, uint8_t* out, size_t length) -> size_t {
            if (offset >= size) return 0;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(length, size - offset));
            if (n == 0) return 0;  // an empty read may come with no buffer at all
            std::memcpy(out, data + offset, n);
            return n;
        },
        size, info);
}

bool ProbeDscFile(const std::string& path, SDscInfo* info) {
    *info = SDscInfo{};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    Probe(
        [fd](uint64_t offset, uint8_t* out, size_t length) -> size_t {
            size_t done = 0;
            while (done < length) {
                const ssize_t n = pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            return done;
        },
        static_cast<uint64_t>(st.st_size), info);
    close(fd);
    return true;
}
