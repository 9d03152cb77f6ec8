#include "vector/wpg/wpgw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "pixel/PackedDib.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "platform/progress/StatusControl.h"
#include "platform/windows/WinTypes.h"

namespace {

// Both versions keep pixel sizes in 16-bit fields read as signed by some readers.
constexpr int32_t kMaxWpgSide = 32767;
constexpr double kMinResolution = 0.0000001;
// A picture without a resolution is placed at the screen's.
constexpr uint32_t kDefaultDpi = 72;
// The long form of a record length marks itself with bit 15 of its first word: 31 bits remain.
constexpr uint64_t kMaxRecordLength = 0x7FFFFFFF;

// The packet rules of one version's run-length stream.
struct SRunRules {
    uint32_t nMaxRun;      // bytes of the longest run packet
    uint32_t nMaxLiteral;  // bytes of the longest literal packet
    uint8_t nBias;         // subtracted from a length before it is stored
};
constexpr SRunRules kVersion1Rules = {127, 126, 0};
// Version 2 keeps 7D to 7F and FD to FF for its own codes.
constexpr SRunRules kVersion2Rules = {124, 124, 1};

// The image as the writer reads it: rows from the top of the picture down,
// each its packed bytes without the DIB's padding.
struct SWpgImage {
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    uint32_t nBits = 0;
    uint32_t nColours = 0;  // table entries; 0 for 24 bits
    uint32_t nRowBytes = 0;
    const RGBQUAD* pTable = nullptr;
    uint8_t* pTopRow = nullptr;
    int64_t nRowStep = 0;

    uint8_t* Row(uint32_t k) const { return pTopRow + int64_t(k) * nRowStep; }
};

// Checks the host's DIB and finds its rows; everything the writer refuses is
// refused here, before the output is touched.
SWpgImage ReadImage(const CLockedBlock& lock, bool version2) {
    if (lock.Size() < sizeof(BITMAPINFOHEADER)) ThrowQuorError(eErrInvalidParameter);
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(lock.Data());
    SPackedDibInfo layout;
    if (ValidatePackedDib(header, lock.Size(), eDibTableWindows, &layout) != eErrNone)
        ThrowQuorError(eErrInvalidParameter);
    BITMAPINFOHEADER h;
    std::memcpy(&h, header, sizeof h);
    const uint32_t bits = h.biBitCount;
    // Only these depths have a row layout in the files, 24 bits in version 2 alone.
    const bool depthWritten = bits == 1 || bits == 4 || bits == 8 || (version2 && bits == 24);
    if (h.biCompression != BI_RGB || !depthWritten) ThrowQuorError(eErrInvalidParameter);
    if (layout.nWidth < 1 || layout.nHeight < 1 || layout.nWidth > kMaxWpgSide || layout.nHeight > kMaxWpgSide)
        ThrowQuorError(eErrInvalidParameter);

    SWpgImage image;
    image.nWidth = static_cast<uint32_t>(layout.nWidth);
    image.nHeight = static_cast<uint32_t>(layout.nHeight);
    image.nBits = bits;
    image.nColours = bits == 24 ? 0 : layout.nTableEntries;
    image.nRowBytes = static_cast<uint32_t>((uint64_t(image.nWidth) * bits + 7) / 8);
    image.pTable = reinterpret_cast<const RGBQUAD*>(lock.Data() + layout.nTableOffset);
    uint8_t* bitsStart = lock.Data() + layout.nBitsOffset;
    const int64_t stride = static_cast<int64_t>(layout.nStride);
    // The picture's top row is the last one stored, unless the DIB is stored top-down.
    image.pTopRow = layout.bTopDown ? bitsStart : bitsStart + (int64_t(image.nHeight) - 1) * stride;
    image.nRowStep = layout.bTopDown ? stride : -stride;
    return image;
}

// The whole dots per inch the records carry (their low 16 bits).
uint32_t DpiOf(const SGraphicAttributes& attributes) {
    const double resolution = attributes.dResolution;
    if (resolution == 0.0) return kDefaultDpi;
    if (!std::isfinite(resolution) || resolution < kMinResolution) ThrowQuorError(eErrInvalidParameter);
    double perInch = 0;
    if (attributes.nResolutionUnit == 1)
        perInch = resolution;
    else if (attributes.nResolutionUnit == 2)
        perInch = resolution * 2.54;
    else
        ThrowQuorError(eErrInvalidParameter);
    // Below one dot per inch, a multiple of 65536 or past a double (per centimetre): no
    // figure the records can hold.
    if (!std::isfinite(perInch)) return kDefaultDpi;
    const uint32_t dpi = static_cast<uint32_t>(std::fmod(std::trunc(perInch), 65536.0));
    return dpi != 0 ? dpi : kDefaultDpi;
}

// A side in 1/1200 inch: whole hundredths of an inch, rounded up, times 12.
uint16_t Inch1200(uint32_t pixels, uint32_t dpi) {
    const uint32_t hundredths = (100 * pixels + dpi - 1) / dpi;
    return static_cast<uint16_t>(hundredths * 12);
}

void AppendLongLength(std::vector<uint8_t>& out, uint32_t length) {
    AppendLE16(out, static_cast<uint16_t>((length >> 16) | 0x8000));
    AppendLE16(out, static_cast<uint16_t>(length));
}

// The stream's buffer: written out whole whenever it is full, the rest at the end.
// Any failure of those writes is 203, whatever the file says.
class CWpgBuffer {
public:
    CWpgBuffer(CLockedBlock& block, vcQFile& file) : m_pData(block.Data()), m_file(file) {}

    void Put(uint8_t value) {
        if (m_nFill == kWpgBufferBytes) Flush();
        m_pData[m_nFill++] = value;
    }
    void Put(const uint8_t* data, size_t bytes) {
        while (bytes > 0) {
            if (m_nFill == kWpgBufferBytes) Flush();
            const size_t n = std::min(bytes, kWpgBufferBytes - m_nFill);
            std::memcpy(m_pData + m_nFill, data, n);
            m_nFill += n;
            data += n;
            bytes -= n;
        }
    }
    void Flush() {
        if (m_nFill == 0) return;
        try {
            m_file.Write(m_pData, static_cast<uint32_t>(m_nFill));
        } catch (...) {
            ThrowQuorError(eErrFileWrite);
        }
        m_nFlushed += m_nFill;
        m_nFill = 0;
    }
    // Bytes stored so far, written or not.
    uint64_t Count() const { return m_nFlushed + m_nFill; }

private:
    uint8_t* m_pData;
    vcQFile& m_file;
    size_t m_nFill = 0;
    uint64_t m_nFlushed = 0;
};

void PutLiterals(CWpgBuffer& out, const SRunRules& rules, const uint8_t* bytes, uint32_t count) {
    if (count == 0) return;
    out.Put(static_cast<uint8_t>(count - rules.nBias));
    out.Put(bytes, count);
}

// One row as packets: a run wherever a byte repeats, literals between runs.
void EncodeRow(CWpgBuffer& out, const SRunRules& rules, const uint8_t* row, uint32_t bytes) {
    uint32_t i = 0;
    uint32_t pending = 0;  // literals not yet stored begin here
    while (i < bytes) {
        const uint8_t value = row[i];
        const uint32_t stop = std::min(bytes, i + rules.nMaxRun);
        uint32_t end = i + 1;
        while (end < stop && row[end] == value) ++end;
        if (end - i >= 2) {
            PutLiterals(out, rules, row + pending, i - pending);
            out.Put(static_cast<uint8_t>(0x80 + (end - i) - rules.nBias));
            out.Put(value);
            i = end;
            pending = i;
        } else {
            ++i;
            if (i - pending == rules.nMaxLiteral) {
                PutLiterals(out, rules, row + pending, rules.nMaxLiteral);
                pending = i;
            }
        }
    }
    PutLiterals(out, rules, row + pending, i - pending);
}

// The whole stream, rows from the top down, and its length; `fixed` is what
// the record's length counts besides the stream, which must fit with it.
uint64_t EncodeStream(CWpgBuffer& out, const SRunRules& rules, const SWpgImage& image, CStatusControl* status,
                      uint64_t fixed) {
    for (uint32_t k = 0; k < image.nHeight; ++k) {
        if (status) TickOrAbort(*status, static_cast<int>(uint64_t(k + 1) * 100 / image.nHeight));
        EncodeRow(out, rules, image.Row(k), image.nRowBytes);
        if (out.Count() + fixed > kMaxRecordLength) ThrowQuorError(eErrInvalidParameter);
    }
    out.Flush();
    return out.Count();
}

// Red first for the version 2 stream: the pixels are turned in place and
// turned back when the scope ends, however it ends.
class CRedBlueSwap {
public:
    explicit CRedBlueSwap(const SWpgImage& image) : m_image(image) { SwapRedBlue24(); }
    ~CRedBlueSwap() { SwapRedBlue24(); }
    CRedBlueSwap(const CRedBlueSwap&) = delete;
    CRedBlueSwap& operator=(const CRedBlueSwap&) = delete;

private:
    void SwapRedBlue24() noexcept {
        if (m_image.nBits != 24) return;
        for (uint32_t k = 0; k < m_image.nHeight; ++k) {
            uint8_t* p = m_image.Row(k);
            for (uint32_t x = 0; x < m_image.nWidth; ++x, p += 3) std::swap(p[0], p[2]);
        }
    }
    const SWpgImage& m_image;
};

void WriteHead(vcQFile& file, std::vector<uint8_t>& head) {
    file.Write(head.data(), static_cast<uint32_t>(head.size()));
}

void EncodeWpg1File(COutputFile& output, CLockedBlock& buffer, const SWpgImage& image, CStatusControl* status,
                    uint32_t dpi, bool type2) {
    vcQFile& file = output.File();
    std::vector<uint8_t> head = {0xFF, 'W', 'P', 'C'};
    AppendLE32(head, 16);
    head.insert(head.end(), {1, 0x16, 1, 0});
    AppendLE16(head, 0);
    AppendLE16(head, 0);

    const uint16_t width1200 = Inch1200(image.nWidth, dpi);
    const uint16_t height1200 = Inch1200(image.nHeight, dpi);
    head.insert(head.end(), {0x0F, 0x06, 1, 0});
    AppendLE16(head, width1200);
    AppendLE16(head, height1200);

    head.insert(head.end(), {0x0E, 0xFF});
    AppendLE16(head, static_cast<uint16_t>(4 + 3 * image.nColours));
    AppendLE16(head, 0);
    AppendLE16(head, static_cast<uint16_t>(image.nColours));
    for (uint32_t i = 0; i < image.nColours; ++i)
        head.insert(head.end(), {image.pTable[i].rgbRed, image.pTable[i].rgbGreen, image.pTable[i].rgbBlue});

    head.insert(head.end(), {static_cast<uint8_t>(type2 ? 0x14 : 0x0B), 0xFF});
    const uint32_t lengthAt = static_cast<uint32_t>(head.size());
    AppendLongLength(head, 0);
    if (type2) {
        for (int i = 0; i < 3; ++i) AppendLE16(head, 0);  // the rotation angle and the lower-left corner
        AppendLE16(head, width1200);
        AppendLE16(head, height1200);
    }
    AppendLE16(head, static_cast<uint16_t>(image.nWidth));
    AppendLE16(head, static_cast<uint16_t>(image.nHeight));
    AppendLE16(head, static_cast<uint16_t>(image.nBits));
    AppendLE16(head, static_cast<uint16_t>(dpi));
    AppendLE16(head, static_cast<uint16_t>(dpi));
    const uint32_t fields = static_cast<uint32_t>(head.size()) - lengthAt - 4;
    WriteHead(file, head);

    CWpgBuffer out(buffer, file);
    const uint64_t stream = EncodeStream(out, kVersion1Rules, image, status, fields);

    std::vector<uint8_t> length;
    AppendLongLength(length, static_cast<uint32_t>(stream + fields));
    file.Seek(static_cast<int32_t>(lengthAt), vcQFile::eSeekBegin);
    WriteHead(file, length);
    file.Seek(0, vcQFile::eSeekEnd);
    std::vector<uint8_t> end = {0x10, 0x00};
    WriteHead(file, end);
}

// The colour format of the bitmap data by depth.
uint8_t ColourFormat(uint32_t bits) {
    switch (bits) {
        case 1: return 1;
        case 4: return 3;
        case 8: return 4;
        default: return 8;
    }
}

void EncodeWpg2File(COutputFile& output, CLockedBlock& buffer, const SWpgImage& image, CStatusControl* status,
                    uint32_t dpi) {
    vcQFile& file = output.File();
    // The palette is as long as the depth has indices: a shorter table is padded with black.
    const uint32_t colours = image.nBits == 24 ? 0 : 1u << image.nBits;
    std::vector<uint8_t> head = {0xFF, 'W', 'P', 'C'};
    AppendLE32(head, 26);
    head.insert(head.end(), {1, 0x16, 2, 0});
    AppendLE16(head, 0);
    AppendLE16(head, 0);
    AppendLE16(head, colours != 0 ? 3 : 2);
    for (int i = 0; i < 3; ++i) AppendLE16(head, 0);
    AppendLE16(head, 0x0200);

    head.insert(head.end(), {0x04, 0x01, 0x00, 0x27});
    AppendLE16(head, static_cast<uint16_t>(dpi));
    AppendLE16(head, static_cast<uint16_t>(dpi));
    head.push_back(1);
    head.insert(head.end(), 10, 0);
    AppendLE32(head, image.nWidth);
    AppendLE32(head, image.nHeight);
    head.insert(head.end(), 8, 0);
    AppendLE32(head, image.nWidth);
    AppendLE32(head, image.nHeight);

    head.insert(head.end(), {0x04, 0x1B, static_cast<uint8_t>(colours != 0 ? 2 : 1), 0x16});
    head.insert(head.end(), 12, 0);
    AppendLE16(head, static_cast<uint16_t>(image.nWidth));
    AppendLE16(head, 0);
    AppendLE16(head, static_cast<uint16_t>(image.nHeight));
    AppendLE16(head, static_cast<uint16_t>(dpi));
    AppendLE16(head, static_cast<uint16_t>(dpi));

    if (colours != 0) {
        head.insert(head.end(), {0x04, 0x0D, 0x00});
        const uint32_t length = 4 + 8 * colours;
        if (length < 0xFF) {
            head.push_back(static_cast<uint8_t>(length));
        } else {
            head.push_back(0xFF);
            AppendLE16(head, static_cast<uint16_t>(length));
        }
        AppendLE16(head, 0);
        AppendLE16(head, static_cast<uint16_t>(colours));
        for (uint32_t i = 0; i < colours; ++i) {
            const RGBQUAD entry = i < image.nColours ? image.pTable[i] : RGBQUAD{};
            AppendLE16(head, static_cast<uint16_t>(entry.rgbRed * 256));
            AppendLE16(head, static_cast<uint16_t>(entry.rgbGreen * 256));
            AppendLE16(head, static_cast<uint16_t>(entry.rgbBlue * 256));
            AppendLE16(head, 0);
        }
    }

    head.insert(head.end(), {0x04, 0x0E, 0x00, 0xFF});
    const uint32_t lengthAt = static_cast<uint32_t>(head.size());
    AppendLongLength(head, 0);
    AppendLE16(head, static_cast<uint16_t>(image.nWidth));
    AppendLE16(head, static_cast<uint16_t>(image.nHeight));
    head.push_back(ColourFormat(image.nBits));
    head.push_back(1);  // compressed
    constexpr uint32_t kFields = 6;
    WriteHead(file, head);

    uint64_t stream = 0;
    {
        const CRedBlueSwap redFirst(image);
        CWpgBuffer out(buffer, file);
        out.Put(0x7D);
        out.Put(0x01);
        stream = EncodeStream(out, kVersion2Rules, image, status, kFields);
    }

    std::vector<uint8_t> length;
    AppendLongLength(length, static_cast<uint32_t>(kFields + stream));
    file.Seek(static_cast<int32_t>(lengthAt), vcQFile::eSeekBegin);
    WriteHead(file, length);
    file.Seek(0, vcQFile::eSeekEnd);
    std::vector<uint8_t> end = {0x04, 0x02, 0x00};
    WriteHead(file, end);
}

void EncodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    // Without the host's reporting flag there is no progress, and no cancel.
    CStatusControl* status = request.Status.m_bReport ? &request.Status : nullptr;
    if (status) {
        status->SetTotal(100);
        status->SetProgress(0);
    }

    SEncodeParms parms;
    CallHost(host, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    const int32_t variant = parms.nVariant;
    if (variant != kWpgVariantBitmap1 && variant != kWpgVariantBitmap2 && variant != kWpgVariantVersion2)
        ThrowQuorError(eErrInvalidParameter);
    SGraphicAttributes attributes;
    CallHost(host, &tSFILECALLBACKS::lpfnGetGraphicAttributes, &attributes);
    const uint32_t dpi = DpiOf(attributes);
    QmmHandle dib;
    CallHost(host, &tSFILECALLBACKS::lpfnGetDIB, &dib);
    if (!dib) ThrowQuorError(eErrInvalidParameter);

    const bool version2 = variant == kWpgVariantVersion2;
    const CLockedBlock lock = CLockedBlock::Lock(dib);
    const SWpgImage image = ReadImage(lock, version2);
    CLockedBlock buffer = CLockedBlock::Allocate(kWpgBufferBytes);

    COutputFile output(*request.pFile);
    if (version2)
        EncodeWpg2File(output, buffer, image, status, dpi);
    else
        EncodeWpg1File(output, buffer, image, status, dpi, variant == kWpgVariantBitmap2);
    output.Commit();
}

}  // namespace

CErrorAutoThrow EncodeWPG(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { EncodeBody(*request); });
}
