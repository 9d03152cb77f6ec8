// The kit's metadata update against independent tools: JPEG and TIFF files
// tagged by exiftool are read for their items, the items changed and handed
// back, and exiftool reads the new values from the file the kit wrote, whose
// image data (JPEG scan, TIFF strips as Pillow finds them) is unchanged byte
// for byte. A failure at any step of the write leaves the target as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/FileReplacement.h"
#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::JpegScan;
using kff_test::KitFirstError;
using kff_test::ReadBytes;
using kff_test::RunToolCapture;

const char* kMakeFixtures = R"PY(
rng = np.random.default_rng(7)
noisy = rng.integers(0, 256, (300, 400, 3), dtype=np.uint8)
Image.fromarray(noisy, 'RGB').save(d + 'big.ppm')
y, x = np.mgrid[0:48, 0:64]
rgb = np.dstack([x * 4, y * 5, (x + y) * 2]).astype(np.uint8)
Image.fromarray(rgb, 'RGB').save(d + 'page1.tif')
Image.fromarray(255 - rgb, 'RGB').save(d + 'page2.tif')
open(d + 'strips.py', 'w').write(
    "import sys, hashlib\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nout = []\n"
    "for page in range(im.n_frames):\n"
    "    im.seek(page)\n"
    "    data = open(sys.argv[1], 'rb').read()\n"
    "    strips = b''.join(data[o:o + n] for o, n in zip(im.tag_v2[273], im.tag_v2[279]))\n"
    "    out.append(hashlib.sha256(strips).hexdigest())\n"
    "print(' '.join(out))\n")
)PY";

// The trailing space matters because a file path, or one more option, is appended directly. The
// single quotes are for the shell, as some values contain spaces. With -overwrite_original
// exiftool leaves no backup copy beside the fixture.
const char* kTag =
    "/usr/bin/exiftool -q -overwrite_original -Artist=Kelm '-DateTimeOriginal=2024:05:06 07:08:09' "
    "-GPSLatitude=12.5 -GPSLatitudeRef=N -IPTC:Keywords=alpha -IPTC:By-line=Someone '-ImageDescription=a scene' ";

// Order counts: each file is built before exiftool tags it. tiffcp -B writes the same two pages in
// big-endian order, so doc_be.tif takes the update through the other byte order with the same
// expected values.
std::vector<std::string> ToolCommands(const std::string& d) {
    return {
        "/usr/bin/cjpeg -quality 95 " + d + "big.ppm > " + d + "photo.jpg",
        std::string(kTag) + "'-Comment=hello kit' " + d + "photo.jpg",
        "/usr/bin/tiffcp " + d + "page1.tif " + d + "page2.tif " + d + "doc.tif",
        std::string(kTag) + d + "doc.tif",
        "/usr/bin/tiffcp -B " + d + "page1.tif " + d + "page2.tif " + d + "doc_be.tif",
        std::string(kTag) + d + "doc_be.tif",
    };
}

using Fixtures = kff_test::CKitScriptFixtures<&kMakeFixtures, ToolCommands>;
using ImagingKitUpdate = kff_test::CKitToolTest<Fixtures>;

// A file's items as the in-place update reads them, to be changed and handed back.
struct Walk : kff_test::SKitItemWalk {
    size_t next = 0;  // how many the update pulled

    // Replaces the value `id` inside a group `group` (anywhere up the stack) by a text.
    bool SetText(int group, int id, const std::string& text, bool terminated = true) {
        // groups runs parallel to items: groups[i] lists the groups open around items[i]. The
        // first match is changed and the search ends, so a later duplicate keeps its old value.
        // False means that nothing matched and nothing changed.
        for (size_t i = 0; i < items.size(); ++i) {
            kit::MetaItem& v = items[i];
            if (v.kind != kit::kItemValue || v.id != id) continue;
            bool inside = false;
            for (int g : groups[i]) inside = inside || g == group;
            if (!inside) continue;
            v.type = kit::kTypeAscii;
            v.data.assign(text.begin(), text.end());
            // The count includes the terminator: "Updated Artist" has 14 characters and gets count
            // 15, while "beta" without a terminator gets 4.
            if (terminated) v.data.push_back(0);
            v.count = static_cast<int>(v.data.size());
            return true;
        }
        return false;
    }
};

// The items of a file as its information call reports them; its kit format.
int ReadWalk(const std::string& path, Walk& w) {
    // The callback has to be in place before KitFileInfo runs, since the items arrive through it
    // during that call. A failed read returns the negated error count, so a single result carries
    // either outcome.
    IG_fltr_metad_callback_set(&w, nullptr, nullptr, kff_test::KitWalkAddItem);
    int format = 0, compression = 0;
    BITMAPINFOHEADER header{};
    const int errors = KitFileInfo(path.c_str(), &format, &compression, &header);
    // Cleared at once, because w belongs to the caller and the kit must not keep a pointer to it.
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
    return errors ? -errors : format;
}

// The feed works on a copy of the items and starts afresh on each call, so one Walk can serve many
// updates, as the failing-step test needs.
int Update(const std::string& source, const std::string& target, int format, Walk& w) {
    kff_test::SKitItemFeed feed;
    feed.items = w.items;
    IG_fltr_metad_callback_set(&feed, nullptr, kff_test::KitFeedNextItem, nullptr);
    const int errors = IG_fltr_metad_update_file(source.c_str(), target.c_str(), format, 1);
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
    // Carried out of the local feed so that a test can compare it with the number of items
    // offered.
    w.next = feed.next;
    return errors;
}

// Gives one line with a hash per page, separated by spaces. Comparing two such lines compares the
// strip bytes of every page, wherever the strips lie in the file.
std::string TiffStrips(const std::string& path) {
    return RunToolCapture(std::string(kff_test::kPython) + " " + Fixtures::Get().Path("strips.py") + " " + path);
}

// Three -s options print bare values, one per line, and -n gives the latitude as the plain number
// 12.5. A tag that is absent prints no line at all, so a lost value shortens the output and fails
// the comparison.
const char* kRead = "/usr/bin/exiftool -s -s -s -Artist -DateTimeOriginal -GPSLatitude -n -Keywords -By-line ";

TEST_F(ImagingKitUpdate, NewValuesReadBackInExiftoolOverUnchangedImageData) {
    const struct {
        const char* file;
        int format;
        const char* readAlso;
        const char* expectedAlso;
    } cases[] = {
        {"photo.jpg", kit::kFormatJpegExif, "-Comment ", "hello kit\n"},
        {"doc.tif", kit::kFormatTiffExif, "-ImageDescription ", "a scene\n"},
        {"doc_be.tif", kit::kFormatTiffExif, "-ImageDescription ", "a scene\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Walk w;
        ASSERT_EQ(ReadWalk(File(c.file), w), c.format) << KitFirstError();
        // The three changes go to different places: 315 is Artist in the main directory, 36867 is
        // DateTimeOriginal in the Exif directory, and 25 is the IPTC keyword. IPTC stores its text
        // by length, hence no terminator on the last one.
        ASSERT_TRUE(w.SetText(kit::kGroupIfd0, 315, "Updated Artist"));
        ASSERT_TRUE(w.SetText(kit::kGroupExifIfd, 36867, "2025:01:02 03:04:05"));
        ASSERT_TRUE(w.SetText(kit::kGroupIptc, 25, "beta", false));
        kff_test::CTempDir dir;
        const std::string out = dir.File(c.file);
        ASSERT_EQ(Update(File(c.file), out, c.format, w), 0) << KitFirstError();
        // An update that stopped pulling early could still write the changed values, so the full
        // count is checked too.
        EXPECT_EQ(w.next, w.items.size());
        // 12.5 and Someone were not touched by SetText, so they show that unchanged items survive
        // next to changed ones.
        EXPECT_EQ(RunToolCapture(std::string(kRead) + c.readAlso + out),
                  std::string("Updated Artist\n2025:01:02 03:04:05\n12.5\nbeta\nSomeone\n") + c.expectedAlso);
        if (c.format == kit::kFormatJpegExif) {
            // Two empty scans would compare equal, so a scan must be found before the comparison
            // means anything.
            EXPECT_FALSE(JpegScan(ReadBytes(out)).empty());
            EXPECT_EQ(JpegScan(ReadBytes(out)), JpegScan(ReadBytes(File(c.file))));
        } else {
            const std::string strips = TiffStrips(File(c.file));
            // A space appears in the line when there are at least two hashes. Without this check,
            // a script that failed on both files could pass with two equal empty strings.
            EXPECT_EQ(strips.find(' ') != std::string::npos, true) << "both pages: " << strips;
            EXPECT_EQ(TiffStrips(out), strips);
        }
        // Handed back unchanged, the items give the same values.
        Walk same;
        ASSERT_EQ(ReadWalk(File(c.file), same), c.format);
        // This writes over the output of the first update, so the old values must replace the new
        // ones there as well.
        ASSERT_EQ(Update(File(c.file), out, c.format, same), 0) << KitFirstError();
        EXPECT_EQ(RunToolCapture(std::string(kRead) + c.readAlso + out),
                  RunToolCapture(std::string(kRead) + c.readAlso + File(c.file)));
    }
}

// Numbers the field's type cannot hold (a float past any integer, not a number)
// leave the field unset: the conversion itself would be undefined.
TEST_F(ImagingKitUpdate, NumbersTheirTiffFieldCannotHoldLeaveTheFieldUnset) {
    // Each value misses its field in its own way. 1e30 is beyond any integer type, -70000 and -5
    // lie below the 0 to 65535 of an unsigned SHORT, and NaN has no numerator and denominator.
    const struct {
        int id;
        int type;
        double value;
        const char* tag;
    } cases[] = {
        {274, kit::kTypeFloat, 1e30, "-IFD0:Orientation"},     // SHORT
        {274, kit::kTypeDouble, -70000.0, "-IFD0:Orientation"},
        {296, kit::kTypeSLong, -5, "-IFD0:ResolutionUnit"},      // SHORT, below its range
        {282, kit::kTypeDouble, std::nan(""), "-IFD0:XResolution"},  // RATIONAL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.value));
        Walk w;
        ASSERT_EQ(ReadWalk(File("doc.tif"), w), kit::kFormatTiffExif) << KitFirstError();
        // A new value at the end of the first directory.
        size_t at = 0;
        // The scan keeps the index of the last matching group end. Zero doubles as "not found",
        // which the assertion below relies on.
        for (size_t i = 0; i < w.items.size(); ++i)
            if (w.items[i].kind == kit::kItemGroupEnd && w.items[i].id == kit::kGroupIfd0) at = i;
        ASSERT_GT(at, 0u);
        kit::MetaItem v;
        v.name = "Number";
        v.id = c.id;
        v.type = c.type;
        v.count = 1;
        // The buffer takes the size of the declared type before the copies below write 4 or 8
        // bytes into it.
        v.data.resize(kit::KitTypeSize(c.type));
        if (c.type == kit::kTypeFloat) {
            const float f = static_cast<float>(c.value);
            std::memcpy(v.data.data(), &f, 4);
        } else if (c.type == kit::kTypeDouble) {
            std::memcpy(v.data.data(), &c.value, 8);
        } else {
            const int32_t n = static_cast<int32_t>(c.value);
            std::memcpy(v.data.data(), &n, 4);
        }
        w.items.insert(w.items.begin() + static_cast<long>(at), v);
        // Inserted at the same index to keep groups in step with items. At this point groups has
        // not shifted yet, so groups[at] is still the entry of the group end, and the new value
        // takes over its enclosing groups.
        w.groups.insert(w.groups.begin() + static_cast<long>(at), w.groups[at]);
        kff_test::CTempDir dir;
        const std::string out = dir.File("doc.tif");
        ASSERT_EQ(Update(File("doc.tif"), out, kit::kFormatTiffExif, w), 0) << KitFirstError();
        // The IFD0 prefix keeps exiftool from answering with a tag of the same name from another
        // directory. Empty output means the field is absent.
        EXPECT_EQ(RunToolCapture(std::string("/usr/bin/exiftool -s -s -s ") + c.tag + " " + out), "");
        // The update itself must succeed: one unusable number drops its own field, not the rest of
        // the directory.
        EXPECT_EQ(RunToolCapture("/usr/bin/exiftool -s -s -s -Artist " + out), "Kelm\n");
    }
}

TEST_F(ImagingKitUpdate, AFailedWriteStepLeavesTheTargetWholeAndNoTemporaryFile) {
    const struct {
        const char* file;
        int format;
    } cases[] = {{"photo.jpg", kit::kFormatJpegExif}, {"doc.tif", kit::kFormatTiffExif}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Walk w;
        ASSERT_EQ(ReadWalk(File(c.file), w), c.format);
        ASSERT_TRUE(w.SetText(kit::kGroupIfd0, 315, "Updated Artist"));
        kff_test::CTempDir dir;
        const std::string target = dir.File(c.file);
        const std::vector<uint8_t> original = ReadBytes(File(c.file));
        ASSERT_TRUE(kff_test::WriteBytes(target, original));
        int failures = 0;
        // Each round makes a later step fail, until an update gets through with no step left to
        // fail. If six steps can fail, rounds 1 to 6 fail, round 7 succeeds and failures ends at
        // 6. The bound of 100 stops the loop if success never comes.
        for (int step = 1; step < 100; ++step) {
            SCOPED_TRACE(step);
            file_replacement_test::FailStep(step);
            const int errors = Update(File(c.file), target, c.format, w);
            // Reset before the checks, so that the setting covers just the one update.
            file_replacement_test::FailStep(0);
            // Checked after failure and success alike: the target is the sole name in the folder,
            // so no temporary file stays behind.
            EXPECT_EQ(kff_test::FolderNames(dir.Path()), std::vector<std::string>{c.file});
            if (errors == 0) break;
            ++failures;
            EXPECT_EQ(errors, 1);
            EXPECT_TRUE(KitFirstError() == kit::kErrFileWrite || KitFirstError() == kit::kErrFileOpen);
            EXPECT_EQ(ReadBytes(target), original);
        }
        // Creating, permissions, at least two writes of the big file, sync, close, rename.
        EXPECT_GE(failures, 6);
        // The original artist is Kelm, so this also fails if the loop ran out without a successful
        // update.
        EXPECT_EQ(RunToolCapture("/usr/bin/exiftool -s -s -s -Artist " + target), "Updated Artist\n");
    }
}

TEST_F(ImagingKitUpdate, TargetsKeepTheirPermissionsLinksAndDevices) {
    Walk w;
    ASSERT_EQ(ReadWalk(File("photo.jpg"), w), kit::kFormatJpegExif);
    ASSERT_TRUE(w.SetText(kit::kGroupIfd0, 315, "Updated Artist"));
    kff_test::CTempDir dir;
    const std::string file = dir.File("real.jpg"), link = dir.File("link.jpg");
    ASSERT_TRUE(kff_test::WriteBytes(file, ReadBytes(File("photo.jpg"))));
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // The link text is relative and resolves in the folder of the link, not in the working
    // directory of the test.
    ASSERT_EQ(symlink("real.jpg", link.c_str()), 0);
    // Through the link: the file it names is replaced, the link stays a link.
    ASSERT_EQ(Update(File("photo.jpg"), link, kit::kFormatJpegExif, w), 0) << KitFirstError();
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions together with the setuid,
    // setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(RunToolCapture("/usr/bin/exiftool -s -s -s -Artist " + file), "Updated Artist\n");
    // Two names, the file and the link, mean that no temporary file was left.
    EXPECT_EQ(kff_test::FolderNames(dir.Path()).size(), 2u);
    // A device is written through, not replaced.
    ASSERT_EQ(Update(File("photo.jpg"), "/dev/null", kit::kFormatJpegExif, w), 0) << KitFirstError();
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A FIFO as the source is refused at once: reading it would wait for a writer.
TEST_F(ImagingKitUpdate, AFifoSourceIsRefusedWithoutWaitingForAWriter) {
    Walk w;
    ASSERT_EQ(ReadWalk(File("photo.jpg"), w), kit::kFormatJpegExif);
    kff_test::CTempDir dir;
    const std::string fifo = dir.File("pipe.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The update runs in a child process, because a blocking open would otherwise hang the whole
    // test program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // If the update does block, SIGALRM ends the child after 20 seconds. WIFEXITED is then
        // false and the parent reports a failure.
        alarm(20);
        const int errors = Update(fifo, dir.File("out.jpg"), kit::kFormatJpegExif, w);
        // _exit skips the destructors and exit handlers the child inherited, such as that of dir,
        // which the parent still uses. The exit status carries the result back, since a failed
        // expectation in the child would not reach the parent.
        _exit(errors == 1 && KitFirstError() == kit::kErrFileOpen ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "waited for a writer, or another error";
    EXPECT_EQ(kff_test::FolderNames(dir.Path()), std::vector<std::string>{"pipe.jpg"});
}

TEST_F(ImagingKitUpdate, SegmentsBeyondTheirLengthFieldAreRefused) {
    Walk w;
    ASSERT_EQ(ReadWalk(File("photo.jpg"), w), kit::kFormatJpegExif);
    kff_test::CTempDir dir;
    const std::string target = dir.File("t.jpg");
    const std::vector<uint8_t> original = ReadBytes(File("photo.jpg"));
    ASSERT_TRUE(kff_test::WriteBytes(target, original));
    // A JPEG segment length is 16 bits wide and counts its own two bytes, which leaves 65535 - 2 =
    // 65533 for the payload.
    const struct {
        int group, id;
        size_t bytes;
        bool fits;
    } cases[] = {
        {kit::kSegmentCom, kit::kSegmentCom, 65533, true},  // the longest payload a length field can carry
        {kit::kSegmentCom, kit::kSegmentCom, 65534, false},
        {kit::kGroupIfd0, 270, 70000, false},  // an Exif segment that would outgrow its length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Every case starts from the items as read, so an oversized text does not carry over into
        // the next case.
        Walk changed = w;
        // Left unterminated, because a closing zero would turn 65533 bytes into 65534 and push the
        // fitting case over the limit.
        ASSERT_TRUE(changed.SetText(c.group, c.id, std::string(c.bytes, 'x'), false));
        const int errors = Update(File("photo.jpg"), target, kit::kFormatJpegExif, changed);
        if (c.fits) {
            EXPECT_EQ(errors, 0) << KitFirstError();
            EXPECT_EQ(JpegScan(ReadBytes(target)), JpegScan(original));
            // The accepted update changed the target, and the refused cases after it compare
            // against the original bytes.
            ASSERT_TRUE(kff_test::WriteBytes(target, original));
        } else {
            EXPECT_EQ(errors, 1);
            EXPECT_EQ(KitFirstError(), kit::kErrBadArgument);
            EXPECT_EQ(ReadBytes(target), original);
        }
    }
}

}  // namespace
