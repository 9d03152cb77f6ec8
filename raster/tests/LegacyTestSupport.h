// The host side of the older raster codecs' tests: decoding bytes through an
// entry point into a plain picture (indices and colours, top row first),
// building DIBs to encode, encoding to a file, and reading the PNM files that
// netpbm and ImageMagick exchange with the tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "pixel/PackedDib.h"
#include "platform/memory/LockedBlock.h"
#include "tests/support/BytesFile.h"
#include "tests/support/TestHost.h"
#include "tests/support/Tools.h"

namespace legacy_test {

using Bytes = std::vector<uint8_t>;

// Channels are held in r, g, b order while a DIB stores blue first, so code that copies between
// the two swaps them. The defaulted equality lets a test compare a whole table with one EXPECT_EQ.
struct SRgb {
    uint8_t r, g, b;
    bool operator==(const SRgb&) const = default;
};

// A decoded image: the DIB's depth, table and pixels, top row first.
struct SPicture {
    int width = 0;
    int height = 0;
    int bits = 0;
    std::vector<SRgb> table;
    std::vector<uint32_t> index;  // palette index per pixel (0 at 24 bits)
    std::vector<SRgb> rgb;        // colour per pixel
    // Rows lie end to end with no padding, so pixel (3, 2) of a 10 wide picture is element 23.
    // There is no range check; x and y must lie inside the picture.
    uint32_t At(int x, int y) const { return index[size_t(y) * width + x]; }
    SRgb RgbAt(int x, int y) const { return rgb[size_t(y) * width + x]; }
};

// Copies table and pixels out while the block is locked, so the picture stays usable after Decode
// has released the block.
inline SPicture ReadPicture(const QmmHandle& block) {
    SPicture p;
    const CLockedBlock lock = CLockedBlock::Lock(block);
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, lock.Data(), sizeof bih);
    SPackedDibInfo info;
    EXPECT_EQ(ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(lock.Data()), _QMM_GlobalSize(block),
                                eDibTableFull, &info),
              eErrNone);
    p.width = bih.biWidth;
    // The height comes from the validated info, because the sign of biHeight tells the row order
    // in a DIB.
    p.height = info.nHeight;
    p.bits = bih.biBitCount;
    const uint8_t* table = lock.Data() + info.nTableOffset;
    // Table entries are four bytes, blue, green, red and one unused, hence the offsets 2, 1, 0.
    for (uint32_t i = 0; i < info.nTableEntries; ++i) p.table.push_back({table[4 * i + 2], table[4 * i + 1], table[4 * i]});
    for (int y = 0; y < p.height; ++y) {
        // Rows of a bottom-up DIB are turned over here: with a height of 3, row 0 of the picture
        // is stored row 2.
        const int stored = info.bTopDown ? y : p.height - 1 - y;
        const uint8_t* row = lock.Data() + info.nBitsOffset + uint64_t(stored) * info.nStride;
        for (int x = 0; x < p.width; ++x) {
            uint32_t v = 0;
            SRgb c{0, 0, 0};
            if (p.bits == 24) {
                c = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
            } else {
                const int per = 8 / p.bits;
                // The leftmost pixel sits in the highest bits of its byte. At 1 bit, x = 10 reads
                // byte 1 shifted right by 5; at 4 bits, x = 3 reads byte 1 unshifted, its low
                // half.
                v = (row[x / per] >> ((per - 1 - x % per) * p.bits)) & ((1u << p.bits) - 1);
                // An index past the end of the table becomes black, while the raw index is still
                // kept so that a test can see it.
                c = v < p.table.size() ? p.table[v] : SRgb{0, 0, 0};
            }
            p.index.push_back(v);
            p.rgb.push_back(c);
        }
    }
    return p;
}

// What a decode gave: its code, the warnings of the report and the picture.
struct SDecoded {
    QuorErrorCode code = eErrNone;
    std::vector<uint32_t> warnings;
    SEncodeParms parms;
    SGraphicAttributes attributes;
    // True when exactly one block was delivered; with none or several, the picture stays empty.
    bool delivered = false;
    SPicture picture;
};

// Decodes bytes as a host that wants the image (or not) and collects warnings (or not).
inline SDecoded Decode(FileEntryPoint entry, const Bytes& bytes, bool wantImage = true, bool collect = true,
                       const std::function<void(kff_test::CTestHost&)>& prepare = {}) {
    SDecoded d;
    kff_test::CTestHost host;
    kff_test::CBytesFile file(bytes);
    host.Request().pFile = &file;
    std::strcpy(host.Request().szFileName, "/nonexistent/picture.cut");
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, wantImage);
    host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [=](SDecodeReport* r) {
                // Mode 1 asks for warnings to be collected, 0 for none. Codecs may answer the same
                // cut file differently in the two modes, so tests run both.
                r->nWarningMode = collect ? 1 : 0;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutDecodeReport, [&](SDecodeReport* r) {
                // The count is capped at kMaxDecodeWarnings before it is used as a length, so a
                // larger count cannot carry the copy beyond that many entries.
                d.warnings.assign(r->dwWarnings, r->dwWarnings + std::min(r->nWarnings, kMaxDecodeWarnings));
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutEncodeParms, [&](SEncodeParms* p) {
                // The copy stops where aProfileData begins; that member and whatever follows it
                // keep their defaults in d.parms.
                std::memcpy(static_cast<void*>(&d.parms), p, offsetof(SEncodeParms, aProfileData));
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
            [&](SGraphicAttributes* a) {
                d.attributes = *a;
                return CErrorAutoThrow();
            });
    // Runs after the standard answers are set and right before the entry point, so a test can
    // still adjust the host.
    if (prepare) prepare(host);
    d.code = entry(&host.Request()).GetCode();
    // Checked whatever the code was: a decode that fails must close its file too.
    EXPECT_EQ(file.m_eReason, vcQFile::eNotOpen) << "file left open";
    if (host.DeliveredBlocks().size() == 1) {
        d.delivered = true;
        d.picture = ReadPicture(host.DeliveredBlocks()[0]);
    }
    // The order matters: the picture has been copied by now, and the delivered blocks must be
    // given back before the leak check, which is meant for what the codec itself left behind.
    host.ReleaseDeliveries();
    EXPECT_EQ(host.LeakReport(), "");
    return d;
}

// A bottom-up packed DIB with a table of `colors` entries; pixel(x, y) gives the
// index (or 0x00RRGGBB at 24 bits) of each pixel, top row first.
inline QmmHandle MakeDib(int width, int height, int bits, const std::vector<SRgb>& table,
                         const std::function<uint32_t(int, int)>& pixel) {
    // Rows are rounded up to four bytes: 20 pixels at 1 bit take 4 bytes, 37 take 8, and 3 pixels
    // at 24 bits take 12.
    const uint32_t stride = ((uint32_t(width) * bits + 31) / 32) * 4;
    // The table has its full size for the depth, 2 entries at 1 bit and 256 at 8, however many
    // colours the caller passes; 24 bits has none.
    const uint32_t entries = bits <= 8 ? (1u << bits) : 0;
    CLockedBlock block = CLockedBlock::Allocate(40 + 4 * entries + size_t(stride) * height);
    BITMAPINFOHEADER bih{};
    bih.biSize = 40;
    bih.biWidth = width;
    bih.biHeight = height;
    bih.biPlanes = 1;
    bih.biBitCount = static_cast<WORD>(bits);
    bih.biSizeImage = stride * height;
    bih.biClrUsed = bih.biClrImportant = entries;
    std::memcpy(block.Data(), &bih, sizeof bih);
    uint8_t* t = block.Data() + 40;
    // Stops at the shorter of the two, so an empty table is allowed and surplus colours are
    // dropped.
    for (size_t i = 0; i < table.size() && i < entries; ++i) {
        t[4 * i] = table[i].b;
        t[4 * i + 1] = table[i].g;
        t[4 * i + 2] = table[i].r;
    }
    uint8_t* rows = block.Data() + 40 + 4 * entries;
    for (int y = 0; y < height; ++y) {
        // The caller counts from the top but the rows are stored bottom-up, so y = 0 goes to the
        // last stored row.
        uint8_t* row = rows + size_t(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const uint32_t v = pixel(x, y);
            if (bits == 24) {
                // The low byte is blue: 0x00123456 is stored as 56, 34, 12.
                row[3 * x] = uint8_t(v);
                row[3 * x + 1] = uint8_t(v >> 8);
                row[3 * x + 2] = uint8_t(v >> 16);
            } else {
                const int per = 8 / bits;
                // The mask keeps a too large index out of the neighbouring pixels. The bits are
                // or-ed in, so this relies on the rows starting at zero.
                row[x / per] |= uint8_t((v & ((1u << bits) - 1)) << ((per - 1 - x % per) * bits));
            }
        }
    }
    return block.Detach();
}

// Index 0 is black and 1 white, the same sense in which ReadPnm and MakePbm treat bitmaps, so
// their indices compare directly.
inline std::vector<SRgb> BlackWhite() { return {{0, 0, 0}, {255, 255, 255}}; }

// Encodes the DIB to a file at `path` with the parameters `parms` fills in.
inline QuorErrorCode EncodeToPath(FileEntryPoint entry, const QmmHandle& dib, const std::string& path,
                                  const std::function<void(SEncodeParms*)>& parms = {},
                                  const std::function<void(SGraphicAttributes*)>& attributes = {},
                                  const std::function<void(tSFILEREQUEST&)>& prepare = {}) {
    kff_test::CTestHost host;
    host.On(&tSFILECALLBACKS::lpfnGetDIB, [dib](QmmHandle* out) {
                *out = dib;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetEncodeParms, [&](SEncodeParms* p) {
                // Without a function the parameters go back just as the encoder passed them in,
                // which is how tests exercise its defaults.
                if (parms) parms(p);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetGraphicAttributes,
            [&](SGraphicAttributes* a) {
                if (attributes) attributes(a);
                return CErrorAutoThrow();
            });
    const QuorErrorCode code = RunEntryOnPath(entry, path.c_str(), &host.Table(), [&](tSFILEREQUEST& request) {
                                   if (prepare) prepare(request);
                               }).GetCode();
    // The code is already saved, so the leak check covers refused images as well as written files.
    EXPECT_EQ(host.LeakReport(), "");
    return code;
}

// A PNM file (P1 to P6) as a picture: indices 0 black / 1 white for bitmaps
// (netpbm's 1 is black), grey or RGB samples otherwise. Empty on a bad file.
inline SPicture ReadPnm(const Bytes& f) {
    // Only the size, the indices and the colours get filled; bits and table keep their defaults
    // for a PNM file.
    SPicture p;
    size_t at = 0;
    // Skips white space and # comments, then reads a decimal number and stops on the byte after
    // it. Gives -1 when no digit follows, which tells a missing number from a real 0.
    auto token = [&]() -> long {
        while (at < f.size()) {
            if (f[at] == '#') {
                while (at < f.size() && f[at] != '\n') ++at;
            } else if (std::isspace(f[at])) {
                ++at;
            } else {
                break;
            }
        }
        long v = 0;
        bool any = false;
        while (at < f.size() && std::isdigit(f[at])) {
            v = v * 10 + (f[at++] - '0');
            any = true;
        }
        return any ? v : -1;
    };
    if (f.size() < 3 || f[0] != 'P') return p;
    const char kind = static_cast<char>(f[1]);
    at = 2;
    p.width = static_cast<int>(token());
    p.height = static_cast<int>(token());
    // P1 and P4 headers carry no maximum value; 1 stands in so that the check below holds for them
    // too.
    const long maxval = (kind == '1' || kind == '4') ? 1 : token();
    if (p.width <= 0 || p.height <= 0 || maxval <= 0) return SPicture{};
    // Exactly one white space byte ends a raw header. Skipping more would swallow pixel bytes that
    // happen to equal a space or a line feed.
    if (kind >= '4') ++at;
    const size_t n = size_t(p.width) * p.height;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            SRgb c{0, 0, 0};
            uint32_t v = 0;
            if (kind == '4') {
                // P4 rows are padded to whole bytes, not to four as in a DIB: 37 pixels take 5
                // bytes.
                const size_t rowBytes = (size_t(p.width) + 7) / 8;
                const size_t byte = at + y * rowBytes + x / 8;
                if (byte >= f.size()) return SPicture{};
                v = ((f[byte] >> (7 - x % 8)) & 1) ? 0 : 1;
                c = v ? SRgb{255, 255, 255} : SRgb{0, 0, 0};
            } else if (kind == '1') {
                v = token() == 1 ? 0 : 1;
                c = v ? SRgb{255, 255, 255} : SRgb{0, 0, 0};
            } else if (kind == '5' || kind == '6') {
                const size_t k = kind == '5' ? 1 : 3;
                const size_t byte = at + (size_t(y) * p.width + x) * k;
                // Samples above 255 would take two bytes each and are refused, as is a file that
                // ends inside the pixels. Smaller maxima are accepted without scaling the samples.
                if (maxval > 255 || byte + k > f.size()) return SPicture{};
                c = k == 1 ? SRgb{f[byte], f[byte], f[byte]} : SRgb{f[byte], f[byte + 1], f[byte + 2]};
                // The index is the first sample: the grey value for P5, red for P6.
                v = f[byte];
            } else {
                return SPicture{};
            }
            p.index.push_back(v);
            p.rgb.push_back(c);
        }
    }
    if (p.rgb.size() != n) return SPicture{};
    return p;
}

// Writes a P4 bitmap (index 1 white, as our DIBs hold it) or a P6 picture.
inline Bytes MakePbm(int width, int height, const std::function<bool(int, int)>& white) {
    std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    Bytes f(head.begin(), head.end());
    const size_t rowBytes = (size_t(width) + 7) / 8;
    for (int y = 0; y < height; ++y) {
        // A clear bit is white in P4, so the loop sets bits just for the pixels that are not
        // white, and the padding stays clear.
        Bytes row(rowBytes, 0);
        for (int x = 0; x < width; ++x)
            if (!white(x, y)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        f.insert(f.end(), row.begin(), row.end());
    }
    return f;
}
inline Bytes MakePpm(int width, int height, const std::function<SRgb(int, int)>& color) {
    // A maximum of 255 means one byte per sample; rows follow each other without padding.
    std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes f(head.begin(), head.end());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const SRgb c = color(x, y);
            f.push_back(c.r);
            f.push_back(c.g);
            f.push_back(c.b);
        }
    return f;
}

// A row and the code a writer must give for it.
struct SCodeCase {
    const char* name;
    Bytes row;
    Bytes code;
};
using RowCoder = void (*)(const uint8_t*, size_t, std::vector<uint8_t>&);
// The array size is deduced, so a case can be added without changing a count. A lambda without
// captures also fits RowCoder, which lets a test adapt a coder that takes more arguments.
template <size_t N>
void ExpectCodes(RowCoder coder, const SCodeCase (&cases)[N]) {
    for (const SCodeCase& c : cases) {
        // Coders append to their output, so each case needs a fresh buffer.
        Bytes out;
        coder(c.row.data(), c.row.size(), out);
        EXPECT_EQ(out, c.code) << c.name;
    }
}

// `count` bytes no two neighbours of which are equal.
inline Bytes Distinct(size_t count) {
    Bytes b(count);
    // Neighbours differ by 7 modulo 256, also across the wrap: element 36 is 252 and element 37 is
    // 3.
    for (size_t i = 0; i < count; ++i) b[i] = uint8_t(i * 7);
    return b;
}

// Runs a shell pipeline from `in` to `out` in the folder and reads `out`.
inline Bytes Tool(const kff_test::CTempDir& dir, const std::string& command, const std::string& out) {
    // The exit code decides first, since a shell redirection can leave an output file even when
    // the command failed. Callers see an empty result and must check for it.
    if (kff_test::RunTool("cd '" + dir.Path() + "' && " + command) != 0) return {};
    return kff_test::ReadBytes(dir.File(out));
}

}  // namespace legacy_test
