// Building native documents byte by byte from the format's own numbers, and
// running the entry points over them with the shared test host.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "native/lmdr.h"
#include "native/lmdw.h"
#include "pixel/LmdTileImage.h"
#include "pixel/PixelFormat.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/render/Timer.h"
#include "tests/support/BytesFile.h"
#include "tests/support/FailingDiskFile.h"
#include "tests/support/LayerCopy.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace lmd_test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) { AppendLE16(b, uint16_t(v)); }
inline void Put32(Bytes& b, uint32_t v) { AppendLE32(b, v); }
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes Prefix(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

inline std::string Hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}
// Bytes of a hexadecimal text (a tool's output); a trailing line end is ignored.
inline Bytes FromHex(const std::string& s) {
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

// The 36-byte file header: signature field, four bytes that are not checked, major, minor.
inline Bytes Header(uint32_t major, uint32_t minor = 0, uint32_t unchecked = 0) {
    const char text[] = "Lumora Artdesk Image File\n";
    Bytes b(text, text + 26);
    b.push_back(0x1A);
    b.push_back(0x00);
    Put32(b, unchecked);
    Put16(b, major);
    Put16(b, minor);
    return b;
}

// A block or field: its marker, the id, the length (as given, or the body's size) and the body.
inline Bytes Tagged(char kind, uint16_t id, const Bytes& body, int64_t length) {
    Bytes b = {'~', uint8_t(kind), uint8_t(kind == 'B' ? 'K' : 'L'), 0};
    Put16(b, id);
    Put32(b, length < 0 ? uint32_t(body.size()) : uint32_t(length));
    Append(b, body);
    return b;
}
inline Bytes Block(uint16_t id, const Bytes& body, int64_t length = -1) { return Tagged('B', id, body, length); }
inline Bytes Field(uint16_t id, const Bytes& data, int64_t length = -1) { return Tagged('F', id, data, length); }

// The values of a block-0 chunk, in stored order.
struct SAttributes {
    uint32_t chunkSize = 46;
    int32_t width = 640;
    int32_t height = 480;
    double resolution = 72.0;
    uint8_t unit = 1;
    uint16_t compression = 2;
    uint16_t depth = 24;
    uint16_t planes = 1;
    uint32_t colors = 16777216;
    uint8_t grey = 0;
    uint32_t imageSize = 921600;
    int32_t activeLayer = 0;
    uint16_t layers = 0;
    uint32_t flags = 0;
};

inline Bytes AttributesChunk(const SAttributes& a) {
    Bytes b;
    Put32(b, a.chunkSize);
    Put32(b, uint32_t(a.width));
    Put32(b, uint32_t(a.height));
    uint64_t bits;
    std::memcpy(&bits, &a.resolution, 8);
    Put32(b, uint32_t(bits));
    Put32(b, uint32_t(bits >> 32));
    b.push_back(a.unit);
    Put16(b, a.compression);
    Put16(b, a.depth);
    Put16(b, a.planes);
    Put32(b, a.colors);
    b.push_back(a.grey);
    Put32(b, a.imageSize);
    Put32(b, uint32_t(a.activeLayer));
    Put16(b, a.layers);
    Put32(b, a.flags);
    // A longer chunk carries bytes the reader passes over.
    if (a.chunkSize > b.size()) b.resize(a.chunkSize, 0xEE);
    return b;
}

inline Bytes Document(uint16_t version, const SAttributes& a = SAttributes(), const Bytes& more = {}) {
    Bytes b = Header(version);
    Append(b, Block(0, AttributesChunk(a)));
    Append(b, more);
    return b;
}

// A block of version 3: marker, id, chunk length, body length (each as given
// or counted), then the chunk and what follows it.
inline Bytes BlockV3(uint16_t id, const Bytes& chunk, const Bytes& rest = {}, int64_t chunkLength = -1,
                     int64_t bodyLength = -1) {
    Bytes b = {'~', 'B', 'K', 0};
    Put16(b, id);
    Put32(b, chunkLength < 0 ? uint32_t(chunk.size()) : uint32_t(chunkLength));
    Put32(b, bodyLength < 0 ? uint32_t(chunk.size() + rest.size()) : uint32_t(bodyLength));
    Append(b, chunk);
    Append(b, rest);
    return b;
}

// The 38-byte block-0 chunk of version 3: the later chunk without its size
// and content flags (chunkSize counts the 38 bytes here).
inline Bytes AttributesChunkV3(SAttributes a) {
    const uint32_t size = a.chunkSize;
    a.chunkSize = 46;
    Bytes b = AttributesChunk(a);
    b = Bytes(b.begin() + 4, b.begin() + 42);
    if (size > b.size()) b.resize(size, 0xEE);
    if (size < b.size()) b.resize(size);
    return b;
}

inline SAttributes AttributesV3() {
    SAttributes a;
    a.chunkSize = 38;
    return a;
}

inline Bytes DocumentV3(const SAttributes& a = AttributesV3(), const Bytes& more = {}) {
    Bytes b = Header(3);
    Append(b, BlockV3(0, AttributesChunkV3(a)));
    Append(b, more);
    return b;
}

// A rectangle as stored: left, top, right, bottom.
inline Bytes Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
    Bytes out;
    for (int32_t v : {l, t, r, b}) Put32(out, uint32_t(v));
    return out;
}

// A channel block: the compressed length, the uncompressed image size, the types, the data.
inline Bytes ChannelV3(uint16_t bitmapType, uint16_t channelType, const Bytes& data, uint32_t uncompressed,
                int64_t storedLength = -1) {
    Bytes c;
    Put32(c, storedLength < 0 ? uint32_t(data.size()) : uint32_t(storedLength));
    Put32(c, uncompressed);
    Put16(c, bitmapType);
    Put16(c, channelType);
    return BlockV3(5, c, data);
}

// The 375-byte layer chunk: the name, the type byte, the fixed fields, the counts.
inline Bytes LayerChunkV3(const std::string& name, uint8_t typeByte, const Bytes& rect, const Bytes& stored, uint8_t opacity,
                   uint8_t blend, uint8_t flags, uint16_t bitmaps, uint16_t channels, const Bytes& mask = Rect(0, 0, 0, 0),
                   const Bytes& storedMask = Rect(0, 0, 0, 0)) {
    Bytes c(name.begin(), name.end());
    c.resize(256, 0);
    c.push_back(typeByte);
    Append(c, rect);
    Append(c, stored);
    Append(c, {opacity, blend, flags, 0, 0});
    Append(c, mask);
    Append(c, storedMask);
    Append(c, {0, 0, 0});
    Put16(c, 0);
    c.resize(371, 0);  // the blend ranges
    Put16(c, bitmaps);
    Put16(c, channels);
    return c;
}

// The creator fields a writer stores for a record with this title and no
// other text: the title (when there is one), then the four numbers as zero.
inline Bytes CreatorFieldsWithTitle(const std::string& title) {
    Bytes fields = title.empty() ? Bytes() : Field(0, Bytes(title.begin(), title.end()));
    for (uint16_t id : {1, 2, 6, 7}) Append(fields, Field(id, {0, 0, 0, 0}));
    return fields;
}

// A test that starts and ends with the colour manager as it starts.
class CColorManagerTest : public kff_test::CNoLeakTest {
protected:
    void SetUp() override {
        kff_test::CNoLeakTest::SetUp();
        CColorManager::Instance()->Reset();
    }
    void TearDown() override {
        CColorManager::Instance()->Reset();
        kff_test::CNoLeakTest::TearDown();
    }
};

// A decode host that collects warnings and keeps the report it is handed.
inline void CollectWarnings(kff_test::CTestHost& host, SDecodeReport& report) {
    host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [](SDecodeReport* r) {
                r->nWarningMode = 1;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutDecodeReport, [&report](SDecodeReport* r) {
                report = *r;
                return CErrorAutoThrow();
            });
}

#ifdef KFF_TOOL
// The host tool's standard output and error, then its exit status on a last line.
inline std::string RunKff(const std::string& args) {
    return kff_test::RunToolCapture("'" + std::string(KFF_TOOL) + "' " + args + " 2>&1; echo \"exit $?\"");
}
#endif

// Writes a seed of a fuzz target (the decoder's unless named) from a test fixture.
inline void WriteSeed(const std::string& name, const Bytes& bytes, const std::string& target = "lmd_decode") {
    const std::filesystem::path dir = std::filesystem::path(KFF_SOURCE_DIR) / "build/fuzz-corpus" / target;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Progress through the request's control on a fake clock that moves on by a
// second at every report, so that no report is swallowed by the 0.2-second
// gate; the Nth report (0: none) answers "cancel".
struct SProgressLog {
    static SProgressLog& Get() {
        static SProgressLog log;
        return log;
    }
    std::vector<int32_t> values;  // the control's m_nValue at each report
    int cancelAt = 0;

    static int32_t OnReport(CStatusControl* control) {
        SProgressLog& log = Get();
        log.values.push_back(control->m_nValue);
        timer_test::AdvanceFakeClock(1.0);
        return log.cancelAt > 0 && int(log.values.size()) >= log.cancelAt ? 1 : 0;
    }
    static int32_t OnQuery(CStatusControl*) {
        timer_test::AdvanceFakeClock(1.0);
        return 0;
    }
    static void Hook(CStatusControl& control, int cancelAt = 0) {
        timer_test::UseFakeClock(1000.0);
        Get().values.clear();
        Get().cancelAt = cancelAt;
        control.m_bReport = 1;
        control.m_pfnProgress = &OnReport;
        control.m_pfnQueryCancel = &OnQuery;
    }
    static void Unhook() { timer_test::UseRealClock(); }
};

// An encoder's host: the target version and compression, and the attributes.
inline void ServeEncode(kff_test::CTestHost& host, uint16_t version, int32_t compression,
                        const SGraphicAttributes& attributes) {
    host.On(&tSFILECALLBACKS::lpfnGetEncodeParms,
            [version, compression](SEncodeParms* p) {
                p->nVersion = version;
                p->nCompression = compression;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetGraphicAttributes,
            [attributes](SGraphicAttributes* a) {
                *a = attributes;
                return CErrorAutoThrow();
            });
}

// A document of layers as the host describes it (64 x 48 unless told).
inline SGraphicAttributes LayerAttributes(uint16_t depth, bool grey, uint32_t colors, uint32_t layers, int32_t width = 64,
                                          int32_t height = 48) {
    SGraphicAttributes a;
    a.nWidth = width;
    a.nHeight = height;
    a.dResolution = 72;
    a.nResolutionUnit = 1;
    a.wBitCount = depth;
    a.wPlanes = 1;
    a.bGreyscale = grey ? 1 : 0;
    a.nColors = colors;
    a.nLayerCount = layers;
    return a;
}

using kff_test::CopyLayerFields;

// A host that lends the writer a palette of `entries` (four bytes each) and
// takes its reference back on release.
inline void ServePalette(kff_test::CTestHost& host, const Bytes& entries) {
    host.On(&tSFILECALLBACKS::lpfnGetPalette, [entries](SPaletteData* p) {
                QmmHandle block = _QMM_GlobalAlloc(GHND, entries.size(), QMM_HERE);
                if (!block) return CErrorAutoThrow(eErrOutOfMemory);
                if (!entries.empty()) {
                    void* address = _QMM_GlobalLock(block, 0, 0, QMM_HERE);
                    std::memcpy(address, entries.data(), entries.size());
                    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
                }
                p->hPalette = block.Detach();
                p->nEntries = uint32_t(entries.size() / 4);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnReleasePalette, [](SPaletteData* p) {
                if (p->hPalette) p->hPalette->Release();
                p->hPalette = nullptr;
                return CErrorAutoThrow();
            });
}

// The stored bytes of every row of a buffer.
inline std::vector<Bytes> RowsOf(const CRowIterator& it) {
    std::vector<Bytes> rows;
    const size_t bytes = (size_t(it.GetWidth()) * size_t(it.GetBitsPerPixel()) + 7) / 8;
    for (int y = 0; y < it.GetHeight(); ++y) {
        CLockedConstRow row(&it, y);
        rows.emplace_back(row.m_pRow, row.m_pRow + bytes);
    }
    return rows;
}

// A buffer of the format whose byte k of row y is value(x_byte, y).
inline void Make(CRowIterator& it, EPixelFormat format, int w, int h, const std::function<uint8_t(int, int)>& value) {
    EXPECT_EQ(it.Create(w, h, format), eErrNone);
    if (!it.HasStorage()) return;
    const size_t bytes = (size_t(w) * size_t(it.GetBitsPerPixel()) + 7) / 8;
    for (int y = 0; y < h; ++y) {
        CLockedRow row(&it, y);
        for (size_t k = 0; k < bytes; ++k) row.m_pRow[k] = value(int(k), y);
    }
}

// The image of a layer as delivered: a separate transparency leaves it in
// itImage, every other layout in itImageAlt.
inline const CRowIterator& ImageOf(const SLayerData& l) { return l.itImage.HasStorage() ? l.itImage : l.itImageAlt; }

// The palette of an indexed buffer as 0x00RRGGBB values; empty for other formats.
inline std::vector<uint32_t> PaletteOf(const CRowIterator& it) {
    std::vector<uint32_t> palette;
    if (CPixelFormat(it.m_eAccessFormat).IsIndexed() && it.GetPalette())
        for (int i = 0; i < it.GetPaletteEntryCount(); ++i) {
            const RGBQUAD& q = it.GetPalette()[i];
            palette.push_back(uint32_t(q.rgbBlue) | q.rgbGreen << 8 | q.rgbRed << 16);
        }
    return palette;
}

// The 256 grey levels as palette entries.
inline Bytes GreyPalette() {
    Bytes b;
    for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    return b;
}

// The layers a test host serves to the writer.
struct SSource {
    SLayerData layer;  // the fields and the buffers the host serves
};

// A host that serves these layers in turn, their fields copied and their
// buffers shared, and frees what the writer hands back; `next` counts them.
inline void ServeLayers(kff_test::CTestHost& host, std::vector<SSource>& layers, size_t& next) {
    host.On(&tSFILECALLBACKS::lpfnGetLayer, [&layers, &next](SLayerData* out) {
                if (next >= layers.size()) return CErrorAutoThrow(eErrInvalidParameter);
                kff_test::ServeLayerCopy(layers[next++].layer, out);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnReleaseLayer, [](SLayerData* l) {
                return FreeLayer(l);
            });
}

// A host that has the writer store the thumbnail and the composite (each
// when it has pixels), lent from these records.
inline void ServePictures(kff_test::CTestHost& host, SCompositeImage& thumbnail, SCompositeImage& composite) {
    if (thumbnail.itImage.HasStorage()) {
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantSaveThumbnail, true);
        host.On(&tSFILECALLBACKS::lpfnGetComposite, [&](SCompositeImage* c) {
                    c->itImage.ShareStorage(thumbnail.itImage);
                    if (thumbnail.itTransparency.HasStorage()) c->itTransparency.ShareStorage(thumbnail.itTransparency);
                    return CErrorAutoThrow();
                });
    }
    if (composite.itImage.HasStorage()) {
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantSaveComposite, true);
        host.On(&tSFILECALLBACKS::lpfnGetImageRowsAndAlpha,
                [&](CRowIterator* i, CRowIterator* t) {
                    i->ShareStorage(composite.itImage);
                    if (composite.itTransparency.HasStorage()) t->ShareStorage(composite.itTransparency);
                    return CErrorAutoThrow();
                });
    }
}

// Encodes a document whose host serves these layers; the file's bytes.
inline Bytes EncodeLayers(std::vector<SSource>& layers, const SGraphicAttributes& attributes, int32_t compression,
                   uint16_t version, QuorErrorCode* code = nullptr, std::vector<std::string>* calls = nullptr) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("layers.lmd");
    CQFileDisk disk(path.c_str());
    kff_test::CTestHost host;
    host.Request().pFile = &disk;
    ServeEncode(host, version, compression, attributes);
    ServePalette(host, GreyPalette());
    size_t next = 0;
    ServeLayers(host, layers, next);
    const QuorErrorCode result = EncodeLMD(&host.Request()).GetCode();
    if (code) *code = result;
    if (calls) *calls = host.Calls();
    EXPECT_EQ(host.LeakReport(), "");
    return std::filesystem::exists(path) ? kff_test::ReadBytes(path) : Bytes();
}

// A delivered layer record as the host keeps it: the pixel buffers moved out
// of the reader's record, the tiled images and the grey map taken over.
struct SKeptLayer {
    SKeptLayer() = default;
    SKeptLayer(const SKeptLayer&) = delete;
    SKeptLayer& operator=(const SKeptLayer&) = delete;
    ~SKeptLayer() {
        for (CLmdTileImage* image : layer.apTiledImages) delete image;
        if (layer.pGreyMap) layer.pGreyMap->Destroy();
        delete layer.pGreyMap;
        (void)FreeLayer(&layer);
    }
    SLayerData layer;
};

// Decodes the document's layers into kept records; the decoder's code.
inline QuorErrorCode DecodeLayerRecords(const Bytes& bytes, std::vector<std::unique_ptr<SKeptLayer>>& kept) {
    kff_test::CBytesFile file(bytes);
    kff_test::CTestHost host;
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    host.On(&tSFILECALLBACKS::lpfnPutLayer, [&](SLayerData* l) {
                auto k = std::make_unique<SKeptLayer>();
                SLayerData& out = k->layer;
                CopyLayerFields(out, *l);
                out.itImage.MoveFrom(l->itImage);
                out.itTransparency.MoveFrom(l->itTransparency);
                out.itImageAlt.MoveFrom(l->itImageAlt);
                out.itMask.MoveFrom(l->itMask);
                kept.push_back(std::move(k));
                return CErrorAutoThrow();
            });
    return DecodeLMD(&host.Request()).GetCode();
}

// The bytes of a layer block between its layer info chunk and the end of its
// body, for the layer'th block 4 of the document's bank.
inline Bytes AfterLayerInfo(const Bytes& file, size_t layer = 0) {
    auto u32 = [&](size_t at) { return LoadLE32(&file[at]); };
    for (size_t at = 36; at + 10 <= file.size(); at += 10 + u32(at + 6)) {
        if (file[at + 4] != 3 || file[at + 5] != 0) continue;
        size_t block = at + 10;
        for (size_t i = 0; i < layer; ++i) block += 10 + u32(block + 6);
        const size_t body = block + 10, end = body + u32(block + 6);
        return Bytes(file.begin() + long(body + u32(body)), file.begin() + long(end));
    }
    return {};
}

// A layer block by hand: the layer info chunk of a layer of the type (name
// "L", the rectangle, the stored rectangle, no mask), then `rest` (extension,
// image-info chunk and channels).
inline Bytes LayerBlock(uint8_t type, const RECT& rect, const Bytes& rest, const RECT& stored = RECT{}) {
    Bytes body;
    Put32(body, 127);
    Put16(body, 1);
    body.push_back('L');
    Bytes fixed(120, 0);
    fixed[0] = type;
    const int32_t v[8] = {rect.left, rect.top, rect.right, rect.bottom, stored.left, stored.top, stored.right, stored.bottom};
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 4; ++j) fixed[1 + 4 * k + j] = uint8_t(uint32_t(v[k]) >> (8 * j));
    Append(body, fixed);
    Append(body, rest);
    return Block(4, body);
}

// The image-info chunk before an image's channel blocks.
inline Bytes InfoChunk(uint16_t bitmaps, uint16_t channels) {
    Bytes b;
    Put32(b, 8);
    Put16(b, bitmaps);
    Put16(b, channels);
    return b;
}

// A channel block stored raw (code 0), of an image of `uncompressed` bytes
// (its rows padded to four bytes).
inline Bytes RawChannel(uint16_t bitmapType, uint16_t channelType, const Bytes& data, uint32_t uncompressed) {
    Bytes b;
    Put32(b, 16);
    Put32(b, uint32_t(data.size()));
    Put32(b, uncompressed);
    Put16(b, bitmapType);
    Put16(b, channelType);
    Append(b, data);
    return Block(5, b);
}

// An image-info chunk of no channels.
inline Bytes NoChannels() {
    Bytes b;
    Put32(b, 8);
    Put32(b, 0);
    return b;
}

// A version-8 document of one bank of these layer blocks.
inline Bytes BankDocument(uint16_t layers, const Bytes& bank, uint16_t compression = 2) {
    SAttributes a;
    a.layers = layers;
    a.compression = compression;
    return Document(8, a, Block(3, bank));
}

using kff_test::CFailingDiskFile;

// The names in a folder, sorted.
inline std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace lmd_test
