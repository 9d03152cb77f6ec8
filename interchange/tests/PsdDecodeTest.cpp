// The PSD reader on hand-made files: header checks, the two passes and their
// deliveries, the composite in every mode, and hostile lengths and rows.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>

#include "interchange/tests/PsdTestSupport.h"

using namespace psd_test;
using kff_test::CTestHost;

namespace {

// The decimal digits of a sample name its place: 213 is channel 2, row 1, column 3. A misplaced
// plane, row or column therefore shows up as a recognisable wrong number. The sum wraps in a byte
// once it passes 255, so this holds for small images like the default.
SPsdSpec RgbRaw(uint32_t w = 4, uint32_t h = 2) {
    SPsdSpec s;
    s.width = w;
    s.height = h;
    s.image = RawChannels(3, w, h, [](uint32_t c, uint32_t y, uint32_t x) { return uint8_t(c * 100 + y * 10 + x); });
    return s;
}

// PackBits of one row as a run of `n` copies of v.
Bytes Repeat(uint8_t v, int n) { return {uint8_t(257 - n), v}; }

}  // namespace

// Each case spoils one field of an otherwise good file, so the error can only come from that
// field.
TEST(PsdHeader, ChecksAsTheFormatRequires) {
    const struct {
        const char* what;
        std::function<void(SPsdSpec&)> change;
        // The host's answer to lpfnWantImage. It matters because one header can be good enough for
        // attributes and still be refused for pixels, as the two 16-bit cases show.
        bool pixels;
        QuorErrorCode expected;
    } cases[] = {
        {"plain RGB", [](SPsdSpec&) {}, true, eErrNone},
        {"large-document version", [](SPsdSpec& s) { s.version = 2; }, true, eErrPsdInvalid},
        {"16 bits, pixels", [](SPsdSpec& s) { s.depth = 16; }, true, eErrPsdUnsupportedLayout},
        {"16 bits, attributes", [](SPsdSpec& s) { s.depth = 16; }, false, eErrNone},
        {"Lab, pixels", [](SPsdSpec& s) { s.mode = 9; }, true, eErrPsdUnsupportedFeature},
        {"multichannel, attributes", [](SPsdSpec& s) { s.mode = 7; }, false, eErrPsdUnsupportedLayout},
        {"duotone, pixels", [](SPsdSpec& s) { s.mode = 8; }, true, eErrPsdUnsupportedFeature},
        {"RGB with two channels", [](SPsdSpec& s) { s.channels = 2; }, true, eErrPsdUnsupportedLayout},
        {"width 0", [](SPsdSpec& s) { s.width = 0; }, false, eErrPsdUnsupportedLayout},
        {"height past 30000", [](SPsdSpec& s) { s.height = 30001; }, false, eErrPsdUnsupportedLayout},
        {"width 2^31", [](SPsdSpec& s) { s.width = 0x80000000u; }, true, eErrPsdUnsupportedLayout},
    };
    for (const auto& c : cases) {
        // A fresh spec for each case keeps one change from leaking into the next. Only header
        // fields are changed: the image stays at 24 bytes, so the 16-bit attribute case succeeds
        // without the samples its header calls for.
        SPsdSpec s = RgbRaw();
        c.change(s);
        SDecoded d;
        Decode(Build(s), d, [&](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, c.pixels); });
        EXPECT_EQ(d.result, c.expected) << c.what;
        EXPECT_EQ(d.leaks, "") << c.what;
    }
    Bytes file = Build(RgbRaw());
    file[0] = '7';
    SDecoded bad;
    Decode(file, bad);
    EXPECT_EQ(bad.result, eErrPsdInvalid);
    // The cut file still begins with the wrong '7', yet a read error is expected: a header that
    // cannot be read whole is reported ahead of its bad signature.
    file.resize(20);
    SDecoded cut;
    Decode(file, cut);
    EXPECT_EQ(cut.result, eErrFileRead);
}

// The attribute-only path: when the host declines the image, the read ends well after a single
// delivery of attributes and encode parameters, with no DIB and no decode report.
TEST(PsdHeader, SixteenBitsWithoutPixelsDeliverTheirAttributes) {
    SPsdSpec s = RgbRaw();
    s.depth = 16;
    s.channels = 4;
    SDecoded d;
    Decode(Build(s), d, [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false); });
    ASSERT_EQ(d.result, eErrNone);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"lpfnGetDecodeOptions", "lpfnWantImage", "lpfnWantThumbnail",
                                                 "lpfnWantThumbnail", "lpfnWantImage", "lpfnWantComposite",
                                                 "lpfnWantAlphaChannels", "lpfnPutGraphicAttributes",
                                                 "lpfnPutEncodeParms"}));
    // 48 is three colour planes of 16 bits. The fourth channel of the file is an extra one and
    // counts neither here nor in wStoredPlanes.
    EXPECT_EQ(d.attributes.wBitCount, 48);
    EXPECT_EQ(d.attributes.wStoredBitCount, 16);
    EXPECT_EQ(d.attributes.nColors, 65536u);
    EXPECT_EQ(d.attributes.wStoredPlanes, 3);
}

TEST(PsdKeys, TablesAndHsb) {
    uint8_t index = 0, kind = 0;
    uint32_t type = 0;
    EXPECT_EQ(psd::PsdBlendKeyToIndex("colr", &index), eErrNone);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(psd::PsdBlendKeyToIndex("smud", &index), eErrNone);
    EXPECT_EQ(index, 16);
    // Keys are compared with their case: "Norm" is refused although "norm" is a blend key. "TySh"
    // and "tysh" below part in the same way.
    EXPECT_EQ(psd::PsdBlendKeyToIndex("Norm", &index), eErrPsdInvalid);
    const struct {
        const char key[5];
        QuorErrorCode code;
        uint8_t kind;
        uint32_t type;
    } keys[] = {{"TySh", eErrNone, 0, 0}, {"tysh", eErrPsdUnknownKey, 0, 0}, {"", eErrNone, 0, 0},
                {"hue2", eErrNone, 6, 5}, {"nvrt", eErrNone, 9, 7},          {"SoCo", eErrNone, 28, 0}};
    for (const auto& k : keys) {
        // 99 is an answer no key in the table gives, so a lookup that returns success without
        // filling its outputs cannot pass on values left by the key before it.
        kind = 99;
        type = 99;
        EXPECT_EQ(psd::PsdInfoKeyToKind(k.key, &kind, &type), k.code) << k.key;
        if (k.code == eErrNone) {
            EXPECT_EQ(kind, k.kind) << k.key;
            EXPECT_EQ(type, k.type) << k.key;
        }
    }
    uint8_t r, g, b;
    // With saturation 0 the hue must not matter: full brightness gives white for any hue, here an
    // arbitrary 12345.
    psd::HsbToRgb(12345, 0, 65535, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 255, 255}));
    // Hue 65535 is 360 degrees, taken as 0: pure red.
    psd::HsbToRgb(65535, 65535, 65535, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 0, 0}));
    // 21845 is a third of 65535, the full circle.
    psd::HsbToRgb(21845, 65535, 65535, &r, &g, &b);  // 120 degrees
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{0, 255, 0}));
}

TEST(PsdDriver, DeliversInTheHostsOrder) {
    SPsdSpec s = RgbRaw();
    s.resources = Resolution(72);
    SDecoded d;
    Decode(Build(s), d);
    ASSERT_EQ(d.result, eErrNone);
    // The whole list is compared, so an added, missing or reordered callback fails the test.
    // Attributes and encode parameters come twice, both times ahead of the DIB, and the decode
    // report closes the read.
    EXPECT_EQ(d.calls, (std::vector<std::string>{
                           "lpfnGetDecodeOptions", "lpfnWantImage", "lpfnWantThumbnail", "lpfnWantImage",
                           "lpfnWantComposite", "lpfnWantAlphaChannels",
                           "lpfnPutGraphicAttributes", "lpfnPutEncodeParms", "lpfnPutGraphicAttributes",
                           "lpfnPutEncodeParms", "lpfnPutCreatorData", "lpfnPutExtendedInfo", "lpfnPutDIB",
                           "lpfnPutDecodeReport"}));
    EXPECT_EQ(d.attributes.dResolution, 72.0);
    EXPECT_EQ(d.attributes.nResolutionUnit, 1u);
    EXPECT_EQ(d.attributes.wBitCount, 24);
    // A file without layer records still reports one layer.
    EXPECT_EQ(d.attributes.nLayerCount, 1u);
    // Two rows of 4 pixels at 3 bytes: 12 bytes is already a multiple of four, so the DIB rows
    // need no padding.
    EXPECT_EQ(d.attributes.dwImageSize, 2u * 12);
    EXPECT_EQ(d.parms.nCompression, 1);
    EXPECT_EQ(d.parms.nVersion, 1);
    EXPECT_FALSE(d.havePalette);
    EXPECT_EQ(d.extended.nTransparentIndex, -1);
    // The first file channel is red, byte 2 of the DIB's pixel; the first file row is the top.
    EXPECT_EQ(d.Pixel(0, 0), (std::vector<uint8_t>{200, 100, 0}));
    // 213 = 2 * 100 + 1 * 10 + 3 comes from the file's third channel, blue, and stands first in
    // the DIB pixel.
    EXPECT_EQ(d.Pixel(3, 1), (std::vector<uint8_t>{213, 113, 13}));
    EXPECT_TRUE(d.warnings.empty());
}

TEST(PsdDriver, HostFailuresEndTheRead) {
    const Bytes file = Build(RgbRaw());
    // The options come first, from a checked request; nothing is opened without them.
    SDecoded noOptions;
    Decode(file, noOptions, [](CTestHost& h) { h.Remove(&tSFILECALLBACKS::lpfnGetDecodeOptions); });
    EXPECT_EQ(noOptions.result, eErrInvalidParameter);
    EXPECT_TRUE(noOptions.calls.empty());
    SDecoded badRequest;
    // A request whose size field does not match is refused before any callback runs, which is why
    // the call list must stay empty.
    Decode(file, badRequest, [](CTestHost& h) { h.Table().dwSize = 347; });
    EXPECT_EQ(badRequest.result, eErrInvalidParameter);
    EXPECT_TRUE(badRequest.calls.empty());
    // A host that refuses the first attributes is told so, not given success.
    SDecoded refused;
    Decode(file, refused, [](CTestHost& h) {
        h.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
             [](SGraphicAttributes*) { return eErrUserAbort; });
    });
    EXPECT_EQ(refused.result, eErrUserAbort);
    // Ending early must still give back whatever the read had taken by then.
    EXPECT_EQ(refused.leaks, "");
    SDecoded report;
    Decode(file, report, [](CTestHost& h) {
        h.On(&tSFILECALLBACKS::lpfnPutDecodeReport,
             [](SDecodeReport*) { return eErrOutOfMemory; });
    });
    EXPECT_EQ(report.result, eErrOutOfMemory);
    // The report is the last delivery, so the host already holds the DIB when its error becomes
    // the result. A failed read therefore does not imply that no picture was handed over.
    EXPECT_TRUE(report.dib);
    SDecoded cancelled;
    Decode(file, cancelled, [](CTestHost& h) {
        // The cancel is counted in progress reports, so reporting is turned on in the request
        // first.
        h.Request().Status.m_bReport = 1;
        h.CancelAfterReports(1);
    });
    EXPECT_EQ(cancelled.result, eErrUserAbort);
    EXPECT_EQ(cancelled.leaks, "");
}

TEST(PsdComposite, EveryModeRawAndRunLength) {
    // 10 x 2 images: 2 bytes of bits per bitmap row.
    const uint32_t w = 10, h = 2;
    // The largest sample is 40 * 3 + 3 * 1 + 9 = 132, so nothing wraps. For bitmaps x counts bytes
    // of eight pixels, not pixels.
    auto value = [](uint32_t c, uint32_t y, uint32_t x) { return uint8_t(40 * c + 3 * y + x); };
    const struct {
        const char* what;
        uint16_t mode, depth, channels;
        bool rle;
        QuorErrorCode code;
        uint16_t bits;
    } cases[] = {
        {"grey raw", 1, 8, 1, false, eErrNone, 8},     {"grey RLE", 1, 8, 1, true, eErrNone, 8},
        {"indexed raw", 2, 8, 1, false, eErrNone, 8},  {"RGB RLE", 3, 8, 3, true, eErrNone, 24},
        {"CMYK RLE", 4, 8, 4, true, eErrNone, 24},     {"CMYK raw", 4, 8, 4, false, eErrPsdUnsupportedLayout, 0},
        {"bitmap raw", 0, 1, 1, false, eErrNone, 1},   {"bitmap RLE", 0, 1, 1, true, eErrNone, 1},
        {"bitmap at 8 bits", 0, 8, 1, false, eErrPsdUnsupportedLayout, 0},
    };
    for (const auto& c : cases) {
        SPsdSpec s;
        s.mode = c.mode;
        s.depth = c.depth;
        s.channels = c.channels;
        s.width = w;
        s.height = h;
        // Ten one-bit pixels need 2 bytes, the last six bits being unused. The 2 is fixed for this
        // width and has to change with w.
        const uint32_t rowBytes = c.depth == 1 ? 2 : w;
        Bytes raw = RawChannels(c.channels, rowBytes, h, value);
        if (c.mode == 2) {
            for (int i = 0; i < 768; ++i) s.colorMode.push_back(uint8_t(i * 7));
        }
        if (c.rle) {
            s.compression = 1;
            Bytes table, data;
            // Rows are counted channel after channel, so the table has channels * h entries: 8 for
            // CMYK. All byte counts go ahead of all packets, hence the two buffers joined after
            // the loop.
            for (uint32_t r = 0; r < c.channels * h; ++r) {
                // Each row as one literal packet.
                Put16(table, rowBytes + 1);
                // A literal packet's header is its length minus one: a row of 10 bytes gets header
                // 9 and a table entry of 11.
                data.push_back(uint8_t(rowBytes - 1));
                data.insert(data.end(), raw.begin() + r * rowBytes, raw.begin() + (r + 1) * rowBytes);
            }
            s.image = table;
            Append(s.image, data);
        } else {
            s.image = raw;
        }
        SDecoded d;
        Decode(Build(s), d);
        ASSERT_EQ(d.result, c.code) << c.what;
        EXPECT_EQ(d.leaks, "") << c.what;
        // A refused layout has delivered no DIB to look at.
        if (c.code != eErrNone) continue;
        // CMYK is handed over as 24-bit RGB, so its four channels become three bytes per pixel.
        EXPECT_EQ(d.Header().biBitCount, c.bits) << c.what;
        EXPECT_EQ(d.parms.nCompression, c.rle ? 8 : 1) << c.what;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                std::vector<uint8_t> expected;
                // Bits run from the highest down. Pixel (9, 0) is bit 6 of byte 1, whose value is
                // 1; that bit is clear, so entry 1, white, is expected.
                if (c.mode == 0) {
                    // A set bit of the file is black, entry 0.
                    expected = {uint8_t(((value(0, y, x / 8) >> (7 - x % 8)) & 1) ^ 1)};
                } else if (c.mode == 4) {
                    // Inks stored as 255 minus the amount; red = (1 - c)(1 - k).
                    auto channel = [&](uint32_t ink) {
                        // On the stored bytes this comes to ink * black / 255. At pixel (0, 0)
                        // black is 120 and the inks are 0, 40 and 80, giving red 0, green 19 and
                        // blue 38.
                        const double k = 1 - value(3, y, x) / 255.0, amount = 1 - value(ink, y, x) / 255.0;
                        return uint8_t(std::lround((1 - std::min(1.0, amount * (1 - k) + k)) * 255));
                    };
                    expected = {channel(2), channel(1), channel(0)};
                } else if (c.channels == 3) {
                    expected = {value(2, y, x), value(1, y, x), value(0, y, x)};
                } else {
                    expected = {value(0, y, x)};
                }
                const std::vector<uint8_t> got = d.Pixel(int(x), int(y));
                // The sizes must agree before the loop below, which indexes both vectors by the
                // length of one. CMYK may differ by one step of rounding; the other modes must
                // match exactly.
                ASSERT_EQ(got.size(), expected.size()) << c.what;
                for (size_t i = 0; i < got.size(); ++i)
                    EXPECT_NEAR(got[i], expected[i], c.mode == 4 ? 1 : 0) << c.what << " at " << x << "," << y;
            }
        const std::vector<uint8_t> table = d.Table();
        if (c.mode == 1) {
            ASSERT_EQ(d.paletteEntries, 256u);
            // Table entries are four bytes each, blue first. A grey file brings no table of its
            // own, so the expected one is a ramp with entry i holding i.
            EXPECT_EQ(table[4 * 200], 200);
        }
        if (c.mode == 2) {
            // Red = byte i, green = byte 256 + i, blue = byte 512 + i.
            EXPECT_EQ(d.paletteEntries, 256u);
            EXPECT_EQ(table[4 * 3 + 2], uint8_t(3 * 7));
            EXPECT_EQ(table[4 * 3 + 1], uint8_t(259 * 7));
            EXPECT_EQ(table[4 * 3], uint8_t(515 * 7));
            // With all 768 bytes present the host's palette and the DIB's table agree; the short
            // table in the next test makes them differ.
            EXPECT_EQ(d.palette, table);
        }
        if (c.mode == 0) {
            // Entry 0 is black and entry 1 white, which is why the expected bitmap pixels above
            // are the file's bits inverted.
            EXPECT_EQ(table, (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0})) << c.what;
        }
    }
}

TEST(PsdComposite, ShortIndexedTableAndExtraChannels) {
    // An indexed file with 6 bytes of colour data: the host's palette has two
    // entries; the composite's table takes red, green and blue at 0, 256 and
    // 512, and what the data does not reach is 0.
    SPsdSpec s;
    s.mode = 2;
    // One plane of indices and two extra channels, which are delivered as alpha channels.
    s.channels = 3;
    s.width = 3;
    s.height = 1;
    s.colorMode = {10, 20, 30, 40, 50, 60};
    // The names are length-prefixed: "one", an empty name and "three". With two extra channels the
    // third name has no channel and is not delivered, while the empty one keeps its place.
    s.resources = Resource(1006, {3, 'o', 'n', 'e', 0, 5, 't', 'h', 'r', 'e', 'e'});
    s.image = {0, 1, 2, 7, 8, 9, 4, 5, 6};
    SDecoded d;
    Decode(Build(s), d);
    ASSERT_EQ(d.result, eErrNone);
    EXPECT_EQ(d.paletteEntries, 2u);
    // Six bytes make two entries, split into planes of two: reds 10 and 20, greens 30 and 40,
    // blues 50 and 60.
    EXPECT_EQ(d.palette, (std::vector<uint8_t>{50, 30, 10, 0, 60, 40, 20, 0}));
    const std::vector<uint8_t> table = d.Table();
    // With planes 256 bytes apart, all six bytes fall into red, so the first three entries are 10,
    // 20 and 30 in red alone.
    EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + 12),
              (std::vector<uint8_t>{0, 0, 10, 0, 0, 0, 20, 0, 0, 0, 30, 0}));
    EXPECT_EQ(d.alphaNames, (std::vector<std::string>{"one", ""}));
    EXPECT_EQ(d.alphaPixels, (std::vector<std::vector<uint8_t>>{{7, 8, 9}, {4, 5, 6}}));
    // The channel count is announced ahead of the channels; exactly eight calls follow it.
    EXPECT_EQ(d.calls[d.calls.size() - 9], "lpfnSetAlphaChannelCount");

    // A host that wants no alpha channels leaves them unread.
    SDecoded none;
    Decode(Build(s), none, [](CTestHost& h) { h.SetAnswer(&tSFILECALLBACKS::lpfnWantAlphaChannels, false); });
    ASSERT_EQ(none.result, eErrNone);
    EXPECT_TRUE(none.alphaNames.empty());
}

// A header h below 128 copies h + 1 bytes, one above 128 repeats the next byte 257 - h times, and
// 128 does nothing. In the second case 0x01 copies 1 and 2, and 0xFF gives 3 twice.
TEST(PsdComposite, RunLengthRows) {
    // Width 4, one grey channel, two rows: each case gives row 0's packets; row 1 is always 4 x 9.
    const struct {
        const char* what;
        Bytes row0;
        std::vector<uint8_t> expected;
        bool cut;
    } cases[] = {
        {"exact", Repeat(5, 4), {5, 5, 5, 5}, false},
        {"no-op header", {128, 0x01, 1, 2, 0xFF, 3}, {1, 2, 3, 3}, false},
        {"repeat past the row", Repeat(6, 100), {6, 6, 6, 6}, true},
        {"literal past the row", {5, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}, true},
    };
    for (const auto& c : cases) {
        SPsdSpec s;
        s.mode = 1;
        s.channels = 1;
        s.width = 4;
        s.height = 2;
        s.compression = 1;
        // The table counts packet bytes, not pixels: 6 for the no-op case and 7 for the long
        // literal.
        Put16(s.image, uint32_t(c.row0.size()));
        Put16(s.image, 2);
        Append(s.image, c.row0);
        Append(s.image, Repeat(9, 4));
        SDecoded d;
        Decode(Build(s), d);
        ASSERT_EQ(d.result, eErrNone) << c.what;
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(d.Pixel(x, 0)[0], c.expected[x]) << c.what;
            // Row 1 must come out whole even when row 0's packets overrun: the surplus is dropped
            // and neither spills into the next row nor shifts where its data begins.
            EXPECT_EQ(d.Pixel(x, 1)[0], 9) << c.what;
        }
        // An overlong row is cut and reported once as damage, without failing the read.
        EXPECT_EQ(d.warnings, c.cut ? std::vector<uint32_t>{eWarnDamagedData} : std::vector<uint32_t>{}) << c.what;
    }
}

TEST(PsdHostile, LengthsPastTheirSectionOrFile) {
    auto withImage = [](SPsdSpec s) { return Build(s); };
    const struct {
        const char* what;
        std::function<Bytes()> file;
        QuorErrorCode expected;
    } cases[] = {
        {"colour-mode length past the file",
         [&] {
             Bytes f = withImage(RgbRaw());
             // The header takes 26 bytes. Three section lengths of four bytes follow at 26, 30 and
             // 34, high byte first. These offsets hold only while the sections are empty, as
             // RgbRaw leaves them.
             f[26] = 0x7F;
             return f;
         },
         eErrFileRead},
        {"resource length past the file",
         [&] {
             Bytes f = withImage(RgbRaw());
             f[30] = 0xFF;
             return f;
         },
         eErrFileRead},
        {"layer length past the file",
         [&] {
             Bytes f = withImage(RgbRaw());
             f[34] = 0xFF;
             return f;
         },
         eErrFileRead},
        {"raw rows cut short",
         [&] {
             Bytes f = withImage(RgbRaw());
             f.resize(f.size() - 1);
             return f;
         },
         eErrFileRead},
        {"row table past the file",
         [&] {
             SPsdSpec s = RgbRaw();
             s.compression = 1;
             // Three channels of two rows need a table of six entries, 12 bytes; only one entry is
             // present.
             s.image = {0, 2};
             return withImage(s);
         },
         eErrFileRead},
        {"row lengths adding up past the file",
         [&] {
             SPsdSpec s = RgbRaw();
             s.compression = 1;
             s.image.clear();
             // The six counts add up to 393210 bytes against 12 bytes of packets. The packets
             // themselves are well formed, so it is the sum that is refused, and as invalid data,
             // not as a failed read.
             for (int i = 0; i < 6; ++i) Put16(s.image, 0xFFFF);
             for (int i = 0; i < 6; ++i) Append(s.image, Repeat(1, 4));
             return withImage(s);
         },
         eErrPsdInvalid},
        {"zip-coded data",
         [&] {
             SPsdSpec s = RgbRaw();
             s.compression = 2;
             return withImage(s);
         },
         eErrPsdUnsupportedLayout},
        {"run-length data ending inside a row",
         [&] {
             SPsdSpec s = RgbRaw();
             s.compression = 1;
             s.image.clear();
             // Counts of zero cannot add up past the file, so this case gets beyond the sum. The
             // lone data byte is a repeat header with no value after it.
             for (int i = 0; i < 6; ++i) Put16(s.image, 0);
             s.image.push_back(0x83);
             return withImage(s);
         },
         eErrFileRead},
        {"alpha name past its resource",
         [&] {
             SPsdSpec s = RgbRaw();
             s.channels = 4;
             // The fourth plane is supplied so that the image is complete and only the name is at
             // fault: it claims 9 characters and has 2.
             s.image = RawChannels(4, 4, 2, [](uint32_t, uint32_t, uint32_t) { return uint8_t(1); });
             s.resources = Resource(1006, {9, 'a', 'b'});
             return withImage(s);
         },
         eErrPsdInvalid},
        {"a 1005 of 14 bytes",
         [&] {
             SPsdSpec s = RgbRaw();
             s.resources = Resource(1005, Bytes(14, 0));
             return withImage(s);
         },
         eErrInvalidParameter},
        {"a large image its file cannot fill",
         [&] {
             SPsdSpec s;
             s.width = s.height = 30000;
             s.compression = 1;
             // The row table is complete, 180000 bytes of zero counts, but no packet follows. The
             // 24-bit picture would take 2.7 GB, more than a signed 32-bit size holds.
             s.image.assign(3 * 30000 * 2, 0);
             return withImage(s);
         },
         eErrFileRead},
    };
    for (const auto& c : cases) {
        SDecoded d;
        Decode(c.file(), d);
        EXPECT_EQ(d.result, c.expected) << c.what;
        // None of these files may hand the host a partly filled picture.
        EXPECT_FALSE(d.dib) << c.what;
        EXPECT_EQ(d.leaks, "") << c.what;
    }
}

TEST(PsdResources, ByteExactCases) {
    // Link sets by first appearance.
    {
        // The words are 5, 0, 5 and 9. Sets are renumbered from 1 as they first appear and 0 stays
        // unlinked, giving 1, 0, 1, 2. The odd ninth byte is ignored.
        const Bytes block = Resource(1026, {0, 5, 0, 0, 0, 5, 0, 9, 7});
        psd::SPsdResourceState state;
        psd::ReadPsdResources(block.data(), uint32_t(block.size()), state, nullptr, 0, nullptr);
        EXPECT_EQ(state.linkSets, (std::vector<uint16_t>{1, 0, 1, 2}));
    }
    // A resource with an odd size, a name of 255 characters, a foreign signature.
    {
        // Three bytes of data are followed by a pad byte; a walk that missed it would not find the
        // next block. The value is the first word, 3.
        Bytes blocks = Resource(1024, {0, 3, 1});
        Append(blocks, Resource(1046, {0, 200}, std::string(255, 'n')));
        Bytes foreign = Resource(1047, {0, 7});
        // Changing the first signature byte must not stop the block from being read: index 7 is
        // still expected, with no damage noted.
        foreign[0] = 'M';
        Append(blocks, foreign);
        psd::SPsdResourceState state;
        psd::ReadPsdResources(blocks.data(), uint32_t(blocks.size()), state, nullptr, 0, nullptr);
        EXPECT_EQ(state.wActiveLayer, 3);
        EXPECT_EQ(state.nColors, 200u);
        EXPECT_EQ(state.extended.nTransparentIndex, 7);
        EXPECT_FALSE(state.bDamaged);
    }
    // Sizes a word does not fit, and guides that claim more than they hold, are passed over.
    {
        Bytes blocks = Resource(1046, {9});
        Append(blocks, Resource(1047, {1, 2, 3, 4, 5}));
        Bytes guides;
        Put32(guides, 1);
        Put32(guides, 0);
        Put32(guides, 0);
        // So many guides of five bytes each would need over 21 GB, and the product does not fit in
        // 32 bits, so the count has to be checked without letting it wrap.
        Put32(guides, 0xFFFFFFFF);
        Append(blocks, Resource(1032, guides));
        psd::SPsdResourceState state;
        psd::ReadPsdResources(blocks.data(), uint32_t(blocks.size()), state, nullptr, 0, nullptr);
        EXPECT_EQ(state.nColors, 0u);
        EXPECT_EQ(state.extended.nTransparentIndex, -1);
        EXPECT_FALSE(state.guides);
    }
    // A block running past its section ends the walk, keeping what came before.
    {
        Bytes blocks = Resource(1024, {0, 4});
        Bytes tail = Resource(1046, {0, 9});
        // With an empty name the size field lies at bytes 8 to 11, so this turns a size of 2 into
        // 0x00400002, far past the end of the section.
        tail[9] = 0x40;
        Append(blocks, tail);
        psd::SPsdResourceState state;
        psd::ReadPsdResources(blocks.data(), uint32_t(blocks.size()), state, nullptr, 0, nullptr);
        EXPECT_EQ(state.wActiveLayer, 4);
        EXPECT_EQ(state.nColors, 0u);
        EXPECT_TRUE(state.bDamaged);
        // The image is still shown, with the damage said.
        SPsdSpec s = RgbRaw();
        s.resources = blocks;
        SDecoded d;
        Decode(Build(s), d);
        EXPECT_EQ(d.result, eErrNone);
        EXPECT_TRUE(d.dib);
        EXPECT_EQ(d.warnings, std::vector<uint32_t>{eWarnDamagedData});
        // Warning mode 0 refuses the damaged picture; any mode but 0 and 1 passes the damage over.
        for (const uint32_t mode : {0u, 2u}) {
            SDecoded plain;
            Decode(Build(s), plain, [mode](kff_test::CTestHost& h) {
                // The warning mode is the host's choice, made in the options callback before
                // anything is read. Neither mode tried here delivers a warning: one fails the
                // read, the other stays silent.
                h.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [mode](SDecodeReport* r) {
                         r->nWarningMode = mode;
                         return CErrorAutoThrow();
                     });
            });
            EXPECT_EQ(plain.result, mode == 0 ? eErrFileRead : eErrNone) << mode;
            EXPECT_EQ(bool(plain.dib), mode != 0) << mode;
            EXPECT_TRUE(plain.warnings.empty()) << mode;
        }
    }
}

TEST(PsdResources, GuidesAndTextsReachTheHost) {
    Bytes guides;
    Put32(guides, 1);
    Put32(guides, 576);
    Put32(guides, 576);
    Put32(guides, 2);
    // Positions are in 32nds of a pixel: 3200 becomes 100 and 6400 becomes 200. The direction byte
    // reaches the host inverted, 0 as 1 and 1 as 0.
    Put32(guides, 3200);
    guides.push_back(0);
    Put32(guides, 6400);
    guides.push_back(1);
    // A dataset is 0x1C, record 2, its number and a 16-bit length. This one of 300 characters is
    // longer than the title field holds, so the host gets the first 255.
    Bytes iptc = {0x1C, 0x02, 105};
    Put16(iptc, 300);
    iptc.insert(iptc.end(), 300, 'h');
    const std::string date = "20061231";
    Append(iptc, {0x1C, 0x02, 55, 0, 8});
    iptc.insert(iptc.end(), date.begin(), date.end());
    Append(iptc, {0x1C, 0x02, 80, 0, 3, 'B', 'o', 'b'});
    // A dataset cut by the end of its resource keeps what is there.
    Append(iptc, {0x1C, 0x02, 116, 0, 50, 'C', '1'});
    SPsdSpec s = RgbRaw();
    s.resources = Resource(1032, guides);
    Append(s.resources, Resource(1028, iptc));
    SDecoded d;
    Decode(Build(s), d);
    ASSERT_EQ(d.result, eErrNone);
    ASSERT_EQ(d.guides.size(), 2u);
    EXPECT_EQ(d.guides[0].dwValue1, 100u);
    EXPECT_EQ(d.guides[0].dwValue2, 1u);
    EXPECT_EQ(d.guides[1].dwValue1, 200u);
    EXPECT_EQ(d.guides[1].dwValue2, 0u);
    EXPECT_EQ(d.extended.nExtEntryCount, 2u);
    EXPECT_EQ(std::string(d.creator.szTitle), std::string(255, 'h'));
    EXPECT_EQ(std::string(d.creator.szArtist), "Bob");
    EXPECT_EQ(std::string(d.creator.szCopyright), "C1");
    // The date carries no time and is expected as local noon. Years count from 1900 and months
    // from 0, and the -1 lets mktime settle daylight saving, so the test works in any time zone.
    std::tm noon{};
    noon.tm_year = 106;
    noon.tm_mon = 11;
    noon.tm_mday = 31;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    EXPECT_EQ(d.creator.tCreated, uint32_t(std::mktime(&noon)));

    SDecoded undated;
    Decode(Build(RgbRaw()), undated);
    // A file without a date must give 0, not a leftover or the current time.
    EXPECT_EQ(undated.creator.tCreated, 0u);
}
