// Damaged and hostile JPEGs: every one ends in a kit error or a load with a
// warning, never a crash, an exit or an allocation the file cannot carry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using ImagingKitJpegHostile = kff_test::CImagingKitTest;

using kff_test::KitFirstError;

// A small JPEG from the kit itself (the decoder under test is libjpeg's, the
// file's shape is what matters here).
std::vector<uint8_t> SmallJpeg(bool progressive, int bpp = 24) {
    // Draws a 40 x 24 gradient, saves it to memory and returns the bytes. The 160-byte row holds
    // 40 pixels of 4 bytes, the widest case; at 24 bits a pixel row needs 120 of them.
    HIGEAR image = 0;
    KitImageCreate(40, 24, bpp, bpp == 32 ? kit::kDibCmyk : 0, 0, &image);
    std::vector<uint8_t> row(160);
    for (int y = 0; y < 24; ++y) {
        // The cast wraps the sum modulo 256, so i = 60 in row 0 gives 300 and stores 44; the ramps
        // jump and the scan gets some detail.
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 5 + y * 9);
        KitImageRowSet(image, 0, y, static_cast<DWORD>(row.size()), row.data(), 2);
    }
    // SAVE_TYPE is set for the format, not for this image, so it goes back to 0 before the return;
    // otherwise a progressive call would colour later saves.
    IG_fltr_ctrl_set(kit::kFormatJpeg, "SAVE_TYPE", progressive ? 2 : 0, 4);
    DWORD size = 0;
    // The size is asked for first so that the buffer can be made to fit; the bytes reported as
    // written then trim it.
    KitSaveSize(image, kit::kFormatJpeg, &size);
    std::vector<uint8_t> out(size);
    DWORD written = 0;
    KitSaveMemory(image, out.data(), 0, size, 1, 0, kit::kFormatJpeg, &written);
    out.resize(written);
    KitImageDelete(image);
    IG_fltr_ctrl_set(kit::kFormatJpeg, "SAVE_TYPE", 0, 4);
    return out;
}

// Loads and checks the outcome is one of the two allowed ones.
void ExpectErrorOrWarnedImage(const std::vector<uint8_t>& bytes, const std::string& what) {
    SCOPED_TRACE(what);
    HIGEAR image = 0;
    const int errors = KitLoadMemory(bytes.data(), static_cast<DWORD>(bytes.size()), &image);
    // A failed load must leave the handle at 0 and an error on record. A load without errors must
    // give a valid image, which is deleted here; the warning count is left to the caller.
    if (errors) {
        EXPECT_EQ(image, 0u);
        EXPECT_NE(KitFirstError(), 0);
    } else {
        EXPECT_TRUE(KitImageIsValid(image));
        KitImageDelete(image);
    }
}

// Offsets of each 0xFF followed by neither 0 nor 0xFF: 0xFF 0 is a stuffed data byte and a second
// 0xFF is fill. FF D8 FF E0 gives 0 and 2. Testing i + 1 against the size keeps an empty vector
// from underflowing.
std::vector<size_t> MarkerOffsets(const std::vector<uint8_t>& j) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] != 0 && j[i + 1] != 0xFF) at.push_back(i);
    return at;
}

TEST_F(ImagingKitJpegHostile, CutAtEveryMarkerAndAcrossTheScan) {
    for (bool progressive : {false, true}) {
        const std::vector<uint8_t> jpeg = SmallJpeg(progressive);
        ASSERT_GT(jpeg.size(), 200u);
        std::vector<size_t> cuts = MarkerOffsets(jpeg);
        // The loop walks a copy because push_back may move the storage of cuts and invalidate its
        // iterators.
        for (size_t at : std::vector<size_t>(cuts)) {
            cuts.push_back(at + 1);  // inside the marker
            cuts.push_back(at + 3);  // inside the length
        }
        // Fifteen more cuts at sixteenths of the file reach into the scan data, where markers are
        // rare: a file of 640 bytes is cut at 40, 80 and so on.
        for (size_t i = 1; i < 16; ++i) cuts.push_back(jpeg.size() * i / 16);
        for (size_t cut : cuts) {
            // SOI sits at offset 0 and would leave nothing to load, while three bytes past the
            // final marker lies beyond the file.
            if (cut == 0 || cut >= jpeg.size()) continue;
            const std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + cut);
            ExpectErrorOrWarnedImage(part, (progressive ? "progressive cut " : "baseline cut ") + std::to_string(cut));
            if (cut % 5 == 0) {  // and the lossless transform of some of them
                kff_test::CTempDir dir;
                ASSERT_TRUE(kff_test::WriteBytes(dir.File("cut.jpg"), part));
                // The cut also picks the transform, so 45 runs number 5. The result is not
                // checked: the call just has to come back.
                KitJpegTransform(dir.File("cut.jpg").c_str(), dir.File("out.jpg").c_str(), 0, cut % 8, 1);
            }
            // A cut inside the scan data is a warned image: never a clean success.
            HIGEAR image = 0;
            if (KitLoadMemory(part.data(), static_cast<DWORD>(part.size()), &image) == 0) {
                EXPECT_GE(KitWarningCount(), 1) << cut;
                KitImageDelete(image);
            }
        }
    }
}

TEST_F(ImagingKitJpegHostile, DamagedTablesAndHeaders) {
    const std::vector<uint8_t> jpeg = SmallJpeg(false);
    // Finds the first segment with this marker. 0 can stand for "not found" because SOI occupies
    // that offset; size_t(0) keeps both returns of the lambda the same type.
    auto find = [&](uint8_t marker) {
        for (size_t i = 0; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
        return size_t(0);
    };
    const size_t dht = find(0xC4), sof = find(0xC0), sos = find(0xDA), dqt = find(0xDB);
    ASSERT_TRUE(dht && sof && sos && dqt);
    struct Patch {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        int code;  // expected first error, 0: an error or a warned image
    };
    // Offsets count from the 0xFF: two marker bytes, two length bytes, then the payload at 4. In a
    // DHT the sixteen code counts start at 5 and the symbols at 21; in the frame header height is
    // at 5, width at 7, the component count at 9.
    const Patch patches[] = {
        {"Huffman counts over 256", dht + 5, {0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {"Huffman class 7", dht + 4, {0x70}, 0},
        {"Huffman codes garbage", dht + 21, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {"quantiser table id 9", dqt + 4, {0x09}, 0},
        {"zero width", sof + 7, {0, 0}, kit::kErrCorruptData},
        {"zero height", sof + 5, {0, 0}, 0},
        {"five components", sof + 9, {5}, kit::kErrCorruptData},
        {"sampling factor 0", sof + 11, {0x00}, kit::kErrCorruptData},
        {"scan of an unknown component", sos + 6, {0x77}, 0},
        {"scan table 5", sos + 7, {0x55}, 0},
        {"segment length past the end", dqt + 2, {0xFF, 0xF0}, kit::kErrCorruptData},
        {"segment length 1", dqt + 2, {0x00, 0x01}, kit::kErrCorruptData},
    };
    for (const Patch& p : patches) {
        // Each patch overwrites bytes of a fresh copy and never changes the length, so the offsets
        // found in the intact file stay right and no damage adds up.
        std::vector<uint8_t> bad = jpeg;
        std::memcpy(bad.data() + p.at, p.bytes.data(), p.bytes.size());
        ExpectErrorOrWarnedImage(bad, p.what);
        // Patches with a code must fail with exactly one error, and that code must be the one
        // recorded first.
        if (p.code) {
            HIGEAR image = 0;
            EXPECT_EQ(KitLoadMemory(bad.data(), static_cast<DWORD>(bad.size()), &image), 1) << p.what;
            EXPECT_EQ(KitFirstError(), p.code) << p.what;
        }
    }
    // Scan data corrupted from the middle on: a warned image.
    std::vector<uint8_t> noisy = jpeg;
    // Every third byte from here becomes 0x5A. The bound i + 2 leaves the last two bytes alone, so
    // the end marker survives and the damage stays inside the file.
    for (size_t i = sos + 20; i + 2 < noisy.size(); i += 3) noisy[i] = 0x5A;
    ExpectErrorOrWarnedImage(noisy, "noisy scan");
}

TEST_F(ImagingKitJpegHostile, HugeDimensionsAreRefusedBeforeAnyAllocation) {
    for (bool progressive : {false, true}) {
        std::vector<uint8_t> jpeg = SmallJpeg(progressive);
        size_t sof = 0;
        // The frame marker is 0xC0 for the baseline file and 0xC2 for the progressive one; both
        // headers have the same layout.
        for (size_t i = 0; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
                sof = i;
                break;
            }
        ASSERT_NE(sof, 0u);
        // The largest size 16 bits can hold, one that is long but thin, and an ordinary photo
        // size: 4000 x 3000 is 500 x 375 blocks of 8 x 8, or 187500 for one full-size component.
        const struct {
            uint16_t w, h;
        } sizes[] = {{65535, 65535}, {65535, 8}, {4000, 3000}};
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
            std::vector<uint8_t> big = jpeg;
            // JPEG stores the height before the width, high byte first: 4000 is written as 0x0F,
            // 0xA0.
            big[sof + 5] = s.h >> 8, big[sof + 6] = s.h & 0xFF;
            big[sof + 7] = s.w >> 8, big[sof + 8] = s.w & 0xFF;
            // Taken just before the load, so that an allocation left behind by the refusal shows
            // as a changed count.
            const int64_t before = qmm_test::AllocationCount();
            HIGEAR image = 0;
            // A file of a few hundred bytes cannot carry that many blocks.
            EXPECT_EQ(KitLoadMemory(big.data(), static_cast<DWORD>(big.size()), &image), 1);
            EXPECT_EQ(KitFirstError(), kit::kErrCorruptData);
            EXPECT_EQ(qmm_test::AllocationCount(), before);
            // The lossless transform refuses it the same way.
            kff_test::CTempDir dir;
            ASSERT_TRUE(kff_test::WriteBytes(dir.File("big.jpg"), big));
            EXPECT_EQ(KitJpegTransform(dir.File("big.jpg").c_str(), dir.File("out.jpg").c_str(), 0, 1, 1), 1);
            EXPECT_EQ(KitFirstError(), kit::kErrCorruptData);
        }
    }
}

TEST_F(ImagingKitJpegHostile, EndlessScansAreCutOff) {
    // Each scan is a pass over the whole image: a small file with hundreds of
    // them must not buy hundreds of passes.
    const std::vector<uint8_t> jpeg = SmallJpeg(true);
    size_t last = 0;
    // No break here: the loop runs on so that last ends at the final scan header.
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
    ASSERT_NE(last, 0u);
    // The final scan from its header up to, but without, the two-byte end marker, so copies can be
    // appended one after another before a single new end marker.
    const std::vector<uint8_t> scan(jpeg.begin() + last, jpeg.end() - 2);
    // 20 extra scans must still load and 600 must not; the test leaves open where between them the
    // limit lies.
    for (int copies : {20, 600}) {
        SCOPED_TRACE(copies);
        std::vector<uint8_t> many(jpeg.begin(), jpeg.end() - 2);
        for (int i = 0; i < copies; ++i) many.insert(many.end(), scan.begin(), scan.end());
        many.insert(many.end(), {0xFF, 0xD9});
        HIGEAR image = 0;
        const int errors = KitLoadMemory(many.data(), static_cast<DWORD>(many.size()), &image);
        if (copies > 500) {
            EXPECT_EQ(errors, 1);
            char module[64] = {};
            // The text of the first error record names the reason, which tells this refusal from
            // an ordinary decode error.
            KitErrorRecordGet(0, module, sizeof module, nullptr, nullptr, nullptr, nullptr);
            EXPECT_STREQ(module, "KitJpeg: too many scans");
        } else {
            EXPECT_EQ(errors, 0);
            KitImageDelete(image);
        }
    }
}

TEST_F(ImagingKitJpegHostile, NotJpegAtAll) {
    // SOI alone, with half a marker, with an immediate end, with a scan header whose length covers
    // just itself, with no marker after it, and a run of fill bytes.
    const std::vector<std::vector<uint8_t>> inputs = {
        {0xFF, 0xD8}, {0xFF, 0xD8, 0xFF}, {0xFF, 0xD8, 0xFF, 0xD9}, {0xFF, 0xD8, 0xFF, 0xDA, 0, 2},
        {0xFF, 0xD8, 0x00, 0x00, 0x00, 0x00}, std::vector<uint8_t>(64, 0xFF),
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        HIGEAR image = 0;
        EXPECT_EQ(KitLoadMemory(inputs[i].data(), static_cast<DWORD>(inputs[i].size()), &image), 1);
        EXPECT_EQ(image, 0u);
    }
}

TEST_F(ImagingKitJpegHostile, CmykAndGreyCutsToo) {
    for (int bpp : {16, 32}) {
        // 16 bits per pixel is saved as a baseline file and 32 as a progressive one, so the two
        // passes cover both scan kinds as well.
        const std::vector<uint8_t> jpeg = SmallJpeg(bpp == 32, bpp);
        ASSERT_GT(jpeg.size(), 100u);
        // The first cut keeps just the two bytes of SOI; steps of 7 then land at changing places
        // within segments and scan data.
        for (size_t cut = 2; cut < jpeg.size(); cut += 7)
            ExpectErrorOrWarnedImage(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + cut), std::to_string(cut));
    }
}

}  // namespace
