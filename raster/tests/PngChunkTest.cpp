// The chunk stream: header checks, palette and transparency, resolution,
// times, texts and their keywords, compressed texts, line ends, and the
// chunks the writer builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "framework/host/DecodeWarnings.h"
#include "raster/png/pngchunk.h"
#include "raster/png/pnglib.h"
#include "raster/tests/PngTestSupport.h"
#include "tests/support/BytesFile.h"
#include "tests/support/NoLeakTest.h"

namespace {

using namespace png_test;

class CScopedTimeZone {
public:
    explicit CScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~CScopedTimeZone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// A file holding only a chunk's data, open and at its start.
struct SDataFile {
    explicit SDataFile(const Bytes& data) : file(data) { file.Open(vcQFile::eOpenRead); }
    kff_test::CBytesFile file;
};

class PngChunks : public kff_test::CNoLeakTest {};

TEST(PngChunkHeader, ValuesAreCheckedInOrder) {
    struct SCase {
        const char* what;
        Bytes data;
        QuorErrorCode expected;
    } cases[] = {
        {"short chunk", Bytes(12, 0), eErrPngHeaderSize},
        {"long chunk", Bytes(14, 0), eErrPngHeaderSize},
        {"width 0", IhdrData(0, 5, 8, 0), eErrPngInvalid},
        {"height 0", IhdrData(5, 0, 8, 0), eErrPngInvalid},
        {"width 32769", IhdrData(32769, 5, 8, 0), eErrImageTooLarge},
        {"height 32769", IhdrData(5, 32769, 8, 0), eErrImageTooLarge},
        {"width 2^31 - 1", IhdrData(0x7FFFFFFF, 5, 8, 0), eErrImageTooLarge},
        {"width 2^31", IhdrData(0x80000000u, 5, 8, 0), eErrPngInvalid},
        {"depth 3", IhdrData(5, 5, 3, 0), eErrPngInvalid},
        {"colour type 1", IhdrData(5, 5, 8, 1), eErrPngInvalid},
        {"colour type 5", IhdrData(5, 5, 8, 5), eErrPngInvalid},
        {"indexed 16", IhdrData(5, 5, 16, 3), eErrPngInvalid},
        {"RGB 4", IhdrData(5, 5, 4, 2), eErrPngInvalid},
        {"grey alpha 1", IhdrData(5, 5, 1, 4), eErrPngInvalid},
        {"RGBA 2", IhdrData(5, 5, 2, 6), eErrPngInvalid},
        {"interlace 2", IhdrData(5, 5, 8, 0, 2), eErrPngInvalid},
        {"largest", IhdrData(32768, 32768, 16, 6, 1), eErrNone},
    };
    for (auto& c : cases) {
        Bytes data = c.data;
        const uint32_t length = static_cast<uint32_t>(data.size());
        SDataFile f(data);
        SPngState s;
        EXPECT_EQ(PngReadHeader(&f.file, s, length, nullptr), c.expected) << c.what;
    }
    for (int field : {10, 11}) {  // compression and filter method
        Bytes data = IhdrData(5, 5, 8, 0);
        data[field] = 1;
        SDataFile f(data);
        SPngState s;
        EXPECT_EQ(PngReadHeader(&f.file, s, 13, nullptr), eErrPngInvalid) << field;
    }
    Bytes cut = IhdrData(5, 5, 8, 0);
    cut.pop_back();
    SDataFile f(cut);
    SPngState s;
    EXPECT_EQ(PngReadHeader(&f.file, s, 13, nullptr), eErrFileRead);
}

TEST(PngChunkHeader, SummaryOfTheDibs) {
    struct SCase {
        uint8_t type, depth;
        uint16_t bits;
    } cases[] = {{0, 1, 1}, {0, 2, 4}, {0, 4, 4}, {0, 8, 8}, {0, 16, 8}, {2, 8, 24}, {2, 16, 24}, {3, 1, 1},
                 {3, 2, 4}, {3, 4, 4}, {3, 8, 8}, {4, 8, 8}, {4, 16, 8}, {6, 8, 24}, {6, 16, 24}};
    for (const auto& c : cases) {
        SDataFile f(IhdrData(10, 3, c.depth, c.type, 1));
        SPngState s;
        ASSERT_EQ(PngReadHeader(&f.file, s, 13, nullptr), eErrNone);
        EXPECT_EQ(s.wDibBitCount, c.bits) << int(c.type) << "/" << int(c.depth);
        EXPECT_EQ(s.dwColorCount, 1u << c.bits);
        EXPECT_EQ(s.dwDibImageSize, ((c.bits * 10 + 31) / 32) * 4 * 3);
        EXPECT_EQ(s.nTransparentColor, -1);
        EXPECT_EQ(s.wInterlaced, 1);
    }
}

TEST_F(PngChunks, PaletteSizesAndRoom) {
    const SImage im = RandomImage(6, 2, 3, 1, 8);
    auto file = [&](const Bytes& palette, const std::vector<Bytes>& after = {}) {
        Bytes f = Signature();
        Append(f, Chunk("IHDR", IhdrData(6, 2, 1, 3)));
        Append(f, Chunk("PLTE", palette));
        for (const Bytes& c : after) Append(f, c);
        Append(f, Chunk("IDAT", Deflate(Scanlines(im, false, [](size_t) { return uint8_t(0); }))));
        Append(f, Chunk("IEND", {}));
        return f;
    };
    {
        SPngState s;
        EXPECT_EQ(ReadChunks(file(Bytes(767, 1)), s), eErrPngPaletteSize);
    }
    {
        SPngState s;
        EXPECT_EQ(ReadChunks(file(Bytes(771, 1)), s), eErrPngPaletteSize);
    }
    {
        // 256 entries for a 1-bit image: two are kept, the rest touches nothing.
        Bytes big(768);
        for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i);
        SPngState s;
        ASSERT_EQ(ReadChunks(file(big), s), eErrNone);
        EXPECT_EQ(s.nPaletteCount, 2);
        const SDibContents d = ReadDib(s.hColorDib);
        ASSERT_EQ(d.table.size(), 2u);
        EXPECT_EQ(d.table[1].rgbRed, 3);
        EXPECT_EQ(d.table[1].rgbBlue, 5);
        EXPECT_EQ(d.bits, ExpectedDib(im).color);
    }
    {
        SPngState s;
        EXPECT_EQ(ReadChunks(file(Bytes(6, 9), {Chunk("PLTE", Bytes(6, 9))}), s), eErrPngChunkOrder);
    }
    {
        // A palette in a grey image is no colour table: the grey ramp stays.
        const SImage grey = RandomImage(4, 4, 0, 8, 3);
        Bytes f = Signature();
        Append(f, Chunk("IHDR", IhdrData(4, 4, 8, 0)));
        Append(f, Chunk("PLTE", Bytes(30, 0x44)));
        Append(f, Chunk("IDAT", Deflate(Scanlines(grey, false, [](size_t) { return uint8_t(1); }))));
        Append(f, Chunk("IEND", {}));
        SPngState s;
        ASSERT_EQ(ReadChunks(f, s), eErrNone);
        const SDibContents d = ReadDib(s.hColorDib);
        EXPECT_EQ(d.table[5].rgbGreen, 5);
        EXPECT_EQ(d.bits, ExpectedDib(grey).color);
    }
}

TEST_F(PngChunks, PaletteIndexBeyondThePaletteIsRefused) {
    SImage im = RandomImage(5, 2, 3, 8, 1, 4);
    im.At(4, 1, 0) = 4;  // one entry past the four of PLTE
    SPngState s;
    EXPECT_EQ(ReadChunks(PngFile(im, false), s), eErrPngPaletteSize);
    EXPECT_FALSE(s.hColorDib);
    im.At(4, 1, 0) = 3;
    SPngState t;
    EXPECT_EQ(ReadChunks(PngFile(im, true), t), eErrNone);
}

// Transparent colour after a tRNS chunk in a small image of the given layout.
struct STransparency {
    QuorErrorCode code;
    int32_t color;
};

STransparency ReadWithTransparency(uint8_t type, uint8_t depth, const Bytes& trns, bool beforePalette = false,
                                   uint32_t paletteEntries = 3) {
    const SImage im = RandomImage(4, 3, type, depth, 2, paletteEntries);
    Bytes f = Signature();
    Append(f, Chunk("IHDR", IhdrData(4, 3, depth, type)));
    if (beforePalette) Append(f, Chunk("tRNS", trns));
    if (type == 3) Append(f, Chunk("PLTE", im.palette));
    if (!beforePalette) Append(f, Chunk("tRNS", trns));
    Append(f, Chunk("IDAT", Deflate(Scanlines(im, false, [](size_t) { return uint8_t(4); }))));
    Append(f, Chunk("IEND", {}));
    SPngState s;
    const QuorErrorCode code = ReadChunks(f, s);
    if (code == eErrNone) {
        EXPECT_EQ(ReadDib(s.hColorDib).bits, ExpectedDib(im).color) << "pixels";
    }
    return {code, s.nTransparentColor};
}

TEST_F(PngChunks, TransparencyByColourType) {
    struct SCase {
        const char* what;
        uint8_t type, depth;
        Bytes trns;
        bool before;
        QuorErrorCode code;
        int32_t color;
    } cases[] = {
        {"index with alpha 0", 3, 8, {255, 0, 128}, false, eErrNone, 1},
        {"partial alpha only", 3, 8, {128, 128}, false, eErrNone, -1},
        {"longer than the palette", 3, 8, {255, 255, 255, 0}, false, eErrPngPaletteSize, -1},
        {"before the palette", 3, 8, {0}, true, eErrPngPaletteSize, -1},
        {"grey 200", 0, 8, {0, 200}, false, eErrNone, 200},
        {"grey 300 in 8 bits", 0, 8, {1, 44}, false, eErrNone, 44},
        {"grey 2-bit", 0, 2, {0, 3}, false, eErrNone, 3},
        {"grey 16-bit", 0, 16, {0x12, 0x34}, false, eErrNone, 0x12},
        {"grey short", 0, 8, {7}, false, eErrNone, -1},
        {"grey long", 0, 8, Bytes(300, 9), false, eErrNone, 9},
        {"RGB 1 2 3", 2, 8, {0, 1, 0, 2, 0, 3}, false, eErrNone, 0x00030201},
        {"RGB 16-bit", 2, 16, {1, 2, 3, 4, 5, 6}, false, eErrNone, 0x00050301},
        {"RGB short", 2, 8, {0, 1, 0, 2}, false, eErrNone, -1},
        {"grey with alpha", 4, 8, {0, 1}, false, eErrPngInvalid, -1},
        {"RGBA", 6, 8, {0, 1, 0, 2, 0, 3}, false, eErrPngInvalid, -1},
    };
    for (const auto& c : cases) {
        const STransparency t = ReadWithTransparency(c.type, c.depth, c.trns, c.before);
        EXPECT_EQ(t.code, c.code) << c.what;
        if (c.code == eErrNone) {
            EXPECT_EQ(t.color, c.color) << c.what;
        }
    }
}

TEST_F(PngChunks, ResolutionUnits) {
    auto phys = [](uint32_t x, uint8_t unit) {
        Bytes d;
        AppendBE32(d, x);
        AppendBE32(d, 1);
        d.push_back(unit);
        return d;
    };
    uint8_t buffer[kPngChunkBufferSize];
    {
        SDataFile f(phys(2835, 1));
        SResolution r{};
        ASSERT_EQ(PngReadResolution(r, &f.file, 9, buffer), eErrNone);
        EXPECT_DOUBLE_EQ(r.dResolution, 28.35);
        EXPECT_EQ(r.nResolutionUnit, 2u);
    }
    {
        SDataFile f(phys(0xFFFFFFF0u, 0));
        SResolution r{};
        ASSERT_EQ(PngReadResolution(r, &f.file, 9, buffer), eErrNone);
        EXPECT_DOUBLE_EQ(r.dResolution, 4294967280.0);  // unsigned
        EXPECT_EQ(r.nResolutionUnit, 0u);
    }
    {
        SDataFile f(phys(100, 2));
        SResolution r{};
        EXPECT_EQ(PngReadResolution(r, &f.file, 9, buffer), eErrPngInvalid);
    }
    {
        // A short chunk reads as zeros where it has no bytes.
        SDataFile f(Bytes{0, 0, 0, 50});
        SResolution r{};
        ASSERT_EQ(PngReadResolution(r, &f.file, 4, buffer), eErrNone);
        EXPECT_DOUBLE_EQ(r.dResolution, 50.0);
    }
    {
        SDataFile f(Bytes{0, 0});
        SResolution r{};
        EXPECT_EQ(PngReadResolution(r, &f.file, 9, buffer), eErrFileRead);
    }
}

TEST_F(PngChunks, TimeIsUniversal) {
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        CScopedTimeZone tz(zone);
        uint8_t buffer[kPngChunkBufferSize];
        SDataFile f(Bytes{0x07, 0xD7, 2, 17, 10, 30, 0});
        SCreatorData c;
        ASSERT_EQ(PngReadTime(&f.file, 7, buffer, c), eErrNone);
        EXPECT_EQ(c.tModified, 1171708200u) << zone;
        SDataFile zero(Bytes(7, 0));
        SCreatorData d;
        d.tModified = 5;
        ASSERT_EQ(PngReadTime(&zero.file, 7, buffer, d), eErrNone);
        EXPECT_EQ(d.tModified, 5u);  // no time before 1970 is stored
    }
}

SCreatorData ReadTextChunk(const Bytes& data) {
    SDataFile f(data);
    uint8_t buffer[kPngChunkBufferSize];
    SCreatorData c;
    EXPECT_EQ(PngReadText(&f.file, static_cast<uint32_t>(data.size()), buffer, c), eErrNone);
    return c;
}

Bytes TextData(const std::string& keyword, const std::string& text) {
    Bytes d = Text(keyword);
    d.push_back(0);
    Append(d, Text(text));
    return d;
}

TEST_F(PngChunks, KeywordsSelectTheFields) {
    struct SCase {
        const char* keyword;
        const char* field;
    } cases[] = {{"Title", "title"},       {"Titles", "title"},         {"title", nullptr},
                 {"Description", "desc"},  {"Author", "artist"},        {"Copyright", "copyright"},
                 {"Software", "software"}, {"Comment", nullptr},        {"Tit", nullptr}};
    for (const auto& c : cases) {
        const SCreatorData d = ReadTextChunk(TextData(c.keyword, "value"));
        const std::string f = c.field ? c.field : "";
        EXPECT_EQ(std::string(d.szTitle), f == "title" ? "value" : "") << c.keyword;
        EXPECT_EQ(std::string(d.szDescription), f == "desc" ? "value" : "") << c.keyword;
        EXPECT_EQ(std::string(d.szArtist), f == "artist" ? "value" : "") << c.keyword;
        EXPECT_EQ(std::string(d.szCopyright), f == "copyright" ? "value" : "") << c.keyword;
        EXPECT_EQ(std::string(d.szSoftware), f == "software" ? "value" : "") << c.keyword;
    }
}

TEST_F(PngChunks, TextContents) {
    EXPECT_EQ(std::string(ReadTextChunk(TextData("Title", "one\ntwo\r\nthree\n")).szTitle), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(std::string(ReadTextChunk(TextData("Title", std::string(300, 'x'))).szTitle), std::string(255, 'x'));
    // A description fills its field, however small the chunk buffer: 2000
    // characters whole, 3000 to the field's 2047.
    EXPECT_EQ(std::string(ReadTextChunk(TextData("Description", std::string(2000, 'y'))).szDescription),
              std::string(2000, 'y'));
    EXPECT_EQ(std::string(ReadTextChunk(TextData("Description", std::string(3000, 'y'))).szDescription),
              std::string(2047, 'y'));
    // Line ends become CR LF within the field.
    std::string crlf;
    while (crlf.size() < 2047) crlf += "\r\n";
    EXPECT_EQ(std::string(ReadTextChunk(TextData("Description", std::string(1500, '\n'))).szDescription),
              crlf.substr(0, 2047));
    // A keyword without its terminator makes no text.
    const SCreatorData none = ReadTextChunk(Text("Title" + std::string(1500, 'z')));
    EXPECT_EQ(std::string(none.szTitle), "");
    // The text ends at the next 0 byte.
    Bytes withZero = TextData("Author", "ab");
    withZero.push_back(0);
    Append(withZero, Text("cd"));
    EXPECT_EQ(std::string(ReadTextChunk(withZero).szArtist), "ab");
    // A short file inside the text is a read error.
    SDataFile f(TextData("Title", "abc"));
    uint8_t buffer[kPngChunkBufferSize];
    SCreatorData c;
    EXPECT_EQ(PngReadText(&f.file, 40, buffer, c), eErrFileRead);
}

TEST_F(PngChunks, CreationTimeTexts) {
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        CScopedTimeZone tz(zone);
        const bool berlin = std::string(zone) == "Europe/Berlin";
        // Seven characters are the seven tIME bytes, also when one of them is a line feed (10 o'clock).
        const SCreatorData raw = ReadTextChunk(TextData("Creation Time", "\x07\xD7\x02\x11\x0A\x1E\x05"));
        EXPECT_EQ(raw.tCreated, 1171708205u) << zone;
        EXPECT_EQ(std::string(raw.szDateText), "");
        const SCreatorData text = ReadTextChunk(TextData("Creation Time", "Sat 17 Feb 2007 10:30:00 +0100"));
        EXPECT_EQ(std::string(text.szDateText), "Sat 17 Feb 2007 10:30:00 +0100");
        EXPECT_EQ(text.tCreated, berlin ? 1171704600u : 1171708200u) << zone;
        const SCreatorData bad = ReadTextChunk(TextData("Creation Time", "1 jan 1899 10:00"));
        EXPECT_EQ(bad.tCreated, 0u);
        EXPECT_EQ(std::string(bad.szDateText), "1 jan 1899 10:00");
    }
}

TEST(PngDateText, Parsing) {
    struct SCase {
        const char* text;
        QuorErrorCode code;
        uint32_t utc, berlin;
    } cases[] = {
        {"Sat 17 Feb 2007 10:30:00 +0100", eErrNone, 1171708200u, 1171704600u},
        {"17 FEB 2007 10:30", eErrNone, 1171708200u, 1171704600u},
        {"  17   feb  2007  10:30:07 ", eErrNone, 1171708207u, 1171704607u},
        // Without daylight saving even in summer: 12:00 is taken as 11:00 universal time in Berlin.
        {"1 Jul 2007 12:00", eErrNone, 1183291200u, 1183287600u},
        {"1 jan 1899 10:00", eErrInvalidParameter, 0, 0},
        {"17 Feb 2007", eErrInvalidParameter, 0, 0},
        {"17 Fxb 2007 10:30", eErrInvalidParameter, 0, 0},
        {"17 Fe 2007 10:30", eErrInvalidParameter, 0, 0},
        {"", eErrInvalidParameter, 0, 0},
        {"Saturday", eErrInvalidParameter, 0, 0},
    };
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        CScopedTimeZone tz(zone);
        const bool berlin = std::string(zone) == "Europe/Berlin";
        for (const auto& c : cases) {
            uint32_t t = 99;
            EXPECT_EQ(ParsePngDateText(c.text, &t), c.code) << c.text << " " << zone;
            EXPECT_EQ(t, berlin ? c.berlin : c.utc) << c.text << " " << zone;
        }
    }
    uint32_t t;
    EXPECT_EQ(ParsePngDateText(nullptr, &t), eErrInvalidParameter);
}

TEST(PngLineEnds, ToCrLfAndBack) {
    struct SCase {
        std::string in;
        uint16_t capacity;
        std::string out;
    } cases[] = {
        {"a\nb", 100, "a\r\nb"},   {"a\r\nb", 100, "a\r\nb"}, {"\n", 100, "\r\n"},
        {"plain", 100, "plain"},   {"a\nb", 0, "a\nb"},       {"ab\ncd", 4, "ab\r"},
        {std::string(1100, '\n'), 1024, std::string(1022 / 2, ' ')},  // checked below as pairs
        {"x" + std::string(1100, '\n'), 1024, ""},
    };
    for (const auto& c : cases) {
        std::vector<char> text(2048, 0);
        std::memcpy(text.data(), c.in.data(), c.in.size());
        uint16_t length = static_cast<uint16_t>(c.in.size());
        ConvertLineEndsToCrLf(text.data(), &length, c.capacity);
        const std::string got(text.data(), length);
        if (c.in.size() > 1000) {
            // Input is taken while the output holds fewer than 1022 bytes.
            const size_t expected = c.in[0] == 'x' ? 1023 : 1022;
            EXPECT_EQ(got.size(), expected);
            EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
            EXPECT_EQ(text[length], 0);
            continue;
        }
        EXPECT_EQ(got, c.out) << c.in;
    }
    struct SStrip {
        std::string in, out;
    } strips[] = {{"a\r\nb", "a\nb"}, {"a\rb", "a\rb"}, {"\r\r\n", "\r\n"}, {"end\r", "end\r"}, {"", ""}};
    for (const auto& c : strips) {
        char out[16];
        StripCarriageReturns(c.in.data(), static_cast<uint16_t>(c.in.size()), out);
        EXPECT_EQ(std::string(out), c.out);
    }
}

// --- Compressed texts -------------------------------------------------------

Bytes ZtxtData(const std::string& keyword, const Bytes& compressed, uint8_t method = 0) {
    Bytes d = Text(keyword);
    d.push_back(0);
    d.push_back(method);
    Append(d, compressed);
    return d;
}

Bytes FileWithChunks(const std::vector<Bytes>& before, const std::vector<Bytes>& after = {}, bool leadText = false) {
    const SImage im = RandomImage(3, 3, 0, 8, 1);
    Bytes f = Signature();
    if (leadText)
        for (const Bytes& c : before) Append(f, c);
    Append(f, Chunk("IHDR", IhdrData(3, 3, 8, 0)));
    if (!leadText)
        for (const Bytes& c : before) Append(f, c);
    Append(f, Chunk("IDAT", Deflate(Scanlines(im, false, [](size_t) { return uint8_t(0); }))));
    for (const Bytes& c : after) Append(f, c);
    Append(f, Chunk("IEND", {}));
    return f;
}

std::string RandomText(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, ' ');
    for (char& c : s) c = char('a' + rng() % 26);
    return s;
}

TEST_F(PngChunks, CompressedTexts) {
    const std::string longText = RandomText(3000, 4);
    const Bytes longCompressed = Deflate(Text(longText));
    ASSERT_GT(longCompressed.size(), 1024u);
    {
        SPngState s;
        ASSERT_EQ(ReadChunks(FileWithChunks({Chunk("zTXt", ZtxtData("Title", Deflate(Text("A title\nline two")))),
                                             Chunk("zTXt", ZtxtData("Author", Deflate(Text("Me")))),
                                             Chunk("zTXt", ZtxtData("Description", longCompressed))}),
                             s),
                  eErrNone);
        EXPECT_EQ(std::string(s.oCreator.szTitle), "A title\r\nline two");
        EXPECT_EQ(std::string(s.oCreator.szArtist), "Me");
        // The whole compressed text is read, its start kept to the field's width.
        EXPECT_EQ(std::string(s.oCreator.szDescription), longText.substr(0, 2047));
    }
    {
        kff_test::CTestHost host;
        std::vector<uint32_t> warnings;
        CollectWarnings(host, warnings);
        CDecodeWarnings report(&host.Table(), kDecodeReportDamageNoError);
        SPngState s;
        s.pWarnings = &report;
        // An unknown compression method: the text is dropped, the image stays.
        EXPECT_EQ(ReadChunks(FileWithChunks({Chunk("zTXt", ZtxtData("Title", Deflate(Text("x")), 1))}), s), eErrNone);
        EXPECT_EQ(std::string(s.oCreator.szTitle), "");
        report.Deliver();
        EXPECT_EQ(warnings, std::vector<uint32_t>{eWarnChunkDropped});
    }
    {
        // A compressed creation time is read as the uncompressed one is.
        CScopedTimeZone tz("UTC");
        SPngState s;
        ASSERT_EQ(ReadChunks(FileWithChunks({Chunk("zTXt", ZtxtData("Creation Time", Deflate(Text("17 Feb 2007 10:30"))))}), s),
                  eErrNone);
        EXPECT_EQ(std::string(s.oCreator.szDateText), "17 Feb 2007 10:30");
        EXPECT_EQ(s.oCreator.tCreated, 1171708200u);
    }
    {
        // A text that does not inflate is dropped, the image still decodes.
        Bytes broken = Deflate(Text(RandomText(200, 1)));
        broken[5] ^= 0xFF;
        broken[6] ^= 0x55;
        SPngState s;
        EXPECT_EQ(ReadChunks(FileWithChunks({Chunk("zTXt", ZtxtData("Title", broken))}), s), eErrNone);
    }
    {
        // No terminator, or no room for the method byte: no text, nothing read past the chunk.
        SPngState s;
        EXPECT_EQ(ReadChunks(FileWithChunks({Chunk("zTXt", Text("Title")), Chunk("zTXt", Text(std::string("Title\0", 6)))}), s),
                  eErrNone);
        EXPECT_EQ(std::string(s.oCreator.szTitle), "");
    }
    {
        // Before IHDR and between image data the text has a stream of its own.
        const SImage im = RandomImage(8, 8, 0, 8, 5);
        const Bytes lines = Scanlines(im, false, [](size_t) { return uint8_t(1); });
        const Bytes z = Deflate(lines);
        Bytes f = Signature();
        Append(f, Chunk("zTXt", ZtxtData("Title", Deflate(Text("early")))));
        Append(f, Chunk("IHDR", IhdrData(8, 8, 8, 0)));
        Append(f, Chunk("IDAT", Bytes(z.begin(), z.begin() + z.size() / 2)));
        Append(f, Chunk("zTXt", ZtxtData("Author", Deflate(Text("between")))));
        Append(f, Chunk("IDAT", Bytes(z.begin() + z.size() / 2, z.end())));
        Append(f, Chunk("IEND", {}));
        SPngState s;
        ASSERT_EQ(ReadChunks(f, s), eErrNone);
        EXPECT_EQ(std::string(s.oCreator.szTitle), "early");
        EXPECT_EQ(std::string(s.oCreator.szArtist), "between");
        EXPECT_EQ(ReadDib(s.hColorDib).bits, ExpectedDib(im).color);
    }
    {
        // Sixteen megabytes of zeros inflate no further than the text can hold.
        SPngState s;
        const Bytes bomb = Deflate(Bytes(16 << 20, 'q'), 9);
        ASSERT_EQ(ReadChunks(FileWithChunks({Chunk("zTXt", ZtxtData("Description", bomb))}), s), eErrNone);
        EXPECT_EQ(std::string(s.oCreator.szDescription), std::string(2047, 'q'));
    }
}

TEST_F(PngChunks, AncillaryChunksAnywhereAndLong) {
    Bytes bigPhys;
    AppendBE32(bigPhys, 3780);
    AppendBE32(bigPhys, 3780);
    bigPhys.push_back(1);
    bigPhys.resize(3000, 0xEE);
    SPngState s;
    ASSERT_EQ(ReadChunks(FileWithChunks({Chunk("tEXt", TextData("Title", std::string(1500, 't'))), Chunk("pHYs", bigPhys),
                                         Chunk("tIME", {0x07, 0xD7, 2, 17, 10, 30, 0}), Chunk("abCD", Bytes(5000, 1)),
                                         Chunk("ZZZZ", Bytes(10, 1))},
                                        {Chunk("tEXt", TextData("Author", "late"))}),
                         s),
              eErrNone);
    EXPECT_EQ(std::string(s.oCreator.szTitle), std::string(255, 't'));
    EXPECT_DOUBLE_EQ(s.oResolution.dResolution, 37.8);
    EXPECT_EQ(s.oCreator.tModified, 1171708200u);
    EXPECT_EQ(std::string(s.oCreator.szArtist), "late");
}

// --- Writing -----------------------------------------------------------------

struct SWriter {
    SWriter() {
        file.Open(vcQFile::eOpenWrite);
        s.pFile = &file;
        PngCrcInit(s);
    }
    CVectorFile file;
    SPngState s;
};

TEST(PngChunkWriter, FramesAndContents) {
    {
        SWriter w;
        PngWriteChunk(w.s, "abCD", Text("xyz").data(), 3);
        EXPECT_EQ(w.file.m_data, Chunk("abCD", Text("xyz")));
        PngWriteEnd(w.s);
        EXPECT_EQ(Bytes(w.file.m_data.begin() + 15, w.file.m_data.end()), Chunk("IEND", {}));
    }
    {
        SWriter w;
        PngWriteText(w.s, "Title", "a\r\nb\rc", 64);
        PngWriteText(w.s, "Author", "", 64);
        EXPECT_EQ(w.file.m_data, Chunk("tEXt", TextData("Title", "a\nb\rc")));
    }
    {
        SWriter w;
        ASSERT_TRUE(PngWriteTime(w.s, 1171708200));
        EXPECT_EQ(w.file.m_data, Chunk("tIME", {0x07, 0xD7, 2, 17, 10, 30, 0}));
    }
    struct STrns {
        uint8_t type;
        int32_t color;
        Bytes data;
    } trns[] = {{3, 5, {255, 255, 255, 255, 255, 0}}, {3, 0, {0}},     {0, 300, {0, 255}},
                {0, 200, {0, 200}},                   {2, 0x00030201, {0, 1, 0, 2, 0, 3}}};
    for (const auto& t : trns) {
        SWriter w;
        PngWriteTransparency(w.s, t.type, t.color);
        EXPECT_EQ(w.file.m_data, Chunk("tRNS", t.data)) << int(t.type) << " " << t.color;
    }
    {
        SWriter w;
        PngWriteGamma(w.s, 45455);
        const RGBQUAD entries[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
        PngWritePalette(w.s, entries, 2);
        Bytes expected = Chunk("gAMA", {0, 0, 0xB1, 0x8F});
        Append(expected, Chunk("PLTE", {3, 2, 1, 6, 5, 4}));
        EXPECT_EQ(w.file.m_data, expected);
    }
}

TEST(PngChunkWriter, ResolutionFactors) {
    struct SCase {
        double value;
        uint32_t unit;
        bool ok;
        uint32_t ppu;
        uint8_t byte;
    } cases[] = {
        {28.346456692913385, 2, true, 2834, 1}, {72.0, 1, true, 2834, 1},     {300.0, 0, true, 300, 0},
        {0.0, 2, true, 0, 1},                   {-5.0, 1, true, 0, 1},         {NAN, 1, true, 0, 1},
        {1e12, 2, true, 2147483647u, 1},        {72.0, 3, false, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t ppu = 77;
        uint8_t byte = 77;
        const SResolution r{c.value, c.unit, 0};
        EXPECT_EQ(PngResolutionToPhys(r, &ppu, &byte), c.ok) << c.value;
        if (!c.ok) continue;
        EXPECT_EQ(ppu, c.ppu) << c.value;
        EXPECT_EQ(byte, c.byte) << c.value;
    }
    SWriter w;
    PngWriteResolution(w.s, 2834, 1);
    EXPECT_EQ(w.file.m_data, Chunk("pHYs", {0, 0, 0x0B, 0x12, 0, 0, 0x0B, 0x12, 1}));
}

}  // namespace
