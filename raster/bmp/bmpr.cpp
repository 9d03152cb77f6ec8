#include "raster/bmp/bmpr.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "framework/pixels/Crc32.h"
#include "framework/host/DecodeWarnings.h"
#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/files/FlatDecodeConduit.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "framework/files/QFileReadBuffer.h"
#include "pixel/DibIterator.h"
#include "pixel/PackedDib.h"
#include "pixel/RowIterator.h"
#include "platform/progress/StatusControl.h"
#include "raster/common/LegacyCodec.h"
#include "platform/memory/LockedBlock.h"

namespace bmp_reader {
namespace {

constexpr uint32_t kWindowsHeaderSize = 40;

// 2 to the bit count where that is a colour-table size, else 0.
uint32_t TableEntriesFor(uint32_t bits) { return bits < 16 ? (1u << bits) : 0; }

// The 40-byte layout from its little-endian bytes.
void ParseWindowsHeader(const uint8_t* p, BITMAPINFOHEADER* bih) {
    bih->biSize = LoadLE32(p);
    bih->biWidth = static_cast<LONG>(LoadLE32(p + 4));
    bih->biHeight = static_cast<LONG>(LoadLE32(p + 8));
    bih->biPlanes = LoadLE16(p + 12);
    bih->biBitCount = LoadLE16(p + 14);
    bih->biCompression = LoadLE32(p + 16);
    bih->biSizeImage = LoadLE32(p + 20);
    bih->biXPelsPerMeter = static_cast<LONG>(LoadLE32(p + 24));
    bih->biYPelsPerMeter = static_cast<LONG>(LoadLE32(p + 28));
    bih->biClrUsed = LoadLE32(p + 32);
    bih->biClrImportant = LoadLE32(p + 36);
}

// The header in the block, field by field (the block's bytes are little-endian like the file's).
void StoreHeader(uint8_t* p, const BITMAPINFOHEADER& bih) {
    StoreLE32(p, bih.biSize);
    StoreLE32(p + 4, static_cast<uint32_t>(bih.biWidth));
    StoreLE32(p + 8, static_cast<uint32_t>(bih.biHeight));
    StoreLE16(p + 12, bih.biPlanes);
    StoreLE16(p + 14, bih.biBitCount);
    StoreLE32(p + 16, bih.biCompression);
    StoreLE32(p + 20, bih.biSizeImage);
    StoreLE32(p + 24, static_cast<uint32_t>(bih.biXPelsPerMeter));
    StoreLE32(p + 28, static_cast<uint32_t>(bih.biYPelsPerMeter));
    StoreLE32(p + 32, bih.biClrUsed);
    StoreLE32(p + 36, bih.biClrImportant);
}

}  // namespace

void ReadBmpHeaders(vcQFile& file, SBmpInfo* info) {
    CQFileReadBuffer in(file);
    uint8_t head[kFileHeaderSize + 64];
    in.Read(head, kFileHeaderSize, true);
    if (head[0] != 'B' || head[1] != 'M') ThrowQuorError(eErrBadSignature);
    *info = SBmpInfo{};
    info->dwDataOffset = LoadLE32(head + 10);

    // Every file is first read as far as a Windows header reaches, so any file shorter than 54 bytes fails here.
    uint8_t* ih = head + kFileHeaderSize;
    in.Read(ih, kWindowsHeaderSize, true);
    BITMAPINFOHEADER& bih = info->bih;
    info->nHeaderSize = LoadLE32(ih);
    switch (info->nHeaderSize) {
        case 12: {
            const uint32_t bits = LoadLE16(ih + 10);
            bih.biSize = kWindowsHeaderSize;
            bih.biWidth = LoadLE16(ih + 4);
            bih.biHeight = LoadLE16(ih + 6);
            bih.biPlanes = LoadLE16(ih + 8);
            bih.biBitCount = static_cast<WORD>(bits);
            bih.biClrUsed = bih.biClrImportant = bits < 32 ? (1u << bits) : 0;
            info->eKind = eBmpOs2V1;
            break;
        }
        case 40:
            ParseWindowsHeader(ih, &bih);
            info->eKind = bih.biCompression == BI_BITFIELDS ? eBmpWindowsBitFields : eBmpWindows;
            break;
        case 64:
            in.Read(ih + kWindowsHeaderSize, 64 - kWindowsHeaderSize, true);
            ParseWindowsHeader(ih, &bih);
            bih.biSize = kWindowsHeaderSize;
            bih.biXPelsPerMeter = bih.biYPelsPerMeter = 0;
            info->eKind = eBmpOs2V2;
            break;
        case 108:
        case 124:
            ParseWindowsHeader(ih, &bih);
            bih.biSize = kWindowsHeaderSize;
            info->eKind = info->nHeaderSize == 108 ? eBmpV4 : eBmpV5;
            break;
        default:
            ThrowQuorError(eErrBadSignature);
    }
    // Top-down rows (a negative height) are not read; an empty image has nothing to deliver.
    if (bih.biWidth < 1 || bih.biHeight < 1) ThrowQuorError(eErrBadSignature);
    if (bih.biWidth > kMaxShortSide || bih.biHeight > kMaxShortSide) ThrowQuorError(eErrImageTooLarge);

    info->dwFileSize = file.GetFileSize();
    const int64_t fileSize = info->dwFileSize;
    if (bih.biCompression == BI_RLE8 || bih.biCompression == BI_RLE4) {
        // The code runs to the end of the file; it is never more than what follows the data offset.
        int64_t size = fileSize - 4 * static_cast<int64_t>(bih.biClrUsed) - 54;
        if (info->dwDataOffset <= info->dwFileSize) size = std::min<int64_t>(size, fileSize - info->dwDataOffset);
        if (size <= 0) ThrowQuorError(eErrBadSignature);
        info->nImageSize = static_cast<uint64_t>(size);
    } else {
        // Width and height are at most 32767, the bit count at most 65535: no overflow in 64 bits.
        const uint64_t stride = ((static_cast<uint64_t>(bih.biBitCount) * bih.biWidth + 31) / 32) * 4;
        info->nImageSize = stride * static_cast<uint64_t>(bih.biHeight);
    }
}

QmmHandle ReadBmpRawDib(vcQFile& file, const SBmpInfo& info, CStatusControl& status, DWORD masks[3],
                        bool* endsEarly) {
    BITMAPINFOHEADER bih = info.bih;
    const uint32_t bits = bih.biBitCount;
    // The colour count as the file gives it; what the raw block holds is the full table.
    const uint32_t tableEntries = TableEntriesFor(bits);
    const uint32_t fileColors = bih.biClrUsed;
    bih.biClrUsed = bih.biClrImportant = tableEntries;

    if (bih.biPlanes != 1) ThrowQuorError(eErrBadSignature);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) ThrowQuorError(eErrBadSignature);
    // Run-length code only exists for its own depth.
    if ((bih.biCompression == BI_RLE8 && bits != 8) || (bih.biCompression == BI_RLE4 && bits != 4))
        ThrowQuorError(eErrBadSignature);
    // Codes the reader does not decode would come out as noise: OS/2's Huffman 1D (3)
    // and RLE24 (4), embedded JPEG (4) and PNG (5), and anything unknown.
    const bool os2 = info.eKind == eBmpOs2V2;
    if (bih.biCompression > BI_BITFIELDS || (os2 && bih.biCompression == BI_BITFIELDS))
        ThrowQuorError(eErrCompressionUnsupported);
    if (info.nImageSize > 0xFFFFFFFFu || !IsImageSizeAllowed(bih.biWidth, bih.biHeight, bits))
        ThrowQuorError(eErrBadSignature);

    const uint64_t available =
        info.dwDataOffset <= info.dwFileSize ? uint64_t(info.dwFileSize - info.dwDataOffset) : 0;
    const bool rle = bih.biCompression == BI_RLE8 || bih.biCompression == BI_RLE4;
    const uint64_t rows = AlignedRowBytes(bih.biWidth, bits) * static_cast<uint64_t>(bih.biHeight);
    uint64_t imageSize = info.nImageSize;
    if (rle) {
        // No image needs more code than single-pixel runs and a row end per row:
        // what follows is not read.
        uint64_t most = 0;
        if (CheckedMulAdd(2 * uint64_t(bih.biWidth) + 4, uint64_t(bih.biHeight), 2, &most))
            imageSize = std::min(imageSize, most);
        RequireFileJustifies(rows, imageSize, kMaxBytesPerCodeByte);
    } else {
        // A header alone cannot make the reader build an image its file could never fill.
        RequireFileJustifies(rows, available, kMaxBytesPerFileByte);
    }
    bih.biSizeImage = static_cast<DWORD>(imageSize);

    masks[0] = masks[1] = masks[2] = 0;
    const bool hasMasks = info.eKind == eBmpWindowsBitFields || info.eKind == eBmpV4 || info.eKind == eBmpV5;

    const uint64_t tableBytes = 4ull * tableEntries;
    const uint64_t pixelOffset = kWindowsHeaderSize + tableBytes;
    const uint64_t blockSize = pixelOffset + imageSize;
    CLockedBlock raw = CLockedBlock::Allocate(static_cast<size_t>(blockSize));
    CQFileReadBuffer in(file);
    {
        uint8_t* block = raw.Data();

        if (tableEntries) {
            // Never more entries than the depth has room for; a larger count's excess is skipped.
            uint32_t entries = info.eKind == eBmpOs2V1 ? tableEntries : (fileColors & 0xFFFF);
            if (entries == 0 || entries > tableEntries) entries = tableEntries;
            uint8_t* table = block + kWindowsHeaderSize;
            in.SeekTo(kFileHeaderSize + info.nHeaderSize);
            if (info.eKind == eBmpOs2V1) {
                in.Read(table, entries * 3, true);
                for (uint32_t i = entries; i-- > 0;) {
                    const uint8_t b = table[i * 3], g = table[i * 3 + 1], r = table[i * 3 + 2];
                    table[i * 4] = b;
                    table[i * 4 + 1] = g;
                    table[i * 4 + 2] = r;
                    table[i * 4 + 3] = 0;
                }
            } else {
                in.Read(table, entries * 4, true);
            }
        }

        uint64_t left = std::min<uint64_t>(imageSize, available);
        // The padding of the last row is often left out; only pixels missing count.
        const uint64_t lastRowPadding = AlignedRowBytes(bih.biWidth, bits) - (uint64_t(bih.biWidth) * bits + 7) / 8;
        if (endsEarly) *endsEarly = !rle && left + lastRowPadding < imageSize;

        if (hasMasks) {
            uint8_t m[12];
            in.SeekTo(54);
            in.Read(m, sizeof m, true);
            masks[0] = LoadLE32(m);
            masks[1] = LoadLE32(m + 4);
            masks[2] = LoadLE32(m + 8);
        }
        // Bit fields without masks or at a depth without them are read as plain rows.
        if (bih.biCompression == BI_BITFIELDS &&
            ((masks[0] == 0 && masks[1] == 0 && masks[2] == 0) || (bits != 16 && bits != 32)))
            bih.biCompression = BI_RGB;
        StoreHeader(block, bih);

        if (info.dwDataOffset > info.dwFileSize) ThrowQuorError(eErrBadSignature);
        in.SeekTo(info.dwDataOffset);

        uint8_t* out = block + pixelOffset;
        while (left > 0) {
            const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(left, kReadChunk));
            in.Read(out, chunk, true);
            out += chunk;
            left -= chunk;
            status.SetProgress(imageSize ? static_cast<int>((imageSize - left) * 100 / imageSize) : 100);
            if (info.bih.biCompression != BI_RGB && status.SetProgress(status.GetPosition() / 2))
                ThrowQuorError(eErrUserAbort);
        }
    }
    return raw.Detach();
}

}  // namespace bmp_reader

namespace {

using namespace bmp_reader;

void FillEncodeParms(const SBmpInfo& info, SEncodeParms* parms) {
    parms->nVariant = info.nHeaderSize == 12 ? 10 : 11;
    switch (info.bih.biCompression) {
        case BI_RLE4:
            parms->nCompression = 7;
            break;
        case BI_RLE8:
            parms->nCompression = 8;
            break;
        default:
            parms->nCompression = 1;
            break;
    }
}

void FillAttributes(const SBmpInfo& info, SGraphicAttributes* attributes) {
    const BITMAPINFOHEADER& bih = info.bih;
    attributes->nHeight = bih.biHeight;
    attributes->nWidth = bih.biWidth;
    attributes->wBitCount = (bih.biBitCount == 16 || bih.biBitCount == 32) ? 24 : bih.biBitCount;
    attributes->wStoredBitCount = bih.biBitCount;
    attributes->wPlanes = bih.biPlanes;
    attributes->wStoredPlanes = bih.biPlanes;
    attributes->nColors = ColorCountOfDepth(static_cast<uint32_t>(bih.biPlanes) * bih.biBitCount);
    attributes->dwImageSize = static_cast<uint32_t>(std::min<uint64_t>(info.nImageSize, 0xFFFFFFFFu));
    attributes->dwFileSize = info.dwFileSize;
    attributes->nLayerCount = 1;
    const LONG perMetre = bih.biXPelsPerMeter != 0 ? bih.biXPelsPerMeter : bih.biYPelsPerMeter;
    if (perMetre != 0) {
        // 0.4, not 0.5, and not rounded: the value hosts have always been given.
        attributes->dResolution = perMetre * 0.01 * 2.54 + 0.4;
        attributes->nResolutionUnit = 1;
    }
}

void DecodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    CStatusControl& status = request.Status;
    SGraphicAttributes attributes;
    SEncodeParms parms;
    status.SetTotal(100);

    vcQFile& file = *request.pFile;
    file.Open(vcQFile::eOpenRead);
    CFileCloser closer(file);

    SBmpInfo info;
    ReadBmpHeaders(file, &info);
    FillEncodeParms(info, &parms);
    CallHost(host, &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);
    FillAttributes(info, &attributes);
    if (!legacy::OfferAttributes(host, status, attributes)) return;

    // The BMP rule: rows a file cut short or its RLE code does not supply stay
    // zero, and that is no error.
    CDecodeWarnings warnings(host, kDecodeReportDamageNoError);
    DWORD masks[3];
    bool endsEarly = false;
    QmmHandle raw = ReadBmpRawDib(file, info, status, masks, &endsEarly);
    closer.Close();
    if (endsEarly) warnings.Damage(eWarnFileEndsEarly);

    // Run-length code is drawn here, so that what it did wrong can be told.
    const uint32_t compression = info.bih.biCompression;
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        QmmHandle drawn;
        uint32_t damage = eRleIntact;
        const CErrorAutoThrow expand = ExpandRleDib(nullptr, raw, &drawn, &damage);
        if (expand != eErrNone) ThrowQuorError(expand);
        raw = drawn;
        if (damage & eRleEndsEarly) warnings.Damage(eWarnFileEndsEarly);
        if (damage & eRleOutsideImage) warnings.Damage(eWarnDamagedData);
    }

    QmmHandle fixed;
    const CErrorAutoThrow fix = FixDib(raw, &fixed, masks[0], masks[1], masks[2]);
    // The raw block is dropped here unless it is the normalised one; either goes with its handle on a failure.
    raw = QMM_NULL;
    if (fix != eErrNone) ThrowQuorError(fix);
    status.SetProgress(100);
    if (fixed) CallHost(host, &tSFILECALLBACKS::lpfnPutDIB, fixed.Get());
    warnings.Deliver();
}

}  // namespace

CErrorAutoThrow DecodeBMP(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { DecodeBody(*request); });
}

namespace {

// Runs DecodeBMP on a disk file through a private request whose host is a
// flat decode conduit, then hands the image it kept to `attach`.
template <class Attach>
CErrorAutoThrow DecodeFlatBmpWith(const char* path, Attach attach) {
    return GuardService(eErrFileRead, [&]() -> CErrorAutoThrow {
        CFlatBmpDecodeConduit conduit;
        const CErrorAutoThrow result = RunEntryOnPath(&DecodeBMP, path, conduit.GetTable());
        if (result != eErrNone) return result;
        QmmHandle dib = std::move(conduit.m_dib);
        conduit.m_dib = QMM_NULL;
        // A decode that delivered nothing, or an image the buffer cannot take, is no success.
        if (!dib) return eErrInvalidParameter;
        return attach(dib);
    });
}

}  // namespace

CErrorAutoThrow DecodeFlatBMP(const char* path, CDibIterator& out) {
    return DecodeFlatBmpWith(path, [&](QmmHandle& dib) {
        return out.CreateFromDibHandle(dib, CDibIterator::kWholeImage, 0, 0, ePixelNone);
    });
}

CErrorAutoThrow DecodeFlatBMP(const char* path, CRowIterator& out) {
    return DecodeFlatBmpWith(path,
                             [&](QmmHandle& dib) { return out.CreateFromDibHandle(CQmmBinPtr(dib), ePixelNone); });
}

CErrorAutoThrow CalculateCrcBMP(const char* path, unsigned long* crc) {
    if (!path || !crc) return eErrInvalidParameter;
    *crc = 0;
    return GuardService(eErrFileRead, [&]() -> CErrorAutoThrow {
        CDibIterator image;
        const CErrorAutoThrow result = DecodeFlatBMP(path, image);
        if (result != eErrNone) return result;
        *crc = CalculateCrc(image);
        return CErrorAutoThrow();
    });
}
