// Bitmaps, pixel maps, direct pixels and pixel patterns onto the canvas, and
// the colour hash that counts the finished canvas's colours.
#include <algorithm>
#include <cstring>

#include "framework/pixels/PackBits.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "platform/progress/StatusControl.h"
#include "raster/pict/pictr.h"

namespace pict_reader {
namespace {

// bounds fixes the number and width of the rows, pixelSize how UnpackRows expands them, and a
// cmpCount of 4 tells DirectBitsOpcode that a plane precedes red, green and blue.
struct SPixMapHeader {
    SRect bounds;
    uint16_t packType = 0;
    uint16_t pixelType = 0, pixelSize = 0, cmpCount = 0, cmpSize = 0;
};

// The high word is the whole part and the low word counts 65536ths: 0x00488000 gives 72 + 32768 /
// 65536 = 72.5.
double Fixed16(uint32_t v) { return double(v >> 16) + double(v & 0xFFFF) / 65536.0; }

// Edges are read as signed 16-bit words, so the difference fits 32 bits. It is negative for an
// inverted rectangle, which is why callers clamp it or test it before using it as a size.
int32_t Width(const SRect& r) { return r.right - r.left; }
int32_t Height(const SRect& r) { return r.bottom - r.top; }

// Result information of a bitmap opcode; with only the attributes wanted, the decode ends here.
void KnowResult(SPictContext& ctx, uint32_t bits) {
    ctx.nBitCount = bits;
    // The remainder keeps the shift defined whatever pixel size the record names; 24 bits give
    // 16777216.
    ctx.nColors = 1u << (bits % 32);
    // Multiplied in 64 bits before narrowing, from the size of the canvas and not of the bitmap,
    // and without row padding: 10 by 3 pixels at 1 bit give 30 / 8 = 3 bytes.
    ctx.nImageSize = static_cast<uint32_t>(uint64_t(bits) * ctx.nHeight * ctx.nWidth / 8);
    if (ctx.bAttributesOnly) throw SPictAttributesKnown{};
}

// The caller has already read rowBytes, which the record stores before the bounds. With
// checkIndexed the map must be chunky indexed data, or the decode is refused.
SPixMapHeader ReadPixMapHeader(CPictInput& in, SPictContext& ctx, bool checkIndexed) {
    SPixMapHeader h;
    h.bounds = in.Rect();
    in.U16();  // pmVersion
    h.packType = in.U16();
    in.U32();  // packSize
    // Each map overwrites the resolution, so FinishPicture writes that of the last map read into
    // the DIB header.
    ctx.dResolutionX = Fixed16(in.U32());
    ctx.dResolutionY = Fixed16(in.U32());
    h.pixelType = in.U16();
    h.pixelSize = in.U16();
    h.cmpCount = in.U16();
    h.cmpSize = in.U16();
    // Passing these bytes leaves the input at the colour table of an indexed map, or at the source
    // rectangle of a direct one.
    in.Skip(12);
    if (!checkIndexed) return h;
    // This comes before the checks below, so an attributes-only decode ends here even for a map
    // they would refuse.
    KnowResult(ctx, h.pixelSize == 32 ? 24 : h.pixelSize);
    if (h.pixelType != 0 || h.cmpCount != 1 || h.cmpSize != h.pixelSize) ThrowQuorError(eErrNotSupported);
    // Indexed maps hold at most 8 bits per pixel; wider ones are not indexed data.
    if (h.pixelSize != 1 && h.pixelSize != 2 && h.pixelSize != 4 && h.pixelSize != 8) ThrowQuorError(eErrNotSupported);
    return h;
}

// Entries the table does not set, and pixel values past its end, are black.
std::vector<SRgbColor> ReadColorTable(CPictInput& in) {
    in.U32();  // seed
    const uint16_t flags = in.U16();
    // The stored number is one less than the count: 255 stands for 256 entries. Held in 32 bits,
    // 65535 + 1 does not wrap to 0.
    const uint32_t size = in.U16();
    RequireFileHolds(uint64_t(size + 1) * 8, in.Left());
    std::vector<SRgbColor> table(size + 1, kBlack);
    for (uint32_t i = 0; i <= size; ++i) {
        const uint16_t value = in.U16();
        SRgbColor c;
        c.red = in.U16();
        c.green = in.U16();
        c.blue = in.U16();
        // With the top flag bit set the entries fill the table in order and their value words are
        // ignored. Otherwise the value names the slot, and a later entry for the same slot
        // replaces the earlier one.
        const uint32_t index = (flags & 0x8000) ? i : value;
        if (index > size) ThrowQuorError(eErrNotSupported);
        table[index] = c;
    }
    return table;
}

void SkipRegion(CPictInput& in) {
    const uint16_t size = in.U16();
    // The size word counts its own 2 bytes, so a region of size 10 has 8 more to pass; a size
    // below 2 would make the subtraction wrap.
    if (size < 2) throw SPictDamaged{};
    in.Skip(size - 2u);
}

// Rows lie end to end, stride bytes apart. Indexed pixels of any size take one byte each here,
// 16-bit pixels two, and 32-bit rows hold whole colour planes one after another.
struct SRows {
    std::vector<uint8_t> bytes;
    size_t stride = 0;
};

// Reads the rows of a bitmap or pixel map: unpacked when the stored rowBytes is
// below 8 (or the opcode stores them so), else packed with a byte count before each row.
// `storedRowBytes` is the record's own rowBytes: above 250, the byte counts are words.
SRows UnpackRows(CPictInput& in, SPictContext& ctx, const SRect& bounds, uint32_t rowBytes, uint32_t pixelSize,
                 size_t rowLength, bool unpacked, uint32_t storedRowBytes) {
    const int32_t height = Height(bounds);
    // Only inverted bounds are damage; a height or width of zero passes and ends in nothing drawn.
    if (height < 0 || Width(bounds) < 0) throw SPictDamaged{};
    // The top bit marks a pixel map and is not part of the length: 0x8040 means 64 bytes.
    if (pixelSize <= 8) rowBytes &= 0x7FFF;
    // DirectBitsOpcode passes 0 to have the computed row length used.
    if (rowBytes == 0) rowBytes = static_cast<uint32_t>(rowLength);
    const uint32_t unit = pixelSize == 16 ? 2 : 1;
    unpacked = unpacked || storedRowBytes < 8;
    SRows rows;
    // Short rows may expand to more pixels than the width: 4 bytes of 1-bit pixels give 32 where
    // the bounds may ask for 27, and the stride is then 32.
    rows.stride = std::max<size_t>(rowLength, rowBytes < 8 ? size_t(rowBytes) * 8 : 0);
    uint64_t total;
    if (!CheckedMul(rows.stride, uint64_t(height), &total)) throw SPictDamaged{};
    // Packed rows of a few bytes each may stand for long rows, but not for more than the code can hold.
    if (unpacked) {
        uint64_t stored;
        if (!CheckedMul(rowBytes, uint64_t(height), &stored)) throw SPictDamaged{};
        RequireFileHolds(stored, in.Left());
    } else if (!FileJustifies(total, in.Left(), kMaxBytesPerCodeByte)) {
        throw SPictDamaged{};
    }
    // Rows start as zeros, so a row whose code yields too few bytes keeps zeros at its end.
    rows.bytes.assign(static_cast<size_t>(total), 0);
    // Packed code can be longer than the row it stands for, hence 100 spare bytes; the count test
    // below holds each row to this buffer.
    std::vector<uint8_t> code(rowBytes + 100);
    std::vector<uint8_t> line(rowBytes);
    // A map of 1000 rows looks at the progress every 40 rows, one of fewer than 50 at every row.
    const int32_t step = std::max(height / 25, 1);
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* row = rows.bytes.data() + size_t(r) * rows.stride;
        size_t decoded;
        if (unpacked) {
            in.Read(line.data(), rowBytes);
            decoded = rowBytes;
        } else {
            if (r % step == 0 && ctx.pStatus && ctx.pStatus->m_bReport) {
                const int percent = static_cast<int>(int64_t(r) * 100 / height);
                // nLastPercent is shared with Tick and with earlier bitmaps of the picture, so a
                // new bitmap starting again at 0 does not move the progress back.
                if (percent > ctx.nLastPercent) {
                    ctx.nLastPercent = percent;
                    if (ctx.pStatus->SetProgress(percent)) ThrowQuorError(eErrUserAbort);
                }
            }
            const uint32_t count = storedRowBytes > 250 ? in.U16() : in.U8();
            if (count > rowBytes + 100) ThrowQuorError(eErrNotSupported);
            in.Read(code.data(), count);
            decoded = UnpackRow(code.data(), count, unit, line.data(), line.size());
        }
        // The line buffer is not cleared between rows; passing only the decoded length keeps the
        // previous row's bytes out of this one.
        const std::vector<uint8_t> pixels = ExpandPixels(pixelSize, line.data(), decoded);
        // Padding at the end of a stored row expands too, and is cut here: a width of 100 at 1 bit
        // in 14 bytes gives 112 pixels, of which 100 are kept.
        if (!pixels.empty() && rows.stride) std::memcpy(row, pixels.data(), std::min(pixels.size(), rows.stride));
    }
    return rows;
}

// The direct values equal their pixel sizes, so DirectBitsOpcode can pass pixelSize as the class.
// ExpandPixels has already brought 1, 2 and 4 bits to one byte, so eIndexed serves them all.
enum EPixelClass { eIndexed = 8, eDirect16 = 16, eDirect32 = 32 };

void CopyToCanvas(SPictContext& ctx, const SRect& source, const SRect& bounds, const SRows& rows, int pixelClass,
                  const SRect& destination, const std::vector<SRgbColor>* table, uint16_t mode) {
    // The rows have been read by now, so leaving here drops the drawing without losing the place
    // in the stream.
    if (ctx.bTextAnnotation) return;
    const SRect s = Intersect(source, bounds);
    const SRect d = Intersect(destination, ctx.frame);
    // The error is only noted, not thrown: InterpretPicture stops after this opcode and DecodeBody
    // throws it.
    if (Width(s) != Width(d) || Height(s) != Height(d)) {
        // Pictures are never scaled.
        ctx.ePending = eErrPictScaledBitmap;
        return;
    }
    if (Width(d) <= 0 || Height(d) <= 0) return;
    const size_t planeWidth = size_t(Width(bounds));
    // A row of four planes starts with the alpha plane, which is stepped over: for a width of 10,
    // red starts at 10, green at 20 and blue at 30.
    const size_t alpha = ctx.bAlphaPlane ? planeWidth : 0;
    // Bit 64 is cleared before the lookup, so mode 64 copies plainly just as mode 0 does.
    const uint16_t plainMode = static_cast<uint16_t>(mode & ~64);
    const TransferFn transfer = TransferForMode(plainMode);
    for (int32_t y = 0; y < Height(d); ++y) {
        // Row 0 of the data belongs to bounds.top: with bounds.top 10 and a clipped source top of
        // 12, drawing starts at row 2. The source was cut to the bounds, so the offset is not
        // negative.
        const uint8_t* row = rows.bytes.data() + size_t(s.top - bounds.top + y) * rows.stride;
        size_t canvas = ctx.At(d.left, d.top + y);
        for (int32_t x = 0; x < Width(d); ++x, ++canvas) {
            const size_t sx = size_t(s.left - bounds.left + x);
            SRgbColor c;
            if (pixelClass == eIndexed) {
                const uint8_t v = row[sx];
                c = v < table->size() ? (*table)[v] : kBlack;
            } else if (pixelClass == eDirect16) {
                const uint32_t p = LoadBE16(row + 2 * sx);
                // Five bits move to the top of a 16-bit component, with the low bits left zero: 31
                // becomes 0xF800, which FinishPicture turns into 248. The pixel's top bit is
                // ignored.
                c.red = static_cast<uint16_t>(((p >> 10) & 31) << 11);
                c.green = static_cast<uint16_t>(((p >> 5) & 31) << 11);
                c.blue = static_cast<uint16_t>((p & 31) << 11);
            } else {
                c.red = static_cast<uint16_t>(row[alpha + sx] << 8);
                c.green = static_cast<uint16_t>(row[alpha + planeWidth + sx] << 8);
                c.blue = static_cast<uint16_t>(row[alpha + 2 * planeWidth + sx] << 8);
            }
            if (plainMode == 0) {
                ctx.SetPixel(canvas, c);
            } else {
                // The transfer function combines the source with the colour already on the canvas,
                // so that colour must be loaded into out first.
                SRgbColor out = ctx.Pixel(canvas);
                transfer(c, out, ctx);
                ctx.SetPixel(canvas, out);
            }
        }
    }
}

const std::vector<SRgbColor>& BitmapTable() {
    // In a one-bit bitmap 0 is white and 1 is black. The table is static because callers keep a
    // reference to it.
    static const std::vector<SRgbColor> table = {kWhite, kBlack};
    return table;
}

}  // namespace

// Returns the bytes written, which may be fewer than capacity when the code runs out. The unit is
// 2 for 16-bit pixels, whose runs repeat whole pixels, and 1 for the rest.
size_t UnpackRow(const uint8_t* code, size_t length, uint32_t unit, uint8_t* out, size_t capacity) {
    SPackBitsRow row{out, static_cast<uint32_t>(capacity)};
    // The header 0x80 repeats 129 times (it is no operation elsewhere); the
    // byte count bounds the row's code, so a packet it cuts off keeps its whole units.
    if (unit == 2)
        DecodePackBits<PackBitsRun129(2)>(code, static_cast<uint32_t>(length), row, true);
    else
        DecodePackBits<PackBitsRun129(1)>(code, static_cast<uint32_t>(length), row, true);
    return row.dwDone;
}

std::vector<uint8_t> ExpandPixels(uint32_t pixelSize, const uint8_t* bytes, size_t count) {
    if (pixelSize == 8 || pixelSize == 16 || pixelSize == 32) return std::vector<uint8_t>(bytes, bytes + count);
    if (pixelSize != 1 && pixelSize != 2 && pixelSize != 4) ThrowQuorError(eErrNotSupported);
    // The leftmost pixel sits in the highest bits: at 2 bits, 0xB4 is 10 11 01 00 and gives 2, 3,
    // 1, 0.
    const uint32_t per = 8 / pixelSize, mask = (1u << pixelSize) - 1;
    std::vector<uint8_t> out(count * per);
    for (size_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < per; ++k)
            out[i * per + k] = static_cast<uint8_t>((bytes[i] >> (8 - pixelSize * (k + 1))) & mask);
    return out;
}

void BitsOpcode(uint16_t opcode, CPictInput& in, SPictContext& ctx) {
    const bool region = opcode == 0x91 || opcode == 0x99;
    // BitsRect and BitsRgn store their rows as they are.
    const bool unpacked = opcode == 0x90 || opcode == 0x91;
    const uint16_t rowBytes = in.U16();
    // The top bit of rowBytes tells the two records apart: clear means a one-bit bitmap, with
    // neither pixel map header nor colour table.
    if (!(rowBytes & 0x8000)) {
        // A plain bitmap states no resolution, so 72 per inch is set for both axes.
        ctx.dResolutionX = ctx.dResolutionY = 72.0;
        const SRect bounds = in.Rect();
        const SRect source = in.Rect();
        const SRect destination = in.Rect();
        KnowResult(ctx, 1);
        const uint16_t mode = in.U16();
        if (region) SkipRegion(in);
        const SRows rows = UnpackRows(in, ctx, bounds, rowBytes, 1, size_t(std::max(Width(bounds), 0)), unpacked, rowBytes);
        CopyToCanvas(ctx, source, bounds, rows, eIndexed, destination, &BitmapTable(), mode);
        return;
    }
    const SPixMapHeader h = ReadPixMapHeader(in, ctx, true);
    const std::vector<SRgbColor> table = ReadColorTable(in);
    const SRect source = in.Rect();
    const SRect destination = in.Rect();
    const uint16_t mode = in.U16();
    // The region lies between the mode and the rows and must be passed, or its bytes would be
    // taken for pixel data.
    if (region) SkipRegion(in);
    const SRows rows =
        UnpackRows(in, ctx, h.bounds, rowBytes, h.pixelSize, size_t(std::max(Width(h.bounds), 0)), unpacked,
                   rowBytes & 0x7FFFu);
    CopyToCanvas(ctx, source, h.bounds, rows, eIndexed, destination, &table, mode);
}

void DirectBitsOpcode(uint16_t opcode, CPictInput& in, SPictContext& ctx) {
    in.Skip(4);  // base address
    // The row length below stands for rowBytes; the stored value only says how wide the byte counts are.
    const uint32_t storedRowBytes = in.U16() & 0x7FFFu;
    const SPixMapHeader h = ReadPixMapHeader(in, ctx, false);
    KnowResult(ctx, h.pixelSize == 32 ? 24 : h.pixelSize);
    const size_t width = size_t(std::max(Width(h.bounds), 0));
    size_t rowLength = width;
    if (h.pixelSize == 16) rowLength = 2 * width;
    if (h.pixelSize == 32) {
        ctx.bAlphaPlane = h.cmpCount == 4;
        // Counts bytes for whole planes: a width of 100 gives 400 with an alpha plane, 300
        // without.
        rowLength = (ctx.bAlphaPlane ? 4 : 3) * width;
    }
    if (rowLength > 0xFFFF) throw SPictDamaged{};
    const SRect source = in.Rect();
    const SRect destination = in.Rect();
    const uint16_t mode = in.U16();
    // DirectBitsRgn: the same record with a mask region after the mode.
    if (opcode == 0x9B) SkipRegion(in);
    // Rows shorter than 8 bytes are stored as they are, 32-bit pixels then as x, red, green, blue.
    if (storedRowBytes < 8 && h.pixelSize == 32) {
        // A pixel size of 8 makes UnpackRows hand the bytes over unchanged, still interleaved. The
        // loop below sorts them into the planes CopyToCanvas expects.
        SRows rows = UnpackRows(in, ctx, h.bounds, storedRowBytes, 8, 4 * width, true, storedRowBytes);
        std::vector<uint8_t> planes(rows.bytes.size(), 0);
        // With a width and stride of zero there are no bytes either, so the loop ends at once.
        for (size_t r = 0; r * rows.stride < rows.bytes.size(); ++r) {
            const uint8_t* src = rows.bytes.data() + r * rows.stride;
            uint8_t* dst = planes.data() + r * rows.stride;
            for (size_t x = 0; x < width; ++x)
                for (size_t c = 0; c < 3; ++c) dst[c * width + x] = src[4 * x + 1 + c];
        }
        rows.bytes.swap(planes);
        // The planes built here begin with red, whatever cmpCount said; a flag left set would
        // shift every component by one plane.
        ctx.bAlphaPlane = false;
        return CopyToCanvas(ctx, source, h.bounds, rows, eDirect32, destination, nullptr, mode);
    }
    const SRows rows = UnpackRows(in, ctx, h.bounds, 0, h.pixelSize, rowLength, storedRowBytes < 8, storedRowBytes);
    if (h.pixelSize == 16 || h.pixelSize == 32)
        CopyToCanvas(ctx, source, h.bounds, rows, h.pixelSize, destination, nullptr, mode);
}

// The pattern is read only to keep the place in the stream; neither table nor rows are kept. An
// attributes-only decode can still end in ReadPixMapHeader.
void PixPatOpcode(CPictInput& in, SPictContext& ctx) {
    const uint16_t type = in.U16();
    in.Skip(8);
    // Type 2 carries just three 16-bit colour components after the 8 bytes already skipped.
    if (type == 2) return in.Skip(6);
    if (type != 1) ThrowQuorError(eErrNotSupported);
    const uint16_t rowBytes = in.U16();
    const SPixMapHeader h = ReadPixMapHeader(in, ctx, true);
    ReadColorTable(in);
    UnpackRows(in, ctx, h.bounds, rowBytes, h.pixelSize, size_t(std::max(Width(h.bounds), 0)), false,
               rowBytes & 0x7FFFu);
}

uint32_t ColorHash(uint8_t red, uint8_t green, uint8_t blue) {
    // The largest sum, 255 * (33023 + 30013 + 27011) = 22961985, fits 32 bits.
    return (uint32_t(red) * 33023u + uint32_t(green) * 30013u + uint32_t(blue) * 27011u) % kHashBuckets;
}

// Returns false at the first colour beyond the limit and then leaves *out as it was; exactly limit
// colours still succeed.
bool CollectColors(const uint8_t* red, const uint8_t* green, const uint8_t* blue, size_t pixels, uint32_t limit,
                   std::vector<SColorEntry>* out) {
    // Nodes link by index and not by pointer, so the chains do not depend on where the vector lies
    // in memory; -1 ends a chain.
    struct SNode {
        SColorEntry color;
        int32_t next;
    };
    std::vector<int32_t> heads(kHashBuckets, -1);
    std::vector<SNode> nodes;
    nodes.reserve(limit);
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t bucket = ColorHash(red[i], green[i], blue[i]);
        int32_t n = heads[bucket];
        while (n >= 0 && !(nodes[n].color.red == red[i] && nodes[n].color.green == green[i] &&
                           nodes[n].color.blue == blue[i]))
            n = nodes[n].next;
        if (n >= 0) {
            ++nodes[n].color.count;
            continue;
        }
        if (nodes.size() == limit) return false;
        // A new colour goes to the head of its chain, before those already there.
        nodes.push_back({{red[i], green[i], blue[i], 1}, heads[bucket]});
        heads[bucket] = static_cast<int32_t>(nodes.size() - 1);
    }
    out->clear();
    // The result is ordered by bucket, newest first within one, not by first appearance.
    // FinishPicture uses the positions as pixel values, so palette and index must come from the
    // same list.
    for (uint32_t b = 0; b < kHashBuckets; ++b)
        for (int32_t n = heads[b]; n >= 0; n = nodes[n].next) out->push_back(nodes[n].color);
    return true;
}

CColorIndex::CColorIndex(const std::vector<SColorEntry>& colors) : m_heads(kHashBuckets, -1) {
    for (uint32_t i = 0; i < colors.size(); ++i) {
        const SColorEntry& c = colors[i];
        // Each colour may stand once, else its index would be ambiguous. Lists from CollectColors
        // meet this, since it counts repeats in one node.
        if (Lookup(c.red, c.green, c.blue) >= 0) ThrowQuorError(eErrNotSupported);
        const uint32_t bucket = ColorHash(c.red, c.green, c.blue);
        m_nodes.push_back({c.red, c.green, c.blue, i, m_heads[bucket]});
        m_heads[bucket] = static_cast<int32_t>(m_nodes.size() - 1);
    }
}

// Returns the colour's position in the list given to the constructor, or -1 when it is not there.
int32_t CColorIndex::Lookup(uint8_t red, uint8_t green, uint8_t blue) const {
    for (int32_t n = m_heads[ColorHash(red, green, blue)]; n >= 0; n = m_nodes[n].next)
        if (m_nodes[n].red == red && m_nodes[n].green == green && m_nodes[n].blue == blue)
            return static_cast<int32_t>(m_nodes[n].value);
    return -1;
}

}  // namespace pict_reader
