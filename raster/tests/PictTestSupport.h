// Hand-made PICT pictures for the reader's tests, and a decode through the
// test host that keeps what came back: the code, the records, the warnings
// and the delivered image as colours.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "platform/memory/QMemory.h"
#include "raster/pict/pictr.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"

namespace pict_test {

using Bytes = std::vector<uint8_t>;

// Writes a picture: the preamble (optional), size, frame and version
// introduction, then opcodes; version 2 opcodes start at even offsets from
// the start of the file, as the format aligns them.
class CPict {
public:
    CPict(int version, int16_t top, int16_t left, int16_t bottom, int16_t right, bool preamble = true)
        : m_nVersion(version), m_nStart(preamble ? 512 : 0) {
        m_bytes.assign(m_nStart, 0);
        U16(0);
        I16(top), I16(left), I16(bottom), I16(right);
        if (version == 1) {
            U8(0x11), U8(0x01);
        } else {
            U16(0x0011), U16(0x02FF), U16(0x0C00);
            I16(-1), U16(0), U32(0x00480000), U32(0x00480000);
            I16(top), I16(left), I16(bottom), I16(right);
            U32(0);
        }
    }
    // The version 2 header's own fields, for the extended form.
    void SetHeader(int16_t version, int16_t top, int16_t left, int16_t bottom, int16_t right) {
        size_t at = m_nStart + 16;
        auto put = [&](int16_t v) {
            m_bytes[at++] = static_cast<uint8_t>(uint16_t(v) >> 8);
            m_bytes[at++] = static_cast<uint8_t>(v);
        };
        put(version);
        at = m_nStart + 28;
        put(top), put(left), put(bottom), put(right);
    }
    CPict& Op(uint16_t op) {
        if (m_nVersion == 2) {
            if (m_bytes.size() % 2) U8(0);
            U16(op);
        } else {
            U8(static_cast<uint8_t>(op));
        }
        return *this;
    }
    CPict& U8(uint8_t v) {
        m_bytes.push_back(v);
        return *this;
    }
    CPict& U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
    CPict& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
    CPict& U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v)); }
    CPict& Rect(int16_t top, int16_t left, int16_t bottom, int16_t right) { return I16(top).I16(left).I16(bottom).I16(right); }
    CPict& Point(int16_t h, int16_t v) { return I16(v).I16(h); }
    CPict& Raw(const Bytes& b) {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    CPict& Fore(uint16_t r, uint16_t g, uint16_t b) { return Op(0x1A).U16(r).U16(g).U16(b); }
    CPict& PaintRect(int16_t top, int16_t left, int16_t bottom, int16_t right) { return Op(0x31).Rect(top, left, bottom, right); }
    CPict& End() { return Op(m_nVersion == 2 ? 0x00FF : 0xFF); }
    // A pixel-map header (44 bytes after rowBytes).
    CPict& PixMap(int16_t height, int16_t width, uint16_t pixelType, uint16_t pixelSize, uint16_t cmpCount,
                  uint16_t cmpSize, uint32_t resolution = 0x00480000, uint16_t packType = 0) {
        Rect(0, 0, height, width).U16(0).U16(packType).U32(0).U32(resolution).U32(resolution);
        return U16(pixelType).U16(pixelSize).U16(cmpCount).U16(cmpSize).U32(0).U32(0).U32(0);
    }
    const Bytes& Data() const { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }

private:
    int m_nVersion;
    size_t m_nStart;
    Bytes m_bytes;
};

struct SDecoded {
    QuorErrorCode code = eErrNone;
    SGraphicAttributes attributes;
    uint16_t nVersion = 0;
    int32_t nCompression = 0;
    std::vector<uint32_t> warnings;
    bool bReport = false;
    // The delivered DIB.
    bool bImage = false;
    BITMAPINFOHEADER bih{};
    std::vector<uint8_t> table;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, top row first
    std::vector<uint32_t> indices;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * bih.biWidth + x]; }
};

// Decodes the bytes; the host collects warnings and answers lpfnWantImage with `wantImage`.
inline SDecoded Decode(const Bytes& bytes, bool wantImage = true,
                       const std::function<void(kff_test::CTestHost&)>& setUp = nullptr) {
    SDecoded out;
    kff_test::CBytesFile file(bytes);
    kff_test::CTestHost host;
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, wantImage);
    host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [](SDecodeReport* r) {
                r->nWarningMode = 1;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutDecodeReport,
            [&](SDecodeReport* r) {
                out.bReport = true;
                out.warnings.assign(r->dwWarnings, r->dwWarnings + r->nWarnings);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutEncodeParms, [&](SEncodeParms* p) {
                out.nVersion = p->nVersion;
                out.nCompression = p->nCompression;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
            [&](SGraphicAttributes* a) {
                out.attributes = *a;
                return CErrorAutoThrow();
            });
    if (setUp) setUp(host);
    out.code = DecodePICT(&host.Request()).GetCode();
    EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen);
    if (!host.DeliveredBlocks().empty()) {
        IBinAccessor* block = host.DeliveredBlocks()[0];
        const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
        std::memcpy(&out.bih, p, sizeof out.bih);
        const uint32_t bits = out.bih.biBitCount;
        const uint32_t entries = bits <= 8 ? 1u << bits : 0;
        out.table.assign(p + 40, p + 40 + 4 * entries);
        const uint8_t* rows = p + 40 + 4 * entries;
        const uint32_t stride = ((out.bih.biWidth * bits + 31) / 32) * 4;
        for (int y = 0; y < out.bih.biHeight; ++y) {
            const uint8_t* row = rows + size_t(out.bih.biHeight - 1 - y) * stride;
            for (int x = 0; x < out.bih.biWidth; ++x) {
                uint32_t v;
                if (bits == 24) {
                    out.pixels.push_back((uint32_t(row[3 * x + 2]) << 16) | (row[3 * x + 1] << 8) | row[3 * x]);
                    continue;
                }
                if (bits == 8) v = row[x];
                else if (bits == 4) v = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
                else v = (row[x / 8] >> (7 - x % 8)) & 1;
                out.indices.push_back(v);
                const uint8_t* e = out.table.data() + 4 * v;
                out.pixels.push_back((uint32_t(e[2]) << 16) | (e[1] << 8) | e[0]);
            }
        }
        _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
        out.bImage = true;
    }
    host.ReleaseDeliveries();
    EXPECT_EQ(host.LeakReport(), "");
    return out;
}

// Checks a table case's code; true when the picture came back to look at.
inline bool Shown(const SDecoded& d, QuorErrorCode expected, const std::string& name) {
    EXPECT_EQ(d.code, expected) << name;
    if (expected != eErrNone) {
        EXPECT_FALSE(d.bImage) << name;
        return false;
    }
    EXPECT_TRUE(d.bImage) << name;
    return d.code == eErrNone && d.bImage;
}

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000, kRed = 0xFF0000;

}  // namespace pict_test
