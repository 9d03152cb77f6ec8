// Kit requests from several host threads at once: the kit's settings are
// process-wide, so the bridge takes one request at a time, and every thread
// gets what a decode alone gives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imagegear/ImageGearCodec.h"
#include "imagegear/JpgCodec.h"
#include "imagegear/tests/BridgeTestSupport.h"
#include "imagegear/tests/EntryTestSupport.h"
#include "framework/files/QFileDisk.h"
#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "tests/support/TestHost.h"

namespace {

using bridge_test::Fixture;
using kff_test::CTestHost;

class KitThreads : public entry_test::CEntryTest {};

struct SKitFile {
    const char* name;
    EQuorFileFormats format;
};

// Formats of different back ends and filter controls: JPEG, TIFF (LZW, alpha,
// 16-bit, grey with alpha), GIF, PNM, Targa and Sun raster.
constexpr SKitFile kFiles[] = {
    {"q95.jpg", eFormatJPEG}, {"rgba.tif", eFormatTIFF},  {"grey16.tif", eFormatTIFF}, {"la.tif", eFormatTIFF},
    {"pal.gif", eFormatGIF},  {"rgb.ppm", eFormatPPM},    {"rgb.tga", eFormatTGA},     {"rgb.ras", eFormatRAS},
};

// What a decode delivered: its code, the image's size and its pixels as they came.
struct SOutcome {
    int code = -1;
    int width = 0, height = 0;
    EPixelFormat format = ePixelNone;
    std::vector<uint8_t> pixels;
    bool operator==(const SOutcome&) const = default;
};

SOutcome DecodeOnce(const SKitFile& file) {
    const std::string path = Fixture(file.name);
    CTestHost host;
    CRowIterator image;
    host.On(&tSFILECALLBACKS::lpfnGetFileFormat,
            [&](EQuorFileFormats* f) {
                *f = file.format;
                return CErrorAutoThrow();
            });
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    host.On(&tSFILECALLBACKS::lpfnPutImageRows, [&](CRowIterator* rows) {
                return image.HasStorage() ? CErrorAutoThrow() : image.ShareStorage(*rows);
            });
    host.On(&tSFILECALLBACKS::lpfnPutImageRowsAndAlpha,
            [&](CRowIterator* rows, CRowIterator*) {
                return image.HasStorage() ? CErrorAutoThrow() : image.ShareStorage(*rows);
            });
    host.On(&tSFILECALLBACKS::lpfnPutDIB, [&](IBinAccessor* dib) {
                QmmHandle block(dib);
                return image.HasStorage() ? CErrorAutoThrow() : image.CreateFromDibHandle(CQmmBinPtr(block), ePixelNone);
            });
    host.On(&tSFILECALLBACKS::lpfnPutDIBAndAlpha,
            [&](IBinAccessor* dib, IBinAccessor*) {
                QmmHandle block(dib);
                return image.HasStorage() ? CErrorAutoThrow() : image.CreateFromDibHandle(CQmmBinPtr(block), ePixelNone);
            });
    CQFileDisk disk(path.c_str());
    tSFILEREQUEST& r = host.Request();
    r.nSourceMode = eFileTypeDisk;
    std::strncpy(r.szFileName, path.c_str(), kMaxRequestPath);
    r.pFile = &disk;
    SOutcome out;
    out.code = DecodeImageGear(&r).GetCode();
    out.width = image.GetWidth();
    out.height = image.GetHeight();
    out.format = image.m_eNativeFormat;
    out.pixels = entry_test::RowPixels(image, out.format);
    return out;
}

// The flat JPEG entry point runs a kit decode inside its own request.
SOutcome FlatJpegOnce(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> bytes = jpeg;
    CDibIterator dib;
    SOutcome out;
    out.code = DecodeFlatJPG(bytes.data(), static_cast<uint32_t>(bytes.size()), dib, eColorOrderRGB).GetCode();
    out.width = dib.GetWidth();
    out.height = dib.GetHeight();
    out.format = dib.GetNativePixelFormat();
    QmmHandle block;
    dib.Detach(&block, nullptr);
    out.pixels = entry_test::DibPixels(block, out.format);
    return out;
}

TEST_F(KitThreads, SixThreadsOfDecodesGetWhatOneDecodeGets) {
    constexpr size_t kFlat = std::size(kFiles);  // the flat JPEG decode's place among the expected outcomes
    std::vector<SOutcome> expected;
    for (const SKitFile& file : kFiles) {
        expected.push_back(DecodeOnce(file));
        ASSERT_EQ(expected.back().code, 0) << file.name;
        ASSERT_FALSE(expected.back().pixels.empty()) << file.name;
    }
    const std::vector<uint8_t> jpeg = kff_test::ReadBytes(Fixture("q95.jpg"));
    expected.push_back(FlatJpegOnce(jpeg));
    ASSERT_EQ(expected.back().code, 0);

    constexpr int kThreads = 6, kRounds = 12;
    std::atomic<int> ready{0};
    std::vector<std::vector<std::string>> mismatches(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready < kThreads) std::this_thread::yield();  // start together
            for (int round = 0; round < kRounds; ++round) {
                // Each thread walks the files from its own place, so different formats overlap.
                for (size_t k = 0; k <= kFlat; ++k) {
                    const size_t i = (k + static_cast<size_t>(t)) % (kFlat + 1);
                    const SOutcome got = i == kFlat ? FlatJpegOnce(jpeg) : DecodeOnce(kFiles[i]);
                    if (!(got == expected[i]))
                        mismatches[t].push_back(std::string(i == kFlat ? "flat q95.jpg" : kFiles[i].name) + ": code " +
                                                std::to_string(got.code));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (const std::string& m : mismatches[t]) ADD_FAILURE() << "thread " << t << ": " << m;
}

}  // namespace
