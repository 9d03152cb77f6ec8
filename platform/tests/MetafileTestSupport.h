// Test-only metafile builders and dumps: tests write small Windows and
// enhanced metafiles record by record, and compare record sequences by the
// names libUEMF gives the record kinds.
#pragma once

#include <uemf.h>
#include <uwmf.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/Metafile.h"
#include "platform/gdi/MetafileRecords.h"

namespace metafile_test {

// Appends the low 16 bits of `v`, low byte first, whatever the host's byte order: 0x1234 becomes
// 34 12. Higher bits are dropped without complaint, so callers may pass wider values.
inline void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// Writes the low half first, which keeps the whole value little-endian: 0x12345678 becomes 78 56
// 34 12.
inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Parameter words of a Windows metafile record; a COLORREF or other 32-bit
// value takes two words, low word first (use Long).
class CWords {
public:
    CWords() = default;
    // Each int becomes one 16-bit word, negatives in two's complement, so -1 is stored as FFFF and
    // signed coordinates can be listed as they are.
    CWords(std::initializer_list<int> words) {
        for (int w : words) Put16(m_aBytes, uint32_t(w) & 0xFFFF);
    }
    CWords& Word(int w) { return Put16(m_aBytes, uint32_t(w) & 0xFFFF), *this; }
    CWords& Long(uint32_t v) { return Put32(m_aBytes, v), *this; }
    CWords& Bytes(const std::vector<uint8_t>& bytes) {
        m_aBytes.insert(m_aBytes.end(), bytes.begin(), bytes.end());
        // Windows metafile records are measured in 16-bit words, so an odd run of bytes gets a
        // zero byte; three bytes take up four. The other appenders add whole words, which keeps
        // the total even between calls.
        if (m_aBytes.size() % 2) m_aBytes.push_back(0);
        return *this;
    }
    const std::vector<uint8_t>& Get() const { return m_aBytes; }

private:
    std::vector<uint8_t> m_aBytes;
};

// Collects finished records in one byte run and puts the header in front only when Bytes is
// called, because the header holds totals that are known only then.
class CWmfBuilder {
public:
    explicit CWmfBuilder(uint16_t objects = 8) : m_nObjects(objects) {}
    CWmfBuilder& Add(uint16_t function, const CWords& parms) {
        const std::vector<uint8_t>& p = parms.Get();
        // The size counts words and includes the record's own prefix: two words of size and one of
        // function. One parameter word thus gives 3 + 1 = 4.
        Put32(m_aRecords, uint32_t(3 + p.size() / 2));
        Put16(m_aRecords, function);
        m_aRecords.insert(m_aRecords.end(), p.begin(), p.end());
        m_nMaxWords = std::max<uint32_t>(m_nMaxWords, uint32_t(3 + p.size() / 2));
        return *this;
    }
    // Bytes as they come, size word and all.
    CWmfBuilder& AddRaw(const std::vector<uint8_t>& record) {
        // No size is computed or checked here, so a test can supply a record whose size word
        // disagrees with its length.
        m_aRecords.insert(m_aRecords.end(), record.begin(), record.end());
        return *this;
    }
    // The header, the records and the end record.
    std::vector<uint8_t> Bytes(bool endRecord = true) const {
        // Works on a copy, so the end record never enters the builder and Bytes can be called
        // again, or after further Adds.
        std::vector<uint8_t> records = m_aRecords;
        if (endRecord) {
            Put32(records, 3);
            Put16(records, META_EOF);
        }
        std::vector<uint8_t> out;
        Put16(out, 1);       // in memory
        Put16(out, 9);       // header words
        Put16(out, 0x0300);  // version
        // The file size is in words and covers the 18-byte header: one record without parameters
        // plus the end record gives (18 + 6 + 6) / 2 = 15.
        Put32(out, uint32_t((18 + records.size()) / 2));
        Put16(out, m_nObjects);
        Put32(out, m_nMaxWords);
        Put16(out, 0);
        out.insert(out.end(), records.begin(), records.end());
        return out;
    }
    // The caller owns the returned handle and releases it with DeleteMetaFile.
    HMETAFILE Make(bool endRecord = true) const {
        const std::vector<uint8_t> bytes = Bytes(endRecord);
        return SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
    }

private:
    uint16_t m_nObjects;
    // Starts at 3, the size of the end record, so the largest-record field is right even when no
    // larger record is added.
    uint32_t m_nMaxWords = 3;
    std::vector<uint8_t> m_aRecords;
};

// Little-endian fields of an enhanced metafile record, after its type and size.
class CFields {
public:
    CFields() = default;
    // Taking int64_t lets one list mix negative ints and full-range unsigned values without
    // narrowing errors; the cast keeps the low 32 bits, so -1 becomes FFFFFFFF.
    CFields(std::initializer_list<int64_t> dwords) {
        for (int64_t v : dwords) Put32(m_aBytes, uint32_t(v));
    }
    CFields& U32(uint32_t v) { return Put32(m_aBytes, v), *this; }
    CFields& U16(uint32_t v) { return Put16(m_aBytes, v), *this; }
    // Copies the bit pattern rather than converting the number: 1.0f is stored as 0x3F800000.
    CFields& F32(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return U32(bits);
    }
    // Unlike CWords::Bytes this adds no padding; call Pad before the next field if that field must
    // start on a 32-bit boundary.
    CFields& Bytes(const std::vector<uint8_t>& bytes) {
        m_aBytes.insert(m_aBytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Alignment is counted from the first field. The type and size before it take 8 bytes, so a
    // multiple of 4 here is also one within the record.
    CFields& Pad() {
        while (m_aBytes.size() % 4) m_aBytes.push_back(0);
        return *this;
    }
    size_t Size() const { return m_aBytes.size(); }
    const std::vector<uint8_t>& Get() const { return m_aBytes; }

private:
    std::vector<uint8_t> m_aBytes;
};

// Gathers records and builds the header last, from their totals. With the default device, 1000
// pixels over 100 mm make 10 pixels per mm, so the default frame of 99.99 mm spans about 1000
// pixels.
class CEmfBuilder {
public:
    // The frame in 0.01 mm; the reference device in pixels and millimetres.
    explicit CEmfBuilder(RECT frame = {0, 0, 9999, 9999}, SIZE device = {1000, 1000}, SIZE millimetres = {100, 100},
                         uint16_t handles = 8)
        : m_rFrame(frame), m_szDevice(device), m_szMillimetres(millimetres), m_nHandles(handles) {}
    CEmfBuilder& Add(uint32_t type, const CFields& fields) {
        const std::vector<uint8_t>& f = fields.Get();
        Put32(m_aRecords, type);
        // The size includes the 8 bytes of type and size and is rounded up to whole 32-bit units:
        // 5 bytes of fields give 8 + 8 = 16, and the loop below adds the matching zeros.
        Put32(m_aRecords, uint32_t(8 + (f.size() + 3) / 4 * 4));
        m_aRecords.insert(m_aRecords.end(), f.begin(), f.end());
        while (m_aRecords.size() % 4) m_aRecords.push_back(0);
        ++m_nRecords;
        return *this;
    }
    CEmfBuilder& AddRaw(const std::vector<uint8_t>& record) {
        m_aRecords.insert(m_aRecords.end(), record.begin(), record.end());
        // Counted as one record whatever the bytes hold, so pass one record per call.
        ++m_nRecords;
        return *this;
    }
    CEmfBuilder& Description(const std::u16string& text) {
        m_sDescription = text;
        return *this;
    }
    // The end record, with a palette when given.
    std::vector<uint8_t> Bytes(const std::vector<PALETTEENTRY>& palette = {}, bool endRecord = true) const {
        std::vector<uint8_t> records = m_aRecords;
        // The extra one is the header, itself a record of type EMR_HEADER. Two added records and
        // the end record give a count of 4.
        uint32_t count = m_nRecords + 1;
        if (endRecord) {
            const uint32_t size = uint32_t(20 + 4 * palette.size());
            Put32(records, EMR_EOF);
            Put32(records, size);
            Put32(records, uint32_t(palette.size()));
            // The palette offset is measured from the start of the end record: type, size, entry
            // count and this offset fill the first 16 bytes.
            Put32(records, palette.empty() ? 0 : 16);
            for (const PALETTEENTRY& e : palette) {
                records.insert(records.end(), {e.peRed, e.peGreen, e.peBlue, e.peFlags});
            }
            // The end record repeats its size in its last 32 bits, which is why the fixed part is
            // 20 bytes rather than 16. Two palette entries make it 28.
            Put32(records, size);
            ++count;
        }
        // The text is UTF-16, two bytes a unit, rounded up so that the first record after the
        // header stays aligned: 5 units take 10 bytes, padded to 12, for a header of 100.
        const size_t descriptionBytes = (m_sDescription.size() * 2 + 3) / 4 * 4;
        const uint32_t headerSize = uint32_t(88 + descriptionBytes);
        std::vector<uint8_t> out;
        Put32(out, EMR_HEADER);
        Put32(out, headerSize);
        for (int v : {0, 0, 0, 0}) Put32(out, uint32_t(v));  // bounds
        for (int v : {m_rFrame.left, m_rFrame.top, m_rFrame.right, m_rFrame.bottom}) Put32(out, uint32_t(v));
        Put32(out, ENHMETA_SIGNATURE);
        Put32(out, 0x10000);
        Put32(out, uint32_t(headerSize + records.size()));
        Put32(out, count);
        Put16(out, m_nHandles);
        Put16(out, 0);
        // The length is in UTF-16 units, not bytes. No terminator is added, so any zeros wanted
        // must be part of the text.
        Put32(out, uint32_t(m_sDescription.size()));
        Put32(out, m_sDescription.empty() ? 0 : 88);
        Put32(out, uint32_t(palette.size()));
        Put32(out, uint32_t(m_szDevice.cx));
        Put32(out, uint32_t(m_szDevice.cy));
        Put32(out, uint32_t(m_szMillimetres.cx));
        Put32(out, uint32_t(m_szMillimetres.cy));
        for (char16_t c : m_sDescription) Put16(out, c);
        while (out.size() < headerSize) out.push_back(0);
        out.insert(out.end(), records.begin(), records.end());
        return out;
    }
    // The caller owns the returned handle and releases it with DeleteEnhMetaFile.
    HENHMETAFILE Make(const std::vector<PALETTEENTRY>& palette = {}) const {
        const std::vector<uint8_t> bytes = Bytes(palette);
        return SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
    }

private:
    RECT m_rFrame;
    SIZE m_szDevice, m_szMillimetres;
    uint16_t m_nHandles;
    uint32_t m_nRecords = 0;
    std::vector<uint8_t> m_aRecords;
    std::u16string m_sDescription;
};

// The record kinds of a metafile in order, by libUEMF's names.
inline std::vector<std::string> DumpEnh(HENHMETAFILE metafile) {
    std::vector<std::string> names;
    EnumEnhMetaFile(
        nullptr, metafile,
        [](HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM data) {
            // The callback has to be a plain function pointer, so the lambda captures nothing and
            // reaches the list through the LPARAM. Returning 1 keeps the enumeration going; 0
            // would end it.
            reinterpret_cast<std::vector<std::string>*>(data)->push_back(U_emr_names(record->iType));
            return 1;
        },
        reinterpret_cast<LPARAM>(&names), nullptr);
    return names;
}

inline std::vector<std::string> DumpWmf(HMETAFILE metafile) {
    std::vector<std::string> names;
    EnumMetaFile(
        nullptr, metafile,
        [](HDC, HANDLETABLE*, METARECORD* record, int, LPARAM data) {
            // The low byte of a function number identifies the record, while the high byte relates
            // to its parameter count, so only the low byte goes to the name lookup: 0x0102 is
            // looked up as 0x02.
            reinterpret_cast<std::vector<std::string>*>(data)->push_back(U_wmr_names(record->rdFunction & 0xFF));
            return 1;
        },
        reinterpret_cast<LPARAM>(&names));
    return names;
}

// A 32-bit top-down DIB section in a memory context, white to begin with.
class CCanvas {
public:
    CCanvas(int width, int height) : m_nWidth(width), m_nHeight(height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        // A negative height makes the rows run from the top, which lets At use y directly as the
        // row index.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        m_hBitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_pBits = static_cast<uint32_t*>(bits);
        m_hDC = CreateCompatibleDC(nullptr);
        m_hOld = SelectObject(m_hDC, m_hBitmap);
        PatBlt(m_hDC, 0, 0, width, height, WHITENESS);
    }
    ~CCanvas() {
        // The bitmap has to leave the context before it is deleted, so the original one is
        // selected back first.
        SelectObject(m_hDC, m_hOld);
        DeleteDC(m_hDC);
        DeleteObject(m_hBitmap);
    }
    // The canvas owns its context and bitmap; a copy would release both a second time.
    CCanvas(const CCanvas&) = delete;
    CCanvas& operator=(const CCanvas&) = delete;
    HDC DC() const { return m_hDC; }
    COLORREF At(int x, int y) const {
        // Rows of 32-bit pixels have no padding, so the stride equals the width. Coordinates are
        // not checked and must lie inside the canvas.
        const uint32_t p = m_pBits[size_t(y) * size_t(m_nWidth) + size_t(x)];
        // The DIB holds 0xRRGGBB but a COLORREF keeps red in the low byte, so the channels are
        // reordered: pixel 0xFF8000 comes back as 0x0080FF.
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // Pixels of `colour` in the rectangle [left, right) x [top, bottom).
    int Count(COLORREF colour, int left = 0, int top = 0, int right = -1, int bottom = -1) const {
        // A negative right or bottom stands for the canvas edge, so Count(colour) alone covers the
        // whole picture.
        if (right < 0) right = m_nWidth;
        if (bottom < 0) bottom = m_nHeight;
        int n = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) n += At(x, y) == colour;
        }
        return n;
    }
    // Points into the DIB section's own memory, so it is valid only while the canvas lives.
    const uint32_t* Bits() const { return m_pBits; }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }

private:
    int m_nWidth, m_nHeight;
    HBITMAP m_hBitmap = nullptr;
    uint32_t* m_pBits = nullptr;
    HDC m_hDC = nullptr;
    HGDIOBJ m_hOld = nullptr;
};

// What a reference program under Wine rendered, from its gzipped file of
// renderings ("KGDIPIX1", then per picture a 32-byte name, four 32-bit fields
// and the rows): 0xRRGGBB pixels from the top, by name; empty when unreadable.
inline std::map<std::string, std::vector<uint32_t>> ReadRenderings(const std::string& path, int width, int height) {
    std::map<std::string, std::vector<uint32_t>> out;
    std::vector<uint8_t> data;
    if (gzFile f = gzopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        // gzread gives 0 at the end and a negative value on error; either one ends the loop.
        for (int n; (n = gzread(f, chunk, sizeof chunk)) > 0;) data.insert(data.end(), chunk, chunk + n);
        gzclose(f);
    }
    if (data.size() < 8 || std::memcmp(data.data(), "KGDIPIX1", 8) != 0) return out;
    const size_t pixels = size_t(width) * size_t(height);
    // The step comes from the caller's width and height, not from the fields in the file, so both
    // must match the stored pictures. For 10 x 10 it is 48 + 400 = 448 bytes. A picture cut short
    // at the end is left out.
    for (size_t at = 8; at + 48 + 4 * pixels <= data.size(); at += 48 + 4 * pixels) {
        // A name may fill all 32 bytes with no terminator, so the search for its end is capped
        // there.
        const std::string name(reinterpret_cast<const char*>(data.data() + at),
                               strnlen(reinterpret_cast<const char*>(data.data() + at), 32));
        std::vector<uint32_t>& image = out[name];
        // The mask clears the top byte, leaving values that compare directly with colours written
        // as 0xRRGGBB.
        for (size_t i = 0; i < pixels; ++i) image.push_back(LoadLE32(data.data() + at + 48 + 4 * i) & 0xFFFFFF);
    }
    return out;
}

}  // namespace metafile_test
