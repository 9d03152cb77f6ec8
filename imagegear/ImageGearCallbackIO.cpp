#include "imagegear/ImageGearCallbackIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "imagegear/CameraRaw.h"
#include "platform/limits/CheckedSize.h"
#include "platform/progress/StatusControl.h"

using namespace callback_io;

namespace {

constexpr char kMagicImage[4] = {'Q', 'I', 'm', 'g'};
constexpr char kMagicStream[4] = {'S', 't', 'r', 'm'};

void AddKitError(int site) { KitErrorRecordAdd(kModule, site, -1, 0, 0); }

// The file the kit reads, open for the driver call.
class CReadDescriptor {
public:
    explicit CReadDescriptor(const char* path) : m_fd(open(path, O_RDONLY | O_CLOEXEC)) {}
    ~CReadDescriptor() {
        if (m_fd >= 0) close(m_fd);
    }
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
        IG_fltr_ICC_callback_set(info ? &info->oEncodeParms : nullptr, OnIccProfile, nullptr, nullptr);
    }
    ~CIccCallbackScope() { IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr); }
    CIccCallbackScope(const CIccCallbackScope&) = delete;
    CIccCallbackScope& operator=(const CIccCallbackScope&) = delete;
};

// Checks context and path, opens the file, installs the ICC callback and runs
// `load` with the descriptor; the result as the drivers answer it.
template <class Load>
QuorErrorCode RunDriver(SCallbackIOContext* ctx, Load&& load) {
    if (!IsCallbackIOContext(ctx)) return eErrInvalidParameter;
    if (!std::memchr(ctx->szPath, 0, sizeof(ctx->szPath)) || !ctx->szPath[0]) return eErrInvalidParameter;
    ctx->bCancelled = false;
    bool failed;
    {
        CReadDescriptor file(ctx->szPath);
        if (file.Get() < 0) return static_cast<QuorErrorCode>(222);
        CIccCallbackScope icc(ctx->pImageInfo);
        failed = !load(file.Get());
    }
    if (!failed) return eErrNone;
    ++ctx->nErrorCount;
    // What a failed load made is not an image; nothing of it stays.
    ctx->FreeBuffers();
    return ctx->bCancelled ? eErrUserAbort : eErrFileRead;
}

// Ticks the progress on every tenth row; true when the user cancelled.
bool TickCancelled(SCallbackIOContext* ctx, int row) {
    if (!ctx->pStatus || row % 10 != 0) return false;
    if (!ctx->pStatus->SetProgress(row + 1)) return false;
    ctx->bCancelled = true;
    return true;
}

// Runs a row callback's body (false: it stopped the kit and said why), then
// the progress tick; a cancel or any failure stops the kit with its entry.
template <class Body>
int RunRowCallback(SCallbackIOContext* ctx, int rowIndex, int cancelSite, int failureSite, Body&& body) {
    try {
        if (!body()) return 1;
        if (!TickCancelled(ctx, rowIndex)) return 0;
        AddKitError(cancelSite);
        return 1;
    } catch (...) {
        AddKitError(failureSite);
        return 1;
    }
}

void Require(const CErrorAutoThrow& result) { result.ThrowIfError(); }

bool IsGreyRamp(const RGBQUAD* palette, int entries) {
    if (!palette || entries != 256) return false;
    for (int i = 0; i < 256; ++i)
        if (palette[i].rgbBlue != i || palette[i].rgbGreen != i || palette[i].rgbRed != i) return false;
    return true;
}

// The camera-raw record of a context whose image is a filter mosaic, or null.
SCameraRawData* RawRecordOf(SCallbackIOContext* ctx) {
    if (!ctx->pImageInfo || ctx->pImageInfo->oCameraRawData.wCFARepeatDim1 == 0) return nullptr;
    return &ctx->pImageInfo->oCameraRawData;
}

// A text field of the record up to its terminator or its end.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Settles the camera matrix, its white and the white balance before the first row.
void PrepareRawDevelopment(SCameraRawData& raw, int bitsPerSample) {
    raw.nBitsPerSample = static_cast<uint32_t>(bitsPerSample);
    bool settled = false;
    if (raw.wColorMatrix1Count == 9 || raw.wColorMatrix2Count == 9)
        settled = InterpolateColorMatrix(raw.adColorMatrix1, raw.wCalibrationIlluminant1, raw.adColorMatrix2,
                                         raw.wCalibrationIlluminant2, raw.adCameraMatrix, &raw.dReferenceWhiteX,
                                         &raw.dReferenceWhiteY, &raw.dReferenceWhiteZ, &raw.dReferenceTemperature);
    if (!settled) {
        const std::string make = FieldText(raw.szMake, sizeof(raw.szMake));
        const std::string model = FieldText(raw.szModel, sizeof(raw.szModel));
        const SCameraColorView* entry = GetCameraColorEntry(make.c_str(), model.c_str());
        if (entry) {
            if (entry->pX) raw.dReferenceWhiteX = *entry->pX;
            if (entry->pY) raw.dReferenceWhiteY = *entry->pY;
            if (entry->pZ) raw.dReferenceWhiteZ = *entry->pZ;
            if (entry->pTemperature) raw.dReferenceTemperature = *entry->pTemperature;
            if (entry->pMatrix) std::copy(entry->pMatrix, entry->pMatrix + 12, raw.adCameraMatrix);
        }
    }
    raw.wCameraMatrixCount = 9;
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
    if (raw.wCFARepeatDim0 == 0 || raw.wCFARepeatDim1 == 0) return false;
    if (static_cast<uint32_t>(raw.wCFARepeatDim0) * raw.wCFARepeatDim1 > 16) return false;
    if (raw.wCFAColorCount != 3 && raw.wCFAColorCount != 4) return false;
    if ((raw.bCFAHasRGB != 0) == (raw.bCFAHasCMY != 0)) return false;
    return raw.wCFAColorCount != 4 || raw.nCFAFourthColor != 7;
}

uint64_t RowBytesOf(const CRowIterator& buffer) {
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
      bCancelled(false) {
    std::memcpy(dwMagicImage, kMagicImage, 4);
    std::memcpy(dwMagicStream, kMagicStream, 4);
}

bool SCallbackIOContext::SetPath(const char* path) {
    if (!path) return false;
    const size_t length = strnlen(path, sizeof(szPath));
    if (length >= sizeof(szPath)) return false;
    std::memset(szPath, 0, sizeof(szPath));
    std::memcpy(szPath, path, length);
    return true;
}

void SCallbackIOContext::FreeBuffers() {
    vecPages.clear();
    vecExtraChannels.clear();
    oAlpha.Destroy();
    oImage.Destroy();
}

bool IsCallbackIOContext(const SCallbackIOContext* ctx) {
    return ctx && std::memcmp(ctx->dwMagicImage, kMagicImage, 4) == 0 &&
           std::memcmp(ctx->dwMagicStream, kMagicStream, 4) == 0;
}

DWORD OnIccProfile(void* priv, const BYTE* data, DWORD length) {
    auto* parms = static_cast<SEncodeParms*>(priv);
    if (!parms || !data || length == 0) return 0;
    BYTE* copy = new (std::nothrow) BYTE[length];
    if (!copy || !parms->aProfileData.Attach(copy)) {
        parms->nProfileSize = 0;
        return 0;
    }
    std::memcpy(copy, data, length);
    parms->nProfileSize = length;
    return length;
}

// ---- One image through DIB rows ------------------------------------------------------

QuorErrorCode LoadImageThroughCallbacks(SCallbackIOContext* ctx) {
    return RunDriver(ctx, [ctx](int fd) {
        return KitLoadDibCallbacks(fd, 0, 1, 1, reinterpret_cast<KitLoadRowFn>(OnLoadRow),
                                   reinterpret_cast<KitLoadDibInfoFn>(OnLoadDibInfo), ctx) == 0;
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
        ctx->oDibInfo = *header;
        EPixelFormat format = ePixelNone;
        switch (header->biCompression) {
            case 0: case 3: case 500: case 501: case 502: case 503: case 504: case 1024: {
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
            const int depthEntries = 1 << std::min<int>(header->biBitCount, 8);
            paletteEntries = header->biClrUsed ? static_cast<int>(std::min<DWORD>(header->biClrUsed, 256)) : depthEntries;
        }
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
        if (GetFormatBitsPerPixel(ctx->oImage.m_eNativeFormat) == 48) {
            // A mosaic of 9- to 16-bit samples: each sample, held to its depth, in all three channels.
            const int depth = ctx->oDibInfo.biBitCount;
            if (depth < 9 || depth > 16 || ctx->oImage.GetBitsPerPixel() != 48) {
                AddKitError(kSiteRawDepth);
                return false;
            }
            const SCameraRawData* raw = RawRecordOf(ctx);
            if (!raw || !IsUsableFilterArray(*raw)) {
                AddKitError(kSiteRawPattern);
                return false;
            }
            CLockedRow target(&ctx->oImage, rowIndex);
            if (!target.m_pRow || !row) ThrowQuorError(eErrInvalidParameter);
            const uint32_t top = (1u << depth) - 1;
            const uint64_t pixels = std::min<uint64_t>(static_cast<uint64_t>(ctx->oImage.GetWidth()), bytes / 2);
            for (uint64_t x = 0; x < pixels; ++x) {
                const uint32_t sample = std::min<uint32_t>(row[2 * x] | (row[2 * x + 1] << 8), top);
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
        for (ctx->nCurrentPage = 1; ctx->nCurrentPage <= ctx->nPageCount; ++ctx->nCurrentPage) {
            const int result = IG_load_FD_CB_ex(fd, 0, static_cast<int>(ctx->nCurrentPage), 0,
                                                reinterpret_cast<KitLoadRowFn>(OnLoadPageRow),
                                                reinterpret_cast<KitLoadDescFn>(OnLoadPageInfo), ctx);
            // A page that failed is not forgotten because a later one loaded.
            if (result != 0) ok = false;
            if (ctx->bCancelled) break;
        }
        return ok;
    });
}

int OnLoadPageInfo(SCallbackIOContext* ctx, HIGDIBINFO info) {
    if (!IsCallbackIOContext(ctx)) return 1;
    try {
        ctx->nExtraChannels = 0;
        ctx->nPageFirstExtra = static_cast<uint32_t>(ctx->vecExtraChannels.size());
        const int h = IG_DIB_height_get(info);
        const int w = IG_DIB_width_get(info);
        const int n = IG_DIB_channel_count_get(info);
        if (n < 1 || n > kMaxChannels) return 1;
        std::vector<int> d(static_cast<size_t>(n), 0);
        if (IG_DIB_channel_depths_get(info, n, d.data()) != 0) return 1;
        ctx->vecChannelDepths = d;
        const int cs = IG_DIB_colorspace_get(info) & 0xFF;
        if (ctx->pStatus) ctx->pStatus->SetTotal(h);
        ctx->nBitsPerChannel = static_cast<uint32_t>(std::max(d[0], 0));
        const bool uniform = std::all_of(d.begin(), d.end(), [&](int v) { return v == d[0]; });
        const bool rgb = cs == kit::kColorRgb, grey = cs == kit::kColorGrey, cmyk = cs == kit::kColorCmyk,
                   indexed = cs == kit::kColorIndexed;

        EPixelFormat f = ePixelNone;
        int e = 0;
        bool makeExtras = true;  // e buffers for the extra channels
        EPixelFormat alpha = ePixelNone;
        if (uniform && d[0] == 16) {
            if (n == 1) f = ePixelGrey16;
            else if (rgb) f = ePixelRGB48, e = n - 3;
            else if (cmyk) f = ePixelRGBA32, e = n - 4, ctx->oDibInfo.biCompression = kCmykCompression;
            else if (grey) f = ePixelGrey16, e = n - 1;
        } else if (uniform && d[0] >= 9 && d[0] <= 15) {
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
            if (indexed) f = d[0] == 1 ? ePixelIndexed1 : d[0] == 4 ? ePixelIndexed4 : ePixelIndexed8, e = n - 1;
            else if (rgb) f = ePixelRGB24, e = n - 3;
        }
        // Fewer channels than the colour space needs: no image.
        if (e < 0) f = ePixelNone, e = 0;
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
            const size_t index = ctx->nCurrentPage ? ctx->nCurrentPage - 1 : ctx->vecPages.size();
            if (ctx->vecPages.size() <= index) ctx->vecPages.resize(index + 1);
            target = &ctx->vecPages[index];
        }
        if (indexedFormat) {
            const int length = std::clamp(IG_DIB_palette_length_get(info), 0, 256);
            const RGBQUAD* kitPalette = IG_DIB_palette_pointer_get(info);
            std::vector<RGBQUAD> palette(kitPalette && length ? kitPalette : nullptr,
                                         kitPalette && length ? kitPalette + length : nullptr);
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
        const BYTE* p = m_pRow + x * m_nPixelBytes + m_offsets[c];
        return m_sizes[c] == 2 ? static_cast<uint32_t>(p[0] | (p[1] << 8)) : p[0];
    }
    // Its top 8 bits: the high byte of a 16-bit sample.
    uint8_t Sample8(uint64_t x, size_t c) const {
        const BYTE* p = m_pRow + x * m_nPixelBytes + m_offsets[c];
        return m_sizes[c] == 2 ? p[1] : p[0];
    }

private:
    const BYTE* m_pRow;
    std::vector<uint32_t> m_offsets;
    std::vector<uint32_t> m_sizes;
    uint32_t m_nPixelBytes = 0;
    uint64_t m_nPixels = 0;
};

void Put16(BYTE* p, uint32_t v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

// Colour samples of a pixel in a buffer of this depth.
size_t ColourChannelsOf(int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 24: case 48: return 3;
        case 32: return 4;
        default: return 1;
    }
}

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
        const uint32_t top = (1u << depth) - 1;
        const bool stretch = target.m_eNativeFormat == ePixelGrey8;
        const uint64_t pixels = std::min<uint64_t>(width, static_cast<uint64_t>(bytes) * 8 / depth);
        for (uint64_t x = 0; x < pixels; ++x) {
            const uint64_t bit = x * depth;
            const uint32_t v = (row[bit / 8] >> (8 - depth - bit % 8)) & top;
            t.m_pRow[x] = static_cast<BYTE>(stretch ? v * 255 / top : v);
        }
        return;
    }
    // Plain copies: a buffer without alpha whose rows are the kit's rows.
    if (!hasAlpha && (bits == 4 || bits == 8 || bits == 16 || bits == 1)) {
        std::memcpy(t.m_pRow, row, static_cast<size_t>(std::min<uint64_t>(bytes, rowBytes)));
        return;
    }

    // Only this page's extra buffers take samples; earlier pages keep theirs.
    std::vector<CRowIterator*> extras;
    for (size_t k = ctx->nPageFirstExtra; k < ctx->vecExtraChannels.size(); ++k)
        extras.push_back(&ctx->vecExtraChannels[k]);
    std::vector<std::unique_ptr<CLockedRow>> extraRows;
    for (CRowIterator* extra : extras) {
        extraRows.push_back(std::make_unique<CLockedRow>(extra, rowIndex));
        if (!extraRows.back()->m_pRow) ThrowQuorError(eErrInvalidParameter);
    }
    CLockedRow a(hasAlpha ? &ctx->oAlpha : nullptr, rowIndex);
    if (hasAlpha && !a.m_pRow) ThrowQuorError(eErrInvalidParameter);
    const bool alpha16 = hasAlpha && ctx->oAlpha.GetBitsPerPixel() == 16;

    const CChannelRow source(row, bytes, ctx->vecChannelDepths);
    // A pixel whose samples the description does not promise is not read.
    const size_t colour = ColourChannelsOf(bits);
    if (source.Channels() < colour + (alpha16 ? 1 : extras.size())) ThrowQuorError(eErrInvalidParameter);
    const uint64_t pixels = std::min(source.Pixels(), width);

    auto spreadExtras = [&](uint64_t x, size_t first) {
        for (size_t k = 0; k < extras.size(); ++k)
            if (x < static_cast<uint64_t>(extras[k]->GetWidth())) extraRows[k]->m_pRow[x] = source.Sample8(x, first + k);
    };

    switch (bits) {
        case 1:
        case 4: {
            // Indices one byte each; packed into the buffer's row afterwards.
            const int per = bits == 1 ? 8 : 2;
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
                Put16(t.m_pRow + 2 * x, source.Sample(x, 0));
                if (alpha16 && x < static_cast<uint64_t>(ctx->oAlpha.GetWidth()))
                    Put16(a.m_pRow + 2 * x, source.Sample(x, 1));
                spreadExtras(x, 1);
            }
            break;
        case 24: {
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
                for (size_t c = 0; c < 4; ++c) p[c] = source.Sample8(x, c);
                spreadExtras(x, 4);
            }
            break;
        case 48: {
            const unsigned s = depth >= 9 && depth <= 15 ? 16 - depth : 0;
            for (uint64_t x = 0; x < pixels; ++x) {
                BYTE* p = t.m_pRow + 6 * x;
                Put16(p, (source.Sample(x, 2) << s) & 0xFFFF);
                Put16(p + 2, (source.Sample(x, 1) << s) & 0xFFFF);
                Put16(p + 4, (source.Sample(x, 0) << s) & 0xFFFF);
                if (alpha16) {
                    if (x < static_cast<uint64_t>(ctx->oAlpha.GetWidth()))
                        Put16(a.m_pRow + 2 * x, (source.Sample(x, 3) << s) & 0xFFFF);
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
        CRowIterator* target = &ctx->oImage;
        if (ctx->nPageCount > 1) {
            if (ctx->nCurrentPage < 1 || ctx->nCurrentPage > ctx->vecPages.size()) ThrowQuorError(eErrInvalidParameter);
            target = &ctx->vecPages[ctx->nCurrentPage - 1];
        }
        SpreadPageRow(ctx, *target, row, rowIndex, bytes);
        return true;
    });
}
