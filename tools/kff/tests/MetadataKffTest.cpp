// kff tags and kff rotate on files that Pillow and exiftool made: the tag
// list as text and JSON, and the turn in place checked with exiftool and
// jpegtran; refused arguments leave the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using kff_run::Contains;
using kff_run::Kff;
using kff_run::SRun;
using kff_test::ReadBytes;
using kff_test::RunTool;
using kff_test::RunToolCapture;

class MetadataKff : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string make = std::string(kff_test::kPython) +
                                 " -c \"import numpy as np; from PIL import Image; y, x = np.mgrid[0:40, 0:70]; "
                                 "im = Image.fromarray(np.dstack([x * 3, y * 5, x + y]).astype(np.uint8), 'RGB'); "
                                 "im.save('" + m_dir.File("a.jpg") + "', quality=90); im.save('" + m_dir.File("a.tif") +
                                 "'); im.save('" + m_dir.File("a.png") + "')\"";
        ASSERT_EQ(RunTool(make), 0);
        ASSERT_EQ(RunTool("/usr/bin/exiftool -q -overwrite_original -Artist=Kelm -Orientation#=6 -IPTC:Keywords=alpha "
                          "-Comment=hello '" + m_dir.File("a.jpg") + "' '" + m_dir.File("a.tif") + "'"),
                  0);
    }
    std::string Json(const std::string& json, const std::string& expression) {
        return kff_run::JsonEval(m_dir, json, expression);
    }
    // The values of the tags named in `tags` (separated by spaces), one a line.
    std::string Tag(const std::string& path, const std::string& tags) {
        std::string args;
        for (size_t at = 0; at < tags.size();) {
            const size_t end = std::min(tags.find(' ', at), tags.size());
            args += " -" + tags.substr(at, end - at);
            at = end + 1;
        }
        return RunToolCapture("/usr/bin/exiftool -s -s -s -n" + args + " '" + path + "'");
    }
    kff_test::CTempDir m_dir;
};

TEST_F(MetadataKff, TagsAsTextAndJson) {
    const SRun text = Kff("tags '" + m_dir.File("a.jpg") + "'");
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_TRUE(Contains(text.out, ": JPEG (25) (kit format 71), ")) << text.out;
    EXPECT_TRUE(Contains(text.out, "APP1 (65505) {")) << text.out;
    EXPECT_TRUE(Contains(text.out, "Artist (315) type 28 count 5: \"Kelm\"")) << text.out;
    EXPECT_TRUE(Contains(text.out, "Comment (65534) type 28 count 5: \"hello\"")) << text.out;
    for (const char* file : {"a.jpg", "a.tif"}) {
        SCOPED_TRACE(file);
        const SRun json = Kff("tags --json '" + m_dir.File(file) + "'");
        ASSERT_EQ(json.status, 0) << json.out;
        // The TIFF file has no Exif directory.
        EXPECT_EQ(Json(json.out, "d['format']"), std::string(file) == "a.jpg"
                                                     ? "{'id': 25, 'name': 'JPEG', 'kitFormat': 71}\n"
                                                     : "{'id': 52, 'name': 'Tagged Image File', 'kitFormat': 40}\n");
        EXPECT_EQ(Json(json.out, "[t['value'] for t in d['tags'] if t['id'] in (315, 274, 25) and t['kind'] == 'value']"),
                  "[[6], 'Kelm', 'alpha']\n");
        // The groups open and close in turn; the top group, which opens the list, ends with the file.
        EXPECT_EQ(Json(json.out, "(d['tags'][0]['kind'], [t['depth'] for t in d['tags'] if t['id'] == 25])"),
                  std::string("('start', [") + (std::string(file) == "a.jpg" ? "5" : "3") + "])\n");
    }
}

TEST_F(MetadataKff, RotateTurnsInPlaceKeepingTheMetadata) {
    const std::string path = m_dir.File("a.jpg"), tran = m_dir.File("tran.jpg");
    ASSERT_EQ(RunTool("/usr/bin/jpegtran -trim -copy all -rotate 90 -outfile '" + tran + "' '" + path + "'"), 0);
    const SRun run = Kff("rotate '" + path + "' 90");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Tag(path, "ImageSize"), Tag(tran, "ImageSize"));
    EXPECT_EQ(Tag(path, "Orientation"), "1\n");
    EXPECT_EQ(Tag(path, "Artist"), "Kelm\n");
    EXPECT_EQ(Tag(path, "Keywords"), "alpha\n");
    EXPECT_EQ(Tag(path, "Comment"), "hello\n");
}

// A photo's Exif (its camera data and orientation) and GPS go into the TIFF
// converted from it, whatever that TIFF's compression, and back into a JPEG;
// a TIFF with a place but no camera data keeps its place. exiftool reads them.
TEST_F(MetadataKff, ExifAndGpsCarryBetweenJpegAndTiff) {
    const std::string photo = m_dir.File("a.jpg"), placed = m_dir.File("a.tif");
    ASSERT_EQ(RunTool("/usr/bin/exiftool -q -overwrite_original -Make=Kelm -Model=K1 -ExposureTime=0.01 -FNumber=2.8 "
                      "-ISO=200 -DateTimeOriginal='2024:05:06 07:08:09' -GPSLatitude=48.5 -GPSLatitudeRef=N '" +
                      photo + "'"),
              0);
    ASSERT_EQ(RunTool("/usr/bin/exiftool -q -overwrite_original -GPSLatitude=12.25 -GPSLatitudeRef=S '" + placed + "'"),
              0);
    const std::string tif = m_dir.File("photo.tif"), back = m_dir.File("photo.tif.jpg"), placedJpeg = m_dir.File("placed.jpg");
    for (const auto& [in, out] : {std::pair{photo, tif}, std::pair{tif, back}, std::pair{placed, placedJpeg}}) {
        const SRun run = Kff("convert '" + in + "' '" + out + "'");
        ASSERT_EQ(run.status, 0) << in << " -> " << out << ": " << run.out;
    }
    EXPECT_EQ(Tag(tif, "Compression"), "5\n");  // LZW: the Exif form is not only the uncompressed one
    const char* tags = "Make Model Orientation ExposureTime FNumber ISO DateTimeOriginal GPSLatitude Artist";
    const std::string expected = Tag(photo, tags);
    ASSERT_EQ(expected, "Kelm\nK1\n6\n0.01\n2.8\n200\n2024:05:06 07:08:09\n48.5\nKelm\n");
    EXPECT_EQ(Tag(tif, tags), expected);
    EXPECT_EQ(Tag(back, tags), expected);
    EXPECT_EQ(Tag(placedJpeg, "GPSLatitude Orientation"), "-12.25\n6\n");
}

TEST_F(MetadataKff, RefusedRotationsLeaveTheFile) {
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"rotate '" + m_dir.File("a.jpg") + "' 45", "rotate turns by 90, 180 or 270 degrees"},
        {"rotate '" + m_dir.File("a.jpg") + "'", "rotate takes a JPEG file and 90, 180 or 270"},
        {"rotate '" + m_dir.File("a.png") + "' 90", "a.png: error "},
        {"rotate '" + m_dir.File("a.tif") + "' 180", "a.tif: error "},
        {"rotate '" + m_dir.File("missing.jpg") + "' 90", "missing.jpg: error 201"},
        {"rotate '" + m_dir.Path() + "' 90", ": error 201"},
        {"tags", "tags takes one JPEG or TIFF file"},
    };
    const auto jpeg = ReadBytes(m_dir.File("a.jpg")), png = ReadBytes(m_dir.File("a.png")),
               tif = ReadBytes(m_dir.File("a.tif"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const SRun run = Kff(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Contains(run.out, c.message)) << run.out;
    }
    EXPECT_EQ(ReadBytes(m_dir.File("a.jpg")), jpeg);
    EXPECT_EQ(ReadBytes(m_dir.File("a.png")), png);
    EXPECT_EQ(ReadBytes(m_dir.File("a.tif")), tif);
    EXPECT_EQ(RunToolCapture("ls '" + m_dir.Path() + "'"), "a.jpg\na.png\na.tif\n");
}

}  // namespace

// A photo's IPTC datasets go from JPEG into TIFF and back, each dataset once
// (a TIFF is walked twice on its load), with the envelope's coded character
// set that says their texts are UTF-8; a file without one gets none. exiftool
// wrote the sources and reads the results.
TEST_F(MetadataKff, IptcCarriesBetweenJpegAndTiffWithItsCharacterSet) {
    const std::string caption = "Caf\xc3\xa9 in Z\xc3\xbcrich";
    const struct {
        const char* source;
        const char* charset;  // exiftool's option for the texts
        const char* codedCharacterSet;  // as exiftool prints 1:90
    } cases[] = {
        {"a.jpg", "-IPTC:CodedCharacterSet=UTF8", "UTF8\n"},
        {"a.tif", "-IPTC:CodedCharacterSet=UTF8", "UTF8\n"},
        {"a.jpg", "-charset iptc=Latin", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.charset);
        const std::string source = m_dir.File(std::string("iptc-") + c.source);
        ASSERT_EQ(RunTool("cp '" + m_dir.File(c.source) + "' '" + source + "'"), 0);
        ASSERT_EQ(RunTool("/usr/bin/exiftool -q -overwrite_original -ExposureTime=0.01 " + std::string(c.charset) +
                          " -IPTC:Keywords= -IPTC:Keywords=Stra\xc3\x9f" "e -IPTC:Keywords=caf\xc3\xa9 "
                          "'-IPTC:Caption-Abstract=" + caption + "' '" + source + "'"),
                  0);
        const std::string expected = Tag(source, "IPTC:Keywords IPTC:Caption-Abstract");
        ASSERT_EQ(expected, "Stra\xc3\x9f" "e, caf\xc3\xa9\n" + caption + "\n");
        const bool jpeg = std::string(c.source) == "a.jpg";
        const std::string there = source + (jpeg ? ".tif" : ".jpg"), back = there + (jpeg ? ".jpg" : ".tif");
        for (const auto& [in, out] : {std::pair{source, there}, std::pair{there, back}}) {
            const SRun run = Kff("convert '" + in + "' '" + out + "'");
            ASSERT_EQ(run.status, 0) << in << " -> " << out << ": " << run.out;
            EXPECT_EQ(Tag(out, "IPTC:Keywords IPTC:Caption-Abstract"), expected) << out;
            EXPECT_EQ(RunToolCapture("/usr/bin/exiftool -s -s -s -IPTC:CodedCharacterSet '" + out + "'"),
                      c.codedCharacterSet)
                << out;
        }
    }
}
