#include "raster/pic/picr.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "platform/limits/CheckedSize.h"
#include "raster/common/LegacyCodec.h"

namespace {

using namespace legacy;
using namespace pic_format;

// Colour number n of the EGA's 64: bits 2, 1, 0 the strong red, green and
// blue, bits 5, 4, 3 the weak ones.
void EgaColor(uint8_t n, uint8_t rgb[3]) {
    rgb[0] = static_cast<uint8_t>(0xAA * ((n >> 2) & 1) + 0x55 * ((n >> 5) & 1));
    rgb[1] = static_cast<uint8_t>(0xAA * ((n >> 1) & 1) + 0x55 * ((n >> 4) & 1));
    rgb[2] = static_cast<uint8_t>(0xAA * (n & 1) + 0x55 * ((n >> 3) & 1));
}

// Where decoded bytes go: plane rows one after the other, each plane from the
// bottom row up. A run stops at the end of its plane.
class CPlaneWriter {
public:
    CPlaneWriter(std::vector<uint8_t>& staging, uint32_t rowBytes, int32_t height, uint32_t planes)
        : m_staging(staging), m_nPlane(uint64_t(rowBytes) * height), m_nTotal(m_nPlane * planes) {}
    bool Full() const { return m_nAt == m_nTotal; }
    // The current plane is full (the last one: every plane is).
    bool PlaneFull() const { return m_nAt == m_nPlaneEnd; }
    void NextPlane() { m_nPlaneEnd = std::min(m_nPlaneEnd + m_nPlane, m_nTotal); }
    void Put(uint8_t value, uint64_t count) {
        count = std::min(count, m_nPlaneEnd - m_nAt);
        std::memset(m_staging.data() + m_nAt, value, static_cast<size_t>(count));
        m_nAt += count;
    }
    uint64_t Written() const { return m_nAt; }
    uint64_t Total() const { return m_nTotal; }

private:
    std::vector<uint8_t>& m_staging;
    uint64_t m_nPlane;
    uint64_t m_nTotal;
    uint64_t m_nAt = 0;
    uint64_t m_nPlaneEnd = m_nPlane;
};

// Reads packed blocks until the planes are full or the data ends; 0, or the warning.
QuorErrorCode ReadBlocks(CByteSource& source, CPlaneWriter& out, CStatusControl& status) {
    while (!out.Full()) {
        uint8_t h[kBlockHeaderSize];
        for (uint8_t& b : h)
            if (!source.Next(b)) return eWarnFileEndsEarly;
        const uint32_t size = LoadLE16(h);
        if (size < kBlockHeaderSize) return eWarnDamagedData;
        const uint8_t marker = h[4];
        // The block's own count bounds every code in it.
        uint32_t left = size - kBlockHeaderSize;
        auto next = [&](uint8_t& b) {
            if (left == 0) return false;
            --left;
            return source.Next(b);
        };
        while (left > 0 && !out.PlaneFull()) {
            uint8_t b;
            if (!next(b)) return source.Ended() ? eWarnFileEndsEarly : eWarnDamagedData;
            if (b != marker) {
                out.Put(b, 1);
                continue;
            }
            uint8_t n, lo, hi, v;
            if (!next(n)) return source.Ended() ? eWarnFileEndsEarly : eWarnDamagedData;
            uint32_t count = n;
            if (count == 0) {
                if (!next(lo) || !next(hi)) return source.Ended() ? eWarnFileEndsEarly : eWarnDamagedData;
                count = lo | (hi << 8);
            }
            if (!next(v)) return source.Ended() ? eWarnFileEndsEarly : eWarnDamagedData;
            out.Put(v, count);
        }
        // What is left of a block once the planes are full is not read.
        if (out.Full()) break;
        if (out.PlaneFull()) {
            // The next plane starts with the next block: the rest of this one is dropped.
            for (uint8_t b; left > 0; --left)
                if (!source.Next(b)) return eWarnFileEndsEarly;
            out.NextPlane();
        }
        // Reading is the first quarter of the work.
        Tick(status, int64_t(out.Written() / 4), int64_t(out.Total()));
    }
    return eErrNone;
}

void DecodeBody(tSFILEREQUEST& request) {
    // The PIC rule: pixel data that ends early is no error; the rows it lacks are 0.
    CDecodeSession session(request, kDecodeReportDamageNoError);
    CStatusControl& status = session.Status();
    vcQFile& file = session.File();

    uint8_t head[kHeaderSize];
    ReadExact(&file, head, kHeaderSize);
    if (LoadLE16(head) != kMagic) ThrowQuorError(eErrPicBadHeader);
    const int32_t width = LoadLE16(head + 2), height = LoadLE16(head + 4);
    const uint32_t bits = head[10] & 0x0F, planes = (head[10] >> 4) + 1, total = bits * planes;
    const uint32_t paletteType = LoadLE16(head + 13), paletteLength = LoadLE16(head + 15);

    SGraphicAttributes attributes = FlatAttributes(width, height, static_cast<uint16_t>(total), static_cast<uint16_t>(bits),
                                                   static_cast<uint16_t>(planes), session.FileSize());
    // The host is asked what it wants before it is told what the file holds.
    if (!OfferAttributes(session.Host(), status, attributes)) return;
    if (width > kMaxShortSide || height > kMaxShortSide) ThrowQuorError(eErrImageTooLarge);
    // One plane of 1, 4 or 8 bits, or four planes of 1 bit: the layouts the plane merge is built for.
    const bool onePlane = planes == 1 && (bits == 1 || bits == 4 || bits == 8);
    if ((!onePlane && !(planes == 4 && bits == 1)) || width == 0 || height == 0 || paletteLength > 768)
        ThrowQuorError(eErrPicBadHeader);
    const uint32_t rowBytes = (uint32_t(width) * bits + 7) / 8;
    const uint64_t staged = uint64_t(rowBytes) * height * planes;
    const uint64_t left = attributes.dwFileSize > kHeaderSize ? attributes.dwFileSize - kHeaderSize : 0;
    RequireFileJustifies(staged, left, kMaxBytesPerCodeByte);

    CDecodedDib dib(width, height, static_cast<uint16_t>(total));
    uint8_t palette[768];
    ReadExact(&file, palette, paletteLength);
    if (paletteLength == 0) {
        dib.SetColor(1, 255, 255, 255);
    } else if (paletteType == 3) {
        // Colour numbers above 63 wrap: the EGA has 64.
        for (uint32_t i = 0; i < 16 && i < paletteLength; ++i) {
            uint8_t rgb[3];
            EgaColor(palette[i] & 63, rgb);
            dib.SetColor(i, rgb[0], rgb[1], rgb[2]);
        }
    } else {
        for (uint32_t i = 0; i < paletteLength / 3; ++i)
            dib.SetColor(i, uint8_t(palette[3 * i] << 2), uint8_t(palette[3 * i + 1] << 2), uint8_t(palette[3 * i + 2] << 2));
    }
    uint8_t count[2];
    ReadExact(&file, count, 2);

    std::vector<uint8_t> staging(static_cast<size_t>(staged));
    CPlaneWriter out(staging, rowBytes, height, planes);
    CByteSource source(file);
    QuorErrorCode damage = eErrNone;
    if (LoadLE16(count) == 0) {
        uint8_t b;
        while (!out.Full() && source.Next(b)) {
            out.Put(b, 1);
            if (out.PlaneFull()) out.NextPlane();
        }
        if (!out.Full()) damage = eWarnFileEndsEarly;
    } else {
        damage = ReadBlocks(source, out, status);
    }
    if (damage != eErrNone) session.Warn(damage);
    status.SetProgress(25);

    // Plane rows run from the bottom row up, like the DIB's.
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* row = dib.RowFromTop(height - 1 - r);
        if (onePlane) {
            std::memcpy(row, staging.data() + uint64_t(r) * rowBytes, rowBytes);
            continue;
        }
        Tick(status, 25 + int64_t(r) * 75 / height, 100);
        for (int32_t x = 0; x < width; ++x) {
            uint8_t v = 0;
            for (uint32_t p = 0; p < planes; ++p) {
                const uint8_t* plane = staging.data() + (uint64_t(p) * height + r) * rowBytes;
                v |= static_cast<uint8_t>(((plane[x / 8] >> (7 - x % 8)) & 1) << p);
            }
            row[x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
        }
    }
    session.Deliver(dib);
}

}  // namespace

CErrorAutoThrow DecodePIC(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { DecodeBody(*request); });
}
