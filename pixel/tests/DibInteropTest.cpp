// Packed DIBs against independent BMP readers and writers: every DIB made
// here opens in Pillow and ImageMagick with the same pixels, and BMPs that
// ImageMagick and netpbm write normalise to the pixels Pillow decodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pixel/DibIterator.h"
#include "pixel/PackedDib.h"
#include "pixel/RowIterator.h"
#include "pixel/tests/DibTestSupport.h"
#include "pixel/tests/PixelTestSupport.h"
#include "platform/bytes/ByteOrder.h"
#include "tests/support/Tools.h"

namespace {

using namespace pixel_test;
using kff_test::CTempDir;

// Fixture that sets a DIB's pixels against two outside decoders. Files go into one temporary
// directory, and their paths are put between single quotes in shell commands, so a file name
// chosen here must not contain a quote itself.
class DibInterop : public CNoLeakTest {
protected:
    // RGB rows, top row first, as Pillow decodes the file.
    std::vector<uint8_t> PillowRGB(const std::string& path) {
        // The pixels travel as hex text, two digits a byte, so text output cannot alter a byte
        // value. A 13 x 7 picture gives 273 bytes and so 546 digits. Error text is thrown away; a
        // decode that fails shows up as a result of the wrong size.
        const std::string hex =
            kff_test::RunToolCapture(std::string(kff_test::kPython) +
                                     " -c \"import sys; from PIL import Image; "
                                     "sys.stdout.write(Image.open(sys.argv[1]).convert('RGB').tobytes().hex())\" '" +
                                     path + "' 2>/dev/null");
        std::vector<uint8_t> bytes;
        // Takes two digits at a time and ignores a single left-over digit; empty output gives an
        // empty vector.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    }
    std::vector<uint8_t> ConvertRGB(const std::string& path) {
        // Dropping alpha and forcing 8 bits a sample gives bare R, G, B bytes in the same order as
        // Pillow's, so both results compare directly with one expected vector.
        const std::string raw = kff_test::RunToolCapture(std::string(kff_test::kConvert) + " '" + path +
                                                         "' -alpha off -depth 8 rgb:- 2>/dev/null");
        return std::vector<uint8_t>(raw.begin(), raw.end());
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = m_dir.File(name);
        // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in
        // a function that returns a path.
        EXPECT_TRUE(kff_test::WriteBytes(path, bytes));
        return path;
    }
    // A packed DIB given a file header opens in both decoders with the pixels it holds.
    void ExpectBothDecoders(const std::string& name, const std::vector<uint8_t>& dib) {
        SCOPED_TRACE(name);
        const std::string path = Write(name + ".bmp", BmpFile(dib));
        const std::vector<uint8_t> expected = DecodeDibRGB(dib);
        // Guards the two comparisons below. If the decode came out empty and a tool also failed
        // and printed nothing, the two empty vectors would compare equal.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(PillowRGB(path), expected);
        EXPECT_EQ(ConvertRGB(path), expected);
    }
    // A tool's BMP without its file header.
    static std::vector<uint8_t> Strip(const std::vector<uint8_t>& file) {
        // The BMP file header is 14 bytes long, and what follows it is the packed DIB. A file of
        // 14 bytes or fewer gives an empty vector, which the callers' size or field checks then
        // have to catch.
        return file.size() > 14 ? std::vector<uint8_t>(file.begin() + 14, file.end()) : std::vector<uint8_t>();
    }
    // Runs FixDib on a fresh block and returns the bytes of its result. The three masks are passed
    // on in the order red, green, blue; they stay 0 unless the DIB is a bit-field one that does
    // not store its own.
    std::vector<uint8_t> Normalised(const std::vector<uint8_t>& dib, DWORD r = 0, DWORD g = 0, DWORD b = 0) {
        QmmHandle block = BlockFromBytes(dib);
        QmmHandle out;
        EXPECT_FALSE(FixDib(block, &out, r, g, b));
        return BytesOfBlock(out);
    }
    // A 13 x 7 PPM of random colours, `colours` of them at most (0: any).
    std::string Picture(int colours) {
        // The colour limit is part of the name, so pictures with different limits do not overwrite
        // each other. The fixed seed makes repeated calls with one limit write the same picture
        // again.
        const std::string path = m_dir.File("in" + std::to_string(colours) + ".ppm");
        // Quantising yields a palette image, which is turned back to RGB before it is saved as
        // PPM. The random pixels are drawn first, so each limit reduces the same 91 pixels.
        const std::string quantise = colours ? ".quantize(" + std::to_string(colours) + ").convert('RGB')" : "";
        kff_test::RunTool(std::string(kff_test::kPython) +
                          " -c \"import random; from PIL import Image; random.seed(5); im = Image.new('RGB', (13, 7)); "
                          "im.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) "
                          "for _ in range(91)]); im" +
                          quantise + ".save('" + path + "')\"");
        return path;
    }

    CTempDir m_dir;
};

// ---------------------------------------------------------------------------
// DIBs made here

TEST_F(DibInterop, ImagesOfEveryDepthOpenInBothDecoders) {
    for (EPixelFormat format : {ePixelIndexed1, ePixelIndexed4, ePixelIndexed8, ePixelRGB24, ePixelRGBA32}) {
        const int bits = GetFormatBitsPerPixel(format);
        std::vector<RGBQUAD> palette(256);
        const std::vector<uint8_t> colours = RandomBytes(1024, uint32_t(bits));
        std::memcpy(palette.data(), colours.data(), 1024);
        // The random bytes also filled the fourth byte of each entry, which is reserved in a BMP
        // colour table and is set back to 0.
        for (RGBQUAD& q : palette) q.rgbReserved = 0;
        CDibIterator it;
        ASSERT_FALSE(it.Create(13, 7, format, nullptr, palette.data(), -1));
        for (int row = 0; row < 7; ++row) {
            BYTE* p = nullptr;
            ASSERT_FALSE(it.GetRow(&p, row));
            // Fills the bytes that hold pixels and leaves the padding alone: 13 pixels take 2
            // bytes at 1 bit, 7 at 4 bits and 39 at 24 bits. The seed differs for each depth and
            // row, so swapped rows would show.
            const std::vector<uint8_t> bytes = RandomBytes((size_t(bits) * 13 + 7) / 8, uint32_t(100 * bits + row));
            std::memcpy(p, bytes.data(), bytes.size());
            if (format == ePixelRGBA32)
                for (int i = 0; i < 13; ++i) p[4 * i + 3] = 0;  // BI_RGB: the fourth byte is not alpha
            it.ReleaseRow(row);
        }
        ExpectBothDecoders("depth" + std::to_string(bits), BytesOfBlock(it.m_pBlock));
    }

    QmmHandle block;
    const CColorRef fill(10, 200, 30, 255);
    // The helper takes its expected pixels from the block itself, so these two cases prove that
    // the decoders agree with the block, not that it holds the fill colour.
    ASSERT_FALSE(NewDib(&block, 9, 4, 4, false, &fill, nullptr, 16));
    ExpectBothDecoders("newdib4", BytesOfBlock(block));
    ASSERT_FALSE(NewDib(&block, 9, 4, 8, true, &fill, nullptr, 256));
    ExpectBothDecoders("newdibgrey", BytesOfBlock(block));
}

TEST_F(DibInterop, NormalisedExpandedAndExportedDibsOpenInBothDecoders) {
    // 5-6-5 to 24 bits.
    SDibSpec s;
    // Five 16-bit pixels take 10 bytes, padded to 12, hence the 12 * 3 random bytes below. The
    // negative height stores the top row first.
    s.width = 5;
    s.height = -3;
    s.bits = 16;
    s.compression = BI_BITFIELDS;
    std::vector<uint8_t> dib = DibBytes(s, {}, {});
    // DibBytes was given no table and no pixels, so the masks land right behind the 40-byte
    // header, where a BI_BITFIELDS DIB keeps them, in the order red, green, blue. The pixels must
    // be appended after them.
    for (uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu}) AppendLE32(dib, mask);
    const std::vector<uint8_t> pixels = RandomBytes(12 * 3, 77);
    dib.insert(dib.end(), pixels.begin(), pixels.end());
    ExpectBothDecoders("fixed565", Normalised(dib));

    // RLE8 expanded.
    SDibSpec r;
    r.width = 6;
    r.height = 3;
    r.bits = 8;
    r.compression = BI_RLE8;
    r.clrUsed = 4;
    const std::vector<RGBQUAD> four = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    // The first line comes out as 1 1 1 2 3 1: a run of three, then an absolute run of three whose
    // trailing 0 pads it to an even length. The height is positive, so this is the bottom row of
    // the picture.
    QmmHandle rle = BlockFromBytes(DibBytes(r, four, {0x03, 0x01, 0x00, 0x03, 2,    3,    1,    0,    0x00, 0x00,
                                                      0x06, 0x02, 0x00, 0x02, 0x01, 0x01, 0x02, 0x03, 0x00, 0x01}));
    QmmHandle expanded;
    ASSERT_FALSE(ExpandRleDib(nullptr, rle, &expanded));
    ExpectBothDecoders("expanded", BytesOfBlock(expanded));

    // The banded buffer's packed DIBs.
    for (EPixelFormat format : {ePixelIndexed1, ePixelGrey8, ePixelRGB24, ePixelRGBA64}) {
        CRowIterator rows;
        ASSERT_FALSE(rows.Create(11, 5, format));
        for (int row = 0; row < 5; ++row) {
            BYTE* p = nullptr;
            ASSERT_FALSE(rows.GetRow(&p, row));
            const size_t bytes = (size_t(rows.GetBitsPerPixel()) * 11 + 7) / 8;
            const std::vector<uint8_t> random = RandomBytes(bytes, uint32_t(format * 10 + row));
            std::memcpy(p, random.data(), bytes);
            // A pixel is eight bytes here, and byte 7 is the high byte of its fourth 16-bit value.
            // It is cleared for the same reason as the fourth byte of the 32-bit pixels in the
            // depth test.
            if (format == ePixelRGBA64)
                for (int i = 0; i < 11; ++i) p[8 * i + 7] = 0;
            rows.ReleaseRow(row);
        }
        CComQIPtr<IBinAccessor> out;
        ASSERT_FALSE(rows.ExportToDibHandle(&out));
        ExpectBothDecoders("rows" + std::to_string(format), BytesOfBlock(out));
    }

    // A contiguous view's bits with its own header and palette.
    CDibIterator colour;
    ASSERT_FALSE(colour.CreateRGBA32(10, 6));
    for (int row = 0; row < 6; ++row) {
        const std::vector<uint8_t> random = RandomBytes(40, uint32_t(300 + row));
        // Writes straight into the stored rows. The stride carries its own sign, so stepping from
        // the top row works for either row order. The fourth bytes stay random here because the
        // view below reads three bytes a pixel.
        std::memcpy(colour.m_oPixels.pTopRow + row * colour.m_oPixels.nStride, random.data(), 40);
    }
    // The view is made from a plain pointer into this block, so the lock has to be held until the
    // view has been freed at the end of the test.
    void* base = _QMM_GlobalLock(colour.m_pBlock, 0, 0, QMM_HERE);
    CDibIterator view;
    // Right and bottom are exclusive: columns 2 to 8 and rows 1 to 4 give 7 x 4 pixels, the limits
    // of the loops below.
    ASSERT_FALSE(view.CreateFromPackedDib(static_cast<BITMAPINFOHEADER*>(base), RECT{2, 1, 9, 5}, 0, 0, ePixelNone));
    ASSERT_FALSE(view.SetAccessPixelFormat(ePixelRGB24, eAccessRead));
    CComQIPtr<IBinAccessor> bits;
    ASSERT_FALSE(view.ExportBits(&bits));
    BITMAPINFOHEADER header;
    view.GetBitmapInfoHeader(&header);
    // Header and exported bits joined make a complete packed DIB, because 24-bit pixels need no
    // colour table between the two.
    std::vector<uint8_t> exported(sizeof header);
    std::memcpy(exported.data(), &header, sizeof header);
    const std::vector<uint8_t> rowsBytes = BytesOfBlock(bits);
    exported.insert(exported.end(), rowsBytes.begin(), rowsBytes.end());
    std::vector<uint8_t> expected;
    for (int row = 0; row < 4; ++row) {
        BYTE* p = nullptr;
        ASSERT_FALSE(view.GetRow(&p, row));
        // The view hands out blue, green, red; the expected bytes are red, green, blue. The row is
        // turned round pixel by pixel.
        for (int i = 0; i < 7; ++i) expected.insert(expected.end(), {p[3 * i + 2], p[3 * i + 1], p[3 * i]});
        view.ReleaseRow(row);
    }
    // Ties the export to the rows of the view. The helper on the next line would not notice a
    // wrong export, since it takes its expected pixels from the exported bytes.
    EXPECT_EQ(DecodeDibRGB(exported), expected);
    ExpectBothDecoders("exported", exported);
    // The view goes before the unlock, because its rows point into the locked memory.
    view.FreeStorage();
    _QMM_GlobalUnlock(colour.m_pBlock, 0, 0, QMM_HERE);
}

// ---------------------------------------------------------------------------
// BMPs written by the tools

TEST_F(DibInterop, ToolBmpsNormaliseToThePixelsPillowDecodes) {
    // One tool run with the depth and compression its file must have. Both are asserted, so a tool
    // that chose another form stops the test instead of quietly exercising a different path.
    struct SCase {
        const char* name;
        std::string command;  // writes the file named by {out}
        int bits;
        uint32_t compression;
    } cases[] = {
        {"ImageMagick RLE8",
         std::string(kff_test::kConvert) + " '" + Picture(0) + "' -colors 200 -compress RLE BMP3:{out}", 8, BI_RLE8},
        {"ImageMagick 4 bits", std::string(kff_test::kConvert) + " '" + Picture(0) + "' -colors 16 BMP3:{out}", 4, 0},
        {"ImageMagick 24 bits", std::string(kff_test::kConvert) + " '" + Picture(0) + "' BMP3:{out}", 24, 0},
        {"ppmtobmp 1", "ppmtobmp -bpp 1 '" + Picture(2) + "' > {out} 2>/dev/null", 1, 0},
        {"ppmtobmp 4", "ppmtobmp -bpp 4 '" + Picture(16) + "' > {out} 2>/dev/null", 4, 0},
        {"ppmtobmp 8", "ppmtobmp -bpp 8 '" + Picture(16) + "' > {out} 2>/dev/null", 8, 0},
        {"ppmtobmp 24", "ppmtobmp -bpp 24 '" + Picture(0) + "' > {out} 2>/dev/null", 24, 0},
    };
    int n = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.File("tool" + std::to_string(n++) + ".bmp");
        std::string command = c.command;
        // The 5 is the length of {out}. The quotes round the path are added here, so the command
        // texts leave them out.
        command.replace(command.find("{out}"), 5, "'" + path + "'");
        ASSERT_EQ(kff_test::RunTool(command), 0);
        const std::vector<uint8_t> dib = Strip(kff_test::ReadBytes(path));
        // The fields read next, the bit count at offset 14 and the compression at 16, lie inside
        // the 40-byte header, so its presence is checked first.
        ASSERT_GE(dib.size(), 40u);
        ASSERT_EQ(GetU16(dib, 14), uint32_t(c.bits));
        ASSERT_EQ(GetU32(dib, 16), c.compression);
        const std::vector<uint8_t> pillow = PillowRGB(path);
        ASSERT_EQ(pillow.size(), 13u * 7u * 3u);
        const std::vector<uint8_t> fixed = Normalised(dib);
        EXPECT_EQ(DecodeDibRGB(fixed), pillow);
        // A run-length file is checked twice: once through the normalisation above, and once by
        // calling the expansion directly.
        if (c.compression == BI_RLE8) {
            QmmHandle source = BlockFromBytes(dib);
            QmmHandle out;
            ASSERT_FALSE(ExpandRleDib(nullptr, source, &out));
            EXPECT_EQ(DecodeDibRGB(BytesOfBlock(out)), pillow);
        }
        if (c.bits == 1) {
            // The same file with its table the other way round and every bit inverted.
            std::vector<uint8_t> swapped = dib;
            // A 1-bit DIB has two 4-byte entries, at 40 and 44, and its pixels start at 48.
            // Swapping the entries and inverting all bits cancel out, so the picture stays the
            // same; the Pillow check below confirms that before our result is judged.
            for (int i = 0; i < 4; ++i) std::swap(swapped[size_t(40 + i)], swapped[size_t(44 + i)]);
            for (size_t i = 48; i < swapped.size(); ++i) swapped[i] = uint8_t(~swapped[i]);
            const std::string other = Write("swapped.bmp", BmpFile(swapped));
            ASSERT_EQ(PillowRGB(other), pillow);
            const std::vector<uint8_t> fixedSwapped = Normalised(swapped);
            // The normal form puts the two colours in a fixed order: whichever way round the file
            // had them, the first byte of entry 0 is not above that of entry 1.
            EXPECT_LE(fixedSwapped[40], fixedSwapped[44]);
            EXPECT_EQ(DecodeDibRGB(fixedSwapped), pillow);
        }
    }
}

TEST_F(DibInterop, SixteenBitBmpsOfImageMagick) {
    struct SCase {
        const char* subtype;
        DWORD masks[3];
    } cases[] = {{"RGB565", {0xF800, 0x07E0, 0x001F}}, {"RGB555", {0x7C00, 0x03E0, 0x001F}}};
    const std::string picture = Picture(0);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.subtype);
        // The full form carries its masks in a 124-byte header, which Pillow reads
        // and the normalisation refuses without touching it.
        const std::string full = m_dir.File(std::string(c.subtype) + ".bmp");
        ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " '" + picture +
                                    "' -define bmp:subtype=" + c.subtype + " '" + full + "'"),
                  0);
        const std::vector<uint8_t> v5 = Strip(kff_test::ReadBytes(full));
        ASSERT_EQ(GetU32(v5, 0), 124u);
        ASSERT_EQ(GetU16(v5, 14), 16u);
        const std::vector<uint8_t> pillow = PillowRGB(full);
        ASSERT_EQ(pillow.size(), 13u * 7u * 3u);
        QmmHandle block = BlockFromBytes(v5);
        QmmHandle out;
        EXPECT_EQ(FixDib(block, &out, 0, 0, 0), eErrInvalidParameter);
        // The refused block must still hold exactly the bytes it was made from.
        EXPECT_EQ(BytesOfBlock(block), v5);

        // The BMP3 form is a bit-field DIB without stored masks: the caller names them.
        const std::string short3 = m_dir.File(std::string(c.subtype) + "-3.bmp");
        ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " '" + picture +
                                    "' -define bmp:subtype=" + c.subtype + " 'BMP3:" + short3 + "'"),
                  0);
        const std::vector<uint8_t> dib = Strip(kff_test::ReadBytes(short3));
        ASSERT_EQ(GetU32(dib, 0), 40u);
        ASSERT_EQ(GetU32(dib, 16), BI_BITFIELDS);
        // Pillow scales 5 and 6 bits to 8 where the normal form repeats the top
        // bits (v << 3 | v >> 2): the two differ by at most 1.
        const std::vector<uint8_t> ours = DecodeDibRGB(Normalised(dib, c.masks[0], c.masks[1], c.masks[2]));
        ASSERT_EQ(ours.size(), pillow.size());
        for (size_t i = 0; i < ours.size(); ++i) ASSERT_LE(std::abs(int(ours[i]) - int(pillow[i])), 1) << i;
    }
}

TEST_F(DibInterop, RleFourExpandsAsPillowDecodesIt) {
    // No tool here writes RLE4: a hand-made stream of runs, absolute runs and
    // line ends. (The installed Pillow misreads deltas and odd absolute runs,
    // which the byte-exact fixtures cover.)
    SDibSpec s;
    s.width = 9;
    s.height = 4;
    s.bits = 4;
    s.compression = BI_RLE4;
    s.clrUsed = 16;
    std::vector<RGBQUAD> table(16);
    // The 16 colours all differ, so one wrong index changes the decoded pixels. Entry 1, for
    // example, is blue 16, green 247, red 5.
    for (int i = 0; i < 16; ++i) table[size_t(i)] = RGBQUAD{BYTE(i * 16), BYTE(255 - i * 8), BYTE(i * 5), 0};
    // Each line fills the width of 9 exactly. A run repeats its two nibbles in turn, and an
    // absolute run is padded to an even number of bytes: six pixels take three bytes and a zero,
    // four take two bytes and no padding. Row 0 is the bottom row of the picture.
    const std::vector<uint8_t> stream = {
        0x09, 0x1F,                          // row 0: 1 F 1 F 1 F 1 F 1
        0x00, 0x00,                          //
        0x00, 0x06, 0x23, 0x45, 0x67, 0x00,  // row 1: 2 3 4 5 6 7
        0x03, 0x88,                          //        8 8 8
        0x00, 0x00,                          //
        0x00, 0x04, 0x9A, 0xBC,              // row 2: 9 A B C
        0x05, 0xDE,                          //        D E D E D
        0x00, 0x00,                          //
        0x02, 0x12, 0x07, 0x34,              // row 3: 1 2 3 4 3 4 3 4 3
        0x00, 0x01,
    };
    // The length of a compressed image cannot be worked out from its width and height, so the
    // header has to state it.
    s.sizeImage = uint32_t(stream.size());
    const std::vector<uint8_t> dib = DibBytes(s, table, stream);
    const std::string path = Write("rle4.bmp", BmpFile(dib));
    const std::vector<uint8_t> pillow = PillowRGB(path);
    ASSERT_EQ(pillow.size(), 9u * 4u * 3u);
    QmmHandle source = BlockFromBytes(dib);
    QmmHandle out;
    ASSERT_FALSE(ExpandRleDib(nullptr, source, &out));
    EXPECT_EQ(DecodeDibRGB(BytesOfBlock(out)), pillow);
    EXPECT_EQ(DecodeDibRGB(Normalised(dib)), pillow);
}

}  // namespace
