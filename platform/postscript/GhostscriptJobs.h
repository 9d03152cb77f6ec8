// What an interpreter process does, and what it sends back through its pipe.
// Each job runs Ghostscript on one document under -dSAFER, with file writing
// and command execution taken away once the interpreter is up, its messages
// caught (never printed) and no device output on any stream but the pipe.
// The records are read by the host that forked the process: the same
// program, so plain records pass; the host checks every size in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

enum class EPsJob : int32_t {
    ePdfInfo,   // page count, one page's box and rotation, whether a password is wanted
    eBoundingBox,  // the box Ghostscript's bbox device finds on page 1
    eRender,    // the pages' scanlines, one page after the other
    eAlpha,     // the pages' transparency, one page after the other
};

struct SPsRenderSettings {
    int32_t nPicType = 3;    // VPS_PicType
    int32_t nWidth = 0;      // the rendered page, in pixels
    int32_t nHeight = 0;
    double adBox[4] = {};    // left, bottom, right, top in inches
    int32_t nMode = 0;       // 2: no smoothing
    int64_t nBufferMem = 0;  // pages above this are rendered in bands
    int32_t nFirstPage = 1;
    // The first bytes of the shared area may hold the interpreter's own
    // raster, which the host then reads in place; the rest takes rows that
    // had to be turned or cut.
    uint64_t nRasterAreaBytes = 0;
};

struct SPsJob {
    EPsJob eJob = EPsJob::ePdfInfo;
    std::string sPath;
    int32_t nKind = 0;
    bool bPassword = false;
    std::string sPassword;
    int32_t nPage = 1;            // ePdfInfo: the page asked about
    std::string sBox = "MediaBox";
    SPsRenderSettings render;
};

// Runs the job in the interpreter process, writing its records to the socket
// `fd`. A page's rows are in the shared area when its record is sent; the
// process then waits until the host sends a byte back before it goes on.
// The process's exit status.
int RunPsJob(const SPsJob& job, int fd, uint8_t* shared, size_t sharedBytes);

// The records. Each starts with a tag and the bytes that follow it.
enum EPsRecord : uint32_t { ePsRecordInfo = 1, ePsRecordBox, ePsRecordPage, ePsRecordDone };

struct SPsRecordHead {
    uint32_t nTag;
    uint32_t nBytes;
};

struct SPsInfoRecord {
    int32_t nStatus;  // 0 opened, 1 failed, 2 a password is wanted
    int32_t nPages;
    int32_t bHasBox;
    double adBox[4];  // points, from the box's lower left corner
    int32_t nRotation;
};
constexpr int32_t kPsOpened = 0;
constexpr int32_t kPsOpenFailed = 1;
constexpr int32_t kPsNeedsPassword = 2;

struct SPsBoxRecord {
    int32_t bFound;
    double adBox[4];  // points
};

// The page's rows are in the shared area: nHeight rows of nRowBytes bytes
// (the pixels, then bits or bytes that mean nothing), nStride bytes apart
// from the one at nOffset, the top row first or the bottom one.
struct SPsPageRecord {
    int32_t nPage;
    int32_t nWidth;
    int32_t nHeight;
    uint32_t nRowBytes;
    uint64_t nOffset;
    uint64_t nStride;
    int32_t bTopFirst;
};

// Followed by nTextBytes bytes of the error's text.
struct SPsDoneRecord {
    int32_t bError;
    uint32_t nTextBytes;
};
constexpr uint32_t kMaxPsErrorText = 4096;

static_assert(std::is_trivially_copyable_v<SPsInfoRecord> && std::is_trivially_copyable_v<SPsPageRecord> &&
              std::is_trivially_copyable_v<SPsDoneRecord> && std::is_trivially_copyable_v<SPsBoxRecord>);

// The text of an interpreter's fatal error from its messages ("/undefined in
// foo" from "Error: /undefined in foo"), or "" when they hold none.
std::string PsErrorText(const std::string& messages);
