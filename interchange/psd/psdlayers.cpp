// The layer and mask information of a PSD file: the layer records, each
// layer's channels decoded into planes, the planes built into the image,
// transparency and mask a host takes, and the layers delivered.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/pixels/AllocateDib.h"
#include "framework/files/FileGuards.h"
#include "interchange/psd/psdr.h"
#include "platform/limits/CheckedSize.h"
#include "platform/progress/StatusControl.h"

namespace psd {
namespace {

int64_t Width(const RECT& r) { return int64_t(r.right) - r.left; }
int64_t Height(const RECT& r) { return int64_t(r.bottom) - r.top; }
bool IsEmpty(const RECT& r) { return Width(r) <= 0 || Height(r) <= 0; }

// Rectangles come as top, left, bottom, right.
RECT ReadRect(SPsdCursor& c) {
    RECT r;
    r.top = c.I32();
    r.left = c.I32();
    r.bottom = c.I32();
    r.right = c.I32();
    return r;
}

void ReadKey(SPsdCursor& c, char key[5]) {
    c.Take(reinterpret_cast<uint8_t*>(key), 4);
    key[4] = 0;
}

// Where a builder puts its plane: the canvas size and the plane's corner in it.
struct SCanvas {
    int64_t nWidth = 0, nHeight = 0;
    int64_t nX = 0, nY = 0;
    RECT rcAfter{};
};

SCanvas CanvasOf(int placement, const RECT& rect, int64_t planeWidth, int64_t planeHeight, int32_t width,
                 int32_t height) {
    SCanvas c;
    switch (placement) {
        case 1:
            c.nWidth = width;
            c.nHeight = height;
            c.nX = rect.left;
            c.nY = rect.top;
            c.rcAfter = RECT{0, 0, width, height};
            break;
        case 2:
            c.nWidth = planeWidth;
            c.nHeight = planeHeight;
            c.rcAfter = rect;
            break;
        case 3: {
            const int64_t left = std::min<int64_t>(0, rect.left), top = std::min<int64_t>(0, rect.top);
            const int64_t right = std::max<int64_t>(width, rect.right), bottom = std::max<int64_t>(height, rect.bottom);
            c.nWidth = right - left;
            c.nHeight = bottom - top;
            c.nX = rect.left - left;
            c.nY = rect.top - top;
            c.rcAfter = RECT{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
            break;
        }
        default:
            ThrowQuorError(eErrInvalidParameter);
    }
    return c;
}

// A new DIB of the canvas, every pixel byte `fill`; empty for a canvas without pixels.
CLockedBlock AllocateCanvas(const SCanvas& c, uint16_t bits, uint8_t fill, QmmHandle& out) {
    if (c.nWidth <= 0 || c.nHeight <= 0) {
        out = QMM_NULL;
        return CLockedBlock();
    }
    if (!IsImageSizeAllowed(c.nWidth, c.nHeight, bits)) ThrowQuorError(eErrPsdInvalid);
    QmmHandle dib;
    const CErrorAutoThrow made = AllocateDib(int32_t(c.nWidth), int32_t(c.nHeight), bits, fill, dib);
    if (made != eErrNone) ThrowQuorError(made);
    CLockedBlock block = CLockedBlock::Lock(dib);
    out = std::move(dib);
    return block;
}

uint32_t TableBytes(uint16_t bits) { return bits <= 8 ? 4u << bits : 0; }

// Canvas row y (from the top) of a locked DIB.
uint8_t* CanvasRow(CLockedBlock& block, const SCanvas& c, uint16_t bits, int64_t y) {
    const uint64_t stride = AlignedRowBytes(c.nWidth, bits);
    return block.Data() + 40 + TableBytes(bits) + uint64_t(c.nHeight - 1 - y) * stride;
}

// The columns and rows of a plane that land inside its canvas; none without a canvas.
struct SWindow {
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
SWindow InsideOf(const SCanvas& c, const SPsdPlane& plane, const CLockedBlock& canvas) {
    SWindow w;
    if (!canvas.Data()) return w;
    w.x0 = std::max<int64_t>(0, -c.nX);
    w.x1 = std::min<int64_t>(plane.nWidth, c.nWidth - c.nX);
    w.y0 = std::max<int64_t>(0, -c.nY);
    w.y1 = std::min<int64_t>(plane.nHeight, c.nHeight - c.nY);
    return w;
}

bool IsEightBitPlane(const SPsdPlane* p) { return p && p->Decoded() && p->wBits == 8; }

// The plane as a DIB of its own size and depth; empty when it has no pixels.
QmmHandle PlaneToDib(const SPsdPlane& plane) {
    QmmHandle out;
    const SCanvas c = CanvasOf(2, RECT{}, plane.nWidth, plane.nHeight, 0, 0);
    CLockedBlock block = AllocateCanvas(c, plane.wBits, 0, out);
    for (int64_t y = 0; block.Data() && y < c.nHeight; ++y)
        std::memcpy(CanvasRow(block, c, plane.wBits, y), &plane.rows[size_t(y) * plane.RowBytes()], plane.RowBytes());
    return out;
}

// The section share of the progress bar, one step a channel and one a layer.
struct SLayerProgress {
    CStatusControl* pStatus = nullptr;
    int nStart = 0, nEnd = 0;
    uint64_t nSteps = 0, nDone = 0;

    void Step() {
        if (!pStatus || nSteps == 0) return;
        ++nDone;
        const int percent = nStart + static_cast<int>(int64_t(nEnd - nStart) * int64_t(nDone) / int64_t(nSteps));
        if (pStatus->SetProgress(percent)) ThrowQuorError(eErrUserAbort);
    }
};

// What the layers of one section hold: each buffer as a DIB from its build to
// its layer's delivery, and as the banded storage the host is handed (the
// row buffers' blocks, 64 KB at least, whatever the pixels). They may add up
// to what the file's size justifies or, as PSD places masks on the whole
// document, to what covering the document with every layer's image,
// transparency and mask takes (for a document whose composite the file can
// hold), never past the largest image the library builds. The plan of the
// records is checked before any pixel is built.
struct SBuildBudget {
    uint64_t nAllowed = 0;
    uint64_t nHeld = 0;

    static uint64_t Add(uint64_t a, uint64_t b) { return CheckedAdd(a, b, &a) ? a : UINT64_MAX; }
    static uint64_t Times(uint64_t a, uint64_t b) { return CheckedMul(a, b, &a) ? a : UINT64_MAX; }
    static uint64_t DibBytes(int64_t width, int64_t height, uint32_t bits) {
        if (width <= 0 || height <= 0) return 0;
        const uint64_t row = AlignedRowBytes(width, bits);
        if (row == 0) return UINT64_MAX;
        return Add(40 + (bits <= 8 ? 4ull << bits : 0), Times(row, uint64_t(height)));
    }
    // A buffer as built and, when `delivered`, as the host is handed it.
    static uint64_t BufferBytes(int64_t width, int64_t height, uint32_t bits, bool delivered) {
        // A size no image may have is refused by the build itself.
        if (!IsImageSizeAllowed(width, height, bits)) return 0;
        uint64_t bytes = DibBytes(width, height, bits);
        if (!delivered) return bytes;
        const uint64_t bands = width <= kMaxImageSide && height <= kMaxImageSide
                                   ? CRowIterator::StorageBytes(int(width), int(height), int(bits))
                                   : 0;
        return bands ? Add(bytes, bands) : UINT64_MAX;
    }

    static SBuildBudget For(uint64_t fileSize, uint32_t layers, int32_t width, int32_t height, uint16_t depth) {
        SBuildBudget b;
        const uint64_t fromFile = std::max(kMinDecodeBudget, Times(fileSize, kMaxBytesPerCodeByte));
        // A layer's image, transparency and mask over the document, as DIBs and as bands of as many bytes.
        const uint64_t covering = Times(2, Add(DibBytes(width, height, 24), Times(2, DibBytes(width, height, 8))));
        // The document's size counts only when the file can hold its composite,
        // one channel of it at the run-length code's best.
        const uint64_t rowBytes = (uint64_t(std::max(width, 0)) * std::max<uint16_t>(depth, 1) + 7) / 8;
        const uint64_t composite = Times(uint64_t(std::max(height, 0)), 2 + 2 * ((rowBytes + 127) / 128));
        const uint64_t fromDocument = fileSize >= composite ? std::min(kMaxImageBytes, Times(layers, covering)) : 0;
        b.nAllowed = std::max(fromFile, fromDocument);
        return b;
    }
    void Hold(uint64_t bytes) {
        nHeld = Add(nHeld, bytes);
        if (nHeld > nAllowed) ThrowQuorError(eErrImageTooLarge);
    }
    void Spend(int64_t width, int64_t height, uint32_t bits, bool delivered = true) {
        Hold(BufferBytes(width, height, bits, delivered));
    }
};

const SPsdPlane* FindPlane(const SPsdLayerRecord& r, int16_t id) {
    for (uint16_t i = 0; i < r.wChannelCount; ++i)
        if (r.aChannels[i].nId == id && r.aChannels[i].plane.Decoded()) return &r.aChannels[i].plane;
    return nullptr;
}

void ConvertLayerCmyk(const SPsdLayerRecord& r, QmmHandle& out, SBuildBudget& budget, bool delivered) {
    const SPsdPlane* inks[4];
    for (int16_t i = 0; i < 4; ++i) {
        inks[i] = FindPlane(r, i);
        if (!inks[i]) ThrowQuorError(eErrInvalidParameter);
    }
    for (const SPsdPlane* p : inks)
        if (p->wBits != 8 || p->nWidth != inks[0]->nWidth || p->nHeight != inks[0]->nHeight)
            ThrowQuorError(eErrOutOfMemory);
    const SCanvas c = CanvasOf(2, r.rcLayer, inks[0]->nWidth, inks[0]->nHeight, 0, 0);
    budget.Spend(c.nWidth, c.nHeight, 24, delivered);
    CLockedBlock block = AllocateCanvas(c, 24, 0, out);
    if (!block.Data()) return;
    const uint8_t* rows[4];
    for (int i = 0; i < 4; ++i) rows[i] = inks[i]->rows.data();
    ConvertPsdCmykRows(rows, inks[0]->RowBytes(), uint32_t(c.nWidth), uint32_t(c.nHeight),
                       CanvasRow(block, c, 24, c.nHeight - 1), uint32_t(AlignedRowBytes(c.nWidth, 24)));
}

// Builds the image, transparency and mask of one layer from its planes.
void BuildPsdLayerPixels(SPsdLayerRecord& r, uint16_t mode, int32_t width, int32_t height, SBuildBudget& budget) {
    r.rcImage = r.rcLayer;
    const int64_t w = Width(r.rcLayer), h = Height(r.rcLayer);
    // What the host is handed: the pixels of raster layers, the masks of every layer it gets.
    const bool pixelsDelivered = !r.bSkipLayer && r.nLayerType == 1, maskDelivered = !r.bSkipLayer;
    auto place = [&](int placement, uint8_t fill, const SPsdPlane* plane, QmmHandle& out, RECT& rect, bool delivered) {
        if (plane) {
            const SCanvas c = CanvasOf(placement, rect, plane->nWidth, plane->nHeight, width, height);
            budget.Spend(c.nWidth, c.nHeight, 8, delivered);
        }
        PlacePsdChannel(placement, fill, false, plane, width, height, out, rect);
    };
    switch (mode) {
        case eModeBitmap:
            // The first channel is the image, whatever its id; no other channel is used.
            if (r.wChannelCount && r.aChannels[0].plane.Decoded()) {
                budget.Spend(w, h, r.aChannels[0].plane.wBits, pixelsDelivered);
                r.hImage = PlaneToDib(r.aChannels[0].plane);
            }
            return;
        case eModeGrey:
        case eModeIndexed: {
            const SPsdPlane* grey = FindPlane(r, 0);
            if (!grey) ThrowQuorError(eErrInvalidParameter);
            place(2, 0, grey, r.hImage, r.rcImage, pixelsDelivered);
            break;
        }
        case eModeRGB: {
            const SPsdPlane *red = FindPlane(r, 0), *green = FindPlane(r, 1), *blue = FindPlane(r, 2);
            if (red) budget.Spend(red->nWidth, red->nHeight, 24, pixelsDelivered);
            MergePsdRgbChannels(2, 255, red, green, blue, r.rcImage, width, height, r.hImage);
            break;
        }
        case eModeCMYK:
            ConvertLayerCmyk(r, r.hImage, budget, pixelsDelivered);
            break;
        default:
            ThrowQuorError(eErrPsdUnsupportedLayout);
    }

    if (const SPsdPlane* alpha = FindPlane(r, -1)) {
        RECT rect = r.rcLayer;
        place(2, 0, alpha, r.hTransparency, rect, pixelsDelivered);
    }

    const SPsdPlane* mask = FindPlane(r, -2);
    if (!mask) return;
    const uint8_t fill = r.bMaskDefaultColor;
    SPsdPlane filled;
    if (IsEmpty(r.rcMaskData)) {
        // No rectangle of its own: the mask is its default colour over the layer and the image.
        if (IsEmpty(r.rcImage)) r.rcImage = RECT{0, 0, width, height};
        r.rcMaskData = r.rcImage;
        filled.nWidth = int32_t(Width(r.rcImage));
        filled.nHeight = int32_t(Height(r.rcImage));
        filled.wBits = 8;
        filled.rows.assign(size_t(filled.nWidth) * size_t(filled.nHeight), fill);
        mask = &filled;
    }
    r.rcMask = r.rcMaskData;
    if (IsEmpty(r.rcLayer) && mask != &filled) {
        // A layer without pixels keeps the mask as stored.
        if (mask->wBits != 8) ThrowQuorError(eErrInvalidParameter);
        budget.Spend(mask->nWidth, mask->nHeight, 8, maskDelivered);
        r.hMask = PlaneToDib(*mask);
    } else {
        place(3, fill, mask, r.hMask, r.rcMask, maskDelivered);
    }
    if (IsEmpty(r.rcMask)) r.hMask = QMM_NULL;
}

// The channels of one layer, from the running position in the channel data.
void DecodePsdLayerChannels(SPsdLayerRecord& r, uint16_t mode, uint16_t depth, SPsdCursor& data,
                            SLayerProgress& progress, bool* cut) {
    for (uint16_t i = 0; i < r.wChannelCount; ++i) {
        SPsdLayerChannel& ch = r.aChannels[i];
        // The next channel starts after this one's stated length, whatever the decoder takes.
        const SPsdCursor own = data.Split(ch.dwLength);
        RECT size = r.rcLayer;
        if (ch.nId == -2) {
            r.bHasMaskChannel = true;
            if (r.dwMaskLength != 0) size = r.rcMaskData;
        }
        if (DecodePsdLayerChannel(own.p, own.left, Width(size), Height(size), mode, depth, ch.plane)) *cut = true;
        progress.Step();
    }
}

void FreePsdLayerRecord(SPsdLayerRecord& r) {
    for (SPsdLayerChannel& ch : r.aChannels) ch.plane = SPsdPlane();
    r.hImage = QMM_NULL;
    r.hTransparency = QMM_NULL;
    r.hMask = QMM_NULL;
    r.infoData.clear();
    r.infoData.shrink_to_fit();
}

// Smallest record: rectangle, channel count, signature, key, four bytes and the extra length.
constexpr uint32_t kMinRecordBytes = 16 + 2 + 4 + 4 + 4 + 4;

bool WarnOrFail(SPsdLayerRead& read, QuorErrorCode code) {
    if (!read.pReport) ThrowQuorError(code);
    read.pReport->Damage(code, code);
    return true;
}

void ReadRecord(SPsdCursor& c, SPsdLayerRecord& r, SPsdLayerRead& read, uint64_t& channelTotal) {
    r.rcLayer = ReadRect(c);
    r.wChannelCount = c.U16();
    // More entries than a record holds only come from damage.
    if (r.wChannelCount > kMaxLayerChannels) ThrowQuorError(eErrPsdInvalid);
    channelTotal += r.wChannelCount;
    for (uint16_t i = 0; i < r.wChannelCount; ++i) {
        r.aChannels[i].nId = static_cast<int16_t>(c.U16());
        r.aChannels[i].dwLength = c.U32();
    }
    char signature[5];
    ReadKey(c, signature);
    if (std::memcmp(signature, "8BIM", 4) != 0) ThrowQuorError(eErrPsdInvalid);
    ReadKey(c, r.szBlendKey);
    r.bOpacity = c.Byte();
    r.bClipping = c.Byte();
    r.bFlags = c.Byte();
    r.bFiller = c.Byte();
    r.dwExtraLength = c.U32();
    SPsdCursor extra = c.Split(r.dwExtraLength);

    r.dwMaskLength = extra.U32();
    if (r.dwMaskLength != 0) {
        SPsdCursor mask = extra.Split(r.dwMaskLength);
        r.rcMaskData = ReadRect(mask);
        r.bMaskDefaultColor = mask.Byte();
        r.bMaskFlags = mask.Byte();
    }
    r.dwBlendRangeLength = extra.U32();
    SPsdCursor ranges = extra.Split(r.dwBlendRangeLength);
    if (r.dwBlendRangeLength >= 8) {
        // Ranges past those a record holds are passed over.
        r.wBlendRangeCount = static_cast<uint16_t>(std::min<uint32_t>(r.dwBlendRangeLength / 8, kMaxBlendRanges));
        for (uint16_t i = 0; i < r.wBlendRangeCount; ++i) ranges.Take(r.aBlendRanges[i], 8);
    }

    const uint8_t n = extra.Byte();
    extra.Take(reinterpret_cast<uint8_t*>(r.szName), n);
    r.szName[n] = 0;
    const uint32_t padding = ((n + 1u + 3u) & ~3u) - (n + 1u);
    extra.Take(nullptr, std::min(padding, extra.left));
    if (n == 0) std::strcpy(r.szName, "Untitled");

    r.nLayerType = 1;
    r.bInfoDropped = false;
    if (extra.left >= 12) {
        char blockSignature[5];
        ReadKey(extra, blockSignature);
        if (std::memcmp(blockSignature, "8BIM", 4) != 0) ThrowQuorError(eErrPsdInvalid);
        ReadKey(extra, r.szInfoKey);
        r.dwInfoLength = extra.U32();
        const SPsdCursor block = extra.Split(r.dwInfoLength);
        const auto is = [&](const char* key) { return std::memcmp(r.szInfoKey, key, 5) == 0; };
        if (!read.bWantAdjustmentLayers && !is("luni") && !is("lyid") && !is("tySh") && !is("lrFX") && !is("lfx2"))
            r.bSkipLayer = WarnOrFail(read, eErrPsdUnsupportedBlock);
        bool kept = true;
        if (is("lrFX") || is("lfx2") || (is("tySh") && !read.bWantTypeLayers)) {
            WarnOrFail(read, eErrPsdUnsupportedFeature);
            kept = false;
        }
        if (block.left != 0) {
            if (kept) {
                r.infoData.assign(block.p, block.p + block.left);
            } else {
                r.bInfoDropped = true;
                r.dwInfoLength = 0;
            }
        }
    }
}

// Fills the host's record of one layer; the record's buffers take the pixels over.
void FillLayerData(SPsdLayerRecord& r, SLayerData& out) {
    std::memcpy(out.szName, r.szName, sizeof out.szName);
    const auto rows = [](QmmHandle& h, CRowIterator& it) {
        if (!h) return;
        const CErrorAutoThrow made = it.CreateFromDibHandle(CQmmBinPtr(h), ePixelNone);
        if (made != eErrNone) ThrowQuorError(made);
        h = QMM_NULL;
    };
    rows(r.hImage, out.itImage);
    rows(r.hTransparency, out.itTransparency);
    rows(r.hMask, out.itMask);
    out.rcImage = r.rcImage;
    out.bLayerFlags = static_cast<uint8_t>(((r.bFlags & 2) ? 0 : 1) | (r.bHasMaskChannel ? 2 : 0));
    out.bTransparencyProtected = r.bFlags & 1;
    out.bOpacity = r.bOpacity;
    out.bBlendMode = r.bBlendIndex;
    out.bLinkSet = static_cast<uint8_t>(r.wLinkSet);
    out.nLayerType = r.nLayerType;
    if (out.itMask.HasStorage()) out.rcMask = r.rcMask;
    out.bMaskOption0 = (r.bMaskFlags & 1) ? 0 : 1;
    out.bMaskDisabled = (r.bMaskFlags >> 1) & 1;
    out.bMaskDefaultWhite = r.bMaskDefaultColor == 255;
    out.wBlendRangeCount = r.wBlendRangeCount;
    std::memcpy(out.abBlendRanges, r.aBlendRanges, sizeof out.abBlendRanges);
    // A layer without pixels of its own is placed by its mask.
    if (!out.itImage.HasStorage()) out.rcImage = RECT{};
    out.rcSaved = out.rcImage;
    if (IsEmpty(out.rcImage) && out.itMask.HasStorage()) out.rcSaved = out.rcMask;
    if (r.nLayerType == 4) out.dwAdjustmentKind = r.nAdjustmentType;
    if (r.nLayerType == 3 || r.nLayerType == 4) {
        // The settings or the text stand for the pixels.
        for (CRowIterator* it : {&out.itImage, &out.itTransparency}) {
            it->ReleaseAllRows();
            it->FreeStorage();
        }
        out.rcImage = out.rcSaved = RECT{};
    }
}

}  // namespace

bool DecodePsdLayerChannel(const uint8_t* data, uint32_t length, int64_t width, int64_t height, uint16_t mode,
                           uint16_t depth, SPsdPlane& out) {
    out = SPsdPlane();
    if (depth != 1 && depth != 8) ThrowQuorError(eErrPsdUnsupportedLayout);
    // Sizes no file can mean.
    if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide) ThrowQuorError(eErrPsdInvalid);
    out.nWidth = int32_t(width);
    out.nHeight = int32_t(height);
    out.wBits = depth;
    if (width == 0 || height == 0) return false;

    SPsdCursor c{data, length};
    const uint16_t compression = c.U16();
    if (compression == 2 || compression == 3) ThrowQuorError(eErrPsdUnsupportedLayout);
    const uint32_t rowBytes = out.RowBytes();
    const uint64_t planeBytes = uint64_t(rowBytes) * uint64_t(height);
    if (compression == 0) {
        if (planeBytes > c.left) ThrowQuorError(eErrPsdInvalid);
    } else {
        // Each row takes its count and at least two code bytes for every 128 of its bytes.
        const uint64_t least = uint64_t(height) * (2 + 2 * ((uint64_t(rowBytes) + 127) / 128));
        if (least > c.left) ThrowQuorError(eErrPsdInvalid);
        c.Take(nullptr, uint32_t(2 * height));
    }
    out.rows.resize(planeBytes);
    bool cut = false;
    for (int64_t y = 0; y < height; ++y) {
        uint8_t* row = &out.rows[size_t(y) * rowBytes];
        bool invert;
        if (compression == 0) {
            c.Take(row, rowBytes);
            invert = depth == 1;
        } else {
            SPackBitsRow packed{row, rowBytes};
            c.Take(nullptr, DecodePackBits<kPsdPackBitsRead>(c.p, c.left, packed));
            // The channel's data ends inside the row.
            if (!packed.Full()) ThrowQuorError(eErrPsdInvalid);
            if (packed.bCut) cut = true;
            invert = mode == eModeBitmap;
        }
        // A set bit of the file is black, entry 0 of the table.
        if (invert)
            for (uint32_t x = 0; x < rowBytes; ++x) row[x] = static_cast<uint8_t>(~row[x]);
    }
    return cut;
}

void PlacePsdChannel(int placement, uint8_t fill, bool invert, const SPsdPlane* plane, int32_t width,
                     int32_t height, QmmHandle& out, RECT& rect) {
    if (placement < 1 || placement > 3 || !IsEightBitPlane(plane)) ThrowQuorError(eErrInvalidParameter);
    const SCanvas c = CanvasOf(placement, rect, plane->nWidth, plane->nHeight, width, height);
    QmmHandle canvas;
    CLockedBlock block = AllocateCanvas(c, 8, fill, canvas);
    const SWindow w = InsideOf(c, *plane, block);
    for (int64_t y = w.y0; y < w.y1; ++y) {
        const uint8_t* in = &plane->rows[size_t(y) * plane->RowBytes()];
        uint8_t* to = CanvasRow(block, c, 8, c.nY + y) + c.nX;
        for (int64_t x = w.x0; x < w.x1; ++x) to[x] = invert ? uint8_t(255 - in[x]) : in[x];
    }
    rect = c.rcAfter;
    out = std::move(canvas);
}

void MergePsdRgbChannels(int placement, uint8_t fill, const SPsdPlane* red, const SPsdPlane* green,
                         const SPsdPlane* blue, RECT& rect, int32_t width, int32_t height, QmmHandle& out) {
    const auto missing = [](const SPsdPlane* p) { return !p || !p->Decoded(); };
    if (missing(red) && missing(green) && missing(blue)) {
        if (IsEmpty(rect)) return;
        ThrowQuorError(eErrInvalidParameter);
    }
    if (placement < 1 || placement > 3 || !IsEightBitPlane(red) || !IsEightBitPlane(green) || !IsEightBitPlane(blue))
        ThrowQuorError(eErrInvalidParameter);
    for (const SPsdPlane* p : {green, blue})
        if (p->nWidth != red->nWidth || p->nHeight != red->nHeight) ThrowQuorError(eErrInvalidParameter);
    const SCanvas c = CanvasOf(placement, rect, red->nWidth, red->nHeight, width, height);
    QmmHandle canvas;
    CLockedBlock block = AllocateCanvas(c, 24, fill, canvas);
    const SWindow w = InsideOf(c, *red, block);
    for (int64_t y = w.y0; y < w.y1; ++y) {
        const size_t at = size_t(y) * red->RowBytes();
        const uint8_t *r = &red->rows[at], *g = &green->rows[at], *b = &blue->rows[at];
        uint8_t* to = CanvasRow(block, c, 24, c.nY + y) + 3 * c.nX;
        for (int64_t x = w.x0; x < w.x1; ++x) {
            to[3 * x] = b[x];
            to[3 * x + 1] = g[x];
            to[3 * x + 2] = r[x];
        }
    }
    rect = c.rcAfter;
    out = std::move(canvas);
}

namespace {

// What a layer's record says its buffers will hold, as BuildPsdLayerPixels
// places them: the image and transparency over the layer, the mask over the
// union of its rectangle and the document.
uint64_t PlannedBytes(const SPsdLayerRecord& r, uint16_t mode, int32_t width, int32_t height) {
    const auto has = [&](int16_t id) {
        for (uint16_t i = 0; i < r.wChannelCount; ++i)
            if (r.aChannels[i].nId == id) return true;
        return false;
    };
    const int64_t w = Width(r.rcLayer), h = Height(r.rcLayer);
    const uint32_t imageBits = mode == eModeBitmap ? 1 : mode == eModeGrey || mode == eModeIndexed ? 8 : 24;
    uint64_t bytes = sizeof(SLayerData);
    if (mode == eModeBitmap ? r.wChannelCount > 0 : has(0))
        bytes = SBuildBudget::Add(bytes, SBuildBudget::BufferBytes(w, h, imageBits, true));
    if (mode != eModeBitmap && has(-1)) bytes = SBuildBudget::Add(bytes, SBuildBudget::BufferBytes(w, h, 8, true));
    if (mode != eModeBitmap && has(-2)) {
        const RECT document{0, 0, width, height};
        const RECT& stored = r.rcMaskData;
        const RECT own = !IsEmpty(stored) ? stored : !IsEmpty(r.rcLayer) ? r.rcLayer : document;
        const SCanvas c = IsEmpty(r.rcLayer) && !IsEmpty(stored) ? CanvasOf(2, own, Width(own), Height(own), width, height)
                                                                 : CanvasOf(3, own, 0, 0, width, height);
        bytes = SBuildBudget::Add(bytes, SBuildBudget::BufferBytes(c.nWidth, c.nHeight, 8, true));
    }
    return bytes;
}

}  // namespace

void ReadPsdLayers(const SPsdSection& section, SPsdLayerRead& read) {
    SPsdCursor c{section.Data(), section.dwLength};
    const uint32_t infoLength = c.U32();
    if (infoLength == 0) {
        if (read.nFirstPassCount > 1) ThrowQuorError(eErrPsdInvalid);
        return;
    }
    const int16_t signedCount = static_cast<int16_t>(c.U16());
    const uint32_t count = static_cast<uint32_t>(signedCount < 0 ? -int32_t(signedCount) : signedCount);
    const std::vector<uint16_t>* links = read.pLinkSets && !read.pLinkSets->empty() ? read.pLinkSets : nullptr;
    if (links && links->size() != count) ThrowQuorError(eErrPsdInvalid);
    // Records are built only for what the section can hold.
    if (uint64_t(count) * kMinRecordBytes > c.left) ThrowQuorError(eErrPsdInvalid);
    std::vector<std::unique_ptr<SPsdLayerRecord>> records(count);

    uint64_t channelTotal = 0;
    for (uint32_t i = 0; i < count; ++i) {
        records[i] = std::make_unique<SPsdLayerRecord>();
        SPsdLayerRecord& r = *records[i];
        if (links) r.wLinkSet = (*links)[i];
        ReadRecord(c, r, read, channelTotal);
    }

    SLayerProgress progress{read.pStatus, read.nStartPercent, read.nEndPercent, channelTotal + count, 0};
    SBuildBudget budget = SBuildBudget::For(read.dwFileSize, count, read.nWidth, read.nHeight, read.wDepth);
    {
        // The records' plan, every layer taken as delivered: a section that
        // could not be held is refused before any of it is built.
        SBuildBudget plan = budget;
        for (uint32_t i = 0; i < count; ++i) plan.Hold(PlannedBytes(*records[i], read.wMode, read.nWidth, read.nHeight));
    }
    for (uint32_t i = 0; i < count; ++i) {
        SPsdLayerRecord& r = *records[i];
        CErrorAutoThrow err = PsdBlendKeyToIndex(r.szBlendKey, &r.bBlendIndex);
        if (err == eErrNone) err = PsdInfoKeyToKind(r.szInfoKey, &r.bInfoKind, &r.nAdjustmentType);
        if (err != eErrNone) ThrowQuorError(err);
        // A layer left out for its block is not counted either, so the count
        // the host is given is the number of layers it receives.
        if (r.bSkipLayer || (!read.bWantAdjustmentLayers && r.bInfoKind >= 1 && r.bInfoKind <= 11)) {
            r.bSkipLayer = true;
            ++read.wDroppedAdjustments;
            if (i <= read.nActiveLayer && read.nActiveLayer > 0) --read.nActiveLayer;
        }
        switch (r.bInfoKind) {
            case 0:
            case 12:
            case 15:
                break;
            case 13:
                ++read.wSpecialLayers;
                r.nLayerType = 3;
                break;
            case 16:
            case 28:
                ++read.wSpecialLayers;
                r.nLayerType = 1;
                r.bInfoDropped = true;
                break;
            default:
                ++read.wSpecialLayers;
                r.nLayerType = r.bInfoDropped ? 1 : 4;
                break;
        }
        if (r.nLayerType == 4 && r.nAdjustmentType == 0 && !r.bSkipLayer) {
            // Selective colour has no settings an adjustment layer carries: the
            // layer is left out, with warning 563 (or that error).
            r.bSkipLayer = true;
            ++read.wDroppedAdjustments;
            if (i <= read.nActiveLayer && read.nActiveLayer > 0) --read.nActiveLayer;
            WarnOrFail(read, eErrPsdUnsupportedBlock);
        }
        DecodePsdLayerChannels(r, read.wMode, read.wDepth, c, progress, &read.bRowsCut);
        BuildPsdLayerPixels(r, read.wMode, read.nWidth, read.nHeight, budget);
        for (SPsdLayerChannel& ch : r.aChannels) ch.plane = SPsdPlane();
        progress.Step();
    }

    read.wLayerCount = static_cast<uint16_t>(count - read.wDroppedAdjustments);
    read.bHasLayers = true;
    if (read.nActiveLayer >= read.wLayerCount) read.nActiveLayer = read.wLayerCount ? read.wLayerCount - 1u : 0;
    for (uint32_t i = 0; i < count; ++i) {
        SPsdLayerRecord& r = *records[i];
        if (!r.bSkipLayer) {
            budget.Hold(sizeof(SLayerData));
            auto layer = std::make_unique<SLayerData>();
            if (r.nLayerType == 4 && !r.infoData.empty())
                DecodePsdAdjustment(r.nAdjustmentType, r.infoData.data(), uint32_t(r.infoData.size()),
                                    layer->abAdjustmentParams);
            FillLayerData(r, *layer);
            // Marked as text, a writer given this layer back writes its type block again.
            if (r.nLayerType == 3 && !r.infoData.empty()) {
                layer->dwTextLayer = 1;
                layer->nShapeCount = 1;
            }
            const CErrorAutoThrow put = TryCallHost(read.pHost, &tSFILECALLBACKS::lpfnPutLayer, layer.get());
            if (put != eErrNone) {
                (void)FreeLayer(layer.get());
                ThrowQuorError(put);
            }
            if (r.nLayerType == 3 && !r.infoData.empty())
                DeliverPsdTypeLayer(r.infoData.data(), uint32_t(r.infoData.size()), read.dResolution,
                                    read.nResolutionUnit, read.pHost);
        }
        FreePsdLayerRecord(r);
    }
}

}  // namespace psd
