// The scripted back end.
#include "platform/imagingkit/KitFake.h"

#include <algorithm>
#include <cstring>

namespace kit {

namespace {

// Plays a back end from a script, so that detection, information, loads and saves give fixed
// results without a real codec. InstallFake puts it into the shared state and starts an empty log;
// from then on each call answers from the copied script and reports the scripted items, tags,
// warnings and errors. Pixel data given to it is not looked at.
constexpr const char* kModule = "KitFake";

class FakeBackend : public Backend {
public:
    // Keeps its own copy, so the caller's script may change or go away after installation.
    explicit FakeBackend(const FakeScript& script) : m_script(script) {}
    const char* Name() const override { return "fake"; }
    bool Serves(int format) const override { return format == m_script.format; }
    bool CanRead(int format) const override { return Serves(format); }
    bool CanWrite(int format) const override { return Serves(format) && m_script.canWrite; }

    int Detect(const uint8_t* data, size_t size) const override {
        const std::string& sig = m_script.signature;
        // An empty signature matches nothing; comparing zero bytes would otherwise claim all
        // input.
        if (sig.empty() || size < sig.size() || std::memcmp(data, sig.data(), sig.size()) != 0) return 0;
        return m_script.format;
    }

    bool Info(const uint8_t*, size_t, FileInfo* info) override {
        info->format = m_script.format;
        info->width = m_script.width;
        info->height = m_script.height;
        info->colorSpace = m_script.colorSpace;
        const int colour = m_script.colorSpace == kColorRgb ? 3 : m_script.colorSpace == kColorCmyk ? 4 : 1;
        // Bits of a whole pixel: RGB at depth 8 gives 24, CMYK 32 and a single channel 8.
        info->bitsPerPixel = colour * m_script.depth;
        info->pages = m_script.pages;
        // Items are reported before the errors, so even a failing call delivers them.
        for (const MetaItem& item : m_script.items) ReportItem(m_script.format, item, nullptr);
        for (int code : m_script.infoErrors) Raise(code, kModule, __LINE__);
        return m_script.infoErrors.empty();
    }

    bool Load(const LoadRequest& request, RowSink& sink) override {
        if (request.page < 1 || request.page > m_script.pages) return Raise(kErrNoSuchPage, kModule, __LINE__), false;
        for (const MetaItem& item : m_script.items) ReportItem(m_script.format, item, nullptr);
        for (const FakeScript::Tag& tag : m_script.tags)
            ReportTag(tag.id, tag.tiffType, tag.data.data(), static_cast<unsigned>(tag.data.size()));
        ReportIcc(m_script.icc);
        // A page without rows of its own uses the common ones: with two entries in pageRows, page
        // 3 takes `rows`.
        const auto& rows = static_cast<size_t>(request.page) <= m_script.pageRows.size()
                               ? m_script.pageRows[request.page - 1]
                               : m_script.rows;
        Image d;
        int error = 0;
        if (!d.Create(m_script.width, m_script.height, m_script.colorSpace, m_script.depth, m_script.extraChannels,
                      &error))
            return Raise(error, kModule, __LINE__), false;
        if (!m_script.palette.empty()) d.palette = m_script.palette;
        d.items = m_script.items;
        d.icc = m_script.icc;
        if (!sink.Begin(d)) return false;
        std::vector<uint8_t> zeros(d.RowBytes(), 0);
        for (int y = 0; y < d.height; ++y) {
            const bool scripted = static_cast<size_t>(y) < rows.size();
            std::vector<uint8_t> row = scripted ? rows[y] : zeros;
            // Fits the row to the image: of 12 bytes, 5 scripted ones are followed by 7 zeros, and
            // 20 are cut to 12.
            row.resize(d.RowBytes(), 0);
            if (!sink.Row(y, row.data(), row.size())) return false;
            if (!Progress(y + 1, static_cast<unsigned>(d.height))) return Raise(kErrUserAbort, kModule, __LINE__), false;
        }
        for (int code : m_script.loadWarnings) Warn(code, kModule, __LINE__);
        // Raised after the last row, so a sink can hold a complete image while the load still
        // fails.
        for (int code : m_script.loadErrors) Raise(code, kModule, __LINE__);
        return m_script.loadErrors.empty();
    }

    bool Save(const Image&, int formatCode, std::vector<uint8_t>& out) override {
        // Logged before the scripted errors, so a failing save also shows which items it pulled.
        NoteFakeSave(PullItems(FormatOf(formatCode)));
        for (int code : m_script.saveErrors) Raise(code, kModule, __LINE__);
        if (!m_script.saveErrors.empty()) return false;
        out = m_script.savedBytes;
        return true;
    }

private:
    FakeScript m_script;
};

}  // namespace

void InstallFake(const FakeScript& script) {
    // The log belongs to one installation; RemoveFake leaves it readable.
    ClearFakeLog();
    GetState().fake = std::make_unique<FakeBackend>(script);
}

void RemoveFake() { GetState().fake.reset(); }

bool FakeInstalled() { return GetState().fake != nullptr; }

}  // namespace kit
