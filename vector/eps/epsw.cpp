/*
 * Writes the host's image as an EPS file whose pixels are hexadecimal text, optionally with a
 * binary header in front and a TIFF preview behind. EncodeEPS supplies the current date,
 * EncodeEpsOn adds the entry guard, and EncodeBody does the work. CEpsSource brings the DIB into a
 * form the writer can read, CRowText turns each row into text of a fixed length, and CTextBuffer
 * collects that text for the file. Since the length of a row is known beforehand, the size of the
 * text is known before writing begins. The binary header is written as a placeholder and filled in
 * last, once the preview's size is known.
 */
#include "vector/eps/epsw.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/PathFunctions.h"
#include "framework/files/QFile.h"
#include "pixel/PackedDib.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "platform/progress/StatusControl.h"
#include "platform/windows/WinTypes.h"
#include "vector/eps/epspreview.h"

namespace {

// Four signature bytes and 28 bytes of fields; the PostScript text follows directly after them.
constexpr uint32_t kDosHeaderBytes = 32;
constexpr uint32_t kDefaultDpi = 72;
constexpr uint32_t kDibHeaderBytes = 40;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The weights add up to 100, so the result stays within 0 to 255 and can index the 256-entry
// tables. White gives 255, and pure red gives 7650 / 100 = 76 because the division rounds down.
uint32_t GreyOf(uint32_t red, uint32_t green, uint32_t blue) { return (30 * red + 59 * green + 11 * blue) / 100; }

// Writes exactly two characters and no terminator: 0xA7 becomes "A7". Bits above the low eight are
// ignored.
void PutPair(char* out, uint32_t value) {
    out[0] = kHexDigits[(value >> 4) & 15];
    out[1] = kHexDigits[value & 15];
}

// A 2-bit DIB as a 4-bit one: the same table and rows, one pixel a nibble.
// Its check is that of the DIB validator, which knows no 2-bit depth.
QmmHandle Expand2BitDib(const CLockedBlock& lock, const BITMAPINFOHEADER& h) {
    const uint64_t size = lock.Size();
    // The caller has already refused a zero height and sides that are too long; the header size,
    // planes, compression, table size and sign of the width are checked here.
    if (h.biSize < kDibHeaderBytes || h.biSize > 124 || h.biSize > size || h.biPlanes != 1 ||
        h.biCompression != BI_RGB || h.biClrUsed > 4 || h.biWidth < 1)
        ThrowQuorError(eErrInvalidParameter);
    const uint32_t width = static_cast<uint32_t>(h.biWidth);
    const uint64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    // A count of 0 stands for the full table of four colours, as usual in a DIB.
    const uint32_t entries = h.biClrUsed ? h.biClrUsed : 4;
    const uint64_t fromStride = AlignedRowBytes(width, 2);
    const uint64_t toStride = AlignedRowBytes(width, 4);
    const uint64_t fromBits = uint64_t(h.biSize) + 4 * entries;
    // Table and rows must lie within the locked block before anything is read through offsets
    // taken from the header.
    if (!FitsIn(fromBits, fromStride * rows, size)) ThrowQuorError(eErrInvalidParameter);

    // A 4-bit DIB without a colour count has 16 table entries, although at most four come from the
    // source. The nibbles are ORed in below and the remaining entries are not written, so both
    // depend on the new block starting as zeros.
    const uint64_t toBits = kDibHeaderBytes + 16 * 4;
    CLockedBlock out = CLockedBlock::Allocate(static_cast<size_t>(toBits + toStride * rows));
    BITMAPINFOHEADER o{};
    o.biSize = kDibHeaderBytes;
    o.biWidth = h.biWidth;
    // The sign is kept, so a top-down image stays top-down and the rows can be copied in memory
    // order.
    o.biHeight = h.biHeight;
    o.biPlanes = 1;
    o.biBitCount = 4;
    o.biCompression = BI_RGB;
    o.biSizeImage = static_cast<DWORD>(toStride * rows);
    o.biXPelsPerMeter = h.biXPelsPerMeter;
    o.biYPelsPerMeter = h.biYPelsPerMeter;
    std::memcpy(out.Data(), &o, sizeof o);
    std::memcpy(out.Data() + kDibHeaderBytes, lock.Data() + h.biSize, 4 * size_t(entries));
    for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t* from = lock.Data() + fromBits + r * fromStride;
        uint8_t* to = out.Data() + toBits + r * toStride;
        for (uint32_t x = 0; x < width; ++x) {
            // The leftmost pixel is in the top two bits. The byte 0x1B holds the pixels 0, 1, 2, 3
            // and becomes the two bytes 0x01 and 0x23.
            const uint32_t v = (from[x / 4] >> (6 - 2 * (x % 4))) & 3;
            to[x / 2] = static_cast<uint8_t>(to[x / 2] | (x % 2 ? v : v << 4));
        }
    }
    return out.Detach();
}

// The host's image as the writer reads it: 1, 4, 8 or 24 bits, rows from the
// bottom up whatever the DIB's order, and a colour table of 256 entries, zero
// beyond the DIB's own. Other depths and RLE rows are converted into a block
// of its own first; the host's block is never written to.
class CEpsSource {
public:
    // Works in two passes: the first reads the raw header and converts depths the writer can't
    // use, the second locks the resulting block and validates it in full. Nothing from the first
    // header is kept, since a conversion changes depth, table and row size.
    explicit CEpsSource(const QmmHandle& dib) {
        QmmHandle block = dib;
        {
            const CLockedBlock lock = CLockedBlock::Lock(block);
            if (lock.Size() < kDibHeaderBytes) ThrowQuorError(eErrInvalidParameter);
            BITMAPINFOHEADER h;
            std::memcpy(&h, lock.Data(), sizeof h);
            // Widened to 64 bits before negating, because the smallest 32-bit value has no
            // positive counterpart in 32 bits.
            const int64_t width = h.biWidth < 0 ? -int64_t(h.biWidth) : int64_t(h.biWidth);
            const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
            if (width == 0 || height == 0) ThrowQuorError(eErrInvalidParameter);
            if (width > kMaxWordSide || height > kMaxWordSide) ThrowQuorError(eErrImageTooLarge);
            QmmHandle converted;
            CErrorAutoThrow err;
            // Expand2BitDib throws its own errors, while the two library conversions return a code
            // that is checked below. A DIB that needs no conversion leaves converted empty.
            if (h.biBitCount == 2) {
                converted = Expand2BitDib(lock, h);
            } else if (h.biBitCount == 16 || h.biBitCount == 32) {
                err = ConvertDibTo24Bit(block, &converted, 0, 0, 0);
            } else if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4) {
                err = ExpandRleDib(nullptr, block, &converted);
            }
            if (err != eErrNone) ThrowQuorError(err);
            if (converted) block = converted;
        }
        // This lock lives as long as the object or until Unlock, because the row pointers point
        // into the block.
        m_oLock = CLockedBlock::Lock(block);
        SPackedDibInfo layout;
        const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(m_oLock.Data());
        if (ValidatePackedDib(header, m_oLock.Size(), eDibTableWindows, &layout) != eErrNone)
            ThrowQuorError(eErrInvalidParameter);
        BITMAPINFOHEADER h;
        std::memcpy(&h, header, sizeof h);
        m_nBits = h.biBitCount;
        // Holds for the converted block as well: beyond this point rows are uncompressed and have
        // one of the four depths CRowText knows.
        if (h.biCompression != BI_RGB || (m_nBits != 1 && m_nBits != 4 && m_nBits != 8 && m_nBits != 24))
            ThrowQuorError(eErrInvalidParameter);
        m_nWidth = static_cast<uint32_t>(layout.nWidth);
        m_nHeight = static_cast<uint32_t>(layout.nHeight);
        // Limited to the size of m_aTable. Entries the DIB lacks stay zero, so a pixel value
        // beyond its table comes out black and does not read past the copy.
        const uint32_t entries = layout.nTableEntries < 256 ? layout.nTableEntries : 256;
        std::memcpy(m_aTable, m_oLock.Data() + layout.nTableOffset, 4 * size_t(entries));
        const uint8_t* bits = m_oLock.Data() + layout.nBitsOffset;
        const int64_t stride = static_cast<int64_t>(layout.nStride);
        // Row 0 has to be the bottom of the picture. For a top-down image of 3 rows with a stride
        // of 8, the start is byte 16 and the step is -8, so row 2 is at byte 0.
        m_pBottomRow = layout.bTopDown ? bits + (int64_t(m_nHeight) - 1) * stride : bits;
        m_nRowStep = layout.bTopDown ? -stride : stride;
        m_hDib = block;
    }

    uint32_t Width() const { return m_nWidth; }
    uint32_t Height() const { return m_nHeight; }
    uint32_t Bits() const { return m_nBits; }
    // The index must be below 256. The table is a copy, so it can still be read after Unlock.
    const RGBQUAD& Entry(uint32_t i) const { return m_aTable[i]; }
    // Row `y` counted from the bottom of the picture.
    const uint8_t* Row(uint32_t y) const { return m_pBottomRow + int64_t(y) * m_nRowStep; }
    // The block the rows come from: the host's, or the converted copy.
    const QmmHandle& Block() const { return m_hDib; }
    // Row pointers must not be used after this; Block() still returns the handle.
    void Unlock() { m_oLock.Reset(); }

private:
    QmmHandle m_hDib;
    // Declared after m_hDib so that it is destroyed first: the lock is released before the handle
    // it belongs to.
    CLockedBlock m_oLock;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nBits = 0;
    const uint8_t* m_pBottomRow = nullptr;
    int64_t m_nRowStep = 0;
    RGBQUAD m_aTable[256] = {};
};

// The hexadecimal text of one row, its line feed included, by depth and mode.
class CRowText {
public:
    // Does the per-colour work once, so that Write mostly copies prepared digits. Colour mode
    // expects 4, 8 or 24 bits; EncodeBody does not choose it for a 1-bit image.
    CRowText(const CEpsSource& source, bool colour) : m_nWidth(source.Width()) {
        const uint32_t bits = source.Bits();
        if (colour) {
            m_eKind = bits == 24 ? eColour24 : bits == 8 ? eColour8 : eColour4;
        } else {
            m_eKind = bits == 24 ? eGrey24 : bits == 8 ? eGrey8 : bits == 4 ? eGrey4 : eGrey1;
        }
        for (uint32_t v = 0; v < 256; ++v) PutPair(m_aPairs[v], v);
        // Only indexed depths have a table worth preparing; 24-bit pixels go through m_aPairs byte
        // by byte.
        if (bits == 4 || bits == 8) {
            for (uint32_t i = 0; i < (1u << bits); ++i) {
                const RGBQUAD& e = source.Entry(i);
                PutPair(m_aColour[i], e.rgbRed);
                PutPair(m_aColour[i] + 2, e.rgbGreen);
                PutPair(m_aColour[i] + 4, e.rgbBlue);
                const uint32_t grey = GreyOf(e.rgbRed, e.rgbGreen, e.rgbBlue);
                if (bits == 8)
                    PutPair(m_aGrey[i], grey);
                else
                    m_aGrey[i][0] = kHexDigits[grey >> 4];
            }
        }
        if (bits == 1) {
            // The image operator paints 0 black: an inverted table is complemented.
            const RGBQUAD& zero = source.Entry(0);
            const RGBQUAD& one = source.Entry(1);
            // Only the order of the two brightnesses counts, so a table of two arbitrary colours
            // still becomes black and white. With a brighter entry 0 the row byte 0xF0 is written
            // as "0F".
            const bool invert = GreyOf(zero.rgbRed, zero.rgbGreen, zero.rgbBlue) > GreyOf(one.rgbRed, one.rgbGreen, one.rgbBlue);
            for (uint32_t v = 0; v < 256; ++v) PutPair(m_aPairs[v], invert ? ~v & 0xFF : v);
        }
    }

    // Must match what Write produces for each kind: EncodeBody sizes the line buffer and the
    // header's text length by it. A row of 5 pixels takes 31 characters in colour, 11 in 8-bit or
    // 24-bit grey, 7 in 4-bit grey and 3 in bilevel, line feed included.
    size_t Bytes() const {
        const size_t w = m_nWidth;
        switch (m_eKind) {
            case eColour24:
            case eColour8:
            case eColour4: return 6 * w + 1;
            case eGrey24:
            case eGrey8: return 2 * w + 1;
            case eGrey4: return w + (w & 1) + 1;
            case eGrey1: return 2 * ((w + 7) / 8) + 1;
        }
        return 0;
    }

    // The output must have room for Bytes() characters; no terminator is added. The padding at the
    // end of a DIB row is left out, because each loop runs by the width.
    size_t Write(const uint8_t* row, char* out) const {
        char* o = out;
        const uint32_t w = m_nWidth;
        switch (m_eKind) {
            case eColour24:
                for (uint32_t x = 0; x < w; ++x, row += 3, o += 6) {
                    // A DIB stores blue, green, red, while the PostScript image takes red, green,
                    // blue, so the three bytes are written in reverse.
                    std::memcpy(o, m_aPairs[row[2]], 2);
                    std::memcpy(o + 2, m_aPairs[row[1]], 2);
                    std::memcpy(o + 4, m_aPairs[row[0]], 2);
                }
                break;
            case eColour8:
                for (uint32_t x = 0; x < w; ++x, o += 6) std::memcpy(o, m_aColour[row[x]], 6);
                break;
            case eColour4:
                // An odd width ends on the high nibble of the row's last byte.
                for (uint32_t x = 0; x < w; ++x, o += 6) std::memcpy(o, m_aColour[Nibble(row, x)], 6);
                break;
            case eGrey24:
                for (uint32_t x = 0; x < w; ++x, row += 3, o += 2)
                    std::memcpy(o, m_aPairs[GreyOf(row[2], row[1], row[0])], 2);
                break;
            case eGrey8:
                for (uint32_t x = 0; x < w; ++x, o += 2) std::memcpy(o, m_aGrey[row[x]], 2);
                break;
            case eGrey4:
                // One digit per pixel. An odd width is padded below: 5 pixels give 5 digits, a '0'
                // and the line feed.
                for (uint32_t x = 0; x < w; ++x) *o++ = m_aGrey[Nibble(row, x)][0];
                // Every row holds whole bytes.
                if (w & 1) *o++ = '0';
                break;
            case eGrey1:
                for (uint32_t i = 0; i < (w + 7) / 8; ++i, o += 2) std::memcpy(o, m_aPairs[row[i]], 2);
                break;
        }
        *o++ = '\n';
        return static_cast<size_t>(o - out);
    }

    // Bits per sample of the image operator.
    int SampleBits(uint32_t depth) const {
        // Colour tables are expanded to full 8-bit samples, whereas grey and bilevel rows keep the
        // depth of the source. The comparison depends on the three colour kinds coming first in
        // EKind.
        return m_eKind <= eColour4 ? 8 : depth == 24 ? 8 : static_cast<int>(depth);
    }

private:
    enum EKind { eColour24, eColour8, eColour4, eGrey24, eGrey8, eGrey4, eGrey1 };

    // Even pixels are in the high half of the byte, odd ones in the low half: the byte 0x3C holds
    // pixel 3, then pixel 12.
    static uint32_t Nibble(const uint8_t* row, uint32_t x) { return x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4; }

    EKind m_eKind;
    uint32_t m_nWidth;
    char m_aPairs[256][2];  // the digits of a byte (complemented for an inverted bilevel table)
    char m_aColour[256][6] = {};
    char m_aGrey[256][2] = {};
};

// Writes through the file object, any failure of the write as 203.
void WriteOrFail(vcQFile& file, const void* data, size_t bytes) {
    try {
        file.Write(const_cast<void*>(data), static_cast<uint32_t>(bytes));
    } catch (...) {
        ThrowQuorError(eErrFileWrite);
    }
}

// The pixel text's buffer: written out whenever it is full.
class CTextBuffer {
public:
    // m_oBlock must be declared before m_pData, because members are set up in declaration order
    // and the pointer is taken from the block.
    explicit CTextBuffer(vcQFile& file)
        : m_file(file), m_oBlock(CLockedBlock::Allocate(kEpsTextBlockBytes)), m_pData(m_oBlock.Data()) {}

    // Text that does not fit is split, so a row may end up in two writes. The buffer is emptied as
    // soon as it is full, so there is always room at the top of the loop and each pass moves at
    // least one byte.
    void Put(const char* text, size_t bytes) {
        while (bytes > 0) {
            const size_t n = std::min(bytes, kEpsTextBlockBytes - m_nFill);
            std::memcpy(m_pData + m_nFill, text, n);
            m_nFill += n;
            text += n;
            bytes -= n;
            if (m_nFill == kEpsTextBlockBytes) Flush();
        }
    }
    // Must be called once after the last Put: there is no destructor that writes the rest.
    void Flush() {
        if (m_nFill == 0) return;
        WriteOrFail(m_file, m_pData, m_nFill);
        // Counted after the write has succeeded, so Written() covers only what was passed on to
        // the file. EncodeBody compares it with the expected size.
        m_nWritten += m_nFill;
        m_nFill = 0;
    }
    uint64_t Written() const { return m_nWritten; }

private:
    vcQFile& m_file;
    CLockedBlock m_oBlock;
    uint8_t* m_pData;
    size_t m_nFill = 0;
    uint64_t m_nWritten = 0;
};

// The whole dots per inch of the host's resolution, the low 16 bits of it;
// 0 when there is none (or none that makes sense: not a number, negative).
uint32_t WholeDpi(const SGraphicAttributes& attributes) {
    // Unit 1 is per inch; any other unit is taken as per centimetre, so 100 becomes 254.
    const double perInch = attributes.nResolutionUnit == 1 ? attributes.dResolution : attributes.dResolution * 2.54;
    // Written as a negated comparison so that NaN, for which every comparison is false, is caught
    // too. Values below 1 also give 0.
    if (!(perInch >= 1.0) || !std::isfinite(perInch)) return 0;
    // Reduced before the cast, since converting a double that is too large for the integer type is
    // undefined. 65836 gives 300, and exactly 65536 gives 0, which callers treat as no resolution.
    return static_cast<uint32_t>(std::fmod(std::trunc(perInch), 65536.0));
}

void AppendNumber(std::string& text, double value, std::chars_format format, int precision) {
    char buffer[64];
    // to_chars ignores the locale, so the decimal separator is a point, as PostScript requires. If
    // the number did not fit, nothing would be appended.
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    text.append(buffer, r.ec == std::errc() ? r.ptr : buffer);
}

// A title on one comment line: control characters would end the comment and
// let the rest of a file name run as PostScript.
std::string TitleOf(const char (&field)[kMaxRequestPath + 1]) {
    // The host's field need not end in a zero.
    const std::string path(field, strnlen(field, sizeof field));
    // Only the file name goes into the title, without its folder.
    std::string title = GetPathFileName(path.c_str()).GetString();
    // The cast keeps bytes from 0x80 up out of the test where char is signed, so accented letters
    // in a name survive. A line feed in "a\nb.eps" gives "a?b.eps".
    for (char& c : title)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return title;
}

std::string DateOf(const std::tm& date) {
    // Keeps each part between 0 and 99, even for negative input, so the text is always eight
    // characters and fits the buffer. Month 2, day 5 and year 124 give "03/05/24".
    const auto two = [](int v) { return ((v % 100) + 100) % 100; };
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", two(date.tm_mon + 1), two(date.tm_mday), two(date.tm_year + 1900));
    return text;
}

// Every line before the pixel rows.
std::string Prolog(int level, uint32_t width, uint32_t height, uint32_t dpi, int sampleBits, bool colour,
                   const std::string& title, const std::tm& date) {
    // The dpi must not be 0. A width of 101 pixels at 300 dpi is 24.24 points: the whole-number
    // box gets 24, and the high-resolution box and the scale line use the fraction.
    const double w = width * 72.0 / dpi;
    const double h = height * 72.0 / dpi;
    const std::string W = std::to_string(width * 72u / dpi);
    const std::string H = std::to_string(height * 72u / dpi);
    std::string text = "%!PS-Adobe-" + std::to_string(level) + ".0 EPSF-1.2\n";
    text += "%%BoundingBox: 0 0 " + W + " " + H + "\n";
    text += "%%HiResBoundingBox: 0 0 ";
    AppendNumber(text, w, std::chars_format::general, 4);
    text += " ";
    AppendNumber(text, h, std::chars_format::general, 4);
    text += "\n%%Creator: Halvo Software, Inc.\n";
    text += "%%Title: " + title + "\n";
    text += "%%CreationDate: " + DateOf(date) + "\n";
    text += "%%EndComments\n";
    text += "/width " + std::to_string(width) + " def\n";
    text += "/height " + std::to_string(height) + " def\n";
    text += "/pixwidth " + std::to_string(width) + " def\n";
    text += "/pixheight " + std::to_string(height) + " def\n";
    text += "/picstr width string def\n";
    text += "/lmdpic {\n";
    text += "gsave width height " + std::to_string(sampleBits) + "\n";
    // The neg applies to the final 0 alone, so the height stays positive and the first row of data
    // lands at the bottom of the picture. That is why CEpsSource counts its rows from the bottom.
    text += "[width 0 0 height 0 0 neg]\n";
    // The samples are read from the file itself, and readhexstring skips the line feeds between
    // rows.
    text += "{currentfile picstr readhexstring pop}\n";
    // false 3 means one data source with three interleaved components, which is the order CRowText
    // writes. colorimage is not part of basic Level 1, so colour goes with level 2.
    text += colour ? "false 3 colorimage grestore } def\n" : "image grestore } def\n";
    // The image fills a unit square, and this scale brings it to its size in points. lmdpic then
    // starts reading right after its line feed, so the first pixel row must follow the prolog with
    // nothing in between.
    AppendNumber(text, w, std::chars_format::fixed, 15);
    text += " ";
    AppendNumber(text, h, std::chars_format::fixed, 15);
    text += " scale\nlmdpic\n";
    return text;
}

constexpr char kTrailer[] = "%%Trailer\n";

// Checks and measures first, then writes the text, then the preview, and finally the header
// fields. Errors are thrown and handled by the entry guard, and Commit is reached only when all
// the writes have succeeded.
void EncodeBody(tSFILEREQUEST& request, const std::tm& date) {
    tSFILECALLBACKS* host = request.pCallbacks;
    CStatusControl& status = request.Status;
    // The rows report in the first step, the preview's dithering in the second.
    status.SetStepCount(2);
    status.SetTotal(100);
    status.SetProgress(0);

    SGraphicAttributes attributes;
    CallHost(host, &tSFILECALLBACKS::lpfnGetGraphicAttributes, &attributes);
    SEncodeParms parms;
    CallHost(host, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    QmmHandle dib;
    CallHost(host, &tSFILECALLBACKS::lpfnGetDIB, &dib);
    if (!dib) ThrowQuorError(eErrInvalidParameter);

    CEpsSource source(dib);
    const bool preview = parms.bEpsTiffPreview == 1;
    const uint32_t dpi = WholeDpi(attributes);
    // Without a resolution the picture is as many points as it has pixels.
    const uint32_t boxDpi = dpi != 0 ? dpi : kDefaultDpi;
    // A 1-bit image is written as level 1 even when level 2 would be allowed. All other depths are
    // written in colour unless level 1 is asked for, and then they are reduced to grey.
    const int level = parms.bEpsLevel1 == 1 || source.Bits() == 1 ? 1 : 2;
    const bool colour = level == 2;
    const CRowText rowText(source, colour);
    const std::string prolog = Prolog(level, source.Width(), source.Height(), boxDpi, rowText.SampleBits(source.Bits()),
                                      colour, TitleOf(request.szFileName), date);

    // The binary header holds 32-bit offsets: refused before anything is written.
    const uint64_t textBytes = prolog.size() + uint64_t(source.Height()) * rowText.Bytes() + sizeof kTrailer - 1;
    if (preview && kDosHeaderBytes + textBytes + 1 + kMaxEpsPreviewBytes > UINT32_MAX)
        ThrowQuorError(eErrImageTooLarge);

    COutputFile output(*request.pFile);
    vcQFile& file = output.File();
    if (preview) {
        // The first four bytes mark an EPS file with a binary header. The X bytes only hold the
        // place until offsets and lengths are known.
        const uint8_t signature[kDosHeaderBytes] = {0xC5, 0xD0, 0xD3, 0xC6, 'X', 'X', 'X', 'X', 'X', 'X', 'X',
                                                    'X',  'X',  'X',  'X',  'X', 'X', 'X', 'X', 'X', 'X', 'X',
                                                    'X',  'X',  'X',  'X',  'X', 'X', 'X', 'X', 'X', 'X'};
        file.Write(const_cast<uint8_t*>(signature), sizeof signature);
    }
    // Taken after the placeholder header, because the header has to state where the PostScript
    // text begins.
    const uint32_t start = file.Seek(0, vcQFile::eSeekCurrent);
    file.Write(const_cast<char*>(prolog.data()), static_cast<uint32_t>(prolog.size()));

    {
        CTextBuffer text(file);
        const CLockedBlock line = CLockedBlock::Allocate(rowText.Bytes());
        char* lineText = reinterpret_cast<char*>(line.Data());
        const uint32_t height = source.Height();
        for (uint32_t y = 0; y < height; ++y) {
            // Progress is a percentage: row 50 of 200 reports 25. The product is computed in 64
            // bits.
            TickOrAbort(status, static_cast<int>(uint64_t(y) * 100 / height));
            text.Put(lineText, rowText.Write(source.Row(y), lineText));
        }
        text.Flush();
        // The header's text length is calculated, not measured, so a row of a different length
        // would make it point to the wrong place.
        if (text.Written() != uint64_t(height) * rowText.Bytes()) ThrowQuorError(eErrUnexpected);
    }
    // Without a preview the pixels are no longer needed. Otherwise the lock is held until the TIFF
    // has been built from the same block.
    if (!preview) source.Unlock();
    file.Write(const_cast<char*>(kTrailer), sizeof kTrailer - 1);

    if (preview) {
        uint64_t end = start + textBytes;
        // The preview starts on an even offset.
        if (end & 1) {
            // The padding byte is counted as part of the text: with a start of 32 and an end of
            // 1001, the end becomes 1002 and the length 970.
            file.Write(const_cast<char*>("\n"), 1);
            ++end;
        }
        QmmHandle tiff;
        // Gets dpi and not boxDpi, so a missing resolution reaches the preview as 0 and not as the
        // default of 72.
        const CErrorAutoThrow err =
            BuildEpsTiffPreview(source.Block(), &tiff, attributes.bGreyscale, parms.bEpsLevel1, dpi, &status);
        if (err != eErrNone) ThrowQuorError(err);
        source.Unlock();
        const CLockedBlock tiffLock = CLockedBlock::Lock(tiff);
        const uint64_t tiffBytes = tiffLock.Size();
        // Checked again with the real size, as the earlier test used an upper bound.
        if (end + tiffBytes > UINT32_MAX) ThrowQuorError(eErrImageTooLarge);
        file.Write(tiffLock.Data(), static_cast<uint32_t>(tiffBytes));

        // Everything after the signature, little-endian: offset and length of the text, eight zero
        // bytes because there is no metafile, then offset and length of the TIFF. Index 0 here is
        // byte 4 of the file.
        uint8_t fields[kDosHeaderBytes - 4] = {};
        StoreLE32(fields, start);
        StoreLE32(fields + 4, static_cast<uint32_t>(end - start));
        StoreLE32(fields + 16, static_cast<uint32_t>(end));
        StoreLE32(fields + 20, static_cast<uint32_t>(tiffBytes));
        // No checksum.
        fields[24] = 0xFF;
        fields[25] = 0xFF;
        // Goes back past the signature, which is already correct, and overwrites the 28
        // placeholder bytes.
        file.Seek(4, vcQFile::eSeekBegin);
        file.Write(fields, sizeof fields);
    }
    // Comes after the header has been filled in, so an exception in any earlier step leaves the
    // output uncommitted.
    output.Commit();
    status.SetProgress(100);
}

}  // namespace

CErrorAutoThrow EncodeEpsOn(tSFILEREQUEST* request, const std::tm& date) {
    // The date is a parameter, so the creation date in the file depends on the caller and not on
    // the clock.
    return RunFileEntryPoint(request, eErrFileWrite, [&] { EncodeBody(*request, date); });
}

CErrorAutoThrow EncodeEPS(tSFILEREQUEST* request) {
    const std::time_t now = std::time(nullptr);
    std::tm date{};
    // localtime_r fills the caller's own structure, so no shared buffer is involved when several
    // threads encode at once.
    localtime_r(&now, &date);
    return EncodeEpsOn(request, date);
}
