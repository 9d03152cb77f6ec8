/*
 * Loads and saves images by letting the kit call back for headers, pages and rows, with one
 * SCallbackIOContext carrying buffers, flags and counters between the calls. A load goes through
 * RunDriver, which opens the file, installs the ICC callback and frees the buffers on failure; an
 * info callback creates the buffer, then the row callbacks fill it. A save takes either DIB rows
 * or channel rows, and its first callback must describe the layout that its row callback writes.
 * Row callbacks answer 1 to stop the kit, and exceptions are turned into that answer. Path, format
 * and page count must be set beforehand.
 */
#include "imagegear/ImageGearCallbackIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "framework/files/FileGuards.h"
#include "framework/files/QFileDisk.h"
#include "imagegear/CameraRaw.h"
#include "imagegear/ImageGearEntry.h"
#include "imagegear/ImageGearFormat.h"
#include "imagegear/ImageGearProgress.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "platform/progress/StatusControl.h"

using namespace callback_io;

namespace {

// Four bytes without a terminator, hence compared with memcmp. The constructor writes both marks,
// and IsCallbackIOContext tests them on the pointer the kit hands back.
constexpr char kMagicImage[4] = {'Q', 'I', 'm', 'g'};
constexpr char kMagicStream[4] = {'S', 't', 'r', 'm'};

void AddKitError(int site) { KitErrorRecordAdd(kModule, site, -1, 0, 0); }

// The file the kit reads, open for the driver call.
class CReadDescriptor {
public:
    // A failed open leaves a negative value, which RunDriver tests through Get. O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    explicit CReadDescriptor(const char* path) : m_fd(open(path, O_RDONLY | O_CLOEXEC)) {}
    ~CReadDescriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    // A copy would close the same descriptor twice.
    CReadDescriptor(const CReadDescriptor&) = delete;
    CReadDescriptor& operator=(const CReadDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The ICC callback is the kit's one global registration: installed for one
// driver call and removed on every way out of it.
class CIccCallbackScope {
public:
    explicit CIccCallbackScope(SImageInfo* info) {
        // Without an image record the private pointer is null, and OnIccProfile then takes
        // nothing.
        IG_fltr_ICC_callback_set(info ? &info->oEncodeParms : nullptr, OnIccProfile, nullptr, nullptr);
    }
    ~CIccCallbackScope() { IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr); }
    // A copy's destructor would remove the callback while the original still needs it.
    CIccCallbackScope(const CIccCallbackScope&) = delete;
    CIccCallbackScope& operator=(const CIccCallbackScope&) = delete;
};

// Checks context and path, opens the file, installs the ICC callback and runs
// `load` with the descriptor; the result as the drivers answer it.
template <class Load>
QuorErrorCode RunDriver(SCallbackIOContext* ctx, Load&& load) {
    if (!IsCallbackIOContext(ctx)) return eErrInvalidParameter;
    // The path must end within its array, since open reads up to the terminator; an empty path is
    // refused as well.
    if (!std::memchr(ctx->szPath, 0, sizeof(ctx->szPath)) || !ctx->szPath[0]) return eErrInvalidParameter;
    // A context can serve several loads, so a cancel left from an earlier one must not decide this
    // result.
    ctx->bCancelled = false;
    bool failed;
    {
        // The inner block releases the driver call's resources before a buffer is freed: the
        // callback is removed first, then the file is closed, in reverse order of construction.
        CReadDescriptor file(ctx->szPath);
        if (file.Get() < 0) return eErrCallbackFileOpen;
        CIccCallbackScope icc(ctx->pImageInfo);
        failed = !load(file.Get());
    }
    if (!failed) return eErrNone;
    ++ctx->nErrorCount;
    // What a failed load made is not an image; nothing of it stays.
    ctx->FreeBuffers();
    // A cancel stops the kit and so looks like a failed load; the flag tells the user's abort from
    // a read error.
    return ctx->bCancelled ? eErrUserAbort : eErrFileRead;
}

// Ticks the progress on every tenth row; true when the user cancelled.
bool TickCancelled(SCallbackIOContext* ctx, int row) {
    // Rows 0, 10, 20 and so on report, and row 20 reports 21 rows done. A true answer from
    // SetProgress means cancel and is kept in bCancelled for the final result code.
    if (!ctx->pStatus || row % 10 != 0) return false;
    if (!ctx->pStatus->SetProgress(row + 1)) return false;
    ctx->bCancelled = true;
    return true;
}

// Called in a catch block: notes a failure for want of memory, which the
// save reports as such.
void NoteFailure(SCallbackIOContext* ctx) {
    try {
        // Rethrows the exception being handled to sort it by type; outside a catch block this
        // would end the program.
        throw;
    } catch (const std::bad_alloc&) {
        ctx->bOutOfMemory = true;
    } catch (const CQException& e) {
        if (e.GetCode() == eErrOutOfMemory) ctx->bOutOfMemory = true;
    } catch (...) {
    }
}

// Runs a row callback's body (false: it stopped the kit and said why), then
// the progress tick; a cancel or any failure stops the kit with its entry.
template <class Body>
int RunRowCallback(SCallbackIOContext* ctx, int rowIndex, int cancelSite, int failureSite, Body&& body) {
    // No exception of the body leaves this block, so none unwinds through the kit's own frames.
    // The body runs before the tick, so the row on which a cancel is noticed has already been
    // transferred. A body that answers false has added its own kit entry, which is why none is
    // added for it here.
    try {
        if (!body()) return 1;
        if (!TickCancelled(ctx, rowIndex)) return 0;
        AddKitError(cancelSite);
        return 1;
    } catch (...) {
        NoteFailure(ctx);
        AddKitError(failureSite);
        return 1;
    }
}

// Turns a failed result into an exception, so the catch block of the calling callback handles it
// together with the others.
void Require(const CErrorAutoThrow& result) { result.ThrowIfError(); }

bool IsGreyRamp(const RGBQUAD* palette, int entries) {
    // A ramp has exactly 256 entries, with entry i equal to i in blue, green and red, so a shorter
    // grey palette stays a palette. The reserved byte is not compared.
    if (!palette || entries != 256) return false;
    for (int i = 0; i < 256; ++i)
        if (palette[i].rgbBlue != i || palette[i].rgbGreen != i || palette[i].rgbRed != i) return false;
    return true;
}

// The camera-raw record of a context whose image is a filter mosaic, or null.
SCameraRawData* RawRecordOf(SCallbackIOContext* ctx) {
    // A nonzero second repeat dimension is the sign of a mosaic, so the metadata must be in the
    // record before the load starts.
    if (!ctx->pImageInfo || ctx->pImageInfo->oCameraRawData.wCFARepeatDim1 == 0) return nullptr;
    return &ctx->pImageInfo->oCameraRawData;
}

// A text field of the record up to its terminator or its end.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Settles the camera matrix, its white and the white balance before the first row.
void PrepareRawDevelopment(SCameraRawData& raw, int bitsPerSample) {
    raw.nBitsPerSample = static_cast<uint32_t>(bitsPerSample);
    bool settled = false;
    // The file's own matrices are tried when at least one of them has 9 values. If neither
    // calibration is usable, settled stays false and the built-in camera data is used.
    if (raw.wColorMatrix1Count == 9 || raw.wColorMatrix2Count == 9)
        settled = InterpolateColorMatrix(raw.adColorMatrix1, raw.wCalibrationIlluminant1, raw.adColorMatrix2,
                                         raw.wCalibrationIlluminant2, raw.adCameraMatrix, &raw.dReferenceWhiteX,
                                         &raw.dReferenceWhiteY, &raw.dReferenceWhiteZ, &raw.dReferenceTemperature);
    if (!settled) {
        const std::string make = FieldText(raw.szMake, sizeof(raw.szMake));
        const std::string model = FieldText(raw.szModel, sizeof(raw.szModel));
        const SCameraColorView* entry = GetCameraColorEntry(make.c_str(), model.c_str());
        // Each value is copied on its own, so an entry that lacks one leaves that field of the
        // record unchanged.
        if (entry) {
            if (entry->pX) raw.dReferenceWhiteX = *entry->pX;
            if (entry->pY) raw.dReferenceWhiteY = *entry->pY;
            if (entry->pZ) raw.dReferenceWhiteZ = *entry->pZ;
            if (entry->pTemperature) raw.dReferenceTemperature = *entry->pTemperature;
            if (entry->pMatrix) std::copy(entry->pMatrix, entry->pMatrix + 12, raw.adCameraMatrix);
        }
    }
    raw.wCameraMatrixCount = 9;
    // Needs adCameraMatrix, settled above. A usable as-shot white replaces the multipliers stored
    // earlier; if it is refused, they stay. The order in adWhiteBalance is blue, green, red.
    if (raw.dAsShotWhiteX > 0 && raw.dAsShotWhiteY > 0) {
        double red = 0, green = 0, blue = 0;
        if (WhiteBalanceFromWhiteXY(raw.dAsShotWhiteX, raw.dAsShotWhiteY, raw.adCameraMatrix, &red, &green, &blue)) {
            raw.adWhiteBalance[0] = blue;
            raw.adWhiteBalance[1] = green;
            raw.adWhiteBalance[2] = red;
        }
    }
}

// The filter description development can work from.
bool IsUsableFilterArray(const SCameraRawData& raw) {
    // Accepts up to 16 cells with three or four colours where exactly one of the two colour
    // triples is complete. The 2 x 2 pattern 0, 1, 1, 2 passes: 4 cells, 3 colours, the RGB
    // triple. Four colours also need a known fourth, 7 meaning none.
    if (raw.wCFARepeatDim0 == 0 || raw.wCFARepeatDim1 == 0) return false;
    if (static_cast<uint32_t>(raw.wCFARepeatDim0) * raw.wCFARepeatDim1 > 16) return false;
    if (raw.wCFAColorCount != 3 && raw.wCFAColorCount != 4) return false;
    if ((raw.bCFAHasRGB != 0) == (raw.bCFAHasCMY != 0)) return false;
    return raw.wCFAColorCount != 4 || raw.nCFAFourthColor != 7;
}

uint64_t RowBytesOf(const CRowIterator& buffer) {
    // The length of a buffer row with its alignment, used as the upper bound of row copies.
    return AlignedRowBytes(buffer.GetWidth(), static_cast<uint32_t>(buffer.GetBitsPerPixel()));
}

}  // namespace

// ---- The context -------------------------------------------------------------------

SCallbackIOContext::SCallbackIOContext()
    : oDibInfo{},
      nFileFormat(eFormatNone),
      szPath{},
      nErrorCount(0),
      pStatus(nullptr),
      pImageInfo(nullptr),
      nBitsPerChannel(0),
      nExtraChannels(0),
      nPageCount(0),
      nCurrentPage(0),
      nPageFirstExtra(0),
      bCancelled(false),
      bOutOfMemory(false) {
    std::memcpy(dwMagicImage, kMagicImage, 4);
    std::memcpy(dwMagicStream, kMagicStream, 4);
}

bool SCallbackIOContext::SetPath(const char* path) {
    if (!path) return false;
    // The search stops at the array's size, so a length equal to it means no room for the
    // terminator and is refused, leaving the old path in place. Clearing the array before the copy
    // supplies the terminator.
    const size_t length = strnlen(path, sizeof(szPath));
    if (length >= sizeof(szPath)) return false;
    std::memset(szPath, 0, sizeof(szPath));
    std::memcpy(szPath, path, length);
    return true;
}

void SCallbackIOContext::FreeBuffers() {
    // Drops pixel storage and nothing else: path, counters, flags and collected warnings survive,
    // so a failed load can still report them.
    vecPages.clear();
    vecExtraChannels.clear();
    oAlpha.Destroy();
    oImage.Destroy();
}

bool IsCallbackIOContext(const SCallbackIOContext* ctx) {
    // Tested first in the callbacks that receive a context, because it comes back through a cast
    // function pointer that the compiler cannot check.
    return ctx && std::memcmp(ctx->dwMagicImage, kMagicImage, 4) == 0 &&
           std::memcmp(ctx->dwMagicStream, kMagicStream, 4) == 0;
}

DWORD OnIccProfile(void* priv, const BYTE* data, DWORD length) {
    auto* parms = static_cast<SEncodeParms*>(priv);
    if (!parms || !data || length == 0) return 0;
    // The kit is the caller here, so a lack of memory is answered with 0 and not with an exception
    // that would pass through it.
    BYTE* copy = new (std::nothrow) BYTE[length];
    if (!copy || !parms->aProfileData.Attach(copy)) {
        parms->nProfileSize = 0;
        return 0;
    }
    // The array has been handed to aProfileData by now, but copy still points at it, so the bytes
    // can be filled in afterwards.
    std::memcpy(copy, data, length);
    parms->nProfileSize = length;
    return length;
}

// ---- One image through DIB rows ------------------------------------------------------

void TakeKitWarnings(std::vector<QuorErrorCode>& into) {
    // Maps the kit's codes to three warnings and adds each kind once. The list is not cleared
    // here, so the warnings of several pages gather in it without repeats.
    const int count = KitWarningCount();
    for (int i = 0; i < count; ++i) {
        int code = 0;
        KitWarningRecordGet(i, nullptr, 0, nullptr, &code);
        const QuorErrorCode mapped = code == kit::kWarnDataEndsEarly ? eWarnFileEndsEarly
                                     : code == kit::kWarnIccDropped  ? eWarnChunkDropped
                                                                     : eWarnDamagedData;
        if (std::find(into.begin(), into.end(), mapped) == into.end()) into.push_back(mapped);
    }
}

QuorErrorCode LoadImageThroughCallbacks(SCallbackIOContext* ctx) {
    return RunDriver(ctx, [ctx](int fd) {
        // The casts hide the callbacks' real signatures from the compiler, so a change to a
        // parameter list must be matched with the kit's function types by hand. Warnings are
        // collected below whether or not the load succeeded.
        const bool loaded = KitLoadDibCallbacks(fd, 0, 1, 1, reinterpret_cast<KitLoadRowFn>(OnLoadRow),
                                                reinterpret_cast<KitLoadDibInfoFn>(OnLoadDibInfo), ctx) == 0;
        TakeKitWarnings(ctx->vecWarnings);
        return loaded;
    });
}

int OnLoadDibInfo(SCallbackIOContext* ctx, const BITMAPINFOHEADER* header, const RGBQUAD* palette) {
    if (!IsCallbackIOContext(ctx)) return 0;
    try {
        if (!header) return 1;
        SCameraRawData* raw = RawRecordOf(ctx);
        // The kit must deliver the mosaic the file's tags describe, no other.
        if (raw && (header->biWidth < 0 || header->biHeight < 0 ||
                    static_cast<uint32_t>(header->biWidth) != raw->nRawWidth ||
                    static_cast<uint32_t>(header->biHeight) != raw->nRawHeight))
            return 1;
        // Kept because OnLoadRow takes the sample depth of a mosaic from it.
        ctx->oDibInfo = *header;
        EPixelFormat format = ePixelNone;
        switch (header->biCompression) {
            case 0: case 3: case 500: case 501: case 502: case 503: case 504: case 1024: {
                // The depth picks the buffer format. Samples of 9 to 15 bits, or of 16 without a
                // palette, become 48-bit pixels for a mosaic, which is developed in place into
                // three channels, and 16-bit grey otherwise. A 16-bit pixel with a palette is an
                // index, or a grey level, with alpha.
                const int bits = header->biBitCount;
                const int entries = header->biClrUsed ? static_cast<int>(std::min<DWORD>(header->biClrUsed, 256)) : 256;
                if (bits == 1) format = ePixelIndexed1;
                else if (bits == 4) format = ePixelIndexed4;
                else if (bits == 8) format = IsGreyRamp(palette, entries) ? ePixelGrey8 : ePixelIndexed8;
                else if (bits >= 9 && bits <= 15) format = raw ? ePixelRGB48 : ePixelGrey16;
                else if (bits == 16 && header->biClrUsed > 0)
                    format = IsGreyRamp(palette, entries) ? ePixelGreyAlpha8 : ePixelIndexedAlpha8;
                else if (bits == 16) format = raw ? ePixelRGB48 : ePixelGrey16;
                else if (bits == 24) format = ePixelRGB24;
                else if (bits == 32) format = ePixelRGBA32;
                else return 1;
                break;
            }
            default:
                break;  // no pixel format: the buffer below cannot be made
        }
        if (ctx->pStatus) ctx->pStatus->SetTotal(header->biHeight);
        const bool indexed = format == ePixelIndexed1 || format == ePixelIndexed4 || format == ePixelIndexed8 ||
                             format == ePixelIndexedAlpha8;
        // The kit's table holds biClrUsed entries, or all of a depth up to 8 bits; no more are read.
        int paletteEntries = -1;
        if (indexed) {
            // A depth of 4 gives 16 entries. Indexed pixels with alpha have 16 bits, but the min
            // holds their table to 256.
            const int depthEntries = 1 << std::min<int>(header->biBitCount, 8);
            paletteEntries = header->biClrUsed ? static_cast<int>(std::min<DWORD>(header->biClrUsed, 256)) : depthEntries;
        }
        // Grey and colour buffers get no palette, as their format already says what a sample
        // means; -1 is passed when there is no entry count.
        Require(ctx->oImage.Create(header->biWidth, header->biHeight, format, nullptr,
                                   indexed ? palette : nullptr, indexed && palette ? paletteEntries : -1));
        if (raw) {
            PrepareRawDevelopment(*raw, header->biBitCount);
            if (ctx->pStatus) ctx->pStatus->SetTotal(header->biHeight);
        }
        return 0;
    } catch (...) {
        AddKitError(kSiteInfoException);
        return 1;
    }
}

int OnLoadRow(SCallbackIOContext* ctx, const BYTE* row, int rowIndex, DWORD bytes) {
    if (!IsCallbackIOContext(ctx)) return 0;
    return RunRowCallback(ctx, rowIndex, kSiteRowCancel, kSiteRowException, [&] {
        // On this path OnLoadDibInfo makes 48-bit buffers for mosaics alone, so the pixel size
        // tells the two row layouts apart.
        if (GetFormatBitsPerPixel(ctx->oImage.m_eNativeFormat) == 48) {
            // A mosaic of 9- to 16-bit samples: each sample, held to its depth, in all three channels.
            const int depth = ctx->oDibInfo.biBitCount;
            if (depth < 9 || depth > 16 || ctx->oImage.GetBitsPerPixel() != 48) {
                AddKitError(kSiteRawDepth);
                return false;
            }
            const SCameraRawData* raw = RawRecordOf(ctx);
            // Tested with the row, so a mosaic that cannot be developed stops the kit at its first
            // one.
            if (!raw || !IsUsableFilterArray(*raw)) {
                AddKitError(kSiteRawPattern);
                return false;
            }
            CLockedRow target(&ctx->oImage, rowIndex);
            if (!target.m_pRow || !row) ThrowQuorError(eErrInvalidParameter);
            // For 12-bit samples the limit is 4095, and a stored 5000 is cut to it.
            const uint32_t top = (1u << depth) - 1;
            // Two bytes make a sample. The smaller of row and buffer counts, so a short row leaves
            // the rest of the buffer row unwritten and a long one is not written past its end.
            const uint64_t pixels = std::min<uint64_t>(static_cast<uint64_t>(ctx->oImage.GetWidth()), bytes / 2);
            for (uint64_t x = 0; x < pixels; ++x) {
                const uint32_t sample = std::min<uint32_t>(row[2 * x] | (row[2 * x + 1] << 8), top);
                // Pixel x starts at byte 6x, with each channel stored low byte first.
                BYTE* out = target.m_pRow + 6 * x;
                for (int c = 0; c < 3; ++c) {
                    out[2 * c] = static_cast<BYTE>(sample);
                    out[2 * c + 1] = static_cast<BYTE>(sample >> 8);
                }
            }
        } else {
            CLockedRow target(&ctx->oImage, rowIndex);
            if (!target.m_pRow || !row) ThrowQuorError(eErrInvalidParameter);
            const int width = ctx->oImage.GetWidth();
            const int bits = ctx->oImage.GetBitsPerPixel();
            // At 1 and 4 bits the packed pixels are counted in whole bytes: a width of 10 needs 2
            // bytes at 1 bit and 5 at 4 bits. At other depths the kit's row length is the starting
            // point.
            uint64_t count = bytes;
            if (bits == 1) count = (static_cast<uint64_t>(width) + 7) / 8;
            else if (bits == 4) count = (static_cast<uint64_t>(width) + 1) / 2;
            // Never more than the kit's row holds, nor more than the buffer's row.
            count = std::min<uint64_t>({count, bytes, RowBytesOf(ctx->oImage)});
            std::memcpy(target.m_pRow, row, static_cast<size_t>(count));
        }
        return true;
    });
}

// ---- Pages through channel rows ------------------------------------------------------

QuorErrorCode LoadPagesThroughCallbacks(SCallbackIOContext* ctx) {
    return RunDriver(ctx, [ctx](int fd) {
        bool ok = true;
        // Pages count from 1, and the callbacks read nCurrentPage to find their buffer, so the
        // counter lives in the context. One failed page makes the whole load fail and RunDriver
        // frees the pages already loaded, though the later ones are still tried.
        for (ctx->nCurrentPage = 1; ctx->nCurrentPage <= ctx->nPageCount; ++ctx->nCurrentPage) {
            const int result = IG_load_FD_CB_ex(fd, 0, static_cast<int>(ctx->nCurrentPage), 0,
                                                reinterpret_cast<KitLoadRowFn>(OnLoadPageRow),
                                                reinterpret_cast<KitLoadDescFn>(OnLoadPageInfo), ctx);
            TakeKitWarnings(ctx->vecWarnings);
            // A page that failed is not forgotten because a later one loaded.
            if (result != 0) ok = false;
            // Without this a cancelled load would go on to the next page.
            if (ctx->bCancelled) break;
        }
        return ok;
    });
}

int OnLoadPageInfo(SCallbackIOContext* ctx, HIGDIBINFO info) {
    if (!IsCallbackIOContext(ctx)) return 1;
    try {
        // The extra buffers of the pages share one list, and nPageFirstExtra marks where this
        // page's begin: after a first page with two of them, the second page starts at index 2.
        ctx->nExtraChannels = 0;
        ctx->nPageFirstExtra = static_cast<uint32_t>(ctx->vecExtraChannels.size());
        const int h = IG_DIB_height_get(info);
        const int w = IG_DIB_width_get(info);
        const int n = IG_DIB_channel_count_get(info);
        // Checked before the count sizes the depth list.
        if (n < 1 || n > kMaxChannels) return 1;
        std::vector<int> d(static_cast<size_t>(n), 0);
        if (IG_DIB_channel_depths_get(info, n, d.data()) != 0) return 1;
        ctx->vecChannelDepths = d;
        // The low byte is compared as the colour space and the higher bits are dropped, so 0x101
        // counts as 1.
        const int cs = IG_DIB_colorspace_get(info) & 0xFF;
        if (ctx->pStatus) ctx->pStatus->SetTotal(h);
        // The first channel's depth stands for the page; SpreadPageRow derives its shifts from it.
        ctx->nBitsPerChannel = static_cast<uint32_t>(std::max(d[0], 0));
        const bool uniform = std::all_of(d.begin(), d.end(), [&](int v) { return v == d[0]; });
        const bool rgb = cs == kit::kColorRgb, grey = cs == kit::kColorGrey, cmyk = cs == kit::kColorCmyk,
                   indexed = cs == kit::kColorIndexed;

        EPixelFormat f = ePixelNone;
        int e = 0;
        bool makeExtras = true;  // e buffers for the extra channels
        EPixelFormat alpha = ePixelNone;
        // Here e becomes the number of channels beyond those the colour space uses: five RGB
        // channels leave 2. CMYK goes into 8-bit inks even at 16 bits, where SpreadPageRow takes
        // the high bytes. A single channel is grey whatever the colour space says.
        if (uniform && d[0] == 16) {
            if (n == 1) f = ePixelGrey16;
            else if (rgb) f = ePixelRGB48, e = n - 3;
            else if (cmyk) f = ePixelRGBA32, e = n - 4, ctx->oDibInfo.biCompression = kCmykCompression;
            else if (grey) f = ePixelGrey16, e = n - 1;
        } else if (uniform && d[0] >= 9 && d[0] <= 15) {
            // At 9 to 15 bits the channel count alone decides. The second of two channels, or the
            // fourth after three colours, goes into a 16-bit oAlpha instead of an extra buffer,
            // and channels after the fourth are not kept.
            makeExtras = false;
            if (n == 1) f = ePixelGrey16;
            else if (n == 2) f = ePixelGrey16, alpha = ePixelGrey16;
            else if (n == 3) f = ePixelRGB48;
            else f = ePixelRGB48, e = 1, alpha = ePixelGrey16;
        } else if (uniform && d[0] >= 1 && d[0] <= 8) {
            // An indexed page keeps its palette (one channel included), and
            // packed 1- and 4-bit indices keep their packing.
            if (indexed) f = d[0] == 1 ? ePixelIndexed1 : d[0] == 4 ? ePixelIndexed4 : ePixelIndexed8, e = n - 1;
            else if (n == 1) f = ePixelGrey8;
            else if (rgb) f = ePixelRGB24, e = n - 3;
            else if (cmyk) f = ePixelRGBA32, e = n - 4, ctx->oDibInfo.biCompression = kCmykCompression;
            else if (grey) f = ePixelGrey8, e = n - 1;
        } else if (!uniform) {
            // With mixed depths the first channel's depth chooses the index format, and RGB is
            // stored in 8 bits.
            if (indexed) f = d[0] == 1 ? ePixelIndexed1 : d[0] == 4 ? ePixelIndexed4 : ePixelIndexed8, e = n - 1;
            else if (rgb) f = ePixelRGB24, e = n - 3;
        }
        // Fewer channels than the colour space needs: no image.
        if (e < 0) f = ePixelNone, e = 0;
        // With 8-bit extras oAlpha is created as a sign that the image has them. The row loader
        // puts the samples themselves into vecExtraChannels, and the save callbacks test
        // oAlpha.HasStorage before they write extras to a colour row.
        if (makeExtras && e > 0) alpha = ePixelGrey8;
        ctx->nExtraChannels = static_cast<uint32_t>(e);
        if (makeExtras)
            for (int k = 0; k < e; ++k) {
                CRowIterator extra;
                Require(extra.Create(w, h, ePixelGrey8));
                ctx->vecExtraChannels.push_back(extra);
            }

        const bool indexedFormat = f == ePixelIndexed1 || f == ePixelIndexed4 || f == ePixelIndexed8;
        // Each page of several has a buffer of its own, indexed pages too: the
        // rows go to the page's buffer, also after a page that failed.
        CRowIterator* target = &ctx->oImage;
        if (ctx->nPageCount > 1) {
            // Page 1 uses index 0. The list grows to the page's index, so a page that failed keeps
            // its place and later ones do not shift. The target is taken after the resize, which
            // may move the elements.
            const size_t index = ctx->nCurrentPage ? ctx->nCurrentPage - 1 : ctx->vecPages.size();
            if (ctx->vecPages.size() <= index) ctx->vecPages.resize(index + 1);
            target = &ctx->vecPages[index];
        }
        if (indexedFormat) {
            // Held to 0 to 256 before it sizes the copy of the palette.
            const int length = std::clamp(IG_DIB_palette_length_get(info), 0, 256);
            const RGBQUAD* kitPalette = IG_DIB_palette_pointer_get(info);
            std::vector<RGBQUAD> palette(kitPalette && length ? kitPalette : nullptr,
                                         kitPalette && length ? kitPalette + length : nullptr);
            // Cleared in the copy, leaving the kit's palette as it is.
            for (RGBQUAD& entry : palette) entry.rgbReserved = 0;
            Require(target->Create(w, h, f, nullptr, palette.empty() ? nullptr : palette.data(),
                                   palette.empty() ? -1 : static_cast<int>(palette.size())));
        } else {
            Require(target->Create(w, h, f));
        }
        if (alpha != ePixelNone) Require(ctx->oAlpha.Create(w, h, alpha));
        return 0;
    } catch (...) {
        return 1;
    }
}

namespace {

// One channel row of the kit: the samples of a pixel follow each other, one
// byte for depths to 8 bits, two (little-endian) above; a pixel is read only
// when the row holds all of it.
class CChannelRow {
public:
    // Builds byte offsets from the depths: 8, 8 and 16 bits give offsets 0, 1 and 2 and a pixel of
    // 4 bytes, so a row of 10 bytes holds 2 whole pixels. An empty depth list means no pixels and
    // avoids a division by zero.
    CChannelRow(const BYTE* row, DWORD bytes, const std::vector<int>& depths) : m_pRow(row) {
        for (int depth : depths) {
            m_offsets.push_back(m_nPixelBytes);
            m_sizes.push_back(depth > 8 ? 2 : 1);
            m_nPixelBytes += depth > 8 ? 2 : 1;
        }
        m_nPixels = m_nPixelBytes ? bytes / m_nPixelBytes : 0;
    }
    uint64_t Pixels() const { return m_nPixels; }
    size_t Channels() const { return m_sizes.size(); }
    // Sample c of pixel x as stored.
    uint32_t Sample(uint64_t x, size_t c) const {
        // No bounds are checked here: x must be below Pixels and c below Channels.
        const BYTE* p = m_pRow + x * m_nPixelBytes + m_offsets[c];
        return m_sizes[c] == 2 ? LoadLE16(p) : p[0];
    }
    // Its top 8 bits: the high byte of a 16-bit sample.
    uint8_t Sample8(uint64_t x, size_t c) const {
        const BYTE* p = m_pRow + x * m_nPixelBytes + m_offsets[c];
        // Little-endian storage puts the high byte second.
        return m_sizes[c] == 2 ? p[1] : p[0];
    }

private:
    const BYTE* m_pRow;
    std::vector<uint32_t> m_offsets;
    std::vector<uint32_t> m_sizes;
    uint32_t m_nPixelBytes = 0;
    uint64_t m_nPixels = 0;
};

// Colour samples of a pixel in a buffer of this depth.
size_t ColourChannelsOf(int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 24: case 48: return 3;
        case 32: return 4;
        default: return 1;
    }
}

// Spreads one kit row over the page's colour buffer, the alpha and the extra buffers. Packed
// low-depth rows and rows already in the buffer's layout are handled first and return early; what
// is left goes sample by sample through CChannelRow. A mismatch between description and buffers
// throws, and RunRowCallback then stops the kit.
void SpreadPageRow(SCallbackIOContext* ctx, CRowIterator& target, const BYTE* row, int rowIndex, DWORD bytes) {
    CLockedRow t(&target, rowIndex);
    if (!t.m_pRow || !row) ThrowQuorError(eErrInvalidParameter);
    const int bits = target.GetBitsPerPixel();
    const uint32_t depth = ctx->nBitsPerChannel;
    const bool hasAlpha = ctx->oAlpha.HasStorage();
    const uint64_t rowBytes = RowBytesOf(target);
    const uint64_t width = static_cast<uint64_t>(target.GetWidth());

    // One channel of 1, 2 or 4 bits arrives packed: unpacked into the 8-bit
    // buffer, grey levels stretched to the full range.
    if (!hasAlpha && bits == 8 && (depth == 1 || depth == 2 || depth == 4) && ctx->vecChannelDepths.size() == 1) {
        // For 2 bits the top value is 3, and grey 2 becomes 2 * 255 / 3 = 170. Indices are not
        // stretched, since they would then point at other palette entries.
        const uint32_t top = (1u << depth) - 1;
        const bool stretch = target.m_eNativeFormat == ePixelGrey8;
        const uint64_t pixels = std::min<uint64_t>(width, static_cast<uint64_t>(bytes) * 8 / depth);
        for (uint64_t x = 0; x < pixels; ++x) {
            const uint64_t bit = x * depth;
            // The first pixel sits in the high bits. At 2 bits, pixel 5 starts at bit 10, which is
            // in byte 1, and is shifted right by 8 - 2 - 2 = 4.
            const uint32_t v = (row[bit / 8] >> (8 - depth - bit % 8)) & top;
            t.m_pRow[x] = static_cast<BYTE>(stretch ? v * 255 / top : v);
        }
        return;
    }
    // Plain copies: a buffer without alpha whose rows are the kit's rows.
    if (!hasAlpha && (bits == 4 || bits == 8 || bits == 16 || bits == 1)) {
        // The smaller length keeps the read inside the kit's row and the write inside the
        // buffer's.
        std::memcpy(t.m_pRow, row, static_cast<size_t>(std::min<uint64_t>(bytes, rowBytes)));
        return;
    }

    // Only this page's extra buffers take samples; earlier pages keep theirs.
    std::vector<CRowIterator*> extras;
    for (size_t k = ctx->nPageFirstExtra; k < ctx->vecExtraChannels.size(); ++k)
        extras.push_back(&ctx->vecExtraChannels[k]);
    // The locks are held through pointers, so the growing vector moves pointers and not locks.
    // They last until the row is done.
    std::vector<std::unique_ptr<CLockedRow>> extraRows;
    for (CRowIterator* extra : extras) {
        extraRows.push_back(std::make_unique<CLockedRow>(extra, rowIndex));
        if (!extraRows.back()->m_pRow) ThrowQuorError(eErrInvalidParameter);
    }
    CLockedRow a(hasAlpha ? &ctx->oAlpha : nullptr, rowIndex);
    if (hasAlpha && !a.m_pRow) ThrowQuorError(eErrInvalidParameter);
    // A 16-bit oAlpha receives samples below; an 8-bit one is not written here.
    const bool alpha16 = hasAlpha && ctx->oAlpha.GetBitsPerPixel() == 16;

    const CChannelRow source(row, bytes, ctx->vecChannelDepths);
    // A pixel whose samples the description does not promise is not read.
    const size_t colour = ColourChannelsOf(bits);
    // An RGB page with two extra buffers needs five channels, one with 16-bit alpha four. Tested
    // once here, so the loops below can index channels without tests of their own.
    if (source.Channels() < colour + (alpha16 ? 1 : extras.size())) ThrowQuorError(eErrInvalidParameter);
    const uint64_t pixels = std::min(source.Pixels(), width);

    // Extras follow the colour channels, and first is the index of the first of them. A narrower
    // extra buffer is not written beyond its width.
    auto spreadExtras = [&](uint64_t x, size_t first) {
        for (size_t k = 0; k < extras.size(); ++k)
            if (x < static_cast<uint64_t>(extras[k]->GetWidth())) extraRows[k]->m_pRow[x] = source.Sample8(x, first + k);
    };

    switch (bits) {
        case 1:
        case 4: {
            // Indices one byte each; packed into the buffer's row afterwards.
            const int per = bits == 1 ? 8 : 2;
            // Cleared because the loop ORs the indices in. At 4 bits the indices 3 and 10 give the
            // byte 0x3A; at 1 bit pixel 0 is the highest bit.
            std::memset(t.m_pRow, 0, static_cast<size_t>(std::min<uint64_t>((width + per - 1) / per, rowBytes)));
            for (uint64_t x = 0; x < pixels; ++x) {
                const uint32_t index = source.Sample(x, 0) & (bits == 1 ? 1 : 15);
                BYTE& out = t.m_pRow[x / per];
                if (bits == 4) out |= static_cast<BYTE>(x % 2 == 0 ? index << 4 : index);
                else out |= static_cast<BYTE>(index << (7 - x % 8));
                spreadExtras(x, 1);
            }
            break;
        }
        case 8:
            for (uint64_t x = 0; x < pixels; ++x) {
                t.m_pRow[x] = static_cast<BYTE>(source.Sample(x, 0));
                spreadExtras(x, 1);
            }
            break;
        case 16:
            for (uint64_t x = 0; x < pixels; ++x) {
                StoreLE16(t.m_pRow + 2 * x, source.Sample(x, 0));
                if (alpha16 && x < static_cast<uint64_t>(ctx->oAlpha.GetWidth()))
                    StoreLE16(a.m_pRow + 2 * x, source.Sample(x, 1));
                spreadExtras(x, 1);
            }
            break;
        case 24: {
            // Depths under 8 are moved to the top of the byte: at 5 bits, 31 becomes 31 << 3 =
            // 248. The kit sends red first and the buffer holds blue first, hence channel 2 goes
            // to byte 0.
            const unsigned s = depth < 8 ? 8 - depth : 0;
            for (uint64_t x = 0; x < pixels; ++x) {
                BYTE* p = t.m_pRow + 3 * x;
                p[0] = static_cast<BYTE>(source.Sample(x, 2) << s);
                p[1] = static_cast<BYTE>(source.Sample(x, 1) << s);
                p[2] = static_cast<BYTE>(source.Sample(x, 0) << s);
                spreadExtras(x, 3);
            }
            break;
        }
        case 32:
            for (uint64_t x = 0; x < pixels; ++x) {
                BYTE* p = t.m_pRow + 4 * x;
                // The four channels keep the kit's order, as they do with kInk when saved.
                for (size_t c = 0; c < 4; ++c) p[c] = source.Sample8(x, c);
                spreadExtras(x, 4);
            }
            break;
        case 48: {
            // Samples of 9 to 15 bits are scaled towards 16: at 12 bits the shift is 4 and 4095
            // becomes 65520. The alpha sample gets the same shift, so colour and alpha keep one
            // scale.
            const unsigned s = depth >= 9 && depth <= 15 ? 16 - depth : 0;
            for (uint64_t x = 0; x < pixels; ++x) {
                BYTE* p = t.m_pRow + 6 * x;
                StoreLE16(p, (source.Sample(x, 2) << s) & 0xFFFF);
                StoreLE16(p + 2, (source.Sample(x, 1) << s) & 0xFFFF);
                StoreLE16(p + 4, (source.Sample(x, 0) << s) & 0xFFFF);
                if (alpha16) {
                    if (x < static_cast<uint64_t>(ctx->oAlpha.GetWidth()))
                        StoreLE16(a.m_pRow + 2 * x, (source.Sample(x, 3) << s) & 0xFFFF);
                } else {
                    spreadExtras(x, 3);
                }
            }
            break;
        }
        default:
            ThrowQuorError(eErrUnsupportedPixelFormat);
    }
}

}  // namespace

int OnLoadPageRow(SCallbackIOContext* ctx, const BYTE* row, int rowIndex, DWORD bytes) {
    if (!IsCallbackIOContext(ctx)) return 1;
    return RunRowCallback(ctx, rowIndex, kSitePageCancel, kSitePageFailure, [&] {
        // Must pick the same buffer as OnLoadPageInfo, which creates it; a page number without a
        // place in the list stops the load.
        CRowIterator* target = &ctx->oImage;
        if (ctx->nPageCount > 1) {
            if (ctx->nCurrentPage < 1 || ctx->nCurrentPage > ctx->vecPages.size()) ThrowQuorError(eErrInvalidParameter);
            target = &ctx->vecPages[ctx->nCurrentPage - 1];
        }
        SpreadPageRow(ctx, *target, row, rowIndex, bytes);
        return true;
    });
}

// ---- Saves through rows ------------------------------------------------------------

namespace {

// The colour-model value that asks for CMYK output.
constexpr int32_t kColorModelCmyk = 2;

bool WantsCmyk(const SCallbackIOContext* ctx) {
    // Without an image record the answer is no.
    return ctx->pImageInfo && ctx->pImageInfo->oEncodeParms.nColorModel == kColorModelCmyk;
}

// The descriptor the kit writes the temporary file through.
class CWriteDescriptor {
public:
    // There is no O_CREAT, so the file must exist by now; O_TRUNC empties it.
    explicit CWriteDescriptor(const char* path) : m_fd(open(path, O_WRONLY | O_TRUNC | O_CLOEXEC)) {}
    ~CWriteDescriptor() { Close(); }
    CWriteDescriptor(const CWriteDescriptor&) = delete;
    CWriteDescriptor& operator=(const CWriteDescriptor&) = delete;
    int Get() const { return m_fd; }
    void Close() {
        if (m_fd >= 0) close(m_fd);
        // Marks the descriptor as closed, so the destructor does nothing after an explicit Close.
        m_fd = -1;
    }

private:
    int m_fd;
};

QuorErrorCode FailureOf(const SCallbackIOContext* ctx) {
    // A cancel is asked first because it too ends in a failed driver call, then memory; the write
    // error is the answer when neither flag is set.
    if (ctx->bCancelled) return eErrUserAbort;
    if (ctx->bOutOfMemory) return eErrOutOfMemory;
    return eErrFileWrite;
}

// The locked rows of the first `count` extra buffers; a buffer that is
// missing or whose row cannot be had fails the row.
class CExtraRows {
public:
    CExtraRows(SCallbackIOContext* ctx, size_t count, int rowIndex) {
        // Checked before the loop indexes the buffers. The rows stay locked as long as the object
        // lives, which for the temporaries in OnSaveChannelRow is one call of WriteChannelPixels.
        if (count > ctx->vecExtraChannels.size()) ThrowQuorError(eErrInvalidParameter);
        for (size_t k = 0; k < count; ++k) {
            CRowIterator& extra = ctx->vecExtraChannels[k];
            m_rows.push_back(std::make_unique<CLockedConstRow>(&extra, rowIndex));
            if (!m_rows.back()->m_pRow) ThrowQuorError(eErrInvalidParameter);
            m_widths.push_back(static_cast<uint64_t>(std::max(extra.GetWidth(), 0)));
        }
    }
    size_t Count() const { return m_rows.size(); }
    // The byte of buffer k at x; 0 beyond its width.
    BYTE At(size_t k, uint64_t x) const { return x < m_widths[k] ? m_rows[k]->m_pRow[x] : 0; }

private:
    std::vector<std::unique_ptr<CLockedConstRow>> m_rows;
    std::vector<uint64_t> m_widths;
};

// Writes one kit channel row from the locked rows: `colour` samples of
// `sampleBytes` each from the buffer pixel at the positions of `order`, then
// one sample from each extra buffer, widened to 16 bits for 16-bit rows.
void WriteChannelPixels(BYTE* out, DWORD bytes, const BYTE* in, uint64_t width, const int* order, int colour,
                        int sampleBytes, int inPixelBytes, const CExtraRows& extras) {
    // Three 16-bit colours with two extras take (3 + 2) * 2 = 10 bytes. Dividing the kit's row
    // length by this leaves out a pixel that would not fit whole.
    const uint64_t outPixelBytes = static_cast<uint64_t>(colour + extras.Count()) * sampleBytes;
    const uint64_t pixels = std::min<uint64_t>(width, bytes / outPixelBytes);
    for (uint64_t x = 0; x < pixels; ++x) {
        BYTE* o = out + x * outPixelBytes;
        const BYTE* p = in + x * inPixelBytes;
        // The order 2, 1, 0 turns a blue-first buffer pixel into a red-first kit pixel.
        for (int c = 0; c < colour; ++c) std::memcpy(o + c * sampleBytes, p + order[c] * sampleBytes, sampleBytes);
        o += colour * sampleBytes;
        for (size_t k = 0; k < extras.Count(); ++k) {
            const BYTE v = extras.At(k, x);
            // Repeating the byte covers the full 16-bit range: 255 becomes 65535 and 0xAB becomes
            // 0xABAB.
            if (sampleBytes == 2) StoreLE16(o + 2 * k, static_cast<uint32_t>(v << 8) + v);
            else o[k] = v;
        }
    }
}

}  // namespace

QuorErrorCode SaveImageThroughCallbacks(SCallbackIOContext* ctx) {
    if (!IsCallbackIOContext(ctx)) return eErrInvalidParameter;
    if (!std::memchr(ctx->szPath, 0, sizeof(ctx->szPath)) || !ctx->szPath[0]) return eErrInvalidParameter;
    CImageGearFormat format;
    format.FileFormatToImageGear(ctx->nFileFormat);
    int kitFormat = format.m_nFormat;
    if (kitFormat == kit::kFormatTiff && ctx->pImageInfo) {
        const SEncodeParms& parms = ctx->pImageInfo->oEncodeParms;
        if (parms.nCompression == 10) kitFormat = 0x80028;
        // Tested last, so Exif overrides the format chosen for compression 10.
        if (parms.bSaveExif) kitFormat = kit::kFormatTiffExif;
    }
    const bool alpha = ctx->oAlpha.HasStorage();
    // Transparency of a TIFF takes the channel save as well: the DIB rows
    // carry the colour only, and the alpha would be lost.
    const bool channels = (ctx->nBitsPerChannel == 16 && TakesSixteenBitSamples(ctx->nFileFormat)) || WantsCmyk(ctx) ||
                          (alpha && (ctx->nFileFormat == eFormatTGA || ctx->nFileFormat == eFormat47 ||
                                     ctx->nFileFormat == eFormatTIFF));
    // Both flags are reset because FailureOf reads them and an earlier run with this context may
    // have left them set.
    ctx->bCancelled = false;
    ctx->bOutOfMemory = false;
    try {
        CQFileDisk file;
        file.SetFilePathname(ctx->szPath);
        COutputFile output(file);
        int result = 0;
        {
            // The name is asked from the file object after the output has been set up. The block
            // closes the descriptor before Commit runs, and a return ahead of that call leaves the
            // output uncommitted.
            CWriteDescriptor fd(file.GetFilePathname());
            if (fd.Get() < 0) return eErrFileCreate;
            // The callbacks belong in pairs: OnSaveDibInfo with OnSaveChannelRow, OnSaveDibHeader
            // with OnSaveRow. Mixing them would announce one layout and write another.
            result = channels ? IG_save_FD_CB_ex(fd.Get(), 1, 1, kitFormat, reinterpret_cast<KitSaveRowFn>(OnSaveChannelRow),
                                                 reinterpret_cast<KitSaveDescFn>(OnSaveDibInfo), ctx)
                              : KitSaveDibCallbacks(fd.Get(), 1, 1, kitFormat, reinterpret_cast<KitSaveRowFn>(OnSaveRow),
                                                    reinterpret_cast<KitSaveDibHeaderFn>(OnSaveDibHeader), ctx);
        }
        if (result != 0) {
            ++ctx->nErrorCount;
            return FailureOf(ctx);
        }
        output.Commit();
        return eErrNone;
    } catch (const CQException& e) {
        // An exception that carries no error code must still not read as success.
        return e.GetCode() != eErrNone ? e.GetCode() : eErrFileWrite;
    } catch (const std::bad_alloc&) {
        return eErrOutOfMemory;
    }
}

int OnSaveDibHeader(SCallbackIOContext* ctx, BITMAPINFOHEADER* header, RGBQUAD* palette) {
    if (!IsCallbackIOContext(ctx) || !header) return 1;
    try {
        const CRowIterator& image = ctx->oImage;
        const EPixelFormat f = image.m_eAccessFormat;
        const int b = image.GetBitsPerPixel();
        const int w = image.GetWidth(), h = image.GetHeight();
        *header = BITMAPINFOHEADER{};
        header->biSize = 40;
        header->biWidth = w;
        header->biHeight = h;
        header->biPlanes = 1;
        header->biBitCount = static_cast<WORD>(b);
        header->biCompression = 0;
        // Rows are rounded up to 4 bytes in 64-bit arithmetic: 10 pixels of 24 bits are 240 bits,
        // which makes 8 units of 32 bits or 32 bytes a row. Negative dimensions count as 0.
        header->biSizeImage = static_cast<DWORD>((static_cast<uint64_t>(b) * static_cast<uint64_t>(std::max(w, 0)) + 31) /
                                                 32 * static_cast<uint64_t>(std::max(h, 0)) * 4);
        header->biXPelsPerMeter = 3600;
        header->biYPelsPerMeter = 3600;
        const bool indexed = f == ePixelIndexed1 || f == ePixelIndexed4 || f == ePixelIndexed8 || f == ePixelIndexedAlpha8;
        const bool grey8 = f == ePixelGrey8 || f == ePixelGreyAlpha8;
        // Indexed formats get 2, 16 or 256 entries by depth, the two grey formats 256 and the
        // others none; the kit's palette must have room for that many.
        const int entries = indexed ? 1 << (f == ePixelIndexed1 ? 1 : f == ePixelIndexed4 ? 4 : 8) : grey8 ? 256 : 0;
        header->biClrUsed = static_cast<DWORD>(entries);
        header->biClrImportant = static_cast<DWORD>(entries);
        if (entries > 0 && palette) {
            const RGBQUAD* own = indexed ? image.GetPalette() : nullptr;
            const int ownEntries = own ? std::clamp(image.GetPaletteEntryCount(), 0, entries) : 0;
            for (int i = 0; i < entries; ++i) {
                const BYTE level = static_cast<BYTE>(i);
                // An indexed image with too short a palette is filled up with black, so no entry
                // is left unset. Grey formats get the ramp that IsGreyRamp recognises on loading.
                palette[i] = i < ownEntries ? own[i] : indexed ? RGBQUAD{0, 0, 0, 0} : RGBQUAD{level, level, level, 0};
            }
        }
        if (ctx->pStatus) ctx->pStatus->SetTotal(h);
        return 0;
    } catch (...) {
        NoteFailure(ctx);
        AddKitError(kSiteSaveHeaderException);
        return 1;
    }
}

int OnSaveRow(SCallbackIOContext* ctx, BYTE* row, int rowIndex, DWORD bytes) {
    if (!IsCallbackIOContext(ctx)) return 1;
    return RunRowCallback(ctx, rowIndex, kSiteSaveRowCancel, kSiteSaveRowException, [&] {
        // DIB rows go out as the buffer stores them, so OnSaveDibHeader must announce exactly the
        // buffer's depth.
        CLockedConstRow source(&ctx->oImage, rowIndex);
        if (!source.m_pRow || !row) ThrowQuorError(eErrInvalidParameter);
        // Never more than the kit's row holds, nor more than the buffer's row.
        std::memcpy(row, source.m_pRow, static_cast<size_t>(std::min<uint64_t>(bytes, RowBytesOf(ctx->oImage))));
        return true;
    });
}

// Tells the kit the channel layout of the rows to come, which has to agree with what
// OnSaveChannelRow writes for the same format. A TIFF from an RGB24 buffer with alpha and two
// extra buffers is announced with 5 channels, and the row callback writes 3 colours and 2 extras.
int OnSaveDibInfo(SCallbackIOContext* ctx, HIGDIBINFO* info) {
    if (!IsCallbackIOContext(ctx)) return 1;
    try {
        const EPixelFormat f = ctx->oImage.m_eAccessFormat;
        const bool alpha = ctx->oAlpha.HasStorage();
        const bool alphaGrey = alpha && ctx->oAlpha.m_eAccessFormat == ePixelGrey8;
        // Two counts are in play: e is the number the context states, v the number of buffers that
        // exist. Both are capped at kMaxChannels before they enter a channel count.
        const int e = static_cast<int>(std::min<uint32_t>(ctx->nExtraChannels, kMaxChannels));
        const int v = static_cast<int>(std::min<size_t>(ctx->vecExtraChannels.size(), kMaxChannels));
        const bool tiff = ctx->nFileFormat == eFormatTIFF;
        const bool cmyk = WantsCmyk(ctx);
        // These defaults stay for a colour row without alpha, which is three channels of 8 bits.
        int space = 1, channels = 3, depth = 8;
        switch (f) {
            case ePixelGrey8:
                if (alphaGrey && tiff) space = e < 2 ? 0x202 : 0x602, channels = e + 1;
                else if (alphaGrey) space = 0x102, channels = 2;
                else space = 2, channels = 1;
                break;
            case ePixelRGB24:
                if (alpha && tiff) space = v == 1 ? 0x201 : v > 1 ? 0x601 : 1, channels = v + 3;
                else if (alpha) space = 0x101, channels = v + 3;
                break;
            case ePixelRGBA32:
                // When CMYK is asked for, the pixel holds four inks and the extras come on top: e
                // = 2 gives 6 channels.
                if (cmyk) space = e <= 0 ? 9 : 0x409, channels = e > 0 ? e + 4 : 4;
                else space = 1, channels = 0;
                break;
            case ePixelGrey16:
                depth = 16;
                if (alphaGrey) space = e < 2 ? 0x202 : 0x602, channels = e + 1;
                else space = 2, channels = 1;
                break;
            case ePixelGreyAlpha16: space = 1, channels = 2, depth = 16; break;
            case ePixelRGB48:
                depth = 16;
                if (alphaGrey) space = e < 2 ? 0x201 : 0x601, channels = e + 3;
                break;
            case ePixelRGBA64: space = cmyk ? 9 : 0x101, channels = 4, depth = 16; break;
            default: break;
        }
        // One depth for each channel; the max keeps the list from being empty.
        const std::vector<int> depths(static_cast<size_t>(std::max(channels, 1)), depth);
        const int errors = IG_DIB_info_create(info, ctx->oImage.GetWidth(), ctx->oImage.GetHeight(), space, channels,
                                              depths.data());
        if (errors > 0) ShowImageGearError(errors, true);
        if (ctx->pStatus) ctx->pStatus->SetTotal(ctx->oImage.GetHeight());
        return 0;
    } catch (...) {
        NoteFailure(ctx);
        AddKitError(kSiteSaveInfoException);
        return 1;
    }
}

int OnSaveChannelRow(SCallbackIOContext* ctx, BYTE* row, int rowIndex, DWORD bytes) {
    if (!IsCallbackIOContext(ctx)) return 1;
    // A cancel or a row that cannot be written stops the kit: an unwritten
    // row would otherwise go into the file as if it were the image's.
    return RunRowCallback(ctx, rowIndex, kSiteSaveChannelCancel, kSiteSaveChannelException, [&] {
        CLockedConstRow source(&ctx->oImage, rowIndex);
        if (!source.m_pRow || !row) ThrowQuorError(eErrInvalidParameter);
        const BYTE* in = source.m_pRow;
        const uint64_t width = static_cast<uint64_t>(std::max(ctx->oImage.GetWidth(), 0));
        const bool alpha = ctx->oAlpha.HasStorage();
        const size_t e = ctx->nExtraChannels;
        // Bound for the rows that are copied as a block, within both the kit's row and the
        // buffer's.
        const uint64_t plain = std::min<uint64_t>(bytes, RowBytesOf(ctx->oImage));
        // Positions of the kit's samples within a buffer pixel: kRgba swaps red and blue and
        // leaves the fourth in place, kInk keeps the order.
        static constexpr int kGrey[] = {0}, kRgb[] = {2, 1, 0}, kRgba[] = {2, 1, 0, 3}, kInk[] = {0, 1, 2, 3};
        switch (ctx->oImage.m_eAccessFormat) {
            case ePixelGrey8:
                // Without alpha the grey row is the kit's row; left unwritten it would save as black.
                if (alpha) WriteChannelPixels(row, bytes, in, width, kGrey, 1, 1, 1, CExtraRows(ctx, e, rowIndex));
                else std::memcpy(row, in, static_cast<size_t>(plain));
                break;
            case ePixelRGB24:
                // Without alpha no extras are written, matching the 3 channels OnSaveDibInfo
                // announces; with alpha the number of existing buffers counts, as v does there.
                WriteChannelPixels(row, bytes, in, width, kRgb, 3, 1, 3,
                                   CExtraRows(ctx, alpha ? ctx->vecExtraChannels.size() : 0, rowIndex));
                break;
            case ePixelRGBA32:
                // With extras the samples have to be interleaved pixel by pixel; inks alone can be
                // copied as a block.
                if (e > 0) WriteChannelPixels(row, bytes, in, width, kInk, 4, 1, 4, CExtraRows(ctx, e, rowIndex));
                else std::memcpy(row, in, static_cast<size_t>(plain));
                break;
            case ePixelGrey16:
                // The extras are read as bytes and widened, since WriteChannelPixels writes one
                // sample size throughout a row.
                if (alpha) WriteChannelPixels(row, bytes, in, width, kGrey, 1, 2, 2, CExtraRows(ctx, e, rowIndex));
                else std::memcpy(row, in, static_cast<size_t>(plain));
                break;
            case ePixelGreyAlpha16: std::memcpy(row, in, static_cast<size_t>(plain)); break;
            case ePixelRGBA64:
                // Ink rows are C, M, Y, K already; colour rows hold blue first.
                if (WantsCmyk(ctx)) std::memcpy(row, in, static_cast<size_t>(plain));
                else WriteChannelPixels(row, bytes, in, width, kRgba, 4, 2, 8, CExtraRows(ctx, 0, rowIndex));
                break;
            case ePixelRGB48:
                // The stated count is used here, as in OnSaveDibInfo for this format; CExtraRows
                // throws if fewer buffers exist.
                WriteChannelPixels(row, bytes, in, width, kRgb, 3, 2, 6, CExtraRows(ctx, alpha ? e : 0, rowIndex));
                break;
            // Stops the save instead of letting a row through that nothing has filled.
            default: ThrowQuorError(eErrUnsupportedPixelFormat);
        }
        return true;
    });
}
