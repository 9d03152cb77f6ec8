// The kit formats' regression files in platform/tests/regress/<format>/ (see
// RegressFolder.h): decoding each through the bridge must give its code, the
// warnings when the host collects them, and pixels that agree with an
// independent decoder ("pillow": Pillow's RGB exactly, "pillow:F" Pillow's RGB
// of file F of the folder; "magick:N": ImageMagick's sRGB within N levels).
// A host that collects no warnings gets 202 for a file that warns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "imagegear/ImageGearEntry.h"
#include "imagegear/tests/EntryTestSupport.h"
#include "metadata/ExifPrimary.h"
#include "metadata/MetadataInPlace.h"
#include "pixel/PixelFormat.h"
#include "pixel/RowIterator.h"
#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/RegressFolder.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace {

namespace fs = std::filesystem;

EQuorFileFormats FormatOfName(const std::string& name) {
    const std::string ext = fs::path(name).extension().string();
    if (ext == ".tif") return eFormatTIFF;
    if (ext == ".jpg") return eFormatJPEG;
    if (ext == ".jp2") return eFormatJPEG2000;
    if (ext == ".ppm") return eFormatPPM;
    if (ext == ".pgm") return eFormatPGM;
    if (ext == ".pcx") return eFormatPCX;
    if (ext == ".gif") return eFormatGIF;
    if (ext == ".tga") return eFormatTGA;
    return eFormatNone;
}

// The RGB pixels of ImageMagick's reading of a file (in sRGB), empty when it cannot read it.
std::vector<uint8_t> MagickRgb(const std::string& path) {
    kff_test::CTempDir dir;
    const std::string raw = dir.File("pixels.rgb");
    if (kff_test::RunTool(std::string(kff_test::kConvert) + " '" + path + "' -colorspace sRGB -depth 8 rgb:'" + raw +
                          "'") != 0)
        return {};
    return kff_test::ReadBytes(raw);
}

// The delivered image as blue, green, red, top row first; packed indices through their palette.
std::vector<uint8_t> DeliveredBgr(const CRowIterator& image) {
    const int bits = GetFormatBitsPerPixel(image.m_eNativeFormat);
    if (!CPixelFormat(image.m_eNativeFormat).IsIndexed() || bits > 8) return entry_test::RowPixels(image, ePixelRGB24);
    std::vector<uint8_t> out;
    const RGBQUAD* palette = image.GetPalette();
    const int entries = image.GetPaletteEntryCount();
    CRowIterator view;
    if (view.ShareStorage(image) != eErrNone) return {};
    for (int y = 0; y < view.GetHeight(); ++y) {
        BYTE* row = nullptr;
        if (view.GetRowConst(&row, y) != eErrNone) return {};
        for (int x = 0; x < view.GetWidth(); ++x) {
            const int bit = x * bits;
            const int index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
            const RGBQUAD q = index < entries ? palette[index] : RGBQUAD{0, 0, 0, 0};
            out.insert(out.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed});
        }
        view.ReleaseRow(y);
    }
    return out;
}

struct SDecoded {
    int code = 0;
    std::vector<uint32_t> warnings;
    std::vector<uint8_t> bgr;  // the delivered image, top row first
};

// A host that asks for the image of the file by name, of that format.
void AskForImage(kff_test::CTestHost& host, CQFileDisk& disk, const std::string& path, EQuorFileFormats format) {
    host.On(&tSFILECALLBACKS::lpfnGetFileFormat, [format](EQuorFileFormats* f) {
        *f = format;
        return CErrorAutoThrow();
    });
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    tSFILEREQUEST& r = host.Request();
    r.nSourceMode = eFileTypeDisk;
    std::strncpy(r.szFileName, path.c_str(), kMaxRequestPath);
    r.pFile = &disk;
}

SDecoded Decode(const std::string& path, EQuorFileFormats format, bool collect) {
    kff_test::CTestHost host;
    CQFileDisk disk(path.c_str());
    SDecoded out;
    CRowIterator image;
    AskForImage(host, disk, path, format);
    tSFILEREQUEST& r = host.Request();
    host.On(&tSFILECALLBACKS::lpfnPutImageRows, [&](CRowIterator* rows) {
                image.ShareStorage(*rows).ThrowIfError();
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutDIB, [&](IBinAccessor* dib) {
                QmmHandle block(dib);
                image.CreateFromDibHandle(CQmmBinPtr(block), ePixelNone).ThrowIfError();
                return CErrorAutoThrow();
            });
    // The Exif tree a host takes is the host's to free.
    host.On(&tSFILECALLBACKS::lpfnPutExifData, [](IBinAccessor* tree) {
                QmmHandle held(tree);
                FreePrimary(held);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [collect](SDecodeReport* report) {
        report->nWarningMode = collect ? 1 : 0;
        return CErrorAutoThrow();
    });
    host.On(&tSFILECALLBACKS::lpfnPutDecodeReport, [&](SDecodeReport* report) {
        out.warnings.assign(report->dwWarnings,
                            report->dwWarnings + std::min(report->nWarnings, kMaxDecodeWarnings));
        return CErrorAutoThrow();
    });
    out.code = DecodeImageGear(&r).GetCode();
    if (out.code == 0 && image.HasStorage()) out.bgr = DeliveredBgr(image);
    return out;
}

class KitRegressTest : public entry_test::CEntryTest {
protected:
    void RunFolder(const char* format) {
        const fs::path folder = fs::path(KFF_SOURCE_DIR) / "platform/tests/regress" / format;
        kff_test::ForEachRegressCase(folder, [&](const fs::path& file, const kff_test::SRegressCase& e) {
            const std::string name = file.filename().string();
            const std::string path = (folder / name).string();
            const SDecoded collected = Decode(path, FormatOfName(name), true);
            EXPECT_EQ(collected.code, e.code) << name;
            EXPECT_EQ(collected.warnings, e.warnings) << name;
            const SDecoded silent = Decode(path, FormatOfName(name), false);
            EXPECT_EQ(silent.code, e.warnings.empty() ? e.code : 202) << name << ", warnings not collected";
            if (e.check == "-" || collected.code != 0) return;
            int tolerance = 0;
            std::vector<uint8_t> oracle;
            if (e.check == "pillow") {
                oracle = entry_test::PillowRgb(path);
            } else if (e.check.rfind("pillow:", 0) == 0) {
                // Pillow's reading of a twin of the same pixels that Pillow can read.
                oracle = entry_test::PillowRgb((folder / e.check.substr(7)).string());
            } else if (e.check.rfind("magick:", 0) == 0) {
                tolerance = std::stoi(e.check.substr(7));
                oracle = MagickRgb(path);
            }
            ASSERT_FALSE(oracle.empty()) << name << ": " << e.check << " cannot read it";
            const std::vector<uint8_t> bgr = entry_test::Bgr(oracle);
            ASSERT_EQ(collected.bgr.size(), bgr.size()) << name;
            int worst = 0;
            for (size_t i = 0; i < bgr.size(); ++i) worst = std::max(worst, std::abs(int(bgr[i]) - int(collected.bgr[i])));
            EXPECT_LE(worst, tolerance) << name;
        });
    }
};

TEST_F(KitRegressTest, Tiff) { RunFolder("tiff"); }
TEST_F(KitRegressTest, Jpeg) { RunFolder("jpeg"); }
TEST_F(KitRegressTest, Jpeg2000) { RunFolder("jpeg2000"); }
TEST_F(KitRegressTest, PnmAndPcx) {
    RunFolder("pnm");
    RunFolder("pcx");
}
TEST_F(KitRegressTest, Gif) { RunFolder("gif"); }
TEST_F(KitRegressTest, Tga) { RunFolder("tga"); }

// The resolution a file's header gives reaches the host's attributes.
TEST_F(KitRegressTest, PcxResolutionReachesTheHost) {
    const std::string path = std::string(KFF_SOURCE_DIR) + "/platform/tests/regress/pcx/resolution_150dpi.pcx";
    kff_test::CTestHost host;
    CQFileDisk disk(path.c_str());
    AskForImage(host, disk, path, eFormatPCX);
    SGraphicAttributes seen{};
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
            [&](SGraphicAttributes* a) {
                seen = *a;
                return CErrorAutoThrow();
            });
    ASSERT_EQ(DecodeImageGear(&host.Request()), eErrNone);
    host.ReleaseDeliveries();
    EXPECT_NEAR(seen.dResolution, 150.0, 0.1);
    EXPECT_EQ(seen.nResolutionUnit, 1u);
}

// A multi-page TIFF is delivered page by page: the decode holds the page it
// delivers, not every page of the file, however many pages there are.
TEST_F(KitRegressTest, MultiPageTiffHoldsOnePageAtATime) {
    const std::string path = std::string(KFF_SOURCE_DIR) + "/platform/tests/regress/tiff/forty_blank_pages.tif";
    kff_test::CTestHost host;
    CQFileDisk disk(path.c_str());
    AskForImage(host, disk, path, eFormatTIFF);
    tSFILEREQUEST& r = host.Request();
    int pages = 0;
    int64_t largestPage = 0;
    // The host lets each page go once it has it.
    host.On(&tSFILECALLBACKS::lpfnPutMemoryBlock, [&](IBinAccessor* b) {
                QmmHandle page(b);
                ++pages;
                largestPage = std::max<int64_t>(largestPage, static_cast<int64_t>(_QMM_GlobalSize(page.Get())));
                return CErrorAutoThrow();
            });
    qmm_test::ResetPeakBytes();
    const int64_t before = qmm_test::LiveBytes();
    ASSERT_EQ(DecodeImageGear(&r), eErrNone);
    host.ReleaseDeliveries();
    EXPECT_EQ(pages, 40);
    ASSERT_GT(largestPage, 400 * 300);
    // A page in the kit and its copy on the way out, never the forty.
    EXPECT_LT(qmm_test::PeakBytes() - before, 4 * largestPage);
}

// The rotation files turn as jpegtran -trim turns them: the same pixels.
TEST_F(KitRegressTest, JpegRotations) {
    const fs::path folder = fs::path(KFF_SOURCE_DIR) / "platform/tests/regress/jpeg";
    kff_test::CTempDir dir;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("rotate_", 0) != 0) continue;
        ++files;
        for (const char* turn : {"90", "180", "270"}) {
            SCOPED_TRACE(name + " " + turn);
            const std::string ours = dir.File("ours.jpg"), theirs = dir.File("theirs.jpg");
            ASSERT_EQ(RotateJPG(entry.path().c_str(), ours.c_str(), std::stoul(turn) / 90), eErrNone);
            ASSERT_EQ(kff_test::RunTool("/usr/bin/jpegtran -trim -rotate " + std::string(turn) + " -outfile " + theirs +
                                        " " + entry.path().string()),
                      0);
            const std::string djpeg = "/usr/bin/djpeg -pnm ";
            EXPECT_EQ(kff_test::RunToolCapture(djpeg + ours + " | md5sum"),
                      kff_test::RunToolCapture(djpeg + theirs + " | md5sum"));
        }
    }
    EXPECT_EQ(files, 2);
}

}  // namespace
