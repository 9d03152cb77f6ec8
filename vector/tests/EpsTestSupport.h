// What the EPS tests share: packed DIBs made to order, an output file in
// memory that records its writes, a host that serves one image with its
// resolution and EPS options, and readers of what was written.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"
#include "platform/windows/WinTypes.h"
#include "tests/support/TestHost.h"
#include "vector/eps/epsw.h"

namespace eps_test {

using Bytes = std::vector<uint8_t>;

// A packed DIB: rows given top row first as their packed bytes (the helper
// pads and orders them), a table of 0xRRGGBB colours written as it is given.
struct SDibSpec {
    int32_t nWidth = 1;
    int32_t nHeight = 1;  // rows; topDown stores them with a negative height
    uint16_t nBits = 24;
    bool bTopDown = false;
    uint32_t nClrUsed = 0;
    uint32_t nCompression = 0;
    std::vector<uint32_t> table;
    std::vector<Bytes> rows;
    Bytes rawBits;  // in place of rows, stored as they are (compressed data)
    uint32_t nHeaderBytes = 40;
};

inline uint32_t Stride(int32_t width, uint32_t bits) { return ((uint32_t(width) * bits + 31) / 32) * 4; }

inline QmmHandle MakeDib(const SDibSpec& s) {
    const uint32_t stride = Stride(s.nWidth, s.nBits);
    const size_t bitsBytes = s.rawBits.empty() ? size_t(stride) * s.nHeight : s.rawBits.size();
    const size_t size = s.nHeaderBytes + 4 * s.table.size() + bitsBytes;
    CLockedBlock block = CLockedBlock::Allocate(size);
    uint8_t* p = block.Data();
    StoreLE32(p, s.nHeaderBytes);
    StoreLE32(p + 4, uint32_t(s.nWidth));
    StoreLE32(p + 8, uint32_t(s.bTopDown ? -s.nHeight : s.nHeight));
    StoreLE16(p + 12, 1);
    StoreLE16(p + 14, s.nBits);
    StoreLE32(p + 16, s.nCompression);
    StoreLE32(p + 20, s.rawBits.empty() ? 0 : uint32_t(s.rawBits.size()));
    StoreLE32(p + 32, s.nClrUsed);
    uint8_t* t = p + s.nHeaderBytes;
    for (const uint32_t c : s.table) {
        t[0] = uint8_t(c);
        t[1] = uint8_t(c >> 8);
        t[2] = uint8_t(c >> 16);
        t += 4;
    }
    if (!s.rawBits.empty()) {
        std::memcpy(t, s.rawBits.data(), s.rawBits.size());
    } else {
        for (int32_t y = 0; y < s.nHeight && size_t(y) < s.rows.size(); ++y) {
            const int32_t stored = s.bTopDown ? y : s.nHeight - 1 - y;
            std::memcpy(t + size_t(stored) * stride, s.rows[y].data(), std::min<size_t>(s.rows[y].size(), stride));
        }
    }
    return block.Detach();
}

inline Bytes BlockBytes(const QmmHandle& block) {
    const CLockedBlock lock = CLockedBlock::Lock(block);
    return Bytes(lock.Data(), lock.Data() + lock.Size());
}

// A grey ramp of 2^bits entries.
inline std::vector<uint32_t> GreyTable(uint32_t bits) {
    std::vector<uint32_t> t;
    const uint32_t n = 1u << bits;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = n == 1 ? 0 : i * 255 / (n - 1);
        t.push_back(v << 16 | v << 8 | v);
    }
    return t;
}

// An output file in memory: records each write's size, can fail its Nth write, notes deletion.
class CMemoryOutput : public vcQFile {
public:
    void Open(OpenReason reason) override {
        if (m_eReason != eNotOpen) ThrowQuorError(eErrInvalidParameter);
        m_eReason = reason;
        m_data.clear();
        m_nPos = 0;
        ++m_nOpens;
    }
    void Write(void* const buffer, uint32_t count) override {
        if (m_eReason == eNotOpen) ThrowQuorError(eErrInvalidParameter);
        if (++m_nWrites == m_nFailWrite) ThrowQuorError(m_eFailCode);
        m_writes.push_back(count);
        const auto* p = static_cast<const uint8_t*>(buffer);
        if (m_data.size() < m_nPos + count) m_data.resize(m_nPos + count);
        std::copy(p, p + count, m_data.begin() + m_nPos);
        m_nPos += count;
    }
    void Flush() override {}
    uint32_t Read(void*, uint32_t, bool) override { ThrowQuorError(eErrInvalidParameter); }
    void Close() override { m_eReason = eNotOpen; }
    void Delete() override {
        m_bDeleted = true;
        m_data.clear();
    }
    uint32_t GetFileSize() const override { return static_cast<uint32_t>(m_data.size()); }
    uint32_t Seek(int32_t offset, OriginForSeek origin) override {
        const int64_t base = origin == eSeekBegin     ? 0
                             : origin == eSeekCurrent ? int64_t(m_nPos)
                                                      : int64_t(m_data.size());
        m_nPos = static_cast<size_t>(base + offset);
        return static_cast<uint32_t>(m_nPos);
    }
    const char* GetFilePathname() const override { return ""; }

    std::string Text() const { return std::string(m_data.begin(), m_data.end()); }

    Bytes m_data;
    std::vector<uint32_t> m_writes;
    size_t m_nPos = 0;
    OpenReason m_eReason = eNotOpen;
    int m_nOpens = 0;
    int m_nWrites = 0;
    int m_nFailWrite = 0;
    QuorErrorCode m_eFailCode = eErrFileWrite;
    bool m_bDeleted = false;
};

// What the host answers besides the image.
struct SEpsOptions {
    double dResolution = 72.0;
    uint32_t nUnit = 1;
    uint8_t bGreyscale = 0;
    uint8_t bLevel1 = 0;
    uint8_t bPreview = 0;
};

// The date the byte-exact tests write: 07/03/26.
inline std::tm TestDate() {
    std::tm date{};
    date.tm_mon = 6;
    date.tm_mday = 3;
    date.tm_year = 126;
    return date;
}

// Serves the image and the options through the test host.
inline void ServeImage(kff_test::CTestHost& host, const QmmHandle& dib, const SEpsOptions& options) {
    host.On(&tSFILECALLBACKS::lpfnGetDIB, [dib](QmmHandle* out) {
                *out = dib;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [=](SEncodeParms* p) {
                EXPECT_EQ(p->dwSize, sizeof(SEncodeParms));
                p->bEpsLevel1 = options.bLevel1;
                p->bEpsTiffPreview = options.bPreview;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetGraphicAttributes,
            [=](SGraphicAttributes* a) {
                EXPECT_EQ(a->dwSize, sizeof(SGraphicAttributes));
                a->dResolution = options.dResolution;
                a->nResolutionUnit = options.nUnit;
                a->bGreyscale = options.bGreyscale;
                return CErrorAutoThrow();
            });
}

// Writes the image to `file` with the test date; the entry point's code.
inline QuorErrorCode Encode(vcQFile& file, const QmmHandle& dib, const SEpsOptions& options = {},
                            const char* name = "pic.eps") {
    kff_test::CTestHost host;
    host.Request().pFile = &file;
    std::strncpy(host.Request().szFileName, name, sizeof host.Request().szFileName - 1);
    ServeImage(host, dib, options);
    return EncodeEpsOn(&host.Request(), TestDate()).GetCode();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The hexadecimal rows: the lines between "lmdpic" and the trailer.
inline std::vector<std::string> HexRows(const std::string& text) {
    const std::vector<std::string> lines = Lines(text);
    std::vector<std::string> rows;
    bool in = false;
    for (const std::string& line : lines) {
        if (line == "%%Trailer") break;
        if (in) rows.push_back(line);
        if (line == "lmdpic") in = true;
    }
    return rows;
}

// The line that begins with `prefix`, or "".
inline std::string LineStarting(const std::string& text, const std::string& prefix) {
    for (const std::string& line : Lines(text))
        if (line.rfind(prefix, 0) == 0) return line;
    return "";
}


// A picture as RGB triples, top row first.
struct SPicture {
    int nWidth = 0;
    int nHeight = 0;
    Bytes rgb;
};

// A P4, P5 or P6 file as RGB (P4: 1 is black).
inline SPicture ReadPnm(const Bytes& f) {
    SPicture p;
    size_t at = 0;
    const auto token = [&] {
        while (at < f.size() && (std::isspace(f[at]) || f[at] == '#')) {
            if (f[at] == '#')
                while (at < f.size() && f[at] != '\n') ++at;
            else
                ++at;
        }
        std::string t;
        while (at < f.size() && !std::isspace(f[at])) t += char(f[at++]);
        return t;
    };
    const std::string magic = token();
    p.nWidth = std::atoi(token().c_str());
    p.nHeight = std::atoi(token().c_str());
    if (magic != "P4") token();  // the largest value
    ++at;  // the one whitespace byte before the pixels
    const size_t n = size_t(p.nWidth) * p.nHeight;
    const size_t rowBytes = (size_t(p.nWidth) + 7) / 8;
    for (size_t i = 0; i < n; ++i) {
        uint8_t r = 0, g = 0, b = 0;
        if (magic == "P6" && at + 3 * i + 2 < f.size()) {
            r = f[at + 3 * i], g = f[at + 3 * i + 1], b = f[at + 3 * i + 2];
        } else if (magic == "P5" && at + i < f.size()) {
            r = g = b = f[at + i];
        } else if (magic == "P4") {
            const size_t y = i / p.nWidth, x = i % p.nWidth;
            const size_t k = at + y * rowBytes + x / 8;
            r = g = b = k < f.size() && (f[k] >> (7 - x % 8) & 1) ? 0 : 255;
        }
        p.rgb.push_back(r);
        p.rgb.push_back(g);
        p.rgb.push_back(b);
    }
    return p;
}

// A little-endian TIFF file read back entry by entry, for the layout checks.
struct STiffEntry {
    uint16_t nTag = 0;
    uint16_t nType = 0;
    uint32_t nCount = 0;
    uint32_t nValue = 0;  // a SHORT from the field's first two bytes
};
struct STiff {
    bool bValid = false;
    uint32_t nDirectory = 0;
    std::vector<STiffEntry> entries;
    uint32_t nNext = 0xFFFFFFFF;

    const STiffEntry* Find(uint16_t tag) const {
        for (const STiffEntry& e : entries)
            if (e.nTag == tag) return &e;
        return nullptr;
    }
    uint32_t Value(uint16_t tag) const {
        const STiffEntry* e = Find(tag);
        return e ? e->nValue : 0xFFFFFFFF;
    }
};

inline STiff ParseTiff(const Bytes& f) {
    STiff t;
    if (f.size() < 8 || f[0] != 'I' || f[1] != 'I' || LoadLE16(&f[2]) != 42) return t;
    t.nDirectory = LoadLE32(&f[4]);
    if (uint64_t(t.nDirectory) + 2 > f.size()) return t;
    const uint32_t count = LoadLE16(&f[t.nDirectory]);
    if (uint64_t(t.nDirectory) + 2 + 12 * count + 4 > f.size()) return t;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &f[t.nDirectory + 2 + 12 * i];
        STiffEntry entry;
        entry.nTag = LoadLE16(e);
        entry.nType = LoadLE16(e + 2);
        entry.nCount = LoadLE32(e + 4);
        entry.nValue = entry.nType == 3 && entry.nCount == 1 ? LoadLE16(e + 8) : LoadLE32(e + 8);
        t.entries.push_back(entry);
    }
    t.nNext = LoadLE32(&f[t.nDirectory + 2 + 12 * count]);
    t.bValid = true;
    return t;
}

}  // namespace eps_test
