/*
 * Exercises the lookups that turn an image format into texts: subtype counts, filter and file-ID
 * strings, and the composed name, compression and version of a description record. The texts come
 * from a catalogue in the directory that the CConnectLanguage singleton points to, so the fixture
 * sets that path before a test and moves it away afterwards. Tests that need a missing or partial
 * catalogue set the path again in their own body. The description tests go through Describe, which
 * builds both records, runs LoadQFFFormatDesc and hands back its error together with the filled
 * record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/identify/FormatDescriptions.h"
#include "framework/host/FormatRecords.h"
#include "platform/language/ConnectLanguage.h"

namespace {

// Binds the catalogue the library ships, for the length of a test.
class FormatDescriptionsTest : public ::testing::Test {
protected:
    // KFF_SOURCE_DIR has to be a string literal, since it is joined to the rest of the path at
    // compile time.
    void SetUp() override { CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources"); }
    // The singleton outlives the test, so without this a later test could still read the shipped
    // catalogue, or a path left by a test that set its own.
    void TearDown() override { CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language"); }
};

TEST_F(FormatDescriptionsTest, SubtypeCountsAndDefaults) {
    struct {
        EQuorFileFormats format;
        unsigned short count, defaultSubtype;
    } cases[] = {{eFormatTGA, 6, 4}, {eFormatBMP, 3, 1}, {eFormatGIF, 4, 3}, {eFormatPNG, 2, 0}, {eFormatNone, 0, 0}};
    for (const auto& c : cases) {
        // 99 is no expected value, so an output the call leaves unwritten fails the comparison;
        // this matters most for the rows that expect 0.
        unsigned short count = 99, def = 99;
        ASSERT_EQ(GetQFFFormatData(c.format, &count, &def).GetCode(), eErrNone) << c.format;
        EXPECT_EQ(count, c.count) << c.format;
        EXPECT_EQ(def, c.defaultSubtype) << c.format;
    }
    // Both outputs are optional, and a known format still succeeds without them.
    EXPECT_EQ(GetQFFFormatData(eFormatTGA, nullptr, nullptr).GetCode(), eErrNone);
    // Numbers that stand for no known format are an error, unlike eFormatNone above, which
    // succeeds with two zeros.
    for (int32_t value : {8, 23, 70, 109, 499, 507, 32764, 32767}) {
        EXPECT_EQ(GetQFFFormatData(static_cast<EQuorFileFormats>(value), nullptr, nullptr).GetCode(),
                  eErrInvalidParameter)
            << value;
    }
}

TEST_F(FormatDescriptionsTest, TheShippedCatalogueHoldsEveryFilterAndName) {
    char buffer[256];
    // Walks the number range instead of a list of formats, so a newly added record is checked
    // without touching this test; numbers without a record are skipped.
    for (int32_t value = 0; value <= 32766; ++value) {
        const auto format = static_cast<EQuorFileFormats>(value);
        const SQFFFormatRecord* record = FindFormatRecord(format);
        if (!record) continue;
        // 8984 is the id of a text that is not set, so such a record has no filter of its own to
        // look for.
        if (record->nFilterId != 8984) {
            EXPECT_NE(LoadQFFFilterString(format, buffer, sizeof buffer), nullptr) << value;
        }
        if (record->nFileIdId != 8984) {
            EXPECT_NE(LoadQFFFileIDString(format, buffer, sizeof buffer), nullptr) << value;
        }
    }
    // The loop only proves that some text loads; these checks pin down what two of them say.
    ASSERT_NE(LoadQFFFilterString(eFormatPNG, buffer, sizeof buffer), nullptr);
    EXPECT_NE(std::strstr(buffer, "*.png"), nullptr);
    ASSERT_NE(LoadQFFFileIDString(eFormatDIB, buffer, sizeof buffer), nullptr);  // shares BMP's name
    EXPECT_STREQ(buffer, "Windows Bitmap");
}

TEST_F(FormatDescriptionsTest, LoadersRefuseWhatTheyCannotServe) {
    // The refused calls below must leave this content alone, which the comparison with "keep"
    // proves after the last of them.
    char buffer[8] = "keep";
    EXPECT_EQ(LoadQFFString(0, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(LoadQFFString(94, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(LoadQFFFilterString(eFormatCISRLE, buffer, sizeof buffer), nullptr);
    // A size of zero or less leaves no room even for the terminator, so the call is refused before
    // anything is written.
    EXPECT_EQ(LoadQFFFilterString(eFormatBMP, buffer, 0), nullptr);
    EXPECT_EQ(LoadQFFFilterString(eFormatBMP, buffer, -1), nullptr);
    EXPECT_STREQ(buffer, "keep");
    // A text longer than the buffer is cut to fit, terminator included.
    ASSERT_NE(LoadQFFFileIDString(eFormatBMP, buffer, sizeof buffer), nullptr);
    // "Windows Bitmap" has 14 characters; the 8-byte buffer takes 7 of them and the terminator.
    EXPECT_EQ(std::strlen(buffer), sizeof buffer - 1);
}

TEST_F(FormatDescriptionsTest, NoCatalogueNoTexts) {
    // Replaces the path set by SetUp, so the load must fail although a full catalogue was
    // configured a moment earlier.
    CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language");
    char buffer[64];
    EXPECT_EQ(LoadQFFFileIDString(eFormatBMP, buffer, sizeof buffer), nullptr);
}

}  // namespace

#include <filesystem>
#include <fstream>

#include "framework/host/ImageRecords.h"
#include "tests/support/Tools.h"

namespace {

// Keeps the error beside the record, because a failed call can still leave some of the texts
// valid.
struct SDescribed {
    CErrorAutoThrow err;
    SFormatDesc desc;
};

// Runs LoadQFFFormatDesc on fresh records. The setup runs after the format is set and may change
// any encode parameter; as it is a plain function pointer, a lambda passed here cannot capture
// anything.
SDescribed Describe(EQuorFileFormats format, void (*setup)(SEncodeParms&) = nullptr, bool want = true) {
    SEncodeParms parms;
    parms.nFormat = format;
    if (setup) setup(parms);
    SDescribed out{CErrorAutoThrow(), SFormatDesc{}};
    // The size must match exactly, or the call rejects the record with eErrInvalidParameter.
    out.desc.dwSize = sizeof(SFormatDesc);
    out.desc.bWantName = out.desc.bWantCompression = out.desc.bWantVersion = want;
    // 9 is neither of the values the call writes, so a flag that later reads 0 or 1 was really set
    // by it.
    out.desc.bNameValid = out.desc.bCompressionValid = out.desc.bVersionValid = 9;
    out.err = LoadQFFFormatDesc(&out.desc, &parms);
    return out;
}

TEST_F(FormatDescriptionsTest, DescriptionsComposeTheirTexts) {
    // Each row gives the encode parameters that select a text and the three texts expected for
    // them; a null setup means the parameters stay as constructed.
    struct {
        const char* what;
        EQuorFileFormats format;
        void (*setup)(SEncodeParms&);
        const char *name, *compression, *version;
    } cases[] = {
        {"PCX version 2", eFormatPCX, [](SEncodeParms& p) { p.nVersion = 2, p.nCompression = 8; }, "ZSoft PCX", "RLE", "2"},
        {"PCX version 4", eFormatPCX, [](SEncodeParms& p) { p.nVersion = 4, p.nCompression = 1; }, "ZSoft PCX", "None", "Unknown"},
        {"TIFF compression 2", eFormatTIFF, [](SEncodeParms& p) { p.nCompression = 2; }, "Tagged Image File", "Unknown", "4.2"},
        {"TIFF LZW", eFormatTIFF, [](SEncodeParms& p) { p.nCompression = 3; }, "Tagged Image File", "LZW", "4.2"},
        {"MacPaint 3", eFormatMAC, [](SEncodeParms& p) { p.nVersion = 3, p.bFormatFlag = 1; }, "MacPaint", "PackBits", "3 - with header"},
        {"BMP OS/2 RLE8", eFormatBMP, [](SEncodeParms& p) { p.nVariant = 10, p.nCompression = 8; }, "Windows Bitmap", "RLE8", "OS/2"},
        {"GIF interlaced", eFormatGIF, [](SEncodeParms& p) { p.nVariant = 41, p.bInterlaced = 1; }, "CompuServe GIF", "LZW, interlaced", "89a"},
        {"IMG colour", eFormatIMG, [](SEncodeParms& p) { p.nVariant = 61; }, "GEM Image", "Run-length", "Colour GEM Image"},
        {"JPEG progressive 4:4:4", eFormatJPEG, [](SEncodeParms& p) { p.nCompression = 12, p.nVariant = 71; }, "JPEG", "Progressive JPEG, 4:4:4", "1"},
        {"JPEG lossless", eFormatJPEG, [](SEncodeParms& p) { p.nVariant = 72; }, "JPEG", "Lossless JPEG", "1"},
        {"JPEG 2000 code stream", eFormatJPEG2000, [](SEncodeParms& p) { p.bCodestream = 1, p.nVariant = 171; }, "JPEG 2000 Code Stream", "Lossless", "Unknown"},
        {"JPEG 2000 file", eFormatJPEG2000, [](SEncodeParms& p) { p.nVersion = 2; }, "JPEG 2000", "Lossy", "2"},
        {"Targa type 10", eFormatTGA, [](SEncodeParms& p) { p.wImageType = 10, p.nCompression = 8; }, "Truevision Targa", "RLE", "Version 10"},
        {"PPM binary", eFormatPPM, [](SEncodeParms& p) { p.nVersion = 6; }, "Portable Pixmap", "Binary", "Version 6"},
        {"PIC", eFormatPIC, nullptr, "PC Paint PIC", "Run-length PIC", "PC Paint"},
        {"PNG interlaced", eFormatPNG, [](SEncodeParms& p) { p.bInterlaced = 1; }, "Portable Network Graphics", "Deflate", "Interlaced (Adam7)"},
        {"native version 6", eFormatLMD, [](SEncodeParms& p) { p.nVersion = 6, p.nCompression = 9; }, "Lumora Artdesk Image", "Deflate", "6"},
        {"CLP as DIB", eFormatCLP, [](SEncodeParms& p) { p.nVariant = 31; }, "Windows Clipboard", "None", "Windows Bitmap"},
        {"WPG 6", eFormatWPG, [](SEncodeParms& p) { p.nVariant = 132; }, "WordPerfect Graphic", "Run-length compressed", "6.0"},
        {"no table row", eFormatMPEGAudio, nullptr, "Unknown", "Unknown", "Unknown"},
    };
    for (const auto& c : cases) {
        SDescribed d = Describe(c.format, c.setup);
        if (c.format == eFormatMPEGAudio) {
            // The file-ID id of this format is "not set": its name is the text of 8984.
            EXPECT_EQ(d.err.GetCode(), eErrNone) << c.what;
            EXPECT_STREQ(d.desc.szName, "None") << c.what;
        } else {
            ASSERT_EQ(d.err.GetCode(), eErrNone) << c.what;
            EXPECT_STREQ(d.desc.szName, c.name) << c.what;
        }
        EXPECT_STREQ(d.desc.szCompression, c.compression) << c.what;
        EXPECT_STREQ(d.desc.szVersion, c.version) << c.what;
        // Three flags of 1 add up to 3, while a single flag left at 9 would already exceed that.
        EXPECT_EQ(d.desc.bNameValid + d.desc.bCompressionValid + d.desc.bVersionValid, 3) << c.what;
    }
}

TEST_F(FormatDescriptionsTest, DescriptionWithoutWantedTextsOnlyClearsTheFlags) {
    // With nothing wanted the call still has to reset the flags, which Describe started at 9.
    SDescribed d = Describe(eFormatPNG, nullptr, false);
    EXPECT_EQ(d.err.GetCode(), eErrNone);
    EXPECT_EQ(d.desc.bNameValid, 0);
    EXPECT_EQ(d.desc.bCompressionValid, 0);
    EXPECT_EQ(d.desc.bVersionValid, 0);
}

TEST_F(FormatDescriptionsTest, BadRecordsAre101AndMissingTextsAre212) {
    SFormatDesc desc{};
    SEncodeParms parms;
    // One byte too small here and one byte too large for the parameters below: both are refused,
    // so sizes are compared for equality and not as a minimum.
    desc.dwSize = sizeof desc - 1;
    EXPECT_EQ(LoadQFFFormatDesc(&desc, &parms).GetCode(), eErrInvalidParameter);
    // Each bad value is put right before the next is tried, so every call has one reason to fail.
    desc.dwSize = sizeof desc;
    parms.dwSize = sizeof parms + 1;
    EXPECT_EQ(LoadQFFFormatDesc(&desc, &parms).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(LoadQFFFormatDesc(nullptr, &parms).GetCode(), eErrInvalidParameter);
    parms.dwSize = sizeof parms;
    parms.nFormat = eFormatCISRLE;
    EXPECT_EQ(LoadQFFFormatDesc(&desc, &parms).GetCode(), eErrInvalidParameter);

    // A catalogue without the version text: 212, the other texts stay valid.
    kff_test::CTempDir dir;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // path is switched to it. Each line is an id, a tab and the text.
    std::ofstream(dir.File("KelmFileFormatsrc.txt")) << "5441\tPNG\n8437\tDeflate\n";
    CConnectLanguage::Instance()->SetPath(dir.Path().c_str());
    SDescribed d = Describe(eFormatPNG);
    // An error does not mean an empty record: the flags tell which texts can be used.
    EXPECT_EQ(d.err.GetCode(), eErrResourceString);
    EXPECT_EQ(d.desc.bNameValid, 1);
    EXPECT_EQ(d.desc.bCompressionValid, 1);
    EXPECT_EQ(d.desc.bVersionValid, 0);
}

TEST_F(FormatDescriptionsTest, ComposedTextsAreCutToTheirField) {
    kff_test::CTempDir dir;
    // Two texts of 40 characters, which the description joins with a space into 81, more than the
    // field can hold.
    std::ofstream(dir.File("KelmFileFormatsrc.txt"))
        << "5641\tWPG\n8118\t" << std::string(40, 'a') << "\n8126\t" << std::string(40, 'b') << "\n";
    CConnectLanguage::Instance()->SetPath(dir.Path().c_str());
    SDescribed d = Describe(eFormatWPG, [](SEncodeParms& p) { p.nVariant = 130; });
    ASSERT_EQ(d.err.GetCode(), eErrNone);
    // 40 + 1 + 8 = 49 characters remain, so the second text is cut after 8 of its 40 and the
    // terminator still fits.
    EXPECT_EQ(std::string(d.desc.szCompression), std::string(40, 'a') + " " + std::string(8, 'b'));
    // The catalogue written above has no such text, so this version does not depend on it.
    EXPECT_STREQ(d.desc.szVersion, "5.0");
}

}  // namespace
