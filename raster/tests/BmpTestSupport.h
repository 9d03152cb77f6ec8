// Hand-made BMP files for the reader's tests: every header layout, with the
// fields a test wants to break set directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "platform/memory/QMemory.h"
#include "platform/render/Timer.h"
#include "platform/windows/WinTypes.h"

namespace bmp_test {

// A progress callback on a fake clock: records each reported position, lets
// time pass after every report and cancel query (controls report at most
// every 0.2 s) and cancels from the Nth report on (0: never).
struct SProgressProbe {
    static std::vector<int>& Positions() {
        static std::vector<int> positions;
        return positions;
    }
    static int& CancelAt() {
        static int n = 0;
        return n;
    }
    static int32_t Report(CStatusControl* control) {
        Positions().push_back(control->m_nPosition);
        timer_test::AdvanceFakeClock(1.0);
        return CancelAt() > 0 && static_cast<int>(Positions().size()) >= CancelAt() ? 1 : 0;
    }
    static int32_t QueryCancel(CStatusControl*) {
        timer_test::AdvanceFakeClock(1.0);
        return 0;
    }
    // Starts a fresh recording on the fake clock and hooks the control.
    static void Attach(CStatusControl& control, int cancelAt = 0) {
        timer_test::UseFakeClock(1000.0);
        Positions().clear();
        CancelAt() = cancelAt;
        control.m_pfnProgress = &Report;
        control.m_pfnQueryCancel = &QueryCancel;
    }
};

inline void Put16(std::vector<uint8_t>& v, uint32_t x) { AppendLE16(v, uint16_t(x)); }
inline void Put32(std::vector<uint8_t>& v, uint32_t x) { AppendLE32(v, x); }
inline void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) { StoreLE32(&v[at], x); }
inline void Set32Raw(uint8_t* p, uint32_t x) { StoreLE32(p, x); }
inline uint32_t Get32(const uint8_t* p) { return LoadLE32(p); }
inline uint16_t Get16(const uint8_t* p) { return LoadLE16(p); }

struct SBmpFields {
    uint32_t nHeaderSize = 40;  // 12, 40, 64, 108, 124 or anything to break it
    int32_t nWidth = 4;
    int32_t nHeight = 2;
    uint32_t nPlanes = 1;
    uint32_t nBits = 8;
    uint32_t nCompression = 0;
    uint32_t nSizeImage = 0;
    int32_t nXPelsPerMeter = 0;
    int32_t nYPelsPerMeter = 0;
    uint32_t nClrUsed = 0;
    // Entries written after the header (3 bytes each for 12-byte headers): blue, green, red, 0.
    std::vector<uint32_t> table;
    // Red, green, blue masks: after a 40-byte header with compression 3, or inside a 108/124 header.
    uint32_t masks[3] = {0, 0, 0};
    std::vector<uint8_t> pixels;
    int64_t nDataOffset = -1;  // -1: right after the table (and masks)
    char signature[2] = {'B', 'M'};
};

inline std::vector<uint8_t> MakeBmp(const SBmpFields& s) {
    std::vector<uint8_t> v;
    v.push_back(static_cast<uint8_t>(s.signature[0]));
    v.push_back(static_cast<uint8_t>(s.signature[1]));
    Put32(v, 0);  // file size, patched below
    Put32(v, 0);
    Put32(v, 0);  // data offset, patched below
    if (s.nHeaderSize == 12) {
        Put32(v, 12);
        Put16(v, static_cast<uint32_t>(s.nWidth));
        Put16(v, static_cast<uint32_t>(s.nHeight));
        Put16(v, s.nPlanes);
        Put16(v, s.nBits);
    } else {
        Put32(v, s.nHeaderSize);
        Put32(v, static_cast<uint32_t>(s.nWidth));
        Put32(v, static_cast<uint32_t>(s.nHeight));
        Put16(v, s.nPlanes);
        Put16(v, s.nBits);
        Put32(v, s.nCompression);
        Put32(v, s.nSizeImage);
        Put32(v, static_cast<uint32_t>(s.nXPelsPerMeter));
        Put32(v, static_cast<uint32_t>(s.nYPelsPerMeter));
        Put32(v, s.nClrUsed);
        Put32(v, 0);
        if (s.nHeaderSize > 40 && s.nHeaderSize <= 1024) {  // larger values only break the field
            const size_t start = v.size();
            v.resize(14 + size_t(s.nHeaderSize), 0);
            if (s.nHeaderSize >= 108)
                for (int i = 0; i < 3; ++i) Set32(v, start + 4 * i, s.masks[i]);
        } else if (s.nCompression == 3) {
            for (uint32_t m : s.masks) Put32(v, m);
        }
    }
    for (uint32_t c : s.table) {
        v.push_back(static_cast<uint8_t>(c));
        v.push_back(static_cast<uint8_t>(c >> 8));
        v.push_back(static_cast<uint8_t>(c >> 16));
        if (s.nHeaderSize != 12) v.push_back(0);
    }
    const uint32_t offset = s.nDataOffset >= 0 ? static_cast<uint32_t>(s.nDataOffset) : static_cast<uint32_t>(v.size());
    if (offset > v.size() && offset <= v.size() + (1u << 20)) v.resize(offset, 0);
    v.insert(v.end(), s.pixels.begin(), s.pixels.end());
    Set32(v, 2, static_cast<uint32_t>(v.size()));
    Set32(v, 10, offset);
    return v;
}

// A grey ramp of n entries (0x00BBGGRR with equal channels).
inline std::vector<uint32_t> GreyTable(uint32_t n) {
    std::vector<uint32_t> t;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t g = n > 1 ? i * 255 / (n - 1) : 0;
        t.push_back(g | (g << 8) | (g << 16));
    }
    return t;
}

// A 4-bit RLE file with a grey table, the code as its pixels.
inline SBmpFields Rle4Fields(int width, int height, std::vector<uint8_t> code) {
    SBmpFields s;
    s.nWidth = width;
    s.nHeight = height;
    s.nBits = 4;
    s.nCompression = 2;
    s.table = GreyTable(16);
    s.pixels = std::move(code);
    return s;
}

// A packed DIB block: 40-byte header, `clrUsed` table entries (0: 2^bits up
// to 8 bits) with entry i = (i, 255 - i, i ^ 0x55), rows bottom-up as given
// (missing rows zero). `cutBlock` makes the block that many bytes instead.
inline QmmHandle MakeDib(int width, int height, int bits, const std::vector<std::vector<uint8_t>>& rows,
                         uint32_t clrUsed = 0, size_t cutBlock = 0) {
    const uint32_t stride = ((width * bits + 31) / 32) * 4;
    const uint32_t entries = clrUsed ? clrUsed : (bits <= 8 ? 1u << bits : 0);
    size_t size = 40 + 4 * size_t(entries) + size_t(stride) * (height < 0 ? -height : height);
    if (cutBlock) size = cutBlock;
    QmmHandle block = _QMM_GlobalAlloc(GHND, size, QMM_HERE);
    auto* p = static_cast<uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
    BITMAPINFOHEADER bih{40, width, height,  1, static_cast<WORD>(bits), 0, stride * (height < 0 ? -height : height),
                         0,  0,     clrUsed, 0};
    std::memcpy(p, &bih, std::min(sizeof bih, size));
    for (uint32_t i = 0; i < entries && 40 + 4 * size_t(i) + 4 <= size; ++i) {
        p[40 + 4 * i] = static_cast<uint8_t>(i);
        p[41 + 4 * i] = static_cast<uint8_t>(255 - i);
        p[42 + 4 * i] = static_cast<uint8_t>(i ^ 0x55);
    }
    for (size_t y = 0; y < rows.size(); ++y) {
        const size_t at = 40 + 4 * size_t(entries) + y * stride;
        if (at + rows[y].size() <= size) std::memcpy(p + at, rows[y].data(), rows[y].size());
    }
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    return block;
}

// A packed DIB as read back from its block (header, table, rows as stored).
struct SDib {
    BITMAPINFOHEADER bih{};
    std::vector<uint8_t> table;  // 4 bytes an entry
    std::vector<uint8_t> bits;
    size_t nBlockSize = 0;
    uint32_t Stride() const { return ((bih.biWidth * bih.biBitCount + 31) / 32) * 4; }
};

// Reads a DIB with a 40-byte header, biClrUsed entries (0: 2^bits up to 8
// bits) and uncompressed rows.
inline SDib ReadDib(IBinAccessor* block) {
    SDib d;
    d.nBlockSize = _QMM_GlobalSize(block);
    const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
    std::memcpy(&d.bih, p, sizeof d.bih);
    const uint32_t entries = d.bih.biClrUsed ? d.bih.biClrUsed : (d.bih.biBitCount <= 8 ? 1u << d.bih.biBitCount : 0);
    const size_t tableBytes = 4 * size_t(entries);
    d.table.assign(p + 40, p + 40 + tableBytes);
    d.bits.assign(p + 40 + tableBytes, p + d.nBlockSize);
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    return d;
}

// Red, green, blue of pixel (x, y) counted from the top row.
inline void PixelRgb(const SDib& d, int x, int y, uint8_t rgb[3]) {
    const int height = d.bih.biHeight < 0 ? -d.bih.biHeight : d.bih.biHeight;
    const int stored = d.bih.biHeight < 0 ? y : height - 1 - y;
    const uint8_t* row = d.bits.data() + size_t(stored) * d.Stride();
    const int bits = d.bih.biBitCount;
    if (bits >= 24) {
        const uint8_t* px = row + size_t(x) * (bits / 8);
        rgb[0] = px[2], rgb[1] = px[1], rgb[2] = px[0];
        return;
    }
    if (bits == 16) {
        const uint16_t w = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
        const uint8_t r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
        rgb[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
        rgb[1] = static_cast<uint8_t>((g << 3) | (g >> 2));
        rgb[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
        return;
    }
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (1 + x % perByte);
    const uint32_t index = (row[x / perByte] >> shift) & ((1u << bits) - 1);
    const uint8_t* e = d.table.data() + 4 * index;
    rgb[0] = e[2], rgb[1] = e[1], rgb[2] = e[0];
}

// Top-down RGB bytes of the whole image.
inline std::vector<uint8_t> DibRgb(const SDib& d) {
    const int height = d.bih.biHeight < 0 ? -d.bih.biHeight : d.bih.biHeight;
    std::vector<uint8_t> out;
    out.reserve(size_t(d.bih.biWidth) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < d.bih.biWidth; ++x) {
            uint8_t rgb[3];
            PixelRgb(d, x, y, rgb);
            out.insert(out.end(), rgb, rgb + 3);
        }
    return out;
}

}  // namespace bmp_test
