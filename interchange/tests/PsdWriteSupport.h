// A document as a host hands it to the PSD writer, a test host serving it,
// and a walk over the sections of the file written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/host/ChannelRecords.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "interchange/psd/psdw.h"
#include "interchange/tests/PsdTestSupport.h"
#include "pixel/PackedDib.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"
#include "platform/render/Timer.h"
#include "tests/support/LayerCopy.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace psd_test {

// Feeds a document through EncodePSD and takes the resulting file apart again. A test fills an
// SWriteDoc, Serve binds it to the host callbacks, WritePsd runs the encoder on a disk file, and
// Parse splits the bytes into their sections; WriteAndParse joins these steps. The handlers hold
// the document by reference, so it must outlive the host. Layers and alpha channels are handed out
// through cursors that the two lpfnBefore handlers rewind.
struct SLayerSource {
    SLayerData layer;
};
struct SAlphaSource {
    std::string name;
    RECT rect{};
    CRowIterator pixels;
};

// What the host serves.
struct SWriteDoc {
    SGraphicAttributes attributes;
    // Kept apart from alphas.size(): AddAlpha brings the two into step, and a test can overwrite
    // this afterwards to announce another number.
    uint32_t alphaCount = 0;  // as lpfnGetAlphaChannelCount answers
    SCreatorData creator;
    int32_t transparentIndex = -1;
    std::vector<SExtendedEntry> guides;
    std::vector<RGBQUAD> palette;
    // Held by pointer so that the references AddLayer returns stay valid when the vector grows.
    std::vector<std::unique_ptr<SLayerSource>> layers;
    std::vector<std::unique_ptr<SAlphaSource>> alphas;
    QmmHandle dib;  // the composite; none: taken from a layer
    CRowIterator thumbnail;  // the picture lpfnGetComposite hands out; none: no thumbnail

    SWriteDoc(int32_t width, int32_t height, uint16_t bits, bool grey = false) {
        attributes.nWidth = width;
        attributes.nHeight = height;
        attributes.dResolution = 72;
        attributes.nResolutionUnit = 1;
        attributes.wBitCount = attributes.wStoredBitCount = bits;
        attributes.wPlanes = attributes.wStoredPlanes = 1;
        attributes.bGreyscale = grey ? 1 : 0;
        // Up to 8 bits the count is a power of two, so 1 bit gives 2 colours and 8 bits give 256;
        // deeper images get the 24-bit figure.
        attributes.nColors = bits <= 8 ? 1u << bits : 16777216;
        // Stands at 1 before any layer is added; AddLayer then replaces it with the real count.
        attributes.nLayerCount = 1;
    }
    SLayerData& AddLayer(const RECT& rect, EPixelFormat format = ePixelRGB24) {
        layers.push_back(std::make_unique<SLayerSource>());
        SLayerData& l = layers.back()->layer;
        l.nLayerType = 1;
        l.rcImage = l.rcSaved = rect;
        l.bOpacity = 255;
        l.bLayerFlags = 1;
        // The image covers just the rectangle, not the canvas: left 10, top 20, right 30, bottom
        // 60 gives 20 by 40 pixels.
        EXPECT_EQ(l.itImage.Create(rect.right - rect.left, rect.bottom - rect.top, format), eErrNone);
        attributes.nLayerCount = static_cast<uint32_t>(layers.size());
        return l;
    }
    // With `pixels` false the channel keeps its name and rectangle but has no storage, and
    // lpfnGetAlphaChannel then hands out an empty image.
    SAlphaSource& AddAlpha(const std::string& name, const RECT& rect, bool pixels = true) {
        alphas.push_back(std::make_unique<SAlphaSource>());
        SAlphaSource& a = *alphas.back();
        a.name = name;
        a.rect = rect;
        if (pixels) {
            EXPECT_EQ(a.pixels.Create(rect.right - rect.left, rect.bottom - rect.top, ePixelGrey8), eErrNone);
        }
        alphaCount = static_cast<uint32_t>(alphas.size());
        return a;
    }
    // A composite of this depth filled by value(x, y, byte) (the DIB's bytes, y from the top).
    void MakeComposite(uint16_t bits, const std::function<uint8_t(int, int, int)>& value) {
        // Set `palette` before calling MakeComposite, since the DIB takes its colour table from
        // here; an empty one is passed as null.
        std::vector<RGBQUAD> table = palette;
        EXPECT_EQ(NewDib(&dib, attributes.nWidth, attributes.nHeight, bits, attributes.bGreyscale != 0, nullptr,
                         table.empty() ? nullptr : table.data(), int(table.size())),
                  eErrNone);
        CLockedBlock lock = CLockedBlock::Lock(dib);
        BITMAPINFOHEADER h;
        std::memcpy(&h, lock.Data(), sizeof h);
        // DIB rows are padded to 4 bytes: 5 pixels at 24 bits need 15 bytes and take (120 + 31) /
        // 32 * 4 = 16.
        const uint32_t stride = ((h.biWidth * h.biBitCount + 31) / 32) * 4;
        // A biClrUsed of 0 stands for the full table, 256 entries at 8 bits. The pixels start
        // after header and table, so a wrong count would shift the whole picture.
        const uint32_t entries = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : 1u << h.biBitCount) : 0;
        uint8_t* bits0 = lock.Data() + h.biSize + 4 * entries;
        // Leaves the padding out, so `value` is asked just for bytes that hold pixels; 10 pixels
        // at 1 bit make 2 bytes.
        const int rowBytes = h.biBitCount == 24 ? 3 * h.biWidth : (h.biWidth * h.biBitCount + 7) / 8;
        // Rows are stored bottom up, hence the flipped index. At 24 bits byte 7 is asked for as
        // pixel 2, byte 1; at other depths x is the byte index, so at 1 bit x = 1 covers pixels 8
        // to 15.
        for (int y = 0; y < h.biHeight; ++y)
            for (int i = 0; i < rowBytes; ++i)
                bits0[size_t(h.biHeight - 1 - y) * stride + i] = value(h.biBitCount == 24 ? i / 3 : i, y, i % 3);
    }
};

// The third argument of `value` is the byte within the pixel. The pixel size is whole bytes, so a
// format below 8 bits would be left unfilled.
inline void FillLayer(CRowIterator& image, const std::function<uint8_t(int, int, int)>& value) {
    const int bytes = image.GetBitsPerPixel() / 8;
    for (int y = 0; y < image.GetHeight(); ++y) {
        CLockedRow row(&image, y);
        for (int x = 0; x < image.GetWidth(); ++x)
            for (int c = 0; c < bytes; ++c) row.m_pRow[bytes * x + c] = value(x, y, c);
    }
}

// Installs the handlers that serve `doc`.
inline void Serve(kff_test::CTestHost& host, SWriteDoc& doc) {
    // The cursors are shared pointers because the handlers run after Serve has returned, and
    // because the rewinding handler and the serving one must see the same position.
    auto nextLayer = std::make_shared<size_t>(0);
    auto nextAlpha = std::make_shared<size_t>(0);
    host.On(&tSFILECALLBACKS::lpfnGetGraphicAttributes, [&doc](SGraphicAttributes* a) {
        *a = doc.attributes;
        return CErrorAutoThrow();
    });
    host.On(&tSFILECALLBACKS::lpfnGetAlphaChannelCount,
            [&doc](uint32_t, uint32_t* n) {
                *n = doc.alphaCount;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetCreatorData, [&doc](SCreatorData* c) {
                *c = doc.creator;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetExtendedInfo,
            [&doc](SExtendedInfo* x) {
                x->nTransparentIndex = doc.transparentIndex;
                if (!doc.guides.empty()) {
                    // Each call makes a fresh block. The double Detach gives its reference away to
                    // the receiver, so the block survives the end of this scope.
                    CLockedBlock block = CLockedBlock::Allocate(doc.guides.size() * sizeof(SExtendedEntry));
                    std::memcpy(block.Data(), doc.guides.data(), doc.guides.size() * sizeof(SExtendedEntry));
                    x->nExtEntryCount = static_cast<uint32_t>(doc.guides.size());
                    x->hExtEntries = block.Detach().Detach();
                }
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetPalette, [&doc](SPaletteData* p) {
                // Without a palette the call still succeeds and leaves the record as the caller
                // prepared it.
                if (doc.palette.empty()) return CErrorAutoThrow();
                CLockedBlock block = CLockedBlock::Allocate(doc.palette.size() * 4);
                std::memcpy(block.Data(), doc.palette.data(), doc.palette.size() * 4);
                p->hPalette = block.Detach().Detach();
                p->nEntries = static_cast<uint32_t>(doc.palette.size());
                return CErrorAutoThrow();
            });
    // Drops the reference that lpfnGetPalette detached. Clearing the handle makes a second release
    // of the same record do nothing.
    host.On(&tSFILECALLBACKS::lpfnReleasePalette, [](SPaletteData* p) {
                if (p->hPalette) p->hPalette->Release();
                p->hPalette = nullptr;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetDIB, [&doc](QmmHandle* out) {
                *out = doc.dib;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetComposite,
            [&doc](SCompositeImage* c) {
                // Having no thumbnail counts as success, with the caller's image left untouched.
                return doc.thumbnail.HasStorage() ? c->itImage.ShareStorage(doc.thumbnail) : CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnBeforeGetLayer, [nextLayer]() {
                *nextLayer = 0;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetLayer, [&doc, nextLayer](SLayerData* out) {
                // Asking beyond the last layer is an error, so a writer that forgets
                // lpfnBeforeGetLayer before a second pass is noticed.
                if (*nextLayer >= doc.layers.size()) return CErrorAutoThrow(eErrInvalidParameter);
                // lpfnReleaseLayer frees what is handed out, so the document's own layer must not
                // be served directly.
                kff_test::ServeLayerCopy(doc.layers[(*nextLayer)++]->layer, out);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnReleaseLayer,
            [](SLayerData* l) { return FreeLayer(l); });
    host.On(&tSFILECALLBACKS::lpfnBeforeGetAlphaChannel, [nextAlpha]() {
                *nextAlpha = 0;
                return CErrorAutoThrow();
            });
    // With two channels, calls 0 to 3 serve indices 0, 1, 0, 1, even without a rewind in between.
    // The modulo needs at least one entry in `alphas`.
    host.On(&tSFILECALLBACKS::lpfnGetAlphaChannel,
            
                [&doc, nextAlpha](uint32_t, SAlphaChannelData* out) {
                    // The names pass and the pixels pass each run through the channels once.
                    const SAlphaSource& in = *doc.alphas[(*nextAlpha)++ % doc.alphas.size()];
                    std::strncpy(out->szName, in.name.c_str(), sizeof out->szName - 1);
                    out->rcChannel = in.rect;
                    // Emptied first, so that a channel without pixels does not show the picture
                    // left from the one before.
                    out->itChannel.Destroy();
                    if (in.pixels.HasStorage()) out->itChannel.ShareStorage(in.pixels);
                    return CErrorAutoThrow();
                });
}

// The sections of a written file.
struct SWritten {
    Bytes bytes;
    uint16_t channels = 0, depth = 0, mode = 0;
    uint32_t height = 0, width = 0;
    Bytes colorMode;
    struct SResource {
        uint32_t size;  // as the size field says
        Bytes data;     // as many bytes as the block takes, pad included
    };
    // In file order, with repeated ids kept.
    std::vector<std::pair<uint16_t, SResource>> resources;
    Bytes layers;  // the layer and mask information, after its length
    // Offset into `bytes` of the first byte after the layer and mask section.
    size_t compositeAt = 0;

    // Returns the first block with this id, or null. The pointer leads into `resources` and lasts
    // as long as that vector is unchanged.
    const SResource* Resource(uint16_t id) const {
        for (const auto& r : resources)
            if (r.first == id) return &r.second;
        return nullptr;
    }
    std::vector<uint16_t> ResourceIds() const {
        std::vector<uint16_t> ids;
        for (const auto& r : resources) ids.push_back(r.first);
        return ids;
    }
};

// PSD numbers are big-endian. There is no range check, so four bytes must be available from `at`.
inline uint32_t Get32(const Bytes& b, size_t at) { return LoadBE32(b.data() + at); }
inline uint16_t Get16(const Bytes& b, size_t at) { return LoadBE16(b.data() + at); }

// Walks the file by its lengths; a length that runs past the end fails the test.
inline SWritten Parse(const Bytes& bytes) {
    SWritten w;
    w.bytes = bytes;
    // The smallest file is a 26-byte header and three empty sections of 4 length bytes each.
    // EXPECT does not stop the test, hence the return below.
    EXPECT_GE(bytes.size(), 26u + 12u);
    if (bytes.size() < 38) return w;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "8BPS");
    // The fields start at 12, behind the signature (4), the version (2) and the reserved bytes
    // (6).
    w.channels = Get16(bytes, 12);
    w.height = Get32(bytes, 14);
    w.width = Get32(bytes, 18);
    w.depth = Get16(bytes, 22);
    w.mode = Get16(bytes, 24);
    size_t at = 26;
    // The length does not count its own 4 bytes: a length of 10 at offset 26 gives data from 30 to
    // 39 and the next section at 40.
    auto section = [&](Bytes& out) {
        const uint32_t n = Get32(bytes, at);
        EXPECT_LE(at + 4 + n, bytes.size());
        out.assign(bytes.begin() + at + 4, bytes.begin() + std::min(bytes.size(), at + 4 + n));
        at += 4 + n;
    };
    section(w.colorMode);
    Bytes resources;
    section(resources);
    // 12 bytes is the fixed part of a block: signature 4, id 2, empty name 2, size 4.
    for (size_t r = 0; r + 12 <= resources.size();) {
        EXPECT_EQ(std::string(resources.begin() + r, resources.begin() + r + 4), "8BIM");
        const uint16_t id = Get16(resources, r + 4);
        EXPECT_EQ(Get16(resources, r + 6), 0);  // empty name
        const uint32_t size = Get32(resources, r + 8);
        // Data is padded to an even length while the size field is not: size 5 takes 6 bytes, and
        // the next block begins 18 bytes after this one.
        const size_t taken = size + (size & 1);
        w.resources.push_back({id, {size, Bytes(resources.begin() + r + 12,
                                                resources.begin() + std::min(resources.size(), r + 12 + taken))}});
        r += 12 + taken;
    }
    section(w.layers);
    w.compositeAt = at;
    return w;
}

// Runs the writer on a file in `dir`; its result, and the file's bytes (empty when none).
inline QuorErrorCode WritePsd(SWriteDoc& doc, const std::string& path, Bytes* out = nullptr,
                              const std::function<void(kff_test::CTestHost&)>& setup = nullptr,
                              std::vector<std::string>* calls = nullptr) {
    kff_test::CTestHost host;
    CQFileDisk disk(path.c_str());
    host.Request().pFile = &disk;
    Serve(host, doc);
    // Runs after Serve, so a test can change the standard handlers or the request before encoding.
    if (setup) setup(host);
    const QuorErrorCode code = EncodePSD(&host.Request()).GetCode();
    if (calls) *calls = host.Calls();
    // Checked whatever the result code, so failing writes have to release what they obtained as
    // well.
    EXPECT_EQ(host.LeakReport(), "");
    if (out) *out = std::filesystem::exists(path) ? kff_test::ReadBytes(path) : Bytes();
    return code;
}

// When a failure is expected the file is not parsed and the result is an empty SWritten.
inline SWritten WriteAndParse(SWriteDoc& doc, QuorErrorCode expected = eErrNone) {
    kff_test::CTempDir dir;
    Bytes bytes;
    EXPECT_EQ(WritePsd(doc, dir.File("out.psd"), &bytes), expected);
    return expected == eErrNone ? Parse(bytes) : SWritten();
}

}  // namespace psd_test
