/*
 * Plays a PostScript interpreter context from a script held by the test. Each context takes its
 * answers from the SFakePsScript and appends calls to it as text lines, so a test can check their
 * order and arguments. Row and alpha bytes are computed from page, row and index, which lets a
 * test predict them without rendering. CFakePostScriptScope puts this context behind the context
 * factory for as long as the scope lives.
 */
#include "platform/postscript/FakePostScript.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer text at 511 characters and still ends it with a zero.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

int BitsOf(VPS_PicType type) { return type == VPS_PicOneBit ? 1 : type == VPS_PicGrey ? 8 : 24; }

// Holds the script by reference and writes to it even in the destructor, so the script must
// outlive its contexts. nContexts only grows, while nLive falls again on destruction and shows
// contexts still alive.
class CFakeContext final : public VordaPSContext {
public:
    CFakeContext(SFakePsScript& script, const char* path) : m_script(script) {
        ++m_script.nContexts;
        ++m_script.nLive;
        Log(Format("construct %s", path ? path : "(null)"));
    }
    ~CFakeContext() override {
        Log("destroy");
        --m_script.nLive;
    }

    void addEmbeddedFiles(const VPS_EmbeddedFileMap*, int count) override { Log(Format("addEmbeddedFiles %d", count)); }
    VPS_Stat getFileinfo(VPS_Fileinfo* info) override {
        Log("getFileinfo");
        if (info) *info = m_script.file;
        return m_script.nFileResult;
    }
    VPS_Stat getPageinfo(VPS_Pageinfo* info, long page, const char* box) override {
        Log(Format("getPageinfo %ld %s", page, box ? box : "(null)"));
        const auto found = m_script.pages.find(page);
        // A page the script does not list gives a value-initialised info, and the status is still
        // kVpsOk.
        if (info) *info = found != m_script.pages.end() ? found->second : VPS_Pageinfo{};
        return kVpsOk;
    }
    VPS_Stat setPassword(const char* password, int kind) override {
        const std::string text = password ? password : "";
        Log(Format("setPassword \"%s\" %d", text.c_str(), kind));
        for (const std::string& accepted : m_script.passwords)
            if (accepted == text) return 1;
        return 0;
    }
    VPS_Stat setBufferMem(long bytes) override {
        Log(Format("setBufferMem %ld", bytes));
        return kVpsOk;
    }
    VPS_Stat setDelivery(VPS_PicType type, int withAlpha, int bits) override {
        Log(Format("setDelivery %d %d %d", static_cast<int>(type), withAlpha, bits));
        m_eType = type;
        return kVpsOk;
    }
    VPS_Stat setInitialBackdrop(double value, double* b) override {
        Log(Format("setInitialBackdrop %g %g %g %g %g", value, b[0], b[1], b[2], b[3]));
        return kVpsOk;
    }
    VPS_Stat setComposite(double* b) override {
        Log(Format("setComposite %g %g %g %g", b[0], b[1], b[2], b[3]));
        return kVpsOk;
    }
    VPS_Stat setDeviceInfo(const VordaPSDevSetup& s) override {
        Log(Format("setDeviceInfo %g %g %g %g %d %d %d %d %d %d %g %d", s.dLeft, s.dBottom, s.dRight, s.dTop,
                   s.nPixelWidth, s.nPixelHeight, s.abFlags[0], s.abFlags[1], s.abFlags[2], s.abFlags[3],
                   double(s.fValue), s.nMode));
        m_oSetup = s;
        return kVpsOk;
    }
    VPS_Stat getPage(long page) override {
        Log(Format("getPage %ld", page));
        // A refused page leaves m_nPage alone, so later rows still carry the bytes of the last
        // page accepted.
        if (page < 1 || page > m_script.nPages) return m_script.nNoPageAnswer;
        m_nPage = page;
        // The error stays set for the rest of this context's life. With nErrorAfterPage = 3, pages
        // 1 and 2 are clean and page 3 raises it, though it still answers as ready; 0 turns this
        // off.
        if (m_script.nErrorAfterPage > 0 && page >= m_script.nErrorAfterPage) m_bError = true;
        return kVpsPageReady;
    }
    VPS_Stat getScanLine(int row, int first, int last, unsigned char* dst) override {
        if (m_script.bLogRows) Log(Format("getScanLine %d %d %d", row, first, last));
        // Both columns are included and bits round up to whole bytes: columns 0 to 9 take 2 bytes
        // at one bit and 30 in RGB. The type comes from the last setDelivery, RGB before that.
        const size_t bytes = (size_t(last - first + 1) * BitsOf(m_eType) + 7) / 8;
        for (size_t i = 0; i < bytes; ++i) dst[i] = FakePsRowByte(m_nPage, row, i);
        return kVpsOk;
    }
    VPS_Stat getAlphaScanLine(int row, int first, int last, unsigned char* dst) override {
        if (m_script.bLogRows) Log(Format("getAlphaScanLine %d %d %d", row, first, last));
        // Alpha takes one byte a column whatever the picture type. The index counts from `first`,
        // not from column 0.
        for (size_t i = 0; i < size_t(last - first + 1); ++i) dst[i] = FakePsAlphaByte(m_nPage, row, i);
        return kVpsOk;
    }
    int hitError() override {
        Log("hitError");
        // The answer is inverted: 0 reports an error and 1 means none.
        return m_script.bError || m_bError ? 0 : 1;
    }
    const char* getErrText() override {
        Log("getErrText");
        // The pointer refers to the script's own string, so changing sErrText can invalidate it.
        return m_script.sErrText.empty() ? nullptr : m_script.sErrText.c_str();
    }

private:
    void Log(std::string line) { m_script.calls.push_back(std::move(line)); }

    SFakePsScript& m_script;
    VPS_PicType m_eType = VPS_PicRgb;
    VordaPSDevSetup m_oSetup;
    long m_nPage = 0;
    bool m_bError = false;
};

}  // namespace

uint8_t FakePsRowByte(long page, int row, size_t index) {
    // The cast keeps the low eight bits: page 1, row 2, index 3 gives 37 + 22 + 9 + 1 = 69, while
    // page 7 at row 0, index 0 gives 260, stored as 4.
    return static_cast<uint8_t>(page * 37 + row * 11 + index * 3 + 1);
}

uint8_t FakePsAlphaByte(long page, int row, size_t index) {
    return static_cast<uint8_t>(page * 5 + row * 13 + index + 128);
}

std::unique_ptr<VordaPSContext> MakeFakePostScriptContext(SFakePsScript& script, const char* path) {
    return std::make_unique<CFakeContext>(script, path);
}

// The factory captures the script by reference, so the script must outlive the scope. The replaced
// factory is kept and put back by the destructor, so nested scopes must end in reverse order.
CFakePostScriptScope::CFakePostScriptScope(SFakePsScript& script)
    : m_previous(postscript_test::SetContextFactory(
          [&script](const char* path) { return MakeFakePostScriptContext(script, path); })) {}

CFakePostScriptScope::~CFakePostScriptScope() { postscript_test::SetContextFactory(std::move(m_previous)); }
