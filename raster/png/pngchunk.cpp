/*
 * Reads and writes the bodies of single PNG chunks, with the checksum and text helpers both
 * directions need. The readers take the chunk's length and a file standing at its data, and put
 * what they find into the shared SPngState, an SResolution or an SCreatorData. The header has to
 * be read first, because palette and transparency depend on the colour type and bit depth it
 * stores, and an indexed image's transparency also depends on the palette count. Text chunks,
 * plain or compressed, pass through StoreConverted and PngStoreText into fixed-width creator
 * fields. The writers build their data in a small buffer and hand it to PngWriteChunk, which
 * frames it and adds the checksum.
 */
#include "raster/png/pngchunk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/pixels/Crc32.h"
#include "framework/pixels/Crc32Update.h"
#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "framework/files/QFile.h"

namespace {

// Reads and drops `count` bytes in pieces of at most 1024; a short file is 202.
void SkipBytes(vcQFile* file, uint64_t count) {
    uint8_t piece[kPngChunkBufferSize];
    while (count > 0) {
        // The minimum is taken in 64 bits, so the cast cannot cut a large count.
        const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(count, sizeof piece));
        ReadExact(file, piece, k);
        count -= k;
    }
}

// The first min(length, 1024) bytes of a chunk into a zeroed buffer.
uint32_t ReadHead(vcQFile* file, uint32_t length, uint8_t* buffer) {
    // Clearing the whole buffer lets callers look at fixed offsets even in a short chunk, where
    // missing bytes read as 0. The buffer must therefore hold kPngChunkBufferSize bytes, however
    // small the length is.
    std::memset(buffer, 0, kPngChunkBufferSize);
    const uint32_t n = std::min(length, kPngChunkBufferSize);
    ReadExact(file, buffer, n);
    return n;
}

// A time value of the creator data: after 1970, within 32 bits; else 0.
uint32_t ToCreatorTime(time_t t) {
    // 0 doubles as "no time", so 1 January 1970 at midnight itself cannot be expressed.
    if (t <= 0 || static_cast<uint64_t>(t) > 0xFFFFFFFFu) return 0;
    return static_cast<uint32_t>(t);
}

// The integer a text begins with, as the C library reads it; 0 for none.
int LeadingInt(const char* text) {
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Clamping after each digit also keeps the next multiplication by 10 within range, however
        // long the digit run is. Reading stops at the first other character, so "10:20:30" gives
        // 10.
        if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;  // such numbers make no date anyway
    }
    return static_cast<int>(negative ? -v : v);
}

// Works on ASCII only, so month names match the same way under any locale.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Ties a PNG keyword to a character array inside SCreatorData by byte offset and full size,
// terminator included.
struct SKeywordField {
    const char* keyword;
    size_t offset;
    size_t width;
};

// The first entry that matches wins. A new entry must point at a char array, since PngStoreText
// writes a terminated string there.
constexpr SKeywordField kKeywordFields[] = {
    {"Title", offsetof(SCreatorData, szTitle), sizeof(SCreatorData::szTitle)},
    {"Description", offsetof(SCreatorData, szDescription), sizeof(SCreatorData::szDescription)},
    {"Author", offsetof(SCreatorData, szArtist), sizeof(SCreatorData::szArtist)},
    {"Copyright", offsetof(SCreatorData, szCopyright), sizeof(SCreatorData::szCopyright)},
    {"Creation Time", offsetof(SCreatorData, szDateText), sizeof(SCreatorData::szDateText)},
    {"Software", offsetof(SCreatorData, szSoftware), sizeof(SCreatorData::szSoftware)},
};
// Must stay equal to the table's entry, because PngStoreText compares the two to choose the date
// handling.
constexpr const char* kCreationTime = "Creation Time";

// Copies at most width - 1 characters and terminates.
void CopyField(char* field, size_t width, const char* text, size_t length) {
    // The copy ends at a zero byte inside the text or at the field's room, whichever comes first:
    // a 300-character title keeps 255 in the 256-byte szTitle. The width must be at least 1.
    const size_t n = std::min(strnlen(text, length), width - 1);
    std::memcpy(field, text, n);
    field[n] = 0;
}

bool HasByte(const char* text, size_t length, char c) { return std::memchr(text, c, length) != nullptr; }

bool IsCreationTime(const char* keyword) { return std::strncmp(keyword, kCreationTime, std::strlen(kCreationTime)) == 0; }

// Line ends, then the field. Seven tIME bytes are taken before any line-end
// conversion, which would otherwise turn a 10 among them into two bytes.
void StoreConverted(const char* keyword, char* text, uint16_t length, uint16_t capacity, SCreatorData& creator) {
    if (length > 0 && HasByte(text, length, '\n') && !(IsCreationTime(keyword) && strnlen(text, length) == 7))
        ConvertLineEndsToCrLf(text, &length, capacity);
    PngStoreText(keyword, text, length, creator);
}

}  // namespace

// --- CRC -----------------------------------------------------------------------

void PngCrcInit(SPngState& state) { state.dwCrc = 0; }
// The checksum runs on across updates, so it has to be reset before each chunk.
void PngCrcReset(SPngState& state) { state.dwCrc = 0; }
void PngCrcUpdate(SPngState& state, const uint8_t* bytes, uint32_t count) {
    state.dwCrc = UpdateCrc(state.dwCrc, bytes, count);
}

// --- Reading -----------------------------------------------------------------

CErrorAutoThrow PngReadHeader(vcQFile* file, SPngState& s, uint32_t length, inflate_state* inflate) {
    return Guarded(eErrFileRead, [&] {
        // IHDR has a fixed size, which also makes the read into the 13-byte array exact.
        if (length != 13) ThrowQuorError(eErrPngHeaderSize);
        uint8_t h[13];
        ReadExact(file, h, sizeof h);
        const uint32_t width = LoadBE32(h), height = LoadBE32(h + 4);
        const uint8_t depth = h[8], type = h[9], compression = h[10], filter = h[11], interlace = h[12];
        // Sizes PNG itself forbids are invalid, while a legal size beyond the reader's own limit
        // gets a different error below.
        if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) ThrowQuorError(eErrPngInvalid);
        if (width > kMaxPngSide || height > kMaxPngSide) ThrowQuorError(eErrImageTooLarge);
        if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) ThrowQuorError(eErrPngInvalid);
        if (type != 0 && type != 2 && type != 3 && type != 4 && type != 6) ThrowQuorError(eErrPngInvalid);
        if (type == ePngColorIndexed && depth == 16) ThrowQuorError(eErrPngInvalid);
        // The list above has already limited the depth, so what is turned away here is 1, 2 or 4
        // bits with these three colour types.
        if ((type == ePngColorRGB || type == ePngColorGreyAlpha || type == ePngColorRGBA) && depth < 8)
            ThrowQuorError(eErrPngInvalid);
        if (interlace > 1 || compression > 0 || filter > 0) ThrowQuorError(eErrPngInvalid);

        // Nothing is stored in the state until the checks above have passed, so a header they
        // refuse leaves it as it was.
        s.nWidth = width;
        s.nHeight = height;
        s.nBitDepth = depth;
        s.nColorType = type;
        s.nFilterMethod = filter;
        s.nInterlaceMethod = interlace;
        s.wInterlaced = interlace;
        // -1 means no transparent colour; it stands until PngReadTransparency finds one.
        s.nTransparentColor = -1;
        const uint32_t channels = type == ePngColorRGB ? 3 : type == ePngColorGreyAlpha ? 2 : type == ePngColorRGBA ? 4 : 1;
        // At most 4 channels of 16 bits, so 64, which fits the byte. An 8-bit RGB image gives 24.
        s.nBitsPerPixel = static_cast<uint8_t>(channels * depth);
        // Gets nothing but the state, so the fields above must be filled first.
        if (!PngSetPassGeometry(s)) ThrowQuorError(eErrPngInvalid);
        // When only the attributes are wanted, no stream buffers are made and the inflate pointer
        // is not looked at, so it may be null on this path.
        if (!s.bWantImage) {
            PngDescribeDibs(s);
            return;
        }
        // A header alone cannot make the reader build an image its data could never fill.
        const uint64_t left = file->GetFileSize() - std::min(file->GetFileSize(), file->Seek(0, vcQFile::eSeekCurrent));
        // The extra byte per row is the filter type that precedes each PNG row: 100 rows with
        // nRowBytes of 150 need 15100 bytes. The product is formed in 64 bits so that it cannot
        // wrap.
        RequireFileJustifies(uint64_t(s.nHeight) * (uint64_t(s.nRowBytes) + 1), left, kMaxBytesPerCodeByte);
        PngCreateDibs(s);
        CErrorAutoThrow err = PngAllocBuffers(s);
        if (err != eErrNone) ThrowQuorError(err.GetCode());
        if (!inflate) ThrowQuorError(eErrInvalidParameter);
        // Has to follow PngAllocBuffers, whose buffers the stream is pointed at. It starts with no
        // input and an empty output buffer.
        isal_inflate_init(inflate);
        inflate->crc_flag = ISAL_ZLIB;  // header and checksum checked
        inflate->next_in = s.pInput;
        inflate->avail_in = 0;
        inflate->next_out = s.pOutput;
        inflate->avail_out = kPngStreamBufferSize;
    });
}

CErrorAutoThrow PngReadPalette(vcQFile* file, SPngState& s, uint32_t length) {
    return Guarded(eErrFileRead, [&] {
        if (length % 3 != 0 || length > 768) ThrowQuorError(eErrPngPaletteSize);
        uint8_t entries[768];
        // Read before the colour type is looked at, so the file moves past the palette even when
        // it is not used.
        ReadExact(file, entries, length);
        // Only indexed images take the palette: grey images keep their ramp,
        // and RGB images have no table (their PLTE is a mere suggestion).
        if (s.nColorType != ePngColorIndexed) return;
        // An indexed image has at most 8 bits here, so there is room for 256 entries at most. At 4
        // bits the room is 16, and a palette of 20 colours keeps its first 16.
        const uint32_t room = 1u << s.nBitDepth;
        const uint32_t count = std::min(length / 3, room);
        if (s.pColorHeader) {
            // The table follows the header directly in memory. PNG stores red, green, blue,
            // whereas RGBQUAD begins with blue, hence the reversed indices.
            RGBQUAD* table = reinterpret_cast<RGBQUAD*>(s.pColorHeader + 1);
            for (uint32_t i = 0; i < count; ++i)
                table[i] = RGBQUAD{entries[3 * i + 2], entries[3 * i + 1], entries[3 * i], 0};
        }
        // Kept even without a colour header, because PngReadTransparency checks its length against
        // it.
        s.nPaletteCount = static_cast<uint16_t>(count);
    });
}

CErrorAutoThrow PngReadTransparency(vcQFile* file, SPngState& s, uint32_t length) {
    return Guarded(eErrFileRead, [&] {
        // These types carry an alpha channel of their own, and PNG forbids tRNS for them.
        if (s.nColorType == ePngColorGreyAlpha || s.nColorType == ePngColorRGBA) ThrowQuorError(eErrPngInvalid);
        // The palette must already have been read. This also bounds the length to 256, so an
        // indexed chunk fits the array whole.
        if (s.nColorType == ePngColorIndexed && length > s.nPaletteCount) ThrowQuorError(eErrPngPaletteSize);
        uint8_t data[256];
        const uint32_t n = std::min<uint32_t>(length, sizeof data);
        ReadExact(file, data, n);
        SkipBytes(file, length - n);  // grey and RGB use only their first bytes
        const bool wide = s.nBitDepth == 16;
        switch (s.nColorType) {
            case ePngColorIndexed:
                // The state holds a single transparent index, so the first entry with alpha 0 is
                // taken and partly transparent ones are passed over. The alphas FF 80 00 00 give
                // index 2.
                for (uint32_t i = 0; i < n; ++i)
                    if (data[i] == 0) {
                        s.nTransparentColor = static_cast<int32_t>(i);
                        break;
                    }
                break;
            case ePngColorGrey:
                if (n >= 2) {
                    const uint16_t level = LoadBE16(data);
                    // 16-bit rows deliver their high bytes; so does the key.
                    s.nTransparentColor = wide ? level >> 8 : (level > 255 ? level & 0xFF : level);
                }
                break;
            case ePngColorRGB:
                if (n >= 6) {
                    // Each sample takes two bytes, high byte first. 16-bit images use the high
                    // bytes, others the low ones. The result has red in its lowest byte: at 8
                    // bits, 00 FF 00 80 00 10 becomes 0x1080FF.
                    const int k = wide ? 0 : 1;
                    s.nTransparentColor = data[k] | (data[2 + k] << 8) | (data[4 + k] << 16);
                }
                break;
            default: break;
        }
    });
}

CErrorAutoThrow PngReadResolution(SResolution& resolution, vcQFile* file, uint32_t length, uint8_t* buffer) {
    return Guarded(eErrFileRead, [&] {
        ReadHead(file, length, buffer);
        // Only the horizontal density is used; the vertical one in bytes 4 to 7 is not looked at.
        const uint32_t x = LoadBE32(buffer);
        switch (buffer[8]) {
            case 0:
                resolution.dResolution = static_cast<double>(x);
                resolution.nResolutionUnit = 0;
                break;
            case 1:
                // The chunk counts pixels per metre, and unit 2 is per centimetre: 2835 becomes
                // 28.35. PngResolutionToPhys multiplies by 100 for the way back.
                resolution.dResolution = x * 0.01;
                resolution.nResolutionUnit = 2;
                break;
            default: ThrowQuorError(eErrPngInvalid);
        }
    });
}

// Takes the seven bytes of a tIME chunk: a big-endian year, then month, day, hour, minute and
// second. struct tm counts years from 1900 and months from 0, so 07 D0 01 01 00 00 00 becomes year
// 100, month 0, and the result is 946684800.
uint32_t PngTimeFromBytes(const uint8_t* b) {
    struct tm t = {};
    t.tm_year = LoadBE16(b) - 1900;
    t.tm_mon = b[2] - 1;
    t.tm_mday = b[3];
    t.tm_hour = b[4];
    t.tm_min = b[5];
    t.tm_sec = b[6];
    t.tm_isdst = 0;
    // The fields are universal time.
    return ToCreatorTime(timegm(&t));
}

CErrorAutoThrow PngReadTime(vcQFile* file, uint32_t length, uint8_t* buffer, SCreatorData& creator) {
    return Guarded(eErrFileRead, [&] {
        ReadHead(file, length, buffer);
        // A time that cannot be expressed leaves the earlier tModified in place. An empty chunk
        // ends here too, since its zeroed buffer means the year 0.
        if (const uint32_t t = PngTimeFromBytes(buffer)) creator.tModified = t;
    });
}

void PngStoreText(const char* keyword, char* text, uint16_t length, SCreatorData& creator) {
    for (const SKeywordField& f : kKeywordFields) {
        // Compares only as many characters as the table's keyword has, so a longer keyword that
        // begins with it matches as well. A keyword without a match is dropped silently.
        if (std::strncmp(keyword, f.keyword, std::strlen(f.keyword)) != 0) continue;
        if (std::strcmp(f.keyword, kCreationTime) == 0) {
            // Seven characters are taken as binary tIME fields, not as a written date, and leave
            // szDateText untouched.
            if (strnlen(text, length) == 7) {
                if (const uint32_t t = PngTimeFromBytes(reinterpret_cast<const uint8_t*>(text))) creator.tCreated = t;
                return;
            }
            // The text is stored before it is parsed, so a date that cannot be understood is still
            // kept as written.
            CopyField(creator.szDateText, sizeof creator.szDateText, text, length);
            uint32_t t = 0;
            ParsePngDateText(creator.szDateText, &t);
            creator.tCreated = t;
            return;
        }
        CopyField(reinterpret_cast<char*>(&creator) + f.offset, f.width, text, length);
        return;
    }
}

CErrorAutoThrow PngReadText(vcQFile* file, uint32_t length, uint8_t*, SCreatorData& creator) {
    // The chunk is read as far as the widest field takes (a keyword of at most
    // 79 characters, its terminator and a description of 2047), not only
    // the chunk buffer's kilobyte; twice the text's room leaves line ends room
    // to become CR LF.
    constexpr uint32_t kTextRoom = sizeof(SCreatorData::szDescription);
    // Comes to 80 + 2048 = 2128 bytes read at most.
    constexpr uint32_t kHeadRoom = 80 + kTextRoom;
    return Guarded(eErrFileRead, [&] {
        std::vector<uint8_t> chunk(kHeadRoom + kTextRoom + 1, 0);
        const uint32_t n = std::min(length, kHeadRoom);
        ReadExact(file, chunk.data(), n);
        char* keyword = reinterpret_cast<char*>(chunk.data());
        const size_t keywordLength = strnlen(keyword, n);
        // Without a terminator inside what was read the text is empty.
        const size_t offset = std::min<size_t>(keywordLength + 1, n);
        // The buffer is zeroed and larger than what is read, so text points at a valid zero byte
        // even when the offset equals n. For "Title" the offset is 6.
        char* text = keyword + offset;
        const auto textLength = static_cast<uint16_t>(strnlen(text, n - offset));
        // The capacity counts from the text to the buffer's end, less one byte: with an offset of
        // 6 that is 4177 - 1 - 6 = 4170.
        StoreConverted(keyword, text, textLength, static_cast<uint16_t>(chunk.size() - 1 - offset), creator);
    });
}

CErrorAutoThrow PngReadCompressedText(vcQFile* file, uint8_t* buffer, SPngState& s, uint32_t length) {
    // Texts are kept from their start up to the widest field; the rest is not inflated.
    constexpr uint32_t kTextRoom = sizeof(SCreatorData::szDescription);
    return Guarded(eErrFileRead, [&] {
        const uint32_t n = ReadHead(file, length, buffer);
        buffer[kPngChunkBufferSize - 1] = 0;
        const char* keyword = reinterpret_cast<const char*>(buffer);
        const uint32_t keywordLength = static_cast<uint32_t>(std::strlen(keyword));
        // A keyword without its terminator and method byte inside the chunk makes no text.
        if (keywordLength >= n || uint64_t(keywordLength) + 2 > length) return;
        // Goes back from the end of what was read to the method byte behind the keyword's
        // terminator. With a 5-character keyword in a 40-byte chunk it moves back 34 bytes to
        // offset 6, and 33 compressed bytes remain after the method.
        file->Seek(-static_cast<int32_t>(n - keywordLength - 1), vcQFile::eSeekCurrent);
        uint8_t method = 0;
        ReadExact(file, &method, 1);
        if (method != 0) ThrowQuorError(eErrPngInvalid);
        uint64_t remaining = uint64_t(length) - keywordLength - 2;

        z_stream z{};
        if (inflateInit_(&z, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) ThrowQuorError(eErrOutOfMemory);
        // Ends the inflate stream on every way out, including the errors thrown from the loop.
        struct SEnd {
            z_stream* z;
            ~SEnd() { inflateEnd(z); }
        } end{&z};
        // The extra byte keeps the buffer from being empty when no compressed data remains.
        std::vector<uint8_t> input(std::min<uint64_t>(remaining, kPngStreamBufferSize) + 1);
        std::vector<char> text(kTextRoom + 1, 0);
        z.next_out = reinterpret_cast<Bytef*>(text.data());
        z.avail_out = kTextRoom;
        // Stops when the input is used up or the text's room is full, so a stream cut short keeps
        // what it gave so far. The file may then stand anywhere inside the chunk, and its position
        // does not tell where the next one starts.
        while ((remaining > 0 || z.avail_in > 0) && z.avail_out > 0) {
            if (z.avail_in == 0) {
                const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(remaining, kPngStreamBufferSize));
                ReadExact(file, input.data(), k);
                remaining -= k;
                z.next_in = input.data();
                z.avail_in = k;
            }
            const int ret = ::inflate(&z, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) break;
            if (ret != Z_OK) ThrowQuorError(eErrFileRead);
        }
        const uint16_t textLength = static_cast<uint16_t>(kTextRoom - z.avail_out);
        if (textLength == 0) return;
        // Stays in bounds for a full text of 2048 characters, because the vector has one element
        // more.
        text[textLength] = 0;
        StoreConverted(keyword, text.data(), textLength, kPngChunkBufferSize, s.oCreator);
    });
}

CErrorAutoThrow ParsePngDateText(const char* text, uint32_t* time) {
    // Cleared first, so that each failure below leaves 0 behind.
    if (time) *time = 0;
    if (!text || !time) return CErrorAutoThrow(eErrInvalidParameter);
    char copy[64];
    const size_t n = strnlen(text, 63);
    std::memcpy(copy, text, n);
    copy[n] = 0;

    const char* tokens[8] = {};
    int count = 0;
    // Splits the copy in place by overwriting spaces with terminators. "Tue, 4 Mar 2003 10:20:30
    // GMT" gives six tokens.
    for (char* p = copy; *p && count < 8;) {
        while (*p == ' ') *p++ = 0;
        if (!*p) break;
        tokens[count++] = p;
        while (*p && *p != ' ') ++p;
    }
    int k = 0;
    if (k >= count) return CErrorAutoThrow(eErrInvalidParameter);
    if (!(tokens[k][0] >= '0' && tokens[k][0] <= '9')) ++k;  // a weekday name
    // Day, month, year and clock must all be there. In the example above k is 1 after the weekday,
    // and the clock is token 4.
    if (k + 3 >= count) return CErrorAutoThrow(eErrInvalidParameter);

    struct tm t = {};
    // The remainders here and in the clock fold values that are too large instead of refusing
    // them: day 45 becomes 13.
    t.tm_mday = LeadingInt(tokens[k]) % 32;
    static const char* const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
    const char* month = tokens[k + 1];
    int m = -1;
    // Makes sure three characters exist before they are indexed. Only those three are compared, so
    // "March" matches as "mar" does.
    if (strnlen(month, 3) == 3)
        for (int i = 0; i < 12 && m < 0; ++i)
            if (AsciiLower(month[0]) == kMonths[i][0] && AsciiLower(month[1]) == kMonths[i][1] &&
                AsciiLower(month[2]) == kMonths[i][2])
                m = i;
    if (m < 0) return CErrorAutoThrow(eErrInvalidParameter);
    t.tm_mon = m;
    t.tm_year = LeadingInt(tokens[k + 2]) - 1900;
    if (t.tm_year < 0) return CErrorAutoThrow(eErrInvalidParameter);
    const char* clock = tokens[k + 3];
    const size_t clockLength = std::strlen(clock);
    // Minutes and seconds are taken at the fixed offsets 3 and 6, so the hour is expected with two
    // digits. A shorter clock leaves the time at midnight, and "10:20" leaves the seconds at 0.
    if (clockLength >= 5) {
        t.tm_hour = LeadingInt(clock) % 24;
        t.tm_min = LeadingInt(clock + 3) % 60;
    }
    if (clockLength >= 8) t.tm_sec = LeadingInt(clock + 6) % 60;
    t.tm_isdst = 0;
    const uint32_t value = ToCreatorTime(mktime(&t));
    if (value == 0) return CErrorAutoThrow(eErrInvalidParameter);
    *time = value;
    return CErrorAutoThrow();
}

// Works in place: the text buffer must really hold the given capacity, and the length is updated
// to the converted size, terminator not counted.
void ConvertLineEndsToCrLf(char* text, uint16_t* length, uint16_t capacity) {
    if (!text || !length || capacity == 0 || !HasByte(text, *length, '\n')) return;
    const uint16_t n = std::min(*length, capacity);
    // At least the chunk buffer, more for a field wider than it.
    const uint32_t room = std::max<uint32_t>(capacity, kPngChunkBufferSize);
    std::vector<char> out(room + 1);
    uint32_t o = 0;
    // Leaves room for the two bytes a single line feed can become.
    for (uint16_t i = 0; i < n && o < room - 2; ++i) {
        // Looks back in the source, not in the output, so an existing CR LF stays a pair: "a\nb"
        // grows from 3 to 4 characters, while "a\r\nb" is unchanged.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out[o++] = '\r';
            out[o++] = '\n';
        } else {
            out[o++] = text[i];
        }
    }
    // One byte of the capacity is kept for the terminator, so a text that grew too long is cut at
    // its end.
    const uint32_t result = std::min<uint32_t>(o, capacity - 1u);
    std::memcpy(text, out.data(), result);
    text[result] = 0;
    *length = static_cast<uint16_t>(result);
}

// Drops a carriage return only in front of a line feed; a lone one is kept. The destination needs
// length + 1 bytes for the terminator.
void StripCarriageReturns(const char* source, uint16_t length, char* destination) {
    uint16_t o = 0;
    for (uint16_t i = 0; i < length; ++i) {
        if (source[i] == '\r' && i + 1 < length && source[i + 1] == '\n') continue;
        destination[o++] = source[i];
    }
    destination[o] = 0;
}

// --- Writing -----------------------------------------------------------------

void PngWriteChunk(SPngState& s, const char* type, const uint8_t* data, uint32_t length) {
    // The 12 extra bytes are the length, the type and the checksum, four each.
    std::vector<uint8_t> frame(size_t(length) + 12);
    StoreBE32(frame.data(), length);
    std::memcpy(frame.data() + 4, type, 4);
    // PngWriteEnd passes null data with length 0, which must not reach memcpy.
    if (length) std::memcpy(frame.data() + 8, data, length);
    PngCrcReset(s);
    // The checksum covers type and data but not the length field, as PNG defines it.
    PngCrcUpdate(s, frame.data() + 4, length + 4);
    StoreBE32(frame.data() + 8 + length, PngCrcValue(s));
    s.pFile->Write(frame.data(), static_cast<uint32_t>(frame.size()));
}

void PngWriteSignature(SPngState& s) {
    uint8_t signature[8];
    std::memcpy(signature, kPngSignature, 8);
    s.pFile->Write(signature, 8);
}

void PngWriteHeader(SPngState& s) {
    uint8_t h[13];
    StoreBE32(h, s.nWidth);
    StoreBE32(h + 4, s.nHeight);
    h[8] = s.nBitDepth;
    h[9] = s.nColorType;
    // Compression and filter method 0 are the only values PngReadHeader accepts.
    h[10] = 0;
    h[11] = 0;
    h[12] = s.nInterlaceMethod;
    PngWriteChunk(s, "IHDR", h, sizeof h);
}

void PngWriteText(SPngState& s, const char* keyword, const char* text, size_t capacity) {
    const size_t textLength = strnlen(text, capacity);
    // An empty field writes no chunk at all.
    if (textLength == 0) return;
    const size_t keywordLength = std::strlen(keyword);
    // Room for keyword, separator, text and the terminator StripCarriageReturns adds. That last
    // byte is not part of the chunk, whose text ends with the chunk.
    std::vector<uint8_t> data(keywordLength + 1 + textLength + 1);
    std::memcpy(data.data(), keyword, keywordLength + 1);
    char* out = reinterpret_cast<char*>(data.data() + keywordLength + 1);
    size_t outLength = textLength;
    // Line ends go out as a bare line feed, the form PNG asks for; reading turns them into CR LF
    // again.
    if (HasByte(text, textLength, '\r')) {
        StripCarriageReturns(text, static_cast<uint16_t>(textLength), out);
        outLength = std::strlen(out);
    } else {
        std::memcpy(out, text, textLength);
    }
    PngWriteChunk(s, "tEXt", data.data(), static_cast<uint32_t>(keywordLength + 1 + outLength));
}

bool PngWriteTime(SPngState& s, time_t now) {
    struct tm t;
    // The year must fit its 16-bit field; otherwise nothing is written and the caller gets false.
    if (!gmtime_r(&now, &t) || t.tm_year + 1900 < 0 || t.tm_year + 1900 > 0xFFFF) return false;
    uint8_t b[7];
    StoreBE16(b, static_cast<uint16_t>(t.tm_year + 1900));
    b[2] = static_cast<uint8_t>(t.tm_mon + 1);
    b[3] = static_cast<uint8_t>(t.tm_mday);
    b[4] = static_cast<uint8_t>(t.tm_hour);
    b[5] = static_cast<uint8_t>(t.tm_min);
    b[6] = static_cast<uint8_t>(t.tm_sec);
    PngWriteChunk(s, "tIME", b, sizeof b);
    return true;
}

// An unknown unit returns false and leaves both outputs untouched.
bool PngResolutionToPhys(const SResolution& resolution, uint32_t* pixelsPerUnit, uint8_t* unit) {
    double factor;
    switch (resolution.nResolutionUnit) {
        case 0: factor = 1.0, *unit = 0; break;
        // Unit 1 is per inch, and a metre has about 39.37 inches: 72 gives 2834.6, which is stored
        // as 2834.
        case 1: factor = 39.37007874015748, *unit = 1; break;
        case 2: factor = 100.0, *unit = 1; break;
        default: return false;
    }
    const double v = resolution.dResolution * factor;
    // The field holds at most 2^31 - 1; no value, negative or not a number, is 0.
    if (!(v > 0.0))
        *pixelsPerUnit = 0;
    else if (v >= 2147483647.0)
        *pixelsPerUnit = 2147483647u;
    else
        *pixelsPerUnit = static_cast<uint32_t>(v);
    return true;
}

void PngWriteResolution(SPngState& s, uint32_t pixelsPerUnit, uint8_t unit) {
    uint8_t b[9];
    // One resolution serves both axes, so pixels are always declared square.
    StoreBE32(b, pixelsPerUnit);
    StoreBE32(b + 4, pixelsPerUnit);
    b[8] = unit;
    PngWriteChunk(s, "pHYs", b, sizeof b);
}

// Written as given, so the caller passes PNG's scaled integer, gamma times 100000.
void PngWriteGamma(SPngState& s, uint32_t gamma) {
    uint8_t b[4];
    StoreBE32(b, gamma);
    PngWriteChunk(s, "gAMA", b, sizeof b);
}

void PngWritePalette(SPngState& s, const RGBQUAD* entries, uint32_t count) {
    uint8_t b[768];
    // Keeps the entries within the 768-byte buffer.
    count = std::min<uint32_t>(count, 256);
    for (uint32_t i = 0; i < count; ++i) {
        b[3 * i] = entries[i].rgbRed;
        b[3 * i + 1] = entries[i].rgbGreen;
        b[3 * i + 2] = entries[i].rgbBlue;
    }
    PngWriteChunk(s, "PLTE", b, count * 3);
}

void PngWriteTransparency(SPngState& s, uint8_t colorType, int32_t color) {
    uint8_t b[256];
    switch (colorType) {
        case ePngColorIndexed: {
            if (color < 0 || color > 255) return;
            // Writes one alpha for each entry up to the transparent one, all opaque but the last:
            // index 2 gives FF FF 00. PNG treats the entries beyond the list as opaque.
            const uint32_t n = static_cast<uint32_t>(color) + 1;
            std::memset(b, 255, n);
            b[n - 1] = 0;
            PngWriteChunk(s, "tRNS", b, n);
            return;
        }
        case ePngColorGrey: {
            const uint32_t level = static_cast<uint32_t>(color) & 0xFFFF;
            StoreBE16(b, static_cast<uint16_t>(level > 255 ? 255 : level));
            PngWriteChunk(s, "tRNS", b, 2);
            return;
        }
        case ePngColorRGB:
            // Takes the colour apart in the order PngReadTransparency builds it, with red in the
            // lowest byte, and writes each part as a 16-bit sample: 0x1080FF becomes 00 FF 00 80
            // 00 10.
            StoreBE16(b, static_cast<uint16_t>(color & 0xFF));
            StoreBE16(b + 2, static_cast<uint16_t>((color >> 8) & 0xFF));
            StoreBE16(b + 4, static_cast<uint16_t>((color >> 16) & 0xFF));
            PngWriteChunk(s, "tRNS", b, 6);
            return;
        default: return;
    }
}

void PngWriteEnd(SPngState& s) { PngWriteChunk(s, "IEND", nullptr, 0); }
