// The banded buffer's imports from pixel areas and packed DIBs, and its
// exports as DIB rows, global-memory DIBs and memory-manager DIBs.
#include <cstring>
#include <vector>

#include "pixel/RowConverters.h"
#include "platform/limits/CheckedSize.h"
#include "pixel/PackedDib.h"
#include "pixel/Palette.h"
#include "pixel/RowIterator.h"
#include "platform/memory/GlobalMemory.h"
#include "platform/memory/LockedBlock.h"

namespace {

constexpr uint32_t kHeaderBytes = 40;
constexpr LONG kPixelsPerMetre = 3600;

// Colour-table entries a normalised DIB of this format carries.
uint32_t TableEntries(EPixelFormat format) {
    // Indexed formats need 1 << bits colours, so 2 at 1 bit and 256 at 8 bits. 8-bit grey carries
    // a 256-entry table too, since a DIB has no grey format of its own. A result of 0 means that
    // the pixel rows follow the header directly.
    const CPixelFormat f(format);
    if (f.IsIndexed() || (f.IsGrey() && f.Has8BitChannels())) return 1u << f.GetBitsPerChannel();
    return 0;
}

}  // namespace

CErrorAutoThrow CRowIterator::CreateFromPixelBuffer(const SPixelBuffer& source) {
    // The old storage goes before the arguments are checked, so a failure leaves the iterator
    // empty, and the source must not point into this iterator's own storage.
    FreeStorage();
    if (source.ePixelFormat == ePixelNone || source.ePixelFormat == static_cast<EPixelFormat>(-1) ||
        source.nWidth < 1 || source.nHeight < 1 || !source.pTopRow || source.nStride == 0)
        return eErrInvalidParameter;
    const bool indexed = CPixelFormat(source.ePixelFormat).IsIndexed();
    CErrorAutoThrow result = Create(source.nWidth, source.nHeight, source.ePixelFormat, nullptr,
                                    indexed ? source.pPalette : nullptr, indexed ? source.nPaletteEntries : -1);
    if (result) return result;
    // Bits are rounded up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2. The product is
    // taken in 64 bits because width times bits can exceed 32.
    const size_t rowBytes =
        static_cast<size_t>((uint64_t(GetFormatBitsPerPixel(source.ePixelFormat)) * uint64_t(source.nWidth) + 7) / 8);
    const BYTE* from = source.pTopRow;
    // The walk goes from the top row down in both orientations: a bottom-up source has its top row
    // last in memory and a negative stride.
    for (int row = 0; row < source.nHeight; ++row, from += source.nStride) {
        BYTE* to = nullptr;
        result = GetRow(&to, row);
        if (result) {
            FreeStorage();
            return result;
        }
        std::memcpy(to, from, rowBytes);
        ReleaseRow(row);
    }
    return eErrNone;
}

CErrorAutoThrow CRowIterator::CreateFromPackedDib(const BITMAPINFOHEADER* header, EPixelFormat format) {
    // With no block size to compare with, the checks against the end of the block are skipped, so
    // the caller must make sure that table and rows are really there.
    return ImportPackedDib(header, kUnknownDibBlockBytes, format);
}

CErrorAutoThrow CRowIterator::CreateFromDibHandle(CQmmBinPtr block, EPixelFormat format) {
    FreeStorage();
    IBinAccessor* accessor = block.Get();
    if (!accessor) return eErrInvalidParameter;
    // The lock has to span the whole import, since the header, table and row pointers used there
    // point into the block.
    const CLockedBlock locked(accessor);
    if (!locked) return eErrOutOfMemory;
    return ImportPackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(locked.Data()), locked.Size(), format);
}

CErrorAutoThrow CRowIterator::ImportPackedDib(const BITMAPINFOHEADER* header, uint64_t blockBytes,
                                              EPixelFormat format) {
    FreeStorage();
    if (!header || (blockBytes != kUnknownDibBlockBytes && blockBytes < sizeof(BITMAPINFOHEADER)))
        return eErrInvalidParameter;
    BITMAPINFOHEADER probe;
    // The checks work on a copy, because an empty DIB gets its size changed to 1 x 1 below and the
    // caller's header must stay as it is.
    std::memcpy(&probe, header, sizeof probe);
    const bool empty = probe.biWidth == 0 || probe.biHeight == 0;
    if (empty) {
        probe.biWidth = 1;
        probe.biHeight = 1;
        probe.biSizeImage = 0;
    }
    // An empty DIB has no rows to measure: its header and table are checked below.
    SPackedDibInfo info;
    CErrorAutoThrow result =
        ValidatePackedDib(&probe, empty ? kUnknownDibBlockBytes : blockBytes, eDibTableFull, &info);
    if (result) return result;
    // The table the format test reads must be there, also for an empty DIB.
    if (blockBytes != kUnknownDibBlockBytes && info.nBitsOffset > blockBytes) return eErrInvalidParameter;

    if (format == ePixelNone) format = CPixelFormat(header).GetFormat();
    // The bit count must agree even with a format the caller names: the table size and the bytes
    // copied per row follow from the format, the stride from the header.
    if (format < ePixelIndexed1 || format > ePixelRGBA64Premultiplied ||
        GetFormatBitsPerPixel(format) != probe.biBitCount)
        return eErrInvalidParameter;
    const uint32_t entries = TableEntries(format);
    const uint64_t tableOffset = probe.biSize;
    // With a 40-byte header the rows of an 8-bit DIB start at 40 + 4 * 256 = 1064, those of a
    // 24-bit one at 40. The table counts at full length here, whatever biClrUsed says.
    const uint64_t bitsOffset = tableOffset + 4 * uint64_t(entries);
    const uint64_t rowsBytes = empty ? 0 : info.nStride * uint64_t(info.nHeight);
    if (blockBytes != kUnknownDibBlockBytes && !FitsIn(bitsOffset, rowsBytes, blockBytes)) return eErrInvalidParameter;

    const BYTE* base = reinterpret_cast<const BYTE*>(header);
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(base + tableOffset);
    const BYTE* bits = base + bitsOffset;
    // A 1 x 1 image of pixel value 0 stands in for an empty DIB.
    std::vector<BYTE> substitute;
    if (empty) {
        substitute.assign(4 * size_t(entries) + 4, 0);
        if (entries) std::memcpy(substitute.data(), table, 4 * size_t(entries));
        table = reinterpret_cast<const RGBQUAD*>(substitute.data());
        bits = substitute.data() + 4 * size_t(entries);
    }

    SPixelBuffer buffer{};
    buffer.ePixelFormat = format;
    buffer.nWidth = info.nWidth;
    buffer.nHeight = info.nHeight;
    const int64_t stride = static_cast<int64_t>(info.nStride);
    if (info.bTopDown) {
        buffer.nStride = static_cast<int32_t>(stride);
        buffer.pTopRow = const_cast<BYTE*>(bits);
    } else {
        buffer.nStride = static_cast<int32_t>(-stride);
        // A bottom-up DIB stores its top row last: with 3 rows of 8 bytes it is at bits + 16, and
        // the stride of -8 leads down to bits + 8 and then bits.
        buffer.pTopRow = const_cast<BYTE*>(bits) + (int64_t(info.nHeight) - 1) * stride;
    }
    if (CPixelFormat(format).IsIndexed()) {
        // A biClrUsed of 0 means the full table, and a count beyond what the format can index is
        // cut, so 300 at 8 bits becomes 256. The table of an 8-bit grey DIB is skipped over but
        // not passed on.
        uint32_t count = probe.biClrUsed ? probe.biClrUsed : entries;
        if (count > entries) count = entries;
        buffer.nPaletteEntries = static_cast<int32_t>(count);
        buffer.pPalette = const_cast<RGBQUAD*>(table);
    }
    return CreateFromPixelBuffer(buffer);
}

uint64_t CRowIterator::GetImageSize() const {
    if (!HasStorage()) return 0;
    // Rows are padded to a multiple of 4 bytes: 10 pixels of 24 bits are 30 bytes and count as 32.
    return AlignedRowBytes(GetWidth(), static_cast<uint32_t>(GetBitsPerPixel())) * uint64_t(GetHeight());
}

CErrorAutoThrow CRowIterator::ExportBits(CComQIPtr<IBinAccessor>* out) {
    if (!HasStorage()) return eErrAlreadyOpen;
    const int width = GetWidth();
    const int height = GetHeight();
    const uint64_t stride = AlignedRowBytes(width, static_cast<uint32_t>(GetBitsPerPixel()));
    const uint64_t total = stride * uint64_t(height);
    // A block's size is a 32-bit value.
    if (stride == 0 || total > UINT32_MAX) return eErrInvalidParameter;
    QmmHandle block = _QMM_GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(total), QMM_HERE);
    if (!block) return eErrOutOfMemory;
    const CLockedBlock locked(block);
    if (!locked) return eErrOutOfMemory;
    BYTE* address = locked.Data();
    // Hand-outs still open are given up before the loop takes its own, so a caller must not go on
    // using row pointers across an export.
    ReleaseAllRows();
    const size_t rowBytes = static_cast<size_t>((uint64_t(width) * GetBitsPerPixel() + 7) / 8);
    BYTE* to = address;
    for (int row = height - 1; row >= 0; --row, to += stride) {
        BYTE* from = nullptr;
        if (!GetRowConst(&from, row)) {
            std::memcpy(to, from, rowBytes);
            ReleaseRow(row);
        } else {
            // A row that cannot be fetched becomes zeros and the export goes on, so success does
            // not prove that the rows were all readable.
            std::memset(to, 0, rowBytes);
        }
        // The block was not allocated zeroed, so the padding is cleared to keep stray memory out
        // of the result.
        std::memset(to + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
    }
    if (out) *out = block;
    return eErrNone;
}

CErrorAutoThrow CRowIterator::ExportToGlobalDib(HGLOBAL* out) { return ExportGlobalDib(out, false); }

CErrorAutoThrow CRowIterator::ExportGlobalDib(HGLOBAL* out, bool freeBands) {
    if (!HasStorage()) return eErrAlreadyOpen;
    const CPixelFormat access(m_eAccessFormat);
    const bool wide = access.Has16BitChannels();
    // 16-bit channels are reduced to 8, so bit count, stride and table come from the reduced
    // format, while the rows are still read in the access format.
    const EPixelFormat format = wide ? access.Get8BitEquivalent() : m_eAccessFormat;
    const int bits = GetFormatBitsPerPixel(format);
    const uint32_t entries = TableEntries(format);
    const int width = GetWidth();
    const int height = GetHeight();
    const uint64_t stride = AlignedRowBytes(width, static_cast<uint32_t>(bits));
    const uint64_t bitsOffset = kHeaderBytes + 4 * uint64_t(entries);
    const uint64_t total = bitsOffset + stride * uint64_t(height);
    if (stride == 0 || total > UINT32_MAX) return eErrInvalidParameter;

    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(total));
    // Running out of global memory is thrown, while the other failures are returned;
    // MoveToDibHandle and ExportToDibHandle let it pass through. No band has been given up at this
    // point.
    if (!handle) ThrowQuorError(eErrOutOfMemory);
    BYTE* base = static_cast<BYTE*>(GlobalLock(handle));
    if (!base) {
        GlobalFree(handle);
        ThrowQuorError(eErrOutOfMemory);
    }

    BITMAPINFOHEADER header{};
    header.biSize = kHeaderBytes;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bits);
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(stride * uint64_t(height));
    header.biXPelsPerMeter = kPixelsPerMetre;
    header.biYPelsPerMeter = kPixelsPerMetre;
    header.biClrUsed = entries;
    header.biClrImportant = entries;
    std::memcpy(base, &header, sizeof header);

    if (entries) {
        const RGBQUAD* palette = GetPalette();
        // The palette array may be shorter than the table of the exported
        // format (1 bit seen as 8): the rest of the table stays black.
        uint32_t available = entries;
        if (!palette) {
            palette = GetGreyRampPalette();
        } else if (palette != GetGreyRampPalette()) {
            // For a 1-bit palette exported as 8 bits, 2 entries are copied and the other 254
            // cleared; copying 256 would read past the array. The grey ramp has 256 entries and
            // needs no such limit.
            const uint32_t own = static_cast<uint32_t>(PaletteArraySize());
            if (own < available) available = own;
        }
        std::memcpy(base + kHeaderBytes, palette, 4 * size_t(available));
        std::memset(base + kHeaderBytes + 4 * size_t(available), 0, 4 * size_t(entries - available));
    }

    ReleaseAllRows();
    const size_t rowBytes = static_cast<size_t>((uint64_t(width) * bits + 7) / 8);
    // Counts channel samples, not pixels: 10 pixels of 64 bits make 64 / 16 * 10 = 40 samples,
    // which become the 40 bytes of rowBytes.
    const int samples = wide ? GetBitsPerPixel() / 16 * width : 0;
    BYTE* to = base + bitsOffset;
    for (int row = height - 1; row >= 0; --row, to += stride) {
        BYTE* from = nullptr;
        if (!GetRowConst(&from, row)) {
            if (wide) {
                ConvertSamples16To8(to, from, samples, SRowConvertContext{nullptr, 0, 0});
            } else {
                std::memcpy(to, from, rowBytes);
            }
            ReleaseRow(row);
        } else {
            std::memset(to, 0, rowBytes);
        }
        std::memset(to + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
        // The rows go bottom first: a band's first row ends it.
        if (freeBands && row % kBandRows == 0) {
            // With 300 rows, band 2 goes after row 256, band 1 after row 128 and band 0 after row
            // 0. The division finds the right band only when the view starts at the storage's
            // first row, which MoveToDibHandle checks before it asks for this.
            SRowBand& band = m_aBands[row / kBandRows];
            while (band.m_nLockCount > 0) band.Unlock();
            band.m_pBlock = QMM_NULL;
        }
    }
    GlobalUnlock(handle);
    if (out) {
        *out = handle;
    } else {
        GlobalFree(handle);
    }
    return eErrNone;
}

CErrorAutoThrow CRowIterator::MoveToDibHandle(CComQIPtr<IBinAccessor>* out) {
    if (!out) return eErrInvalidParameter;
    // Only storage this view alone holds, seen whole and as stored, can go as it is copied.
    const bool alone = m_aBands.UseCount() == 1 && m_aRowTable.UseCount() == 1 && !m_pRowCopies &&
                       m_eAccessFormat == m_eNativeFormat && m_eChannel == eChannelNone && m_ptOrigin.x == 0 &&
                       m_ptOrigin.y == 0 && GetWidth() == m_nStorageWidth && GetHeight() == m_nStorageHeight;
    HGLOBAL handle = nullptr;
    CErrorAutoThrow result = ExportGlobalDib(&handle, alone);
    // After an export with `alone` set the bands may have lost their blocks, so the storage is
    // freed whatever the result. Otherwise a failed export leaves the iterator its image.
    if (alone || !result) FreeStorage();
    if (result) return result;
    QmmHandle block = _QMM_AttachWinHandleEX(handle, false, eQmmMethodWinHandle, QMM_HERE);
    if (!block) {
        GlobalFree(handle);
        return eErrOutOfMemory;
    }
    *out = block;
    return eErrNone;
}

CErrorAutoThrow CRowIterator::ExportToDibHandle(CComQIPtr<IBinAccessor>* out) {
    HGLOBAL handle = nullptr;
    CErrorAutoThrow result = ExportToGlobalDib(&handle);
    if (result) return result;
    // The global memory itself is attached as a block, with no second copy of the pixels. The
    // iterator keeps its image, unlike in MoveToDibHandle.
    QmmHandle block = _QMM_AttachWinHandleEX(handle, false, eQmmMethodWinHandle, QMM_HERE);
    if (!block) {
        GlobalFree(handle);
        return eErrOutOfMemory;
    }
    if (out) *out = block;
    return eErrNone;
}
