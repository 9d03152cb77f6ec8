// Exif blocks written by exiftool and exiv2: the test makes a JPEG, has the
// tool tag it (IFD0, Exif, GPS and interoperability tags and a thumbnail),
// takes the Exif segment out of the JPEG, parses its TIFF bytes in the bare
// form (a camera-style segment counts its offsets from the TIFF header) and
// compares every value with what `exiftool -j -n` reads from the same file.
#include "metadata/tests/ExiftoolCompare.h"

namespace {

using namespace exif_interop;

class ExifInterop : public ExifTest {};

TEST_F(ExifInterop, BlocksWrittenByExiftoolInBothByteOrders) {
    CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    for (const char* order : {"MM", "II"}) {
        SCOPED_TRACE(order);
        const std::string name = std::string("exiftool-") + order;
        const std::string jpeg = MakeJpegWithThumbnail(dir, name, "red-blue");
        ASSERT_EQ(RunTool("exiftool -q -overwrite_original -ExifByteOrder=" + std::string(order) + kExiftoolTags +
                          " '-ThumbnailImage<=" + dir.File(name + "-thumb.jpg") + "' '" + jpeg + "'"),
                  0);
        const std::vector<uint8_t> segment = ExifSegment(ReadBytes(jpeg));
        ASSERT_GT(segment.size(), 14u);
        EXPECT_EQ(std::string(segment.begin() + 6, segment.begin() + 8), order);
        WriteFuzzSeed(name, std::vector<uint8_t>(segment.begin() + 6, segment.end()), false);
        QmmHandle tree = ParseSegment(jpeg);
        ASSERT_TRUE(tree);
        EXPECT_EQ(CompareWithExiftool(jpeg, tree), Rows().size()) << "every row was tagged";
        CompareThumbnail(dir, jpeg, tree);
        // What the tools wrote survives the native format's own block.
        for (bool big : {false, true}) {
            QmmHandle again = ParseBytes(WriteBytesOf(tree, big), true);
            ASSERT_TRUE(again);
            SExifMain* m = Main(again);
            m->hNext = Main(tree)->hNext;  // the thumbnail IFD is not written: borrow it for the comparison
            EXPECT_EQ(CompareWithExiftool(jpeg, again), Rows().size());
            m->hNext = nullptr;
            FreePrimary(again);
        }
        FreePrimary(tree);
    }
}

TEST_F(ExifInterop, BlocksWrittenByExiv2) {
    CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string jpeg = MakeJpegWithThumbnail(dir, "exiv2", "yellow-black");
    const char* sets[] = {
        "Exif.Image.Make Kelm2",
        "Exif.Image.Model Cam2",
        "Exif.Image.ImageDescription Described",
        "Exif.Image.Orientation 3",
        "Exif.Image.XResolution 72/1",
        "Exif.Image.YResolution 96/1",
        "Exif.Image.ResolutionUnit 2",
        "Exif.Image.DateTime 2019:12:31 23:59:58",
        "Exif.Photo.ExposureTime 1/250",
        "Exif.Photo.FNumber 28/10",
        "Exif.Photo.ISOSpeedRatings 400",
        "Exif.Photo.DateTimeOriginal 2019:12:31 23:59:58",
        "Exif.Photo.Flash 25",
        "Exif.Photo.FocalLength 50/1",
        "Exif.Photo.ExposureBiasValue -1/3",
        "Exif.Photo.ShutterSpeedValue 8/1",
        "Exif.Photo.WhiteBalance 1",
        "Exif.Photo.PixelXDimension 64",
        "Exif.Photo.PixelYDimension 48",
        "Exif.Photo.ColorSpace 1",
        "Exif.Photo.SubSecTime 77",
        "Exif.GPSInfo.GPSVersionID 2 2 0 0",
        "Exif.GPSInfo.GPSLatitudeRef S",
        "Exif.GPSInfo.GPSLatitude 33/1 51/1 3000/100",
        "Exif.GPSInfo.GPSLongitudeRef E",
        "Exif.GPSInfo.GPSLongitude 151/1 12/1 0/1",
        "Exif.GPSInfo.GPSAltitude 100/1",
        "Exif.GPSInfo.GPSMapDatum WGS-84",
        "Exif.Iop.InteroperabilityIndex R98",
        "Exif.Iop.InteroperabilityVersion 48 49 48 48",
    };
    std::string command = "exiv2";
    for (const char* set : sets) command += std::string(" -M'set ") + set + "'";
    ASSERT_EQ(RunTool(command + " '" + jpeg + "'"), 0);
    ASSERT_EQ(RunTool("exiv2 -it '" + jpeg + "'"), 0);  // the thumbnail from exiv2-thumb.jpg
    QmmHandle tree = ParseSegment(jpeg);
    ASSERT_TRUE(tree);
    // Every tag set above, the Exif, GPS and interoperability pointers and the thumbnail IFD's.
    EXPECT_GE(CompareWithExiftool(jpeg, tree), std::size(sets));
    CompareThumbnail(dir, jpeg, tree);
    FreePrimary(tree);
}

}  // namespace
