/*
 * Builds small byte images of file heads and checks which format the identification code reports
 * for them, with its error code and the state it leaves the file in. Most cases run through
 * Identify, which wraps the bytes in an in-memory CBytesFile, calls ImageTypeByQFile and checks
 * that opens and closes balance. Tests of a refused call build their own CBytesFile, because there
 * the file must stay as the caller had it. Lookup by name needs a real file in a temporary folder,
 * and the MPEG header parser is called directly on four bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "framework/identify/FileFormats.h"
#include "framework/identify/MpegAudio.h"
#include "framework/files/QFile.h"
#include "tests/support/BytesFile.h"

namespace {

using kff_test::CBytesFile;

// The bytes after the given ones are 0x55, not zero, so a check that looks past the signature
// meets a fixed non-zero value. The list must not be longer than size, as it is written without a
// bounds check.
std::vector<uint8_t> Head(std::initializer_list<int> first, size_t size = 64) {
    std::vector<uint8_t> v(size, 0x55);
    size_t i = 0;
    for (int b : first) v[i++] = static_cast<uint8_t>(b);
    return v;
}

// Copies the characters without a terminating zero, so the byte after the signature is 0x55. size
// must be at least the length of s.
std::vector<uint8_t> Text(const std::string& s, size_t size = 64) {
    std::vector<uint8_t> v(size, 0x55);
    std::memcpy(v.data(), s.data(), s.size());
    return v;
}

std::vector<uint8_t> Targa(int mapType, int type, int bits, int w, int h, int x, int y) {
    std::vector<uint8_t> v(64, 0);
    v[1] = mapType;
    v[2] = type;
    // The 16-bit fields are stored low byte first: a width of 100 becomes 100, 0 and a width of
    // 300 would become 0x2C, 0x01.
    v[8] = x & 0xFF, v[9] = x >> 8;
    v[10] = y & 0xFF, v[11] = y >> 8;
    v[12] = w & 0xFF, v[13] = w >> 8;
    v[14] = h & 0xFF, v[15] = h >> 8;
    v[16] = bits;
    return v;
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: frame length 417.
std::vector<uint8_t> Mpeg(size_t size, std::vector<size_t> at) {
    std::vector<uint8_t> v(size, 0);
    for (size_t p : at) {
        // Each offset needs four bytes of room. A frame is 144 * 128000 / 44100 = 417.9 bytes, cut
        // to 417, so headers at 0 and 417 form two consecutive frames.
        v[p] = 0xFF, v[p + 1] = 0xFB, v[p + 2] = 0x90, v[p + 3] = 0x64;
    }
    return v;
}

EQuorFileFormats Identify(std::vector<uint8_t> bytes, QuorErrorCode* code = nullptr) {
    CBytesFile file(std::move(bytes));
    // Starts as a real format, so that a call that fails to write its result shows up wherever
    // something other than BMP is expected.
    EQuorFileFormats result = eFormatBMP;
    CErrorAutoThrow err = ImageTypeByQFile(&file, &result);
    if (code) *code = err.GetCode();
    // Checked for each input, recognised or not: the file must be closed again, as often as it was
    // opened.
    EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen);
    EXPECT_EQ(file.m_nOpens, file.m_nCloses);
    return result;
}

TEST(ImageType, EverySignatureAndItsNearMiss) {
    // 25 characters and two control bytes, 27 in all. The 30-byte case below contains the whole
    // signature and still expects eFormatNone, so the length of the file counts as well.
    const std::string native = std::string("Lumora Artdesk Image File") + "\x0A\x1A";
    // Some rows depend on arithmetic. In the CGM short form the low five bits of 0x29 give 9
    // parameter bytes, one count byte plus the 8 characters of the name; 0x24 gives 4, too few for
    // a count and a 4-character name. In the long form 0x0040 is 64, which fits a 63-character
    // name. For MPEG, a header at 1628 puts the next one at 2045, and its four bytes would end one
    // past the 2048 available.
    struct SCase {
        const char* what;
        std::vector<uint8_t> bytes;
        EQuorFileFormats expected;
    } cases[] = {
        {"BMP", Text("BM"), eFormatBMP},
        {"CISRLE H", Head({0x1B, 'G', 'H'}), eFormatCISRLE},
        {"CISRLE M", Head({0x1B, 'G', 'M'}), eFormatCISRLE},
        {"CISRLE other", Head({0x1B, 'G', 'X'}), eFormatNone},
        {"CLP", Head({'P', 0xC3}), eFormatCLP},
        {"GIF87a", Text("GIF87a"), eFormatGIF},
        {"GIF89a", Text("GIF89a"), eFormatGIF},
        {"GIF byte 5 not a", Text("GIF89b"), eFormatNone},
        {"IFF FORM", Text("FORM"), eFormatIFF},
        {"IFF LIST", Text("LIST"), eFormatIFF},
        {"IFF CAT", Text("CAT "), eFormatIFF},
        {"IFF lower case", Text("form"), eFormatNone},
        {"IMG 8", Head({0, 1, 0, 8}), eFormatIMG},
        {"IMG 9", Head({0, 1, 0, 9}), eFormatIMG},
        {"JFIF", Head({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}), eFormatJPEG},
        {"JPEG with APP1 first", Head({0xFF, 0xD8, 0xFF, 0xE1, 0, 16, 'E', 'x', 'i', 'f', 0}), eFormatNone},
        {"MSP DanM", Text("DanM"), eFormatMSP},
        {"MSP LinS", Text("LinS"), eFormatMSP},
        {"PCX", Head({0x0A, 5, 1, 8}), eFormatPCX},
        {"PCX version too high", Head({0x0A, 6, 1, 8}), eFormatNone},
        {"PIC", Head({0x34, 0x12}), eFormatPIC},
        {"LPIC", Head({1, 0, 0, 0, 1, 0, 8, 0, 0x44, 0, 0, 0, 0, 0x0C, 0x7F, 0x09}), eFormatLPIC},
        {"LPIC one byte off", Head({1, 0, 0, 0, 1, 0, 8, 0, 0x44, 0, 0, 0, 0, 0x0C, 0x7F, 0x08}), eFormatNone},
        {"PNG", Head({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), eFormatPNG},
        {"PSD", Head({'8', 'B', 'P', 'S', 0, 1, 0, 0}), eFormatPSD},
        {"PSD version 2", Head({'8', 'B', 'P', 'S', 0, 2, 0, 0}), eFormatNone},
        {"native", Text(native), eFormatLMD},
        {"native, 30 bytes", Text(native, 30), eFormatNone},
        {"Sun raster", Head({0x59, 0xA6, 0x6A, 0x95}), eFormatRAS},
        {"TIFF MM", Head({'M', 'M', 0, 0x2A}), eFormatTIFF},
        {"TIFF II", Head({'I', 'I', 0x2A, 0}), eFormatTIFF},
        {"WMF standard", Head({1, 0, 9, 0, 0, 3}), eFormatWMF},
        {"WMF standard, wrong version", Head({1, 0, 9, 0, 0, 2}), eFormatNone},
        {"WMF placeable", Head({0xD7, 0xCD, 0xC6, 0x9A}), eFormatWMF},
        {"WPG", Head({0xFF, 'W', 'P', 'C', 0, 0, 0, 0, 1, 0x16}), eFormatWPG},
        // CGM: BEGIN METAFILE whose name fits its length, short or long form.
        {"CGM short form", Head({0x00, 0x29, 8, 'C', 'G', 'M', ' ', 'p', 'l', 'o', 't', 0}), eFormatCGM},
        {"CGM empty name", Head({0x00, 0x21, 0}), eFormatCGM},
        {"CGM long form", Head({0x00, 0x3F, 0x00, 0x40, 63}), eFormatCGM},
        {"CGM name longer than the element", Head({0x00, 0x24, 4, 'a', 'b', 'c'}), eFormatNone},
        {"CGM without parameters", Head({0x00, 0x20}), eFormatNone},
        {"CGM clear text", Text("BEGMF 'a';"), eFormatNone},
        {"FLI", Head({0, 0, 0, 0, 0x11, 0xAF, 0, 0, 0, 0, 0, 0, 8, 0}), eFormatFLI},
        {"FLC", Head({0, 0, 0, 0, 0x12, 0xAF, 0, 0, 0, 0, 0, 0, 8, 0}), eFormatFLI},
        {"FLC depth 12", Head({0, 0, 0, 0, 0x12, 0xAF, 0, 0, 0, 0, 0, 0, 12, 0}), eFormatNone},
        {"Targa", Targa(0, 2, 24, 100, 100, 0, 0), eFormatTGA},
        {"Targa origin at height", Targa(1, 1, 8, 100, 100, 0, 100), eFormatTGA},
        {"Targa y origin 5", Targa(0, 2, 24, 100, 100, 0, 5), eFormatNone},
        {"Targa 12 bits", Targa(0, 2, 12, 100, 100, 0, 0), eFormatNone},
        {"Targa width 0", Targa(0, 2, 24, 0, 100, 0, 0), eFormatNone},
        {"Targa image type 4", Targa(0, 4, 24, 10, 10, 0, 0), eFormatNone},
        {"MPEG two frames", Mpeg(2048, {0, 417}), eFormatMPEGAudio},
        {"MPEG next header past the head", Mpeg(2048, {1628}), eFormatNone},
        {"MPEG short file", Mpeg(2047, {0, 417}), eFormatNone},
        {"nothing", Head({0x55}), eFormatNone},
        // A pattern of an early step that fails falls through to the later ones.
        {"FF then WPG", Head({0xFF, 'W', 'P', 'C', 0, 0, 0, 0, 1, 0x16}), eFormatWPG},
    };
    for (auto& c : cases) {
        QuorErrorCode code = eErrNone;
        EXPECT_EQ(Identify(c.bytes, &code), c.expected) << c.what;
        // An unknown format is not an error: the rows that expect eFormatNone must return eErrNone
        // too.
        EXPECT_EQ(code, eErrNone) << c.what;
    }
}

TEST(ImageType, ShortFilesUseTheFallbackReads) {
    QuorErrorCode code = eErrNone;
    // With 15 bytes the call reports a read error although the signature is present; one byte more
    // is enough to identify the file.
    EXPECT_EQ(Identify(Text("BM", 15), &code), eFormatNone);
    EXPECT_EQ(code, eErrFileRead);
    EXPECT_EQ(Identify(Text("BM", 16), &code), eFormatBMP);
    EXPECT_EQ(code, eErrNone);
    EXPECT_EQ(Identify(Text("BM", 31), &code), eFormatBMP);
    EXPECT_EQ(Identify(Text("BM", 2047), &code), eFormatBMP);
}

TEST(ImageType, AlreadyOpenFileIsRefusedAndLeftOpen) {
    CBytesFile file(Text("BM"));
    file.Open(vcQFile::eOpenRead);
    // Preset to a format that is not expected, so the eFormatNone below proves that the refusal
    // writes the result.
    EQuorFileFormats result = eFormatPNG;
    EXPECT_EQ(ImageTypeByQFile(&file, &result).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(result, eFormatNone);
    EXPECT_EQ(file.m_eReason, vcQFile::eOpenRead);
    EXPECT_EQ(file.m_nCloses, 0);
}

TEST(ImageType, NullResultIs101) {
    CBytesFile file(Text("BM"));
    EXPECT_EQ(ImageTypeByQFile(&file, nullptr).GetCode(), eErrInvalidParameter);
    // The null pointer is turned down before the file is touched, hence no open is counted.
    EXPECT_EQ(file.m_nOpens, 0);
}

TEST(ImageType, ByFilename) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/kff-identify-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/x.bin";
    const auto png = Head({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
    EQuorFileFormats result = eFormatNone;
    EXPECT_EQ(ImageTypeByFilename(path.c_str(), &result).GetCode(), eErrNone);
    EXPECT_EQ(result, eFormatPNG);

    result = eFormatBMP;
    EXPECT_EQ(ImageTypeByFilename("", &result).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(result, eFormatBMP);  // untouched
    // Refused for its length: the code is eErrInvalidParameter, not the eErrFileOpen that a name
    // without a file gives on the next line.
    EXPECT_EQ(ImageTypeByFilename(std::string(513, 'a').c_str(), &result).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(ImageTypeByFilename((std::string(dir) + "/missing").c_str(), &result).GetCode(), eErrFileOpen);
    EXPECT_EQ(result, eFormatNone);
    // rmdir removes only an empty folder, so the file has to go first.
    std::remove(path.c_str());
    rmdir(dir);
}

TEST(MpegAudioHeader, ValidityAndFrameLengths) {
    struct SCase {
        uint8_t h[4];
        bool valid;
        uint32_t length;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, true, 417},   // MPEG-1 Layer III 128k 44.1k
        {{0xFF, 0xFB, 0x92, 0x64}, true, 418},   // padded
        {{0xFF, 0xFF, 0x10, 0xC0}, true, 32},    // MPEG-1 Layer I 32k 44.1k: (12 * 32000 / 44100) * 4
        {{0xFF, 0xFD, 0x10, 0x00}, false, 0},    // MPEG-1 Layer II 32k stereo: not allowed
        {{0xFF, 0xFD, 0x10, 0xC0}, true, 104},   // the same with a single channel
        {{0xFF, 0xFD, 0xB0, 0xC0}, false, 0},    // Layer II 224k single channel: not allowed
        {{0xFF, 0xF3, 0x90, 0x00}, true, 261},   // MPEG-2 Layer III 80k 22.05k
        {{0xFF, 0xE3, 0x90, 0x00}, true, 522},   // MPEG-2.5 Layer III 80k 11.025k
        {{0xFF, 0xEB, 0x90, 0x00}, false, 0},    // version 1 is reserved
        {{0xFF, 0xF9, 0x90, 0x00}, false, 0},    // layer 0 is reserved
        {{0xFF, 0xFB, 0x00, 0x00}, false, 0},    // free bitrate
        {{0xFF, 0xFB, 0xF0, 0x00}, false, 0},    // bad bitrate
        {{0xFF, 0xFB, 0x9C, 0x00}, false, 0},    // reserved sample rate
        {{0xFE, 0xFB, 0x90, 0x00}, false, 0},
    };
    for (const auto& c : cases) {
        uint32_t length = 0;
        // The casts to int make the stream print numbers; a uint8_t would come out as a character.
        EXPECT_EQ(ParseMpegAudioHeader(c.h, &length), c.valid) << std::hex << int(c.h[1]) << int(c.h[2]);
        // For a refused header the length in the table is only a filler and is not compared.
        if (c.valid) {
            EXPECT_EQ(length, c.length) << std::hex << int(c.h[1]) << int(c.h[2]);
        }
    }
}

}  // namespace
