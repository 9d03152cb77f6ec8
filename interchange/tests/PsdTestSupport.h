// Hand-made PSD files for the reader's tests, and a host that keeps what the
// reader delivers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/ChannelRecords.h"
#include "framework/ImageRecords.h"
#include "interchange/psd/psdr.h"
#include "metadata/ExifTree.h"
#include "pixel/DibIterator.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"

namespace psd_test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void Section(Bytes& b, const Bytes& body) {
    Put32(b, uint32_t(body.size()));
    Append(b, body);
}

// One resource block: "8BIM", the id, an empty name, the size and the padded data.
inline Bytes Resource(uint16_t id, const Bytes& data, const std::string& name = "") {
    Bytes b = {'8', 'B', 'I', 'M'};
    Put16(b, id);
    b.push_back(uint8_t(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    if ((name.size() + 1) & 1) b.push_back(0);
    Put32(b, uint32_t(data.size()));
    Append(b, data);
    if (data.size() & 1) b.push_back(0);
    return b;
}

// A resolution resource of `dpi` pixels per inch both ways.
inline Bytes Resolution(uint16_t dpi) {
    Bytes d;
    for (int i = 0; i < 2; ++i) {
        Put16(d, dpi);
        Put16(d, 0);
        Put16(d, 1);
        Put16(d, 1);
    }
    return Resource(1005, d);
}

struct SPsdSpec {
    uint16_t version = 1;
    uint16_t channels = 3;
    uint32_t width = 4;
    uint32_t height = 2;
    uint16_t depth = 8;
    uint16_t mode = 3;
    Bytes colorMode;
    Bytes resources;  // the blocks
    Bytes layers;     // the layer and mask information body
    uint16_t compression = 0;
    Bytes image;  // after the compression word: the row table (if any) and the channel data
};

inline Bytes Build(const SPsdSpec& s) {
    Bytes b = {'8', 'B', 'P', 'S'};
    Put16(b, s.version);
    b.insert(b.end(), 6, 0);
    Put16(b, s.channels);
    Put32(b, s.height);
    Put32(b, s.width);
    Put16(b, s.depth);
    Put16(b, s.mode);
    Section(b, s.colorMode);
    Section(b, s.resources);
    Section(b, s.layers);
    Put16(b, s.compression);
    Append(b, s.image);
    return b;
}

// Raw channel data: channel c, row y, column x holds value(c, y, x).
template <class Value>
Bytes RawChannels(uint32_t channels, uint32_t width, uint32_t height, Value value) {
    Bytes b;
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) b.push_back(value(c, y, x));
    return b;
}

// What one decode delivered.
struct SDecoded {
    CErrorAutoThrow result;
    std::vector<std::string> calls;
    SGraphicAttributes attributes;  // the last delivery
    int attributeCount = 0;
    SEncodeParms parms;
    SCreatorData creator;
    SExtendedInfo extended;
    std::vector<SExtendedEntry> guides;
    std::vector<uint8_t> palette;  // 4 bytes an entry
    uint32_t paletteEntries = 0;
    bool havePalette = false;
    QmmHandle dib;
    std::vector<std::string> alphaNames;
    std::vector<std::vector<uint8_t>> alphaPixels;  // top-down rows
    std::vector<uint32_t> warnings;
    QmmHandle exif;
    std::string leaks;

    ~SDecoded() {
        if (exif) FreePrimary(exif);
    }
    // Pixel (x, y), y from the top, as the DIB's bytes (1 for 8 bits, B G R for 24).
    std::vector<uint8_t> Pixel(int x, int y) const {
        const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(dib, 0, 0, QMM_HERE));
        BITMAPINFOHEADER h;
        std::memcpy(&h, p, sizeof h);
        const uint32_t stride = ((h.biWidth * h.biBitCount + 31) / 32) * 4;
        const uint8_t* row = p + 40 + 4 * h.biClrUsed + size_t(h.biHeight - 1 - y) * stride;
        std::vector<uint8_t> out;
        if (h.biBitCount == 1) {
            out.push_back((row[x / 8] >> (7 - x % 8)) & 1);
        } else {
            for (int i = 0; i < h.biBitCount / 8; ++i) out.push_back(row[x * (h.biBitCount / 8) + i]);
        }
        _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);
        return out;
    }
    BITMAPINFOHEADER Header() const {
        BITMAPINFOHEADER h{};
        const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(dib, 0, 0, QMM_HERE));
        std::memcpy(&h, p, sizeof h);
        _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);
        return h;
    }
    std::vector<uint8_t> Table() const {
        const BITMAPINFOHEADER h = Header();
        const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(dib, 0, 0, QMM_HERE));
        std::vector<uint8_t> t(p + 40, p + 40 + 4 * h.biClrUsed);
        _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);
        return t;
    }
};

using Setup = std::function<void(kff_test::CTestHost&)>;

// Decodes `file` with a host that wants the image, the composite and the alpha channels and collects warnings.
inline void Decode(const Bytes& file, SDecoded& d, const Setup& setup = {}) {
    kff_test::CBytesFile bytes(file);
    {
        kff_test::CTestHost host;
        host.Request().pFile = &bytes;
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantComposite, true);
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantAlphaChannels, true);
        using F = std::function<CErrorAutoThrow(SDecodeReport*)>;
        host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, F([](SDecodeReport* r) {
                    r->nWarningMode = 1;
                    return CErrorAutoThrow();
                }));
        host.On(&tSFILECALLBACKS::lpfnPutDecodeReport, F([&](SDecodeReport* r) {
                    d.warnings.assign(r->dwWarnings, r->dwWarnings + r->nWarnings);
                    return CErrorAutoThrow();
                }));
        host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
                std::function<CErrorAutoThrow(SGraphicAttributes*)>([&](SGraphicAttributes* a) {
                    d.attributes = *a;
                    ++d.attributeCount;
                    return CErrorAutoThrow();
                }));
        host.On(&tSFILECALLBACKS::lpfnPutEncodeParms, std::function<CErrorAutoThrow(SEncodeParms*)>([&](SEncodeParms* p) {
                    d.parms.nCompression = p->nCompression;
                    d.parms.nVersion = p->nVersion;
                    return CErrorAutoThrow();
                }));
        host.On(&tSFILECALLBACKS::lpfnPutCreatorData, std::function<CErrorAutoThrow(SCreatorData*)>([&](SCreatorData* c) {
                    d.creator = *c;
                    return CErrorAutoThrow();
                }));
        host.On(&tSFILECALLBACKS::lpfnPutExtendedInfo,
                std::function<CErrorAutoThrow(SExtendedInfo*)>([&](SExtendedInfo* x) {
                    d.extended = *x;
                    if (x->hExtEntries) {
                        QmmHandle h;
                        h.Attach(x->hExtEntries);
                        const auto* e = static_cast<const SExtendedEntry*>(_QMM_GlobalLock(h, 0, 0, QMM_HERE));
                        d.guides.assign(e, e + x->nExtEntryCount);
                        _QMM_GlobalUnlock(h, 0, 0, QMM_HERE);
                    }
                    d.extended.hExtEntries = nullptr;
                    return CErrorAutoThrow();
                }));
        host.On(&tSFILECALLBACKS::lpfnPutPalette, std::function<CErrorAutoThrow(SPaletteData*)>([&](SPaletteData* p) {
                    QmmHandle h;
                    h.Attach(p->hPalette);
                    const auto* e = static_cast<const uint8_t*>(_QMM_GlobalLock(h, 0, 0, QMM_HERE));
                    d.palette.assign(e, e + 4 * p->nEntries);
                    _QMM_GlobalUnlock(h, 0, 0, QMM_HERE);
                    d.paletteEntries = p->nEntries;
                    d.havePalette = true;
                    return CErrorAutoThrow();
                }));
        host.On(&tSFILECALLBACKS::lpfnPutDIB, std::function<CErrorAutoThrow(IBinAccessor*)>([&](IBinAccessor* b) {
                    d.dib = b;
                    return CErrorAutoThrow();
                }));
        host.On(&tSFILECALLBACKS::lpfnPutExifData, std::function<CErrorAutoThrow(IBinAccessor*)>([&](IBinAccessor* b) {
                    d.exif = b;
                    return CErrorAutoThrow();
                }));
        host.On(&tSFILECALLBACKS::lpfnPutAlphaChannel,
                std::function<CErrorAutoThrow(SAlphaChannelData*)>([&](SAlphaChannelData* c) {
                    d.alphaNames.push_back(c->szName);
                    QmmHandle out;
                    c->itChannel.ExportToDibHandle(&out);
                    std::vector<uint8_t> px;
                    if (out) {
                        const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(out, 0, 0, QMM_HERE));
                        BITMAPINFOHEADER h;
                        std::memcpy(&h, p, sizeof h);
                        const uint32_t stride = ((h.biWidth * 8 + 31) / 32) * 4;
                        for (int y = 0; y < h.biHeight; ++y) {
                            const uint8_t* row = p + 40 + 4 * h.biClrUsed + size_t(h.biHeight - 1 - y) * stride;
                            px.insert(px.end(), row, row + h.biWidth);
                        }
                        _QMM_GlobalUnlock(out, 0, 0, QMM_HERE);
                    }
                    d.alphaPixels.push_back(px);
                    return CErrorAutoThrow();
                }));
        if (setup) setup(host);
        d.result = DecodePSD(&host.Request());
        d.calls = host.Calls();
        if (bytes.m_eReason != vcQFile::eNotOpen) d.leaks = "file left open";
    }
}

}  // namespace psd_test
