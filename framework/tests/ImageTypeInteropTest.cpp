// Identification of files written by independent tools.
#include <gtest/gtest.h>

#include <string>

#include "framework/identify/FileFormats.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::CTempDir;
using kff_test::kConvert;
using kff_test::kPython;
using kff_test::RunTool;

// One file to produce and the answer expected for it. The words IN, BIT and OUT in the command are
// placeholders that the test replaces with real paths.
struct SToolCase {
    const char* name;
    std::string command;  // writes OUT from the PPM test image IN (and the PBM BIT)
    EQuorFileFormats expected;
};

TEST(ImageTypeInterop, FilesWrittenByOtherToolsAreRecognised) {
    CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string in = dir.File("in.ppm"), bit = dir.File("in.pbm");
    // Most tools read this colour image; the second one has only black and white, for the tools
    // that take bitmaps.
    ASSERT_EQ(RunTool(std::string(kConvert) + " -size 40x30 gradient:red-blue " + in), 0);
    ASSERT_EQ(RunTool(std::string(kConvert) + " -size 40x30 pattern:checkerboard -monochrome " + bit), 0);
    const std::string im = kConvert;
    const SToolCase cases[] = {
        {"bmp (ImageMagick)", im + " IN BMP3:OUT", eFormatBMP},
        {"bmp (netpbm)", "ppmtobmp IN > OUT", eFormatBMP},
        {"gif87a", im + " IN GIF87:OUT", eFormatGIF},
        {"gif89a", im + " IN GIF:OUT", eFormatGIF},
        {"iff", "ppmtoilbm IN > OUT", eFormatIFF},
        {"gem img", "pbmtogem BIT > OUT", eFormatIMG},
        {"jfif", "cjpeg IN > OUT", eFormatJPEG},
        {"msp (Pillow)", std::string(kPython) + " -c \"from PIL import Image; Image.open('BIT').convert('1').save('OUT', 'MSP')\"", eFormatMSP},
        {"pcx (netpbm)", "ppmtopcx IN > OUT", eFormatPCX},
        {"pcx (ImageMagick)", im + " IN PCX:OUT", eFormatPCX},
        {"png", im + " IN PNG:OUT", eFormatPNG},
        {"psd", im + " IN PSD:OUT", eFormatPSD},
        {"sun raster", "pnmtorast IN > OUT", eFormatRAS},
        {"tiff little-endian", im + " IN -endian LSB TIFF:OUT", eFormatTIFF},
        {"tiff big-endian", im + " IN -endian MSB TIFF:OUT", eFormatTIFF},
        {"targa (netpbm)", "pamtotga IN > OUT", eFormatTGA},
        {"targa (ImageMagick)", im + " IN TGA:OUT", eFormatTGA},
        // Formats identification does not answer for.
        {"pict", "ppmtopict IN > OUT", eFormatNone},
        {"macpaint", "pbmtomacp BIT > OUT", eFormatNone},
        {"ppm", "cp IN OUT", eFormatNone},
        {"psb (PSD version 2)", im + " IN PSB:OUT", eFormatNone},
        {"jpeg with Exif first", "cjpeg IN > OUT.j && exiftool -q -all= -JFIF:all= -Artist=x -o OUT OUT.j", eFormatNone},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case writes to a file of its own, so output left by an earlier tool cannot be
        // mistaken for this one's.
        const std::string out = dir.File("out" + std::to_string(n++));
        std::string command = c.command;
        // Plain text replacement, repeated until the word is gone. The search restarts at the
        // front each time, so neither the temporary path nor the rest of a command may contain
        // these words in capitals. OUT.j becomes the output path with .j added.
        for (auto [key, value] : {std::pair<std::string, std::string>{"OUT", out}, {"IN", in}, {"BIT", bit}}) {
            for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
        }
        // A tool that is missing or fails ends the whole test here, rather than skipping its row.
        ASSERT_EQ(RunTool(command + " 2>/dev/null"), 0) << c.name << ": " << command;
        // Starts as a real format, so a row expecting eFormatNone passes only if the call writes
        // that answer. An unrecognised file is no error: the code is still eErrNone.
        EQuorFileFormats result = eFormatBMP;
        ASSERT_EQ(ImageTypeByFilename(out.c_str(), &result).GetCode(), eErrNone) << c.name;
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

}  // namespace
