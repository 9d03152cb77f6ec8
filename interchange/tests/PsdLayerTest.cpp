// The PSD reader's layers on hand-made files: channel decoding, the pixel
// builders, the records as the host receives them in every colour mode, the
// additional-information blocks, and damaged or hostile layer sections.
#include <gtest/gtest.h>

#include <functional>

#include "framework/host/EntryGuard.h"
#include "interchange/tests/PsdTestSupport.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/render/Timer.h"

using namespace psd_test;
using kff_test::CTestHost;

namespace {

// Lets a test call the reader's helpers directly: an error they raise comes back as a code to
// compare, as it would at an entry point, instead of ending the test.
template <class Body>
CErrorAutoThrow RunGuarded(Body&& body) {
    return GuardService(eErrUnexpected, body);
}

// Values wrap at 256, so long ramps repeat: the last of 900 bytes starting at 1 is 900 - 768 =
// 132.
Bytes Ramp(size_t n, uint8_t start, uint8_t step = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i * step);
    return b;
}

// The rows are packed, w bytes each with no padding, so `rows` must hold w * h bytes.
psd::SPsdPlane Plane(int32_t w, int32_t h, const Bytes& rows) {
    psd::SPsdPlane p;
    p.nWidth = w;
    p.nHeight = h;
    p.wBits = 8;
    p.rows = rows;
    return p;
}

// The rows of an 8-bit DIB, top first.
Bytes DibRows(IBinAccessor* dib) {
    // Reading pixel by pixel leaves out row padding and storage order, so the result can be
    // compared with a packed ramp.
    const BITMAPINFOHEADER h = DibHeader(dib);
    Bytes out;
    for (int y = 0; y < h.biHeight; ++y)
        for (int x = 0; x < h.biWidth; ++x) Append(out, DibPixel(dib, x, y));
    return out;
}

// An RGB document of 6 x 4 with a raw composite and `layers` as its layer section.
SPsdSpec RgbDocument(const Bytes& layers) {
    SPsdSpec s;
    s.width = 6;
    s.height = 4;
    s.layers = layers;
    // The largest sample is 2 * 50 + 3 * 6 + 5 = 123, so nothing wraps.
    s.image = RawChannels(3, 6, 4, [](uint32_t c, uint32_t y, uint32_t x) { return uint8_t(c * 50 + y * 6 + x); });
    return s;
}

// Three raw colour channels of w x h: red from 10, green from 100, blue from 200.
std::vector<std::pair<int16_t, Bytes>> RgbChannels(size_t w, size_t h) {
    // The three ramps stay apart for the small layers used here, so swapped channels would show.
    // Pixels reach the host as blue, green, red: the first one is 200, 100, 10.
    return {{0, RawChannel(Ramp(w * h, 10))}, {1, RawChannel(Ramp(w * h, 100))}, {2, RawChannel(Ramp(w * h, 200))}};
}

// The order is top, left, bottom, right, unlike RECT, which starts with left. Layer(1, 1, 3, 4) is
// therefore 3 wide and 2 high. Tests that change the rectangle afterwards keep the channel data
// made for the old size.
SLayerSpec Layer(int32_t top, int32_t left, int32_t bottom, int32_t right) {
    SLayerSpec l;
    l.top = top;
    l.left = left;
    l.bottom = bottom;
    l.right = right;
    l.channels = RgbChannels(size_t(right - left), size_t(bottom - top));
    return l;
}

// The returned setup runs later, inside the decode, so the values are captured by copy. With
// warning mode 0 a warning ends the decode as an error; with 1 it is collected and decoding goes
// on.
Setup Options(uint32_t adjustments, uint32_t types, uint32_t warningMode) {
    return [=](CTestHost& h) {
        h.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [=](SDecodeReport* r) {
                 r->dwOptionWords[eOptionAdjustmentLayers] = adjustments;
                 r->dwOptionWords[eOptionTypeLayers] = types;
                 r->nWarningMode = warningMode;
                 return CErrorAutoThrow();
             });
    };
}

}  // namespace

TEST(PsdLayerChannels, DecodeRawAndRunLength) {
    // Bitmap rows of 10 pixels: a set bit of the file is black, index 0.
    const Bytes bits = {0xF0, 0x40, 0x0F, 0xC0};
    // Ten pixels take two bytes a row. The whole byte is inverted, the six unused bits included:
    // 0x40 becomes 0xBF.
    const Bytes inverted = {0x0F, 0xBF, 0xF0, 0x3F};
    // A code byte of 0x80 or less than that counts literals, n + 1 of them; one above repeats the
    // next byte 257 - n times. So 0xFE repeats 3 times, 0xFC 5 times and 0x81 128 times. In the
    // run-length bitmap, 0xFF fills the second row with two bytes of 0x0F, and the literal after
    // it is passed over without counting as a cut.
    const struct {
        const char* what;
        Bytes data;
        // Sides are 64-bit so that the cases can go past the limits. 1 << 21 is refused for its
        // size alone, while 1 << 20 is refused because 128 samples cannot fill such a plane.
        int64_t width, height;
        uint16_t mode, depth;
        QuorErrorCode code;
        Bytes rows;
        // Set when a run is longer than what is left of its row: 0xFC gives five samples to a row
        // of three, and the two left over do not spill into the next row.
        bool cut;
    } cases[] = {
        {"raw bitmap", RawChannel(bits), 10, 2, 0, 1, eErrNone, inverted, false},
        {"run-length bitmap", RleChannel({{1, 0xF0, 0x40}, {0xFF, 0x0F, 0x00, 0xC0}}), 10, 2, 0, 1, eErrNone,
         {0x0F, 0xBF, 0xF0, 0xF0}, false},
        {"raw grey", RawChannel(Ramp(6, 1)), 3, 2, 1, 8, eErrNone, Ramp(6, 1), false},
        {"run-length grey", RleChannel({{0xFE, 7}, {2, 1, 2, 3}}), 3, 2, 1, 8, eErrNone, {7, 7, 7, 1, 2, 3}, false},
        {"a run cut at the row's end", RleChannel({{0xFC, 7}, {0xFE, 9}}), 3, 2, 1, 8, eErrNone, {7, 7, 7, 9, 9, 9},
         true},
        {"an empty rectangle reads nothing", {}, 0, 0, 3, 8, eErrNone, {}, false},
        {"raw rows past the channel", RawChannel(Ramp(5, 1)), 3, 2, 1, 8, eErrPsdInvalid, {}, false},
        {"row counts past the channel", {0, 1, 0, 1}, 3, 2, 1, 8, eErrPsdInvalid, {}, false},
        {"code past the channel", RleChannel({{0xFE, 7}, {2, 1}}), 3, 2, 1, 8, eErrPsdInvalid, {}, false},
        {"negative width", RawChannel(Ramp(6, 1)), -3, 2, 1, 8, eErrPsdInvalid, {}, false},
        {"a side past the library's limit", RawChannel({}), int64_t(1) << 21, 1, 1, 8, eErrPsdInvalid, {}, false},
        {"a side the data cannot fill", RleChannel({{0x81, 0}}), int64_t(1) << 20, int64_t(1) << 20, 1, 8,
         eErrPsdInvalid, {}, false},
        {"zip-coded data", {0, 2, 0, 0}, 3, 2, 1, 8, eErrPsdUnsupportedLayout, {}, false},
        {"16 bits", RawChannel(Ramp(12, 1)), 3, 2, 1, 16, eErrPsdUnsupportedLayout, {}, false},
    };
    for (const auto& c : cases) {
        psd::SPsdPlane plane;
        bool cut = false;
        // The cut flag is the helper's return value, while failures come out through the guard, so
        // a result is looked at only after the code has been checked.
        const CErrorAutoThrow result = RunGuarded([&] {
            cut = psd::DecodePsdLayerChannel(c.data.data(), uint32_t(c.data.size()), c.width, c.height, c.mode,
                                             c.depth, plane);
        });
        EXPECT_EQ(result, c.code) << c.what;
        // A failed decode promises nothing about the plane, so its contents are not checked.
        if (c.code != eErrNone) continue;
        EXPECT_EQ(plane.rows, c.rows) << c.what;
        EXPECT_EQ(cut, c.cut) << c.what;
        EXPECT_TRUE(plane.Decoded()) << c.what;
    }
}

// The placement number decides the size of the resulting DIB and what becomes of the rectangle,
// which is passed in as the plane's place and comes back as the DIB's.
TEST(PsdLayerChannels, PlacementModes) {
    // A 30 x 30 mask at (-10, -10) in a 100 x 50 image: placement 3 covers both.
    const psd::SPsdPlane mask = Plane(30, 30, Ramp(900, 1));
    QmmHandle out;
    RECT rect{-10, -10, 20, 20};
    // The union runs from (-10, -10) to (100, 50), hence 110 x 60. The samples keep their place in
    // it and the rest takes the fill value 255.
    ASSERT_EQ(RunGuarded([&] { psd::PlacePsdChannel(3, 255, false, &mask, 100, 50, out, rect); }), eErrNone);
    EXPECT_EQ(DibHeader(out).biWidth, 110);
    EXPECT_EQ(DibHeader(out).biHeight, 60);
    EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<int>{-10, -10, 100, 50}));
    EXPECT_EQ(DibPixel(out, 0, 0), Bytes{1});
    // The mask's last sample is 900, which is 132 as a byte. The next check looks at column 30,
    // the first one outside the mask.
    EXPECT_EQ(DibPixel(out, 29, 29), Bytes{uint8_t(900)});
    EXPECT_EQ(DibPixel(out, 30, 0), Bytes{255});
    EXPECT_EQ(DibPixel(out, 109, 59), Bytes{255});

    // Placement 1 clips a plane that lies partly outside; the rectangle becomes the image.
    const psd::SPsdPlane corner = Plane(4, 2, Ramp(8, 1));
    rect = RECT{3, 1, 7, 3};
    // Of the 4 x 2 plane at (3, 1), only columns 3 and 4 of its first row fall inside the 5 x 2
    // image. Those samples, 1 and 2, are inverted to 254 and 253, while the fill value 0 is used
    // as given.
    ASSERT_EQ(RunGuarded([&] { psd::PlacePsdChannel(1, 0, true, &corner, 5, 2, out, rect); }), eErrNone);
    EXPECT_EQ(DibRows(out), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 254, 253}));
    EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<int>{0, 0, 5, 2}));
    // Placement 2 keeps the plane's size and the rectangle.
    rect = RECT{3, 1, 7, 3};
    // The 5 x 2 image size has no effect here: the DIB keeps all 8 samples of the plane.
    ASSERT_EQ(RunGuarded([&] { psd::PlacePsdChannel(2, 0, false, &corner, 5, 2, out, rect); }), eErrNone);
    EXPECT_EQ(DibRows(out), Ramp(8, 1));
    EXPECT_EQ(rect.left, 3);

    // A copy differing only in its depth, so that the depth alone causes the refusal.
    psd::SPsdPlane bits = corner;
    bits.wBits = 1;
    for (const auto& [what, placement, plane] : std::vector<std::tuple<const char*, int, const psd::SPsdPlane*>>{
             {"placement 4", 4, &corner}, {"no plane", 2, nullptr}, {"a 1-bit plane", 2, &bits}})
        EXPECT_EQ(RunGuarded([&] { psd::PlacePsdChannel(placement, 0, false, plane, 5, 2, out, rect); }),
                  eErrInvalidParameter)
            << what;
}

TEST(PsdLayerChannels, MergingThreePlanes) {
    const psd::SPsdPlane red = Plane(2, 1, {1, 2}), green = Plane(2, 1, {3, 4}), blue = Plane(2, 1, {5, 6});
    const psd::SPsdPlane wide = Plane(3, 1, {1, 2, 3});
    QmmHandle out;
    RECT rect{0, 0, 2, 1};
    ASSERT_EQ(RunGuarded([&] { psd::MergePsdRgbChannels(2, 255, &red, &green, &blue, rect, 9, 9, out); }), eErrNone);
    // Planes go in as red, green, blue and come out in the DIB's order of blue, green, red.
    EXPECT_EQ(DibPixel(out, 0, 0), (Bytes{5, 3, 1}));
    EXPECT_EQ(DibPixel(out, 1, 0), (Bytes{6, 4, 2}));
    // No planes for an empty rectangle is no image, and the output is left as it was.
    QmmHandle before = out;
    RECT empty{};
    EXPECT_EQ(RunGuarded([&] { psd::MergePsdRgbChannels(2, 255, nullptr, nullptr, nullptr, empty, 9, 9, out); }),
              eErrNone);
    // Compares the handles themselves, so even a new image with equal pixels would fail.
    EXPECT_EQ(out.Get(), before.Get());
    const struct {
        const char* what;
        const psd::SPsdPlane *r, *g, *b;
        RECT rect;
    } bad[] = {
        {"no planes for a layer with pixels", nullptr, nullptr, nullptr, RECT{0, 0, 2, 1}},
        {"green missing", &red, nullptr, &blue, RECT{0, 0, 2, 1}},
        {"planes of different sizes", &red, &wide, &blue, RECT{0, 0, 2, 1}},
    };
    // A layer with pixels needs all three planes, and they must agree in size. Leaving all three
    // out is accepted only together with an empty rectangle, as shown above.
    for (const auto& c : bad)
        EXPECT_EQ(RunGuarded([&] {
                      // The rectangle is passed by reference and can be changed by the call, so
                      // each case works on a copy.
                      RECT r = c.rect;
                      psd::MergePsdRgbChannels(2, 255, c.r, c.g, c.b, r, 9, 9, out);
                  }),
                  eErrInvalidParameter)
            << c.what;
}

TEST(PsdLayers, RecordsReachTheHost) {
    // A: 3 x 2 at (1, 1), with transparency, multiply at half opacity, protected, six blending ranges.
    SLayerSpec a = Layer(1, 1, 3, 4);
    // Channel -1 carries the layer's transparency and -2 its mask; the colours count up from 0.
    a.channels.push_back({-1, RawChannel(Ramp(6, 40))});
    a.blend = "mul ";
    a.opacity = 128;
    a.flags = 1;
    // Six ranges of 8 bytes. The host receives five, so the last 8 bytes, 40 to 47, are left out.
    a.ranges = Ramp(48, 0);
    a.name = "A";
    // B: hidden, no name, no pixels, a white 2 x 2 mask of its own that follows the layer.
    SLayerSpec b;
    b.flags = 2;
    b.name = "";
    // The colour channels are present but hold no samples, which an empty rectangle allows. Only
    // the mask has pixels.
    b.channels = {{0, RawChannel({})}, {1, RawChannel({})}, {2, RawChannel({})}, {-2, RawChannel(Ramp(4, 60))}};
    // The arguments are top, left, bottom, right, default colour and flags. Flag 1 ties the mask
    // to the layer's position, and flag 2 disables it.
    b.mask = MaskBlock(0, 0, 2, 2, 255, 1);
    // C: a 255-byte name, run-length channels, partly outside the image; its
    // mask has no rectangle, so it is its default colour over layer and image.
    SLayerSpec c = Layer(2, 4, 5, 8);
    // 0xFD repeats a byte 257 - 253 = 4 times, one full row of this 4 x 3 layer. Each row has its
    // own value, so misplaced rows would show.
    c.channels = {{0, RleChannel({{0xFD, 1}, {0xFD, 2}, {0xFD, 3}})},
                  {1, RleChannel({{0xFD, 4}, {0xFD, 5}, {0xFD, 6}})},
                  {2, RleChannel({{0xFD, 7}, {0xFD, 8}, {0xFD, 9}})},
                  {-2, RawChannel({})}};
    c.mask = MaskBlock(0, 0, 0, 0, 255, 2);
    c.name = std::string(255, 'n');
    // D: a 3 x 3 mask at (-1, -1), black background, over a 2 x 2 layer.
    SLayerSpec d = Layer(0, 0, 2, 2);
    d.channels.push_back({-2, RawChannel(Ramp(9, 10))});
    d.mask = MaskBlock(-1, -1, 2, 2, 0, 0);
    d.name = "D";

    // The count is written as -4. The sign carries a separate meaning in the format, and the
    // number of layers is the absolute value.
    SPsdSpec s = RgbDocument(LayerSection({a, b, c, d}, -4));
    Bytes links;
    // One link id for each layer, in file order. The host receives small set numbers given by
    // first appearance: 0, 5, 5, 7 become 0, 1, 1, 2, with 0 meaning not linked.
    for (uint16_t id : {0, 5, 5, 7}) Put16(links, id);
    s.resources = Resource(1026, links);
    Bytes active;
    // The active layer is an index from 0, so 3 is the last of the four.
    Put16(active, 3);
    Append(s.resources, Resource(1024, active));
    KeepSeed("layers_masks", Build(s));
    SDecoded got;
    Decode(Build(s), got);
    ASSERT_EQ(got.result, eErrNone);
    ASSERT_EQ(got.layers.size(), 4u);
    EXPECT_EQ(got.attributes.nLayerCount, 4u);
    EXPECT_EQ(got.attributes.nActiveLayer, 3u);
    // The layers come before the final attributes and the composite.
    EXPECT_EQ(std::vector<std::string>(got.calls.end() - 10, got.calls.end()),
              (std::vector<std::string>{"lpfnPutLayer", "lpfnPutLayer", "lpfnPutLayer", "lpfnPutLayer",
                                        "lpfnPutGraphicAttributes", "lpfnPutEncodeParms", "lpfnPutCreatorData",
                                        "lpfnPutExtendedInfo", "lpfnPutDIB", "lpfnPutDecodeReport"}));
    EXPECT_TRUE(got.dib);

    const SLayerCopy& la = got.layers[0];
    EXPECT_EQ(la.name, "A");
    EXPECT_EQ(la.type, 1u);
    // Listed as left, top, right, bottom, while the record was built from top, left, bottom,
    // right.
    EXPECT_EQ((std::vector<int>{la.image.left, la.image.top, la.image.right, la.image.bottom}),
              (std::vector<int>{1, 1, 4, 3}));
    EXPECT_EQ(la.saved.right, 4);
    // Bit 0 says visible and bit 1 says there is a mask, so the layers here give 1 for A, 2 for B
    // and 3 for C.
    EXPECT_EQ(la.flags, 1);  // visible, no mask
    EXPECT_EQ(la.protectedFlag, 1);
    EXPECT_EQ(la.opacity, 128);
    EXPECT_EQ(la.blend, 7);
    EXPECT_EQ(la.linkSet, 0);
    ASSERT_EQ(la.ranges.size(), 5u);
    // The fifth range starts at byte 4 * 8 = 32 of the ramp.
    EXPECT_EQ(la.ranges[4], Ramp(8, 32));
    EXPECT_EQ(la.imageFormat, ePixelRGB24);
    EXPECT_EQ(Bytes(la.pixels.begin(), la.pixels.begin() + 6), (Bytes{200, 100, 10, 201, 101, 11}));
    EXPECT_EQ(la.transparency, Ramp(6, 40));
    EXPECT_TRUE(la.maskPixels.empty());

    const SLayerCopy& lb = got.layers[1];
    // An empty name in the file is replaced before the layer reaches the host.
    EXPECT_EQ(lb.name, "Untitled");
    EXPECT_EQ(lb.flags, 2);  // hidden, with a mask
    EXPECT_EQ(lb.linkSet, 1);
    EXPECT_TRUE(lb.pixels.empty());
    EXPECT_EQ((std::vector<int>{lb.image.left, lb.image.top, lb.image.right, lb.image.bottom}),
              (std::vector<int>{0, 0, 0, 0}));
    // The layer has no pixels, so its image rectangle is empty, yet the saved rectangle still
    // spans the 2 x 2 mask.
    EXPECT_EQ((std::vector<int>{lb.saved.left, lb.saved.top, lb.saved.right, lb.saved.bottom}),
              (std::vector<int>{0, 0, 2, 2}));
    // This mask follows the layer, so it keeps its own rectangle and is not extended over the
    // image as those of C and D are.
    EXPECT_EQ((std::vector<int>{lb.mask.left, lb.mask.top, lb.mask.right, lb.mask.bottom}),
              (std::vector<int>{0, 0, 2, 2}));
    EXPECT_EQ(lb.maskPixels, Ramp(4, 60));
    // The option is the reverse of the file's flag 1: it is 0 for this mask, which follows the
    // layer, and 1 for C's mask, which does not.
    EXPECT_EQ(lb.maskOption0, 0);
    EXPECT_EQ(lb.maskWhite, 1);

    const SLayerCopy& lc = got.layers[2];
    EXPECT_EQ(lc.name, std::string(255, 'n'));
    EXPECT_EQ(lc.linkSet, 1);
    EXPECT_EQ(lc.flags, 3);
    EXPECT_EQ(lc.maskDisabled, 1);
    EXPECT_EQ(lc.maskOption0, 1);
    // First and last pixel in blue, green, red order: row 0 holds 7, 4, 1 and row 2 holds 9, 6, 3.
    EXPECT_EQ(Bytes(lc.pixels.begin(), lc.pixels.begin() + 3), (Bytes{7, 4, 1}));
    EXPECT_EQ(Bytes(lc.pixels.end() - 3, lc.pixels.end()), (Bytes{9, 6, 3}));
    // The layer at (4, 2)-(8, 5) joined with the 6 x 4 image gives (0, 0)-(8, 5), which is 40
    // pixels of the default colour.
    EXPECT_EQ((std::vector<int>{lc.mask.left, lc.mask.top, lc.mask.right, lc.mask.bottom}),
              (std::vector<int>{0, 0, 8, 5}));
    EXPECT_EQ(lc.maskPixels, Bytes(40, 255));

    const SLayerCopy& ld = got.layers[3];
    EXPECT_EQ(ld.linkSet, 2);
    // The 3 x 3 mask at (-1, -1) joined with the 6 x 4 image gives 7 x 5.
    EXPECT_EQ((std::vector<int>{ld.mask.left, ld.mask.top, ld.mask.right, ld.mask.bottom}),
              (std::vector<int>{-1, -1, 6, 4}));
    ASSERT_EQ(ld.maskWidth, 7);
    ASSERT_EQ(ld.maskHeight, 5);
    EXPECT_EQ(Bytes(ld.maskPixels.begin(), ld.maskPixels.begin() + 7), (Bytes{10, 11, 12, 0, 0, 0, 0}));
    // Row 2 of the extended mask starts at 2 * 7 = 14 and holds the mask's third row, followed by
    // the background.
    EXPECT_EQ(Bytes(ld.maskPixels.begin() + 14, ld.maskPixels.begin() + 21), (Bytes{16, 17, 18, 0, 0, 0, 0}));
    EXPECT_EQ(ld.maskPixels[34], 0);
}

TEST(PsdLayers, EveryColourMode) {
    const auto raw = [](const Bytes& rows) { return RawChannel(rows); };
    // Channels are found by id and not by position: the grey case lists transparency first. The
    // bitmap is the exception and takes its first channel whatever the id. Indexed layers come out
    // as 8-bit samples holding the indices themselves. A missing colour channel is an error and is
    // not filled in.
    const struct {
        const char* what;
        uint16_t mode, depth, channels;
        std::vector<std::pair<int16_t, Bytes>> layer;  // of a 3 x 2 layer
        QuorErrorCode code;
        EPixelFormat format;
        Bytes pixels, transparency;
    } cases[] = {
        {"grey with transparency", 1, 8, 1, {{-1, raw(Ramp(6, 90))}, {0, raw(Ramp(6, 1))}}, eErrNone, ePixelGrey8,
         Ramp(6, 1), Ramp(6, 90)},
        {"indexed", 2, 8, 1, {{0, raw(Ramp(6, 3))}}, eErrNone, ePixelGrey8, Ramp(6, 3), {}},
        // Ink bytes are 255 minus the ink: no ink is white, full black ink is black.
        {"CMYK", 4, 8, 4,
         {{0, raw(Bytes(6, 255))}, {1, raw(Bytes(6, 255))}, {2, raw(Bytes(6, 255))}, {3, raw({255, 0, 255, 0, 255, 0})}},
         eErrNone, ePixelRGB24, {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0}, {}},
        // Bits of the file: set is black, index 0.
        {"bitmap, whatever the first channel's id", 0, 1, 1, {{5, raw({0xA0, 0x40})}}, eErrNone, ePixelIndexed1,
         {0x5F, 0xBF}, {}},
        {"grey without its channel", 1, 8, 1, {{-1, raw(Ramp(6, 90))}}, eErrInvalidParameter, ePixelNone, {}, {}},
        {"RGB without green", 3, 8, 3, {{0, raw(Ramp(6, 1))}, {2, raw(Ramp(6, 1))}}, eErrInvalidParameter,
         ePixelNone, {}, {}},
        {"CMYK without black", 4, 8, 4, {{0, raw(Ramp(6, 1))}, {1, raw(Ramp(6, 1))}, {2, raw(Ramp(6, 1))}},
         eErrInvalidParameter, ePixelNone, {}, {}},
        {"RGB at one bit", 3, 1, 3, {{0, raw({0, 0})}, {1, raw({0, 0})}, {2, raw({0, 0})}}, eErrInvalidParameter,
         ePixelNone, {}, {}},
    };
    for (const auto& c : cases) {
        SLayerSpec l;
        l.bottom = 2;
        l.right = 3;
        l.channels = c.layer;
        SPsdSpec s;
        s.mode = c.mode;
        s.depth = c.depth;
        s.channels = c.channels;
        s.width = 3;
        s.height = 2;
        s.layers = LayerSection({l});
        if (c.mode == 4) {
            // Inks are read run-length coded only.
            s.compression = 1;
            // Four inks of two rows need eight row lengths, written ahead of all the data. Each
            // row is two bytes long, a repeat of 255 for three pixels.
            for (int i = 0; i < 8; ++i) Put16(s.image, 2);
            for (int i = 0; i < 8; ++i) Append(s.image, {0xFE, 255});
        } else {
            // Three pixels take one byte at one bit each, and three bytes at eight bits.
            const uint32_t row = c.depth == 1 ? 1 : 3;
            s.image = RawChannels(c.channels, row, 2, [](uint32_t, uint32_t, uint32_t) { return uint8_t(0); });
        }
        KeepSeed("layer_mode" + std::to_string(&c - cases), Build(s));
        SDecoded d;
        Decode(Build(s), d);
        EXPECT_EQ(d.result, c.code) << c.what;
        EXPECT_EQ(d.leaks, "") << c.what;
        // The failing layer must not have reached the host, and whatever was allocated for it must
        // be gone.
        if (c.code != eErrNone) {
            EXPECT_TRUE(d.layers.empty()) << c.what;
            EXPECT_EQ(d.blocksLeft, "") << c.what;
            continue;
        }
        ASSERT_EQ(d.layers.size(), 1u) << c.what;
        EXPECT_EQ(d.layers[0].imageFormat, c.format) << c.what;
        EXPECT_EQ(d.layers[0].pixels, c.pixels) << c.what;
        EXPECT_EQ(d.layers[0].transparency, c.transparency) << c.what;
    }
}

TEST(PsdLayers, AdditionalInformationBlocks) {
    const Bytes some = {1, 2, 3, 4};
    // A levels block needs its real size to be taken as an adjustment: a version of 2, then zeros
    // up to 292 bytes. Where the layer is dropped anyway, four arbitrary bytes do.
    Bytes levels;
    Put16(levels, 2);
    levels.resize(292);
    // The first block of a layer decides its fate. Effects leave it a raster layer with a warning,
    // an unsupported adjustment drops it, and a key outside the table ends the decode. Names and
    // ids change nothing.
    const struct {
        const char* what;
        std::vector<Bytes> blocks;  // of each of three layers
        uint32_t adjustments, types, warningMode;
        QuorErrorCode code;
        // 1 is a raster layer and 4 an adjustment layer; 3 comes from the layer that carries the
        // type block. Dropped layers have no entry, so the list can be shorter than three.
        std::vector<uint32_t> types_;  // of the delivered layers
        std::vector<uint32_t> warnings;
        // Every case starts with layer 2 active, so 1 here means that a layer was dropped.
        uint32_t active;
    } cases[] = {
        {"effects on two layers: raster layers, one warning", {InfoBlock("lrFX", some), {}, InfoBlock("lfx2", some)},
         1, 1, 1, eErrNone, {1, 1, 1}, {eErrPsdUnsupportedFeature}, 2},
        {"effects with warnings as errors", {InfoBlock("lrFX", some), {}, {}}, 1, 1, 0, eErrPsdUnsupportedFeature,
         {}, {}, 0},
        {"a key outside the table", {{}, InfoBlock("lsct", some), {}}, 1, 1, 1, eErrPsdUnknownKey, {}, {}, 0},
        {"adjustments not wanted: dropped, the active layer moves down", {{}, InfoBlock("levl", some), {}}, 0, 1, 1,
         eErrNone, {1, 1}, {eErrPsdUnsupportedBlock}, 1},
        {"adjustments wanted", {{}, InfoBlock("levl", levels), InfoBlock("nvrt", {})}, 1, 1, 1, eErrNone, {1, 4, 4}, {},
         2},
        {"unsupported block with warnings as errors", {{}, InfoBlock("SoCo", some), {}}, 0, 1, 0,
         eErrPsdUnsupportedBlock, {}, {}, 0},
        {"solid colour: its stored pixels", {InfoBlock("SoCo", some), {}, {}}, 1, 1, 1, eErrNone, {1, 1, 1}, {}, 2},
        {"type not wanted", {InfoBlock("tySh", some), {}, {}}, 1, 0, 1, eErrNone, {3, 1, 1},
         {eErrPsdUnsupportedFeature}, 2},
        {"names and ids", {InfoBlock("luni", some), InfoBlock("lyid", some), {}}, 0, 0, 1, eErrNone, {1, 1, 1}, {},
         2},
        // Only the keys of names, ids, type and effects pass without adjustments wanted.
        {"any other block without adjustments wanted", {{}, {}, InfoBlock("TySh", some)}, 0, 0, 1, eErrNone, {1, 1},
         {eErrPsdUnsupportedBlock}, 1},
        {"a block without its signature", {{'8', 'B', 'I', 'X', 'l', 'u', 'n', 'i', 0, 0, 0, 0}, {}, {}}, 1, 1, 1,
         eErrPsdInvalid, {}, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<SLayerSpec> layers;
        // An empty entry gives a plain raster layer, so each case also shows that its neighbours
        // are left alone.
        for (const Bytes& block : c.blocks) {
            SLayerSpec l = Layer(0, 0, 1, 2);
            l.blocks = block;
            // Everything after the first block is passed over.
            if (!block.empty()) Append(l.blocks, InfoBlock("zzzz", some));
            layers.push_back(l);
        }
        SPsdSpec s = RgbDocument(LayerSection(layers));
        Bytes active;
        Put16(active, 2);
        s.resources = Resource(1024, active);
        KeepSeed("layer_blocks" + std::to_string(&c - cases), Build(s));
        SDecoded d;
        Decode(Build(s), d, Options(c.adjustments, c.types, c.warningMode));
        EXPECT_EQ(d.result, c.code) << c.what;
        EXPECT_EQ(d.leaks, "") << c.what;
        if (c.code != eErrNone) {
            EXPECT_TRUE(d.layers.empty()) << c.what;
            continue;
        }
        std::vector<uint32_t> types;
        for (const SLayerCopy& l : d.layers) {
            types.push_back(l.type);
            // Only raster layers keep their pixels and their place.
            EXPECT_EQ(l.pixels.empty(), l.type != 1) << c.what;
            // The layers are 2 x 1, so a kept rectangle ends at 2 and a cleared one at 0.
            EXPECT_EQ(l.saved.right, l.type == 1 ? 2 : 0) << c.what;
            if (l.type == 4) { EXPECT_NE(l.adjustment, 0u) << c.what; }
        }
        EXPECT_EQ(types, c.types_) << c.what;
        // The warnings are compared as a whole list, so effects on two layers must give one entry
        // and not two.
        EXPECT_EQ(d.warnings, c.warnings) << c.what;
        // The count describes the layers delivered, not the records in the file.
        EXPECT_EQ(d.attributes.nLayerCount, c.types_.size()) << c.what;
        EXPECT_EQ(d.attributes.nActiveLayer, c.active) << c.what;
    }
}

// A dropped layer at or below the active one moves it down by one, the one at
// the active index included; one above leaves it.
TEST(PsdLayers, DroppedLayersMoveTheActiveLayer) {
    // With layer 1 dropped and 2 active, the result is 1. With layer 0 both dropped and active the
    // index stays 0, since it cannot go below the first layer.
    const struct {
        uint32_t dropped, activeIn, activeOut;
    } cases[] = {{1, 1, 0}, {0, 1, 0}, {2, 1, 1}, {0, 0, 0}, {1, 2, 1}};
    for (const auto& c : cases) {
        std::vector<SLayerSpec> layers;
        for (uint32_t i = 0; i < 3; ++i) {
            SLayerSpec l = Layer(0, 0, 1, 2);
            // The levels block is what gets the layer dropped, as the options below do not ask for
            // adjustments.
            if (i == c.dropped) l.blocks = InfoBlock("levl", {1, 2, 3, 4});
            layers.push_back(l);
        }
        SPsdSpec s = RgbDocument(LayerSection(layers));
        Bytes active;
        Put16(active, c.activeIn);
        s.resources = Resource(1024, active);
        SDecoded d;
        // Warning mode 1 is needed here: with 0 the dropped layer would end the decode as an
        // error.
        Decode(Build(s), d, Options(0, 1, 1));
        ASSERT_EQ(d.result, eErrNone) << c.dropped << " " << c.activeIn;
        EXPECT_EQ(d.layers.size(), 2u);
        EXPECT_EQ(d.attributes.nActiveLayer, c.activeOut) << c.dropped << " " << c.activeIn;
    }
}

// What the layers hold is counted whole: the banded storage the host is
// handed too, and masks as PSD places them, over the whole document.
TEST(PsdLayers, TheLayersAreHeldToWhatTheirFileAndDocumentJustify) {
    // A small file of masked layers on a large grey document: each mask covers
    // the document (1 MB as a DIB, as much again as bands), far more than the
    // file's own bytes justify, as much as the document does.
    SPsdSpec grey;
    grey.mode = 1;
    grey.channels = 1;
    grey.width = grey.height = 1000;
    grey.compression = 1;
    Bytes row;
    // 0x81 repeats 128 times and 0x99 repeats 257 - 153 = 104 times, so 7 * 128 + 104 = 1000
    // pixels take just 16 bytes.
    for (int i = 0; i < 7; ++i) Append(row, {0x81, 0x80});
    Append(row, {0x99, 0x80});  // 7 x 128 + 104 bytes of grey 128
    // The lengths of all rows come first and the rows after them. Together they take 1000 * (2 +
    // 16) = 18000 bytes for a million pixels.
    for (int y = 0; y < 1000; ++y) Put16(grey.image, uint32_t(row.size()));
    for (int y = 0; y < 1000; ++y) Append(grey.image, row);
    std::vector<SLayerSpec> masked;
    for (int i = 0; i < 40; ++i) {
        SLayerSpec l;
        // Each layer is a single pixel on the diagonal with a mask of the same size. The masks
        // grow to 1000 x 1000 only when the reader extends them over the image.
        l.top = l.left = i;
        l.bottom = l.right = i + 1;
        l.channels = {{0, RawChannel({uint8_t(i)})}, {-2, RawChannel({255})}};
        l.mask = MaskBlock(i, i, i + 1, i + 1, 0, 0);
        masked.push_back(l);
    }
    grey.layers = LayerSection(masked);
    const Bytes small = Build(grey);
    // Keeps the case meaningful: the 40 masks need about 80 MB with their bands, some two thousand
    // times the file.
    ASSERT_LT(small.size(), 40000u);
    SDecoded d;
    Decode(small, d);
    ASSERT_EQ(d.result, eErrNone);
    ASSERT_EQ(d.layers.size(), 40u);
    // The mask's right edge is the document's, which shows that the one stored pixel was extended.
    EXPECT_EQ(d.layers[7].mask.right, 1000);
    EXPECT_EQ(d.leaks, "");
    // A file too small for its document's composite does not make the document count.
    SPsdSpec hollow = grey;
    // Raw data would need a million bytes and none are there, so the document's size no longer
    // counts in favour of the layers and the same masks are refused.
    hollow.compression = 0;
    hollow.image.clear();
    SDecoded h;
    Decode(Build(hollow), h);
    EXPECT_EQ(h.result, eErrImageTooLarge);
    EXPECT_TRUE(h.layers.empty());

    // 32767 one-pixel layers with their transparency hold 128 KB of bands
    // each, 4 GB from a file of under 3 MB: refused before any is built.
    SPsdSpec dots;
    dots.width = dots.height = 1;
    dots.channels = 3;
    dots.image = RawChannels(3, 1, 1, [](uint32_t, uint32_t, uint32_t) { return uint8_t(9); });
    // 32767 is the largest count the signed 16-bit field can hold.
    std::vector<SLayerSpec> many(32767);
    for (SLayerSpec& l : many) {
        l.bottom = l.right = 1;
        l.channels = {{-1, RawChannel({255})}, {0, RawChannel({1})}, {1, RawChannel({2})}, {2, RawChannel({3})}};
        l.name.clear();
    }
    dots.layers = LayerSection(many);
    const Bytes file = Build(dots);
    qmm_test::Reset();
    qmm_test::ResetPeakBytes();
    // Taken just before the decode, so the peak is measured as growth over what was already
    // allocated.
    const int64_t before = qmm_test::LiveBytes();
    SDecoded e;
    Decode(file, e);
    EXPECT_EQ(e.result, eErrImageTooLarge);
    EXPECT_TRUE(e.layers.empty());
    // The limit of 16 MB is far below the 4 GB the layers would take, so the refusal must come
    // from the sizes in the records and not from running out of memory.
    EXPECT_LT(qmm_test::PeakBytes() - before, int64_t(1) << 24);
    EXPECT_EQ(e.leaks, "");
}

TEST(PsdLayers, CompositeOfALayeredFile) {
    SPsdSpec s = RgbDocument(LayerSection({Layer(0, 0, 1, 1)}));
    // One channel more than RGB, which gives the file an extra channel to deliver besides its
    // composite.
    s.channels = 4;
    s.image = RawChannels(4, 6, 4, [](uint32_t, uint32_t, uint32_t) { return uint8_t(7); });
    // Cut inside the composite: only a read of it fails.
    Bytes file = Build(s);
    // The four planes take 24 bytes each. Removing 30 takes away the last plane and 6 bytes of the
    // third, while the layer section before them stays whole.
    file.resize(file.size() - 30);
    const struct {
        const char* what;
        bool composite, alpha;
        QuorErrorCode code;
        bool dib;
    } cases[] = {
        {"neither composite nor extra channels wanted: not read", false, false, eErrNone, false},
        {"composite wanted", true, false, eErrFileRead, false},
        {"extra channels wanted: read, not delivered", false, true, eErrFileRead, false},
    };
    for (const auto& c : cases) {
        SDecoded d;
        Decode(file, d, [&](CTestHost& h) {
            h.SetAnswer(&tSFILECALLBACKS::lpfnWantComposite, c.composite);
            h.SetAnswer(&tSFILECALLBACKS::lpfnWantAlphaChannels, c.alpha);
        });
        EXPECT_EQ(d.result, c.code) << c.what;
        // The layer arrives even when the decode fails, because layers are handed over before the
        // composite is read.
        EXPECT_EQ(d.layers.size(), 1u) << c.what;
        EXPECT_EQ(bool(d.dib), c.dib) << c.what;
        EXPECT_EQ(d.leaks, "") << c.what;
    }
    // Whole, a layered file without a host that takes the composite delivers no DIB.
    SDecoded d;
    Decode(Build(s), d, [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantComposite, false); });
    EXPECT_EQ(d.result, eErrNone);
    EXPECT_FALSE(d.dib);
    // The extra channel is still delivered, 6 x 4 samples of 7, although the composite was not
    // wanted.
    EXPECT_EQ(d.alphaPixels, std::vector<Bytes>{Bytes(24, 7)});
    // In a full decode the DIB comes between the extended info and the closing report. Here
    // nothing stands between them.
    EXPECT_EQ(d.calls.end()[-2], "lpfnPutExtendedInfo");
    // A file without layers delivers its composite whatever the host answers.
    SDecoded flat;
    Decode(Build(RgbDocument({})), flat, [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantComposite, false); });
    EXPECT_TRUE(flat.dib);
}

TEST(PsdLayers, HostileSections) {
    // Offsets inside a record of a layer section: after the info length (4) and the count (2).
    constexpr size_t kRecord = 6, kChannels = kRecord + 16, kFirstLength = kChannels + 4;
    // Starts from a valid 3 x 2 layer, so each case differs from a good file only in what `change`
    // does.
    const auto section = [](const std::function<void(SLayerSpec&)>& change) {
        SLayerSpec l = Layer(0, 0, 2, 3);
        change(l);
        return LayerSection({l});
    };
    // Overwrites bytes without changing the size, so the lengths around them stay as they were and
    // the patched field alone is wrong.
    const auto patched = [&](size_t at, const Bytes& bytes) {
        Bytes b = section([](SLayerSpec&) {});
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    // 22 + 2 + 18 + 4 + 4 + 4 = 54: the channel count, three entries of 6 bytes, the signature,
    // the blend key, and four bytes of opacity, clipping, flags and filler. With no mask and no
    // ranges, their lengths follow at 58 and 62, and the name's length byte at 66.
    const size_t extraAt = kChannels + 2 + 3 * 6 + 4 + 4 + 4;  // the extra data length
    const struct {
        const char* what;
        Bytes layers;
        QuorErrorCode code;
        Bytes resources;
    } cases[] = {
        {"25 channel entries",
         section([](SLayerSpec& l) {
             l.channels.assign(25, {0, RawChannel(Ramp(6, 1))});
         }),
         eErrPsdInvalid, {}},
        {"a channel length past the section", patched(kFirstLength, {0x00, 0x10, 0, 0}), eErrPsdInvalid, {}},
        {"right edge left of the left edge", section([](SLayerSpec& l) { l.right = -3; }), eErrPsdInvalid, {}},
        {"a width past the library's limit", section([](SLayerSpec& l) { l.right = 1 << 21; }), eErrPsdInvalid, {}},
        {"a huge layer its run-length data cannot fill",
         section([](SLayerSpec& l) {
             // A side of 1 << 20 is within the limit, so the refusal has to come from the data: a
             // single run of 128 samples.
             l.bottom = l.right = 1 << 20;
             for (auto& channel : l.channels) channel.second = RleChannel({{0x81, 0}});
         }),
         eErrPsdInvalid, {}},
        {"extra data past the section", patched(extraAt, {0x7F, 0, 0, 0}), eErrPsdInvalid, {}},
        {"a mask block longer than the extra data", patched(extraAt + 4, {0, 0, 1, 0}), eErrPsdInvalid, {}},
        {"blending ranges longer than the extra data", patched(extraAt + 8, {0, 0, 1, 0}), eErrPsdInvalid, {}},
        {"a name longer than the extra data", patched(extraAt + 12, {0xFF}), eErrPsdInvalid, {}},
        {"more records than the section holds", patched(4, {0x7F, 0xFF}), eErrPsdInvalid, {}},
        {"a record without its signature", patched(kChannels + 2 + 18, {'8', 'B', 'I', 'X'}), eErrPsdInvalid, {}},
        {"an unknown blend key", section([](SLayerSpec& l) { l.blend = "mron"; }), eErrPsdInvalid, {}},
        {"an additional block longer than the record",
         section([](SLayerSpec& l) {
             l.blocks = InfoBlock("luni", {1, 2});
             // The block's length is four bytes after the signature and key, most significant
             // first, so byte 11 is its lowest. It now claims 9 bytes where 2 follow.
             l.blocks[11] = 9;
         }),
         eErrPsdInvalid, {}},
        {"a mask far outside the image",
         section([](SLayerSpec& l) {
             l.channels.push_back({-2, RawChannel({1})});
             // The mask is a single pixel, but extending it over the image would give a DIB about
             // a million pixels on each side.
             l.mask = MaskBlock(-1000000, -1000000, -999999, -999999, 0, 0);
         }),
         eErrPsdInvalid, {}},
        {"a mask rectangle turned inside out",
         section([](SLayerSpec& l) {
             l.channels.push_back({-2, RawChannel({1})});
             // The bottom and right edges, 0, lie before the top and left ones, 5, so both sides
             // come out negative.
             l.mask = MaskBlock(5, 5, 0, 0, 0, 0);
         }),
         eErrPsdInvalid, {}},
        {"a link table for another number of layers", section([](SLayerSpec&) {}), eErrPsdInvalid,
         Resource(1026, {0, 1, 0, 2})},
        {"run-length code past the channel's length",
         section([](SLayerSpec& l) { l.channels[0].second = RleChannel({{0xFE, 1}, {0x02, 1}}); }), eErrPsdInvalid,
         {}},
    };
    for (const auto& c : cases) {
        SPsdSpec s = RgbDocument(c.layers);
        s.resources = c.resources;
        KeepSeed("layer_damage" + std::to_string(&c - cases), Build(s));
        // Clears the counters for each case, so the largest allocation checked at the end belongs
        // to this decode alone.
        qmm_test::Reset();
        SDecoded d;
        Decode(Build(s), d);
        EXPECT_EQ(d.result, c.code) << c.what;
        // Damage in the layer section ends the decode before any layer or composite is delivered,
        // even where other parts of the file are sound.
        EXPECT_TRUE(d.layers.empty()) << c.what;
        EXPECT_FALSE(d.dib) << c.what;
        EXPECT_EQ(d.leaks, "") << c.what;
        EXPECT_EQ(d.blocksLeft, "") << c.what;
        // Nothing was built the file could not justify.
        EXPECT_LT(qmm_test::LargestAllocation(), size_t(1) << 20) << c.what;
    }
}

namespace {

// Progress on a clock that moves on by a second at every report, so none is
// held back; the Nth report answers "cancel".
struct SReports {
    // The callbacks are plain function pointers and cannot carry state of their own, so it is kept
    // in static members that the test resets before each run.
    static inline std::vector<int32_t> values;
    static inline int cancelAt = 0;
    static int32_t OnReport(CStatusControl* control) {
        values.push_back(control->m_nValue);
        timer_test::AdvanceFakeClock(1.0);
        // Answers "cancel" from the chosen report onwards, not just once, and 0 turns cancelling
        // off.
        return cancelAt > 0 && int(values.size()) >= cancelAt ? 1 : 0;
    }
    // Never cancels, so a stopped decode can be traced to the chosen report.
    static int32_t OnQuery(CStatusControl*) {
        timer_test::AdvanceFakeClock(1.0);
        return 0;
    }
};

}  // namespace

TEST(PsdLayers, ProgressAndCancel) {
    std::vector<SLayerSpec> layers(3, Layer(0, 0, 2, 3));
    const Bytes file = Build(RgbDocument(LayerSection(layers)));
    timer_test::UseFakeClock(1000.0);
    size_t reports = 0;
    // Each run cancels one report later than the last. The loop ends when a decode finishes before
    // reaching report n, and by then every report has served once as the point of cancelling.
    for (int n = 1;; ++n) {
        // Must be emptied for each run, as the number of values is also what triggers the cancel.
        SReports::values.clear();
        SReports::cancelAt = n;
        SDecoded d;
        Decode(file, d, [](CTestHost& h) {
            h.Request().Status.m_bReport = 1;
            h.Request().Status.m_pfnProgress = &SReports::OnReport;
            h.Request().Status.m_pfnQueryCancel = &SReports::OnQuery;
        });
        EXPECT_EQ(d.leaks, "") << n;
        if (d.result == eErrNone) {
            reports = SReports::values.size();
            // After the first pass's report, the second pass moves only forward.
            EXPECT_TRUE(std::is_sorted(SReports::values.begin() + 1, SReports::values.end()))
                << ::testing::PrintToString(SReports::values);
            break;
        }
        ASSERT_EQ(d.result, eErrUserAbort) << n;
        EXPECT_EQ(d.blocksLeft, "") << n;
        // Stops the loop if the decode never finishes.
        ASSERT_LT(n, 200);
    }
    // The tests that follow need a clock that moves by itself again.
    timer_test::UseRealClock();
    // A step for each of the 9 channels and each of the 3 layers, besides the sections' own.
    EXPECT_GE(reports, 12u);
}

TEST(PsdLayers, FailedAllocationsLeaveNothing) {
    // Transparency and a mask are added so that their planes and images are among the allocations
    // made to fail.
    SLayerSpec a = Layer(0, 0, 2, 3);
    a.channels.push_back({-1, RawChannel(Ramp(6, 40))});
    a.channels.push_back({-2, RawChannel(Ramp(4, 1))});
    a.mask = MaskBlock(0, 0, 2, 2, 255, 0);
    const Bytes file = Build(RgbDocument(LayerSection({a, Layer(1, 1, 3, 3)})));
    // Every allocation in turn fails: each failure is 102 and leaves nothing behind.
    for (int64_t n = 1;; ++n) {
        SDecoded d;
        qmm_test::FailAllocationAfter(n);
        Decode(file, d);
        // Switched off before the checks, so that they are not affected by the injected failure.
        qmm_test::FailAllocationAfter(0);
        EXPECT_EQ(d.leaks, "") << n;
        if (d.result == eErrNone) {
            // The layers' planes and images are among the allocations that failed.
            EXPECT_GT(n, 8);
            EXPECT_EQ(d.layers.size(), 2u);
            break;
        }
        ASSERT_EQ(d.result, eErrOutOfMemory) << n;
        EXPECT_EQ(d.blocksLeft, "") << n;
        ASSERT_LT(n, 1000);
    }
}

TEST(PsdLayers, MaskWithoutItsBlockAndCutRuns) {
    // A mask channel but no mask block: decoded at the layer's size, replaced by
    // the default colour (0) over the layer and the image.
    SLayerSpec l = Layer(1, 2, 3, 5);
    // Six samples fill the layer's 3 x 2 rectangle, the size used when no mask block gives
    // another. Their values are not zero, so the zeros expected below show that they were
    // replaced.
    l.channels.push_back({-2, RawChannel(Ramp(6, 1))});
    // A run longer than its row: cut at the row's end, said in the report.
    l.channels[0].second = RleChannel({{0xFB, 9}, {0xFE, 8}});
    SDecoded d;
    Decode(Build(RgbDocument(LayerSection({l}))), d);
    ASSERT_EQ(d.result, eErrNone);
    ASSERT_EQ(d.layers.size(), 1u);
    const SLayerCopy& got = d.layers[0];
    EXPECT_EQ(got.flags, 3);
    // The layer lies inside the image, so the two together are just the 6 x 4 image.
    EXPECT_EQ((std::vector<int>{got.mask.left, got.mask.top, got.mask.right, got.mask.bottom}),
              (std::vector<int>{0, 0, 6, 4}));
    EXPECT_EQ(got.maskPixels, Bytes(24, 0));
    // Red is the third byte of a pixel. The second row starts after three pixels of three bytes,
    // so its first red is at 3 * 3 + 2 = 11 and still holds 8, untouched by the cut run above it.
    EXPECT_EQ(got.pixels[2], 9);
    EXPECT_EQ(got.pixels[3 * 3 + 2], 8);
    // The cut is a warning, not an error, so the layer is still delivered.
    EXPECT_EQ(d.warnings, std::vector<uint32_t>{eWarnDamagedData});
}
