// DecodeImageGear and EncodeImageGear as a host drives them, over files that
// independent tools wrote and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "framework/host/ChannelRecords.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "framework/files/QFileMemory.h"
#include "metadata/ExifPrimary.h"
#include "metadata/MetadataItemList.h"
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
    // Frame i is filled with palette index i, and its whole palette is one colour, (40i, 200 -
    // 50i, 7i): (0, 200, 0), then (40, 150, 7), then (80, 100, 14). One pixel is therefore enough
    // to tell which frame a decode returned.
    SEntryFiles() {
        const std::string script = "import sys\nfrom PIL import Image\nd = sys.argv[1]\n"
                                   "fr = [Image.new('P', (20, 10), i) for i in range(3)]\n"
                                   "for i, f in enumerate(fr): f.putpalette([40 * i, 200 - 50 * i, 7 * i] * 256)\n"
                                   "fr[0].save(d + '/anim.gif', save_all=True, append_images=fr[1:], duration=50)\n";
        // The script runs only if it could be written, and ok needs its exit code to be 0. Tests
        // assert ok before they use anim.gif, so a missing Python or Pillow shows up as a setup
        // failure and not as a decode error.
        ok = kff_test::WriteBytes(dir.File("make.py"), std::vector<uint8_t>(script.begin(), script.end())) &&
             kff_test::RunTool(std::string(kff_test::kPython) + " " + dir.File("make.py") + " " + dir.Path()) == 0;
    }
    // The static is built on the first call, so the script runs once per process and the tests
    // share its directory until the process exits.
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
    // Sets up a request that succeeds by default. Tests lay their own answers over these before
    // Run. The delivery callbacks capture this, so the object has to stay where it is while the
    // request can still call back.
    CDecodeHost(EQuorFileFormats format, const std::string& path, QFILE_TYPE mode = eFileTypeDisk)
        : m_disk(path.c_str()) {
        host.On(&tSFILECALLBACKS::lpfnGetFileFormat, [format](EQuorFileFormats* f) {
            *f = format;
            return CErrorAutoThrow();
        });
        host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
        tSFILEREQUEST& r = host.Request();
        r.nSourceMode = mode;
        if (mode == eFileTypeDisk) {
            // A disk request needs the name as well as pFile: with an empty szFileName it is
            // refused with eErrNoFileName even though a file object is set.
            std::strncpy(r.szFileName, path.c_str(), kMaxRequestPath);
            r.pFile = &m_disk;
        } else {
            // In memory mode the whole file is copied into m_memory, which is closed again before
            // the request gets it. szFileName is not set here, so pFile is the only source the
            // request offers. The cast is there because Write takes a non-const pointer.
            const std::vector<uint8_t> bytes = kff_test::ReadBytes(path);
            m_memory.Open(vcQFile::eOpenReadWrite);
            m_memory.Write(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
            m_memory.Close();
            r.pFile = &m_memory;
        }
        // The image shares the storage of the delivered rows, so tests can look at the pixels
        // after Run has returned. Tests that took an image call image.Destroy() first and
        // host.ReleaseDeliveries() after it.
        host.On(&tSFILECALLBACKS::lpfnPutImageRows, [this](CRowIterator* rows) {
                    image.ShareStorage(*rows).ThrowIfError();
                    return CErrorAutoThrow();
                });
        // An image that comes as a DIB ends up in the same iterator as one that comes as rows, so
        // the tests read pixels the same way whichever callback was used.
        host.On(&tSFILECALLBACKS::lpfnPutDIB, [this](IBinAccessor* dib) {
                    QmmHandle block(dib);
                    image.CreateFromDibHandle(CQmmBinPtr(block), ePixelNone).ThrowIfError();
                    return CErrorAutoThrow();
                });
        // The report is copied because the pointer belongs to the call. The separate counter tells
        // a report that never came from one that came without warnings.
        host.On(&tSFILECALLBACKS::lpfnPutDecodeReport, [this](SDecodeReport* r) {
            report = *r;
            ++reports;
            return CErrorAutoThrow();
        });
    }
    CErrorAutoThrow Run() { return DecodeImageGear(&host.Request()); }

    CTestHost host;
    // Without storage until lpfnPutImageRows or lpfnPutDIB delivers something, so HasStorage()
    // after Run tells whether an image arrived by either of them.
    CRowIterator image;
    SDecodeReport report{};
    int reports = 0;

private:
    // The request holds a plain pointer to one of these two files, so they are members and live as
    // long as the host does. m_disk is constructed in memory mode too, but the request then points
    // to m_memory.
    CQFileDisk m_disk;
    CQFileMemory m_memory;
};

TEST_F(ImageGearEntry, BadRequestsFailBeforeAnyCallback) {
    // Both entry points are held to the same refusals with the same codes.
    for (auto entry : {&DecodeImageGear, &EncodeImageGear}) {
        EXPECT_EQ(entry(nullptr), eErrInvalidParameter);
        CTestHost noTable;
        // The file is valid here, so the only thing left to refuse is the absent callback table.
        // With no table there is nothing to call, and the call log must stay empty.
        kff_test::CNullFile file;
        noTable.Request().pFile = &file;
        noTable.Request().pCallbacks = nullptr;
        EXPECT_EQ(entry(&noTable.Request()), eErrInvalidParameter);
        EXPECT_TRUE(noTable.Calls().empty());

        // The first two rows pair a usable name with a mode that is refused, and the last pairs a
        // good mode with no name, so each row has a single cause for its code.
        const struct {
            QFILE_TYPE mode;
            const char* name;
            QuorErrorCode code;
        } cases[] = {{static_cast<QFILE_TYPE>(3), "x.jpg", eErrInvalidParameter},
                     {static_cast<QFILE_TYPE>(0), "x.jpg", eErrInvalidParameter},
                     {eFileTypeDisk, "", eErrNoFileName}};
        for (const auto& c : cases) {
            // A fresh host for each case keeps the calls of one refusal out of the log of the
            // next.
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
    // The reference is red first, while ePixelRGB24 rows hold blue first, so Bgr reorders it
    // before the comparison.
    const std::vector<uint8_t> stb = entry_test::StbRgb(kff_test::ReadBytes(Fixture("q95.jpg")));
    ASSERT_EQ(stb.size(), size_t(kW) * kH * 3);
    for (QFILE_TYPE mode : {eFileTypeDisk, eFileTypeMemory}) {
        CDecodeHost d(eFormatJPEG, Fixture("q95.jpg"), mode);
        d.host.SetAnswer(&tSFILECALLBACKS::lpfnWantExtendedData, true);
        ASSERT_EQ(d.Run(), eErrNone) << mode;
        ASSERT_TRUE(d.image.HasStorage()) << mode;
        EXPECT_EQ(d.image.GetWidth(), kW);
        EXPECT_EQ(d.image.GetHeight(), kH);
        // JPEG decoders may round the inverse transform and the colour conversion differently, so
        // samples may be off by up to 2 and need not be equal.
        EXPECT_LE(MaxSampleDifference(RowPixels(d.image, ePixelRGB24), Bgr(stb)), 2) << mode;
        // The description records come first, in their order, and no report for a one-frame file.
        const std::vector<std::string>& calls = d.host.Calls();
        // Gives the position of the first call of that name. A name that was never called gives
        // calls.size(), which is below no other position, so a missing record on the left of a
        // comparison fails it.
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
              [&](SGraphicAttributes* a) {
                  // The record is copied during the callback, so the checks after Run do not
                  // depend on how long the decoder keeps its own.
                  seen = *a;
                  return CErrorAutoThrow();
              });
    ASSERT_EQ(d.Run(), eErrNone);
    EXPECT_EQ(seen.nWidth, kW);
    EXPECT_EQ(seen.nHeight, kH);
    EXPECT_EQ(seen.dwFileSize, kff_test::ReadBytes(Fixture("exif.jpg")).size());
    // Without the extended-data question, only the four records.
    EXPECT_EQ(d.host.CallCount("lpfnPutExifData"), 0);
    // Counts cannot be negative, so a sum of zero means that neither route delivered an image.
    EXPECT_EQ(d.host.CallCount("lpfnPutDIB") + d.host.CallCount("lpfnPutImageRows"), 0);
}

TEST_F(ImageGearEntry, ExifTreeTakenByTheHostOutlivesTheDecoder) {
    QmmHandle tree;
    CDecodeHost d(eFormatJPEG, Fixture("exif.jpg"));
    // Returning success takes the tree over: from here the host owns it and has to free it. A host
    // that answers with an error leaves it to the decoder, as the item list test does on purpose.
    d.host.On(&tSFILECALLBACKS::lpfnPutExifData, [&](IBinAccessor* t) {
                  tree = QmmHandle(t);
                  return CErrorAutoThrow();
              });
    ASSERT_EQ(d.Run(), eErrNone);
    ASSERT_TRUE(tree);
    // The decoder is gone; the tree is whole and the host's to free.
    EXPECT_EQ(entry_test::ExifMake(tree), "Maker");
    // FreePrimary gets the tree only after its content has been read, and it is the host's one
    // release of it.
    FreePrimary(tree);
    d.image.Destroy();
    d.host.ReleaseDeliveries();
}

// The IPTC list handed to the host is counted: one the host keeps with AddRef
// outlives the decoder and the decodes after it, until the host's Release.
TEST_F(ImageGearEntry, AnItemListTheHostKeepsOutlivesLaterDecodes) {
    kff_test::CTempDir dir;
    const std::string tagged = dir.File("iptc.jpg");
    // exiftool writes a tagged copy into the temporary directory, and -o leaves the shared fixture
    // untouched.
    ASSERT_EQ(kff_test::RunTool("/usr/bin/exiftool -q -IPTC:Keywords=kept -IPTC:Caption-Abstract=words -o " + tagged +
                                " " + Fixture("exif.jpg")),
              0);
    CMetadataItemList* kept = nullptr;
    {
        // The inner scope destroys the decode host before the list is examined, so only the
        // reference taken in the callback can still hold the list.
        CDecodeHost d(eFormatJPEG, tagged);
        d.host.FailWith(&tSFILECALLBACKS::lpfnPutExifData, eErrNotSupported);  // the tree stays the decoder's
        d.host.On(&tSFILECALLBACKS::lpfnPutMetadataObject, [&](void* list) {
                      kept = static_cast<CMetadataItemList*>(list);
                      EXPECT_GE(kept->AddRef(), 2u);  // the decoder's and the host's
                      return CErrorAutoThrow();
                  });
        ASSERT_EQ(d.Run(), eErrNone);
        d.image.Destroy();
        d.host.ReleaseDeliveries();
    }
    ASSERT_NE(kept, nullptr);
    // Other decodes fill the process-wide lists anew: the host's reference is the last.
    for (const char* name : {"exif.jpg", "q95.jpg"}) {
        CDecodeHost other(eFormatJPEG, Fixture(name));
        other.host.FailWith(&tSFILECALLBACKS::lpfnPutExifData, eErrNotSupported);
        ASSERT_EQ(other.Run(), eErrNone);
        other.image.Destroy();
        other.host.ReleaseDeliveries();
    }
    std::vector<std::string> texts;
    // In IPTC, record 2 holds the application data, with dataset 25 for keywords and 120 for the
    // caption. The filter picks out just the two values exiftool wrote and passes over any other
    // item in the list.
    for (const SMetadataListItem& item : kept->m_items)
        if (item.nType == 2 && (item.nId == 25 || item.nId == 120))
            texts.emplace_back(item.bytes.begin(), item.bytes.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"kept", "words"}));
    // A count of 1 shows that the decoder gave up its own reference during the later decodes.
    // Release then returns 0, after which kept must not be used.
    EXPECT_EQ(kept->ReferenceCount(), 1u);
    EXPECT_EQ(kept->Release(), 0u);
}

TEST_F(ImageGearEntry, AnimatedGifGivesItsFirstFrameAndWarns) {
    ASSERT_TRUE(SEntryFiles::Get().ok);
    const std::string gif = SEntryFiles::Get().dir.File("anim.gif");
    {
        CDecodeHost d(eFormatGIF, gif);
        ASSERT_EQ(d.Run(), eErrNone);
        ASSERT_TRUE(d.image.HasStorage());
        // The animation must not be treated as a multi-page file, so neither of the page callbacks
        // may be used.
        EXPECT_EQ(d.host.CallCount("lpfnPutMemoryBlock") + d.host.CallCount("lpfnPutPageRows"), 0);
        // The pixels come blue first, so frame 0, which is (0, 200, 0), starts with the bytes 0,
        // 200. Frame 1 would start with 7, 150.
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
        // The report filled in here is the one that later comes back through lpfnPutDecodeReport,
        // so the host can hand in warnings it already holds.
        d.host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions,
                  [held](SDecodeReport* r) {
                      // Both options are already 3 when the host is asked, and the callback leaves
                      // them so.
                      EXPECT_EQ(r->dwOptionA, 3u);
                      EXPECT_EQ(r->dwOptionB, 3u);
                      r->nWarnings = held;
                      // With one held the entry is 597 itself, which must not be added twice. With
                      // five held the codes are 700 to 704, none of them 597, so an unchanged
                      // count of 5 can only mean that the report had no room.
                      for (uint32_t i = 0; i < held; ++i) r->dwWarnings[i] = held == 1 ? 597u : 700u + i;
                      return CErrorAutoThrow();
                  });
        ASSERT_EQ(d.Run(), eErrNone);
        ASSERT_EQ(d.reports, 1);
        // The report is still delivered once, although nothing was added to it.
        EXPECT_EQ(d.report.nWarnings, held);
        d.image.Destroy();
        d.host.ReleaseDeliveries();
    }
}

// A thumbnail request of an animation is no loss: no warning 597.
TEST_F(ImageGearEntry, AnimatedGifThumbnailRequestReportsNothing) {
    ASSERT_TRUE(SEntryFiles::Get().ok);
    CDecodeHost d(eFormatGIF, SEntryFiles::Get().dir.File("anim.gif"));
    d.host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false);
    d.host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, true);
    ASSERT_EQ(d.Run(), eErrNone);
    // The thumbnail question alone still brings an image through the ordinary delivery callbacks,
    // though the host said it does not want the full image.
    ASSERT_TRUE(d.image.HasStorage());
    EXPECT_EQ(d.reports, 0);
    // With nothing to warn about, the host is not asked for its options either.
    EXPECT_EQ(d.host.CallCount("lpfnGetDecodeOptions"), 0);
    d.image.Destroy();
    d.host.ReleaseDeliveries();
}

TEST_F(ImageGearEntry, AHostThatRefusesTheImageGetsItsCode) {
    CDecodeHost d(eFormatJPEG, Fixture("q95.jpg"));
    // With both row callbacks gone, lpfnPutDIB is the way left to deliver the image, and its error
    // code has to come back from Run unchanged.
    d.host.Remove(&tSFILECALLBACKS::lpfnPutImageRows);
    d.host.Remove(&tSFILECALLBACKS::lpfnPutImageRowsAndAlpha);
    d.host.On(&tSFILECALLBACKS::lpfnPutDIB,
              [](IBinAccessor*) { return CErrorAutoThrow(eErrOutOfMemory); });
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
    d.host.On(&tSFILECALLBACKS::lpfnPutMemoryBlock, [&](IBinAccessor* b) {
                  // The pixels are copied out during the callback, so the pages can be compared
                  // after the decode without holding on to the blocks.
                  pages.push_back(DibPixels(QmmHandle(b), ePixelRGB24));
                  return CErrorAutoThrow();
              });
    uint32_t announced = 0;
    d.host.On(&tSFILECALLBACKS::lpfnSetPageCount, [&](uint32_t n) {
                  announced = n;
                  return CErrorAutoThrow();
              });
    ASSERT_EQ(d.Run(), eErrNone);
    EXPECT_EQ(announced, 3u);
    ASSERT_EQ(pages.size(), 3u);
    // The fixtures count from 1 and the vector from 0, so pages[0] is compared with page1. An
    // exact match in this order also shows that no page was swapped or repeated.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pages[i], Bgr(Raw("page" + std::to_string(i + 1)))) << i;
    // The single image is not delivered besides the pages.
    EXPECT_FALSE(d.image.HasStorage());

    // A host that refuses a page ends the request.
    CDecodeHost refused(eFormatTIFF, Fixture("multi.tif"));
    // The code returned by the page callback must be the result of the whole request, so a user's
    // abort is not turned into a general error.
    refused.host.FailWith(&tSFILECALLBACKS::lpfnPutMemoryBlock, eErrUserAbort);
    EXPECT_EQ(refused.Run(), eErrUserAbort);
}

// 16-bit pages travel as rows; a host that refuses one ends the request with its code.
TEST_F(ImageGearEntry, DeepPagesGoAsRowsAndARefusedOneEndsTheRequest) {
    kff_test::CTempDir dir;
    const std::string multi = dir.File("multi16.tif");
    // tiffcp joins the same 16-bit image to itself, which gives a file of two deep pages.
    ASSERT_EQ(kff_test::RunTool("/usr/bin/tiffcp " + Fixture("rgb16.tif") + " " + Fixture("rgb16.tif") + " " + multi),
              0);
    for (const bool refuse : {false, true}) {
        CDecodeHost d(eFormatTIFF, multi);
        int pages = 0;
        d.host.On(&tSFILECALLBACKS::lpfnPutPageRows, [&](CRowIterator* rows) {
                      ++pages;
                      EXPECT_EQ(rows->GetWidth(), kW);
                      return CErrorAutoThrow(refuse ? eErrOutOfMemory : eErrNone);
                  });
        // Accepting runs through both pages and ends with eErrNone. Refusing the first gives
        // eErrOutOfMemory after one call, so pages is 1 and not 2.
        EXPECT_EQ(d.Run(), refuse ? eErrOutOfMemory : eErrNone) << refuse;
        // The refused first page is the last the host is offered.
        EXPECT_EQ(pages, refuse ? 1 : 2) << refuse;
        // Deep pages must not come a second time as memory blocks.
        EXPECT_EQ(d.host.CallCount("lpfnPutMemoryBlock"), 0) << refuse;
        d.host.ReleaseDeliveries();
    }
}

TEST_F(ImageGearEntry, TiffAlphaComesAsASeparateChannel) {
    CDecodeHost d(eFormatTIFF, Fixture("rgba.tif"));
    d.host.SetAnswer(&tSFILECALLBACKS::lpfnWantAlphaChannels, true);
    std::vector<std::vector<uint8_t>> channels;
    d.host.On(&tSFILECALLBACKS::lpfnPutAlphaChannel,
              [&](SAlphaChannelData* c) {
                  // The samples are copied while the record is valid, so the comparison after Run
                  // does not rely on the record's storage.
                  channels.push_back(RowPixels(c->itChannel, ePixelGrey8));
                  return CErrorAutoThrow();
              });
    ASSERT_EQ(d.Run(), eErrNone);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0], Raw("alpha"));
    ASSERT_TRUE(d.image.HasStorage());
    // The colour must match exactly, which shows that the alpha was taken out without being
    // blended into it.
    EXPECT_EQ(RowPixels(d.image, ePixelRGB24), Bgr(Raw("rgb")));
    d.image.Destroy();
    d.host.ReleaseDeliveries();
}

// The host of an encode: its parameters and one DIB.
class CEncodeHost {
public:
    // The format is captured by value, but level is read through this when the encoder asks, so a
    // test may still change it after construction.
    CEncodeHost(EQuorFileFormats format, QmmHandle dib) : m_dib(dib) {
        host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [this, format](SEncodeParms* p) {
                    p->nFormat = format;
                    p->nCompressionLevel = level;
                    return CErrorAutoThrow();
                });
        // One function serves both callbacks. lpfnGetDIB has no place for an alpha channel and
        // passes nullptr, which is why alpha is tested before it is written.
        auto give = [this](QmmHandle* dib, QmmHandle* alpha) {
            *dib = m_dib;
            if (alpha) *alpha = m_alpha;
            return CErrorAutoThrow();
        };
        host.On(&tSFILECALLBACKS::lpfnGetDIBAndAlpha, give);
        host.On(&tSFILECALLBACKS::lpfnGetDIB,
                [give](QmmHandle* dib) { return give(dib, nullptr); });
    }
    // The request points to a file object local to this call, so pFile is good only until the
    // return. Each call sets file, mode and name again.
    CErrorAutoThrow ToFile(const std::string& path) {
        CQFileDisk file(path.c_str());
        host.Request().pFile = &file;
        host.Request().nSourceMode = eFileTypeDisk;
        std::strncpy(host.Request().szFileName, path.c_str(), kMaxRequestPath);
        return EncodeImageGear(&host.Request());
    }
    // The caller owns the file and reads the encoded bytes from it afterwards. It has to outlive
    // the call.
    CErrorAutoThrow ToMemory(CQFileMemory& file) {
        host.Request().pFile = &file;
        host.Request().nSourceMode = eFileTypeMemory;
        return EncodeImageGear(&host.Request());
    }

    CTestHost host;
    int16_t level = 0;
    // Empty unless a test fills it in, and an empty handle is what the encoder is then given as
    // alpha.
    QmmHandle m_alpha;

private:
    QmmHandle m_dib;
};

// Each format is encoded twice from one DIB, to a named file and into memory, and Pillow must read
// the same picture from both.
TEST_F(ImageGearEntry, EncodesByNameAndIntoMemoryForPillow) {
    kff_test::CTempDir dir;
    const std::vector<uint8_t> rgb = Raw("rgb");
    const QmmHandle dib = MakeDib(kW, kH, ePixelRGB24, Bgr(rgb));
    // The tolerance is the largest difference allowed in a sample: 0 for the formats written
    // without loss, 6 for JPEG, which does not keep exact values.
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
        // Read has to return the full size, so a short read fails here and does not hand Pillow a
        // cut file.
        ASSERT_EQ(memory.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), true), bytes.size());
        memory.Close();
        // Pillow is given a path, so the bytes go to disk first. The prefix keeps this copy apart
        // from the file written by name, and the extension stays as it was.
        const std::string copy = dir.File(std::string("mem-") + c.name);
        ASSERT_TRUE(kff_test::WriteBytes(copy, bytes));
        EXPECT_LE(MaxSampleDifference(entry_test::PillowRgb(copy), rgb), c.tolerance) << c.name;
    }
}

TEST_F(ImageGearEntry, EncodeWithoutAnImageIsRefusedAndAFailedMemoryEncodeKeepsTheFile) {
    // The callbacks are all in place, but the handle they give is empty.
    CEncodeHost none(eFormatTIFF, QmmHandle());
    CQFileMemory memory;
    memory.Open(vcQFile::eOpenReadWrite);
    char before[] = "kept";
    // Four bytes go in without the terminating zero, so a size of 4 after a refused encode means
    // that the file was neither emptied nor extended.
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
    // A 2 by 2 image at 3 bytes a pixel needs 12 bytes. The image is valid this time, so the
    // refusal comes from the removed callback, even though lpfnGetDIB is still there.
    CEncodeHost noCallbacks(eFormatPNG, MakeDib(2, 2, ePixelRGB24, std::vector<uint8_t>(12, 9)));
    noCallbacks.host.Remove(&tSFILECALLBACKS::lpfnGetDIBAndAlpha);
    EXPECT_EQ(noCallbacks.ToMemory(memory), eErrInvalidParameter);
    EXPECT_EQ(size(), 4u);
}

}  // namespace

namespace {

// Rows of `format` from top-first unpadded pixels.
CRowIterator MakeRows(int width, int height, EPixelFormat format, const std::vector<uint8_t>& pixels) {
    // The caller has to Destroy the rows it gets. The pixel vector must hold height times the
    // unpadded row size, because the copy does not check its length.
    CRowIterator rows;
    EXPECT_EQ(rows.Create(width, height, format), eErrNone);
    // Row size in the source without padding: 3 pixels of ePixelGrey16 take 16 / 8 * 3 = 6 bytes.
    // The rows themselves may be laid out differently, so each is copied on its own.
    const size_t bytes = size_t(GetFormatBitsPerPixel(format)) / 8 * width;
    for (int y = 0; y < height; ++y) {
        BYTE* row = nullptr;
        // GetRow and ReleaseRow come in pairs. A row that could not be had is not released, and
        // the loop ends there.
        if (rows.GetRow(&row, y) != eErrNone) break;
        std::memcpy(row, pixels.data() + y * bytes, bytes);
        rows.ReleaseRow(y);
    }
    return rows;
}

TEST_F(ImageGearEntry, DeepAndChannelledImagesGoThroughTheBandedSave) {
    kff_test::CTempDir dir;
    // A 16-bit TIFF: the host says so before the write and hands 48-bit rows.
    std::vector<uint8_t> rgb16 = Raw("rgb16");  // red, green, blue, 16 bits little-endian
    std::vector<uint8_t> bgr16(rgb16.size());
    for (size_t i = 0; i + 5 < rgb16.size(); i += 6)
        for (int b = 0; b < 2; ++b) {
            // Red and blue trade places as whole 16-bit samples, with the two bytes of each kept
            // in order. Bytes R0 R1 G0 G1 B0 B1 become B0 B1 G0 G1 R0 R1.
            bgr16[i + b] = rgb16[i + 4 + b];
            bgr16[i + 2 + b] = rgb16[i + 2 + b];
            bgr16[i + 4 + b] = rgb16[i + b];
        }
    CRowIterator deep = MakeRows(kW, kH, ePixelRGB48, bgr16);
    // The DIB carries only the 8-bit version of the picture. If the encoder wrote that one, the
    // file would not report a depth of 16 nor give back the 16-bit samples.
    CEncodeHost tiff(eFormatTIFF, MakeDib(kW, kH, ePixelRGB24, Bgr(Raw("rgb"))));
    tiff.host.SetAnswer(&tSFILECALLBACKS::lpfnBeforeWrite, true);
    tiff.host.On(&tSFILECALLBACKS::lpfnGetImageRowsAndAlpha,
                 [&](CRowIterator* rows, CRowIterator*) {
                     return rows->ShareStorage(deep);
                 });
    ASSERT_EQ(tiff.ToFile(dir.File("deep.tif")), eErrNone);
    EXPECT_EQ(kff_test::RunToolCapture(std::string(kff_test::kConvert) + " " + dir.File("deep.tif") +
                                       " -format '%z' info:"),
              "16");
    ASSERT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " " + dir.File("deep.tif") +
                                " -endian LSB -depth 16 rgb:" + dir.File("deep.raw")),
              0);
    // ImageMagick writes red first and little-endian, the layout of the fixture, so the comparison
    // is with rgb16 and not with the swapped copy handed to the encoder.
    EXPECT_EQ(kff_test::ReadBytes(dir.File("deep.raw")), rgb16);
    EXPECT_EQ(tiff.host.CallCount("lpfnGetDIB"), 1);

    // A TGA with an alpha channel: asked for in both stages, written with it.
    CRowIterator alpha = MakeRows(kW, kH, ePixelGrey8, Raw("alpha"));
    CRowIterator colour = MakeRows(kW, kH, ePixelRGB24, Bgr(Raw("rgb")));
    CEncodeHost tga(eFormatTGA, MakeDib(kW, kH, ePixelRGB24, Bgr(Raw("rgb"))));
    tga.host.On(&tSFILECALLBACKS::lpfnGetAlphaChannelCount,
                [](uint32_t, uint32_t* n) {
                    *n = 1;
                    return CErrorAutoThrow();
                });
    std::vector<SAlphaChannelData*> given;
    tga.host.On(&tSFILECALLBACKS::lpfnGetAlphaChannel,
                [&](uint32_t, SAlphaChannelData* c) {
                    // The address of each record is kept so that the releases can be matched to
                    // the requests, in order.
                    given.push_back(c);
                    return c->itChannel.ShareStorage(alpha);
                });
    // Each record comes back: the first once exported, the second once the file is written.
    std::vector<std::pair<SAlphaChannelData*, bool>> released;
    tga.host.On(&tSFILECALLBACKS::lpfnReleaseAlphaChannel,
                [&](SAlphaChannelData* c) {
                    // Whether the output exists at the moment of release tells the two stages
                    // apart: false while only the export has happened, true once the file has been
                    // written.
                    released.emplace_back(c, std::filesystem::exists(dir.File("alpha.tga")));
                    // The record must come back with its storage still in place, because freeing
                    // it is the host's part.
                    EXPECT_TRUE(c->itChannel.HasStorage());
                    c->itChannel.FreeStorage();
                    return CErrorAutoThrow();
                });
    tga.host.On(&tSFILECALLBACKS::lpfnGetImageRowsAndAlpha,
                [&](CRowIterator* rows, CRowIterator*) {
                    return rows->ShareStorage(colour);
                });
    ASSERT_EQ(tga.ToFile(dir.File("alpha.tga")), eErrNone);
    EXPECT_EQ(tga.host.CallCount("lpfnGetAlphaChannel"), 2);
    ASSERT_EQ(given.size(), 2u);
    // Each record is released once, in the order given, the first before the file exists and the
    // second after.
    EXPECT_EQ(released, (std::vector<std::pair<SAlphaChannelData*, bool>>{{given[0], false}, {given[1], true}}));
    EXPECT_EQ(kff_test::RunTool(std::string(kff_test::kPython) +
                                " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                "open(sys.argv[2], 'wb').write(im.getchannel('A').tobytes())\" " +
                                dir.File("alpha.tga") + " " + dir.File("alpha.raw")),
              0);
    EXPECT_EQ(kff_test::ReadBytes(dir.File("alpha.raw")), Raw("alpha"));
    EXPECT_EQ(entry_test::PillowRgb(dir.File("alpha.tga")), Raw("rgb"));
    // The encoder's callbacks shared the storage of these rows, so they are destroyed only after
    // both encodes are done.
    deep.Destroy();
    alpha.Destroy();
    colour.Destroy();
}

// An alpha channel of more than 8 bits reaches the host as the high bytes of
// its 16-bit samples; an 8-bit one as it is.
TEST_F(ImageGearEntry, DeepAlphaChannelsArriveAsTheirHighBytes) {
    // The samples are little-endian, so the first pair is 0x1234 and becomes 0x12. The second is
    // 0x00FF and becomes 0x00, which shows that the low byte is dropped and not rounded up.
    const std::vector<uint8_t> samples = {0x34, 0x12, 0xFF, 0x00, 0x00, 0xFF, 0x01, 0x80, 0xCD, 0xAB, 0x7F, 0x7F};
    CRowIterator deep = MakeRows(3, 2, ePixelGrey16, samples);
    CRowIterator eight;
    ASSERT_EQ(MakeEightBitChannel(deep, eight), eErrNone);
    EXPECT_EQ(eight.m_eNativeFormat, ePixelGrey8);
    EXPECT_EQ(RowPixels(eight, ePixelGrey8), (std::vector<uint8_t>{0x12, 0x00, 0xFF, 0x80, 0xAB, 0x7F}));
    // An 8-bit channel has no low byte to drop, so its six values must come through unchanged.
    CRowIterator grey = MakeRows(3, 2, ePixelGrey8, {1, 2, 3, 4, 5, 6});
    CRowIterator shared;
    ASSERT_EQ(MakeEightBitChannel(grey, shared), eErrNone);
    EXPECT_EQ(RowPixels(shared, ePixelGrey8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    for (CRowIterator* it : {&deep, &eight, &grey, &shared}) it->Destroy();
}

}  // namespace

namespace {

TEST_F(ImageGearEntry, ThumbnailByScaledLoadOrFullLoadWhenTooSmall) {
    // The same request is made twice. Only the host's answer on whether the thumbnail is large
    // enough differs, and it alone decides what is delivered.
    for (bool sufficient : {true, false}) {
        CDecodeHost d(eFormatJPEG, Fixture("q95.jpg"));
        d.host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, false);
        d.host.SetAnswer(&tSFILECALLBACKS::lpfnWantThumbnail, true);
        // The host asks for a thumbnail of 20 by 15 at 24 bits. The checks below do not demand
        // that exact size, only one above 0 and below kW in width.
        d.host.On(&tSFILECALLBACKS::lpfnGetRasterSize, [](SRasterSize* s) {
                      s->nWidth = 20;
                      s->nHeight = 15;
                      s->wBitsPerPixel = 24;
                      return CErrorAutoThrow();
                  });
        SRasterSize seenThumb{}, seenImage{};
        d.host.On(&tSFILECALLBACKS::lpfnIsCompositeSizeSufficient,
                  [&](SRasterSize* t, SRasterSize* i) {
                      seenThumb = *t;
                      seenImage = *i;
                      // The sizes are copied first, so they can be checked for either answer.
                      // Returning false sends the decoder to the full load.
                      return sufficient;
                  });
        int composites = 0;
        int thumbWidth = 0;
        d.host.On(&tSFILECALLBACKS::lpfnPutComposite, [&](SCompositeImage* c) {
                      ++composites;
                      thumbWidth = c->itImage.GetWidth();
                      return CErrorAutoThrow();
                  });
        ASSERT_EQ(d.Run(), eErrNone) << sufficient;
        // The thumbnail is the reduced load, smaller than the image it stands for.
        EXPECT_EQ(seenImage.nWidth, kW);
        EXPECT_EQ(seenImage.nHeight, kH);
        EXPECT_GT(seenThumb.nWidth, 0);
        EXPECT_LT(seenThumb.nWidth, kW);
        if (sufficient) {
            EXPECT_EQ(composites, 1);
            // The composite delivered must be as wide as the one the host was asked about.
            EXPECT_EQ(thumbWidth, seenThumb.nWidth);
            EXPECT_FALSE(d.image.HasStorage());
        } else {
            // Too small for the host: the whole image instead.
            EXPECT_EQ(composites, 0);
            // The whole image arrives even though lpfnWantImage was answered with false, because
            // it stands in for the thumbnail the host turned down.
            ASSERT_TRUE(d.image.HasStorage());
            EXPECT_EQ(d.image.GetWidth(), kW);
        }
        d.image.Destroy();
        d.host.ReleaseDeliveries();
    }
}

}  // namespace
