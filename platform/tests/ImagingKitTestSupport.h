// The fixture of the imaging kit's tests: the kit's process state put back
// before and after each test, and the memory-manager leak checks around it.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/imagingkit/KitFake.h"
#include "platform/imagingkit/KitInternal.h"
#include "tests/support/Tools.h"
#include "tests/support/NoLeakTest.h"

namespace kff_test {

class CImagingKitTest : public CNoLeakTest {
protected:
    void SetUp() override {
        CNoLeakTest::SetUp();
        kit::ResetForTests();
    }
    void TearDown() override {
        kit::ResetForTests();
        CNoLeakTest::TearDown();
    }
};

// A fixture script with the lines they all start with: numpy as `np`, Pillow's
// `Image`, and the scratch folder (its first argument) as `d`.
inline std::vector<uint8_t> FixtureScript(const char* body) {
    const std::string text = std::string("import sys, numpy as np\nfrom PIL import Image\nd = sys.argv[1]\n") + body;
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The files one test program has the independent tools make, once, in one
// scratch folder: `D` makes them in its constructor and sets `ok`.
template <class D>
class CKitToolFixtures {
public:
    static D& Get() {
        static D made;
        return made;
    }
    std::string Path(const std::string& name) const { return m_dir.File(name); }
    bool ok = false;

protected:
    CTempDir m_dir;
};

// Fixtures made by `*Script` (run as FixtureScript on the folder), then by
// the shell commands `Commands` gives for the folder (its path ending in a
// slash), in turn; the first failure stops them.
template <const char* const* Script, std::vector<std::string> (*Commands)(const std::string& d)>
class CKitScriptFixtures : public CKitToolFixtures<CKitScriptFixtures<Script, Commands>> {
private:
    friend class CKitToolFixtures<CKitScriptFixtures>;
    CKitScriptFixtures() {
        const std::string d = this->m_dir.Path() + "/";
        this->ok = WriteBytes(d + "make.py", FixtureScript(*Script)) &&
                   RunTool(std::string(kPython) + " " + d + "make.py " + d) == 0;
        if (!this->ok) return;
        for (const std::string& command : Commands(d))
            if (RunTool(command) != 0) {
                this->ok = false;
                return;
            }
    }
};

// A kit test over the files of `F`.
template <class F>
class CKitToolTest : public CImagingKitTest {
protected:
    void SetUp() override {
        CImagingKitTest::SetUp();
        ASSERT_TRUE(F::Get().ok) << "the fixture tools failed";
    }
    static std::string File(const std::string& name) { return F::Get().Path(name); }
};

// The largest difference between two sample lists of one size; 1000 when the sizes differ.
inline int MaxSampleDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// A JPEG file from its first scan on (the entropy-coded data and what follows); empty without one.
inline std::vector<uint8_t> JpegScan(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return std::vector<uint8_t>(jpeg.begin() + i, jpeg.end());
    return {};
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The code of the kit's first error record.
inline int KitFirstError() {
    int code = 0;
    KitErrorFirstCode(0, nullptr, 0, nullptr, &code, nullptr, nullptr);
    return code;
}

// What a damaged file's load must end in: one error record of `code`, or, for
// 0, a load that succeeds with a warning. The image, if one was made, is deleted.
inline void ExpectKitLoadOutcome(int errors, HIGEAR image, int code) {
    if (code) {
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(KitFirstError(), code);
    } else {
        EXPECT_EQ(errors, 0) << KitFirstError();
        EXPECT_GE(KitWarningCount(), 1);
    }
    if (image) KitImageDelete(image);
}

// Items handed to the kit one by one through its next-item callback, and a
// profile through its ICC save callback.
struct SKitItemFeed {
    std::vector<kit::MetaItem> items;
    size_t next = 0;
    std::vector<uint8_t> icc;
};

inline int KitFeedNextItem(void* priv, int, const char** name, int* id, int* kind, BYTE** data, int* type,
                           int* count, int* flag) {
    auto* feed = static_cast<SKitItemFeed*>(priv);
    if (feed->next >= feed->items.size()) return 0;
    kit::MetaItem& item = feed->items[feed->next++];
    *name = item.name.c_str();
    *id = item.id;
    *kind = item.kind;
    *data = item.data.empty() ? nullptr : item.data.data();
    *type = item.type;
    *count = item.count;
    *flag = static_cast<int>(item.flags);
    return 1;
}

// Items as the add-item callback hands them, each with the ids of the groups
// open around it (its own included for a group item).
struct SKitItemWalk {
    std::vector<kit::MetaItem> items;
    std::vector<std::vector<int>> groups;
    std::vector<int> stack;
    std::vector<int> formats;  // the format argument of each call
};

inline int KitWalkAddItem(void* priv, int format, const char* name, int id, int kind, const void* data, int type,
                          int count, unsigned flags) {
    auto* w = static_cast<SKitItemWalk*>(priv);
    if (kind == kit::kItemGroupStart) w->stack.push_back(id);
    kit::MetaItem item;
    item.name = name ? name : "";
    item.id = id;
    item.kind = kind;
    item.type = type;
    item.count = count;
    item.flags = flags;
    const int size = kit::KitTypeSize(type);
    if (data && count > 0 && size > 0)
        item.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size_t(count) * size);
    w->items.push_back(item);
    w->groups.push_back(w->stack);
    w->formats.push_back(format);
    if (kind == kit::kItemGroupEnd && !w->stack.empty()) w->stack.pop_back();
    return 0;
}

inline unsigned KitFeedIcc(void* priv, BYTE** data, unsigned* length) {
    auto* feed = static_cast<SKitItemFeed*>(priv);
    *data = feed->icc.data();
    *length = static_cast<unsigned>(feed->icc.size());
    return *length;
}

// A kit image's pixels, rows packed as the kit keeps them; empty for no image.
inline std::vector<uint8_t> KitRawPixels(HIGEAR handle) {
    const kit::Image* im = kit::FindImage(handle);
    std::vector<uint8_t> out;
    if (!im) return out;
    for (int y = 0; y < im->height; ++y) out.insert(out.end(), im->Row(y), im->Row(y) + im->RowBytes());
    return out;
}

// A kit image holding packed rows in the kit's layout; 0 when it cannot be made.
inline HIGEAR KitImageFromRaw(const std::vector<uint8_t>& raw, int width, int height, int space, int depth,
                              int extra = 0) {
    auto im = std::make_unique<kit::Image>();
    int error = 0;
    if (!im->Create(width, height, space, depth, extra, &error) || raw.size() < im->RowBytes() * height) return 0;
    for (int y = 0; y < height; ++y) std::memcpy(im->Row(y), raw.data() + y * im->RowBytes(), im->RowBytes());
    return kit::AddImage(std::move(im));
}

// Every sample of a kit image in 8 bits (see kit::Sample8), pixel by pixel.
inline std::vector<uint8_t> KitSamples8(HIGEAR handle) {
    const kit::Image* im = kit::FindImage(handle);
    std::vector<uint8_t> out;
    if (!im) return out;
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->width; ++x)
            for (int c = 0; c < im->Channels(); ++c) out.push_back(kit::Sample8(*im, y, x, c));
    return out;
}

// The colours a kit image shows, red, green and blue for each pixel (indices
// through the palette, grey spread over the three, extra channels left out).
inline std::vector<uint8_t> KitRgb8(HIGEAR handle) {
    const kit::Image* im = kit::FindImage(handle);
    std::vector<uint8_t> out;
    if (!im) return out;
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->width; ++x) {
            const uint8_t v = kit::Sample8(*im, y, x, 0);
            if (im->colorSpace == kit::kColorIndexed) {
                const RGBQUAD q = v < im->palette.size() ? im->palette[v] : RGBQUAD{0, 0, 0, 0};
                out.insert(out.end(), {q.rgbRed, q.rgbGreen, q.rgbBlue});
            } else if (im->colorSpace == kit::kColorGrey) {
                out.insert(out.end(), {v, v, v});
            } else {
                out.insert(out.end(), {v, kit::Sample8(*im, y, x, 1), kit::Sample8(*im, y, x, 2)});
            }
        }
    return out;
}

// Every sample of `a` within `tolerance` of the same sample of `b`, sizes equal.
inline ::testing::AssertionResult SamplesWithin(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return ::testing::AssertionFailure() << "sample " << i << ": " << int(a[i]) << " and " << int(b[i]);
    return ::testing::AssertionSuccess();
}

// The samples Pillow reads from a file, which must open in `mode` (bilevel
// pixels as 0 or 255); empty when Pillow fails.
inline std::vector<uint8_t> PillowSamples(const std::string& file, const char* mode) {
    const std::string dump = file + ".pil";
    const std::string script = std::string(kPython) + " -c \"import numpy as np; from PIL import Image; im=Image.open('" +
                               file + "'); assert im.mode=='" + mode + "', im.mode; a=np.asarray(im); "
                               "a=(a.astype(np.uint8)*255) if im.mode=='1' else a; open('" + dump + "','wb').write(a.tobytes())\"";
    if (RunTool(script) != 0) return {};
    return ReadBytes(dump);
}

// The red, green and blue samples ImageMagick reads from a file; empty when it fails.
inline std::vector<uint8_t> MagickRgb8(const std::string& file) {
    const std::string dump = file + ".im.rgb";
    if (RunTool(std::string(kConvert) + " " + file + " -depth 8 rgb:" + dump) != 0) return {};
    return ReadBytes(dump);
}

// The red, green and blue samples of the image a netpbm reader writes for
// `file` (the reader's name, such as "bmptopnm"); empty when it fails.
inline std::vector<uint8_t> NetpbmRgb8(const char* reader, const std::string& file) {
    const std::string dump = file + ".nb.ppm";
    if (RunTool(std::string("/usr/bin/") + reader + " " + file + " | /usr/bin/ppmtoppm > " + dump) != 0) return {};
    std::vector<uint8_t> bytes = ReadBytes(dump);
    // "P6", then width, height and maxval, each after white space, and one byte before the samples.
    size_t at = 2;
    for (int field = 0; field < 3; ++field) {
        while (at < bytes.size() && std::isspace(bytes[at])) ++at;
        while (at < bytes.size() && std::isdigit(bytes[at])) ++at;
    }
    if (at + 1 > bytes.size()) return {};
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(at) + 1, bytes.end());
}

// A file loaded through the kit (as `format`, or by detection for 0), which
// must give an image of this size and layout without a warning: its handle,
// or 0 with the test failed.
inline HIGEAR KitLoadExpecting(int format, const std::string& path, int width, int height, int space, int depth,
                               int extra) {
    HIGEAR image = 0;
    const int errors = format ? KitLoadPageFileFormat(format, path.c_str(), 1, &image) : KitLoadFile(path.c_str(), &image);
    if (errors) {
        ADD_FAILURE() << "load failed: " << KitFirstError();
        return 0;
    }
    EXPECT_EQ(KitWarningCount(), 0);
    const kit::Image* im = kit::FindImage(image);
    EXPECT_EQ(im->width, width);
    EXPECT_EQ(im->height, height);
    EXPECT_EQ(im->colorSpace, space);
    EXPECT_EQ(im->depth, depth);
    EXPECT_EQ(im->extraChannels, extra);
    return image;
}

// The palette of a kit image from a table of red, green and blue triples.
inline void KitSetPalette(HIGEAR image, const std::vector<uint8_t>& table) {
    for (size_t i = 0; i < table.size() / 3; ++i)
        KitImagePaletteEntrySet(image, int(i), RGBQUAD{table[3 * i + 2], table[3 * i + 1], table[3 * i], 0});
}

// The text of a fixture script as a file.
inline std::vector<uint8_t> TextBytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

}  // namespace kff_test
