// The PSD writer's run-length coding: the packet coder, the buffered output,
// the channel writer of the layers and the composite image with its extra
// channels.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/host/ChannelRecords.h"
#include "framework/files/FileGuards.h"
#include "framework/files/QFile.h"
#include "interchange/psd/psdw.h"
#include "pixel/MaskCopy.h"
#include "pixel/PackedDib.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "platform/progress/StatusControl.h"

namespace psd {

namespace {

// The source PutZeros copies from; its size is also the largest piece written at once.
const uint8_t kZeros[4096] = {};

// One channel of `rows` over `rect`, coded row by row into `out`; the row
// sizes go big-endian into `table`. Returns the coded bytes.
uint64_t CodeChannel(SPsdWriteContext& context, CPsdRows& rows, const RECT& rect, uint32_t channelByte,
                     uint8_t flip, CPsdRleOutput& out, uint8_t* table) {
    // Reads through CPsdRows, so layers, masks, the composite DIB and empty channels all take this
    // path. The caller has checked the rectangle, and flushes the output before touching the file
    // itself.
    uint32_t rowBytes = 0, pixelBytes = 0;
    const uint32_t width = static_cast<uint32_t>(rect.right - rect.left);
    PsdChannelShape(rows.wBitCount, width, &rowBytes, &pixelBytes);
    const uint32_t height = static_cast<uint32_t>(rect.bottom - rect.top);
    // Below a byte per pixel the left edge counts in bytes.
    const uint32_t start = pixelBytes * static_cast<uint32_t>(rect.left) + channelByte;
    uint64_t total = 0;
    for (uint32_t i = 0; i < height; ++i) {
        // Runs from dwProgressBase towards one channel step above it without changing the base;
        // callers move that. The product is taken in 64 bits, and a height of zero never reaches
        // the division.
        ReportPsdProgress(context, context.dwProgressBase + uint32_t(uint64_t(i) * context.dwChannelStep / height));
        const uint8_t* row = rows.Row(rect.top + static_cast<int32_t>(i));
        if (!row) ThrowQuorError(eErrOutOfMemory);
        // Reserve may flush and start the buffer anew, so the pointer is fetched for every row and
        // holds only until the Commit.
        uint8_t* o = out.Reserve(rowBytes);
        // For 24-bit pixels with the left edge at 10, red is channel byte 2 and starts at byte 32;
        // the coder then takes every third byte.
        const uint8_t* from = row + start;
        const uint32_t n = EncodePsdRleRow(from, rowBytes, pixelBytes, flip, o);
        out.Commit(n);
        // The table needs two bytes for each row of the rectangle, counted from its top and not
        // from the image's.
        StoreBE16(table + 2 * i, static_cast<uint16_t>(n));
        total += n;
    }
    return total;
}

// The rect must lie inside the rows, and its bytes inside every row.
void RequireInside(const CPsdRows& rows, const RECT& rect) {
    // An inverted rectangle is refused as well: its width or height would turn into a huge
    // unsigned number in CodeChannel.
    if (rect.left < 0 || rect.top < 0 || rect.right < rect.left || rect.bottom < rect.top ||
        rect.right > rows.nWidth || rect.bottom > rows.nHeight)
        ThrowQuorError(eErrInvalidParameter);
    uint32_t rowBytes = 0, pixelBytes = 0, fullBytes = 0;
    PsdChannelShape(rows.wBitCount, static_cast<uint32_t>(rect.right - rect.left), &rowBytes, &pixelBytes);
    PsdChannelShape(rows.wBitCount, static_cast<uint32_t>(rows.nWidth), &fullBytes, &pixelBytes);
    // No pixel bytes means a depth PsdChannelShape does not know.
    if (!pixelBytes || rect.right - rect.left > kMaxPsdSide) ThrowQuorError(eErrInvalidParameter);
    // CodeChannel adds the left edge as bytes at these depths, so the pixel test above is not
    // enough. In a 1-bit row of 80 pixels, 10 bytes, a span of 8 to 24 needs bytes 8 and 9 and
    // passes; 16 to 32 would start at byte 16 and is refused.
    if (rows.wBitCount < 8 && uint64_t(rect.left) + rowBytes > fullBytes) ThrowQuorError(eErrInvalidParameter);
}

// A row of zeros as wide as the image: an extra channel without pixels.
class CZeroRows : public CPsdRows {
public:
    // Nothing here fills the row, so its zeros rest on what Allocate hands out.
    CZeroRows(int32_t width, int32_t height) : m_row(CLockedBlock::Allocate(size_t(width))) {
        nWidth = width;
        nHeight = height;
        wBitCount = 8;
    }
    // The same row answers for each y, so the memory needed does not grow with the height.
    const uint8_t* Row(int32_t) override { return m_row.Data(); }

private:
    CLockedBlock m_row;
};

}  // namespace

// Codes count values taken step bytes apart and returns the packed size. The two usual steps get
// an instance of the coder with the step fixed; 0 selects the one that takes it at run time. The
// output needs the worst-case room that Reserve provides.
uint32_t EncodePsdRleRow(const uint8_t* row, uint32_t count, uint32_t step, uint8_t flip, uint8_t* out) {
    return step == 1   ? EncodePackBits<1>(row, count, 1, flip, kPsdPackBits, out)
           : step == 3 ? EncodePackBits<3>(row, count, 3, flip, kPsdPackBits, out)
                       : EncodePackBits<0>(row, count, step, flip, kPsdPackBits, out);
}

// Keeps a pointer to the file, which must outlive this object.
CPsdRleOutput::CPsdRleOutput(vcQFile& file) : m_pFile(&file), m_buffer(CLockedBlock::Allocate(kRleBufferSize)) {}

// Returns room for one packed row of count bytes at its worst. Nothing is taken until Commit, so a
// row that packs well leaves the rest of the room to the next.
uint8_t* CPsdRleOutput::Reserve(uint32_t count) {
    const uint32_t worst = PackBitsWorstBytes(count);
    // A row that could not fit even an empty buffer is refused, since flushing would not help.
    if (worst > kRleBufferSize) ThrowQuorError(eErrInvalidParameter);
    if (m_nFill + worst > kRleBufferSize) Flush();
    return m_buffer.Data() + m_nFill;
}

// Callers need this before they ask for the file position or write to the file directly: until
// then the last rows exist only in the buffer.
void CPsdRleOutput::Flush() {
    if (m_nFill) m_pFile->Write(m_buffer.Data(), m_nFill);
    m_nFill = 0;
}

// A seek by nothing from the current place reports that place.
uint32_t FilePosition(vcQFile& file) { return file.Seek(0, vcQFile::eSeekCurrent); }

// Keeps the low 16 bits, so a negative number cast by the caller goes out as two's complement.
void PutU16(vcQFile& file, uint32_t value) { file.WriteWord(static_cast<uint16_t>(value), vcQFile::eBigEndian); }

void PutU32(vcQFile& file, uint32_t value) { file.WriteDWord(value, vcQFile::eBigEndian); }

// The cast is there because Write takes a pointer to non-const data.
void PutBytes(vcQFile& file, const void* bytes, uint32_t count) {
    if (count) file.Write(const_cast<void*>(bytes), count);
}

void PutZeros(vcQFile& file, uint32_t count) {
    // 10000 zeros go out as 4096, 4096 and 1808.
    while (count) {
        const uint32_t n = std::min<uint32_t>(count, sizeof kZeros);
        PutBytes(file, kZeros, n);
        count -= n;
    }
}

// Returns to where the file stood, so callers can go on appending after a patch.
void PatchU32(vcQFile& file, uint32_t at, uint32_t value) {
    const uint32_t end = FilePosition(file);
    file.Seek(static_cast<int32_t>(at), vcQFile::eSeekBegin);
    PutU32(file, value);
    file.Seek(static_cast<int32_t>(end), vcQFile::eSeekBegin);
}

// Expects the file to stand at the end of the block. The four bytes of the length itself are not
// counted: a field at 100 with the file at 160 gets 56.
void PatchLengthFrom(vcQFile& file, uint32_t at) { PatchU32(file, at, FilePosition(file) - at - 4); }

// A nonzero answer from the status control is the user's cancel. It leaves by exception, from
// within the row loop too, with the file only partly written.
void ReportPsdProgress(const SPsdWriteContext& context, uint32_t position) {
    if (context.pStatus && context.pStatus->SetProgress(static_cast<int>(std::min<uint32_t>(position, 100))))
        ThrowQuorError(eErrUserAbort);
}

void OpenPsdDib(IBinAccessor* dib, SPsdDibView& view) {
    if (!dib) ThrowQuorError(eErrInvalidParameter);
    // The view keeps the lock, because pBits points into the locked block; it must not be used
    // once the lock is reset.
    view.lock = CLockedBlock::Lock(dib);
    SPackedDibInfo info;
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(view.lock.Data());
    // Checked against the block's real size before any header field is read.
    if (ValidatePackedDib(header, view.lock.Size(), eDibTableIterator, &info) != eErrNone)
        ThrowQuorError(eErrInvalidParameter);
    BITMAPINFOHEADER h;
    std::memcpy(&h, header, sizeof h);
    // The depths PsdChannelShape can describe.
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24)
        ThrowQuorError(eErrInvalidParameter);
    view.pBits = view.lock.Data() + info.nBitsOffset;
    view.nStride = static_cast<uint32_t>(info.nStride);
    view.nWidth = info.nWidth;
    view.nHeight = info.nHeight;
    view.wBitCount = h.biBitCount;
    view.bTopDown = info.bTopDown;
}

// Refers to the view without copying it, so the view must outlive the rows and stay locked while
// they are read.
CPsdDibRows::CPsdDibRows(const SPsdDibView& dib) : m_pDib(&dib) {
    nWidth = dib.nWidth;
    nHeight = dib.nHeight;
    wBitCount = dib.wBitCount;
}

const uint8_t* CPsdDibRows::Row(int32_t y) {
    const SPsdDibView& d = *m_pDib;
    // Rows are asked for from the top. In a bottom-up DIB of 100 rows, row 0 is the stored row 99.
    return d.pBits + size_t(d.nStride) * size_t(d.bTopDown ? y : d.nHeight - 1 - y);
}

CPsdImageRows::CPsdImageRows(const CRowIterator& image, EPixelFormat format) : m_row(nullptr, 0) {
    // Shares the pixels and has them read in the wanted format, so the size and depth below are
    // those of the converted view.
    if (m_view.ShareStorage(image) != eErrNone || m_view.SetAccessPixelFormat(format, eAccessRead) != eErrNone)
        ThrowQuorError(eErrInvalidParameter);
    nWidth = m_view.GetWidth();
    nHeight = m_view.GetHeight();
    wBitCount = static_cast<uint16_t>(m_view.GetBitsPerPixel());
}

const uint8_t* CPsdImageRows::Row(int32_t y) {
    // One row lock serves all rows, so a returned pointer holds only until the next call.
    // CodeChannel finishes with each row before asking for another, and throws on a null one.
    m_row.Lock(&m_view, y);
    return m_row.m_pRow;
}

// Gives the bytes one channel has in a row, and the bytes from one pixel to the next. For 13
// pixels that is 2 and 1 at 1 bit, 7 and 1 at 4 bits, 13 and 3 at 24 bits. Unknown depths give
// zeros, which callers must refuse.
void PsdChannelShape(uint16_t bitCount, uint32_t width, uint32_t* rowBytes, uint32_t* pixelBytes) {
    switch (bitCount) {
        case 1: *rowBytes = (width + 7) / 8, *pixelBytes = 1; break;
        case 4: *rowBytes = (width + 1) / 2, *pixelBytes = 1; break;
        case 8: *rowBytes = width, *pixelBytes = 1; break;
        case 24: *rowBytes = width, *pixelBytes = 3; break;
        default: *rowBytes = 0, *pixelBytes = 0;
    }
}

// Writes each channel as a compression word, a table of packed row sizes and the packed rows, and
// stores its byte count in lengths, which needs one slot per pixel byte. Progress moves on by one
// step per channel.
void WritePsdChannelRle(SPsdWriteContext& context, CPsdRows& rows, const RECT& rect, uint32_t* lengths) {
    if (!context.pFile) ThrowQuorError(eErrInvalidParameter);
    vcQFile& file = *context.pFile;
    RequireInside(rows, rect);
    uint32_t rowBytes = 0, pixelBytes = 0;
    PsdChannelShape(rows.wBitCount, static_cast<uint32_t>(rect.right - rect.left), &rowBytes, &pixelBytes);
    const uint32_t height = static_cast<uint32_t>(rect.bottom - rect.top);
    // One table serves all channels, as each is written out before the next is coded.
    CLockedBlock table = height ? CLockedBlock::Allocate(size_t(2) * height) : CLockedBlock();
    CPsdRleOutput out(file);
    for (uint32_t c = 0; c < pixelBytes; ++c) {
        PutU16(file, 1);
        if (height == 0 || rowBytes == 0) {
            // An empty channel: the compression word, and rows of nothing.
            PutZeros(file, 2 * height);
            // An area 5 rows high and 0 wide gives 2 + 10 = 12 bytes.
            lengths[c] = 2 + 2 * height;
            context.dwProgressBase += context.dwChannelStep;
            ReportPsdProgress(context, context.dwProgressBase);
            continue;
        }
        const uint32_t tableAt = FilePosition(file);
        // The sizes precede the rows they describe but are known only after coding, so their place
        // is held with zeros.
        PutZeros(file, 2 * height);
        // Red first: the pixel's bytes are blue, green, red.
        const uint64_t coded = CodeChannel(context, rows, rect, pixelBytes - 1 - c, 0, out, table.Data());
        // Has to come before the seek back, or the buffered rows would be missing from the
        // measured end and land in the wrong place.
        out.Flush();
        const uint32_t end = FilePosition(file);
        file.Seek(static_cast<int32_t>(tableAt), vcQFile::eSeekBegin);
        PutBytes(file, table.Data(), 2 * height);
        file.Seek(static_cast<int32_t>(end), vcQFile::eSeekBegin);
        // 100 rows that pack to 3000 bytes give 2 + 200 + 3000 = 3202, the length the layer record
        // announces.
        lengths[c] = static_cast<uint32_t>(2 + 2 * uint64_t(height) + coded);
        context.dwProgressBase += context.dwChannelStep;
    }
}

// Differs from a layer's channels in having one compression word and one table for all channels
// together, colours first, then the extra ones, with every packed row after that.
void WritePsdCompositeImage(SPsdWriteContext& context, IBinAccessor* dib, SPsdFileState& state) {
    if (!context.pFile || !context.pRequest || !dib) ThrowQuorError(eErrInvalidParameter);
    vcQFile& file = *context.pFile;
    SPsdDibView view;
    OpenPsdDib(dib, view);
    // The header promised this size and these channels: another image would
    // make the channel data disagree with it.
    const uint16_t expected = context.wMode == 0 ? 1 : context.wMode == 3 ? 24 : 8;
    if (view.nWidth != context.nWidth || view.nHeight != context.nHeight || view.wBitCount != expected)
        ThrowQuorError(eErrInvalidParameter);
    uint32_t rowBytes = 0, pixelBytes = 0;
    PsdChannelShape(view.wBitCount, static_cast<uint32_t>(view.nWidth), &rowBytes, &pixelBytes);
    const uint32_t height = static_cast<uint32_t>(view.nHeight);
    const uint32_t channels = pixelBytes + state.wExtraChannels;
    uint64_t tableBytes;
    // Two bytes per row and channel: RGB with two extra channels at 1000 rows takes 10000. Checked
    // before the narrowing casts below rely on it.
    if (!CheckedMul(uint64_t(channels) * 2, height, &tableBytes) || tableBytes > UINT32_MAX)
        ThrowQuorError(eErrInvalidParameter);
    PutU16(file, 1);
    CLockedBlock table = CLockedBlock::Allocate(size_t(tableBytes));
    CPsdRleOutput out(file);
    const uint32_t tableAt = FilePosition(file);
    PutZeros(file, static_cast<uint32_t>(tableBytes));

    const RECT whole{0, 0, view.nWidth, view.nHeight};
    CPsdDibRows rows(view);
    // Bitmap rows are stored with 1 as black, the opposite of a DIB's.
    const uint8_t flip = view.wBitCount == 1 ? 0xFF : 0;
    // The depth test above leaves 1 or 3 pixel bytes, so this does not divide by zero.
    context.dwChannelStep = context.dwProgressStep / pixelBytes;
    uint8_t* entry = table.Data();
    for (uint32_t c = 0; c < pixelBytes; ++c) {
        // The base is shifted for one channel and put back: with a step of 30, the three colours
        // report from 0, 10 and 20 above it.
        const uint32_t base = context.dwProgressBase;
        context.dwProgressBase += c * context.dwChannelStep;
        // Counts the pixel's bytes down, since a DIB stores blue first and a PSD wants red first.
        CodeChannel(context, rows, whole, pixelBytes - 1 - c, flip, out, entry);
        context.dwProgressBase = base;
        entry += 2 * height;
    }
    context.dwProgressBase += context.dwProgressStep;
    // The DIB is let go before the host is called for extra channels. From here on neither rows
    // nor view may be read; the sizes come from the context instead.
    view.lock.Reset();

    if (state.wExtraChannels) {
        tSFILECALLBACKS* host = context.pRequest->pCallbacks;
        CallHost(host, &tSFILECALLBACKS::lpfnBeforeGetAlphaChannel);
        // Each extra channel counts for as much progress as all colours together.
        context.dwChannelStep = context.dwProgressStep;
        SAlphaChannelData channel;
        for (uint16_t a = 0; a < state.wExtraChannels; ++a) {
            CallHost(host, &tSFILECALLBACKS::lpfnGetAlphaChannel, 1u, &channel);
            const RECT& r = channel.rcChannel;
            // The magnitudes accept a rectangle with its edges swapped, and 64 bits keep the
            // difference from overflowing.
            const bool fits = std::abs(int64_t(r.right) - r.left) == context.nWidth &&
                              std::abs(int64_t(r.bottom) - r.top) == context.nHeight;
            if (fits && !channel.itChannel.HasStorage()) {
                // A full-size channel without pixels is coded as zeros, so the file still holds
                // every channel the table has room for.
                CZeroRows zero(context.nWidth, context.nHeight);
                CodeChannel(context, zero, whole, 0, 0, out, entry);
            } else if (fits) {
                CPsdImageRows pixels(channel.itChannel, ePixelGrey8);
                // The rectangle is only the host's word; the rows are read by the real size, so
                // that has to match too.
                if (pixels.nWidth != context.nWidth || pixels.nHeight != context.nHeight)
                    ThrowQuorError(eErrInvalidParameter);
                CodeChannel(context, pixels, whole, 0, 0, out, entry);
            } else {
                // A channel smaller than the image is written at the image's size, zero outside it.
                if (!channel.itChannel.HasStorage()) ThrowQuorError(eErrInvalidParameter);
                CRowIterator placed;
                const CErrorAutoThrow copied =
                    CopyIntoGreyRowIterator(&channel.itChannel, &placed, context.nWidth, context.nHeight, r);
                if (copied != eErrNone) ThrowQuorError(copied);
                if (!placed.HasStorage()) ThrowQuorError(eErrOutOfMemory);
                CPsdImageRows pixels(placed, ePixelGrey8);
                CodeChannel(context, pixels, whole, 0, 0, out, entry);
            }
            // Each channel's pixels are given up before the next is fetched, after the row readers
            // above have gone out of scope.
            channel.itChannel.Destroy();
            entry += 2 * height;
            context.dwProgressBase += context.dwProgressStep;
        }
    }
    // The buffer may still hold rows of several channels, and the end must be measured behind
    // them.
    out.Flush();
    const uint32_t end = FilePosition(file);
    file.Seek(static_cast<int32_t>(tableAt), vcQFile::eSeekBegin);
    // Replaces the zeros reserved behind the compression word, now that every row size is known.
    PutBytes(file, table.Data(), static_cast<uint32_t>(tableBytes));
    file.Seek(static_cast<int32_t>(end), vcQFile::eSeekBegin);
}

}  // namespace psd
