// The layouts a layer's channels are stored in and built back from: a colour
// layer of a document whose depth has room for alpha comes back opaque in
// every generation, and what the writer stores for versions 3 to 5 is read
// back by a walker of the channel chunks written from those versions' layer
// layout alone (not the codec's reader), whose stored bytes zlib inflates.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "native/tests/LmdTestSupport.h"
#include "tests/support/NoLeakTest.h"

using namespace lmd_test;

namespace {

class LmdOlderLayout : public kff_test::CNoLeakTest {};

using Rows = std::vector<Bytes>;

// --- The walker --------------------------------------------------------------
//
// Versions 3 to 5 as their layer layout describes them, and nothing more:
// 14-byte block headers with the chunk length (version 3) or 10-byte ones
// (versions 4 and 5); the layer's channel count picks its buffer (four or
// more: 32 bits; two at 1 or 4 bits: the depth and a transparency of its own;
// two or three at 8 bits: a value byte and an alpha byte; else the depth);
// an image channel of the 8-bit layout fills the value byte whatever its
// type, a transparency channel the byte its type names (0: alpha).

struct SWalkedChannel {
    uint16_t bitmapType, channelType;
};

struct SWalkedLayer {
    int width = 0, height = 0, bits = 0;
    Bytes image;         // top-down rows of bits / 8 bytes a pixel
    Bytes transparency;  // the separate 8-bit buffer, when the layout keeps one
    uint16_t bitmaps = 0;
    std::vector<SWalkedChannel> channels;
};

class CWalker {
public:
    explicit CWalker(const Bytes& file) : m_file(file) {}

    std::vector<SWalkedLayer> Walk() {
        m_version = U16(32);
        const bool v3 = m_version == 3;
        size_t at = 36;
        SBlock b = Next(at);
        if (b.id != 0) throw std::runtime_error("block 0 first");
        // Version 3's chunk is the later one without its size field.
        const size_t fields = b.body + (v3 ? 0 : 4);
        m_code = U16(fields + 17);
        m_depth = U16(fields + 19);
        at = b.end;
        while (at < m_file.size()) {
            b = Next(at);
            if (b.id == 3) return Bank(b);
            at = b.end;
        }
        throw std::runtime_error("no layer bank");
    }

private:
    struct SBlock {
        uint16_t id;
        size_t body, chunk, end;  // chunk: version 3's chunk length
    };

    uint32_t U16(size_t at) const { return Need(at, 2), uint32_t(m_file[at] | m_file[at + 1] << 8); }
    uint32_t U32(size_t at) const { return Need(at, 4), U16(at) | U16(at + 2) << 16; }
    int32_t I32(size_t at) const { return int32_t(U32(at)); }
    void Need(size_t at, size_t n) const {
        if (at + n > m_file.size()) throw std::runtime_error("past the end at " + std::to_string(at));
    }

    SBlock Next(size_t at) const {
        if (U32(at) != 0x004B427Eu) throw std::runtime_error("no block marker at " + std::to_string(at));
        SBlock b{uint16_t(U16(at + 4)), 0, 0, 0};
        if (m_version == 3) {
            b.chunk = U32(at + 6);
            b.body = at + 14;
            b.end = b.body + U32(at + 10);
        } else {
            b.body = at + 10;
            b.end = b.body + U32(at + 6);
        }
        Need(b.body, b.end - b.body);
        return b;
    }

    std::vector<SWalkedLayer> Bank(const SBlock& bank) {
        std::vector<SWalkedLayer> layers;
        for (size_t at = bank.body + (m_version == 3 ? bank.chunk : 0); at < bank.end;) {
            const SBlock b = Next(at);
            if (b.id != 4) throw std::runtime_error("not a layer block");
            layers.push_back(Layer(b));
            at = b.end;
        }
        return layers;
    }

    SWalkedLayer Layer(const SBlock& b) {
        SWalkedLayer l;
        size_t fixed, at;
        uint32_t count;
        if (m_version == 3) {
            if (b.chunk < 375) throw std::runtime_error("layer chunk");
            fixed = b.body + 256;
            l.bitmaps = uint16_t(U16(b.body + 371));
            count = U16(b.body + 373);
            at = b.body + b.chunk;
        } else {
            fixed = b.body + 6 + U16(b.body + 4);
            const size_t info = b.body + U32(b.body);  // a plain layer carries no extension
            if (U32(info) != 8) throw std::runtime_error("image-info chunk");
            l.bitmaps = uint16_t(U16(info + 4));
            count = U16(info + 6);
            at = info + 8;
        }
        const int32_t left = I32(fixed + 1), top = I32(fixed + 5);
        l.width = I32(fixed + 9) - left;
        l.height = I32(fixed + 13) - top;
        const int32_t sl = I32(fixed + 17), st = I32(fixed + 21), sr = I32(fixed + 25), sb = I32(fixed + 29);

        bool separate = false, combined = false;
        l.bits = m_depth;
        if (count >= 4) {
            l.bits = 32;
        } else if (count == 2 && (m_depth == 1 || m_depth == 4)) {
            separate = true;
        } else if ((count == 2 || count == 3) && m_depth == 8) {
            l.bits = 16;
            combined = true;
        }
        if (l.bits < 8) throw std::runtime_error("rows of packed pixels are not walked");
        const int pixel = l.bits / 8;
        l.image.assign(size_t(l.width) * l.height * pixel, l.bits == 24 ? 0xFF : 0);
        if (separate) l.transparency.assign(size_t(l.width) * l.height, 0);

        for (uint32_t i = 0; i < count; ++i) {
            const SBlock c = Next(at);
            if (c.id != 5) throw std::runtime_error("not a channel block");
            const size_t chunk = c.body + (m_version == 3 ? 0 : 4);
            const uint32_t stored = U32(chunk);
            const uint16_t bitmap = uint16_t(U16(chunk + 8)), type = uint16_t(U16(chunk + 10));
            const size_t data = c.body + (m_version == 3 ? c.chunk : 16);
            Need(data, stored);
            l.channels.push_back({bitmap, type});
            at = c.end;
            if (bitmap > 1) continue;  // a mask has a buffer of its own, not walked here
            const int w = sr - sl, h = sb - st;
            const Bytes rows = Unpack(data, stored, size_t(w) * h, w);
            Bytes& target = bitmap == 1 && separate ? l.transparency : l.image;
            const int stride = &target == &l.transparency ? 1 : pixel;
            // The byte of a pixel the channel fills.
            const uint16_t t = bitmap == 0 && combined ? 1 : type;
            int byte = 0;
            if (stride == 2) byte = t == 0 ? 1 : 0;
            if (stride >= 3) {
                if (t > 3 || (t == 0 && stride == 3)) throw std::runtime_error("no byte for channel type " + std::to_string(t));
                byte = t == 0 ? 3 : 3 - t;
            }
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    target[(size_t(st + y) * l.width + sl + x) * stride + byte] = rows[size_t(y) * w + x];
        }
        return l;
    }

    // The stored bytes of one channel, `count` bytes of rows `row` wide.
    Bytes Unpack(size_t at, uint32_t stored, size_t count, int row) const {
        const uint8_t* p = m_file.data() + at;
        Bytes out;
        if (m_code == 0) {
            out.assign(p, p + stored);
        } else if (m_code == 1) {
            // Packets of one row at a time: none reaches past its row.
            size_t i = 0;
            for (size_t done = 0; done < count; done += size_t(row)) {
                for (size_t left = size_t(row); left > 0;) {
                    if (i >= stored) throw std::runtime_error("run-length data ends early");
                    const uint8_t c = p[i++];
                    const size_t n = c <= 0x80 ? c : size_t(c - 0x80);
                    if (n > left || (c <= 0x80 ? i + n : i + 1) > stored) throw std::runtime_error("a packet too long");
                    if (c <= 0x80) {
                        out.insert(out.end(), p + i, p + i + n);
                        i += n;
                    } else {
                        out.insert(out.end(), n, p[i++]);
                    }
                    left -= n;
                }
            }
            if (i != stored) throw std::runtime_error("run-length data after the rows");
        } else {
            // One zlib stream that ends exactly where the channel's stored bytes do.
            z_stream z{};
            if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
            out.resize(count + 1);
            z.next_in = const_cast<Bytef*>(p);
            z.avail_in = stored;
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            const int result = inflate(&z, Z_FINISH);
            const size_t produced = out.size() - z.avail_out;
            const uInt left = z.avail_in;
            inflateEnd(&z);
            if (result != Z_STREAM_END || left != 0) throw std::runtime_error("not one whole zlib stream");
            out.resize(produced);
        }
        if (out.size() != count) throw std::runtime_error("a channel of " + std::to_string(out.size()) + " bytes");
        return out;
    }

    const Bytes& m_file;
    uint32_t m_version = 0, m_code = 0, m_depth = 0;
};

std::vector<SWalkedLayer> WalkLayers(const Bytes& file) {
    try {
        return CWalker(file).Walk();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "walk: " << e.what();
        return {};
    }
}

Bytes Flat(const Rows& rows) {
    Bytes out;
    for (const Bytes& r : rows) Append(out, r);
    return out;
}

}  // namespace

// An 8-bit layer with transparency, and a colour one, written as versions 3
// to 5 at each compression: the value goes as the image bitmap and the alpha
// as the transparency bitmap, so that a reader of those versions builds the
// layer's value and alpha bytes back; the codec's own reader agrees.
TEST_F(LmdOlderLayout, AlphaIsStoredAsTheTransparencyBitmap) {
    const struct {
        const char* what;
        EPixelFormat format;
        uint16_t depth;
        bool grey;
        uint32_t colors;
        std::vector<std::pair<uint16_t, uint16_t>> channels;  // bitmap and channel type, in stored order
    } cases[] = {
        {"grey with alpha", ePixelGreyAlpha8, 8, true, 256, {{0, 0}, {1, 0}}},
        {"indexed with alpha", ePixelIndexedAlpha8, 8, false, 256, {{0, 0}, {1, 0}}},
        {"RGBA", ePixelRGBA32, 24, false, 16777216, {{0, 1}, {0, 2}, {0, 3}, {1, 0}}},
    };
    for (uint16_t version : {3, 4, 5}) {
        for (int32_t compression : {1, 8, 9}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(version) + ", compression " +
                             std::to_string(compression));
                std::vector<SSource> layers(1);
                SLayerData& l = layers[0].layer;
                std::strcpy(l.szName, "Ink");
                l.nLayerType = 1;
                l.rcImage = RECT{2, 1, 2 + 21, 1 + 9};
                l.bOpacity = 255;
                l.bLayerFlags = 1;
                Make(l.itImage, c.format, 21, 9, [](int k, int y) { return uint8_t(7 + 13 * k + 29 * y); });
                QuorErrorCode code;
                const Bytes file = EncodeLayers(layers, LayerAttributes(c.depth, c.grey, c.colors, 1, 30, 12),
                                                compression, version, &code);
                ASSERT_EQ(code, eErrNone);
                WriteSeed("older_alpha_" + std::to_string(version) + "_" + std::to_string(compression) + "_" +
                              std::to_string(c.format),
                          file);

                const std::vector<SWalkedLayer> walked = WalkLayers(file);
                ASSERT_EQ(walked.size(), 1u);
                const SWalkedLayer& w = walked[0];
                EXPECT_EQ(w.bitmaps, 2);
                ASSERT_EQ(w.channels.size(), c.channels.size());
                for (size_t i = 0; i < c.channels.size(); ++i) {
                    EXPECT_EQ(w.channels[i].bitmapType, c.channels[i].first) << i;
                    EXPECT_EQ(w.channels[i].channelType, c.channels[i].second) << i;
                }
                EXPECT_EQ(w.bits, int(GetFormatBitsPerPixel(c.format)));
                EXPECT_TRUE(w.transparency.empty());
                EXPECT_EQ(w.image, Flat(RowsOf(l.itImage)));

                std::vector<std::unique_ptr<SKeptLayer>> kept;
                ASSERT_EQ(DecodeLayerRecords(file, kept), eErrNone);
                ASSERT_EQ(kept.size(), 1u);
                const CRowIterator& back = ImageOf(kept[0]->layer);
                EXPECT_EQ(back.m_eAccessFormat, c.format);
                EXPECT_EQ(RowsOf(back), RowsOf(l.itImage));
            }
        }
    }
}

// The shape earlier writers stored an 8-bit layer with transparency in,
// both channels as the image bitmap (value type 0, alpha type 1), still
// reads as value and alpha.
TEST_F(LmdOlderLayout, ReaderTakesAlphaInTheImageBitmapToo) {
    const Bytes value = {10, 20, 30, 40}, alpha = {0, 85, 170, 255};
    SAttributes a = AttributesV3();
    a.width = 4;
    a.height = 1;
    a.depth = 8;
    a.grey = 1;
    a.colors = 256;
    a.compression = 0;
    a.layers = 1;
    const Bytes chunk = LayerChunkV3("L", 0, Rect(0, 0, 4, 1), Rect(0, 0, 4, 1), 255, 0, 1, 1, 2);
    Bytes channels = ChannelV3(0, 0, value, 8);
    Append(channels, ChannelV3(0, 1, alpha, 8));
    const Bytes v3 = DocumentV3(a, BlockV3(3, {}, BlockV3(4, chunk, channels)));

    a.chunkSize = 46;
    Bytes rest = InfoChunk(1, 2);
    Append(rest, RawChannel(0, 0, value, 4));
    Append(rest, RawChannel(0, 1, alpha, 4));
    const Bytes v5 = Document(5, a, Block(3, LayerBlock(1, RECT{0, 0, 4, 1}, rest, RECT{0, 0, 4, 1})));
    for (const Bytes* file : {&v3, &v5}) {
        std::vector<std::unique_ptr<SKeptLayer>> kept;
        ASSERT_EQ(DecodeLayerRecords(*file, kept), eErrNone);
        ASSERT_EQ(kept.size(), 1u);
        const CRowIterator& image = ImageOf(kept[0]->layer);
        EXPECT_EQ(image.m_eAccessFormat, ePixelGreyAlpha8);
        EXPECT_EQ(RowsOf(image), (Rows{{10, 0, 20, 85, 30, 170, 40, 255}}));
    }
}

// A layer of three colour channels in a document of 32 or 64 bits (what a
// writer stores for an RGB layer there) is delivered opaque, as RGB, and is
// saved back as three channels, in every generation.
TEST_F(LmdOlderLayout, ColourLayersOfDocumentsWithAlphaAreOpaque) {
    const int w = 4, h = 3;
    auto plane = [&](int c, int bytes) {
        Bytes p;
        for (int i = 0; i < w * h * bytes; ++i) p.push_back(uint8_t(16 * c + 5 * i));
        return p;
    };
    const struct {
        uint16_t version, depth;
        EPixelFormat delivered;
    } cases[] = {{3, 32, ePixelRGB24}, {5, 32, ePixelRGB24}, {8, 32, ePixelRGB24}, {8, 64, ePixelRGB48}};
    for (const auto& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", depth " + std::to_string(c.depth));
        const int bytes = c.depth == 64 ? 2 : 1;
        SAttributes a = c.version == 3 ? AttributesV3() : SAttributes();
        a.width = w;
        a.height = h;
        a.depth = c.depth;
        a.colors = 1;
        a.compression = 0;
        a.layers = 1;
        Bytes file;
        if (c.version == 3) {
            Bytes channels;
            for (uint16_t t = 1; t <= 3; ++t) Append(channels, ChannelV3(0, t, plane(t, bytes), 48));
            const Bytes chunk = LayerChunkV3("L", 0, Rect(0, 0, w, h), Rect(0, 0, w, h), 255, 0, 1, 1, 3);
            file = DocumentV3(a, BlockV3(3, {}, BlockV3(4, chunk, channels)));
        } else {
            Bytes rest = InfoChunk(1, 3);
            for (uint16_t t = 1; t <= 3; ++t) Append(rest, RawChannel(0, t, plane(t, bytes), 48));
            file = Document(c.version, a, Block(3, LayerBlock(1, RECT{0, 0, w, h}, rest, RECT{0, 0, w, h})));
        }
        WriteSeed("opaque_colour_" + std::to_string(c.version) + "_" + std::to_string(c.depth), file);
        // Red is channel 1 and the last byte (word) of a pixel.
        Rows expected(h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int t = 3; t >= 1; --t)
                    for (int k = 0; k < bytes; ++k) expected[y].push_back(plane(t, bytes)[size_t(y * w + x) * bytes + k]);

        std::vector<std::unique_ptr<SKeptLayer>> kept;
        ASSERT_EQ(DecodeLayerRecords(file, kept), eErrNone);
        ASSERT_EQ(kept.size(), 1u);
        ASSERT_EQ(ImageOf(kept[0]->layer).m_eAccessFormat, c.delivered);
        EXPECT_EQ(RowsOf(ImageOf(kept[0]->layer)), expected);

        // Saved back into the same kind of document: still three channels, still opaque.
        std::vector<SSource> again(1);
        CopyLayerFields(again[0].layer, kept[0]->layer);
        again[0].layer.itImage.ShareStorage(ImageOf(kept[0]->layer));
        QuorErrorCode code;
        const Bytes saved =
            EncodeLayers(again, LayerAttributes(c.depth, false, 1, 1, w, h), 1, c.version, &code);
        ASSERT_EQ(code, eErrNone);
        if (c.version <= 5) {
            const std::vector<SWalkedLayer> walked = WalkLayers(saved);
            ASSERT_EQ(walked.size(), 1u);
            EXPECT_EQ(walked[0].channels.size(), 3u);
        }
        std::vector<std::unique_ptr<SKeptLayer>> back;
        ASSERT_EQ(DecodeLayerRecords(saved, back), eErrNone);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(ImageOf(back[0]->layer).m_eAccessFormat, c.delivered);
        EXPECT_EQ(RowsOf(ImageOf(back[0]->layer)), expected);
    }
}
