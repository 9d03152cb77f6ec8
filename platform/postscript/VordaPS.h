// Stand-in for the PostScript interpreter library: a context opens one
// document (PostScript, EPS, PDF) by its path, tells its box, kind, page
// count and rotation, and renders its pages one after the other into
// scanlines, bottom row first. The library's contexts are Ghostscript's,
// run in a child process; tests install a scripted one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

using VPS_Stat = int32_t;
constexpr VPS_Stat kVpsOk = 0;
constexpr VPS_Stat kVpsFailed = -1;
// getPage: the page is rendered and its scanlines can be read.
constexpr VPS_Stat kVpsPageReady = 2;
// getPage: there is no such page (the document ended, or failed).
constexpr VPS_Stat kVpsNoPage = 3;

using VPS_Backchannel = int32_t;

// What the scanlines hold: one bit a pixel (set bits black), grey levels, or
// blue, green, red bytes.
enum VPS_PicType : int32_t { VPS_PicOneBit = 0, VPS_PicGrey = 1, VPS_PicRgb = 3 };

// Document kinds. Only PDF documents have pages of their own with a rotation.
constexpr int32_t kVpsKindUnknown = 0;
constexpr int32_t kVpsKindPostScript = 1;
constexpr int32_t kVpsKindEps = 2;
constexpr int32_t kVpsKindDosEps = 3;
constexpr int32_t kVpsKindPdf = 5;

// Colour classes: 0 one bit, 1 grey, 2 to 5 colour; Ghostscript does not
// tell, so its contexts report this one, which leaves the choice to the caller.
constexpr int32_t kVpsColorUnknown = 6;

// File flags.
constexpr uint32_t kVpsFlagProtected = 1;  // opens only with a password

struct VPS_Fileinfo {
    int32_t bHasBox = 0;
    double dLeft = 0, dBottom = 0, dRight = 0, dTop = 0;  // inches
    int32_t nKind = kVpsKindUnknown;
    int32_t nColorClass = kVpsColorUnknown;
    int32_t nPageCount = 0;
    uint32_t dwFlags = 0;
};

struct VPS_Pageinfo {
    int32_t nRotation = 0;  // degrees, clockwise as the page is shown
    int32_t bHasBox = 0;
    double dLeft = 0, dBottom = 0, dRight = 0, dTop = 0;  // inches
};

struct VordaPSDevSetup {
    // The part of the page rendered, in inches, and the pixels it fills.
    double dLeft = 0, dBottom = 0, dRight = 0, dTop = 0;
    int32_t nPixelWidth = 0;
    int32_t nPixelHeight = 0;
    // The caller's settings for the interpreter's own use; Ghostscript's
    // contexts keep them and use none.
    uint8_t abFlags[4] = {};
    float fValue = 0.0f;
    // 0: smooth text and line art as a screen shows them; 2: rendered to
    // the device's pixels without smoothing.
    int32_t nMode = 0;
};
constexpr int32_t kVpsModeDevice = 2;

// A resource file the caller holds for the interpreter (name, its stored
// bytes, their count, its unpacked size, a flag and its category).
struct VPS_EmbeddedFileMap {
    const char* pszName;
    const uint8_t* pData;
    uint32_t nStoredSize;
    uint32_t nSize;
    uint32_t nFlag;
    const char* pszCategory;
};

class VordaPSContext {
public:
    virtual ~VordaPSContext() = default;
    VordaPSContext(const VordaPSContext&) = delete;
    VordaPSContext& operator=(const VordaPSContext&) = delete;

    // Non-zero for a test build of the interpreter.
    static int isBetaVersion();

    virtual void addEmbeddedFiles(const VPS_EmbeddedFileMap* files, int count) = 0;
    virtual VPS_Stat getFileinfo(VPS_Fileinfo* info) = 0;
    virtual VPS_Stat getPageinfo(VPS_Pageinfo* info, long page, const char* box) = 0;
    // 0 when the password is refused.
    virtual VPS_Stat setPassword(const char* password, int kind) = 0;
    virtual VPS_Stat setBufferMem(long bytes) = 0;
    // The scanlines' kind, whether transparency is wanted, the bits of a sample.
    virtual VPS_Stat setDelivery(VPS_PicType type, int withAlpha, int bits) = 0;
    virtual VPS_Stat setInitialBackdrop(double value, double* backdrop) = 0;
    virtual VPS_Stat setComposite(double* backdrop) = 0;
    virtual VPS_Stat setDeviceInfo(const VordaPSDevSetup& setup) = 0;
    // Renders page `page` (from 1): kVpsPageReady, or no further page.
    virtual VPS_Stat getPage(long page) = 0;
    // Row `row` of the page (0 the bottom one), pixels first to last, into dst.
    virtual VPS_Stat getScanLine(int row, int first, int last, unsigned char* dst) = 0;
    // The row's transparency, a byte a pixel (255 opaque).
    virtual VPS_Stat getAlphaScanLine(int row, int first, int last, unsigned char* dst) = 0;
    // 0 once the interpreter has hit an error.
    virtual int hitError() = 0;
    // The last error's text, or null.
    virtual const char* getErrText() = 0;

protected:
    VordaPSContext() = default;
};

// A context over the document at `path` (the other arguments are the
// interpreter's and unused: null, 0, null).
std::unique_ptr<VordaPSContext> CreateVordaPSContext(const char* unused1, const char* path, VPS_Backchannel channel,
                                                     const char* unused2);

namespace postscript_test {
using ContextFactory = std::function<std::unique_ptr<VordaPSContext>(const char* path)>;
// Contexts come from `factory` (empty: Ghostscript's); the factory before is returned.
ContextFactory SetContextFactory(ContextFactory factory);
// What isBetaVersion answers.
void SetBetaVersion(bool beta);
// How long a document may keep Ghostscript busy at one step (its
// information, one page) before its process is killed: 60 seconds unless set.
// The limit before is returned.
std::chrono::milliseconds SetTimeLimit(std::chrono::milliseconds limit);
// The address space an interpreter process may take beyond its start and
// the pages it renders: 2 GiB unless set. The amount before is returned.
uint64_t SetWorkingMemory(uint64_t bytes);
}  // namespace postscript_test
