// Independent PNG building blocks for the codec's tests: images of every
// colour type and depth, scanlines filtered and interlaced by the letter of
// the PNG standard (Adam7 from its 8 x 8 pattern, not from start and step
// tables), chunks with zlib's CRC, whole files, and the DIBs a reader must
// deliver for an image.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "framework/files/QFile.h"
#include "platform/errors/QuorErrors.h"
#include "tests/support/TestHost.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"
#include "raster/png/pngr.h"
#include "tests/support/BytesFile.h"

namespace png_test {

using Bytes = std::vector<uint8_t>;

// Types 0 and 3 have one sample per pixel, a grey level or a palette index. Any other value also
// yields 1.
inline int Channels(uint8_t type) { return type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1; }

// Samples are kept unpacked, one 16-bit value each whatever the depth; PackRow does the packing.
// Values must stay below 2 to the power of depth, or they spill into their neighbours there.
struct SImage {
    uint32_t width = 0, height = 0;
    uint8_t type = 0, depth = 8;
    std::vector<uint16_t> samples;  // width x height x channels, top row first
    Bytes palette;                  // RGB triples for type 3
    // Samples of a pixel lie side by side. In an RGB image 4 pixels wide, x 2, y 1, c 1 is entry
    // (1 * 4 + 2) * 3 + 1 = 19. The caller keeps all three in range.
    uint16_t& At(uint32_t x, uint32_t y, int c) { return samples[(size_t(y) * width + x) * Channels(type) + c]; }
    uint16_t At(uint32_t x, uint32_t y, int c) const { return samples[(size_t(y) * width + x) * Channels(type) + c]; }
};

// The same arguments give the same image, because the generator's sequence is fixed by the C++
// standard and is reduced with plain modulo. A paletteEntries of 0 means a full palette for the
// depth.
inline SImage RandomImage(uint32_t w, uint32_t h, uint8_t type, uint8_t depth, uint32_t seed, uint32_t paletteEntries = 0) {
    std::mt19937 rng(seed);
    SImage im;
    im.width = w;
    im.height = h;
    im.type = type;
    im.depth = depth;
    im.samples.resize(size_t(w) * h * Channels(type));
    // An exclusive upper bound for the sample values.
    uint32_t limit = depth == 16 ? 65536 : 1u << depth;
    if (type == 3) {
        if (paletteEntries == 0) paletteEntries = 1u << depth;
        // With a short palette the indices must stay below its entry count, not just below what
        // the depth can hold.
        limit = paletteEntries;
        im.palette.resize(paletteEntries * 3);
        for (auto& b : im.palette) b = static_cast<uint8_t>(rng());
    }
    // Smooth ramps with noise, so that every filter has something to do.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < Channels(type); ++c) {
                // The step grows with the value range: 8-bit samples rise by 7 * 5 = 35 per
                // column, 2-bit ones by 7, both wrapping at the limit.
                const uint32_t ramp = (x * 7 + y * 3 + c * 50) * (limit / 64 + 1);
                // About one sample in four is pure noise; the others follow the ramp with 0 to 4
                // added.
                const uint32_t v = (rng() % 4 == 0) ? rng() % limit : (ramp + rng() % 5) % limit;
                im.At(x, y, c) = static_cast<uint16_t>(v);
            }
    return im;
}

inline uint32_t BitsPerPixel(const SImage& im) { return Channels(im.type) * im.depth; }

// The Adam7 pass (1 to 7) of a pixel, from the standard's pattern.
inline int Adam7PassOf(uint32_t x, uint32_t y) {
    static const int pattern[8][8] = {
        {1, 6, 4, 6, 2, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7}, {5, 6, 5, 6, 5, 6, 5, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
        {3, 6, 4, 6, 3, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7}, {5, 6, 5, 6, 5, 6, 5, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
    };
    // The table is indexed by row first. Pixel (4, 0) is in pass 2, and (12, 9) reduces to column
    // 4 of row 1, which is pass 7.
    return pattern[y % 8][x % 8];
}

// The pixels of each pass as (x, y) rows: pass -> rows -> columns.
struct SPassLayout {
    // Index 0 stays unused, so that passes keep the standard's numbers 1 to 7.
    std::vector<std::vector<uint32_t>> rows[8];  // [pass][row]: the columns; the row's y is in rowY
    std::vector<uint32_t> rowY[8];
};

inline SPassLayout Adam7Layout(uint32_t w, uint32_t h) {
    SPassLayout layout;
    for (int p = 1; p <= 7; ++p) {
        for (uint32_t y = 0; y < h; ++y) {
            std::vector<uint32_t> xs;
            for (uint32_t x = 0; x < w; ++x)
                if (Adam7PassOf(x, y) == p) xs.push_back(x);
            // Rows without pixels are left out, so an absent pass ends up with no rows at all. In
            // an image 3 wide that is the case for pass 2, whose first column is 4.
            if (!xs.empty()) {
                layout.rows[p].push_back(xs);
                layout.rowY[p].push_back(y);
            }
        }
    }
    return layout;
}

// Packs pixels of one row (the given columns) into PNG sample bytes.
inline Bytes PackRow(const SImage& im, uint32_t y, const std::vector<uint32_t>& xs) {
    const uint32_t bits = BitsPerPixel(im);
    // Rounded up to whole bytes and zeroed, because samples below 8 bits are combined by OR and
    // the unused bits at the end must stay 0.
    Bytes out((bits * xs.size() + 7) / 8, 0);
    size_t bit = 0;
    for (uint32_t x : xs)
        for (int c = 0; c < Channels(im.type); ++c) {
            const uint16_t v = im.At(x, y, c);
            if (im.depth == 16) {
                // 16-bit samples are stored high byte first. All samples of a row have the same
                // depth, so bit is a multiple of 8 here.
                out[bit / 8] = uint8_t(v >> 8);
                out[bit / 8 + 1] = uint8_t(v);
            } else if (im.depth == 8) {
                out[bit / 8] = uint8_t(v);
            } else {
                // The leftmost pixel takes the highest bits. For 2-bit samples 0, 1, 2, 3 the
                // shifts are 6, 4, 2 and 0, and the byte becomes 0x1B.
                out[bit / 8] |= uint8_t(v << (8 - im.depth - bit % 8));
            }
            bit += im.depth;
        }
    return out;
}

// Picks the neighbour closest to a + b - c: left, above or upper left. For 10, 20 and 12 the
// estimate is 18, the distances are 8, 2 and 6, and 20 is returned. Ties go to a, then b, and
// filtering and unfiltering must agree on that order.
inline int PaethReference(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Filters a row as the standard defines it (prev empty: the first row of a pass).
inline Bytes FilterReference(uint8_t type, const Bytes& raw, const Bytes& prev, uint32_t bpp) {
    Bytes out(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // Neighbours are taken from the raw row, not from the filtered output. bpp is the distance
        // in whole bytes and is at least 1, even when several pixels share a byte.
        const int a = i >= bpp ? raw[i - bpp] : 0;
        // A row above that is not empty must be at least as long as raw.
        const int b = prev.empty() ? 0 : prev[i];
        const int c = (i >= bpp && !prev.empty()) ? prev[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            // The sum is formed in int, so 200 and 100 average to 150 instead of wrapping at 256
            // first.
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = PaethReference(a, b, c); break;
            // Type 0 predicts 0 and copies the row; a number above 4 is treated the same way.
            default: break;
        }
        // The difference is kept modulo 256, so 7 - 15 becomes 248, and adding 15 again gives 7.
        out[i] = uint8_t(raw[i] - predicted);
    }
    return out;
}

// The filtered scanline stream of an image; `filterOf(row index)` picks each row's filter.
template <class FilterOf>
Bytes Scanlines(const SImage& im, bool interlaced, FilterOf filterOf) {
    const uint32_t bpp = (BitsPerPixel(im) + 7) / 8;
    Bytes out;
    // The row index runs on across the passes, so a filter picked by row number does not restart
    // with each pass.
    size_t rowIndex = 0;
    auto emitPass = [&](const std::vector<std::vector<uint32_t>>& rows, const std::vector<uint32_t>& ys) {
        // prev is local to the call, which gives each pass a first row without a predecessor.
        Bytes prev;
        for (size_t r = 0; r < rows.size(); ++r) {
            const Bytes raw = PackRow(im, ys[r], rows[r]);
            const uint8_t type = filterOf(rowIndex++);
            out.push_back(type);
            const Bytes f = FilterReference(type, raw, prev, bpp);
            out.insert(out.end(), f.begin(), f.end());
            // The next row is predicted from the unfiltered bytes, as a decoder has only those
            // once it has restored this row.
            prev = raw;
        }
    };
    if (!interlaced) {
        std::vector<std::vector<uint32_t>> rows;
        std::vector<uint32_t> ys;
        std::vector<uint32_t> all(im.width);
        // A plain image is handled as one pass in which each row holds every column.
        for (uint32_t x = 0; x < im.width; ++x) all[x] = x;
        for (uint32_t y = 0; y < im.height; ++y) {
            rows.push_back(all);
            ys.push_back(y);
        }
        emitPass(rows, ys);
    } else {
        const SPassLayout layout = Adam7Layout(im.width, im.height);
        for (int p = 1; p <= 7; ++p) {
            // A pass without rows adds nothing to the stream, not even a filter byte.
            emitPass(layout.rows[p], layout.rowY[p]);
        }
    }
    return out;
}

inline Bytes Deflate(const Bytes& data, int level = 6) {
    // The bound is enough for any input of this length, and compress2 replaces size with the
    // length really used. A failure returns an empty vector.
    uLongf size = compressBound(data.size());
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), data.size(), level) != Z_OK) return {};
    out.resize(size);
    return out;
}

inline Bytes Inflate(const Bytes& data) {
    Bytes out;
    z_stream z{};
    inflateInit(&z);
    // The cast only satisfies zlib's pointer type; inflate does not write to its input.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    uint8_t piece[65536];
    int ret;
    // Runs until zlib reports the end of the stream or an error. A cut-off or damaged stream
    // yields the bytes decoded up to there, so callers notice it by the length or content.
    do {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        ret = inflate(&z, Z_NO_FLUSH);
        // Appended before the result is tested, since the call that ends the stream may still
        // deliver bytes.
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    } while (ret == Z_OK);
    inflateEnd(&z);
    return out;
}

inline Bytes Chunk(const std::string& type, const Bytes& data) {
    Bytes out;
    // The length counts the data alone, without type and CRC.
    AppendBE32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and then the data, but not the length. type must have four
    // characters.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));  // a null buffer resets it
    AppendBE32(out, static_cast<uint32_t>(crc));
    return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds the 13 data bytes: two 32-bit sizes and five single bytes. Depth comes before colour
// type, as in the file, while SImage and RandomImage name the type first.
inline Bytes IhdrData(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0) {
    Bytes d;
    AppendBE32(d, w);
    AppendBE32(d, h);
    d.push_back(depth);
    d.push_back(type);
    // The compression and filter methods, for which PNG defines only 0.
    d.push_back(0);
    d.push_back(0);
    d.push_back(interlace);
    return d;
}

inline Bytes Signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// A whole file for an image: signature, IHDR, PLTE, the extra chunks, one IDAT, IEND.
inline Bytes PngFile(const SImage& im, bool interlaced, const std::vector<Bytes>& extra = {}, uint8_t filter = 0) {
    Bytes f = Signature();
    // The flag becomes the interlace method, 0 for none and 1 for Adam7.
    Append(f, Chunk("IHDR", IhdrData(im.width, im.height, im.depth, im.type, interlaced)));
    if (im.type == 3) Append(f, Chunk("PLTE", im.palette));
    // The extras are complete chunks as Chunk builds them. They go in unchanged, after the palette
    // and before the image data.
    for (const Bytes& c : extra) Append(f, c);
    // Types 0 to 4 apply to all rows; 5 or more makes the rows cycle through the five types by
    // their index in the stream.
    const Bytes lines = Scanlines(im, interlaced, [&](size_t r) { return filter < 5 ? filter : uint8_t(r % 5); });
    Append(f, Chunk("IDAT", Deflate(lines)));
    Append(f, Chunk("IEND", {}));
    return f;
}

// What a reader must deliver for an image: the colour DIB's rows (bottom-up,
// stride-padded), its colour table, and the transparency rows for alpha types.
struct SExpectedDib {
    uint16_t bits = 0;
    uint32_t stride = 0;
    Bytes color;
    std::vector<RGBQUAD> table;
    Bytes alpha;
    uint32_t alphaStride = 0;
};

inline SExpectedDib ExpectedDib(const SImage& im) {
    SExpectedDib e;
    const bool rgb = im.type == 2 || im.type == 6;
    // DIBs have no 2-bit format here, so 2-bit samples are expected in 4-bit pixels, and 16-bit
    // grey in 8-bit ones.
    e.bits = rgb ? 24 : im.depth == 1 ? 1 : im.depth <= 4 ? 4 : 8;
    // Rows are padded to 4 bytes: 13 pixels of 24 bits are 312 bits, which takes 10 words or 40
    // bytes.
    e.stride = ((e.bits * im.width + 31) / 32) * 4;
    e.color.assign(size_t(e.stride) * im.height, 0);
    // A 16-bit sample keeps its high byte without rounding, so 0xABFF also gives 0xAB.
    auto high = [&](uint16_t v) { return uint8_t(im.depth == 16 ? v >> 8 : v); };
    for (uint32_t y = 0; y < im.height; ++y) {
        // The top image row is the last one in memory.
        uint8_t* row = e.color.data() + size_t(im.height - 1 - y) * e.stride;
        for (uint32_t x = 0; x < im.width; ++x) {
            if (rgb) {
                // PNG stores red, green, blue and the DIB blue, green, red, so channels 2, 1, 0
                // are taken in that order.
                row[3 * x] = high(im.At(x, y, 2));
                row[3 * x + 1] = high(im.At(x, y, 1));
                row[3 * x + 2] = high(im.At(x, y, 0));
            } else if (e.bits == 8) {
                row[x] = high(im.At(x, y, 0));
            } else if (e.bits == 4) {
                // Of the two pixels in a byte the left one has the high half.
                row[x / 2] |= uint8_t(im.At(x, y, 0) << (x % 2 ? 0 : 4));
            } else {
                row[x / 8] |= uint8_t(im.At(x, y, 0) << (7 - x % 8));
            }
        }
    }
    if (im.type == 0 || im.type == 4) {
        // Narrow grey gets one entry per sample value, 8- and 16-bit grey and grey with alpha 256.
        const uint32_t levels = im.type == 0 && im.depth < 8 ? 1u << im.depth : 256;
        for (uint32_t i = 0; i < levels; ++i) {
            // The levels spread evenly from black to white: for 2 bits they are 0, 85, 170 and
            // 255. A narrow sample therefore stays an index, and the table carries its brightness.
            const uint8_t v = uint8_t(i * 255 / (levels - 1));
            e.table.push_back({v, v, v, 0});
        }
    } else if (im.type == 3) {
        // The table has as many entries as the palette, which may be fewer than the depth allows.
        // RGBQUAD starts with blue, so each triple is reversed.
        for (size_t i = 0; i + 2 < im.palette.size(); i += 3)
            e.table.push_back({im.palette[i + 2], im.palette[i + 1], im.palette[i], 0});
    }
    if (im.type == 4 || im.type == 6) {
        e.alphaStride = (im.width + 3) / 4 * 4;
        e.alpha.assign(size_t(e.alphaStride) * im.height, 0);
        // Alpha is the last channel: 1 for grey with alpha and 3 for RGB with alpha.
        const int a = Channels(im.type) - 1;
        for (uint32_t y = 0; y < im.height; ++y)
            for (uint32_t x = 0; x < im.width; ++x)
                e.alpha[size_t(im.height - 1 - y) * e.alphaStride + x] = high(im.At(x, y, a));
    }
    return e;
}

// A packed DIB block as header, colour table and pixel bytes.
// The host asks for warnings and keeps those the decode report brings.
inline void CollectWarnings(kff_test::CTestHost& host, std::vector<uint32_t>& warnings) {
    host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [](SDecodeReport* r) {
                r->nWarningMode = 1;
                return CErrorAutoThrow();
            });
    // The handler refers to the caller's vector, which must outlive any decode that can still
    // report to this host. Each report replaces the one before.
    host.On(&tSFILECALLBACKS::lpfnPutDecodeReport, [&](SDecodeReport* r) {
                // At most 5 entries are copied, however many the report counts.
                warnings.assign(r->dwWarnings, r->dwWarnings + std::min<uint32_t>(r->nWarnings, 5));
                return CErrorAutoThrow();
            });
}

struct SDibContents {
    BITMAPINFOHEADER header{};
    std::vector<RGBQUAD> table;
    Bytes bits;
    bool valid = false;
};

// Copies everything out while the block is locked, so the result can be used after the DIB is
// gone. valid stays false for a null block or a failed lock.
inline SDibContents ReadDib(IBinAccessor* block) {
    SDibContents d;
    if (!block) return d;
    void* p = _QMM_GlobalLock(block, 0, 0, QMM_HERE);
    if (!p) return d;
    const size_t size = _QMM_GlobalSize(block);
    std::memcpy(&d.header, p, sizeof d.header);
    // The table length comes from the header field alone. A value of 0 means no table here, even
    // for an 8-bit DIB.
    const uint32_t colors = d.header.biClrUsed;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(static_cast<uint8_t*>(p) + 40);
    d.table.assign(table, table + colors);
    const size_t offset = 40 + 4 * size_t(colors);
    // The pixels are taken up to the end of the block and not from the header's size, so surplus
    // bytes in the block would show up in a comparison.
    if (offset <= size) d.bits.assign(static_cast<uint8_t*>(p) + offset, static_cast<uint8_t*>(p) + size);
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    d.valid = true;
    return d;
}

// One row of a scanline stream, unfiltered by the standard's rules.
struct SStreamRow {
    // y and xs come from the layout the caller asked for; the stream itself holds only the filter
    // byte and the row's bytes.
    uint32_t y = 0;
    std::vector<uint32_t> xs;
    uint8_t filter = 0;
    Bytes raw;
};

// Splits an inflated scanline stream into its rows; empty when it does not fit.
inline std::vector<SStreamRow> StreamRows(const Bytes& stream, uint32_t w, uint32_t h, uint32_t bitsPerPixel,
                                          bool interlaced) {
    std::vector<SStreamRow> rows;
    const uint32_t bpp = (bitsPerPixel + 7) / 8;
    // Shared by all passes, so each one continues where the last stopped, while prev starts afresh
    // in every call.
    size_t at = 0;
    auto pass = [&](const std::vector<std::vector<uint32_t>>& columns, const std::vector<uint32_t>& ys) {
        Bytes prev;
        for (size_t r = 0; r < columns.size(); ++r) {
            const size_t n = (bitsPerPixel * columns[r].size() + 7) / 8;
            // Checked before anything is read: the filter byte and the full row must both be
            // there.
            if (at + 1 + n > stream.size()) return false;
            SStreamRow row;
            row.y = ys[r];
            row.xs = columns[r];
            row.filter = stream[at];
            row.raw.assign(stream.begin() + at + 1, stream.begin() + at + 1 + n);
            at += 1 + n;
            for (size_t i = 0; i < n; ++i) {
                // The row is restored in place from left to right, so the byte bpp positions back
                // already has its raw value.
                const int a = i >= bpp ? row.raw[i - bpp] : 0;
                const int b = prev.empty() ? 0 : prev[i];
                const int c = (i >= bpp && !prev.empty()) ? prev[i - bpp] : 0;
                int predicted = 0;
                switch (row.filter) {
                    case 1: predicted = a; break;
                    case 2: predicted = b; break;
                    case 3: predicted = (a + b) / 2; break;
                    case 4: predicted = PaethReference(a, b, c); break;
                    // An unknown type leaves the bytes as they are; it stays visible to the caller
                    // in row.filter.
                    default: break;
                }
                row.raw[i] = uint8_t(row.raw[i] + predicted);
            }
            prev = row.raw;
            rows.push_back(row);
        }
        return true;
    };
    if (!interlaced) {
        std::vector<std::vector<uint32_t>> columns(h);
        std::vector<uint32_t> ys(h);
        for (uint32_t y = 0; y < h; ++y) {
            ys[y] = y;
            for (uint32_t x = 0; x < w; ++x) columns[y].push_back(x);
        }
        // One missing row discards those already split, so the caller gets either the complete
        // image or nothing.
        if (!pass(columns, ys)) return {};
    } else {
        const SPassLayout layout = Adam7Layout(w, h);
        for (int p = 1; p <= 7; ++p)
            if (!pass(layout.rows[p], layout.rowY[p])) return {};
    }
    // Bytes left over after the last row are not reported. A test that cares must add up the row
    // sizes, with one filter byte for each.
    return rows;
}

// A packed DIB in a memory-manager block: 40-byte header, table, rows as given.
inline QmmHandle MakeDib(int32_t width, int32_t height, uint16_t bits, const std::vector<RGBQUAD>& table,
                         const Bytes& rows, uint32_t colorsUsed) {
    // The block is exactly as large as its three parts.
    QmmHandle block = _QMM_GlobalAlloc(GHND, 40 + 4 * table.size() + rows.size(), QMM_HERE);
    uint8_t* p = static_cast<uint8_t*>(_QMM_GlobalLock(block, 0, 0, QMM_HERE));
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    // The rows must arrive padded and bottom-up, as they are copied without a change and their
    // total length becomes the image size.
    h.biSizeImage = static_cast<DWORD>(rows.size());
    // Stored as passed and independent of the table's real length, so the caller has to keep the
    // two in step.
    h.biClrUsed = colorsUsed;
    std::memcpy(p, &h, 40);
    if (!table.empty()) std::memcpy(p + 40, table.data(), 4 * table.size());
    if (!rows.empty()) std::memcpy(p + 40 + 4 * table.size(), rows.data(), rows.size());
    _QMM_GlobalUnlock(block, 0, 0, QMM_HERE);
    return block;
}

// Entry i is the grey level i, so an 8-bit pixel value is its own brightness.
inline std::vector<RGBQUAD> GreyTable() {
    std::vector<RGBQUAD> t(256);
    for (int i = 0; i < 256; ++i) t[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    return t;
}

// A transparency DIB: 8-bit with its grey table.
inline QmmHandle MakeAlphaDib(int32_t width, int32_t height, const Bytes& rows) {
    // For a width of 10 the rows need 12 bytes each.
    return MakeDib(width, height, 8, GreyTable(), rows, 256);
}

// A file in memory that can be written, read back and sought.
class CVectorFile : public vcQFile {
public:
    void Open(OpenReason reason) override {
        m_eReason = reason;
        m_nPos = 0;
        // Only opening for writing discards the contents. With any other mode the earlier bytes
        // remain and can be read back from the start.
        if (reason == eOpenWrite) m_data.clear();
        ++m_nOpens;
    }
    void Write(void* const buffer, uint32_t count) override {
        if (m_eReason == eNotOpen || m_eReason == eOpenRead) ThrowQuorError(eErrFileWrite);
        // Tested before the counter moves: with a limit of 2, two writes succeed and every later
        // one throws. A negative limit turns this off.
        if (m_nFailWritesAfter >= 0 && m_nWrites >= m_nFailWritesAfter) ThrowQuorError(eErrFileWrite);
        ++m_nWrites;
        // Grows the data only when the write ends past it, so rewriting a field in the middle
        // keeps what follows. After a seek beyond the end the gap is filled with zeros.
        if (m_nPos + count > m_data.size()) m_data.resize(m_nPos + count);
        std::memcpy(m_data.data() + m_nPos, buffer, count);
        m_nPos += count;
    }
    void Flush() override {}
    uint32_t Read(void* buffer, uint32_t count, bool exact) override {
        // A position past the end counts as nothing left instead of wrapping below 0.
        const size_t left = m_nPos < m_data.size() ? m_data.size() - m_nPos : 0;
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left, count));
        // An exact read that comes up short throws before the buffer or the position is touched;
        // otherwise the caller gets the shorter count.
        if (exact && n < count) ThrowQuorError(eErrFileRead);
        if (n) std::memcpy(buffer, m_data.data() + m_nPos, n);
        m_nPos += n;
        return n;
    }
    void Close() override {
        // The data survives closing, so a test can inspect m_data afterwards.
        m_eReason = eNotOpen;
        ++m_nCloses;
    }
    void Delete() override {
        m_eReason = eNotOpen;
        m_data.clear();
        m_bDeleted = true;
    }
    uint32_t GetFileSize() const override { return static_cast<uint32_t>(m_data.size()); }
    uint32_t Seek(int32_t offset, OriginForSeek origin) override {
        // Any origin other than begin and current counts from the end. The 64-bit sum lets a
        // negative target be recognised before it is turned into an unsigned position.
        const int64_t base = origin == eSeekBegin ? 0 : origin == eSeekCurrent ? int64_t(m_nPos) : int64_t(m_data.size());
        if (base + offset < 0) ThrowQuorError(eErrFileSeek);
        m_nPos = static_cast<size_t>(base + offset);
        return static_cast<uint32_t>(m_nPos);
    }
    const char* GetFilePathname() const override { return "memory"; }

    Bytes m_data;
    size_t m_nPos = 0;
    OpenReason m_eReason = eNotOpen;
    int m_nOpens = 0;
    int m_nCloses = 0;
    bool m_bDeleted = false;
    int m_nFailWritesAfter = -1;  // the writes after this many fail with 203
    // Counts successful writes since construction; Open does not reset it.
    int m_nWrites = 0;
};

// Runs the chunk loop of the reader over a whole file, image wanted.
inline QuorErrorCode ReadChunks(const Bytes& png, SPngState& state) {
    kff_test::CBytesFile file(png);
    file.Open(vcQFile::eOpenRead);
    uint8_t signature[8];
    // The signature is only skipped, not compared, because the chunk loop expects to start right
    // behind it.
    if (file.Read(signature, 8, false) != 8) return eErrFileRead;
    // Asks for the picture and for its alpha, so the DIBs appear in the caller's state, where the
    // tests read them.
    state.bWantImage = state.bKeepAlpha = 1;
    return PngReadChunks(&file, state).GetCode();
}

}  // namespace png_test
