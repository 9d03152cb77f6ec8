// DecodeImageGear and EncodeImageGear as a host drives them, over files that
// independent tools wrote and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/ChannelRecords.h"
#include "framework/ImageRecords.h"
#include "framework/QFileDisk.h"
#include "framework/QFileMemory.h"
#include "metadata/ExifPrimary.h"
#include "imagegear/ImageGearCodec.h"
#include "imagegear/ImageGearEntry.h"
#include "imagegear/tests/BridgeTestSupport.h"
#include "imagegear/tests/EntryTestSupport.h"
#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "tests/support/TestHost.h"

namespace {

using bridge_test::Fixture;
using bridge_test::kH;
using bridge_test::kW;
using bridge_test::Raw;
using entry_test::Bgr;
using entry_test::DibPixels;
using entry_test::MakeDib;
using entry_test::RowPixels;
using kff_test::CTestHost;
using kff_test::MaxSampleDifference;

// An animation whose frames differ, made by Pillow.
struct SEntryFiles {
    SEntryFiles() {
        const std::string script = "import sys\nfrom PIL import Image\nd = sys.argv[1]\n"
                                   "fr = [Image.new('P', (20, 10), i) for i in range(3)]\n"
                                   "for i, f in enumerate(fr): f.putpalette([40 * i, 200 - 50 * i, 7 * i] * 256)\n"
                                   "fr[0].save(d + '/anim.gif', save_all=True, append_images=fr[1:], duration=50)\n";
        ok = kff_test::WriteBytes(dir.File("make.py"), std::vector<uint8_t>(script.begin(), script.end())) &&
             kff_test::RunTool(std::string(kff_test::kPython) + " " + dir.File("make.py") + " " + dir.Path()) == 0;
    }
    static SEntryFiles& Get() {
        static SEntryFiles made;
        return made;
    }
    kff_test::CTempDir dir;
    bool ok = false;
};

class ImageGearEntry : public entry_test::CEntryTest {};

// The host of a decode: the format named, the file by name or in memory.
class CDecodeHost {
public:
    CDecodeHost(EQuorFileFormats format, const std::string& path, QFILE_TYPE mode = eFileTypeDisk)
        : m_disk(path.c_str()) {
        host.On(&tSFILECALLBACKS::lpfnGetFileFormat, std::function<CErrorAutoThrow(EQuorFileFormats*)>(
                                                         [format](EQuorFileFormats* f) {
                                                             *f = format;
                                                             return CErrorAutoThrow();
                                                         }));
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        tSFILEREQUEST& r = host.Request();
        r.nSourceMode = mode;
        if (mode == eFileTypeDisk) {
            std::strncpy(r.szFileName, path.c_str(), kMaxRequestPath);
            r.pFile = &m_disk;
        } else {
            const std::vector<uint8_t> bytes = kff_test::ReadBytes(path);
            m_memory.Open(vcQFile::eOpenReadWrite);
            m_memory.Write(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
            m_memory.Close();
            r.pFile = &m_memory;
        }
        host.On(&tSFILECALLBACKS::lpfnPutImageRows, std::function<CErrorAutoThrow(CRowIterator*)>([this](CRowIterator* rows) {
                    image.ShareStorage(*rows).ThrowIfError();
                    return CErrorAutoThrow();
                }));
        host.On(&tSFILECALLBACKS::lpfnPutDIB, std::function<CErrorAutoThrow(IBinAccessor*)>([this](IBinAccessor* dib) {
                    QmmHandle block(dib);
                    image.CreateFromDibHandle(CQmmBinPtr(block), ePixelNone).ThrowIfError();
                    return CErrorAutoThrow();
                }));
        host.On(&tSFILECALLBACKS::lpfnPutDecodeReport, std::function<CErrorAutoThrow(SDecodeReport*)>(
                                                           [this](SDecodeReport* r) {
                                                               report = *r;
                                                               ++reports;
                                                               return CErrorAutoThrow();
                                                           }));
    }
    CErrorAutoThrow Run() { return DecodeImageGear(&host.Request()); }

    CTestHost host;
    CRowIterator image;
    SDecodeReport report{};
    int reports = 0;

private:
    CQFileDisk m_disk;
    CQFileMemory m_memory;
};

TEST_F(ImageGearEntry, BadRequestsFailBeforeAnyCallback) {
    for (auto entry : {&DecodeImageGear, &EncodeImageGear}) {
        EXPECT_EQ(entry(nullptr), eErrInvalidParameter);
        CTestHost noTable;
        kff_test::CNullFile file;
        noTable.Request().pFile = &file;
        noTable.Request().pCallbacks = nullptr;
        EXPECT_EQ(entry(&noTable.Request()), eErrInvalidParameter);
        EXPECT_TRUE(noTable.Calls().empty());

        const struct {
            QFILE_TYPE mode;
            const char* name;
            QuorErrorCode code;
        } cases[] = {{static_cast<QFILE_TYPE>(3), "x.jpg", eErrInvalidParameter},
                     {static_cast<QFILE_TYPE>(0), "x.jpg", eErrInvalidParameter},
                     {eFileTypeDisk, "", eErrNoFileName}};
        for (const auto& c : cases) {
            CTestHost host;
            host.Request().pFile = &file;
            host.Request().nSourceMode = c.mode;
            std::strcpy(host.Request().szFileName, c.name);
            EXPECT_EQ(entry(&host.Request()), c.code) << c.mode << " '" << c.name << "'";
            // Nothing but the format question came before the refusal.
            for (const std::string& call : host.Calls()) EXPECT_EQ(call, "lpfnGetFileFormat");
        }
    }
}

TEST_F(ImageGearEntry, JpegByNameAndFromMemoryMatchesStbImage) {
    const std::vector<uint8_t> stb = entry_test::StbRgb(kff_test::ReadBytes(Fixture("q95.jpg")));
    ASSERT_EQ(stb.size(), size_t(kW) * kH * 3);
    for (QFILE_TYPE mode : {eFileTypeDisk, eFileTypeMemory}) {
        CDecodeHost d(eFormatJPEG, Fixture("q95.jpg"), mode);
        d.host.SetAnswer(&tSFILECALLBACKS::lpfnWantExtendedData, true);
        ASSERT_EQ(d.Run(), eErrNone) << mode;
        ASSERT_TRUE(d.image.HasStorage()) << mode;
        EXPECT_EQ(d.image.GetWidth(), kW);
        EXPECT_EQ(d.image.GetHeight(), kH);
        EXPECT_LE(MaxSampleDifference(RowPixels(d.image, ePixelRGB24), Bgr(stb)), 2) << mode;
        // The description records come first, in their order, and no report for a one-frame file.
        const std::vector<std::string>& calls = d.host.Calls();
        auto at = [&](const char* name) { return std::find(calls.begin(), calls.end(), name) - calls.begin(); };
        EXPECT_LT(at("lpfnPutEncodeParms"), at("lpfnPutGraphicAttributes"));
        EXPECT_LT(at("lpfnPutGraphicAttributes"), at("lpfnPutExtendedInfo"));
        EXPECT_LT(at("lpfnPutExtendedInfo"), at("lpfnPutCreatorData"));
        EXPECT_EQ(d.reports, 0);
        d.image.Destroy();
        d.host.ReleaseDeliveries();
    }
}

TEST_F(ImageGearEntry, InformationOnlyDeliversTheRecordsWithTheFileSize) {
    SGraphicAttributes seen;
    CDecodeHost d(eFormatJPEG, Fixture("exif.jpg"));
    d.host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false);
    d.host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
              std::function<CErrorAutoThrow(SGraphicAttributes*)>([&](SGraphicAttributes* a) {
                  seen = *a;
                  return CErrorAutoThrow();
              }));
    ASSERT_EQ(d.Run(), eErrNone);
    EXPECT_EQ(seen.nWidth, kW);
    EXPECT_EQ(seen.nHeight, kH);
    EXPECT_EQ(seen.dwFileSize, kff_test::ReadBytes(Fixture("exif.jpg")).size());
    // Without the extended-data question, only the four records.
    EXPECT_EQ(d.host.CallCount("lpfnPutExifData"), 0);
    EXPECT_EQ(d.host.CallCount("lpfnPutDIB") + d.host.CallCount("lpfnPutImageRows"), 0);
}

TEST_F(ImageGearEntry, ExifTreeTakenByTheHostOutlivesTheDecoder) {
    QmmHandle tree;
    CDecodeHost d(eFormatJPEG, Fixture("exif.jpg"));
    d.host.On(&tSFILECALLBACKS::lpfnPutExifData, std::function<CErrorAutoThrow(IBinAccessor*)>([&](IBinAccessor* t) {
                  tree = QmmHandle(t);
                  return CErrorAutoThrow();
              }));
    ASSERT_EQ(d.Run(), eErrNone);
    ASSERT_TRUE(tree);
    // The decoder is gone; the tree is whole and the host's to free.
    EXPECT_EQ(entry_test::ExifMake(tree), "Maker");
    FreePrimary(tree);
    d.image.Destroy();
    d.host.ReleaseDeliveries();
}

TEST_F(ImageGearEntry, AnimatedGifGivesItsFirstFrameAndWarns) {
    ASSERT_TRUE(SEntryFiles::Get().ok);
    const std::string gif = SEntryFiles::Get().dir.File("anim.gif");
    {
        CDecodeHost d(eFormatGIF, gif);
        ASSERT_EQ(d.Run(), eErrNone);
        ASSERT_TRUE(d.image.HasStorage());
        EXPECT_EQ(d.host.CallCount("lpfnPutMemoryBlock") + d.host.CallCount("lpfnPutPageRows"), 0);
        const std::vector<uint8_t> first = RowPixels(d.image, ePixelRGB24);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first[0], 0);    // blue of frame 0
        EXPECT_EQ(first[1], 200);  // green
        ASSERT_EQ(d.reports, 1);
        ASSERT_EQ(d.report.nWarnings, 1u);
        EXPECT_EQ(d.report.dwWarnings[0], 597u);
        d.image.Destroy();
        d.host.ReleaseDeliveries();
    }
    // A report that already holds the warning, or is full, comes back as it was.
    for (uint32_t held : {1u, 5u}) {
        CDecodeHost d(eFormatGIF, gif);
        d.host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions,
                  std::function<CErrorAutoThrow(SDecodeReport*)>([held](SDecodeReport* r) {
                      EXPECT_EQ(r->dwOptionA, 3u);
                      EXPECT_EQ(r->dwOptionB, 3u);
                      r->nWarnings = held;
                      for (uint32_t i = 0; i < held; ++i) r->dwWarnings[i] = held == 1 ? 597u : 700u + i;
                      return CErrorAutoThrow();
                  }));
        ASSERT_EQ(d.Run(), eErrNone);
        ASSERT_EQ(d.reports, 1);
        EXPECT_EQ(d.report.nWarnings, held);
        d.image.Destroy();
        d.host.ReleaseDeliveries();
    }
}

TEST_F(ImageGearEntry, AHostThatRefusesTheImageGetsItsCode) {
    CDecodeHost d(eFormatJPEG, Fixture("q95.jpg"));
    d.host.Remove(&tSFILECALLBACKS::lpfnPutImageRows);
    d.host.Remove(&tSFILECALLBACKS::lpfnPutImageRowsAndAlpha);
    d.host.On(&tSFILECALLBACKS::lpfnPutDIB,
              std::function<CErrorAutoThrow(IBinAccessor*)>([](IBinAccessor*) { return CErrorAutoThrow(eErrOutOfMemory); }));
    EXPECT_EQ(d.Run(), eErrOutOfMemory);
    // A refused optional record does not matter.
    CDecodeHost e(eFormatJPEG, Fixture("q95.jpg"));
    e.host.FailWith(&tSFILECALLBACKS::lpfnPutCreatorData, eErrOutOfMemory);
    EXPECT_EQ(e.Run(), eErrNone);
    e.image.Destroy();
    e.host.ReleaseDeliveries();
}

TEST_F(ImageGearEntry, MultiPageTiffGoesPageByPage) {
    CDecodeHost d(eFormatTIFF, Fixture("multi.tif"));
    std::vector<std::vector<uint8_t>> pages;
    d.host.On(&tSFILECALLBACKS::lpfnPutMemoryBlock, std::function<CErrorAutoThrow(IBinAccessor*)>([&](IBinAccessor* b) {
                  pages.push_back(DibPixels(QmmHandle(b), ePixelRGB24));
                  return CErrorAutoThrow();
              }));
    uint32_t announced = 0;
    d.host.On(&tSFILECALLBACKS::lpfnSetPageCount, std::function<CErrorAutoThrow(uint32_t)>([&](uint32_t n) {
                  announced = n;
                  return CErrorAutoThrow();
              }));
    ASSERT_EQ(d.Run(), eErrNone);
    EXPECT_EQ(announced, 3u);
    ASSERT_EQ(pages.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pages[i], Bgr(Raw("page" + std::to_string(i + 1)))) << i;
    // The single image is not delivered besides the pages.
    EXPECT_FALSE(d.image.HasStorage());

    // A host that refuses a page ends the request.
    CDecodeHost refused(eFormatTIFF, Fixture("multi.tif"));
    refused.host.FailWith(&tSFILECALLBACKS::lpfnPutMemoryBlock, eErrUserAbort);
    EXPECT_EQ(refused.Run(), eErrUserAbort);
}

TEST_F(ImageGearEntry, TiffAlphaComesAsASeparateChannel) {
    CDecodeHost d(eFormatTIFF, Fixture("rgba.tif"));
    d.host.SetAnswer(&tSFILECALLBACKS::lpfnWantAlphaChannels, true);
    std::vector<std::vector<uint8_t>> channels;
    d.host.On(&tSFILECALLBACKS::lpfnPutAlphaChannel,
              std::function<CErrorAutoThrow(SAlphaChannelData*)>([&](SAlphaChannelData* c) {
                  channels.push_back(RowPixels(c->itChannel, ePixelGrey8));
                  return CErrorAutoThrow();
              }));
    ASSERT_EQ(d.Run(), eErrNone);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0], Raw("alpha"));
    ASSERT_TRUE(d.image.HasStorage());
    EXPECT_EQ(RowPixels(d.image, ePixelRGB24), Bgr(Raw("rgb")));
    d.image.Destroy();
    d.host.ReleaseDeliveries();
}

// The host of an encode: its parameters and one DIB.
class CEncodeHost {
public:
    CEncodeHost(EQuorFileFormats format, QmmHandle dib) : m_dib(dib) {
        host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, std::function<CErrorAutoThrow(SEncodeParms*)>([this, format](SEncodeParms* p) {
                    p->nFormat = format;
                    p->nCompressionLevel = level;
                    return CErrorAutoThrow();
                }));
        auto give = [this](QmmHandle* dib, QmmHandle* alpha) {
            *dib = m_dib;
            if (alpha) *alpha = m_alpha;
            return CErrorAutoThrow();
        };
        host.On(&tSFILECALLBACKS::lpfnGetDIBAndAlpha, std::function<CErrorAutoThrow(QmmHandle*, QmmHandle*)>(give));
        host.On(&tSFILECALLBACKS::lpfnGetDIB,
                std::function<CErrorAutoThrow(QmmHandle*)>([give](QmmHandle* dib) { return give(dib, nullptr); }));
    }
    CErrorAutoThrow ToFile(const std::string& path) {
        CQFileDisk file(path.c_str());
        host.Request().pFile = &file;
        host.Request().nSourceMode = eFileTypeDisk;
        std::strncpy(host.Request().szFileName, path.c_str(), kMaxRequestPath);
        return EncodeImageGear(&host.Request());
    }
    CErrorAutoThrow ToMemory(CQFileMemory& file) {
        host.Request().pFile = &file;
        host.Request().nSourceMode = eFileTypeMemory;
        return EncodeImageGear(&host.Request());
    }

    CTestHost host;
    int16_t level = 0;
    QmmHandle m_alpha;

private:
    QmmHandle m_dib;
};

TEST_F(ImageGearEntry, EncodesByNameAndIntoMemoryForPillow) {
    kff_test::CTempDir dir;
    const std::vector<uint8_t> rgb = Raw("rgb");
    const QmmHandle dib = MakeDib(kW, kH, ePixelRGB24, Bgr(rgb));
    const struct {
        EQuorFileFormats format;
        const char* name;
        int tolerance;
    } cases[] = {{eFormatTIFF, "out.tif", 0}, {eFormatPNG, "out.png", 0}, {eFormatJPEG, "out.jpg", 6},
                 {eFormatBMP, "out.bmp", 0}, {eFormatTGA, "out.tga", 0}};
    for (const auto& c : cases) {
        CEncodeHost byName(c.format, dib);
        ASSERT_EQ(byName.ToFile(dir.File(c.name)), eErrNone) << c.name;
        EXPECT_LE(MaxSampleDifference(entry_test::PillowRgb(dir.File(c.name)), rgb), c.tolerance) << c.name;

        CEncodeHost inMemory(c.format, dib);
        CQFileMemory memory;
        ASSERT_EQ(inMemory.ToMemory(memory), eErrNone) << c.name;
        memory.Open(vcQFile::eOpenRead);
        std::vector<uint8_t> bytes(memory.GetFileSize());
        ASSERT_EQ(memory.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), true), bytes.size());
        memory.Close();
        const std::string copy = dir.File(std::string("mem-") + c.name);
        ASSERT_TRUE(kff_test::WriteBytes(copy, bytes));
        EXPECT_LE(MaxSampleDifference(entry_test::PillowRgb(copy), rgb), c.tolerance) << c.name;
    }
}

TEST_F(ImageGearEntry, EncodeWithoutAnImageIsRefusedAndAFailedMemoryEncodeKeepsTheFile) {
    CEncodeHost none(eFormatTIFF, QmmHandle());
    CQFileMemory memory;
    memory.Open(vcQFile::eOpenReadWrite);
    char before[] = "kept";
    memory.Write(before, 4);
    memory.Close();
    auto size = [&] {
        memory.Open(vcQFile::eOpenRead);
        const uint32_t bytes = memory.GetFileSize();
        memory.Close();
        return bytes;
    };
    EXPECT_EQ(none.ToMemory(memory), eErrInvalidParameter);
    EXPECT_EQ(size(), 4u);
    CEncodeHost noCallbacks(eFormatPNG, MakeDib(2, 2, ePixelRGB24, std::vector<uint8_t>(12, 9)));
    noCallbacks.host.Remove(&tSFILECALLBACKS::lpfnGetDIBAndAlpha);
    EXPECT_EQ(noCallbacks.ToMemory(memory), eErrInvalidParameter);
    EXPECT_EQ(size(), 4u);
}

}  // namespace
