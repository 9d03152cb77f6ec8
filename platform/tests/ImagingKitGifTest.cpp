// The kit's GIF back end against independent tools: files from Pillow,
// ImageMagick and gifbuild load frame by frame with the pixels Pillow's own
// decoder gives; saves reopen in Pillow with the same pixels and
// transparency. Hostile files end in kit errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/imagingkit/KitInternal.h"
#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using kff_test::KitFirstError;
using kff_test::ReadBytes;
using kff_test::RunTool;

// Frames made by the tools, then every frame as Pillow decodes it (RGBA) and
// the frame count.
const char* kMakeFixtures = R"PY(
y, x = np.mgrid[0:23, 0:37]
pal = [v for i in range(16) for v in (i*16, 255 - i*16, (i*40) % 256)]
def frame(k):
    p = Image.fromarray(((x // 3 + y // 2 + k) % 16).astype(np.uint8), 'P'); p.putpalette(pal); return p
open(d + '/index.raw', 'wb').write(np.asarray(frame(0)).tobytes())
open(d + '/pal.raw', 'wb').write(bytes(pal))
frame(0).save(d + '/p_plain.gif', interlace=False)
frame(0).save(d + '/p_inter.gif', interlace=True, comment=b'kit comment')
frame(0).save(d + '/p_trans.gif', transparency=3)
f2 = frame(1).copy(); f2.paste(0, (5, 5, 20, 15))
frames = [frame(0), f2, frame(2)]
frames[0].save(d + '/p_anim.gif', save_all=True, append_images=frames[1:], duration=[10, 20, 30], disposal=[1, 2, 1],
               transparency=0, loop=0)
rgb = Image.fromarray(np.dstack([x*7, y*11, (x+y)*3]).astype(np.uint8), 'RGB')
for k in range(3):
    Image.fromarray(np.roll(np.asarray(rgb), 5 * k, axis=1)).save(d + '/rgb%d.ppm' % k)
rgba = np.dstack([np.asarray(frame(0).convert('RGB')), np.where((x + y) % 5 == 0, 0, 255)]).astype(np.uint8)
Image.fromarray(rgba, 'RGBA').save(d + '/rgba.png')
)PY";

// Writes the reference data beside each file: the frame count as text in ".n" and each frame as
// raw RGBA. Pillow seeks from 0 while the kit's pages start at 1, hence k + 1 in the name, so
// frame 0 of p_anim.gif ends up in "p_anim.gif.1.rgba".
const char* kPillowFrames = R"PY(
import sys, numpy as np
from PIL import Image
for f in sys.argv[1:]:
    im = Image.open(f)
    n = getattr(im, 'n_frames', 1)
    open(f + '.n', 'w').write(str(n))
    for k in range(n):
        im.seek(k)
        open(f + '.%d.rgba' % (k + 1), 'wb').write(np.asarray(im.convert('RGBA')).tobytes())
)PY";

class Fixtures : public kff_test::CKitToolFixtures<Fixtures> {
public:
    // The prefix tells which tool wrote the file: p_ is Pillow, im_ is ImageMagick and gb_ is
    // gifbuild. A name added here also needs a step in the constructor that makes the file.
    const std::vector<std::string> files = {"p_plain.gif", "p_inter.gif", "p_trans.gif", "p_anim.gif",
                                            "im_anim.gif", "im_trans.gif", "gb_anim.gif", "gb_inter.gif"};

private:
    // The constructor is private, so the base class needs this to create the object.
    friend class kff_test::CKitToolFixtures<Fixtures>;
    // The steps depend on each other: make.py writes the PPM, PNG and GIF files that the later
    // commands read. The chain stops at the first failure and leaves ok false. For gb_inter.gif,
    // sed adds an "image interlaced" line after each "image top" line of the dump before gifbuild
    // packs it again.
    Fixtures() {
        const std::string d = m_dir.Path();
        const std::string py = std::string(kff_test::kPython) + " ";
        const std::string im = std::string(kff_test::kConvert) + " ";
        // The first script uses np, Image and d without defining them, so it goes through
        // FixtureScript. The second has its own imports and is written as it stands.
        ok = kff_test::WriteBytes(d + "/make.py", kff_test::FixtureScript(kMakeFixtures)) &&
             kff_test::WriteBytes(d + "/frames.py", kff_test::TextBytes(kPillowFrames)) &&
             RunTool(py + d + "/make.py " + d) == 0 &&
             RunTool(im + "-delay 10 " + d + "/rgb0.ppm " + d + "/rgb1.ppm " + d + "/rgb2.ppm " + d + "/im_anim.gif") == 0 &&
             RunTool(im + d + "/rgba.png " + d + "/im_trans.gif") == 0 &&
             RunTool("/usr/bin/gifbuild -d " + d + "/p_anim.gif | /usr/bin/gifbuild > " + d + "/gb_anim.gif") == 0 &&
             RunTool("/usr/bin/gifbuild -d " + d + "/p_plain.gif | sed '/^image top/a image interlaced' | "
                     "/usr/bin/gifbuild > " + d + "/gb_inter.gif") == 0;
        std::string all;
        for (const std::string& f : files) all += " " + d + "/" + f;
        // Runs last, since every file in the list must exist by then, and is skipped when an
        // earlier step failed.
        ok = ok && RunTool(py + d + "/frames.py" + all) == 0;
    }
};

using ImagingKitGif = kff_test::CKitToolTest<Fixtures>;

// Items a load hands out.
std::vector<kit::MetaItem>* g_items = nullptr;
// Copies each item into the vector that g_items points to and drops it when the pointer is null.
// The tests register it with a null private pointer, so the global is its only way to the vector.
int CollectItem(void*, int, const char* name, int id, int kind, const void* data, int type, int count, unsigned) {
    kit::MetaItem item;
    item.name = name ? name : "";
    item.id = id, item.kind = kind, item.type = type, item.count = count;
    const int size = kit::KitTypeSize(type);
    // The byte count is the item count times the type's size, so one short gives two bytes. Items
    // without data keep an empty vector, which callers must expect before indexing.
    if (data && count > 0 && size > 0)
        item.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size_t(count) * size);
    if (g_items) g_items->push_back(item);
    return 0;
}

// Gives the first value item with this id, or null. Opening and closing items are passed over, as
// they may carry the same id. The pointer leads into the vector and is good only while that is
// unchanged.
const kit::MetaItem* FindItem(const std::vector<kit::MetaItem>& items, int id) {
    for (const kit::MetaItem& i : items)
        if (i.id == id && i.kind == kit::kItemValue) return &i;
    return nullptr;
}

// A page as RGBA: indexed pages through their palette, the control extension's
// transparent index as alpha 0.
std::vector<uint8_t> PageRgba(HIGEAR handle, const std::vector<kit::MetaItem>& items) {
    // This is the kit's own image and not a copy, so it must not be used after the handle is
    // deleted. A handle without an image gives an empty result.
    const kit::Image* im = kit::FindImage(handle);
    std::vector<uint8_t> out;
    if (!im) return out;
    int transparent = -1;
    const kit::MetaItem* flag = FindItem(items, 3988);
    const kit::MetaItem* index = FindItem(items, 3990);
    // Without a set flag the index stays at -1, which no pixel byte can equal, so every pixel
    // comes out opaque.
    if (flag && index && flag->data.at(0)) transparent = index->data.at(0);
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->width; ++x) {
            const uint8_t* row = im->Row(y);
            if (im->colorSpace == kit::kColorIndexed) {
                // RGBQUAD stores blue first, so the channels are picked by name for RGBA order.
                // The checked at() throws on an index beyond the palette instead of reading past
                // it.
                const RGBQUAD q = im->palette.at(row[x]);
                out.insert(out.end(), {q.rgbRed, q.rgbGreen, q.rgbBlue, uint8_t(row[x] == transparent ? 0 : 255)});
            } else {
                // Any page that is not indexed is taken to have four bytes per pixel, already in
                // RGBA order.
                out.insert(out.end(), row + x * 4, row + x * 4 + 4);
            }
        }
    return out;
}

// Pixels equal; where both are fully transparent the colour does not count.
size_t Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Sizes that differ give a value that can't pass for a match. This also catches a page that
    // did not load, whose pixels are empty.
    if (a.size() != b.size()) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        // For example, {0,0,0,0} and {9,9,9,0} count as equal, while {9,9,9,0} and {9,9,9,255}
        // count as a difference.
        if (a[i + 3] == 0 && b[i + 3] == 0) continue;
        // Counts pixels, not bytes: one pixel with three wrong channels adds 1.
        n += std::memcmp(&a[i], &b[i], 4) != 0;
    }
    return n;
}

TEST_F(ImagingKitGif, EveryFrameLoadsWithPillowsPixels) {
    for (const std::string& file : Fixtures::Get().files) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> countText = ReadBytes(File(file + ".n"));
        const int frames = std::stoi(std::string(countText.begin(), countText.end()));
        int pages = 0;
        EXPECT_EQ(KitPageCountFile(File(file).c_str(), &pages), 0);
        EXPECT_EQ(pages, frames);
        for (int page = 1; page <= frames; ++page) {
            SCOPED_TRACE(page);
            std::vector<kit::MetaItem> items;
            // The collector is set before the load and taken out after it. The vector lives only
            // for this round, so a pointer left behind would dangle in the next load.
            g_items = &items;
            IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, CollectItem);
            HIGEAR image = 0;
            ASSERT_EQ(KitLoadPageFile(File(file).c_str(), page, &image), 0) << KitFirstError();
            IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
            g_items = nullptr;
            // The items are needed as well as the image, because the transparent index reaches the
            // test only through them.
            EXPECT_EQ(Differences(PageRgba(image, items), ReadBytes(File(file + "." + std::to_string(page) + ".rgba"))), 0u);
            KitImageDelete(image);
        }
        HIGEAR image = 0;
        EXPECT_EQ(KitLoadPageFile(File(file).c_str(), frames + 1, &image), 1);
        EXPECT_EQ(KitFirstError(), kit::kErrNoSuchPage);
    }
}

// Pillow was given durations of 10, 20 and 30 milliseconds. GIF stores hundredths of a second, so
// pages 2 and 3 must report delays of 2 and 3. A delay of -1 in the table means that it is not
// checked.
TEST_F(ImagingKitGif, ControlExtensionAndCommentAsItems) {
    const struct {
        const char* file;
        int page;
        int transparent;  // -1 none
        int delay;
        const char* comment;
    } cases[] = {
        {"p_trans.gif", 1, 3, 0, nullptr},
        {"p_anim.gif", 2, 0, 2, nullptr},
        {"p_anim.gif", 3, 0, 3, nullptr},
        {"p_inter.gif", 1, -1, -1, "kit comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.page));
        std::vector<kit::MetaItem> items;
        g_items = &items;
        IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, CollectItem);
        HIGEAR image = 0;
        ASSERT_EQ(KitLoadPageFile(File(c.file).c_str(), c.page, &image), 0);
        IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
        g_items = nullptr;
        KitImageDelete(image);
        ASSERT_FALSE(items.empty());
        // The walk starts with an item that carries the format's own id.
        EXPECT_EQ(items.front().id, kit::kFormatGif);
        const kit::MetaItem* flag = FindItem(items, 3988);
        if (c.transparent >= 0) {
            ASSERT_NE(flag, nullptr);
            EXPECT_EQ(flag->data.at(0), 1);
            EXPECT_EQ(FindItem(items, 3990)->data.at(0), c.transparent);
        } else {
            // Both forms are accepted: no control extension at all, or one whose flag is 0.
            EXPECT_TRUE(flag == nullptr || flag->data.at(0) == 0);
        }
        if (c.delay >= 0) {
            const kit::MetaItem* delay = FindItem(items, 3989);
            ASSERT_NE(delay, nullptr);
            // The delay is a short with its low byte first: {2, 0} gives 2 | 0 << 8, which is 2.
            EXPECT_EQ(delay->data.at(0) | delay->data.at(1) << 8, c.delay);
        }
        if (c.comment) {
            const kit::MetaItem* comment = FindItem(items, 254);
            ASSERT_NE(comment, nullptr);
            // Reading the data as a C string relies on the item keeping its terminator.
            EXPECT_STREQ(reinterpret_cast<const char*>(comment->data.data()), c.comment);
        }
    }
}

TEST_F(ImagingKitGif, SavesReopenInPillowWithPixelsAndTransparency) {
    kff_test::CTempDir dir;
    // These are the indices and the 48 palette bytes of frame 0, written by the fixture script
    // without any GIF coding, so they serve both as input and as the expected result.
    const std::vector<uint8_t> indices = ReadBytes(File("index.raw"));
    const std::vector<uint8_t> pal = ReadBytes(File("pal.raw"));
    const struct {
        int interlace;
        int version;
        int transparent;
        const char* comment;
        const char* header;
    } cases[] = {
        {0, 87, -1, nullptr, "GIF87a"},
        {1, 89, -1, nullptr, "GIF89a"},
        {1, 87, 5, nullptr, "GIF89a"},  // a control extension needs 89a
        {0, 89, 0, "saved by the kit", "GIF89a"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        HIGEAR image = kff_test::KitImageFromRaw(indices, 37, 23, kit::kColorIndexed, 8);
        ASSERT_NE(image, 0u);
        // The raw palette runs red, green, blue, while RGBQUAD takes blue first, so the offsets go
        // 2, 1, 0.
        for (int i = 0; i < 16; ++i) KitImagePaletteEntrySet(image, i, RGBQUAD{pal[i * 3 + 2], pal[i * 3 + 1], pal[i * 3], 0});
        // Both controls are set in every round, so no case depends on what the previous one left
        // behind.
        IG_fltr_ctrl_set(14, "INTERLACE", c.interlace, 4);
        IG_fltr_ctrl_set(14, "VERSION", c.version, 4);
        // A fresh feed for each case starts again at its first item and carries nothing over.
        kff_test::SKitItemFeed feed;
        // Builds a value item whose count follows from its data: a short is counted as one value
        // of two bytes, other types by their bytes. It does not fit an item with several shorts.
        auto value = [](const char* name, int id, int type, std::vector<uint8_t> data) {
            kit::MetaItem i;
            i.name = name, i.id = id, i.type = type, i.count = type == kit::kTypeShort ? 1 : int(data.size());
            i.data = std::move(data);
            return i;
        };
        if (c.transparent >= 0) {
            feed.items.push_back(value("TransparentColorFlag", 3988, kit::kTypeByte2, {1}));
            feed.items.push_back(value("DelayTime", 3989, kit::kTypeShort, {7, 0}));
            feed.items.push_back(value("TransparentColorIndex", 3990, kit::kTypeByte, {uint8_t(c.transparent)}));
        }
        if (c.comment) {
            // The added 1 keeps the terminator in the data: the 16 letters of "saved by the kit"
            // make an item of 17 bytes.
            std::vector<uint8_t> text(c.comment, c.comment + std::strlen(c.comment) + 1);
            feed.items.push_back(value("CommentExtension", 254, kit::kTypeAscii, text));
        }
        IG_fltr_metad_callback_set(&feed, nullptr, kff_test::KitFeedNextItem, nullptr);
        const std::string out = dir.File("save" + std::to_string(n++) + ".gif");
        ASSERT_EQ(KitSaveFile(image, out.c_str(), 14, 1, 1), 0) << KitFirstError();
        // The feed ends with this round, so the callback must be removed before the next one.
        IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
        KitImageDelete(image);

        const std::vector<uint8_t> bytes = ReadBytes(out);
        ASSERT_GE(bytes.size(), 6u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), c.header);
        const std::string dump = out + ".txt";
        // Pillow writes one tuple to a text file: mode, transparency, comment, and whether the
        // indices and the first 48 palette bytes equal the raw files. One string comparison then
        // covers them all.
        const std::string py = std::string(kff_test::kPython) + " -c \"import numpy as np; from PIL import Image; im=Image.open('" +
                               out + "'); open('" + dump + "','w').write(repr((im.mode, im.info.get('transparency'), "
                               "im.info.get('comment'), np.asarray(im).tobytes()==open('" + File("index.raw") +
                               "','rb').read(), bytes(im.getpalette()[:48])==open('" + File("pal.raw") + "','rb').read())))\"";
        ASSERT_EQ(RunTool(py), 0);
        const std::vector<uint8_t> seen = ReadBytes(dump);
        // This is the same tuple as Python prints it. The first case expects ('P', None, None,
        // True, True), the last one ('P', 0, b'saved by the kit', True, True).
        std::string expect = "('P', " + (c.transparent >= 0 ? std::to_string(c.transparent) : std::string("None")) + ", " +
                             (c.comment ? "b'" + std::string(c.comment) + "'" : std::string("None")) + ", True, True)";
        EXPECT_EQ(std::string(seen.begin(), seen.end()), expect);
        const std::string info = kff_test::RunToolCapture("/usr/bin/giftext " + out);
        // The tuple says nothing about interlacing, so giftext is asked. Comparing the two truth
        // values also fails a file that is interlaced when it should not be.
        EXPECT_EQ(info.find("Image is Interlaced") != std::string::npos, c.interlace == 1) << info;
    }
}

TEST_F(ImagingKitGif, RgbImagesSaveWithTheirColours) {
    kff_test::CTempDir dir;
    HIGEAR image = 0;
    ASSERT_EQ(KitLoadPageFile(File("im_anim.gif").c_str(), 2, &image), 0);
    // Page 2 is RGBA; its colours (fewer than 256) come back exactly.
    const std::string out = dir.File("rgb.gif");
    ASSERT_EQ(KitSaveFile(image, out.c_str(), 14, 1, 1), 0) << KitFirstError();
    // The pixels are taken before the handle is deleted. Both sides pass no items, so an indexed
    // page counts as opaque throughout.
    const std::vector<uint8_t> before = PageRgba(image, {});
    KitImageDelete(image);
    ASSERT_EQ(KitLoadFile(out.c_str(), &image), 0);
    EXPECT_EQ(Differences(PageRgba(image, {}), before), 0u);
    KitImageDelete(image);
}

// ---- Hostile files -------------------------------------------------------------------

class ImagingKitGifHostile : public kff_test::CImagingKitTest {};

// Answers the error count of a load from memory and deletes the image if there was one, so a
// damaged file that still loads leaks nothing.
int LoadBytes(const std::vector<uint8_t>& b, int page = 1) {
    HIGEAR image = 0;
    const int errors = KitLoadPageMemory(b.data(), static_cast<DWORD>(b.size()), page, 0, &image);
    if (image) KitImageDelete(image);
    return errors;
}

// A GIF89a with a two-colour global map and one frame; `lzw` is the image data after the code size.
std::vector<uint8_t> Gif(int screenW, int screenH, int left, int top, int w, int h, std::vector<uint8_t> lzw) {
    // Sizes are written low byte first, so 65535 becomes FF FF. The flag byte 0x80 announces a
    // global map of two entries, the black and the white that end this list.
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', uint8_t(screenW), uint8_t(screenW >> 8), uint8_t(screenH),
                              uint8_t(screenH >> 8), 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    b.insert(b.end(), {0x2C, uint8_t(left), uint8_t(left >> 8), uint8_t(top), uint8_t(top >> 8), uint8_t(w),
                       uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 2});
    // The data goes out as a single sub-block with a one-byte length, so it may have at most 255
    // bytes.
    b.push_back(uint8_t(lzw.size()));
    b.insert(b.end(), lzw.begin(), lzw.end());
    // The 0 ends the chain of sub-blocks and 0x3B ends the file.
    b.insert(b.end(), {0, 0x3B});
    return b;
}

TEST_F(ImagingKitGifHostile, DamagedFilesGiveKitErrors) {
    // Clear code, then pixel codes; 4 x 4 of index 1 is far more than these codes need.
    const std::vector<uint8_t> codes = {0x8C, 0x2D, 0x99, 0x87, 0x2A, 0x1C, 0xDC, 0x33, 0xA0, 0x02};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;
    };
    // The first file passes detection with its six signature bytes and fails only when its screen
    // descriptor is read. The last one is well formed but goes from the descriptor straight to the
    // trailer, so the page is missing and nothing is corrupt.
    const Case cases[] = {
        {"header only", {'G', 'I', 'F', '8', '9', 'a'}, kit::kErrCorruptData},
        {"zero screen", Gif(0, 0, 0, 0, 4, 4, codes), kit::kErrCorruptData},
        {"huge screen from a tiny file", Gif(65535, 65535, 0, 0, 2, 2, codes), kit::kErrCorruptData},
        {"huge frame from a tiny file", Gif(16, 16, 0, 0, 65535, 65535, codes), kit::kErrCorruptData},
        {"no image", {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0, 0x3B}, kit::kErrNoSuchPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // More than one record is allowed, but the first has to carry the expected code.
        EXPECT_GE(LoadBytes(c.bytes), 1);
        EXPECT_EQ(KitFirstError(), c.code);
    }
}

TEST_F(ImagingKitGifHostile, CutFilesEndInAnErrorAWarningOrTheWholePage) {
    const std::vector<uint8_t> whole = ReadBytes(Fixtures::Get().Path("p_anim.gif"));
    // Also keeps the loop below moving: with at least 41 bytes the step, a ninth of the size, is 4
    // or more and never 0.
    ASSERT_GT(whole.size(), 40u);
    // Loads one page, adds the warnings to the error count and answers the pixels, which are empty
    // when no image came back.
    auto pixels = [](const std::vector<uint8_t>& b, int page, int* errors) {
        HIGEAR image = 0;
        *errors = KitLoadPageMemory(b.data(), static_cast<DWORD>(b.size()), page, 0, &image);
        *errors += KitWarningCount();
        std::vector<uint8_t> out = PageRgba(image, {});
        if (image) KitImageDelete(image);
        return out;
    };
    int errors = 0;
    // The uncut file gives the reference for each page.
    const std::vector<uint8_t> pages[3] = {pixels(whole, 1, &errors), pixels(whole, 2, &errors), pixels(whole, 3, &errors)};
    // Starts right after the signature, so each part is still recognised as a GIF and the damage
    // lies in what follows.
    for (size_t cut = 6; cut < whole.size(); cut += whole.size() / 9) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
        // One cut can leave page 1 whole and break page 3, so each page is judged by itself.
        for (int page = 1; page <= 3; ++page) {
            const std::vector<uint8_t> got = pixels(part, page, &errors);
            // An error or a warning, unless every frame of the page precedes the cut.
            EXPECT_TRUE(errors >= 1 || got == pages[page - 1]) << page;
        }
    }
}

TEST_F(ImagingKitGifHostile, ALongStreamStopsAtItsFrameAndOutsideIndicesAreBlack) {
    // Pillow's 10 x 10 image whose frame is then made 2 x 2: the code stream
    // runs on past the frame. Its indices 2 and 3 lie beyond a two-colour map.
    kff_test::CTempDir dir;
    const std::string file = dir.File("long.gif");
    ASSERT_EQ(RunTool(std::string(kff_test::kPython) + " -c \"from PIL import Image; im=Image.new('P',(10,10)); "
                      "im.putdata([(i % 4) for i in range(100)]); im.putpalette([10,20,30,40,50,60]+[0]*6); "
                      "im.save('" + file + "', interlace=False, optimize=False)\""), 0);
    std::vector<uint8_t> b = ReadBytes(file);
    // The image descriptor: its width and height to 2 x 2, the colour map cut to two entries.
    const auto at = std::find(b.begin() + 13, b.end(), uint8_t(0x2C)) - b.begin();
    // Guards the writes into the descriptor. The search started at byte 13, after the header and
    // the screen descriptor, and none of the script's colour bytes is 0x2C (44), so they can't be
    // taken for the start of the image.
    ASSERT_LT(size_t(at) + 9, b.size());
    // These edits use the position found above, so they must come before the erase, which moves
    // everything behind the map.
    b[at + 5] = 2, b[at + 6] = 0, b[at + 7] = 2, b[at + 8] = 0;
    // The low three bits n of byte 10 give a map of 2 << n entries, so clearing them leaves two.
    b[10] = uint8_t((b[10] & ~7) | 0);
    // The old map size is read from the file again, because b[10] has just been changed. Two
    // entries, 6 bytes, are kept: for a map of four, bytes 19 to 24 go.
    b.erase(b.begin() + 13 + 6, b.begin() + 13 + 3 * (2 << (ReadBytes(file)[10] & 7)));
    HIGEAR image = 0;
    ASSERT_EQ(KitLoadMemory(b.data(), DWORD(b.size()), &image), 0) << KitFirstError();
    const kit::Image* im = kit::FindImage(image);
    ASSERT_NE(im, nullptr);
    // The stream's indices run 0, 1, 2, 3 and repeat, so a 2 x 2 frame takes the first four: 0 and
    // 1 in the top row, 2 and 3 below. The pixels keep indices that the shortened map lacks.
    EXPECT_EQ(im->Row(0)[0], 0);
    EXPECT_EQ(im->Row(0)[1], 1);
    EXPECT_EQ(im->Row(1)[0], 2);
    EXPECT_EQ(im->Row(1)[1], 3);
    // Entry 1 is still the script's 40, 50, 60. Entry 3 lies beyond the two that the file now has,
    // yet it can be read and has no red.
    EXPECT_EQ(im->palette.at(1).rgbRed, 40);
    EXPECT_EQ(im->palette.at(3).rgbRed, 0);
    KitImageDelete(image);
}

}  // namespace
