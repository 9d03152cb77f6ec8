// Loads through the kit's row callbacks: the kit opens the file by its
// descriptor, describes the image, and hands over row after row, which go
// straight into banded pixel buffers of one stream context.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/identify/FileFormats.h"
#include "framework/host/ImageRecords.h"
#include "pixel/RowIterator.h"
#include "platform/errors/QuorErrors.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/windows/WinTypes.h"

class CStatusControl;

// Site numbers of the kit error entries the callbacks add (module "ImageGearCallbackIO").
namespace callback_io {
constexpr int kSiteRawDepth = 353;
constexpr int kSiteRawPattern = 410;
constexpr int kSiteRowCancel = 475;
constexpr int kSiteRowException = 483;
constexpr int kSiteInfoException = 682;
constexpr int kSitePageCancel = 1199;
constexpr int kSitePageFailure = 1206;
constexpr int kSiteSaveRowCancel = 718;
constexpr int kSiteSaveRowException = 726;
constexpr int kSiteSaveHeaderException = 773;
constexpr int kSiteSaveChannelCancel = 1746;
constexpr int kSiteSaveChannelException = 1752;
constexpr int kSiteSaveInfoException = 1992;
constexpr const char* kModule = "ImageGearCallbackIO";
constexpr size_t kPathBytes = 260;
// The pixel format of a CMYK image in the buffers, marked in oDibInfo.biCompression.
constexpr DWORD kCmykCompression = 501;
// Description callbacks reject pages with more channels than this.
constexpr int kMaxChannels = 64;
}  // namespace callback_io

struct SCallbackIOContext {
    SCallbackIOContext();
    SCallbackIOContext(const SCallbackIOContext&) = delete;
    SCallbackIOContext& operator=(const SCallbackIOContext&) = delete;

    // Sets szPath; false (nothing changed) when the path does not fit: a cut
    // path could name another file.
    bool SetPath(const char* path);
    // Frees every buffer a load made.
    void FreeBuffers();

    char dwMagicImage[4];   // "QImg"
    char dwMagicStream[4];  // "Strm"
    BITMAPINFOHEADER oDibInfo;
    CRowIterator oImage;
    CRowIterator oAlpha;  // present when it has storage
    EQuorFileFormats nFileFormat;
    char szPath[callback_io::kPathBytes];
    uint32_t nErrorCount;  // kit loads through this context that failed
    CStatusControl* pStatus;
    SImageInfo* pImageInfo;  // receives the ICC profile; the camera-raw record is read and written
    uint32_t nBitsPerChannel;
    uint32_t nExtraChannels;
    std::vector<CRowIterator> vecExtraChannels;  // one 8-bit grey buffer per extra channel
    std::vector<CRowIterator> vecPages;          // one buffer per page when more than one is loaded
    uint32_t nPageCount;
    uint32_t nCurrentPage;  // from 1
    // The first buffer of vecExtraChannels that belongs to the page being loaded.
    uint32_t nPageFirstExtra;
    // The depth of every channel of the page being loaded, as its description gave them.
    std::vector<int> vecChannelDepths;
    // A row callback saw the user cancel.
    bool bCancelled;
    // A callback ran out of memory.
    bool bOutOfMemory;
    // The warnings of the loads through this context (decode-report codes).
    std::vector<QuorErrorCode> vecWarnings;
};

// The warnings of the kit call just made, as decode-report codes, added to
// `into` (each code once).
void TakeKitWarnings(std::vector<QuorErrorCode>& into);

// 0, or 101 (bad context, a path that does not fit), 222 (the file cannot be
// opened), 100 (cancelled), 202 (the kit's load failed). After a failure the
// context holds no buffers.
QuorErrorCode LoadImageThroughCallbacks(SCallbackIOContext* ctx);
// Pages 1 to nPageCount; a failure of any page fails the load.
QuorErrorCode LoadPagesThroughCallbacks(SCallbackIOContext* ctx);

// Writes oImage (with oAlpha and the extra channels) as nFileFormat to
// szPath. The file is written under a temporary name beside the target and
// takes its place only when the kit finished: a failure or a cancel leaves an
// existing target whole. 0, or 101 (bad context or path), 200 (the file
// cannot be created), 100 (cancelled), 102 (out of memory), 203 (the kit's
// save failed; nErrorCount counts it).
QuorErrorCode SaveImageThroughCallbacks(SCallbackIOContext* ctx);

// The kit's callbacks (0 goes on, 1 stops the kit).
int OnSaveDibHeader(SCallbackIOContext* ctx, BITMAPINFOHEADER* header, RGBQUAD* palette);
int OnSaveRow(SCallbackIOContext* ctx, BYTE* row, int rowIndex, DWORD bytes);
int OnSaveDibInfo(SCallbackIOContext* ctx, HIGDIBINFO* info);
int OnSaveChannelRow(SCallbackIOContext* ctx, BYTE* row, int rowIndex, DWORD bytes);
int OnLoadDibInfo(SCallbackIOContext* ctx, const BITMAPINFOHEADER* header, const RGBQUAD* palette);
int OnLoadRow(SCallbackIOContext* ctx, const BYTE* row, int rowIndex, DWORD bytes);
int OnLoadPageInfo(SCallbackIOContext* ctx, HIGDIBINFO info);
int OnLoadPageRow(SCallbackIOContext* ctx, const BYTE* row, int rowIndex, DWORD bytes);
// Keeps a copy of the profile in the SEncodeParms that `priv` points to; answers its length.
DWORD OnIccProfile(void* priv, const BYTE* data, DWORD length);

// True when the context carries both magic words.
bool IsCallbackIOContext(const SCallbackIOContext* ctx);
