// Hand-made PSD files for the reader's tests, and a host that keeps what the
// reader delivers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/host/ChannelRecords.h"
#include "framework/host/ImageRecords.h"
#include "interchange/psd/psdr.h"
#include "metadata/ExifTree.h"
#include "pixel/DibIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace psd_test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) { AppendBE16(b, uint16_t(v)); }
inline void Put32(Bytes& b, uint32_t v) { AppendBE32(b, v); }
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

// Keeps a test file as seeds of the PSD fuzz target: as it is, and with the
// byte that picks the target's path (image, composite, alpha channels,
// adjustment and type layers wanted, warnings collected).
inline void KeepSeed(const std::string& name, Bytes bytes) {
    kff_test::KeepFuzzSeed(KFF_SOURCE_DIR, "psd_decode", name + ".psd", bytes);
    bytes.push_back(0x65);
    kff_test::KeepFuzzSeed(KFF_SOURCE_DIR, "psd_decode", name + "_options_101", bytes);
}

// One layer channel as stored: the compression word, then raw rows or the
// row counts and run-length rows (each row given as its code bytes).
inline Bytes RawChannel(const Bytes& rows) {
    Bytes b;
    Put16(b, 0);
    Append(b, rows);
    return b;
}
inline Bytes RleChannel(const std::vector<Bytes>& rows) {
    Bytes b;
    Put16(b, 1);
    for (const Bytes& r : rows) Put16(b, uint32_t(r.size()));
    for (const Bytes& r : rows) Append(b, r);
    return b;
}

struct SLayerSpec {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<std::pair<int16_t, Bytes>> channels;  // id and stored data
    std::string blend = "norm";
    uint8_t opacity = 255, clipping = 0, flags = 0;
    Bytes mask;    // the mask block, without its length
    Bytes ranges;  // the blending ranges, without their length
    std::string name = "Layer";
    Bytes blocks;  // additional information after the name
};

// A mask block: rectangle, default colour, flags and two padding bytes.
inline Bytes MaskBlock(int32_t top, int32_t left, int32_t bottom, int32_t right, uint8_t color, uint8_t flags) {
    Bytes b;
    for (int32_t v : {top, left, bottom, right}) Put32(b, uint32_t(v));
    Append(b, {color, flags, 0, 0});
    return b;
}

inline Bytes InfoBlock(const char key[5], const Bytes& data) {
    Bytes b;
    b.reserve(12 + data.size());
    b.insert(b.end(), {'8', 'B', 'I', 'M'});
    b.insert(b.end(), key, key + 4);
    Put32(b, uint32_t(data.size()));
    Append(b, data);
    return b;
}

inline Bytes LayerRecord(const SLayerSpec& l) {
    Bytes b;
    for (int32_t v : {l.top, l.left, l.bottom, l.right}) Put32(b, uint32_t(v));
    Put16(b, uint32_t(l.channels.size()));
    for (const auto& [id, data] : l.channels) {
        Put16(b, uint16_t(id));
        Put32(b, uint32_t(data.size()));
    }
    Append(b, {'8', 'B', 'I', 'M'});
    b.insert(b.end(), l.blend.begin(), l.blend.begin() + 4);
    Append(b, {l.opacity, l.clipping, l.flags, 0});
    Bytes extra;
    Put32(extra, uint32_t(l.mask.size()));
    Append(extra, l.mask);
    Put32(extra, uint32_t(l.ranges.size()));
    Append(extra, l.ranges);
    extra.push_back(uint8_t(l.name.size()));
    extra.insert(extra.end(), l.name.begin(), l.name.end());
    for (size_t n = l.name.size() + 1; n % 4; ++n) extra.push_back(0);
    Append(extra, l.blocks);
    Put32(b, uint32_t(extra.size()));
    Append(b, extra);
    return b;
}

// The layer and mask information body: the layer info with its records and
// channel data, then an empty global mask block.
inline Bytes LayerSection(const std::vector<SLayerSpec>& layers, int count = -1) {
    Bytes info;
    Put16(info, uint16_t(count < 0 ? int(layers.size()) : count));
    for (const SLayerSpec& l : layers) Append(info, LayerRecord(l));
    for (const SLayerSpec& l : layers)
        for (const auto& channel : l.channels) Append(info, channel.second);
    Bytes b;
    Put32(b, uint32_t(info.size()));
    Append(b, info);
    Put32(b, 0);
    return b;
}

// A delivered layer as the test keeps it; pixels top row first, one byte a
// grey or index sample, B G R for colour.
struct SLayerCopy {
    std::string name;
    uint32_t type = 0;
    RECT image{}, saved{}, mask{};
    uint8_t flags = 0, protectedFlag = 0, opacity = 0, blend = 0, linkSet = 0;
    uint8_t maskOption0 = 0, maskDisabled = 0, maskWhite = 0;
    std::vector<std::vector<uint8_t>> ranges;
    uint32_t adjustment = 0;
    Bytes settings;  // an adjustment layer's settings
    uint32_t textLayer = 0;
    EPixelFormat imageFormat = ePixelNone;
    int imageWidth = 0, imageHeight = 0;
    Bytes pixels, transparency, maskPixels;
    int maskWidth = 0, maskHeight = 0;
};

inline Bytes RowsOf(const CRowIterator& it) {
    Bytes out;
    if (!it.HasStorage()) return out;
    const int bytes = (it.GetWidth() * it.GetBitsPerPixel() + 7) / 8;
    for (int y = 0; y < it.GetHeight(); ++y) {
        BYTE* row = nullptr;
        if (it.GetRowConst(&row, y) != eErrNone) return Bytes();
        out.insert(out.end(), row, row + bytes);
        it.ReleaseRow(y);
    }
    return out;
}

inline SLayerCopy CopyLayer(const SLayerData& l) {
    SLayerCopy c;
    c.name = l.szName;
    c.type = l.nLayerType;
    c.image = l.rcImage;
    c.saved = l.rcSaved;
    c.mask = l.rcMask;
    c.flags = l.bLayerFlags;
    c.protectedFlag = l.bTransparencyProtected;
    c.opacity = l.bOpacity;
    c.blend = l.bBlendMode;
    c.linkSet = l.bLinkSet;
    c.maskOption0 = l.bMaskOption0;
    c.maskDisabled = l.bMaskDisabled;
    c.maskWhite = l.bMaskDefaultWhite;
    for (int i = 0; i < l.wBlendRangeCount && i < 5; ++i) c.ranges.emplace_back(l.abBlendRanges[i], l.abBlendRanges[i] + 8);
    c.adjustment = l.nLayerType == 4 ? l.dwAdjustmentKind : 0;
    if (l.nLayerType == 3) c.textLayer = l.dwTextLayer;
    if (l.nLayerType == 4) c.settings.assign(l.abAdjustmentParams, l.abAdjustmentParams + sizeof l.abAdjustmentParams);
    if (l.itImage.HasStorage()) {
        c.imageFormat = l.itImage.m_eAccessFormat;
        c.imageWidth = l.itImage.GetWidth();
        c.imageHeight = l.itImage.GetHeight();
    }
    c.pixels = RowsOf(l.itImage);
    c.transparency = RowsOf(l.itTransparency);
    c.maskPixels = RowsOf(l.itMask);
    c.maskWidth = l.itMask.HasStorage() ? l.itMask.GetWidth() : 0;
    c.maskHeight = l.itMask.HasStorage() ? l.itMask.GetHeight() : 0;
    return c;
}

// Pixel (x, y) of a packed DIB, y from the top, as its bytes (1 for 8 bits, B G R for 24).
inline std::vector<uint8_t> DibPixel(IBinAccessor* dib, int x, int y) {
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
inline BITMAPINFOHEADER DibHeader(IBinAccessor* dib) {
    BITMAPINFOHEADER h{};
    const auto* p = static_cast<const uint8_t*>(_QMM_GlobalLock(dib, 0, 0, QMM_HERE));
    std::memcpy(&h, p, sizeof h);
    _QMM_GlobalUnlock(dib, 0, 0, QMM_HERE);
    return h;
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
    std::vector<SLayerCopy> layers;
    std::string blocksLeft;  // blocks or locks left by a decode that delivered no image

    ~SDecoded() {
        if (exif) FreePrimary(exif);
    }
    std::vector<uint8_t> Pixel(int x, int y) const { return DibPixel(dib, x, y); }
    BITMAPINFOHEADER Header() const { return DibHeader(dib); }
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
        host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [](SDecodeReport* r) {
                    r->nWarningMode = 1;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnPutDecodeReport, [&](SDecodeReport* r) {
                    d.warnings.assign(r->dwWarnings, r->dwWarnings + r->nWarnings);
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
                [&](SGraphicAttributes* a) {
                    d.attributes = *a;
                    ++d.attributeCount;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnPutEncodeParms, [&](SEncodeParms* p) {
                    d.parms.nCompression = p->nCompression;
                    d.parms.nVersion = p->nVersion;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnPutCreatorData, [&](SCreatorData* c) {
                    d.creator = *c;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnPutExtendedInfo,
                [&](SExtendedInfo* x) {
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
                });
        host.On(&tSFILECALLBACKS::lpfnPutPalette, [&](SPaletteData* p) {
                    QmmHandle h;
                    h.Attach(p->hPalette);
                    const auto* e = static_cast<const uint8_t*>(_QMM_GlobalLock(h, 0, 0, QMM_HERE));
                    d.palette.assign(e, e + 4 * p->nEntries);
                    _QMM_GlobalUnlock(h, 0, 0, QMM_HERE);
                    d.paletteEntries = p->nEntries;
                    d.havePalette = true;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnPutDIB, [&](IBinAccessor* b) {
                    d.dib = b;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnPutExifData, [&](IBinAccessor* b) {
                    d.exif = b;
                    return CErrorAutoThrow();
                });
        host.On(&tSFILECALLBACKS::lpfnPutAlphaChannel,
                [&](SAlphaChannelData* c) {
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
                });
        host.On(&tSFILECALLBACKS::lpfnPutLayer, [&](SLayerData* l) {
                    d.layers.push_back(CopyLayer(*l));
                    return CErrorAutoThrow();
                });
        if (setup) setup(host);
        d.result = DecodePSD(&host.Request());
        d.calls = host.Calls();
        if (!d.dib && !d.exif) d.blocksLeft = host.LeakReport();
        if (bytes.m_eReason != vcQFile::eNotOpen) d.leaks = "file left open";
    }
}

}  // namespace psd_test
