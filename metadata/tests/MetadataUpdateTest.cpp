// The in-place metadata update and the lossless JPEG rotation against
// independent tools: files tagged by exiftool are updated, exiftool reads the
// new values and finds every other tag as it was, the image data (JPEG scan,
// TIFF strips as Pillow finds them) is the same byte for byte, and a rotation
// has jpegtran's scan. A failure at any step leaves the original as it was
// and no other file beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "metadata/MetaDataRead.h"
#include "metadata/MetadataInPlace.h"
#include "metadata/tests/FailureInjection.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/language/ConnectLanguage.h"
#include "platform/files/FileReplacement.h"
#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::JpegScan;
using kff_test::ReadBytes;
using kff_test::RunTool;
using kff_test::RunToolCapture;
using kff_test::WriteBytes;

const char* kMakeFixtures = R"PY(
rng = np.random.default_rng(11)
Image.fromarray(rng.integers(0, 256, (300, 400, 3), dtype=np.uint8), 'RGB').save(d + 'big.ppm')
y, x = np.mgrid[0:61, 0:97]
rgb = np.dstack([x * 2, y * 4, (x + y) * 2]).astype(np.uint8)
Image.fromarray(rgb, 'RGB').save(d + 'small.ppm')
Image.fromarray(rgb, 'RGB').save(d + 'doc.tif')
Image.fromarray(rgb, 'RGB').save(d + 'other.png')
open(d + 'strips.py', 'w').write(
    "import sys, hashlib\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "print(hashlib.sha256(b''.join(data[o:o + n] for o, n in zip(im.tag_v2[273], im.tag_v2[279]))).hexdigest())\n")
open(d + 'compare.py', 'w').write(
    "import json, sys\na = json.load(open(sys.argv[1]))[0]\nb = json.load(open(sys.argv[2]))[0]\n"
    "skip = set(sys.argv[3].split(',')) if len(sys.argv) > 3 else set()\n"
    "def ignored(k): return k == 'SourceFile' or k.split(':')[0] in ('System', 'ExifTool') or k in skip\n"
    "for k in sorted(set(a) | set(b)):\n"
    "    if not ignored(k) and a.get(k) != b.get(k): print('%s: %r -> %r' % (k, a.get(k), b.get(k)))\n")
)PY";

const char* kTag =
    "/usr/bin/exiftool -q -overwrite_original -Artist=Kelm -Software=Old '-ModifyDate=2020:01:01 00:00:00' "
    "'-DateTimeOriginal=2024:05:06 07:08:09' -GPSLatitude=12.5 -GPSLatitudeRef=N -IPTC:Keywords=alpha "
    "-IPTC:By-line=Someone '-ImageDescription=a scene' ";

// Image resources beside the IPTC one, which the JPEG files keep through every change.
const char* kPhotoshop = "-Photoshop:CopyrightFlag=true -Photoshop:URL=http://kelm.example ";

std::vector<std::string> ToolCommands(const std::string& d) {
    return {
        "/usr/bin/cjpeg -quality 95 " + d + "big.ppm > " + d + "photo.jpg",
        std::string(kTag) + "'-Comment=hello kit' " + kPhotoshop + d + "photo.jpg",
        "/usr/bin/cjpeg -quality 90 " + d + "small.ppm > " + d + "plain.jpg",
        "/usr/bin/exiftool -q -overwrite_original -IPTC:Keywords=plain '-Comment=no exif' " + d + "plain.jpg",
        "/usr/bin/cjpeg -quality 90 -sample 2x2 " + d + "small.ppm > " + d + "turn.jpg",
        std::string(kTag) + "-Orientation#=6 '-Comment=turn me' " + kPhotoshop + d + "turn.jpg",
        std::string(kTag) + d + "doc.tif",
    };
}

using Fixtures = kff_test::CKitScriptFixtures<&kMakeFixtures, ToolCommands>;

class MetadataUpdate : public kff_test::CKitToolTest<Fixtures> {
protected:
    void SetUp() override {
        kff_test::CKitToolTest<Fixtures>::SetUp();
        CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources");
    }
    void TearDown() override {
        CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language");
        kff_test::CKitToolTest<Fixtures>::TearDown();
    }

    // A copy of a fixture in the test's own folder.
    std::string Copy(const std::string& name) {
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(WriteBytes(path, ReadBytes(File(name))));
        return path;
    }

    kff_test::CTempDir m_dir;
};

// The image data: a JPEG's scan, a TIFF's strips (as Pillow finds them).
std::string ImageData(const std::string& path) {
    if (path.size() > 4 && path.substr(path.size() - 4) == ".tif")
        return RunToolCapture(std::string(kff_test::kPython) + " " + Fixtures::Get().Path("strips.py") + " " + path);
    const std::vector<uint8_t> scan = JpegScan(ReadBytes(path));
    return std::string(scan.begin(), scan.end());
}

std::string ExiftoolJson(const std::string& path, const std::string& out) {
    RunTool("/usr/bin/exiftool -j -G1 -a -n " + path + " > " + out);
    return out;
}

// The tags exiftool reads differently in `after`, leaving out those in `changed`.
std::string ChangedTags(const std::string& before, const std::string& after, const std::string& changed) {
    return RunToolCapture(std::string(kff_test::kPython) + " " + Fixtures::Get().Path("compare.py") + " " + before +
                          " " + after + " " + changed);
}

std::string Tag(const std::string& path, const std::string& tag) {
    std::string v = RunToolCapture("/usr/bin/exiftool -s -s -s -n -" + tag + " " + path);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

// Seconds between an Exif date text and now; a large number for a text that is none.
double SecondsFromNow(const std::string& text) {
    std::tm t{};
    if (!strptime(text.c_str(), "%Y:%m:%d %H:%M:%S", &t)) return 1e9;
    t.tm_isdst = -1;
    return std::abs(std::difftime(std::time(nullptr), std::mktime(&t)));
}

// Every Exif date text of a file blanked out (the stamps of the write differ by their second).
std::vector<uint8_t> WithoutDates(std::vector<uint8_t> bytes) {
    static const char kShape[] = "dddd:dd:dd dd:dd:dd";
    for (size_t i = 0; i + 19 <= bytes.size(); ++i) {
        bool date = true;
        for (size_t k = 0; k < 19 && date; ++k)
            date = kShape[k] == 'd' ? std::isdigit(bytes[i + k]) != 0 : bytes[i + k] == uint8_t(kShape[k]);
        if (date) std::fill(bytes.begin() + i, bytes.begin() + i + 19, 0);
    }
    return bytes;
}

// The host's IPTC object with one item and one queued record for each dataset.
struct SDataset {
    uint32_t id;
    std::string text;
    uint32_t bytes = UINT32_MAX;  // the byte count the record claims; the text's length when not set
};

void Queue(CMetadataItemList& iptc, const std::vector<SDataset>& datasets) {
    for (const SDataset& d : datasets) {
        const DWORD record = 2;
        iptc.AddItem(&record, d.id, static_cast<int>(d.text.size()), reinterpret_cast<const BYTE*>(d.text.data()));
        SIptcWriteRecord w;
        w.nType = 2;
        w.nId = d.id;
        w.nBytes = d.bytes == UINT32_MAX ? static_cast<uint32_t>(d.text.size()) : d.bytes;
        w.bytes.assign(d.text.begin(), d.text.end());
        iptc.m_writeQueue.push_back(w);
    }
}

const COleDateTime kDate(2025, 1, 2, 3, 4, 5);
const char* kSoftware = "Lumora Artdesk Image";

TEST_F(MetadataUpdate, NewDatesAndSoftwareReadBackInExiftoolOverUnchangedImageData) {
    const struct {
        const char* file;
        const char* changed;  // what the update changes (the date stamps, a new Exif block's tags)
    } cases[] = {
        // The kit writes a JPEG file's Exif block in its own byte order.
        {"photo.jpg", "IFD0:ModifyDate,IFD0:Software,ExifIFD:DateTimeOriginal,ExifIFD:CreateDate,File:ExifByteOrder"},
        {"doc.tif", "IFD0:ModifyDate,IFD0:Software,ExifIFD:DateTimeOriginal,ExifIFD:CreateDate"},
        // A file without Exif gets a block of its own with the dates.
        {"plain.jpg", "IFD0:ModifyDate,IFD0:Software,ExifIFD:DateTimeOriginal,ExifIFD:CreateDate,File:ExifByteOrder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Copy(c.file);
        const std::string before = ExiftoolJson(path, m_dir.File("before.json"));
        const std::string data = ImageData(path);
        ASSERT_FALSE(data.empty());
        ASSERT_EQ(UpdateExifMetaData(path.c_str(), kDate), eErrNone) << kff_test::KitFirstError();
        EXPECT_EQ(Tag(path, "DateTimeOriginal"), "2025:01:02 03:04:05");
        EXPECT_EQ(Tag(path, "CreateDate"), "2025:01:02 03:04:05");
        EXPECT_EQ(Tag(path, "Software"), kSoftware);
        EXPECT_LT(SecondsFromNow(Tag(path, "ModifyDate")), 120);
        EXPECT_EQ(ChangedTags(before, ExiftoolJson(path, m_dir.File("after.json")), c.changed), "");
        EXPECT_EQ(ImageData(path), data);
        EXPECT_EQ(kff_test::FolderNames(m_dir.Path()), (std::vector<std::string>{"after.json", "before.json", c.file}));
        ::unlink(path.c_str());
    }
}

TEST_F(MetadataUpdate, IptcDatasetsAreReplacedFromTheQueueWhichStaysAsItWas) {
    for (const char* file : {"photo.jpg", "doc.tif", "plain.jpg"}) {
        SCOPED_TRACE(file);
        const std::string path = Copy(file);
        const std::string before = ExiftoolJson(path, m_dir.File("before.json"));
        const std::string data = ImageData(path);
        CMetadataItemList iptc;
        Queue(iptc, {{25, "beta"}, {25, "gamma"}, {120, std::string(1500, 'c')}, {20, "", 0}, {5, "named", 99}});
        const CMetadataItemList& host = iptc;
        ASSERT_EQ(UpdateIptcMetaData(path.c_str(), host), eErrNone) << kff_test::KitFirstError();
        // Read, not drained.
        ASSERT_EQ(iptc.m_writeQueue.size(), 5u);
        EXPECT_EQ(iptc.m_writeQueue[0].bytes, (std::vector<uint8_t>{'b', 'e', 't', 'a'}));
        EXPECT_EQ(Tag(path, "Keywords"), "beta, gamma");
        // A text of more than 1024 bytes is cut; a count beyond the record's bytes reads what it holds.
        EXPECT_EQ(Tag(path, "Caption-Abstract"), std::string(1024, 'c'));
        EXPECT_EQ(Tag(path, "ObjectName"), "named");
        EXPECT_EQ(Tag(path, "By-line"), "");
        const bool exif = std::string(file) != "plain.jpg";
        // The Exif stamps are renewed wherever the file has Exif data.
        const std::string changed = std::string("IPTC:Keywords,IPTC:By-line,IPTC:Caption-Abstract,IPTC:ObjectName,"
                                                "IPTC:ApplicationRecordVersion,File:CurrentIPTCDigest,File:ExifByteOrder") +
                                    (exif ? ",IFD0:ModifyDate,IFD0:Software" : "");
        EXPECT_EQ(ChangedTags(before, ExiftoolJson(path, m_dir.File("after.json")), changed), "");
        EXPECT_EQ(ImageData(path), data);
        ::unlink(path.c_str());
    }
}

// A camera photo's maker note (offsets inside counted from the TIFF header),
// IFD1 thumbnail and IPTC envelope (its coded character set: UTF-8) survive
// the date update, the IPTC update and the rotation: exiftool reads every
// other tag as it was, with no warning, and the thumbnail's bytes are the same.
TEST_F(MetadataUpdate, CameraPhotoKeepsItsMakerNoteThumbnailAndEnvelope) {
    const std::string source =
        KFF_SOURCE_DIR "/platform/tests/regress/jpeg/camera_maker_note_thumbnail_iptc_utf8.jpg";
    const std::string thumbnail = "/usr/bin/exiftool -b -ThumbnailImage ";
    const std::string expectedThumbnail = RunToolCapture(thumbnail + source);
    ASSERT_FALSE(expectedThumbnail.empty());
    ASSERT_EQ(Tag(source, "CodedCharacterSet").size(), 3u);  // ESC % G
    const std::string stamps = "IFD0:ModifyDate,IFD0:Software,ExifIFD:DateTimeOriginal,ExifIFD:CreateDate,IFD1:ThumbnailOffset";
    const std::string iptc = "IPTC:Caption-Abstract,File:CurrentIPTCDigest,IPTC:ApplicationRecordVersion";
    enum { kDates, kIptc, kRotation };
    for (int step : {kDates, kIptc, kRotation}) {
        SCOPED_TRACE(step);
        const std::string path = m_dir.File("camera.jpg");
        ASSERT_TRUE(WriteBytes(path, ReadBytes(source)));
        const std::string before = ExiftoolJson(path, m_dir.File("before.json"));
        std::string changed = stamps;
        if (step == kDates) {
            ASSERT_EQ(UpdateExifMetaData(path.c_str(), kDate), eErrNone) << kff_test::KitFirstError();
        } else if (step == kIptc) {
            CMetadataItemList items;
            Queue(items, {{120, "Neue Gr\xc3\xbc\xc3\x9f" "e"}});
            ASSERT_EQ(UpdateIptcMetaData(path.c_str(), items), eErrNone) << kff_test::KitFirstError();
            EXPECT_EQ(Tag(path, "Caption-Abstract"), "Neue Gr\xc3\xbc\xc3\x9f" "e");
            changed += "," + iptc;
        } else {
            ASSERT_EQ(RotateJPG(path.c_str(), path.c_str(), 1), eErrNone) << kff_test::KitFirstError();
            // Every orientation tag is reset, IFD1's too; the turned frame's sampling is transposed.
            changed += ",IFD0:Orientation,IFD1:Orientation,File:ImageWidth,File:ImageHeight,File:YCbCrSubSampling,"
                       "Composite:ImageSize,Composite:Megapixels";
        }
        EXPECT_EQ(Tag(path, "CodedCharacterSet"), Tag(source, "CodedCharacterSet"));
        EXPECT_EQ(Tag(path, "Warning"), "");
        EXPECT_EQ(ChangedTags(before, ExiftoolJson(path, m_dir.File("after.json")), changed), "");
        EXPECT_EQ(RunToolCapture(thumbnail + path), expectedThumbnail);
    }
}

TEST_F(MetadataUpdate, AQueueWithoutTextsLeavesTheIptcAsItWas) {
    const std::string path = Copy("photo.jpg");
    const std::string before = ExiftoolJson(path, m_dir.File("before.json"));
    CMetadataItemList iptc;
    Queue(iptc, {{25, "", 0}, {120, "", 0}});
    // More items than queued records: the missing ones are empty too.
    iptc.AddItem(nullptr, 25, 0, nullptr);
    ASSERT_EQ(UpdateIptcMetaData(path.c_str(), iptc), eErrNone);
    EXPECT_EQ(ChangedTags(before, ExiftoolJson(path, m_dir.File("after.json")), "IFD0:ModifyDate,IFD0:Software,File:ExifByteOrder"), "");
    EXPECT_EQ(Tag(path, "Keywords"), "alpha");
}

TEST_F(MetadataUpdate, AFailureAtAnyStepLeavesTheOriginalAndNoOtherFile) {
    for (const char* file : {"photo.jpg", "doc.tif"}) {
        SCOPED_TRACE(file);
        const std::string path = Copy(file);
        const std::vector<uint8_t> original = ReadBytes(path);
        const std::vector<std::string> alone = {file};
        // What a whole update writes, its date stamps aside.
        ASSERT_EQ(UpdateExifMetaData(path.c_str(), kDate), eErrNone);
        const std::vector<uint8_t> updated = WithoutDates(ReadBytes(path));
        ASSERT_TRUE(WriteBytes(path, original));

        auto check = [&](const CErrorAutoThrow& result, const char* step) {
            SCOPED_TRACE(step);
            EXPECT_EQ(kff_test::FolderNames(m_dir.Path()), alone);
            if (result.IsError()) {
                EXPECT_EQ(ReadBytes(path), original);
                return true;
            }
            // A failure the update got past must not show in what it wrote.
            EXPECT_EQ(WithoutDates(ReadBytes(path)), updated);
            EXPECT_TRUE(WriteBytes(path, original));
            return false;
        };
        int failed = 0;
        for (long n = 1; n < 20000; ++n) {
            SCOPED_TRACE(n);
            failure_injection::FailAllocationAfter(n);
            const CErrorAutoThrow result = UpdateExifMetaData(path.c_str(), kDate);
            failure_injection::FailAllocationAfter(0);
            if (!failure_injection::AllocationFailed()) {
                EXPECT_EQ(result, eErrNone) << "no allocation failed";
                ASSERT_TRUE(WriteBytes(path, original));
                break;
            }
            if (check(result, "allocation")) ++failed;
            ASSERT_FALSE(HasFatalFailure());
        }
        EXPECT_GE(failed, 20);
        // Each step of the writing: the kit's into the new file, then ours over the original.
        failed = 0;
        for (int step = 1; step < 100; ++step) {
            SCOPED_TRACE(step);
            file_replacement_test::FailStep(step);
            const CErrorAutoThrow result = UpdateExifMetaData(path.c_str(), kDate);
            file_replacement_test::FailStep(0);
            if (!result.IsError()) {
                ASSERT_TRUE(WriteBytes(path, original));
                break;
            }
            if (check(result, "kit write")) ++failed;
        }
        EXPECT_GE(failed, 5);
        // One rename, over the original: the kit writes into the new file, not beside it.
        for (long n : {1, 2}) {
            SCOPED_TRACE(n);
            failure_injection::FailRenameAfter(n);
            const CErrorAutoThrow result = UpdateExifMetaData(path.c_str(), kDate);
            failure_injection::FailRenameAfter(0);
            EXPECT_EQ(failure_injection::RenameFailed(), n == 1);
            EXPECT_EQ(result, n == 1 ? eErrFileWrite : eErrNone);
            check(result, "rename");
        }
        ::unlink(path.c_str());
    }
}

TEST_F(MetadataUpdate, RefusedFilesAndPathsLeaveEverythingAsItWas) {
    const std::string png = Copy("other.png");
    const std::vector<uint8_t> pngBytes = ReadBytes(png);
    const std::string text = m_dir.File("notes.txt");
    ASSERT_TRUE(WriteBytes(text, {'h', 'i', '\n'}));
    int denom = 0;
    IG_fltr_ctrl_set(kit::kFormatJpegExif, "LOAD_SCALE_DENOM", 4, 4);
    IG_fltr_ctrl_set(kit::kFormatJpeg, "LOAD_SCALE_DENOM", 0, 4);
    EXPECT_EQ(UpdateExifMetaData(nullptr, kDate), eErrNoFileName);
    EXPECT_EQ(UpdateExifMetaData("", kDate), eErrNoFileName);
    // A file the kit reads but cannot update in place.
    EXPECT_EQ(UpdateExifMetaData(png.c_str(), kDate), eErrInvalidParameter);
    EXPECT_EQ(ReadBytes(png), pngBytes);
    EXPECT_TRUE(UpdateExifMetaData(text.c_str(), kDate).IsError());
    EXPECT_TRUE(UpdateExifMetaData(m_dir.File("missing.jpg").c_str(), kDate).IsError());
    EXPECT_TRUE(UpdateExifMetaData(m_dir.Path().c_str(), kDate).IsError());
    EXPECT_EQ(kff_test::FolderNames(m_dir.Path()), (std::vector<std::string>{"notes.txt", "other.png"}));
    // The kit's scaled-load setting is put back, a value outside 1 to 8 as 1.
    IG_fltr_ctrl_get(kit::kFormatJpegExif, "LOAD_SCALE_DENOM", &denom, 4);
    EXPECT_EQ(denom, 4);
    IG_fltr_ctrl_get(kit::kFormatJpeg, "LOAD_SCALE_DENOM", &denom, 4);
    EXPECT_EQ(denom, 1);
    void* priv = &denom;
    KitMetaNextFn next = nullptr;
    IG_fltr_metad_callback_get(&priv, nullptr, &next, nullptr);
    EXPECT_EQ(priv, nullptr);
    EXPECT_EQ(next, nullptr);
}

TEST_F(MetadataUpdate, TheReplacedFileKeepsItsPermissionsAndLinksStay) {
    const std::string path = Copy("photo.jpg"), link = m_dir.File("link.jpg");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("photo.jpg", link.c_str()), 0);
    ASSERT_EQ(UpdateExifMetaData(link.c_str(), kDate), eErrNone);
    ASSERT_EQ(RotateJPG(link.c_str(), link.c_str(), 1), eErrNone);
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Tag(path, "DateTimeOriginal"), "2025:01:02 03:04:05");
    // Turned, its partial edge blocks trimmed.
    EXPECT_EQ(Tag(path, "ImageSize"), "288 400");
    EXPECT_EQ(kff_test::FolderNames(m_dir.Path()), (std::vector<std::string>{"link.jpg", "photo.jpg"}));
}

// ---- Rotation ----

std::vector<uint8_t> JpegtranScan(const std::string& source, const char* rotate, const std::string& out) {
    if (RunTool(std::string("/usr/bin/jpegtran -trim -copy all -rotate ") + rotate + " -outfile " + out + " " + source) != 0)
        return {};
    return JpegScan(ReadBytes(out));
}

TEST_F(MetadataUpdate, RotationHasJpegtransScanKeepsTheMetadataAndResetsOrientation) {
    const std::string source = File("turn.jpg");
    const std::string before = ExiftoolJson(source, m_dir.File("before.json"));
    const struct {
        unsigned long transform;
        const char* degrees;
    } cases[] = {{1, "90"}, {2, "180"}, {3, "270"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        const std::string out = m_dir.File("turned.jpg"), tran = m_dir.File("jpegtran.jpg");
        ASSERT_EQ(RotateJPG(source.c_str(), out.c_str(), c.transform), eErrNone) << kff_test::KitFirstError();
        const std::vector<uint8_t> theirs = JpegtranScan(source, c.degrees, tran);
        ASSERT_FALSE(theirs.empty());
        EXPECT_TRUE(JpegScan(ReadBytes(out)) == theirs);
        EXPECT_EQ(Tag(out, "ImageSize"), Tag(tran, "ImageSize"));
        EXPECT_EQ(Tag(out, "Orientation"), "1");
        EXPECT_LT(SecondsFromNow(Tag(out, "ModifyDate")), 120);
        // Exif, IPTC and the comment as they were.
        EXPECT_EQ(ChangedTags(before, ExiftoolJson(out, m_dir.File("after.json")),
                              "IFD0:Orientation,IFD0:ModifyDate,File:ImageWidth,File:ImageHeight,Composite:ImageSize,"
                              "Composite:Megapixels,File:ExifByteOrder"),
                  "");
        // Pillow's pixels of the source, turned, with the edge blocks the turn trims left out.
        EXPECT_EQ(RunToolCapture(std::string(kff_test::kPython) +
                                 " -c \"from PIL import Image; import numpy as np; a=np.asarray(Image.open('" + source +
                                 "').convert('L'), dtype=int); b=np.asarray(Image.open('" + out +
                                 "').convert('L'), dtype=int); r=np.rot90(a, -" + std::to_string(c.transform) +
                                 ")[-b.shape[0]:, -b.shape[1]:]; print(int(r.shape == b.shape and np.abs(r - b).max() <= 4))\""),
                  "1\n");
    }
}

TEST_F(MetadataUpdate, RotationInPlaceFailsWholeOrNotAtAll) {
    const std::string path = Copy("turn.jpg");
    const std::vector<uint8_t> original = ReadBytes(path);
    ASSERT_EQ(RotateJPG(path.c_str(), path.c_str(), 2), eErrNone);
    const std::vector<uint8_t> turned = WithoutDates(ReadBytes(path));
    EXPECT_EQ(JpegScan(ReadBytes(path)), JpegtranScan(File("turn.jpg"), "180", m_dir.File("t.jpg")));
    ::unlink(m_dir.File("t.jpg").c_str());
    ASSERT_TRUE(WriteBytes(path, original));
    const std::vector<std::string> alone = {"turn.jpg"};
    int failed = 0;
    for (long n = 1; n < 20000; ++n) {
        SCOPED_TRACE(n);
        failure_injection::FailAllocationAfter(n);
        const CErrorAutoThrow result = RotateJPG(path.c_str(), path.c_str(), 2);
        failure_injection::FailAllocationAfter(0);
        EXPECT_EQ(kff_test::FolderNames(m_dir.Path()), alone);
        if (!failure_injection::AllocationFailed()) {
            EXPECT_EQ(result, eErrNone);
            ASSERT_TRUE(WriteBytes(path, original));
            break;
        }
        if (result.IsError()) {
            ++failed;
            EXPECT_EQ(ReadBytes(path), original);
        } else {
            EXPECT_EQ(WithoutDates(ReadBytes(path)), turned);
            ASSERT_TRUE(WriteBytes(path, original));
        }
        // The first allocation is the rotation's own: refused before the kit is asked.
        if (n == 1) { EXPECT_EQ(result, eErrOutOfMemory); }
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_GE(failed, 10);
    for (int step = 1; step < 20; ++step) {
        file_replacement_test::FailStep(step);
        const CErrorAutoThrow result = RotateJPG(path.c_str(), path.c_str(), 2);
        file_replacement_test::FailStep(0);
        EXPECT_EQ(kff_test::FolderNames(m_dir.Path()), alone);
        if (!result.IsError()) break;
        EXPECT_EQ(ReadBytes(path), original) << step;
    }
    ASSERT_TRUE(WriteBytes(path, original));
    // One rename, over the original.
    for (long n : {1, 2}) {
        failure_injection::FailRenameAfter(n);
        EXPECT_EQ(RotateJPG(path.c_str(), path.c_str(), 3), n == 1 ? eErrFileWrite : eErrNone) << n;
        failure_injection::FailRenameAfter(0);
        EXPECT_EQ(failure_injection::RenameFailed(), n == 1) << n;
        EXPECT_EQ(ReadBytes(path) == original, n == 1) << n;
        EXPECT_EQ(kff_test::FolderNames(m_dir.Path()), alone);
        ASSERT_TRUE(WriteBytes(path, original));
    }
    // Not a JPEG, no name, no such transform, a damaged file: each said as what
    // it is (none a write error), the destination as it was.
    const std::string png = Copy("other.png");
    EXPECT_EQ(RotateJPG(png.c_str(), path.c_str(), 1), eErrNotSupported);
    EXPECT_EQ(RotateJPG(path.c_str(), path.c_str(), 8), eErrInvalidParameter);
    const std::string cut = m_dir.File("cut.jpg");
    ASSERT_TRUE(WriteBytes(cut, std::vector<uint8_t>(original.begin(), original.begin() + 200)));
    EXPECT_EQ(RotateJPG(cut.c_str(), path.c_str(), 1), eErrFileRead);
    ::unlink(cut.c_str());
    EXPECT_EQ(RotateJPG(nullptr, path.c_str(), 1), eErrNoFileName);
    EXPECT_EQ(RotateJPG(path.c_str(), "", 1), eErrNoFileName);
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_EQ(kff_test::FolderNames(m_dir.Path()), (std::vector<std::string>{"other.png", "turn.jpg"}));
}

}  // namespace
