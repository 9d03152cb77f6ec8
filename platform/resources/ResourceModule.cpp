/*
 * Turns a text file into a table of strings by number and hands out a handle to it. Loading reads
 * the whole file, splits it into lines, parses each number and unescapes each text, then stores
 * the table in a process-wide registry that owns it until it is freed. Lookups go from handle to
 * table to text, and the copying call is built on the lookup that returns a pointer. The registry
 * has no lock of its own.
 */
#include "platform/resources/ResourceModule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// A catalogue holds a few hundred short texts; anything near this size is not one.
constexpr size_t kMaxCatalogueBytes = 16u << 20;
constexpr uint32_t kMaxStringId = 0xFFFF;

struct CCatalogue {
    std::unordered_map<uint32_t, std::string> texts;
};

// Never destroyed: modules may be freed from other objects' destructors at exit.
std::map<HINSTANCE, std::unique_ptr<CCatalogue>>& Registry() {
    static auto* registry = new std::map<HINSTANCE, std::unique_ptr<CCatalogue>>;
    return *registry;
}

bool ReadWholeFile(const char* path, std::string& content) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    char chunk[8192];
    bool ok = true;
    for (;;) {
        // A read of 0 bytes means either the end of the file or an error, and only ferror tells
        // them apart.
        size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0) {
            ok = std::ferror(file) == 0;
            break;
        }
        // Checked before the append, so the content never grows past the limit; a file of exactly
        // 16 MiB still loads.
        if (content.size() + got > kMaxCatalogueBytes) {
            ok = false;
            break;
        }
        content.append(chunk, got);
    }
    std::fclose(file);
    return ok;
}

// Accepts the whole text or nothing, and leaves id untouched on failure. "0x1F" gives 31; a bare
// "0x" fails, since the x is then read as a decimal digit.
bool ParseId(std::string_view text, uint32_t& id) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // At most five digits keeps the sum far from overflow: even hex FFFFF is 1048575, which the
    // range check below then refuses.
    if (text.empty() || text.size() > 5) return false;
    uint32_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        value = value * base + digit;
    }
    if (value > kMaxStringId) return false;
    id = value;
    return true;
}

// An unknown escape such as \q, or a backslash at the very end, is kept as it stands.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char next = text[i + 1];
            if (next == 'n' || next == 't' || next == '\\') {
                out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : '\\');
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

void ParseCatalogue(std::string_view content, CCatalogue& catalogue) {
    while (!content.empty()) {
        size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        // The last line may lack a line break; the rest is then dropped whole, which ends the
        // loop.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        // A line with nothing after its tab is skipped too, so its id counts as missing rather
        // than as an empty text.
        if (tab == std::string_view::npos || tab + 1 >= line.size()) continue;
        uint32_t id;
        if (!ParseId(line.substr(0, tab), id)) continue;
        // emplace does not replace an existing entry, which is what makes the first of repeated
        // ids hold.
        catalogue.texts.emplace(id, Unescape(line.substr(tab + 1)));
    }
}

// The handle serves only as a search key and is not dereferenced, so one that is not in the
// registry gives null.
const CCatalogue* Find(HINSTANCE module) {
    if (!module) return nullptr;
    auto& registry = Registry();
    auto it = registry.find(module);
    return it == registry.end() ? nullptr : it->second.get();
}

}  // namespace

HINSTANCE LoadResourceModule(const char* path) {
    if (!path || !*path) return nullptr;
    std::string content;
    if (!ReadWholeFile(path, content)) return nullptr;
    auto catalogue = std::make_unique<CCatalogue>();
    ParseCatalogue(content, *catalogue);
    // The handle is the table's own heap address, taken before the move; moving the unique_ptr
    // leaves that address unchanged.
    auto handle = reinterpret_cast<HINSTANCE>(catalogue.get());
    Registry().emplace(handle, std::move(catalogue));
    return handle;
}

void FreeResourceModule(HINSTANCE module) {
    if (module) Registry().erase(module);
}

const char* FindResourceString(HINSTANCE module, UINT id) {
    const CCatalogue* catalogue = Find(module);
    if (!catalogue) return nullptr;
    auto it = catalogue->texts.find(id);
    return it == catalogue->texts.end() ? nullptr : it->second.c_str();
}

int LoadStringA(HINSTANCE module, UINT id, char* buffer, int max) {
    if (!buffer || max < 1) return 0;
    const char* text = FindResourceString(module, id);
    if (!text) {
        buffer[0] = '\0';
        return 0;
    }
    // max is at least 1 here, so the subtraction cannot wrap. With max 4, "Hello" is stored as
    // "Hel" and 3 is returned.
    size_t count = std::min(std::strlen(text), static_cast<size_t>(max) - 1);
    std::memcpy(buffer, text, count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

namespace resource_test {
int64_t LoadedModuleCount() { return static_cast<int64_t>(Registry().size()); }
}  // namespace resource_test
