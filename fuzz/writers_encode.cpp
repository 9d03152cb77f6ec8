// Every writer over a hostile host: the DIB it hands over (any header, a
// block shorter than the header says, any colour table and pixels), the
// encode parameters, the document's attributes, and a layer whose rectangle
// need not match its pixels. A writer answers with a code, leaves no block
// or lock behind, and never reports success after the host refused the DIB
// it had no other source for.
//
// Input: byte 0 the writer; byte 1 the host's behaviour (bit 0 a block as
// long as the input only, bit 1 a refused DIB, bit 2 an alpha DIB too, bit 3
// a layer, bit 4 attributes of their own instead of the DIB's, bit 5 a
// cancel at the Nth progress report, N from bits 6-7); 17 bytes of DIB header;
// 6 of encode parameters; 5 of attributes; 4 of the layer when there is one;
// the rest the table and pixels that follow the header.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "framework/files/QFileMemory.h"
#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "framework/identify/FileFormats.h"
#include "fuzz/FuzzDeliveries.h"
#include "imagegear/ImageGearCodec.h"
#include "interchange/psd/PsdCodec.h"
#include "native/LmdCodec.h"
#include "pixel/RowIterator.h"
#include "raster/bmp/BmpCodec.h"
#include "raster/cisrle/CisRleCodec.h"
#include "raster/cut/CutCodec.h"
#include "raster/img/ImgCodec.h"
#include "raster/mac/MacCodec.h"
#include "raster/msp/MspCodec.h"
#include "raster/pic/PicCodec.h"
#include "raster/png/PngCodec.h"
#include "raster/raw/RawCodec.h"
#include "raster/sct/SctCodec.h"
#include "tests/support/LayerCopy.h"
#include "tests/support/TestHost.h"

namespace {

struct SWriter {
    FileEntryPoint encode;
    EQuorFileFormats format;  // what the kit is asked to write; eFormatNone for our own writers
};

const SWriter kWriters[] = {
    {&EncodeBMP, eFormatNone},          {&EncodePNG, eFormatNone},       {&EncodePSD, eFormatNone},
    {&EncodeLMD, eFormatNone},          {&EncodeLMD6, eFormatNone},      {&EncodeCUT, eFormatNone},
    {&EncodeRAW, eFormatNone},          {&EncodeCISRLE, eFormatNone},    {&EncodeIMG, eFormatNone},
    {&EncodeMAC, eFormatNone},          {&EncodeMSP, eFormatNone},       {&EncodePIC, eFormatNone},
    {&EncodeSCT, eFormatNone},          {&EncodeImageGear, eFormatJPEG}, {&EncodeImageGear, eFormatTIFF},
    {&EncodeImageGear, eFormatPNG},     {&EncodeImageGear, eFormatBMP},  {&EncodeImageGear, eFormatTGA},
    {&EncodeImageGear, eFormatGIF},     {&EncodeImageGear, eFormatPCX},  {&EncodeImageGear, eFormatRAS},
    {&EncodeImageGear, eFormatPPM},     {&EncodeImageGear, eFormatPGM},  {&EncodeImageGear, eFormatPBM},
    {&EncodeImageGear, eFormatJPEG2000},
};
constexpr size_t kWriterCount = sizeof kWriters / sizeof kWriters[0];

// Values the writers branch on, with the odd one out beside them.
constexpr uint16_t kBitCounts[16] = {1, 4, 8, 16, 24, 32, 2, 0, 48, 64, 8, 24, 1, 32, 3, 255};
constexpr uint32_t kHeaderSizes[8] = {40, 40, 40, 108, 124, 12, 64, 0xFFFFFFFF};
constexpr int32_t kVariants[16] = {10, 11, 20, 21, 40, 41, 70, 71, 72, 90, 91, 170, 171, 0, -1, 1000};
constexpr EPixelFormat kLayerFormats[8] = {ePixelRGB24,    ePixelGrey8,  ePixelIndexed8, ePixelRGBA32,
                                           ePixelIndexed1, ePixelGrey16, ePixelRGB48,    ePixelNone};
constexpr uint32_t kLayerTypes[8] = {1, 1, 1, 3, 4, 5, 6, 7};

// Reads the input front to back; past its end every value is 0.
class CInput {
public:
    CInput(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    uint8_t U8() { return m_p < m_end ? *m_p++ : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    int16_t S16() { return static_cast<int16_t>(U16()); }
    const uint8_t* Rest() const { return m_p; }
    size_t RestSize() const { return static_cast<size_t>(m_end - m_p); }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

// The bytes a header says its DIB takes, as far as the fuzzer cares: at most 4 MB.
size_t ClaimedBytes(const BITMAPINFOHEADER& h) {
    const uint64_t width = static_cast<uint64_t>(std::abs(int64_t(h.biWidth)));
    const uint64_t height = static_cast<uint64_t>(std::abs(int64_t(h.biHeight)));
    const uint64_t stride = (width * h.biBitCount + 31) / 32 * 4;
    const uint64_t table = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : 1ull << h.biBitCount) * 4 : 12;
    return static_cast<size_t>(std::min<uint64_t>(40 + table + stride * height, 4u << 20));
}

// A block of the header and the bytes that follow it; padded with zeros to
// what the header claims unless the block is to be as short as the input.
QmmHandle MakeBlock(const BITMAPINFOHEADER& h, const uint8_t* rest, size_t restSize, bool asShortAsInput) {
    const size_t bytes = std::max(sizeof h + restSize, asShortAsInput ? size_t(0) : ClaimedBytes(h));
    QmmHandle block = _QMM_GlobalAlloc(GHND, bytes, QMM_HERE);
    if (!block) return block;
    auto* p = static_cast<uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
    std::memcpy(p, &h, sizeof h);
    if (restSize) std::memcpy(p + sizeof h, rest, restSize);
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    return block;
}

BITMAPINFOHEADER ReadHeader(CInput& in) {
    BITMAPINFOHEADER h{};
    const uint8_t pick = in.U8();
    h.biSize = kHeaderSizes[pick & 7];
    h.biBitCount = kBitCounts[(pick >> 3) & 15];
    h.biWidth = in.S16() % 2048;
    h.biHeight = in.S16() % 2048;
    const uint8_t planes = in.U8();
    h.biPlanes = planes < 240 ? 1 : planes & 3;
    const uint8_t compression = in.U8();
    h.biCompression = compression < 200 ? 0 : compression & 7;
    h.biClrUsed = in.U16();
    h.biClrImportant = in.U8();
    h.biSizeImage = in.U16();
    h.biXPelsPerMeter = in.S16();
    h.biYPelsPerMeter = in.S16();
    in.U8();
    return h;
}

void ReadParms(CInput& in, SEncodeParms& p, EQuorFileFormats format) {
    p.nFormat = format;
    p.nVariant = kVariants[in.U8() & 15];
    p.nCompression = static_cast<int8_t>(in.U8()) % 12;
    p.nCompressionLevel = static_cast<int16_t>(static_cast<int8_t>(in.U8()));
    p.nVersion = static_cast<uint16_t>(in.U8() % 10);
    const uint8_t flags = in.U8();
    p.bInterlaced = flags & 1;
    p.bReducePalette = (flags >> 1) & 1;
    p.bAlphaFromChannel = (flags >> 2) & 1;
    p.bMacBinary = (flags >> 3) & 1;
    p.byBitDepth = static_cast<uint8_t>((flags >> 4) * 4);
    p.nRawHeaderSize = static_cast<int8_t>(in.U8());
}

// The document as the host describes it: the DIB's own size and depth, or
// values of their own.
SGraphicAttributes ReadAttributes(CInput& in, const BITMAPINFOHEADER& h, bool own) {
    SGraphicAttributes a;
    const int16_t width = in.S16(), height = in.S16();
    const uint8_t depth = in.U8();
    a.nWidth = own ? width : h.biWidth;
    a.nHeight = own ? height : std::abs(h.biHeight);
    a.wBitCount = a.wStoredBitCount = own ? kBitCounts[depth & 15] : h.biBitCount;
    a.wPlanes = a.wStoredPlanes = own ? (depth >> 4) & 3 : 1;
    a.bGreyscale = (depth >> 6) & 1;
    a.nColors = a.wBitCount <= 8 ? 1u << a.wBitCount : 16777216;
    a.dResolution = 72;
    a.nResolutionUnit = 1;
    a.nLayerCount = 0;
    return a;
}

// One layer: its rectangle from the input, its pixels of a size of their own.
void ReadLayer(CInput& in, SLayerData& layer) {
    const uint8_t pick = in.U8();
    layer.nLayerType = kLayerTypes[pick & 7];
    const EPixelFormat format = kLayerFormats[(pick >> 3) & 7];
    const int8_t left = static_cast<int8_t>(in.U8()), top = static_cast<int8_t>(in.U8());
    const uint8_t size = in.U8();
    layer.rcImage = {left, top, left + (size & 15) * 4, top + (size >> 4) * 4};
    layer.rcSaved = layer.rcImage;
    layer.bOpacity = 255;
    layer.bLayerFlags = 1;
    const int width = 1 + (size & 15) * 4 + (pick >> 6), height = 1 + (size >> 4) * 4;
    if (format != ePixelNone && layer.itImage.Create(width, height, format) == eErrNone) {
        for (int y = 0; y < height; ++y) {
            BYTE* row = nullptr;
            if (layer.itImage.GetRow(&row, y) != eErrNone) break;
            const size_t bytes = (size_t(layer.itImage.GetBitsPerPixel()) * width + 7) / 8;
            const size_t n = std::min(bytes, in.RestSize());
            if (n) std::memcpy(row, in.Rest(), n);
            layer.itImage.ReleaseRow(y);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LimitAllocations();
    if (size < 2) return 0;
    CInput in(data, size);
    const SWriter& writer = kWriters[in.U8() % kWriterCount];
    if (writer.format != eFormatNone && !StartKitCodec()) return 0;
    const uint8_t behaviour = in.U8();
    const BITMAPINFOHEADER header = ReadHeader(in);
    SEncodeParms parms;
    ReadParms(in, parms, writer.format);
    SGraphicAttributes attributes = ReadAttributes(in, header, (behaviour & 16) != 0);
    SLayerData layer;
    const bool withLayer = (behaviour & 8) != 0;
    if (withLayer) {
        ReadLayer(in, layer);
        attributes.nLayerCount = 1;
    }

    {
        const QmmHandle dib = MakeBlock(header, in.Rest(), in.RestSize(), (behaviour & 1) != 0);
        const QmmHandle alpha =
            (behaviour & 4) ? MakeBlock(header, in.Rest(), in.RestSize() / 2, true) : QmmHandle();
        kff_test::CTestHost host;
        // The written bytes are the host's: gone before the count of what is left.
        auto file = std::make_unique<CQFileMemory>();
        tSFILEREQUEST& request = host.Request();
        request.pFile = file.get();
        request.nSourceMode = eFileTypeMemory;
        host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [&parms](SEncodeParms* p) {
            *p = parms;
            return CErrorAutoThrow();
        });
        host.On(&tSFILECALLBACKS::lpfnGetGraphicAttributes, [&attributes](SGraphicAttributes* a) {
            *a = attributes;
            return CErrorAutoThrow();
        });
        if (behaviour & 2) {
            host.FailWith(&tSFILECALLBACKS::lpfnGetDIB, eErrOutOfMemory);
            host.FailWith(&tSFILECALLBACKS::lpfnGetDIBAndAlpha, eErrOutOfMemory);
        } else {
            host.On(&tSFILECALLBACKS::lpfnGetDIB, [dib](QmmHandle* out) {
                *out = dib;
                return CErrorAutoThrow();
            });
            host.On(&tSFILECALLBACKS::lpfnGetDIBAndAlpha, [dib, alpha](QmmHandle* out, QmmHandle* a) {
                *out = dib;
                if (a) *a = alpha;
                return CErrorAutoThrow();
            });
        }
        size_t served = 0;
        host.On(&tSFILECALLBACKS::lpfnGetLayer, [&](SLayerData* out) {
            if (!withLayer || served++ > 0) return CErrorAutoThrow(eErrInvalidParameter);
            kff_test::ServeLayerCopy(layer, out);
            return CErrorAutoThrow();
        });
        host.On(&tSFILECALLBACKS::lpfnReleaseLayer, [](SLayerData* l) { return FreeLayer(l); });
        if (behaviour & 32) host.CancelAfterReports(1 + (behaviour >> 6));

        const CErrorAutoThrow err = writer.encode(&request);
        const bool refused = host.CallCount("lpfnGetDIB") + host.CallCount("lpfnGetDIBAndAlpha") > 0;
        // A layered writer may take its pixels from the layer instead.
        if ((behaviour & 2) && refused && !withLayer && err == eErrNone) __builtin_trap();
        host.ReleaseDeliveries();
        file.reset();
        const std::string leaks = host.LeakReport();
        if (!leaks.empty()) {
            std::fprintf(stderr, "left behind: %s\n", leaks.c_str());
            __builtin_trap();
        }
    }
    (void)FreeLayer(&layer);
    return 0;
}
