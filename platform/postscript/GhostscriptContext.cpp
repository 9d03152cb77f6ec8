// The interpreter's contexts over Ghostscript. What a document says of itself
// comes from its comments (read here, nothing runs) or from a short job in a
// process of its own; its pages come from a rendering process that sends
// them one after the other and waits while the host reads (the pipe holds
// back at most a page). A second process renders the transparency when it is
// asked for. Every wait has a deadline; a process that misses it is killed.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/postscript/DscProbe.h"
#include "platform/postscript/GhostscriptApi.h"
#include "platform/postscript/GhostscriptJobs.h"
#include "platform/postscript/InterpreterProcess.h"
#include "platform/limits/CheckedSize.h"
#include "platform/postscript/VordaPS.h"

namespace {

// Limit for a single wait, not for a whole document: StepDeadline starts it afresh for each read.
std::chrono::milliseconds g_timeLimit{60000};
bool g_bBeta = false;
// Kept inside a function so that it exists on first use, whatever the order in which static
// objects are initialised.
postscript_test::ContextFactory& Factory() {
    static postscript_test::ContextFactory factory;
    return factory;
}

// Address space an interpreter process may take beyond its start, besides
// the pages it renders.
uint64_t g_workingMemory = uint64_t(2) << 30;
// Records other than rows are small.
constexpr uint32_t kMaxRecordBytes = 64 * 1024;
// What the interpreter's raster may take beyond its rows.
constexpr size_t kRasterSlack = 64 * 1024;

// Exact, case-sensitive match. getPageinfo replaces any other name, and null, with MediaBox, so
// only these five names get into a job.
bool IsBoxName(const char* box) {
    if (!box) return false;
    for (const char* name : {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"})
        if (std::strcmp(box, name) == 0) return true;
    return false;
}

Deadline StepDeadline() { return std::chrono::steady_clock::now() + g_timeLimit; }

// A file as it is now: the same path, file, size and change times.
struct SFileIdentity {
    std::string sPath;
    // Device and inode tell a new file moved over the same path from the old one, even when the
    // sizes agree.
    dev_t nDevice = 0;
    ino_t nInode = 0;
    off_t nSize = 0;
    int64_t nModified = 0;
    // The change time also moves when a file's modification time is set back by hand.
    int64_t nChanged = 0;
    bool operator==(const SFileIdentity&) const = default;
};

// False for a missing path and for anything but a regular file; EnsureFileInfo then neither reads
// nor fills the cache.
bool IdentityOf(const std::string& path, SFileIdentity* identity) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    identity->sPath = path;
    identity->nDevice = st.st_dev;
    identity->nInode = st.st_ino;
    identity->nSize = st.st_size;
    // Seconds and nanoseconds are joined in one number: 2 s and 5 ns give 2000000005.
    identity->nModified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity->nChanged = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

// What the last document asked about said of itself.
struct SInfoCache {
    bool bValid = false;
    SFileIdentity identity;
    VPS_Fileinfo file;
    bool bPage1 = false;
    VPS_Pageinfo page1;
    // False when the search failed. Failures are cached too, so a document that hung the
    // interpreter does not hang it again for the next context.
    bool bKnown = false;
    bool bTimedOut = false;
    bool bError = false;
    std::string sError;
};

// Hosts may decode on several threads at once.
std::mutex g_infoCacheLock;

// Holds one document, the last one searched. Its fields may be touched only under g_infoCacheLock.
SInfoCache& InfoCache() {
    static SInfoCache cache;
    return cache;
}

// %g drops needless zeros: 60000 ms reads as "60", 1500 ms as "1.5".
std::string TimeoutText() {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(g_timeLimit.count()) / 1000.0);
    return std::string("the document kept the interpreter busy for more than ") + seconds + " seconds";
}

// One document's context. The document's own facts are found on the first question and kept; pages
// come from m_oColour in rising order, and transparency from m_oAlpha, which runs beside it. Row
// calls read straight from the shared area of those processes, so a page's rows can be read only
// until the next getPage.
class CGhostscriptContext final : public VordaPSContext {
public:
    // Nothing is opened here; the first question about the document does that.
    explicit CGhostscriptContext(const char* path) : m_sPath(path ? path : "") {}
    ~CGhostscriptContext() override = default;

    void addEmbeddedFiles(const VPS_EmbeddedFileMap*, int) override {}

    VPS_Stat getFileinfo(VPS_Fileinfo* info) override {
        if (!info) return kVpsFailed;
        if (!EnsureFileInfo()) return kVpsFailed;
        *info = m_oFile;
        return kVpsOk;
    }

    VPS_Stat getPageinfo(VPS_Pageinfo* info, long page, const char* box) override {
        // The page number is passed on as an int32_t, so larger ones are refused before the cast.
        if (!info || page < 1 || page > INT32_MAX) return kVpsFailed;
        if (!EnsureFileInfo()) return kVpsFailed;
        const std::string name = IsBoxName(box) ? box : "MediaBox";
        // Other kinds have a single box for the whole document, so each page number gets the same
        // answer and no process is run.
        if (m_oFile.nKind != kVpsKindPdf) {
            *info = VPS_Pageinfo{};
            info->bHasBox = m_oFile.bHasBox;
            info->dLeft = m_oFile.dLeft;
            info->dBottom = m_oFile.dBottom;
            info->dRight = m_oFile.dRight;
            info->dTop = m_oFile.dTop;
            return kVpsOk;
        }
        // The first page's MediaBox came with the file information; another page or box costs an
        // interpreter run.
        if (page == 1 && name == "MediaBox" && m_bPage1) {
            *info = m_oPage1;
            return kVpsOk;
        }
        SPsInfoRecord record{};
        if (!RunPdfInfo(static_cast<int32_t>(page), name, &record) || record.nStatus != kPsOpened) return kVpsFailed;
        *info = PageOf(record);
        return kVpsOk;
    }

    VPS_Stat setPassword(const char* password, int) override {
        // Must come before the password is stored: the cache is filled here at the latest, so it
        // holds only what the document tells without a password.
        if (!EnsureFileInfo()) return 0;
        // Returns 1 for accepted and 0 for refused. Only a PDF is tested; other kinds accept
        // whatever is given.
        if (m_oFile.nKind != kVpsKindPdf) return 1;
        const bool had = m_bPassword;
        const std::string before = m_sPassword;
        // RunPdfInfo takes the password from these members, so the new one is set for the trial
        // and the old one put back if the document does not open.
        m_bPassword = true;
        m_sPassword = password ? password : "";
        SPsInfoRecord record{};
        if (RunPdfInfo(1, "MediaBox", &record) && record.nStatus == kPsOpened) {
            // What the document keeps behind its password is known now.
            m_oFile.nPageCount = record.nPages;
            m_oPage1 = PageOf(record);
            m_bPage1 = true;
            return 1;
        }
        m_bPassword = had;
        m_sPassword = before;
        return 0;
    }

    VPS_Stat setBufferMem(long bytes) override {
        // A negative size would turn into a huge unsigned number in StartRendering's memory sum,
        // so it counts as 0.
        m_nBufferMem = bytes > 0 ? bytes : 0;
        return kVpsOk;
    }
    VPS_Stat setDelivery(VPS_PicType type, int withAlpha, int) override {
        if (type != VPS_PicOneBit && type != VPS_PicGrey && type != VPS_PicRgb) return kVpsFailed;
        m_eType = type;
        // One-bit pages have no transparency: the request is dropped without an error.
        m_bAlpha = withAlpha != 0 && type != VPS_PicOneBit;
        return kVpsOk;
    }
    // Pages are rendered on white.
    VPS_Stat setInitialBackdrop(double, double*) override { return kVpsOk; }
    VPS_Stat setComposite(double*) override { return kVpsOk; }
    VPS_Stat setDeviceInfo(const VordaPSDevSetup& setup) override {
        const double width = setup.dRight - setup.dLeft, height = setup.dTop - setup.dBottom;
        // Written as a negated "greater than" so that a NaN edge is refused as well; it would slip
        // through a test for "less or equal".
        if (!(width > 0 && height > 0) || setup.nPixelWidth < 1 || setup.nPixelHeight < 1) return kVpsFailed;
        m_oSetup = setup;
        m_bSetup = true;
        return kVpsOk;
    }

    VPS_Stat getPage(long page) override {
        if (!m_bSetup || page < 1 || page > INT32_MAX) return kVpsNoPage;
        // The result is not checked here, as a document whose information was not found may still
        // render; the flags below decide.
        EnsureFileInfo();
        // A document that cannot be read, or that already kept the interpreter
        // past its time, is not run again.
        if (m_bUnreadable || m_bTimedOut) return kVpsNoPage;
        // After the end, the page that was due and those after it are refused at once. If pages 1
        // to 3 came and the job ended, 4 is refused, while 2 starts a new process.
        if (m_bRenderEnded && page >= m_nNextPage) return kVpsNoPage;
        // The process only moves forward, so a jump in either direction starts a new one at the
        // wanted page.
        if (!m_oColour.IsRunning() || page != m_nNextPage) {
            if (!StartRendering(static_cast<int32_t>(page))) return kVpsNoPage;
        }
        // The page before is done with: the process may hand over the next one.
        // (A process that has ended has sent all it had: its last record is still read.)
        if (m_bPage) m_oColour.Signal();
        // The old page's rows may be overwritten from here on, so it is given up before the wait,
        // and a failure below leaves no page readable.
        m_bPage = false;
        m_bAlphaAsked = false;
        m_bAlphaPage = false;
        SPsRecordHead head{};
        std::vector<uint8_t> payload;
        if (!ReadRecord(m_oColour, &head, &payload)) return kVpsNoPage;
        // The closing record may carry an error, which TakeDone keeps for hitError and getErrText.
        if (head.nTag == ePsRecordDone) {
            TakeDone(payload);
            m_oColour.Stop();
            m_bRenderEnded = true;
            return kVpsNoPage;
        }
        SPsPageRecord record{};
        if (head.nTag != ePsRecordPage || payload.size() != sizeof record) return Broken("a page came back damaged");
        std::memcpy(&record, payload.data(), sizeof record);
        // The row calls compute addresses from these numbers, so a record must match the page and
        // size asked for and lie inside the shared area before any of it is used.
        if (record.nPage != page || record.nWidth != m_oSetup.nPixelWidth || record.nHeight != m_oSetup.nPixelHeight ||
            record.nRowBytes != RowBytesOf(m_eType, record.nWidth) || !RowsFit(record, m_oColour))
            return Broken("a page came back damaged");
        m_bPage = true;
        m_nPage = static_cast<int32_t>(page);
        m_nWidth = record.nWidth;
        m_nHeight = record.nHeight;
        m_nRowBytes = record.nRowBytes;
        m_oRows = record;
        // Moves on only after a page was accepted. After a failure it still names the failed page,
        // which is why that page is then refused instead of run again.
        m_nNextPage = m_nPage + 1;
        return kVpsPageReady;
    }

    // Row 0 is the bottom one, and `first` and `last` are both included. `dst` must have room for
    // that many pixels, rounded up to whole bytes.
    VPS_Stat getScanLine(int row, int first, int last, unsigned char* dst) override {
        if (!m_bPage || !dst || row < 0 || row >= m_nHeight || first < 0 || last < first || last >= m_nWidth)
            return kVpsFailed;
        const uint8_t* from = RowOf(m_oColour, m_oRows, row);
        const int bits = BitsOf(m_eType);
        if (first == 0 && last == m_nWidth - 1) {
            std::memcpy(dst, from, m_nRowBytes);
            // The bits past the last pixel mean nothing: they are cleared.
            if (bits == 1 && m_nWidth % 8) dst[m_nRowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - m_nWidth % 8));
        } else {
            CopyPixels(from, first, last, bits, dst);
        }
        return kVpsOk;
    }

    VPS_Stat getAlphaScanLine(int row, int first, int last, unsigned char* dst) override {
        if (!m_bPage || !dst || row < 0 || row >= m_nHeight || first < 0 || last < first || last >= m_nWidth)
            return kVpsFailed;
        // The transparency is fetched at the first request for a page, and the outcome is
        // remembered, so a failure is not met again at each row.
        if (!m_bAlphaAsked) {
            m_bAlphaAsked = true;
            m_bAlphaPage = OpenAlphaPage();
        }
        const size_t pixels = static_cast<size_t>(last - first + 1);
        if (!m_bAlphaPage) {
            // Without its transparency the page counts as opaque.
            std::memset(dst, 0xFF, pixels);
            return kVpsOk;
        }
        // One byte a pixel, so the pixel index is the byte offset.
        std::memcpy(dst, RowOf(m_oAlpha, m_oAlphaRows, row) + first, pixels);
        return kVpsOk;
    }

    // The answer is inverted: 0 means that an error happened, 1 that none did.
    int hitError() override { return m_bError ? 0 : 1; }
    const char* getErrText() override { return m_bError && !m_sError.empty() ? m_sError.c_str() : nullptr; }

private:
    static int BitsOf(VPS_PicType type) { return type == VPS_PicOneBit ? 1 : type == VPS_PicGrey ? 8 : 24; }
    static uint32_t RowBytesOf(VPS_PicType type, int width) {
        // Rounds up to whole bytes: 10 pixels take 2 bytes at one bit and 30 in RGB.
        return static_cast<uint32_t>((uint64_t(width) * BitsOf(type) + 7) / 8);
    }

    // Whether every row a record names lies inside the process's shared area.
    static bool RowsFit(const SPsPageRecord& r, const CInterpreterProcess& process) {
        // A stride shorter than a row would make rows overlap; a height below 1 would wrap in the
        // subtraction below.
        if (r.nHeight < 1 || r.nStride < r.nRowBytes) return false;
        uint64_t last = 0, end = 0;
        // Finds where the last row ends, with overflow checked. With stride 64, 100 rows of 60
        // bytes and offset 0, it starts at 6336 and ends at 6396.
        return CheckedMulAdd(r.nStride, uint64_t(r.nHeight - 1), r.nOffset, &last) &&
               CheckedAdd(last, r.nRowBytes, &end) && end <= process.SharedBytes();
    }
    // Row `row` (0 the bottom one) of the page a record names.
    static const uint8_t* RowOf(const CInterpreterProcess& process, const SPsPageRecord& r, int row) {
        // In a top-first raster of 100 rows, row 0 is the one stored at index 99.
        const uint64_t index = r.bTopFirst ? uint64_t(r.nHeight - 1 - row) : uint64_t(row);
        return process.Shared() + r.nOffset + index * r.nStride;
    }

    static void CopyPixels(const uint8_t* row, int first, int last, int bits, uint8_t* dst) {
        if (bits != 1) {
            const size_t pixel = bits / 8;
            std::memcpy(dst, row + size_t(first) * pixel, size_t(last - first + 1) * pixel);
            return;
        }
        // Bits are only set below, so the target starts cleared. Ten pixels give (9 + 8) / 8 = 2
        // bytes.
        std::memset(dst, 0, (size_t(last - first) + 8) / 8);
        // The leftmost pixel is the highest bit, and the copy is shifted to start at bit 7. With
        // first = 3, bit 4 of the source byte becomes bit 7 of dst[0].
        for (int x = first; x <= last; ++x)
            if ((row[x / 8] >> (7 - x % 8)) & 1) dst[(x - first) / 8] |= static_cast<uint8_t>(0x80 >> ((x - first) % 8));
    }

    // Points become inches: a right edge of 612 and a top of 792 give 8.5 and 11. The left and
    // bottom edges keep their defaults.
    VPS_Pageinfo PageOf(const SPsInfoRecord& record) const {
        VPS_Pageinfo page;
        page.nRotation = record.nRotation;
        page.bHasBox = record.bHasBox;
        page.dRight = record.adBox[2] / 72.0;
        page.dTop = record.adBox[3] / 72.0;
        return page;
    }

    // What the document says of itself, found once.
    bool EnsureFileInfo() {
        if (m_bInfoTried) return m_bInfoKnown;
        // Set before the search, so that this context searches once, even when it fails.
        m_bInfoTried = true;
        // The reader's probe and its rendering ask about the same document in
        // turn: what the first found holds while the file is unchanged.
        SFileIdentity identity;
        // Taken before the document is read: if the file changes meanwhile, the stored identity is
        // the old one and the next lookup misses.
        const bool identified = IdentityOf(m_sPath, &identity);
        SInfoCache& cache = InfoCache();
        std::unique_lock lock(g_infoCacheLock);
        if (identified && cache.bValid && cache.identity == identity) {
            m_oFile = cache.file;
            m_bPage1 = cache.bPage1;
            m_oPage1 = cache.page1;
            m_bInfoKnown = cache.bKnown;
            m_bTimedOut = cache.bTimedOut;
            // An earlier error comes along with the facts, so hitError reports it as if this
            // context had run the search.
            m_bError = cache.bError;
            m_sError = cache.sError;
            return m_bInfoKnown;
        }
        // The search may run the interpreter up to its time limit; other threads must not wait for
        // that. Two threads may search at once, and the later result stays.
        lock.unlock();
        const bool known = FindFileInfo();
        lock.lock();
        if (identified) {
            cache.bValid = true;
            cache.identity = identity;
            cache.file = m_oFile;
            cache.bPage1 = m_bPage1;
            cache.page1 = m_oPage1;
            cache.bKnown = known;
            cache.bTimedOut = m_bTimedOut;
            cache.bError = m_bError;
            cache.sError = m_sError;
        }
        return known;
    }

    bool FindFileInfo() {
        SDscInfo dsc;
        if (!ProbeDscFile(m_sPath, &dsc)) {
            m_bUnreadable = true;
            Fail("the document cannot be opened");
            return false;
        }
        // Has to be set before any job is made, since BaseJob copies the kind into it.
        m_oFile.nKind = dsc.nKind;
        if (dsc.nKind == kVpsKindPdf) {
            SPsInfoRecord record{};
            if (!RunPdfInfo(1, "MediaBox", &record)) return false;
            // Still counts as known: the host sees the flag and can call setPassword, which fills
            // in the page count and first page.
            if (record.nStatus == kPsNeedsPassword) {
                m_oFile.dwFlags |= kVpsFlagProtected;
            } else if (record.nStatus != kPsOpened) {
                return false;
            } else {
                m_oFile.nPageCount = record.nPages;
                m_oPage1 = PageOf(record);
                m_bPage1 = true;
            }
        } else if (dsc.nKind != kVpsKindUnknown) {
            double box[4];
            bool hasBox = dsc.bHasBox;
            std::copy(dsc.adBox, dsc.adBox + 4, box);
            // The interpreter is run for the box only when the comments gave none. Finding no box
            // is no failure; bHasBox just stays unset.
            if (!hasBox) hasBox = RunBoundingBox(box);
            if (hasBox) {
                m_oFile.bHasBox = 1;
                // Points to inches: a box of 36, 36, 576, 756 becomes 0.5, 0.5, 8, 10.5.
                m_oFile.dLeft = box[0] / 72.0;
                m_oFile.dBottom = box[1] / 72.0;
                m_oFile.dRight = box[2] / 72.0;
                m_oFile.dTop = box[3] / 72.0;
            }
            // Without a usable page count in the comments, the document counts as one page.
            m_oFile.nPageCount = dsc.nPages > 0 ? dsc.nPages : 1;
        }
        m_bInfoKnown = true;
        return true;
    }

    SPsJob BaseJob(EPsJob kind) const {
        SPsJob job;
        job.eJob = kind;
        job.sPath = m_sPath;
        job.nKind = m_oFile.nKind;
        job.bPassword = m_bPassword;
        job.sPassword = m_sPassword;
        return job;
    }

    // Ghostscript is loaded here, before the fork, so that no process loads it again.
    bool InterpreterLoaded() {
        const char* why = nullptr;
        if (GhostscriptApi(&why)) return true;
        // Makes getPage refuse at once, since no page can come without the interpreter.
        m_bUnreadable = true;
        return Fail(why ? why : "no interpreter");
    }

    // Runs a process for one question and reads its one record. False means no usable answer, with
    // the reason kept by Fail; true may still carry a status other than kPsOpened, which the
    // caller must check.
    bool RunPdfInfo(int32_t page, const std::string& box, SPsInfoRecord* record) {
        if (!InterpreterLoaded()) return false;
        SPsJob job = BaseJob(EPsJob::ePdfInfo);
        job.nPage = page;
        job.sBox = box;
        CInterpreterProcess process;
        if (!process.Start([&job](const CInterpreterProcess::SChannel& c) { return RunPsJob(job, c.nFd, nullptr, 0); },
                           g_workingMemory))
            return Fail("no interpreter process can be started");
        SPsRecordHead head{};
        std::vector<uint8_t> payload;
        if (!ReadRecord(process, &head, &payload)) return false;
        if (head.nTag != ePsRecordInfo || payload.size() != sizeof *record) return Fail("the interpreter's answer is damaged");
        std::memcpy(record, payload.data(), sizeof *record);
        // Only quarter turns pass; -90 does too, as its remainder is 0.
        if (record->nPages < 0 || record->nRotation % 90 != 0) return Fail("the interpreter's answer is damaged");
        return true;
    }

    bool RunBoundingBox(double box[4]) {
        if (!InterpreterLoaded()) return false;
        const SPsJob job = BaseJob(EPsJob::eBoundingBox);
        CInterpreterProcess process;
        if (!process.Start([&job](const CInterpreterProcess::SChannel& c) { return RunPsJob(job, c.nFd, nullptr, 0); },
                           g_workingMemory))
            return false;
        SPsRecordHead head{};
        std::vector<uint8_t> payload;
        // ReadRecord notes its failure as the context's error, so the state before it is kept for
        // putting back.
        const bool errorBefore = m_bError;
        const std::string textBefore = m_sError;
        if (!ReadRecord(process, &head, &payload)) {
            // A box not found is no rendering error; a document that hangs is.
            if (!m_bTimedOut) {
                m_bError = errorBefore;
                m_sError = textBefore;
            }
            return false;
        }
        SPsBoxRecord record{};
        if (head.nTag != ePsRecordBox || payload.size() != sizeof record) return false;
        std::memcpy(&record, payload.data(), sizeof record);
        if (!record.bFound) return false;
        // Refuses infinities, NaN and edges beyond a million points; the next test refuses empty
        // or reversed boxes.
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(record.adBox[i]) || std::fabs(record.adBox[i]) > 1e6) return false;
        if (!(record.adBox[2] > record.adBox[0] && record.adBox[3] > record.adBox[1])) return false;
        std::copy(record.adBox, record.adBox + 4, box);
        return true;
    }

    bool StartRendering(int32_t firstPage) {
        if (!InterpreterLoaded()) return false;
        // Both processes are stopped, as the transparency has to start again at the same page as
        // the colour.
        m_oColour.Stop();
        m_oAlpha.Stop();
        m_bPage = false;
        m_bRenderEnded = false;
        m_bAlphaBusy = false;
        m_nHeight = 0;
        m_nRowBytes = 0;
        SPsJob job = BaseJob(EPsJob::eRender);
        SPsRenderSettings& r = job.render;
        r.nPicType = m_eType;
        r.nWidth = m_oSetup.nPixelWidth;
        r.nHeight = m_oSetup.nPixelHeight;
        r.adBox[0] = m_oSetup.dLeft;
        r.adBox[1] = m_oSetup.dBottom;
        r.adBox[2] = m_oSetup.dRight;
        r.adBox[3] = m_oSetup.dTop;
        r.nMode = m_oSetup.nMode;
        r.nBufferMem = m_nBufferMem;
        r.nFirstPage = firstPage;
        // The page, the interpreter's own raster of it, and room to work.
        const uint64_t page = (uint64_t(r.nWidth) + 64) * (uint64_t(r.nHeight) + 64) * 4;
        const uint64_t memory = 3 * page + uint64_t(m_nBufferMem) + g_workingMemory;
        const auto run = [](const SPsJob& j) {
            // The job is captured by value, so each process gets its own copy although job.eJob is
            // changed between the two starts.
            return [j](const CInterpreterProcess::SChannel& c) { return RunPsJob(j, c.nFd, c.pShared, c.nSharedBytes); };
        };
        const size_t rows = size_t(RowBytesOf(m_eType, r.nWidth)) * size_t(r.nHeight);
        // Room for the interpreter's own raster (rows padded as it pads them), then for rows made from it.
        const size_t rasterRow = (size_t(RowBytesOf(m_eType, r.nWidth)) + 63) / 64 * 64;
        r.nRasterAreaBytes = rasterRow * size_t(r.nHeight) + kRasterSlack;
        if (!m_oColour.Start(run(job), memory, r.nRasterAreaBytes + rows, r.nRasterAreaBytes))
            return Fail("no interpreter process can be started");
        if (m_bAlpha) {
            job.eJob = EPsJob::eAlpha;
            // Without it the pages come out opaque.
            m_oAlpha.Start(run(job), memory, size_t(r.nWidth) * size_t(r.nHeight));
        }
        m_nNextPage = firstPage;
        return true;
    }

    // The transparency job's record for the current page.
    bool OpenAlphaPage() {
        // Also the way out when no transparency was asked for: the process was never started, and
        // the page counts as opaque.
        if (!m_oAlpha.IsRunning()) return false;
        const bool errorBefore = m_bError, timedOutBefore = m_bTimedOut;
        const std::string textBefore = m_sError;
        for (;;) {
            // Lets go of the record read last. It is signalled only while it holds one; before the
            // first record there is nothing to release.
            if (m_bAlphaBusy) m_oAlpha.Signal();
            m_bAlphaBusy = false;
            SPsRecordHead head{};
            std::vector<uint8_t> payload;
            if (!ReadRecord(m_oAlpha, &head, &payload) || head.nTag != ePsRecordPage) break;
            SPsPageRecord record{};
            if (payload.size() != sizeof record) break;
            std::memcpy(&record, payload.data(), sizeof record);
            if (record.nWidth != m_nWidth || record.nHeight != m_nHeight ||
                record.nRowBytes != static_cast<uint32_t>(m_nWidth) || !RowsFit(record, m_oAlpha))
                break;
            m_bAlphaBusy = true;
            m_oAlphaRows = record;
            // The host may ask for transparency on page 3 alone: the records of 1 and 2 are read
            // and released here, then 3 matches.
            if (record.nPage == m_nPage) return true;
            // A page the host did not ask for is let go.
            if (record.nPage > m_nPage) break;
        }
        // The transparency's failures are not the page's.
        m_bError = errorBefore;
        m_sError = textBefore;
        m_bTimedOut = timedOutBefore;
        // Once stopped it stays so until StartRendering runs again; until then the pages come out
        // opaque.
        m_oAlpha.Stop();
        m_bAlphaBusy = false;
        return false;
    }

    // Reads a record's head and its body.
    bool ReadRecord(CInterpreterProcess& process, SPsRecordHead* head, std::vector<uint8_t>* payload) {
        // Head and body each get a deadline of their own, so one record may take up to twice the
        // limit.
        const EReadResult read = process.Read(head, sizeof *head, StepDeadline());
        if (read != EReadResult::eRead) return Lost(process, read);
        // Checked before the buffer is sized, so that a damaged length cannot ask for gigabytes.
        if (head->nBytes > kMaxRecordBytes) {
            Broken("the interpreter's answer is damaged");
            return false;
        }
        payload->resize(head->nBytes);
        const EReadResult body = process.Read(payload->data(), payload->size(), StepDeadline());
        if (body != EReadResult::eRead) return Lost(process, body);
        return true;
    }

    void TakeDone(const std::vector<uint8_t>& payload) {
        SPsDoneRecord done{};
        if (payload.size() < sizeof done) {
            Fail("the interpreter's answer is damaged");
            return;
        }
        std::memcpy(&done, payload.data(), sizeof done);
        if (!done.bError) return;
        // Takes the smallest of the stated length, the bytes that arrived and the maximum: 500
        // stated with 200 received gives 200.
        const size_t bytes = std::min<size_t>({done.nTextBytes, payload.size() - sizeof done, kMaxPsErrorText});
        std::string text(reinterpret_cast<const char*>(payload.data() + sizeof done), bytes);
        Fail(text.empty() ? "the interpreter failed" : text);
    }

    // Common end for a process that timed out or died. The process is stopped in both cases, but
    // only the loss of the colour process ends the current page.
    bool Lost(CInterpreterProcess& process, EReadResult why) {
        std::string text;
        if (why == EReadResult::eTimedOut) {
            m_bTimedOut = true;
            text = TimeoutText();
        } else {
            // Asked before Stop, so that it tells how the process ended by itself.
            text = process.HowItEnded();
            if (text.empty()) text = "the interpreter ended without an answer";
        }
        process.Stop();
        if (&process == &m_oColour) {
            m_bPage = false;
            m_bRenderEnded = true;
        }
        return Fail(text);
    }

    // For answers that arrived but make no sense. It returns kVpsNoPage so that getPage can pass
    // it straight on.
    VPS_Stat Broken(const char* why) {
        m_oColour.Stop();
        m_bPage = false;
        m_bRenderEnded = true;
        Fail(why);
        return kVpsNoPage;
    }

    // Keeps the first reason, as later failures tend to follow from it. Returns false so that
    // callers can fail in one statement.
    bool Fail(std::string text) {
        if (!m_bError) m_sError = std::move(text);
        m_bError = true;
        return false;
    }

    std::string m_sPath;
    bool m_bInfoTried = false;
    bool m_bInfoKnown = false;
    VPS_Fileinfo m_oFile;
    bool m_bPage1 = false;
    VPS_Pageinfo m_oPage1;
    bool m_bUnreadable = false;
    // Set by any missed deadline; getPage then runs the document no more.
    bool m_bTimedOut = false;
    bool m_bRenderEnded = false;
    bool m_bPassword = false;
    std::string m_sPassword;
    long m_nBufferMem = 0;
    VPS_PicType m_eType = VPS_PicRgb;
    bool m_bAlpha = false;
    bool m_bSetup = false;
    VordaPSDevSetup m_oSetup;

    CInterpreterProcess m_oColour;
    CInterpreterProcess m_oAlpha;
    // The page the colour process will hand over next.
    int32_t m_nNextPage = 1;
    bool m_bPage = false;
    int32_t m_nPage = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    uint32_t m_nRowBytes = 0;
    // Together with m_bAlphaPage this belongs to the current page; getPage resets both.
    bool m_bAlphaAsked = false;
    bool m_bAlphaPage = false;
    // The transparency process holds a page and waits for a signal before it goes on.
    bool m_bAlphaBusy = false;
    // Where the current page's rows lie in the shared area, as checked by getPage.
    SPsPageRecord m_oRows{};
    SPsPageRecord m_oAlphaRows{};

    bool m_bError = false;
    std::string m_sError;
};

}  // namespace

int VordaPSContext::isBetaVersion() { return g_bBeta ? 1 : 0; }

std::unique_ptr<VordaPSContext> CreateVordaPSContext(const char*, const char* path, VPS_Backchannel, const char*) {
    // A factory that a test has set takes precedence; only the path is handed to it.
    if (Factory()) return Factory()(path);
    return std::make_unique<CGhostscriptContext>(path);
}

namespace postscript_test {

// Hands back the factory it replaces, so that the caller can restore it later.
ContextFactory SetContextFactory(ContextFactory factory) {
    ContextFactory previous = std::move(Factory());
    Factory() = std::move(factory);
    return previous;
}

void SetBetaVersion(bool beta) { g_bBeta = beta; }

// Read at each process start, so a change does not reach processes already running.
uint64_t SetWorkingMemory(uint64_t bytes) {
    const uint64_t previous = g_workingMemory;
    g_workingMemory = bytes;
    return previous;
}

// Applies from the next read on, and to the text of TimeoutText.
std::chrono::milliseconds SetTimeLimit(std::chrono::milliseconds limit) {
    const std::chrono::milliseconds previous = g_timeLimit;
    g_timeLimit = limit;
    return previous;
}

}  // namespace postscript_test
