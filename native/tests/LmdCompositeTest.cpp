// The composite image bank (16, 17) and its pictures (9, 18): pictures of
// every depth round trip as thumbnail and as composite, their blocks from
// the format's numbers, which picture the host gets and through which
// callback, the JPEG storage through the flat JPEG coder (streams Pillow wrote,
// and streams written here that Pillow reads), and hostile banks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "framework/host/ImageRecords.h"
#include "imagegear/jpgrwi.h"
#include "metadata/CExif.h"
#include "metadata/ExifPrimary.h"
#include "metadata/ExifTree.h"
#include "native/lmdchannel.h"
#include "native/lmdcomposite.h"
#include "native/lmdr.h"
#include "native/lmdrflat.h"
#include "native/lmdw.h"
#include "native/tests/LmdTestSupport.h"
#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/GlobalMemory.h"
#include "platform/memory/LockedBlock.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/NoLeakTest.h"
#include "tests/support/Tools.h"
#include "tests/support/modules/KitCodec.h"

using namespace lmd_test;
using kff_test::CBytesFile;
using kff_test::CTempDir;
using kff_test::CTestHost;

namespace {

class LmdComposite : public kff_test::CNoLeakTest {
protected:
    void SetUp() override {
        kff_test::CNoLeakTest::SetUp();
        ASSERT_TRUE(m_codec.Ready());
    }
    // Made before the leak count starts: the JPEG pictures go through the kit.
    CImageGearCodecScope m_codec;
};

using HostSetup = std::function<void(CTestHost&)>;
using Rows = std::vector<Bytes>;

size_t RowBytes(const CRowIterator& it) { return (size_t(it.GetWidth()) * size_t(it.GetBitsPerPixel()) + 7) / 8; }

// A picture as the host sees it.
struct SPicture {
    bool present = false;
    EPixelFormat format = ePixelNone;
    int width = 0, height = 0;
    Rows rows;
    std::vector<uint32_t> palette;
    Rows transparency;  // empty: none apart
};

SPicture Capture(const CRowIterator& image, const CRowIterator* transparency) {
    SPicture p;
    if (!image.HasStorage()) return p;
    p.present = true;
    p.format = image.m_eAccessFormat;
    p.width = image.GetWidth();
    p.height = image.GetHeight();
    p.rows = RowsOf(image);
    p.palette = PaletteOf(image);
    if (transparency && transparency->HasStorage()) p.transparency = RowsOf(*transparency);
    return p;
}

// A buffer of the format whose bytes follow a pattern of the seed.
void Make(CRowIterator& it, int w, int h, EPixelFormat format, uint8_t seed) {
    ASSERT_EQ(it.Create(w, h, format), eErrNone);
    for (int y = 0; y < h; ++y) {
        CLockedRow row(&it, y);
        for (size_t x = 0; x < RowBytes(it); ++x) row.m_pRow[x] = uint8_t(seed + 7 * x + 13 * y);
    }
    if (CPixelFormat(format).IsIndexed() && format != ePixelIndexedAlpha8) {
        std::vector<RGBQUAD> palette(size_t(1) << GetFormatBitsPerPixel(format));
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(seed), 0};
        it.SetPalette(palette.data(), int(palette.size()));
    }
}

struct SDocument {
    SGraphicAttributes attributes = LayerAttributes(24, false, 16777216, 0, 32, 24);
    int32_t compression = 1;
    SCompositeImage thumbnail;  // saved when it has pixels
    SCompositeImage composite;
};

Bytes Encode(SDocument& doc, QuorErrorCode expected = eErrNone, const HostSetup& setup = nullptr) {
    CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    CQFileDisk disk(path.c_str());
    CTestHost host;
    host.Request().pFile = &disk;
    ServeEncode(host, 8, doc.compression, doc.attributes);
    ServePalette(host, GreyPalette());
    ServePictures(host, doc.thumbnail, doc.composite);
    if (setup) setup(host);
    EXPECT_EQ(EncodeLMD(&host.Request()), expected);
    EXPECT_EQ(host.LeakReport(), "");
    return std::filesystem::exists(path) ? kff_test::ReadBytes(path) : Bytes();
}

struct SRead {
    QuorErrorCode code = eErrNone;
    SPicture thumbnail, composite;
    std::vector<std::string> calls;
    std::vector<SRasterSize> offered;  // the stored sizes offered as thumbnail
    SDecodeReport report{};
};

// The host's questions: the thumbnail, the image (the composite pass), and the
// composite in place of the layers (which admits the bank and, once the
// composite is delivered, passes over the rest with a pause per block).
enum EWant { eWantThumbnail = 1, eWantImage = 2, eAskComposite = 4, eWantComposite = eWantImage | eAskComposite };

SRead Decode(const Bytes& bytes, int want, const HostSetup& setup = nullptr) {
    SRead r;
    CTestHost host;
    CBytesFile file(bytes);
    host.Request().pFile = &file;
    CollectWarnings(host, r.report);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, (want & eWantThumbnail) != 0);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantComposite, (want & eAskComposite) != 0);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, (want & eWantImage) != 0);
    host.On(&tSFILECALLBACKS::lpfnIsCompositeSizeSufficient,
            [&](SRasterSize* stored, SRasterSize*) {
                r.offered.push_back(*stored);
                return true;
            });
    host.On(&tSFILECALLBACKS::lpfnPutComposite, [&](SCompositeImage* c) {
                r.thumbnail = Capture(c->itImage, &c->itTransparency);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutImageRows, [&](CRowIterator* i) {
                r.composite = Capture(*i, nullptr);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutImageRowsAndAlpha,
            [&](CRowIterator* i, CRowIterator* t) {
                r.composite = Capture(*i, t);
                return CErrorAutoThrow();
            });
    if (setup) setup(host);
    r.code = DecodeLMD(&host.Request()).GetCode();
    r.calls = host.Calls();
    EXPECT_EQ(host.LeakReport(), "");
    return r;
}

// The body of the first top-level block of the id, or nothing.
Bytes TopBlock(const Bytes& file, uint16_t id, size_t* start = nullptr) {
    for (size_t at = 36; at + 10 <= file.size();) {
        const size_t length = LoadLE32(&file[at + 6]);
        if ((file[at + 4] | file[at + 5] << 8) == id) {
            if (start) *start = at + 10;
            return Bytes(file.begin() + long(at + 10), file.begin() + long(at + 10 + length));
        }
        at += 10 + length;
    }
    return {};
}

// The blocks one after another in a body from `at`: their ids and bodies.
std::vector<std::pair<uint16_t, Bytes>> Nested(const Bytes& body, size_t at) {
    std::vector<std::pair<uint16_t, Bytes>> blocks;
    while (at + 10 <= body.size()) {
        const size_t length = LoadLE32(&body[at + 6]);
        blocks.emplace_back(uint16_t(body[at + 4] | body[at + 5] << 8),
                            Bytes(body.begin() + long(at + 10), body.begin() + long(at + 10 + length)));
        at += 10 + length;
    }
    return blocks;
}

Bytes Attributes17(uint32_t w, uint32_t h, uint16_t bits, uint16_t compression, uint32_t colors, uint16_t type) {
    Bytes b;
    Put32(b, 24);
    Put32(b, w);
    Put32(b, h);
    Put16(b, bits);
    Put16(b, compression);
    Put16(b, 1);
    Put32(b, colors);
    Put16(b, type);
    return Block(17, b);
}

// A bank of the records and picture blocks given.
Bytes Bank(const std::vector<Bytes>& records, const std::vector<Bytes>& pictures, int64_t count = -1) {
    Bytes b;
    Put32(b, 8);
    Put32(b, count < 0 ? uint32_t(records.size()) : uint32_t(count));
    for (const Bytes& r : records) Append(b, r);
    for (const Bytes& p : pictures) Append(b, p);
    return Block(16, b);
}

Bytes JpegBlock(const Bytes& stream, int64_t length = -1) {
    Bytes b;
    Put32(b, 14);
    Put32(b, length < 0 ? uint32_t(stream.size()) : uint32_t(length));
    Put32(b, 0);
    Put16(b, 5);
    Append(b, stream);
    return Block(18, b);
}

// A picture whose colours change slowly, as JPEG keeps them: the value of
// byte c of pixel (x, y).
// For pictures of up to 200 x 200 no value passes 255.
uint8_t Smooth(int x, int y, int c) { return uint8_t(30 + (x + y) / 2 + 20 * c); }
void MakeSmooth(CRowIterator& it, int w, int h, EPixelFormat format) {
    ASSERT_EQ(it.Create(w, h, format), eErrNone);
    const int bytes = GetFormatBitsPerPixel(format) / 8;
    for (int y = 0; y < h; ++y) {
        CLockedRow row(&it, y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < bytes; ++c) row.m_pRow[bytes * x + c] = Smooth(x, y, c);
    }
}

// The largest difference between two sets of rows of the same shape; 256 when the shapes differ.
int MaxDifference(const Rows& a, const Rows& b) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (size_t y = 0; y < a.size(); ++y) {
        if (a[y].size() != b[y].size()) return 256;
        for (size_t x = 0; x < a[y].size(); ++x) most = std::max(most, std::abs(int(a[y][x]) - int(b[y][x])));
    }
    return most;
}

// Pillow on a JPEG stream: "mode width height", then its quantization
// tables and the pixels as the DIB keeps them (blue first), one row a line, in hex.
std::vector<std::string> PillowLines(const Bytes& jpeg) {
    CTempDir dir;
    const std::string path = dir.File("picture.jpg");
    kff_test::WriteBytes(path, jpeg);
    const std::string text = kff_test::RunToolCapture(
        std::string(kff_test::kPython) +
        " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "print(im.mode, im.size[0], im.size[1]); print(sorted(im.quantization.items())); "
        "px = im.tobytes() if im.mode == 'L' else bytes(v for p in im.getdata() for v in p[::-1]); "
        "n = len(px) // im.size[1]; [print(px[i:i + n].hex()) for i in range(0, len(px), n)]\" " +
        path);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}
Rows HexRows(const std::vector<std::string>& lines, size_t from) {
    Rows rows;
    for (size_t i = from; i < lines.size(); ++i) {
        Bytes row;
        for (size_t c = 0; c + 1 < lines[i].size(); c += 2) row.push_back(uint8_t(std::stoi(lines[i].substr(c, 2), nullptr, 16)));
        rows.push_back(row);
    }
    return rows;
}

// Pillow's JPEG of a picture at a quality, and its quantization tables as Pillow prints them.
Bytes PillowJpeg(const CRowIterator& image, int quality, std::string* tables = nullptr) {
    CTempDir dir;
    const std::string raw = dir.File("picture.raw"), jpeg = dir.File("picture.jpg");
    Bytes bytes;
    for (const Bytes& row : RowsOf(image)) Append(bytes, row);
    kff_test::WriteBytes(raw, bytes);
    const bool grey = image.m_eAccessFormat == ePixelGrey8;
    const std::string ok = kff_test::RunToolCapture(
        std::string(kff_test::kPython) + " -c \"import sys; from PIL import Image; "
        "im = Image.frombytes('" + (grey ? "L" : "RGB") + "', (" + std::to_string(image.GetWidth()) + ", " +
        std::to_string(image.GetHeight()) + "), open(sys.argv[1], 'rb').read(), 'raw', '" + (grey ? "L" : "BGR") +
        "'); im.save(sys.argv[2], quality=" + std::to_string(quality) +
        "); print(sorted(Image.open(sys.argv[2]).quantization.items()))\" " + raw + " " + jpeg);
    if (tables) *tables = ok.substr(0, ok.find('\n'));
    return kff_test::ReadBytes(jpeg);
}

// The colour rows of an RGB24 picture with the transparency as a fourth byte.
Rows WithAlpha(const Rows& rgb, const Rows& alpha) {
    Rows out;
    for (size_t y = 0; y < rgb.size(); ++y) {
        Bytes row;
        for (size_t x = 0; x < alpha[y].size(); ++x)
            row.insert(row.end(), {rgb[y][3 * x], rgb[y][3 * x + 1], rgb[y][3 * x + 2], alpha[y][x]});
        out.push_back(row);
    }
    return out;
}

}  // namespace

TEST_F(LmdComposite, PicturesOfEveryDepthRoundTrip) {
    struct {
        const char* name;
        uint16_t depth;
        bool grey;
        EPixelFormat format;
        bool transparency;
        EPixelFormat read;   // the image format delivered
        bool apart;          // the transparency comes back in a buffer of its own
    } cases[] = {
        {"RGB", 24, false, ePixelRGB24, false, ePixelRGB24, false},
        {"RGB with transparency: one RGBA buffer", 24, false, ePixelRGB24, true, ePixelRGBA32, false},
        {"RGB in a 32-bit document: the three channels stored", 32, false, ePixelRGB24, false, ePixelRGB24, false},
        {"RGB with transparency in a 32-bit document", 32, false, ePixelRGB24, true, ePixelRGBA32, false},
        {"RGBA", 32, false, ePixelRGBA32, false, ePixelRGBA32, false},
        {"8-bit indexed with its palette", 8, false, ePixelIndexed8, false, ePixelIndexed8, false},
        {"8-bit indexed with transparency: the indices stay", 8, false, ePixelIndexed8, true, ePixelIndexed8, true},
        {"8-bit grey: indices over the grey palette", 8, true, ePixelGrey8, false, ePixelIndexed8, false},
        {"8-bit grey with transparency", 8, true, ePixelGrey8, true, ePixelIndexed8, true},
        {"4-bit with transparency", 4, false, ePixelIndexed4, true, ePixelIndexed4, true},
        {"1-bit with transparency", 1, false, ePixelIndexed1, true, ePixelIndexed1, true},
        {"16-bit grey", 16, true, ePixelGrey16, false, ePixelGrey16, false},
        {"8-bit grey and alpha", 16, true, ePixelGreyAlpha8, false, ePixelGreyAlpha8, false},
        {"16-bit grey and alpha", 32, true, ePixelGreyAlpha16, false, ePixelGreyAlpha16, false},
        {"48-bit RGB", 48, false, ePixelRGB48, false, ePixelRGB48, false},
        {"48-bit RGB with transparency", 48, false, ePixelRGB48, true, ePixelRGB48, true},
        {"64-bit RGBA", 64, false, ePixelRGBA64, false, ePixelRGBA64, false},
    };
    for (const auto& c : cases) {
        for (int32_t compression : {1, 8, 9}) {
            SCOPED_TRACE(std::string(c.name) + ", compression " + std::to_string(compression));
            SDocument doc;
            doc.attributes = LayerAttributes(c.depth, c.grey, 0, 0, 24, 16);
            doc.compression = compression;
            // A 24-bit or grey thumbnail without transparency is stored as JPEG: a picture JPEG keeps.
            const bool jpeg = (c.format == ePixelRGB24 || c.format == ePixelGrey8) && !c.transparency;
            if (jpeg)
                MakeSmooth(doc.thumbnail.itImage, 16, 8, c.format);
            else
                Make(doc.thumbnail.itImage, 16, 8, c.format, 1);
            Make(doc.composite.itImage, 24, 16, c.format, 2);
            if (c.transparency) {
                Make(doc.thumbnail.itTransparency, 16, 8, ePixelGrey8, 3);
                Make(doc.composite.itTransparency, 24, 16, ePixelGrey8, 4);
            }
            const Bytes file = Encode(doc);
            if (compression == 9) {
                // Seeds of the decoder's fuzz target: the last byte asks for both pictures.
                Bytes seed = file;
                seed.push_back(2 | 4 | 8 | 128);
                WriteSeed(std::string("composite_") + std::to_string(&c - cases), seed);
            }
            const SRead r = Decode(file, eWantThumbnail | eWantImage);
            ASSERT_EQ(r.code, eErrNone);
            const std::pair<const SPicture*, const SCompositeImage*> pairs[] = {{&r.thumbnail, &doc.thumbnail},
                                                                                {&r.composite, &doc.composite}};
            for (const auto& [read, source] : pairs) {
                ASSERT_TRUE(read->present);
                EXPECT_EQ(read->width, source->itImage.GetWidth());
                const Rows image = RowsOf(source->itImage);
                if (jpeg && read == &r.thumbnail) {
                    // The decoded JPEG as it is: 24-bit colour, or grey levels without a palette.
                    EXPECT_EQ(read->format, c.format);
                    EXPECT_LE(MaxDifference(read->rows, image), 4);
                    EXPECT_TRUE(read->transparency.empty());
                    continue;
                }
                EXPECT_EQ(read->format, c.read);
                if (c.transparency && !c.apart) {
                    EXPECT_EQ(read->rows, WithAlpha(image, RowsOf(source->itTransparency)));
                    EXPECT_TRUE(read->transparency.empty());
                } else {
                    EXPECT_EQ(read->rows, image);
                    EXPECT_EQ(read->transparency, c.transparency ? RowsOf(source->itTransparency) : Rows());
                }
                // An indexed picture keeps its palette; a grey one comes back over the grey levels.
                std::vector<uint32_t> palette = Capture(source->itImage, nullptr).palette;
                if (c.format == ePixelGrey8)
                    for (uint32_t i = 0; i < 256; ++i) palette.push_back(i * 0x010101u);
                if (c.read == ePixelIndexed8 || c.read == ePixelIndexed4 || c.read == ePixelIndexed1) {
                    EXPECT_EQ(read->palette, palette);
                }
            }
        }
    }
}

TEST_F(LmdComposite, BankBlocksFromTheFormatsNumbers) {
    SDocument doc;
    doc.attributes = LayerAttributes(8, false, 256, 0, 32, 24);
    Make(doc.thumbnail.itImage, 100, 75, ePixelRGB24, 1);
    Make(doc.thumbnail.itTransparency, 100, 75, ePixelGrey8, 2);
    Make(doc.composite.itImage, 32, 24, ePixelIndexed8, 3);
    const Bytes file = Encode(doc);
    size_t bankAt = 0;
    const Bytes bank = TopBlock(file, 16, &bankAt);
    ASSERT_GE(bank.size(), 8u);
    EXPECT_EQ(Hex(Bytes(bank.begin(), bank.begin() + 8)), "0800000002000000");
    // Block 16 follows block 1 and precedes the palette and the layer bank.
    size_t creatorAt = 0, paletteAt = 0;
    TopBlock(file, 1, &creatorAt);
    TopBlock(file, 2, &paletteAt);
    EXPECT_LT(creatorAt, bankAt);
    EXPECT_LT(bankAt, paletteAt);
    const auto blocks = Nested(bank, 8);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].first, 17);
    EXPECT_EQ(blocks[1].first, 17);
    EXPECT_EQ(blocks[2].first, 9);
    EXPECT_EQ(blocks[3].first, 9);
    // The thumbnail has a transparency, so no JPEG: the document's code (0, stored); type 1 first.
    EXPECT_EQ(Hex(blocks[0].second), Hex(Attributes17(100, 75, 24, 0, 1u << 24, 1)).substr(20));
    EXPECT_EQ(Hex(blocks[1].second), Hex(Attributes17(32, 24, 8, 0, 256, 0)).substr(20));
    // Block 9 of the thumbnail: {8, two buffers, four channels}, the bitmap types 5, 5, 5, 6.
    const Bytes& thumb = blocks[2].second;
    EXPECT_EQ(Hex(Bytes(thumb.begin(), thumb.begin() + 8)), "0800000002000400");
    std::vector<uint16_t> types;
    for (const auto& [id, body] : Nested(thumb, 8)) {
        EXPECT_EQ(id, 5);
        types.push_back(uint16_t(body[12] | body[13] << 8));
    }
    EXPECT_EQ(types, (std::vector<uint16_t>{5, 5, 5, 6}));
    // Block 9 of the 8-bit composite: one buffer, a palette block of 256 entries, then one channel of type 8.
    const auto composite = Nested(blocks[3].second, 8);
    EXPECT_EQ(Hex(Bytes(blocks[3].second.begin(), blocks[3].second.begin() + 8)), "0800000001000100");
    ASSERT_EQ(composite.size(), 2u);
    EXPECT_EQ(composite[0].first, 2);
    EXPECT_EQ(composite[0].second.size(), 1032u);
    EXPECT_EQ(composite[1].second[12], 8);

    // The colour count of block 17 for each bit count.
    const struct {
        EPixelFormat format;
        uint16_t bits;
        uint32_t colors;
    } counts[] = {{ePixelIndexed1, 1, 2},      {ePixelIndexed4, 4, 16},     {ePixelIndexed8, 8, 256},
                  {ePixelGrey16, 16, 65536},   {ePixelRGB24, 24, 1u << 24}, {ePixelRGBA32, 32, 1},
                  {ePixelRGB48, 48, 65536},    {ePixelRGBA64, 64, 1}};
    for (const auto& c : counts) {
        CRowIterator it;
        ASSERT_EQ(it.Create(3, 2, c.format), eErrNone);
        lmd::SCompositeAttributes a;
        lmd::GetCompositeAttributes(it, a);
        EXPECT_EQ(a.wBitCount, c.bits);
        EXPECT_EQ(a.dwColors, c.colors) << c.bits;
        EXPECT_EQ(a.wPlanes, 1);
    }
}

TEST_F(LmdComposite, WhichPictureTheHostGets) {
    SDocument both;
    both.attributes = LayerAttributes(24, false, 16777216, 0, 300, 200);
    Make(both.thumbnail.itImage, 80, 60, ePixelRGB24, 1);
    Make(both.composite.itImage, 300, 200, ePixelRGB24, 2);
    const Bytes twoPictures = Encode(both);
    SDocument onlyComposite;
    Make(onlyComposite.composite.itImage, 32, 24, ePixelRGB24, 3);
    const Bytes composite = Encode(onlyComposite);
    SDocument onlyThumbnail;
    Make(onlyThumbnail.thumbnail.itImage, 16, 12, ePixelRGB24, 4);
    const Bytes thumbnail = Encode(onlyThumbnail);

    // The stored thumbnail is offered first; refused, the composite is offered next.
    SRead r = Decode(twoPictures, eWantThumbnail, [](CTestHost& h) {
        auto calls = std::make_shared<int>(0);
        h.On(&tSFILECALLBACKS::lpfnIsCompositeSizeSufficient,
             [calls](SRasterSize*, SRasterSize*) { return ++*calls > 1; });
    });
    ASSERT_EQ(r.code, eErrNone);
    EXPECT_EQ(r.thumbnail.width, 300);
    EXPECT_FALSE(r.composite.present);
    // Accepted at once, it is the one delivered; the sizes offered are the stored one and the document's.
    SRasterSize document{};
    r = Decode(twoPictures, eWantThumbnail, [&](CTestHost& h) {
        h.On(&tSFILECALLBACKS::lpfnIsCompositeSizeSufficient,
             [&](SRasterSize* stored, SRasterSize* full) {
                 document = *full;
                 return stored->nWidth == 80 && stored->nHeight == 60 && stored->wBitsPerPixel == 24 &&
                        stored->dwSize == 16;
             });
    });
    EXPECT_EQ(r.thumbnail.width, 80);
    EXPECT_EQ(document.nWidth, 300);
    EXPECT_EQ(document.nHeight, 200);
    EXPECT_EQ(document.wBitsPerPixel, 24);
    // Refused both times: nothing, and no error.
    r = Decode(twoPictures, eWantThumbnail, [](CTestHost& h) {
        h.Remove(&tSFILECALLBACKS::lpfnIsCompositeSizeSufficient);
    });
    EXPECT_EQ(r.code, eErrNone);
    EXPECT_FALSE(r.thumbnail.present);
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "lpfnPutComposite"), 0);
    // A bank with only the composite serves it as the thumbnail.
    r = Decode(composite, eWantThumbnail);
    EXPECT_EQ(r.thumbnail.width, 32);
    // A bank with only the thumbnail has no composite for a host that wants the image.
    r = Decode(thumbnail, eWantComposite);
    EXPECT_EQ(r.code, eErrNone);
    EXPECT_FALSE(r.composite.present);
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "lpfnIsCompositeSizeSufficient"), 0);
    // Both wanted: the thumbnail pass, then the composite pass.
    r = Decode(twoPictures, eWantThumbnail | eWantComposite);
    EXPECT_EQ(r.thumbnail.width, 80);
    EXPECT_EQ(r.composite.width, 300);
    // A host that wants neither never reads the bank: no question of the bank's own.
    r = Decode(twoPictures, 0);
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "lpfnIsCompositeSizeSufficient"), 0);
    EXPECT_FALSE(r.thumbnail.present);
    // The delivery callbacks are required.
    EXPECT_EQ(Decode(twoPictures, eWantComposite, [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutImageRows); }).code,
              eErrInvalidParameter);
    EXPECT_EQ(Decode(twoPictures, eWantThumbnail, [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnPutComposite); }).code,
              eErrInvalidParameter);
}

TEST_F(LmdComposite, BanksAsStored) {
    SDocument doc;
    Make(doc.composite.itImage, 8, 4, ePixelRGB24, 5);
    const Bytes written = TopBlock(Encode(doc), 16);
    // The composite's records and picture block as written, to be rearranged.
    const auto parts = Nested(written, 8);
    ASSERT_EQ(parts.size(), 2u);
    const Bytes record = Block(17, parts[0].second);
    const Bytes picture = Block(9, parts[1].second);
    Bytes damaged = picture;
    damaged.resize(damaged.size() - 3);
    damaged[6] = uint8_t(damaged.size() - 10);
    const Bytes palette8 = Block(2, {8, 0, 0, 0, 0, 0, 0, 0});  // an empty palette: read only for lack of a composite
    struct {
        const char* name;
        Bytes bank;
        QuorErrorCode code;
        bool composite;
        bool paletteRead;
    } cases[] = {
        {"as written", Bank({record}, {picture}), eErrNone, true, false},
        {"count 0: nothing", Bank({}, {}), eErrNone, false, true},
        {"a type-2 record is ignored and its picture passed over",
         Bank({Attributes17(8, 4, 24, 1, 1u << 24, 2), record}, {picture, picture}), eErrNone, true, false},
        {"a count the bank cannot hold", Bank({record}, {picture}, 0x10000000), eErrBadNativeData, false, false},
        {"a record that is not block 17", Bank({Block(18, parts[0].second)}, {picture}), eErrBadNativeData, false,
         false},
        {"a record chunk of 20 bytes", Bank({Block(17, Prefix(parts[0].second, 20))}, {picture}), eErrBadNativeData,
         false, false},
        {"a damaged picture", Bank({record}, {damaged}), eErrBadNativeData, false, false},
        {"a picture block missing", Bank({record}, {}), eErrBadNativeData, false, false},
        {"a bank shorter than its chunk", Block(16, {8, 0, 0, 0}), eErrBadNativeData, false, false},
    };
    for (const auto& c : cases) {
        SAttributes a;
        a.width = 8;
        a.height = 4;
        a.layers = 0;
        Bytes more = c.bank;
        Append(more, palette8);
        const SRead r = Decode(Document(8, a, more), eWantComposite);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.composite.present, c.composite) << c.name;
        EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "lpfnPutPalette"), c.paletteRead ? 1 : 0) << c.name;
    }
    // A damaged thumbnail does not stop the composite pass, whose outcome is the bank's.
    SAttributes a;
    a.width = 8;
    a.height = 4;
    a.layers = 0;
    Bytes thumbRecord = record;
    thumbRecord[10 + 22] = 1;  // the composite type
    const SRead r = Decode(Document(8, a, Bank({thumbRecord, record}, {damaged, picture})),
                           eWantThumbnail | eWantComposite);
    EXPECT_EQ(r.code, eErrNone);
    EXPECT_FALSE(r.thumbnail.present);
    EXPECT_TRUE(r.composite.present);
    // Without a composite pass its error is the decode's.
    EXPECT_EQ(Decode(Document(8, a, Bank({thumbRecord, record}, {damaged, picture})), eWantThumbnail).code,
              eErrBadNativeData);
}

TEST_F(LmdComposite, JpegPicturesGoThroughTheCoder) {
    SAttributes a;
    a.width = 100;
    a.height = 75;
    a.layers = 0;
    const Bytes palette = Block(2, {8, 0, 0, 0, 0, 0, 0, 0});
    CRowIterator source;
    MakeSmooth(source, 100, 75, ePixelRGB24);
    Bytes stream = PillowJpeg(source, 90);
    ASSERT_FALSE(stream.empty());
    const Bytes composite = Bank({Attributes17(100, 75, 24, 3, 1u << 24, 0)}, {JpegBlock(stream)});

    // Pillow's stream reads as Pillow reads it, and the layers are not needed.
    Bytes more = composite;
    Append(more, palette);
    SRead r = Decode(Document(8, a, more), eWantComposite);
    EXPECT_EQ(r.code, eErrNone);
    ASSERT_TRUE(r.composite.present);
    EXPECT_EQ(r.composite.width, 100);
    EXPECT_EQ(r.composite.height, 75);
    EXPECT_LE(MaxDifference(r.composite.rows, HexRows(PillowLines(stream), 2)), 1);
    EXPECT_EQ(r.report.nWarnings, 0u);
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "lpfnPutPalette"), 0);
    // A stream that does not decode gives the decoder's error, never an empty picture.
    for (size_t i = 2; i < stream.size(); ++i) stream[i] = 0x55;
    CDibIterator scrap;
    const QuorErrorCode broken =
        DecodeFlatJPG(stream.data(), uint32_t(stream.size()), scrap, eColorOrderBGR).GetCode();
    ASSERT_NE(broken, eErrNone);
    EXPECT_EQ(Decode(Document(8, a, Bank({Attributes17(100, 75, 24, 3, 1u << 24, 0)}, {JpegBlock(stream)})),
                     eWantComposite)
                  .code,
              broken);
    // A length of 0 is an empty picture; one past the block is refused before anything is allocated.
    r = Decode(Document(8, a, Bank({Attributes17(100, 75, 24, 3, 1u << 24, 0)}, {JpegBlock({})})), eWantComposite);
    EXPECT_EQ(r.code, eErrNone);
    EXPECT_FALSE(r.composite.present);
    EXPECT_EQ(Decode(Document(8, a, Bank({Attributes17(100, 75, 24, 3, 1u << 24, 0)}, {JpegBlock({1, 2}, 0x7FFFFFFF)})),
                     eWantComposite)
                  .code,
              eErrBadNativeData);
}

TEST_F(LmdComposite, ThumbnailStorageFollowsThePicture) {
    const struct {
        const char* name;
        EPixelFormat format;
        bool transparency;
        bool jpeg;
    } cases[] = {
        {"24-bit", ePixelRGB24, false, true},
        {"8-bit grey", ePixelGrey8, false, true},
        {"24-bit with transparency", ePixelRGB24, true, false},
        {"8-bit indexed", ePixelIndexed8, false, false},
        {"32-bit", ePixelRGBA32, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SDocument doc;
        doc.attributes = LayerAttributes(24, false, 16777216, 0, 100, 75);
        if (c.jpeg)
            MakeSmooth(doc.thumbnail.itImage, 100, 75, c.format);
        else
            Make(doc.thumbnail.itImage, 100, 75, c.format, 6);
        if (c.transparency) Make(doc.thumbnail.itTransparency, 100, 75, ePixelGrey8, 7);
        Make(doc.composite.itImage, 100, 75, ePixelRGB24, 8);
        const Bytes file = Encode(doc);
        const auto blocks = Nested(TopBlock(file, 16), 8);
        ASSERT_EQ(blocks.size(), 4u);
        EXPECT_EQ(blocks[0].second[14], c.jpeg ? 3 : 0);  // the compression of the thumbnail's record
        EXPECT_EQ(blocks[2].first, c.jpeg ? 18 : 9);
        // The full-size composite is always stored in channels.
        EXPECT_EQ(blocks[3].first, 9);
        const Rows image = RowsOf(doc.thumbnail.itImage);
        const SRead r = Decode(file, eWantThumbnail);
        ASSERT_EQ(r.code, eErrNone);
        if (!c.jpeg) {
            EXPECT_EQ(r.thumbnail.rows, c.transparency ? WithAlpha(image, RowsOf(doc.thumbnail.itTransparency)) : image);
            continue;
        }
        const Bytes& b = blocks[2].second;
        EXPECT_EQ(LoadLE32(b.data()), 14u);
        ASSERT_EQ(LoadLE32(b.data() + 4), b.size() - 14);
        // The DWORD-aligned size of the rows: 300 x 75 at 24 bits, 100 x 75 at 8.
        EXPECT_EQ(LoadLE32(b.data() + 8), c.format == ePixelRGB24 ? 22500u : 7500u);
        EXPECT_EQ(LoadLE16(b.data() + 12), 5);
        // The stream cut out of its block: Pillow reads the picture within what
        // quality 95 loses, through the tables Pillow itself codes quality 95 with.
        const Bytes stream(b.begin() + 14, b.end());
        const std::vector<std::string> pillow = PillowLines(stream);
        ASSERT_GE(pillow.size(), 2u);
        EXPECT_EQ(pillow[0], std::string(c.format == ePixelRGB24 ? "RGB" : "L") + " 100 75");
        std::string tables;
        PillowJpeg(doc.thumbnail.itImage, 95, &tables);
        EXPECT_EQ(pillow[1], tables);
        EXPECT_LE(MaxDifference(HexRows(pillow, 2), image), 4);
        // The reader's picture is Pillow's.
        EXPECT_LE(MaxDifference(r.thumbnail.rows, HexRows(pillow, 2)), 1);
    }
}

// A full-size composite written as block 18 (code 3) holds a stream that
// Pillow reads within what quality 85 loses, and reads back as Pillow reads it.
TEST_F(LmdComposite, JpegCompositeRoundTrip) {
    SDocument doc;
    doc.attributes = LayerAttributes(24, false, 16777216, 0, 64, 48);
    MakeSmooth(doc.composite.itImage, 64, 48, ePixelRGB24);
    std::vector<uint8_t> out;
    {
        CTempDir dir;
        const std::string path = dir.File("doc.lmd");
        lmd::SLmdWriteContext context;
        CQFileDisk disk(path.c_str());
        disk.Open(vcQFile::eOpenWrite);
        context.pFile = &disk;
        lmd::WriteCompositeImage(context, doc.composite, lmd::kJpegCompression, false);
        disk.Close();
        out = kff_test::ReadBytes(path);
    }
    ASSERT_GT(out.size(), 24u);
    EXPECT_EQ(out[4] | out[5] << 8, 18);
    const Bytes stream(out.begin() + 10 + 14, out.end());
    const std::vector<std::string> pillow = PillowLines(stream);
    ASSERT_GE(pillow.size(), 2u);
    EXPECT_EQ(pillow[0], "RGB 64 48");
    std::string tables;
    PillowJpeg(doc.composite.itImage, 85, &tables);
    EXPECT_EQ(pillow[1], tables);
    EXPECT_LE(MaxDifference(HexRows(pillow, 2), RowsOf(doc.composite.itImage)), 8);

    SAttributes a;
    a.width = 64;
    a.height = 48;
    a.layers = 0;
    const SRead r = Decode(Document(8, a, Bank({Attributes17(64, 48, 24, 3, 1u << 24, 0)}, {out})), eWantComposite);
    ASSERT_EQ(r.code, eErrNone);
    EXPECT_LE(MaxDifference(r.composite.rows, HexRows(pillow, 2)), 1);
}

TEST_F(LmdComposite, WriterRefusals) {
    const struct {
        const char* name;
        std::function<void(SDocument&)> make;
        QuorErrorCode code;
    } cases[] = {
        {"a transparency that is not 8-bit grey",
         [](SDocument& d) {
             Make(d.composite.itImage, 8, 8, ePixelRGB24, 1);
             Make(d.composite.itTransparency, 8, 8, ePixelRGB24, 1);
         },
         eErrInvalidParameter},
        {"a transparency of another size",
         [](SDocument& d) {
             Make(d.composite.itImage, 8, 8, ePixelRGB24, 1);
             Make(d.composite.itTransparency, 4, 8, ePixelGrey8, 1);
         },
         eErrInvalidParameter},
        {"a premultiplied picture no reader takes back",
         [](SDocument& d) { Make(d.composite.itImage, 8, 8, ePixelRGBA32Premultiplied, 1); }, eErrNotSupported},
    };
    for (const auto& c : cases) {
        SDocument doc;
        c.make(doc);
        EXPECT_TRUE(Encode(doc, c.code).empty()) << c.name;
    }
    // The host's flattened document is required once it asks for the composite to be saved.
    SDocument doc;
    Make(doc.composite.itImage, 8, 8, ePixelRGB24, 1);
    EXPECT_TRUE(Encode(doc, eErrInvalidParameter, [](CTestHost& h) {
                    h.Remove(&tSFILECALLBACKS::lpfnGetImageRowsAndAlpha);
                }).empty());
}

// ---- The thumbnail entry point -----------------------------------------------

namespace {

struct SThumbnail {
    QuorErrorCode code = eErrNone;
    bool picture = false;
    BITMAPINFOHEADER header{};
    Bytes dib;  // the whole packed DIB
};

SThumbnail Thumbnail(const Bytes& file, SImageInfo* info, bool wantPicture = true) {
    CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    kff_test::WriteBytes(path, file);
    SThumbnail t;
    void* picture = reinterpret_cast<void*>(1);
    t.code = DecodeThumbnailLMD(path.c_str(), wantPicture ? &picture : nullptr, info).GetCode();
    if (!wantPicture || !picture) return t;
    t.picture = true;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(picture));
    t.dib.assign(p, p + GlobalSize(picture));
    std::memcpy(&t.header, p, sizeof t.header);
    GlobalUnlock(picture);
    GlobalFree(picture);
    return t;
}

// The pixels of a picture file as Pillow reads them: its size, mode and bytes.
std::string PillowPixels(const std::string& path) {
    const std::string script = "import sys; from PIL import Image; i=Image.open(sys.argv[1]); "
                               "print(i.size, i.mode, i.tobytes().hex())";
    return kff_test::RunToolCapture(std::string(kff_test::kPython) + " -c \"" + script + "\" '" + path + "'");
}

// The red, green and blue bytes of a 24-bit picture, row by row from the top.
Bytes RgbBytes(const CRowIterator& image) {
    Bytes rgb;
    for (const Bytes& row : RowsOf(image))
        for (size_t x = 0; x + 2 < row.size(); x += 3) rgb.insert(rgb.end(), {row[x + 2], row[x + 1], row[x]});
    return rgb;
}

Bytes Picture(int w, int h, int docW = 300, int docH = 200, int thumbW = 0, int thumbH = 0) {
    SDocument doc;
    doc.attributes = LayerAttributes(24, false, 16777216, 0, docW, docH);
    if (w) Make(doc.composite.itImage, w, h, ePixelRGB24, 1);
    if (thumbW) Make(doc.thumbnail.itImage, thumbW, thumbH, ePixelRGB24, 2);
    return Encode(doc);
}

}  // namespace

TEST_F(LmdComposite, ThumbnailEntryChoosesByTheSizeRule) {
    const struct {
        const char* name;
        int docW, docH, thumbW, thumbH, compositeW, compositeH;
        int width, height;  // of the picture returned; 0: none
    } cases[] = {
        {"a thumbnail of 120 x 90: wide enough", 300, 200, 120, 90, 300, 200, 120, 90},
        {"a thumbnail of 80 x 100: high enough", 300, 200, 80, 100, 300, 200, 80, 100},
        {"a thumbnail of 80 x 60: the composite next", 300, 200, 80, 60, 300, 200, 300, 200},
        {"a thumbnail of 80 x 60 alone", 300, 200, 80, 60, 0, 0, 0, 0},
        {"a composite as large as a small document", 60, 40, 0, 0, 60, 40, 60, 40},
        {"a composite smaller than the document and the request", 60, 40, 0, 0, 50, 30, 0, 0},
        {"no bank", 60, 40, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SImageInfo info;
        const Bytes file = Picture(c.compositeW, c.compositeH, c.docW, c.docH, c.thumbW, c.thumbH);
        // Seeds of the thumbnail entry's fuzz target: the last byte asks for the picture and the record.
        Bytes seed = file;
        seed.push_back(0);
        WriteSeed("sizes_" + std::to_string(&c - cases), seed, "lmd_thumbnail");
        const SThumbnail t = Thumbnail(file, &info);
        EXPECT_EQ(t.code, eErrNone) << c.name;
        EXPECT_EQ(t.picture, c.width != 0) << c.name;
        if (t.picture) {
            EXPECT_EQ(t.header.biWidth, c.width) << c.name;
            EXPECT_EQ(t.header.biHeight, c.height) << c.name;
            EXPECT_EQ(t.header.biBitCount, 24) << c.name;
        }
        EXPECT_EQ(info.oAttributes.nWidth, c.docW) << c.name;
    }
}

TEST_F(LmdComposite, ThumbnailEntryReturnsThePictureAndTheFacts) {
    SDocument doc;
    doc.attributes = LayerAttributes(24, false, 16777216, 0, 300, 200);
    Make(doc.thumbnail.itImage, 100, 20, ePixelRGB24, 3);
    Make(doc.thumbnail.itTransparency, 100, 20, ePixelGrey8, 4);
    const Bytes file = Encode(doc, eErrNone, [](CTestHost& h) {
        h.On(&tSFILECALLBACKS::lpfnGetCreatorData, [](SCreatorData* c) {
                 std::strcpy(c->szTitle, "Quay");
                 return CErrorAutoThrow();
             });
        h.On(&tSFILECALLBACKS::lpfnGetExifData, [](QmmHandle* out) {
                 CExif exif;
                 unsigned char make[] = "Kelm";
                 unsigned char* p = make;
                 EXPECT_FALSE(exif.PutMake(p, sizeof make).IsError());
                 return exif.CopyExifMain(*out);
             });
    });
    SImageInfo info;
    const SThumbnail t = Thumbnail(file, &info);
    ASSERT_TRUE(t.picture);
    EXPECT_EQ(info.oAttributes.nWidth, 300);
    EXPECT_EQ(info.oEncodeParms.nFormat, eFormatLMD);
    EXPECT_EQ(info.oEncodeParms.nVersion, 8u);
    EXPECT_STREQ(info.oCreatorData.szTitle, "Quay");
    ASSERT_TRUE(info.hExifMain);
    {
        QmmHandle copy;
        ASSERT_EQ(CopyPrimary(info.hExifMain, copy), eErrNone);
        CExif exif(copy);
        QmmHandle make;
        uint32_t count = 0;
        ASSERT_EQ(exif.GetMake(make, count), eErrNone);
        CLockedBlock text(make);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.Data())), "Kelm");
    }
    FreePrimary(info.hExifMain);
    // The stored transparency does not come back: a 24-bit DIB that Pillow reads as the picture's colours.
    EXPECT_EQ(t.header.biBitCount, 24);
    CTempDir dir;
    Bytes bmp = {'B', 'M'};
    Put32(bmp, uint32_t(14 + t.dib.size()));
    Put32(bmp, 0);
    Put32(bmp, 14 + 40);
    Append(bmp, t.dib);
    const std::string path = dir.File("thumb.bmp");
    kff_test::WriteBytes(path, bmp);
    EXPECT_EQ(PillowPixels(path), "(100, 20) RGB " + Hex(RgbBytes(doc.thumbnail.itImage)) + "\n");

    // Without a record the picture is still returned; without a picture out, the facts alone.
    EXPECT_TRUE(Thumbnail(file, nullptr).picture);
    SImageInfo facts;
    const SThumbnail none = Thumbnail(file, &facts, false);
    EXPECT_EQ(none.code, eErrNone);
    EXPECT_STREQ(facts.oCreatorData.szTitle, "Quay");
    FreePrimary(facts.hExifMain);
}

TEST_F(LmdComposite, ThumbnailEntryOfDamagedDocuments) {
    SDocument doc;
    doc.compression = 9;
    doc.attributes = LayerAttributes(24, false, 16777216, 0, 300, 200);
    Make(doc.thumbnail.itImage, 120, 90, ePixelRGB24, 5);
    // With its transparency the thumbnail is stored in channels.
    Make(doc.thumbnail.itTransparency, 120, 90, ePixelGrey8, 6);
    const Bytes file = Encode(doc);
    // The thumbnail's first channel holds bytes that are no zlib stream.
    size_t bankAt = 0;
    const Bytes bank = TopBlock(file, 16, &bankAt);
    const auto parts = Nested(bank, 8);
    ASSERT_EQ(parts.size(), 2u);
    Bytes damaged = file;
    const size_t channelData = bankAt + 8 + 10 + parts[0].second.size() + 10 + 8 + 10 + 16;
    for (size_t i = 0; i < 8; ++i) damaged[channelData + i] = 0xFF;
    SImageInfo info;
    SThumbnail t = Thumbnail(damaged, &info);
    EXPECT_EQ(t.code, eErrNone);
    EXPECT_FALSE(t.picture);
    EXPECT_EQ(info.oAttributes.nWidth, 300);  // what came before the damage is kept
    // A JPEG thumbnail whose stream is no JPEG after its first marker: no picture either.
    SDocument jpeg;
    jpeg.attributes = doc.attributes;
    MakeSmooth(jpeg.thumbnail.itImage, 120, 90, ePixelRGB24);
    const Bytes jpegFile = Encode(jpeg);
    const Bytes jpegBank = TopBlock(jpegFile, 16, &bankAt);
    const auto jpegParts = Nested(jpegBank, 8);
    ASSERT_EQ(jpegParts.size(), 2u);
    ASSERT_EQ(jpegParts[1].first, 18);
    Bytes broken = jpegFile;
    const size_t stream = bankAt + 8 + 10 + jpegParts[0].second.size() + 10 + 14;
    for (size_t i = 2; i < jpegParts[1].second.size() - 14; ++i) broken[stream + i] = 0x55;
    SImageInfo jpegInfo;
    t = Thumbnail(broken, &jpegInfo);
    EXPECT_EQ(t.code, eErrNone);
    EXPECT_FALSE(t.picture);
    EXPECT_TRUE(Thumbnail(jpegFile, &jpegInfo).picture);
    // Not a native document, or cut short: no picture, and success.
    for (const Bytes& bad : {Bytes(100, 0x41), Prefix(file, file.size() / 2), Bytes()}) {
        SImageInfo other;
        t = Thumbnail(bad, &other);
        EXPECT_EQ(t.code, eErrNone);
        EXPECT_FALSE(t.picture);
        EXPECT_EQ(other.oEncodeParms.nFormat, eFormatLMD);
        EXPECT_EQ(other.oExtendedInfo.nTransparentIndex, -1);
    }
}

TEST_F(LmdComposite, ThumbnailConduitAnswers) {
    CLmdThumbnailConduit conduit;
    SImageInfo info;
    EXPECT_EQ(conduit.InitPicture(nullptr, &info), eErrInvalidParameter);
    EXPECT_EQ(conduit.InitInfo(nullptr), eErrInvalidParameter);
    ASSERT_EQ(conduit.InitInfo(&info), eErrNone);
    EXPECT_FALSE(conduit.WantThumbnail());
    SRasterSize stored{sizeof(SRasterSize), 120, 10, 24, 0};
    EXPECT_FALSE(conduit.IsCompositeSizeSufficient(&stored, nullptr));  // no request set
    const SRasterSize request{sizeof(SRasterSize), 100, 100, 24, 0};
    ASSERT_EQ(conduit.InitPicture(&request, &info), eErrNone);
    EXPECT_TRUE(conduit.WantThumbnail());
    EXPECT_FALSE(conduit.WantImage());
    const struct {
        uint32_t size;
        int32_t w, h, docW, docH;
        bool withDocument, accepted;
    } sizes[] = {
        {16, 100, 1, 0, 0, false, true},     {16, 1, 100, 0, 0, false, true},   {16, 99, 99, 0, 0, false, false},
        {16, 60, 40, 60, 40, true, true},    {16, 60, 40, 61, 40, true, false}, {12, 120, 120, 0, 0, false, false},
        {16, -1, 1, 0, 0, false, true},  // compared unsigned
    };
    for (const auto& s : sizes) {
        SRasterSize picture{s.size, s.w, s.h, 24, 0};
        SRasterSize document{16, s.docW, s.docH, 24, 0};
        EXPECT_EQ(conduit.IsCompositeSizeSufficient(&picture, s.withDocument ? &document : nullptr), s.accepted)
            << s.w << " x " << s.h;
    }
    SCompositeImage wrong;
    wrong.dwSize = 250;
    EXPECT_EQ(conduit.PutComposite(&wrong), eErrInvalidParameter);
    SDecodeReport report{};
    report.nWarningMode = 1;
    EXPECT_EQ(conduit.GetDecodeOptions(&report), eErrNone);
    EXPECT_EQ(report.nWarningMode, 0u);
    EXPECT_EQ(report.dwSize, sizeof(SDecodeReport));
    uint8_t bytes[sizeof report];
    std::memcpy(bytes, &report, sizeof report);
    EXPECT_EQ(LoadLE32(bytes + 16), uint32_t(eFormatLMD));
    EQuorFileFormats format = eFormatNone;
    EXPECT_EQ(conduit.GetFileFormat(&format), eErrNone);
    EXPECT_EQ(format, eFormatLMD);
}

TEST_F(LmdComposite, HostToolShowsConvertsAndExtractsThePictures) {
    SDocument doc;
    doc.attributes = LayerAttributes(24, false, 16777216, 0, 64, 48);
    // The thumbnail is stored as JPEG, the composite in channels.
    MakeSmooth(doc.thumbnail.itImage, 120, 90, ePixelRGB24);
    Make(doc.composite.itImage, 64, 48, ePixelRGB24, 2);
    CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(path, Encode(doc, eErrNone, [](CTestHost& h) {
        h.On(&tSFILECALLBACKS::lpfnGetCreatorData, [](SCreatorData* c) {
                 std::strcpy(c->szTitle, "Harbour");
                 std::strcpy(c->szArtist, "K. Lumora");
                 return CErrorAutoThrow();
             });
    })));
    const std::string text = RunKff("info '" + path + "'");
    for (const char* part : {"title:          Harbour", "artist:         K. Lumora",
                             "thumbnail:      120 x 90, 24 bits per pixel", "composite:      64 x 48, 24 bits per pixel",
                             "exit 0"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    const std::string json = RunKff("info --json '" + path + "'");
    for (const char* part : {"\"creator\": {\"title\": \"Harbour\", \"artist\": \"K. Lumora\"}",
                             "\"thumbnail\": {\"width\": 120, \"height\": 90, \"bitsPerPixel\": 24}",
                             "\"composite\": {\"width\": 64, \"height\": 48, \"bitsPerPixel\": 24}"})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;

    // The composite stands for the layers of a flat target; the thumbnail comes out on its own.
    const std::string png = dir.File("doc.png"), thumb = dir.File("thumb.png");
    EXPECT_NE(RunKff("convert '" + path + "' '" + png + "'").find("exit 0"), std::string::npos);
    EXPECT_EQ(PillowPixels(png), "(64, 48) RGB " + Hex(RgbBytes(doc.composite.itImage)) + "\n");
    EXPECT_NE(RunKff("thumbnail '" + path + "' '" + thumb + "'").find("exit 0"), std::string::npos);
    const std::string pixels = PillowPixels(thumb), head = "(120, 90) RGB ";
    ASSERT_EQ(pixels.substr(0, head.size()), head);
    const std::string want = Hex(RgbBytes(doc.thumbnail.itImage));
    ASSERT_EQ(pixels.size(), head.size() + want.size() + 1);
    int most = 0;
    for (size_t i = 0; i < want.size(); i += 2)
        most = std::max(most, std::abs(std::stoi(pixels.substr(head.size() + i, 2), nullptr, 16) -
                                       std::stoi(want.substr(i, 2), nullptr, 16)));
    EXPECT_LE(most, 4);

    // A document without pictures: none listed, and no thumbnail to write.
    SDocument plain;
    const std::string bare = dir.File("bare.lmd");
    ASSERT_TRUE(kff_test::WriteBytes(bare, Encode(plain)));
    const std::string none = RunKff("info '" + bare + "'");
    EXPECT_NE(none.find("thumbnail:      none"), std::string::npos) << none;
    EXPECT_NE(none.find("composite:      none"), std::string::npos) << none;
    const std::string refused = RunKff("thumbnail '" + bare + "' '" + thumb + ".2.png'");
    EXPECT_NE(refused.find("no stored picture"), std::string::npos) << refused;
    EXPECT_NE(refused.find("exit 1"), std::string::npos) << refused;
    EXPECT_FALSE(std::filesystem::exists(thumb + ".2.png"));
}

TEST_F(LmdComposite, EveryAllocationThatFailsLeavesNothingBehind) {
    SDocument doc;
    doc.attributes = LayerAttributes(8, false, 256, 0, 24, 16);
    doc.compression = 9;
    Make(doc.thumbnail.itImage, 16, 8, ePixelIndexed8, 1);
    Make(doc.thumbnail.itTransparency, 16, 8, ePixelGrey8, 2);
    Make(doc.composite.itImage, 24, 16, ePixelRGB24, 3);
    Make(doc.composite.itTransparency, 24, 16, ePixelGrey8, 4);
    const Bytes file = Encode(doc);
    bool succeeded = false;
    int64_t tries = 0;
    for (int64_t n = 1; n < 2000 && !succeeded; ++n, ++tries) {
        // The decoder's Nth allocation fails: 102, never a crash, a leak or a picture reported whole.
        const SRead r = Decode(file, eWantThumbnail | eWantImage, [n](CTestHost&) { qmm_test::FailAllocationAfter(n); });
        qmm_test::FailAllocationAfter(0);
        EXPECT_TRUE(r.code == eErrNone || r.code == eErrOutOfMemory) << n << ": " << r.code;
        succeeded = r.code == eErrNone && r.thumbnail.present && r.composite.present;
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(tries, 20);  // the pictures, the palette and every chunk took their turn
    succeeded = false;
    for (int64_t n = 1; n < 2000 && !succeeded; ++n) {
        CTempDir dir;
        const std::string path = dir.File("doc.lmd");
        CQFileDisk disk(path.c_str());
        CTestHost host;
        host.Request().pFile = &disk;
        ServeEncode(host, 8, 9, doc.attributes);
        ServePalette(host, GreyPalette());
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantSaveThumbnail, true);
        host.On(&tSFILECALLBACKS::lpfnGetComposite, [&](SCompositeImage* c) {
                    c->itImage.ShareStorage(doc.thumbnail.itImage);
                    c->itTransparency.ShareStorage(doc.thumbnail.itTransparency);
                    return CErrorAutoThrow();
                });
        qmm_test::FailAllocationAfter(n);
        const QuorErrorCode code = EncodeLMD(&host.Request()).GetCode();
        qmm_test::FailAllocationAfter(0);
        EXPECT_TRUE(code == eErrNone || code == eErrOutOfMemory) << n << ": " << code;
        // A failed write leaves no file.
        EXPECT_EQ(std::filesystem::exists(path), code == eErrNone) << n;
        EXPECT_EQ(host.LeakReport(), "") << n;
        succeeded = code == eErrNone;
    }
    EXPECT_TRUE(succeeded);
}
