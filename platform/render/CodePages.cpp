/*
 * Converts text between Windows code pages and UTF-16 by table lookup. Table() resolves the pseudo
 * code pages and builds a page's table on first use: iconv supplies the mappings, a short list of
 * overrides corrects them, and the lower-case map is derived last from the result. After that the
 * conversions only read, so threads can share a table without a lock. The system code page is the
 * one setting that changes at run time, and a call picks it up when it resolves its page. Output
 * goes through COutput, which writes or merely counts.
 */
#include "platform/render/CodePages.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/render/LeadBytes.h"

namespace {

// U+FFFF is a Unicode noncharacter, so it can mark an empty slot without hiding a real character.
constexpr char16_t kNoChar = 0xFFFF;
// Cannot be mistaken for a pair, as the pair loops stop below 0xFF for lead and trail alike.
constexpr uint16_t kNoBytes = 0xFFFF;
constexpr char16_t kReplacement = 0xFFFD;

struct SCodePageInfo {
    UINT nCodePage;
    const char* pIconvName;  // null: the symbol mapping, no converter
};

// A page's index here is also its index into the two static arrays in Table().
const SCodePageInfo kCodePages[] = {
    {874, "CP874"},   {437, "CP437"},   {932, "CP932"},   {936, "CP936"},   {949, "CP949"},   {950, "CP950"},
    {1250, "CP1250"}, {1251, "CP1251"}, {1252, "CP1252"}, {1253, "CP1253"}, {1254, "CP1254"}, {1255, "CP1255"},
    {1256, "CP1256"}, {1257, "CP1257"}, {1258, "CP1258"}, {1361, "CP1361"}, {CP_SYMBOL, nullptr},
};
constexpr size_t kCodePageCount = sizeof kCodePages / sizeof kCodePages[0];

// A letter and a combining mark, and the precomposed letter they make:
// Unicode's canonical pairs for every precomposed character these code pages
// hold, sorted by letter and mark.
struct SComposition {
    char16_t base, mark, composed;
};
// Compose searches this by halving, so a row out of order could hide itself or others. A base may
// itself be a composed letter: 0x03B9 with 0x0308 gives 0x03CA, which with 0x0301 gives 0x0390.
const SComposition kCompositions[] = {
    {0x003C, 0x0338, 0x226E}, {0x003D, 0x0338, 0x2260}, {0x003E, 0x0338, 0x226F}, {0x0041, 0x0300, 0x00C0},
    {0x0041, 0x0301, 0x00C1}, {0x0041, 0x0302, 0x00C2}, {0x0041, 0x0303, 0x00C3}, {0x0041, 0x0304, 0x0100},
    {0x0041, 0x0306, 0x0102}, {0x0041, 0x0308, 0x00C4}, {0x0041, 0x030A, 0x00C5}, {0x0041, 0x0328, 0x0104},
    {0x0043, 0x0301, 0x0106}, {0x0043, 0x030C, 0x010C}, {0x0043, 0x0327, 0x00C7}, {0x0044, 0x030C, 0x010E},
    {0x0045, 0x0300, 0x00C8}, {0x0045, 0x0301, 0x00C9}, {0x0045, 0x0302, 0x00CA}, {0x0045, 0x0304, 0x0112},
    {0x0045, 0x0307, 0x0116}, {0x0045, 0x0308, 0x00CB}, {0x0045, 0x030C, 0x011A}, {0x0045, 0x0328, 0x0118},
    {0x0047, 0x0306, 0x011E}, {0x0047, 0x0327, 0x0122}, {0x0049, 0x0300, 0x00CC}, {0x0049, 0x0301, 0x00CD},
    {0x0049, 0x0302, 0x00CE}, {0x0049, 0x0304, 0x012A}, {0x0049, 0x0307, 0x0130}, {0x0049, 0x0308, 0x00CF},
    {0x0049, 0x0328, 0x012E}, {0x004B, 0x0327, 0x0136}, {0x004C, 0x0301, 0x0139}, {0x004C, 0x030C, 0x013D},
    {0x004C, 0x0327, 0x013B}, {0x004E, 0x0301, 0x0143}, {0x004E, 0x0303, 0x00D1}, {0x004E, 0x030C, 0x0147},
    {0x004E, 0x0327, 0x0145}, {0x004F, 0x0300, 0x00D2}, {0x004F, 0x0301, 0x00D3}, {0x004F, 0x0302, 0x00D4},
    {0x004F, 0x0303, 0x00D5}, {0x004F, 0x0304, 0x014C}, {0x004F, 0x0308, 0x00D6}, {0x004F, 0x030B, 0x0150},
    {0x004F, 0x031B, 0x01A0}, {0x0052, 0x0301, 0x0154}, {0x0052, 0x030C, 0x0158}, {0x0052, 0x0327, 0x0156},
    {0x0053, 0x0301, 0x015A}, {0x0053, 0x030C, 0x0160}, {0x0053, 0x0327, 0x015E}, {0x0054, 0x030C, 0x0164},
    {0x0054, 0x0327, 0x0162}, {0x0055, 0x0300, 0x00D9}, {0x0055, 0x0301, 0x00DA}, {0x0055, 0x0302, 0x00DB},
    {0x0055, 0x0304, 0x016A}, {0x0055, 0x0308, 0x00DC}, {0x0055, 0x030A, 0x016E}, {0x0055, 0x030B, 0x0170},
    {0x0055, 0x031B, 0x01AF}, {0x0055, 0x0328, 0x0172}, {0x0059, 0x0301, 0x00DD}, {0x0059, 0x0308, 0x0178},
    {0x005A, 0x0301, 0x0179}, {0x005A, 0x0307, 0x017B}, {0x005A, 0x030C, 0x017D}, {0x0061, 0x0300, 0x00E0},
    {0x0061, 0x0301, 0x00E1}, {0x0061, 0x0302, 0x00E2}, {0x0061, 0x0303, 0x00E3}, {0x0061, 0x0304, 0x0101},
    {0x0061, 0x0306, 0x0103}, {0x0061, 0x0308, 0x00E4}, {0x0061, 0x030A, 0x00E5}, {0x0061, 0x030C, 0x01CE},
    {0x0061, 0x0328, 0x0105}, {0x0063, 0x0301, 0x0107}, {0x0063, 0x030C, 0x010D}, {0x0063, 0x0327, 0x00E7},
    {0x0064, 0x030C, 0x010F}, {0x0065, 0x0300, 0x00E8}, {0x0065, 0x0301, 0x00E9}, {0x0065, 0x0302, 0x00EA},
    {0x0065, 0x0304, 0x0113}, {0x0065, 0x0307, 0x0117}, {0x0065, 0x0308, 0x00EB}, {0x0065, 0x030C, 0x011B},
    {0x0065, 0x0328, 0x0119}, {0x0067, 0x0306, 0x011F}, {0x0067, 0x0327, 0x0123}, {0x0069, 0x0300, 0x00EC},
    {0x0069, 0x0301, 0x00ED}, {0x0069, 0x0302, 0x00EE}, {0x0069, 0x0304, 0x012B}, {0x0069, 0x0308, 0x00EF},
    {0x0069, 0x030C, 0x01D0}, {0x0069, 0x0328, 0x012F}, {0x006B, 0x0327, 0x0137}, {0x006C, 0x0301, 0x013A},
    {0x006C, 0x030C, 0x013E}, {0x006C, 0x0327, 0x013C}, {0x006E, 0x0301, 0x0144}, {0x006E, 0x0303, 0x00F1},
    {0x006E, 0x030C, 0x0148}, {0x006E, 0x0327, 0x0146}, {0x006F, 0x0300, 0x00F2}, {0x006F, 0x0301, 0x00F3},
    {0x006F, 0x0302, 0x00F4}, {0x006F, 0x0303, 0x00F5}, {0x006F, 0x0304, 0x014D}, {0x006F, 0x0308, 0x00F6},
    {0x006F, 0x030B, 0x0151}, {0x006F, 0x030C, 0x01D2}, {0x006F, 0x031B, 0x01A1}, {0x0072, 0x0301, 0x0155},
    {0x0072, 0x030C, 0x0159}, {0x0072, 0x0327, 0x0157}, {0x0073, 0x0301, 0x015B}, {0x0073, 0x030C, 0x0161},
    {0x0073, 0x0327, 0x015F}, {0x0074, 0x030C, 0x0165}, {0x0074, 0x0327, 0x0163}, {0x0075, 0x0300, 0x00F9},
    {0x0075, 0x0301, 0x00FA}, {0x0075, 0x0302, 0x00FB}, {0x0075, 0x0304, 0x016B}, {0x0075, 0x0308, 0x00FC},
    {0x0075, 0x030A, 0x016F}, {0x0075, 0x030B, 0x0171}, {0x0075, 0x030C, 0x01D4}, {0x0075, 0x031B, 0x01B0},
    {0x0075, 0x0328, 0x0173}, {0x0079, 0x0301, 0x00FD}, {0x0079, 0x0308, 0x00FF}, {0x007A, 0x0301, 0x017A},
    {0x007A, 0x0307, 0x017C}, {0x007A, 0x030C, 0x017E}, {0x00A8, 0x0301, 0x0385}, {0x00FC, 0x0300, 0x01DC},
    {0x00FC, 0x0301, 0x01D8}, {0x00FC, 0x0304, 0x01D6}, {0x00FC, 0x030C, 0x01DA}, {0x0391, 0x0301, 0x0386},
    {0x0395, 0x0301, 0x0388}, {0x0397, 0x0301, 0x0389}, {0x0399, 0x0301, 0x038A}, {0x0399, 0x0308, 0x03AA},
    {0x039F, 0x0301, 0x038C}, {0x03A5, 0x0301, 0x038E}, {0x03A5, 0x0308, 0x03AB}, {0x03A9, 0x0301, 0x038F},
    {0x03B1, 0x0301, 0x03AC}, {0x03B5, 0x0301, 0x03AD}, {0x03B7, 0x0301, 0x03AE}, {0x03B9, 0x0301, 0x03AF},
    {0x03B9, 0x0308, 0x03CA}, {0x03BF, 0x0301, 0x03CC}, {0x03C5, 0x0301, 0x03CD}, {0x03C5, 0x0308, 0x03CB},
    {0x03C9, 0x0301, 0x03CE}, {0x03CA, 0x0301, 0x0390}, {0x03CB, 0x0301, 0x03B0}, {0x0406, 0x0308, 0x0407},
    {0x0413, 0x0301, 0x0403}, {0x0415, 0x0308, 0x0401}, {0x0418, 0x0306, 0x0419}, {0x041A, 0x0301, 0x040C},
    {0x0423, 0x0306, 0x040E}, {0x0433, 0x0301, 0x0453}, {0x0435, 0x0308, 0x0451}, {0x0438, 0x0306, 0x0439},
    {0x043A, 0x0301, 0x045C}, {0x0443, 0x0306, 0x045E}, {0x0456, 0x0308, 0x0457}, {0x0627, 0x0653, 0x0622},
    {0x0627, 0x0654, 0x0623}, {0x0627, 0x0655, 0x0625}, {0x0648, 0x0654, 0x0624}, {0x064A, 0x0654, 0x0626},
    {0x304B, 0x3099, 0x304C}, {0x304D, 0x3099, 0x304E}, {0x304F, 0x3099, 0x3050}, {0x3051, 0x3099, 0x3052},
    {0x3053, 0x3099, 0x3054}, {0x3055, 0x3099, 0x3056}, {0x3057, 0x3099, 0x3058}, {0x3059, 0x3099, 0x305A},
    {0x305B, 0x3099, 0x305C}, {0x305D, 0x3099, 0x305E}, {0x305F, 0x3099, 0x3060}, {0x3061, 0x3099, 0x3062},
    {0x3064, 0x3099, 0x3065}, {0x3066, 0x3099, 0x3067}, {0x3068, 0x3099, 0x3069}, {0x306F, 0x3099, 0x3070},
    {0x306F, 0x309A, 0x3071}, {0x3072, 0x3099, 0x3073}, {0x3072, 0x309A, 0x3074}, {0x3075, 0x3099, 0x3076},
    {0x3075, 0x309A, 0x3077}, {0x3078, 0x3099, 0x3079}, {0x3078, 0x309A, 0x307A}, {0x307B, 0x3099, 0x307C},
    {0x307B, 0x309A, 0x307D}, {0x309D, 0x3099, 0x309E}, {0x30A6, 0x3099, 0x30F4}, {0x30AB, 0x3099, 0x30AC},
    {0x30AD, 0x3099, 0x30AE}, {0x30AF, 0x3099, 0x30B0}, {0x30B1, 0x3099, 0x30B2}, {0x30B3, 0x3099, 0x30B4},
    {0x30B5, 0x3099, 0x30B6}, {0x30B7, 0x3099, 0x30B8}, {0x30B9, 0x3099, 0x30BA}, {0x30BB, 0x3099, 0x30BC},
    {0x30BD, 0x3099, 0x30BE}, {0x30BF, 0x3099, 0x30C0}, {0x30C1, 0x3099, 0x30C2}, {0x30C4, 0x3099, 0x30C5},
    {0x30C6, 0x3099, 0x30C7}, {0x30C8, 0x3099, 0x30C9}, {0x30CF, 0x3099, 0x30D0}, {0x30CF, 0x309A, 0x30D1},
    {0x30D2, 0x3099, 0x30D3}, {0x30D2, 0x309A, 0x30D4}, {0x30D5, 0x3099, 0x30D6}, {0x30D5, 0x309A, 0x30D7},
    {0x30D8, 0x3099, 0x30D9}, {0x30D8, 0x309A, 0x30DA}, {0x30DB, 0x3099, 0x30DC}, {0x30DB, 0x309A, 0x30DD},
    {0x30FD, 0x3099, 0x30FE},
};

// Where glibc's converters part from the Windows tables: the three
// single bytes and the private-use bytes of 932, and in 1361 the backslash
// (glibc has the won sign), the consonants that stand without a vowel and a
// later standard's circled letter that the Windows table does not have.
struct SOverride {
    UINT nCodePage;
    uint16_t nBytes;  // one byte, or lead << 8 | trail
    // kNoChar takes the mapping away instead of replacing it.
    char16_t c;
};
// Rows with a two-byte code belong to double-byte pages only, since aPairs is empty for the
// others.
const SOverride kOverrides[] = {
    {932, 0x80, 0x0080},    {932, 0xA0, 0xF8F0},    {932, 0xFD, 0xF8F1},    {932, 0xFE, 0xF8F2},
    {932, 0xFF, 0xF8F3},    {1361, 0x5C, 0x005C},   {1361, 0x8441, 0x3000}, {1361, 0x8442, 0x3131},
    {1361, 0x8443, 0x3132}, {1361, 0x8445, 0x3134}, {1361, 0x8448, 0x3137}, {1361, 0x8449, 0x3139},
    {1361, 0x8451, 0x3141}, {1361, 0x8453, 0x3142}, {1361, 0x8455, 0x3145}, {1361, 0x8456, 0x3146},
    {1361, 0x8457, 0x3147}, {1361, 0x8458, 0x3148}, {1361, 0x8459, 0x314A}, {1361, 0x845A, 0x314B},
    {1361, 0x845B, 0x314C}, {1361, 0x845C, 0x314D}, {1361, 0x845D, 0x314E}, {1361, 0xD9E8, kNoChar},
};

// All that is known of one code page. It is filled in completely before Table() hands it out and
// is constant from then on.
struct SCodePageTable {
    UINT nCodePage = 0;
    bool bDoubleByte = false;
    // Holds kNoChar for a byte without a character and, in pages built from iconv, for a lead
    // byte.
    char16_t aSingle[256];
    // Has 65536 slots, so the two bytes index it directly: 0x88 0x9F is found at 0x889F.
    std::vector<char16_t> aPairs;  // lead << 8 | trail, double-byte code pages only
    // Also 65536 slots, so that any char16_t can be used as an index without a range check.
    std::vector<uint16_t> aEncode;  // per UTF-16 unit: a byte, lead << 8 | trail, or kNoBytes
    // A byte with no lower-case form of one byte maps to itself.
    uint8_t aLower[256];
};

// Owns one iconv descriptor. Copying is disabled because two owners would close it twice. The
// descriptor carries conversion state, so an object must not be used by two threads at once.
class CIconv {
public:
    CIconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~CIconv() {
        if (Valid()) iconv_close(m_cd);
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;
    // iconv_open reports failure as -1, not null. Convert must not be called unless this holds.
    bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    // The bytes made of the whole input, or 0 when it does not convert whole.
    size_t Convert(const void* in, size_t inBytes, void* out, size_t outBytes) {
        // Returns the descriptor to its initial state, so that an earlier input that failed half
        // way cannot affect this one.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        // The iconv interface takes a non-const pointer although it does not write to the input.
        char* src = const_cast<char*>(static_cast<const char*>(in));
        char* dst = static_cast<char*>(out);
        size_t srcLeft = inBytes, dstLeft = outBytes;
        if (iconv(m_cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) return 0;
        // A converter may hold back a letter in case a combining mark follows. This call with no
        // input pushes it out; without it such a letter would be lost.
        if (iconv(m_cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return 0;
        return outBytes - dstLeft;
    }

private:
    iconv_t m_cd;
};

// One UTF-16 unit from UTF-16LE bytes, kNoChar unless exactly one was made.
char16_t OneUnit(const uint8_t* out, size_t made) {
    // Four bytes would be two units, a surrogate pair or two characters, which a table slot cannot
    // hold. A failed conversion arrives as 0 and is refused the same way.
    if (made != 2) return kNoChar;
    const char16_t c = static_cast<char16_t>(out[0] | out[1] << 8);
    return c == kNoChar ? kNoChar : c;
}

// Needs aSingle and aEncode complete, overrides included, since it decodes a byte, lowers the
// character and encodes it again.
void BuildLowerCase(SCodePageTable& table) {
    // Created once and kept for the process. If the locale is not available, only A to Z are
    // lowered.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    for (int b = 0; b < 256; ++b) {
        table.aLower[b] = static_cast<uint8_t>(b);
        const char16_t c = table.aSingle[b];
        if (c == kNoChar || IsLeadByteOfCodePage(table.nCodePage, static_cast<uint8_t>(b))) continue;
        char16_t lower = c;
        if (utf8 != static_cast<locale_t>(0)) {
            const wint_t l = towlower_l(static_cast<wint_t>(c), utf8);
            if (l <= 0xFFFF) lower = static_cast<char16_t>(l);
        } else if (c >= u'A' && c <= u'Z') {
            lower = static_cast<char16_t>(c + 32);
        }
        // The new byte must take the place of the old one, so only a one-byte code will do; the
        // test also excludes kNoBytes. In 1252, byte 0x9F is U+0178, whose lower case U+00FF has
        // byte 0xFF, so aLower[0x9F] becomes 0xFF.
        const uint16_t bytes = table.aEncode[lower];
        if (lower != c && bytes < 0x100) table.aLower[b] = static_cast<uint8_t>(bytes);
    }
}

// Needs no converter: bytes from 0x20 up move to U+F020 to U+F0FF, control bytes stay as they are.
void BuildSymbol(SCodePageTable& table) {
    table.aEncode.assign(0x10000, kNoBytes);
    for (int b = 0; b < 256; ++b) {
        table.aSingle[b] = static_cast<char16_t>(b < 0x20 ? b : 0xF000 + b);
        // Plain Latin-1 characters keep their byte too, so that names survive.
        table.aEncode[b] = static_cast<uint16_t>(b);
        // Both U+0041 and U+F041 thus encode to 0x41, while 0x41 decodes to U+F041 alone.
        if (b >= 0x20) table.aEncode[0xF000 + b] = static_cast<uint16_t>(b);
    }
}

// Decodes every single byte and pair first and then asks the encoder about the characters found,
// so a character the converter can write but no byte decodes to gets no code. The overrides go in
// last. False when iconv does not offer the page in both directions.
bool BuildFromIconv(SCodePageTable& table, const char* name) {
    CIconv decode("UTF-16LE", name), encode(name, "UTF-16LE");
    if (!decode.Valid() || !encode.Valid()) return false;
    uint8_t out[16];
    for (int b = 0; b < 256; ++b) {
        const uint8_t in = static_cast<uint8_t>(b);
        // The project's own lead-byte rule decides, not iconv, so that the tables agree with the
        // way the conversion loops step through text.
        table.aSingle[b] = IsLeadByteOfCodePage(table.nCodePage, in)
                               ? kNoChar
                               : OneUnit(out, decode.Convert(&in, 1, out, sizeof out));
    }
    table.aEncode.assign(0x10000, kNoBytes);
    // The code page's own choice of bytes for each character: some double-byte
    // pages reach one character from two pairs.
    auto addEncoding = [&](char16_t c) {
        // A character seen before keeps its first answer. Half a surrogate pair is no character
        // and cannot be converted alone.
        if (table.aEncode[c] != kNoBytes || (c >= 0xD800 && c <= 0xDFFF)) return;
        const uint8_t in[2] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
        const size_t made = encode.Convert(in, 2, out, sizeof out);
        // The length has to agree with the lead-byte rule: one byte that is no lead, or two
        // starting with one. Any other result would not decode back in step, so the character is
        // left without a code.
        if (made == 1 && !IsLeadByteOfCodePage(table.nCodePage, out[0]))
            table.aEncode[c] = out[0];
        else if (made == 2 && IsLeadByteOfCodePage(table.nCodePage, out[0]))
            table.aEncode[c] = static_cast<uint16_t>(out[0] << 8 | out[1]);
    };
    for (int b = 0; b < 256; ++b)
        if (table.aSingle[b] != kNoChar) addEncoding(table.aSingle[b]);
    if (table.bDoubleByte) {
        table.aPairs.assign(0x10000, kNoChar);
        for (int lead = 0x81; lead < 0xFF; ++lead) {
            if (!IsLeadByteOfCodePage(table.nCodePage, static_cast<uint8_t>(lead))) continue;
            for (int trail = 0x21; trail < 0xFF; ++trail) {
                const uint8_t in[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
                const char16_t c = OneUnit(out, decode.Convert(in, 2, out, sizeof out));
                // The slot already holds kNoChar from the assign above.
                if (c == kNoChar) continue;
                table.aPairs[lead << 8 | trail] = c;
                addEncoding(c);
            }
        }
    }
    // Runs after the tables are filled, since it has to undo entries as well as set them.
    for (const SOverride& o : kOverrides) {
        if (o.nCodePage != table.nCodePage) continue;
        char16_t& slot = o.nBytes < 0x100 ? table.aSingle[o.nBytes] : table.aPairs[o.nBytes];
        // The displaced character loses its code only if it pointed at these very bytes; a code
        // elsewhere in the page is kept. For 0x5C in 1361 the won sign gives up the byte, and the
        // backslash takes it just below.
        if (slot != kNoChar && table.aEncode[slot] == o.nBytes) table.aEncode[slot] = kNoBytes;
        slot = o.c;
        if (o.c != kNoChar) table.aEncode[o.c] = o.nBytes;
    }
    return true;
}

// The page number and the double-byte flag are set before the builders run because these read
// them. Null when the page has no usable converter.
std::unique_ptr<SCodePageTable> BuildTable(const SCodePageInfo& info) {
    auto table = std::make_unique<SCodePageTable>();
    table->nCodePage = info.nCodePage;
    table->bDoubleByte = IsDoubleByteCodePage(info.nCodePage);
    if (info.pIconvName == nullptr)
        BuildSymbol(*table);
    else if (!BuildFromIconv(*table, info.pIconvName))
        return nullptr;
    BuildLowerCase(*table);
    return table;
}

// Atomic so that it can be read while another thread sets it. Relaxed order is enough, as the
// tables are published by call_once and not through this value.
std::atomic<UINT> g_nSystemACP{kAnsiCodePage};

// Turns the pseudo code pages into real numbers; any other number passes through, known or not.
UINT Resolve(UINT codePage) {
    switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
        return g_nSystemACP.load(std::memory_order_relaxed);
    case CP_OEMCP:
        return kOemCodePage;
    default:
        return codePage;
    }
}

// Built on first use, kept for the life of the process.
const SCodePageTable* Table(UINT codePage) {
    static std::once_flag once[kCodePageCount];
    static std::unique_ptr<SCodePageTable> tables[kCodePageCount];
    codePage = Resolve(codePage);
    for (size_t i = 0; i < kCodePageCount; ++i) {
        if (kCodePages[i].nCodePage != codePage) continue;
        // One flag per page, so building one does not hold up another. Threads that ask for the
        // same page wait until it is ready. A null result is kept too: a page that failed to build
        // is not tried again.
        std::call_once(once[i], [i] { tables[i] = BuildTable(kCodePages[i]); });
        // The pointer no longer changes after call_once, so callers may use it without a lock.
        return tables[i].get();
    }
    return nullptr;
}

// The flag test protects the lookups that follow, as aPairs is empty for single-byte pages.
bool IsLead(const SCodePageTable& table, uint8_t b) {
    return table.bDoubleByte && IsLeadByteOfCodePage(table.nCodePage, b);
}

// Looks up one pair, for example 0x0041 with 0x0301 gives 0x00C1; kNoChar when the two do not
// combine.
char16_t Compose(char16_t base, char16_t mark) {
    const SComposition key{base, mark, 0};
    const auto* end = kCompositions + sizeof kCompositions / sizeof kCompositions[0];
    // Must order by base and then mark, exactly as the table is sorted. The composed field takes
    // no part.
    const auto* it = std::lower_bound(kCompositions, end, key, [](const SComposition& a, const SComposition& b) {
        return a.base != b.base ? a.base < b.base : a.mark < b.mark;
    });
    return it != end && it->base == base && it->mark == mark ? it->composed : kNoChar;
}

// Counts UTF-16 units, so a surrogate pair adds two.
size_t WideLength(const char16_t* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// Collects output units or bytes, or only counts them when there is no room given.
template <class T>
class COutput {
public:
    COutput(T* out, int capacity) : m_pOut(out), m_nCapacity(capacity) {}
    // Takes all the items or none, so a two-byte character is never cut at the end of the buffer.
    bool Put(const T* items, int count) {
        // Capacity 0 means counting only; the output pointer is not touched then and may be null.
        if (m_nCapacity == 0) {
            // Written as a subtraction so that the test itself cannot overflow an int.
            if (m_nMade > INT32_MAX - count) return false;
        } else {
            if (count > m_nCapacity - m_nMade) return false;
            std::memcpy(m_pOut + m_nMade, items, sizeof(T) * count);
        }
        m_nMade += count;
        return true;
    }
    int Made() const { return m_nMade; }

private:
    T* m_pOut;
    int m_nCapacity;
    int m_nMade = 0;
};

}  // namespace

UINT CharsetToCodepage(UINT charset) {
    switch (charset) {
    case ANSI_CHARSET:
    // The fixed ANSI page, not the one set with SetSystemACP.
    case DEFAULT_CHARSET: return kAnsiCodePage;
    case SYMBOL_CHARSET: return CP_SYMBOL;
    case SHIFTJIS_CHARSET: return 932;
    case HANGUL_CHARSET: return 949;
    case JOHAB_CHARSET: return 1361;
    case GB2312_CHARSET: return 936;
    case CHINESEBIG5_CHARSET: return 950;
    case GREEK_CHARSET: return 1253;
    case TURKISH_CHARSET: return 1254;
    case VIETNAMESE_CHARSET: return 1258;
    case HEBREW_CHARSET: return 1255;
    case ARABIC_CHARSET: return 1256;
    case BALTIC_CHARSET: return 1257;
    case RUSSIAN_CHARSET: return 1251;
    case THAI_CHARSET: return 874;
    case EASTEUROPE_CHARSET: return 1250;
    case OEM_CHARSET: return kOemCodePage;
    // Unknown charsets are treated as ANSI rather than reported.
    default: return kAnsiCodePage;
    }
}

UINT GetSystemACP() { return g_nSystemACP.load(std::memory_order_relaxed); }

BOOL SetSystemACP(UINT codePage) {
    // The two names for the current page are refused, since they would only stand for the value
    // already set. Asking for the table also makes sure the new page can be built before it takes
    // effect.
    if (codePage == CP_ACP || codePage == CP_THREAD_ACP || Table(codePage) == nullptr) return FALSE;
    // Stored resolved, so that Resolve can return it as it is: CP_OEMCP is saved as kOemCodePage.
    g_nSystemACP.store(Resolve(codePage), std::memory_order_relaxed);
    return TRUE;
}

// The first question about a page builds its table, so it costs more than later ones.
bool IsValidCodePage(UINT codePage) { return Table(codePage) != nullptr; }

// Works from the lead-byte rule alone and builds no table.
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE b) { return IsLeadByteOfCodePage(Resolve(codePage), b) ? TRUE : FALSE; }

// Decodes one byte or pair at a time. With wideCount 0 it returns the units needed. A return of 0
// is the failure signal, and units written before the failure stay in the buffer.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length, char16_t* wide, int wideCount) {
    const SCodePageTable* table = Table(codePage);
    if (!table || !text || length == 0 || length < -1 || wideCount < 0 || (wideCount > 0 && !wide)) return 0;
    // A length of -1 includes the terminator, so "ab" gives 3 and the output is terminated. With
    // an explicit length no terminator is added.
    const size_t n = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    COutput<char16_t> out(wide, wideCount);
    for (size_t i = 0; i < n;) {
        const uint8_t b = bytes[i];
        char16_t c = kNoChar;
        size_t used = 1;
        if (IsLead(*table, b)) {
            // A lead byte at the end of the text, or one whose pair has no character, uses up just
            // itself. In 932, 0x81 0x20 therefore gives U+FFFD and then a space, because the
            // second byte is read again on its own.
            if (i + 1 < n && table->aPairs[b << 8 | bytes[i + 1]] != kNoChar) {
                c = table->aPairs[b << 8 | bytes[i + 1]];
                used = 2;
            }
        } else {
            c = table->aSingle[b];
        }
        if (c == kNoChar) {
            if (flags & MB_ERR_INVALID_CHARS) return 0;
            c = kReplacement;
        }
        if (!out.Put(&c, 1)) return 0;
        i += used;
    }
    return out.Made();
}

// Encodes one character at a time, with a fallback for those the page lacks. As in the other
// direction, byteCount 0 only counts and a return of 0 means failure.
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* wide, int length, char* text, int byteCount,
                        const char* defaultChar, BOOL* usedDefault) {
    const SCodePageTable* table = Table(codePage);
    if (!table || !wide || length == 0 || length < -1 || byteCount < 0 || (byteCount > 0 && !text)) return 0;
    const size_t n = length == -1 ? WideLength(wide) + 1 : static_cast<size_t>(length);
    char fallback[2] = {'?', 0};
    int fallbackBytes = 1;
    if (defaultChar && defaultChar[0] != 0) {
        fallback[0] = defaultChar[0];
        // The second byte is used only after a lead byte; otherwise the rest of defaultChar is
        // ignored.
        if (IsLead(*table, static_cast<uint8_t>(defaultChar[0])) && defaultChar[1] != 0) {
            fallback[1] = defaultChar[1];
            fallbackBytes = 2;
        }
    }
    // Cleared once the arguments have passed, so a call refused above leaves the caller's flag as
    // it was.
    if (usedDefault) *usedDefault = FALSE;
    COutput<char> out(text, byteCount);
    for (size_t i = 0; i < n;) {
        char16_t c = wide[i];
        size_t used = 1;
        // A full surrogate pair is taken as one character and yields one fallback, not two. An
        // unpaired half falls through and gets the fallback as well, as it has no code in any
        // table.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = kNoChar;  // beyond the first plane: no code page here has it
            used = 2;
        } else if (flags & WC_COMPOSITECHECK) {
            // Join as many marks as keep making a character the code page holds.
            while (i + used < n) {
                const char16_t joined = Compose(c, wide[i + used]);
                // Stops before a mark that would lead to a character outside the page; that mark
                // is then converted on its own in the next round. In 1252, U+0065 with U+0301
                // becomes U+00E9 and goes out as the single byte 0xE9.
                if (joined == kNoChar || table->aEncode[joined] == kNoBytes) break;
                c = joined;
                ++used;
            }
        }
        const uint16_t code = c == kNoChar ? kNoBytes : table->aEncode[c];
        bool ok;
        if (code == kNoBytes) {
            if (usedDefault) *usedDefault = TRUE;
            ok = out.Put(fallback, fallbackBytes);
        } else if (code < 0x100) {
            const char one = static_cast<char>(code);
            ok = out.Put(&one, 1);
        } else {
            // The lead byte goes first, which is the high half of the code.
            const char two[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
            ok = out.Put(two, 2);
        }
        if (!ok) return 0;
        i += used;
    }
    return out.Made();
}

// Lowers the text in place by the current system code page and returns the same pointer. Its
// length never changes, as a byte is only ever replaced by a byte. Null is passed back, and
// without a table the text stays as it is.
char* CharLowerA(char* text) {
    if (!text) return text;
    const SCodePageTable* table = Table(CP_ACP);
    if (!table) return text;
    auto* bytes = reinterpret_cast<uint8_t*>(text);
    for (size_t i = 0; bytes[i] != 0;) {
        if (IsLead(*table, bytes[i])) {
            // A lead byte right before the terminator has no trail; stepping over two bytes would
            // jump past the end of the text.
            if (bytes[i + 1] == 0) break;
            // Pairs are skipped whole because a trail byte can look like a letter: in 932, 0x83
            // 0x41 is one katakana, and lowering the 0x41 would turn it into another character.
            i += 2;
            continue;
        }
        bytes[i] = table->aLower[bytes[i]];
        ++i;
    }
    return text;
}
