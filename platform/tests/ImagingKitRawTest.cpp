// The kit's camera-raw back end against files it did not make: DNG files
// written here byte by byte from a known RGB image mosaicked under a colour
// filter array, read through LibRaw, give that mosaic's samples and the tags
// as raw items; Debian's dcraw (its own decoder) agrees on size and camera.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/TiffWriterScript.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::KitFirstError;
using kff_test::ReadBytes;
using kff_test::RunToolCapture;

// A DNG writer: IFD0 holds the raw mosaic (packed MSB first at 12 and 14
// bits), an optional second IFD an 8-bit RGB preview. Each file comes with
// the expected visible samples (.mosaic, 16-bit little-endian) and, when it
// has one, the preview's pixels (.preview).
const std::string kScript = std::string(kff_test::kTiffWriterPython) + R"PY(
def picture(H, W):
    y, x = np.mgrid[0:H, 0:W]
    return np.dstack([x * 255 // (W - 1), y * 255 // (H - 1), ((x + 2 * y) * 7) % 256]).astype(np.int64)
CODES = {'R': 0, 'G': 1, 'B': 2}

def pack(samples, bits):
    if bits == 16:
        return samples.astype('<u2').tobytes()
    rows = []
    for row in samples:
        b = ((row[:, None] >> np.arange(bits - 1, -1, -1)) & 1).astype(np.uint8).reshape(-1)
        rows.append(np.packbits(b).tobytes())
    return b''.join(rows)

def dng(name, pattern, bits, black, white, neutral, top, left, preview, H=30, W=40):
    rgb = picture(H, W)
    codes = [CODES[c] for c in pattern]
    scale = rgb * (white - black) // 255 + black
    visible = np.zeros((H, W), np.int64)
    for r in range(2):
        for c in range(2):
            visible[r::2, c::2] = scale[r::2, c::2, codes[r * 2 + c]]
    rh, rw = H + top + 1, W + left + 2
    raw = np.full((rh, rw), black // 2, np.int64)  # margins hold what no visible sample holds
    raw[top:top + H, left:left + W] = visible
    e = [ent(254, 4, [0]), ent(256, 4, [rw]), ent(257, 4, [rh]), ent(258, 3, [bits]), ent(259, 3, [1]),
         ent(262, 3, [32803]), ent(271, 2, 'Kelm'), ent(272, 2, 'Testbench ' + name), ent(277, 3, [1]),
         ent(278, 4, [rh]), ent(284, 3, [1]), ent(305, 2, 'fixture writer'),
         ent(33421, 3, [2, 2]), ent(33422, 1, codes), ent(50706, 1, [1, 4, 0, 0]), ent(50707, 1, [1, 1, 0, 0]),
         ent(50708, 2, 'Kelm Testbench ' + name), ent(50713, 3, [1, 1]), ent(50714, 4, [black]),
         ent(50717, 4, [white]),
         ent(50721, 10, [(v, 10000) for v in [7171, -1986, -648, -8085, 15555, 2718, -2170, 2512, 7457]]),
         ent(50722, 10, [(v, 10000) for v in [6722, -635, -963, -4287, 12460, 1996, -702, 1633, 6063]]),
         ent(50728, 5, neutral), ent(50778, 3, [17]), ent(50779, 3, [21]),
         ent(50829, 4, [top, left, top + H, left + W])]
    ifds = [(e, pack(raw, bits))]
    if preview:
        p = rgb[::3, ::3].astype(np.uint8)
        ph, pw = p.shape[0], p.shape[1]
        pe = [ent(254, 4, [1]), ent(256, 4, [pw]), ent(257, 4, [ph]), ent(258, 3, [8, 8, 8]), ent(259, 3, [1]),
              ent(262, 3, [2]), ent(277, 3, [3]), ent(278, 4, [ph]), ent(284, 3, [1])]
        ifds.append((pe, p.tobytes()))
        open(d + name + '.preview', 'wb').write(p.tobytes())
    write_tiff(d + name + '.dng', ifds)
    open(d + name + '.mosaic', 'wb').write(visible.astype('<u2').tobytes())

dng('rggb12', 'RGGB', 12, 256, 4095, [(1, 2), (1, 1), (3, 4)], 2, 2, False)
dng('bggr14', 'BGGR', 14, 1024, 16383, [(2, 5), (1, 1), (3, 5)], 0, 0, True)
dng('gbrg16', 'GBRG', 16, 2048, 60000, [(7, 10), (1, 1), (9, 20)], 2, 4, False)
dng('big16', 'RGGB', 16, 0, 65535, [(1, 2), (1, 1), (1, 2)], 0, 0, False, 200, 240)  # the directory after 64 KiB
Image.fromarray(picture(30, 40).astype(np.uint8), 'RGB').save(d + 'plain.tif')
Image.fromarray(picture(30, 40).astype(np.uint8), 'RGB').save(d + 'plain.jpg')
)PY";
// CKitScriptFixtures takes the address of this pointer as a template argument and reads through it
// when the first test's SetUp calls Get(). kScript stands above it in the same file and is
// therefore initialised first; swapping the two would take c_str() of a string not yet
// constructed.
const char* kMakeFixtures = kScript.c_str();

// An empty list leaves the Python script as the sole step, so its exit status alone decides
// whether the fixtures are ok.
std::vector<std::string> NoCommands(const std::string&) { return {}; }

using Fixtures = kff_test::CKitScriptFixtures<&kMakeFixtures, NoCommands>;
using ImagingKitRaw = kff_test::CKitToolTest<Fixtures>;

// The visible size, equal to the defaults W=40 and H=30 of the script's dng(). big16 is 240 by 200
// and is not compared with these.
constexpr int kW = 40, kH = 30;

// What one fixture must read back as. The codes are the 2 by 2 filter pattern row by row, 0 for
// red, 1 for green and 2 for blue, so {2, 1, 1, 0} is BGGR; dcrawPattern is the same pattern as
// dcraw prints it.
struct RawCase {
    const char* name;
    uint8_t codes[4];
    const char* dcrawPattern;
    unsigned bits, black, white;
    double neutral[3];
};
// These rows repeat the arguments of the script's dng() calls and must change together with them.
// The neutral values are the script's fractions worked out: (2, 5) is 0.4 and (9, 20) is 0.45.
const RawCase kCases[] = {
    {"rggb12", {0, 1, 1, 2}, "RG/GB", 12, 256, 4095, {0.5, 1, 0.75}},
    {"bggr14", {2, 1, 1, 0}, "BG/GR", 14, 1024, 16383, {0.4, 1, 0.6}},
    {"gbrg16", {1, 2, 0, 1}, "GB/RG", 16, 2048, 60000, {0.7, 1, 0.45}},
};
// The numerators the script writes under tags 50721 and 50722, divided by 10000. Some are
// negative, which is why the test reads them back as signed rationals.
const double kMatrix1[9] = {0.7171, -0.1986, -0.0648, -0.8085, 1.5555, 0.2718, -0.2170, 0.2512, 0.7457};
const double kMatrix2[9] = {0.6722, -0.0635, -0.0963, -0.4287, 1.2460, 0.1996, -0.0702, 0.1633, 0.6063};

// Items of a load, by id.
struct Items : kff_test::SKitItemWalk {
    // The first match wins, and group starts and ends are passed over, so a group whose id equals
    // a value's id cannot be taken for it. The pointer goes into the items vector and lasts until
    // that vector changes.
    const kit::MetaItem* Find(int id) const {
        for (const kit::MetaItem& i : items)
            if (i.kind == kit::kItemValue && i.id == id) return &i;
        return nullptr;
    }
    std::string Text(int id) const {
        const kit::MetaItem* i = Find(id);
        return i ? std::string(i->data.begin(), i->data.end()).c_str() : "<none>";
    }
    // The item's bytes reinterpreted as T, with the element count taken from the byte length and
    // not from the item's type. Eight bytes give two uint32_t but four uint16_t, so an item stored
    // in another width fails the comparison by its size. A missing item gives an empty list.
    template <typename T>
    std::vector<T> Values(int id) const {
        std::vector<T> v;
        if (const kit::MetaItem* i = Find(id)) {
            v.resize(i->data.size() / sizeof(T));
            std::memcpy(v.data(), i->data.data(), v.size() * sizeof(T));
        }
        return v;
    }
    // Rationals as doubles.
    template <typename T>
    std::vector<double> Ratios(int id) const {
        std::vector<double> v;
        const std::vector<T> raw = Values<T>(id);
        // Numerator and denominator alternate, so six words make three ratios. Testing k + 1 drops
        // an unpaired last word and, unlike size() - 1, does not wrap round for an empty list.
        for (size_t k = 0; k + 1 < raw.size(); k += 2) v.push_back(double(raw[k]) / double(raw[k + 1]));
        return v;
    }
};

// The callback gets its context as void* and casts it to SKitItemWalk*, while the tests pass an
// Items*. That works because the base sits at the start of Items; a virtual function or another
// base ahead of it would break the cast.
constexpr KitMetaAddFn AddItem = kff_test::KitWalkAddItem;

// What the channel-row callback load delivers.
struct Delivered {
    // Filled by DescCb (the layout) and RowCb (the samples), which both get it as their context
    // from LoadThroughCallbacks.
    int width = 0, height = 0, channels = 0, depth = 0, colorSpace = 0;
    std::vector<uint8_t> rows;
    int rowsSeen = 0;
};
int DescCb(void* ctx, HIGDIBINFO info) {
    auto* d = static_cast<Delivered*>(ctx);
    d->width = IG_DIB_width_get(info);
    d->height = IG_DIB_height_get(info);
    d->channels = IG_DIB_channel_count_get(info);
    // One depth is asked for, which is enough because the test also requires a single channel.
    int depths[4] = {};
    IG_DIB_channel_depths_get(info, 1, depths);
    d->depth = depths[0];
    d->colorSpace = IG_DIB_colorspace_get(info);
    return 0;
}
int RowCb(void* ctx, const BYTE* row, int y, DWORD bytes) {
    auto* d = static_cast<Delivered*>(ctx);
    // The counter goes up with each call, so rows have to arrive from the top down, without gaps
    // or repeats. Appending them is then enough to rebuild the picture in the layout of the
    // .mosaic file.
    EXPECT_EQ(y, d->rowsSeen++);
    d->rows.insert(d->rows.end(), row, row + bytes);
    return 0;
}

// Gives the kit's error count, or -1 when the file cannot be opened, so a missing fixture is not
// mistaken for a load error. The descriptor is opened and closed here, around the load.
int LoadThroughCallbacks(const std::string& path, Delivered& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int errors = IG_load_FD_CB_ex(fd, 0, 1, 0, RowCb, DescCb, &out);
    close(fd);
    return errors;
}

TEST_F(ImagingKitRaw, DngMosaicsArriveSampleForSampleWithTheirTagsAsItems) {
    for (const RawCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Items items;
        // The callback is set for the whole kit and not for one load, and it points at a variable
        // of this loop pass. It is therefore taken off again before items goes out of scope.
        IG_fltr_metad_callback_set(&items, nullptr, nullptr, AddItem);
        Delivered d;
        ASSERT_EQ(LoadThroughCallbacks(File(std::string(c.name) + ".dng"), d), 0) << KitFirstError();
        IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(KitWarningCount(), 0);
        // The active area only, one 16-bit sample a pixel, exactly as mosaicked.
        EXPECT_EQ(d.width, kW);
        EXPECT_EQ(d.height, kH);
        EXPECT_EQ(d.channels, 1);
        EXPECT_EQ(d.depth, 16);
        // The colour space number is compared in the low byte alone; higher bits are ignored.
        EXPECT_EQ(d.colorSpace & 0xFF, kit::kColorGrey);
        // 40 by 30 samples of two bytes are 2400 bytes, with the black level still in them. In
        // rggb12 the stored picture is 44 by 33 and its margins hold 128, half the black level and
        // below every visible sample, so an active area shifted by even one pixel shows up here.
        EXPECT_EQ(d.rows, ReadBytes(File(std::string(c.name) + ".mosaic")));

        // One group of the raw format around every item.
        ASSERT_GE(items.items.size(), 2u);
        // KitWalkAddItem notes the open groups after pushing a start and before popping an end, so
        // both ends of the outer group count as inside it. An end too many would be noted with no
        // group open and fail here.
        for (const std::vector<int>& open : items.groups)
            EXPECT_TRUE(!open.empty() && open.front() == kit::kFormatCameraRaw);
        EXPECT_EQ(items.items.back().kind, kit::kItemGroupEnd);
        EXPECT_TRUE(items.stack.empty());
        EXPECT_EQ(items.formats, std::vector<int>(items.items.size(), kit::kFormatCameraRaw));
        EXPECT_EQ(items.Values<uint32_t>(2001), std::vector<uint32_t>{kW});
        EXPECT_EQ(items.Values<uint32_t>(2002), std::vector<uint32_t>{kH});
        // The depth in the file, 12 for rggb12, although the samples are delivered in 16 bits.
        EXPECT_EQ(items.Values<uint32_t>(2003), std::vector<uint32_t>{c.bits});
        EXPECT_EQ(items.Values<uint32_t>(2004), std::vector<uint32_t>{32803});
        EXPECT_EQ(items.Text(2006), std::string("Kelm Testbench ") + c.name);
        EXPECT_EQ(items.Text(2007), "Kelm");
        EXPECT_EQ(items.Text(2008), std::string("Testbench ") + c.name);
        EXPECT_EQ(items.Values<uint16_t>(2010), (std::vector<uint16_t>{2, 2}));
        EXPECT_EQ(items.Values<uint8_t>(2011), std::vector<uint8_t>(c.codes, c.codes + 4));
        // The size of the black level grid is left open: it may be one level or a repeated
        // pattern, as long as the list has rows times columns entries and they all equal the level
        // written.
        const std::vector<uint16_t> blackDims = items.Values<uint16_t>(2012);
        const std::vector<uint32_t> black = items.Values<uint32_t>(2013);
        ASSERT_EQ(blackDims.size(), 2u);
        EXPECT_EQ(black.size(), size_t(blackDims[0]) * blackDims[1]);
        for (uint32_t level : black) EXPECT_EQ(level, c.black);
        // The script writes the white level as a 32-bit value and the item carries it in 16 bits;
        // the largest used here, 60000, fits.
        EXPECT_EQ(items.Values<uint16_t>(50717), std::vector<uint16_t>{uint16_t(c.white)});
        const std::vector<double> neutral = items.Ratios<uint32_t>(2014);
        // The size is asserted and not just expected, because the loop below indexes three
        // elements.
        ASSERT_EQ(neutral.size(), 3u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(neutral[k], c.neutral[k], 1e-6);
        EXPECT_EQ(items.Values<uint16_t>(2020), std::vector<uint16_t>{17});
        EXPECT_EQ(items.Values<uint16_t>(2021), std::vector<uint16_t>{21});
        const std::vector<double> m1 = items.Ratios<int32_t>(2022), m2 = items.Ratios<int32_t>(2023);
        ASSERT_EQ(m1.size(), 9u);
        ASSERT_EQ(m2.size(), 9u);
        for (int k = 0; k < 9; ++k) {
            // The tolerance is one step of the ten-thousandths the matrices are written in.
            EXPECT_NEAR(m1[k], kMatrix1[k], 1e-4) << k;
            EXPECT_NEAR(m2[k], kMatrix2[k], 1e-4) << k;
        }
    }
}

TEST_F(ImagingKitRaw, DcrawAgreesOnSizeCameraAndPattern) {
    for (const RawCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = File(std::string(c.name) + ".dng");
        // With -i and -v dcraw identifies the file and prints its report without decoding a
        // picture.
        const std::string report = RunToolCapture("/usr/bin/dcraw -i -v " + path);
        Items items;
        IG_fltr_metad_callback_set(&items, nullptr, nullptr, AddItem);
        int format = 0, compression = 0;
        BITMAPINFOHEADER header{};
        // Asking for the file's information hands out the metadata too, without a load: the camera
        // texts compared below come from this call.
        ASSERT_EQ(KitFileInfo(path.c_str(), &format, &compression, &header), 0) << KitFirstError();
        IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(format, kit::kFormatCameraRaw);
        EXPECT_EQ(header.biBitCount, 16);
        // The size comes from the kit's own header, so the two decoders are compared with each
        // other. The pattern allows padding before the width, and the newline at its end keeps a
        // height of 30 from matching 300.
        const std::regex size("Image size: +" + std::to_string(header.biWidth) + " x " + std::to_string(header.biHeight) + "\n");
        EXPECT_TRUE(std::regex_search(report, size)) << report;
        EXPECT_NE(report.find("Camera: " + items.Text(2007) + " " + items.Text(2008) + "\n"), std::string::npos) << report;
        // No newline is searched for here, so whatever dcraw prints after the first two pattern
        // rows is ignored.
        EXPECT_NE(report.find(std::string("Filter pattern: ") + c.dcrawPattern), std::string::npos) << report;
    }
}

TEST_F(ImagingKitRaw, DetectionLeavesOtherTiffAndJpegFilesAlone) {
    const struct {
        const char* file;
        int format;
    } cases[] = {{"rggb12.dng", kit::kFormatCameraRaw}, {"bggr14.dng", kit::kFormatCameraRaw},
                 {"big16.dng", kit::kFormatCameraRaw},
                 {"plain.tif", kit::kFormatTiff}, {"plain.jpg", kit::kFormatJpeg}};
    // The samples of big16 take 242 * 201 * 2 = 97284 bytes and its directory lies behind them, so
    // detection has to follow the header's offset past the first 64 KiB. The plain TIFF shows that
    // a TIFF header alone does not make a file camera raw.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int format = 0;
        EXPECT_EQ(KitDetectFile(File(c.file).c_str(), &format), 0);
        EXPECT_EQ(format, c.format);
    }
    uint32_t flags = 0;
    ASSERT_EQ(KitFormatInfo(kit::kFormatCameraRaw, &flags, 0, 0, 0, 0, 0, 0), 0);
    // Equality, not a bit test: a write flag would fail here, in step with the refused save below.
    EXPECT_EQ(flags, kit::kInfoAvailable | kit::kInfoRead);
    HIGEAR image = 0;
    ASSERT_EQ(KitLoadPageFile(File("rggb12.dng").c_str(), 1, &image), 0);
    EXPECT_EQ(KitSaveFile(image, (File("x") + ".dng").c_str(), kit::kFormatCameraRaw, 1, 1), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrSaveUnsupported);
    KitImageDelete(image);
}

TEST_F(ImagingKitRaw, PlainLoadsGiveThePreviewPageLoadsTheSamples) {
    // With a preview: the plain loads (by name and from memory) give it.
    const std::vector<uint8_t> bytes = ReadBytes(File("bggr14.dng"));
    const std::vector<uint8_t> preview = ReadBytes(File("bggr14.preview"));
    for (bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory);
        HIGEAR image = 0;
        ASSERT_EQ(fromMemory ? KitLoadMemory(bytes.data(), DWORD(bytes.size()), &image)
                             : KitLoadFile(File("bggr14.dng").c_str(), &image),
                  0)
            << KitFirstError();
        const kit::Image* im = kit::FindImage(image);
        ASSERT_NE(im, nullptr);
        // The script keeps every third pixel: columns 0, 3, up to 39 are 14, and rows 0, 3, up to
        // 27 are 10.
        EXPECT_EQ(im->width, 14);
        EXPECT_EQ(im->height, 10);
        EXPECT_EQ(im->colorSpace, kit::kColorRgb);
        EXPECT_EQ(kff_test::KitRawPixels(image), preview);
        KitImageDelete(image);
    }
    // The page loads, and a plain load of a file without a preview, give the samples.
    const struct {
        const char* file;
        bool plain;
    } samples[] = {{"bggr14", false}, {"rggb12", true}, {"rggb12", false}};
    for (const auto& c : samples) {
        SCOPED_TRACE(c.file);
        HIGEAR image = 0;
        const std::string path = File(std::string(c.file) + ".dng");
        // Page 1 stands for the raw samples whether or not there is a preview, while the plain
        // load falls back to them when there is none.
        ASSERT_EQ(c.plain ? KitLoadFile(path.c_str(), &image) : KitLoadPageFile(path.c_str(), 1, &image), 0);
        const kit::Image* im = kit::FindImage(image);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->colorSpace, kit::kColorGrey);
        EXPECT_EQ(im->depth, 16);
        EXPECT_EQ(kff_test::KitRawPixels(image), ReadBytes(File(std::string(c.file) + ".mosaic")));
        KitImageDelete(image);
    }
}

// A copy of a fixture with 32 bits of IFD0's entry `tag` replaced: at byte 4
// of the entry its element count, at byte 8 its value.
std::vector<uint8_t> WithEntryWord(std::vector<uint8_t> file, uint16_t tag, int at, uint32_t word) {
    // Offset 4 of a TIFF header holds the place of IFD0. Numbers are copied in the machine's byte
    // order, which has to be that of the file, and nothing is checked against the file's size, so
    // this is for whole fixtures and not for cut ones.
    uint32_t ifd = 0;
    std::memcpy(&ifd, file.data() + 4, 4);
    uint16_t count = 0;
    std::memcpy(&count, file.data() + ifd, 2);
    for (uint16_t i = 0; i < count; ++i) {
        // A directory is a two-byte count followed by entries of 12 bytes: tag, type, element
        // count, then the value or its offset. Entry 3 thus starts 38 bytes into the directory.
        uint8_t* e = file.data() + ifd + 2 + 12 * i;
        uint16_t t = 0;
        std::memcpy(&t, e, 2);
        // A tag the directory lacks leaves the copy unchanged without notice, so a test must name
        // one the script writes.
        if (t == tag) std::memcpy(e + at, &word, 4);
    }
    return file;
}

// For data longer than four bytes the word replaced is the offset of the data, not the data.
std::vector<uint8_t> WithTag(std::vector<uint8_t> file, uint16_t tag, uint32_t value) {
    return WithEntryWord(std::move(file), tag, 8, value);
}

using ImagingKitRawHostile = ImagingKitRaw;

// Loads bytes from memory as a page: the error count, the image deleted.
int LoadPage(const std::vector<uint8_t>& bytes) {
    HIGEAR image = 0;
    const int errors = KitLoadPageMemory(bytes.data(), DWORD(bytes.size()), 1, 0, &image);
    // Deleted here because the base fixture checks for leaks around each test; an image may exist
    // even when errors were counted.
    if (image) KitImageDelete(image);
    return errors;
}

TEST_F(ImagingKitRawHostile, CutFilesEndInAnErrorOrAWarning) {
    const std::vector<uint8_t> whole = ReadBytes(File("bggr14.dng"));
    // The cuts start with an empty buffer and stop short of the whole file. A step of 37 shares no
    // factor with the 12-byte entries, so the cuts fall at changing places within them.
    for (size_t cut = 0; cut < whole.size(); cut += 37) {
        SCOPED_TRACE(cut);
        const int errors = LoadPage(std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
        // A cut file that loads without an error is accepted; one that fails must leave exactly
        // one error, with one of the codes below.
        if (errors) {
            EXPECT_EQ(errors, 1);
            const int code = KitFirstError();
            EXPECT_TRUE(code == kit::kErrFormatUnsupported || code == kit::kErrCorruptData ||
                        code == kit::kErrCameraUnsupported || code == kit::kErrBadArgument)
                << code;
        }
    }
    // Samples that run past the end of the file: LibRaw's read error, as the kit's.
    EXPECT_EQ(LoadPage(WithTag(whole, 273, uint32_t(whole.size() - 64))), 1);
    // The samples now start 64 bytes before the end, less than one row: 42 samples of 14 bits fill
    // 74 bytes. The offset itself is inside the file, so the failure comes from reading and not
    // from the directory.
    EXPECT_EQ(KitFirstError(), kit::kErrFileRead);
}

// The entry's offset stays as it was, so the tag claims more data than follows it in the file.
std::vector<uint8_t> WithCount(std::vector<uint8_t> file, uint16_t tag, uint32_t elements) {
    return WithEntryWord(std::move(file), tag, 4, elements);
}

// A copy with the offset of the directory after the last one replaced.
std::vector<uint8_t> WithNext(std::vector<uint8_t> file, uint32_t offset) {
    uint32_t ifd = 0, next = 0;
    std::memcpy(&ifd, file.data() + 4, 4);
    // The limit ends the walk if the directories form a loop; the copy is then returned unchanged.
    for (int hops = 0; hops < 16; ++hops) {
        uint16_t count = 0;
        std::memcpy(&count, file.data() + ifd, 2);
        // The offset of the next directory follows the last entry, so with 10 entries it is 122
        // bytes in. Zero marks the end of the chain, and that zero is what gets replaced.
        std::memcpy(&next, file.data() + ifd + 2 + 12 * count, 4);
        if (next == 0) {
            std::memcpy(file.data() + ifd + 2 + 12 * count, &offset, 4);
            break;
        }
        ifd = next;
    }
    return file;
}

// Directories that name values or directories outside the file never reach
// LibRaw's parser (which trusts them); the file is no camera raw file then.
TEST_F(ImagingKitRawHostile, DirectoriesPastTheFileAreNoRawFiles) {
    const std::vector<uint8_t> whole = ReadBytes(File("rggb12.dng"));
    uint32_t ifd = 0;
    // Needed for the last case, where the chain leads back to IFD0 and a reader without a guard
    // would go round for ever.
    std::memcpy(&ifd, whole.data() + 4, 4);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a text of 600 million characters", WithCount(whole, 271, 603979781)},
        {"a CFA pattern of 16 million bytes", WithCount(whole, 33422, 1u << 24)},
        {"a next directory past the end", WithNext(whole, uint32_t(whole.size() + 16))},
        {"IFD0 as its own next directory", WithNext(whole, ifd)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Another format may still be named for these bytes, since only camera raw is ruled out.
        // The load below must fail under whichever format is found, and its error code is left
        // open.
        EXPECT_EQ(kit::DetectFormat(c.bytes.data(), c.bytes.size(), nullptr) == kit::kFormatCameraRaw, false);
        HIGEAR image = 0;
        EXPECT_NE(KitLoadPageMemory(c.bytes.data(), DWORD(c.bytes.size()), 1, 0, &image), 0);
        if (image) KitImageDelete(image);
    }
}

TEST_F(ImagingKitRawHostile, SizesTheFileCannotCarryAreRefusedBeforeTheSamples) {
    const std::vector<uint8_t> whole = ReadBytes(File("rggb12.dng"));
    // At 12 bits a sample, 30000 by 30000 needs 1.35 GB, 65000 by 65000 over 6.3 GB, more than a
    // 32-bit byte count holds, and 60000 by 20 needs 1.8 MB. The file carries 66 * 33 = 2178 bytes
    // of samples.
    const struct {
        uint32_t width, height;
    } cases[] = {{30000, 30000}, {65000, 65000}, {60000, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const std::vector<uint8_t> big = WithTag(WithTag(whole, 256, c.width), 257, c.height);
        const int errors = LoadPage(big);
        EXPECT_EQ(errors, 1);
        const int code = KitFirstError();
        // Several checks can refuse such a size, and which one does is left open; that there is
        // exactly one error is not.
        EXPECT_TRUE(code == kit::kErrCorruptData || code == kit::kErrImageTooLarge ||
                    code == kit::kErrFormatUnsupported || code == kit::kErrCameraUnsupported)
            << code;
    }
    // A mosaic far taller than the file's bytes can hold.
    const std::vector<uint8_t> tall = WithTag(whole, 257, 64 * 64);
    // The width stays 44, so 4096 rows of 66 bytes would need 270336 bytes. These dimensions are
    // modest in themselves, so the refusal has to come from comparing them with the file, hence
    // the single code expected.
    EXPECT_EQ(LoadPage(tall), 1);
    EXPECT_EQ(KitFirstError(), kit::kErrCorruptData);
}

}  // namespace
