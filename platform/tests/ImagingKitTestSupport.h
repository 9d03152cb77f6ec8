// The fixture of the imaging kit's tests: the kit's process state put back
// before and after each test, and the memory-manager leak checks around it.
#pragma once

#include <algorithm>
#include <cstdint>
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

// The text of a fixture script as a file.
inline std::vector<uint8_t> TextBytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

}  // namespace kff_test
