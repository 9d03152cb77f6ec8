// The drawing state opcodes, the transfer modes and the few vector operations
// the reader draws itself: lines, framed and painted rectangles, painted polygons.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/limits/CheckedSize.h"
#include "raster/pict/pictr.h"

namespace pict_reader {
namespace {

// Wraps at 65536: 0xFFFF + 2 gives 1.
uint16_t Add16(uint16_t a, uint16_t b) { return static_cast<uint16_t>(a + b); }
uint16_t Sub16(uint16_t a, uint16_t b) { return static_cast<uint16_t>(a - b); }

// Calls op with the destination value first, then the source, then the channel's index, which
// Channel uses to find the matching part of opColor.
template <class Op>
void EachChannel(const SRgbColor& s, SRgbColor& d, Op op) {
    d.red = op(d.red, s.red, 0);
    d.green = op(d.green, s.green, 1);
    d.blue = op(d.blue, s.blue, 2);
}

uint16_t Channel(const SRgbColor& c, int i) { return i == 0 ? c.red : i == 1 ? c.green : c.blue; }

// Whatever is not exactly black becomes background, whereas the modes below that test for black or
// white leave the destination alone for other colours.
void SrcCopy(const SRgbColor& s, SRgbColor& d, const SPictContext& c) { d = s == kBlack ? c.foreground : c.background; }
void SrcOr(const SRgbColor& s, SRgbColor& d, const SPictContext& c) {
    if (s == kBlack) d = c.foreground;
}
// Black inverts the destination and white leaves it, since the source is complemented first;
// NotSrcXor does the reverse.
void SrcXor(const SRgbColor& s, SRgbColor& d, const SPictContext&) {
    EachChannel(s, d, [](uint16_t dv, uint16_t sv, int) { return static_cast<uint16_t>(dv ^ static_cast<uint16_t>(~sv)); });
}
void SrcBic(const SRgbColor& s, SRgbColor& d, const SPictContext& c) {
    if (s == kBlack) d = c.background;
}
void NotSrcCopy(const SRgbColor& s, SRgbColor& d, const SPictContext& c) {
    if (s == kWhite)
        d = c.foreground;
    else if (s == kBlack)
        d = c.background;
}
void NotSrcOr(const SRgbColor& s, SRgbColor& d, const SPictContext& c) {
    if (s == kWhite) d = c.foreground;
}
void NotSrcXor(const SRgbColor& s, SRgbColor& d, const SPictContext&) {
    EachChannel(s, d, [](uint16_t dv, uint16_t sv, int) { return static_cast<uint16_t>(dv ^ sv); });
}
void NotSrcBic(const SRgbColor& s, SRgbColor& d, const SPictContext& c) {
    if (s == kWhite) d = c.background;
}
// opColor is the source's weight per channel out of 65536. At 0x8000, a source of 65535 over 0
// gives 32767, as both terms round down. The largest product, 65536 * 65535, still fits in 32
// unsigned bits.
void Blend(const SRgbColor& s, SRgbColor& d, const SPictContext& c) {
    EachChannel(s, d, [&](uint16_t dv, uint16_t sv, int i) {
        const uint32_t w = Channel(c.opColor, i);
        return static_cast<uint16_t>(((65536 - w) * dv) / 65536 + (w * sv) / 65536);
    });
}
// opColor is the ceiling. The sum is formed in 32 bits so that an overflow is seen: 40000 + 40000
// with a pin of 60000 gives 60000, not a wrapped 14464.
void AddPin(const SRgbColor& s, SRgbColor& d, const SPictContext& c) {
    EachChannel(s, d, [&](uint16_t dv, uint16_t sv, int i) {
        const uint32_t sum = uint32_t(dv) + sv;
        const uint16_t pin = Channel(c.opColor, i);
        return sum > pin ? pin : static_cast<uint16_t>(sum);
    });
}
void AddOver(const SRgbColor& s, SRgbColor& d, const SPictContext&) {
    EachChannel(s, d, [](uint16_t dv, uint16_t sv, int) { return Add16(dv, sv); });
}
// opColor is the floor. The difference is signed, so 100 - 300 falls below even a pin of 0 and
// gives 0 instead of wrapping.
void SubPin(const SRgbColor& s, SRgbColor& d, const SPictContext& c) {
    EachChannel(s, d, [&](uint16_t dv, uint16_t sv, int i) {
        const int32_t diff = int32_t(dv) - sv;
        const uint16_t pin = Channel(c.opColor, i);
        return diff < int32_t(pin) ? pin : static_cast<uint16_t>(diff);
    });
}
void Transparent(const SRgbColor& s, SRgbColor& d, const SPictContext& c) {
    if (!(s == c.background)) d = s;
}
void AddMax(const SRgbColor& s, SRgbColor& d, const SPictContext&) {
    EachChannel(s, d, [](uint16_t dv, uint16_t sv, int) { return std::max(dv, sv); });
}
void SubOver(const SRgbColor& s, SRgbColor& d, const SPictContext&) {
    EachChannel(s, d, [](uint16_t dv, uint16_t sv, int) { return Sub16(dv, sv); });
}
void AdMin(const SRgbColor& s, SRgbColor& d, const SPictContext&) {
    EachChannel(s, d, [](uint16_t dv, uint16_t sv, int) { return std::min(dv, sv); });
}

// Brings a moved pen position back into the signed 16-bit range of stored coordinates: 32767 + 1
// becomes -32768.
int32_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

SRgbColor ReadColor(CPictInput& in) {
    SRgbColor c;
    c.red = in.U16();
    c.green = in.U16();
    c.blue = in.U16();
    return c;
}

// A point as stored: vertical first.
std::pair<int32_t, int32_t> ReadPoint(CPictInput& in) {
    const int32_t v = in.I16();
    const int32_t h = in.I16();
    return {h, v};
}

// A record whose u16 size counts itself; what follows the size.
uint32_t SizedRecordRest(CPictInput& in) {
    const uint16_t size = in.U16();
    // A smaller size could not count itself, and the unsigned subtraction below would wrap to a
    // huge length.
    if (size < 2) throw SPictDamaged{};
    return size - 2u;
}

// Each branch takes what it skips off size, so the last Skip ends at the end of the record. A
// short comment comes with size 0: it can end a text annotation but not begin one.
void Comment(CPictInput& in, SPictContext& ctx, uint16_t kind, uint32_t size) {
    constexpr uint16_t kTextBegin = 150, kTextEnd = 151, kTextCenter = 154;
    if (kind == kTextBegin && size >= 6) {
        in.Skip(5);
        size -= 5;
        ctx.bTextAnnotation = true;
    } else if (kind == kTextEnd) {
        ctx.bTextAnnotation = false;
    } else if (kind == kTextCenter && size >= 8) {
        in.Skip(8);
        size -= 8;
    }
    in.Skip(size);
}

void PaintPoly(CPictInput& in, SPictContext& ctx) {
    const uint16_t size = in.U16();
    // The size covers its own 2 bytes and the 8 of the bounding box. A size of 24 leaves 14 bytes:
    // 3 points and 2 bytes over.
    if (size < 10) throw SPictDamaged{};
    in.Rect();  // bounding box, not used
    const uint32_t count = (size - 10u) / 4;
    // Checked before the vector is allocated, so a count the input cannot back costs no memory.
    RequireFileHolds(uint64_t(count) * 4, in.Left());
    std::vector<std::pair<int32_t, int32_t>> points(count);
    for (auto& p : points) p = ReadPoint(in);
    // A size that is not a whole number of points leaves bytes over; they belong to this record.
    in.Skip((size - 10u) % 4);
    FillPolygon(ctx, points);
}

}  // namespace

// Mode 0 and unknown modes fall back to SrcCopy, so the result is never null.
TransferFn TransferForMode(uint16_t mode) {
    switch (mode) {
        case 1: return &SrcOr;
        case 2: return &SrcXor;
        case 3: return &SrcBic;
        case 4: return &NotSrcCopy;
        case 5: return &NotSrcOr;
        case 6: return &NotSrcXor;
        case 7: return &NotSrcBic;
        case 32: return &Blend;
        case 33: return &AddPin;
        case 34: return &AddOver;
        case 35: return &SubPin;
        case 36: return &Transparent;
        case 37: return &AddMax;
        case 38: return &SubOver;
        case 39: return &AdMin;
        default: return &SrcCopy;
    }
}

// Reads exactly the operands of the opcodes listed. Any other opcode throws, as there is no length
// here by which to step over it.
void ApplyOpcodeState(uint16_t opcode, CPictInput& in, SPictContext& ctx) {
    switch (opcode) {
        case 0x01: {
            const uint32_t rest = SizedRecordRest(in);
            // 8 bytes are a plain rectangle. A region with more data is skipped and the clip in
            // force stays.
            if (rest != 8) return in.Skip(rest);
            SRect r = in.Rect();
            if (r.top == -1) r.top = 0;
            if (r.left == -1) r.left = 0;
            ctx.clip = r;
            return;
        }
        case 0x02: case 0x0A: return in.Skip(8);
        case 0x03: case 0x05: case 0x0D: case 0x15: return in.Skip(2);
        case 0x04: return in.Skip(1);
        case 0x07:
            // The pen size is stored like a point, vertical part first.
            ctx.penHeight = in.U16();
            ctx.penWidth = in.U16();
            return;
        case 0x08: {
            uint16_t mode = in.U16();
            // Modes 8 to 15 share the functions of 0 to 7: 10 becomes 2, which is SrcXor.
            if (mode >= 8 && mode <= 15) mode = static_cast<uint16_t>(mode - 8);
            ctx.penMode = mode;
            ctx.transfer = TransferForMode(mode);
            return;
        }
        case 0x09: {
            uint8_t rows[8];
            in.Read(rows, 8);
            // The top bit is the leftmost pixel: a row of 0x80 sets x = 0 only.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) ctx.penPattern[y * 8 + x] = (rows[y] >> (7 - x)) & 1;
            return;
        }
        case 0x1A: ctx.foreground = ReadColor(in); return;
        case 0x1B: ctx.background = ReadColor(in); return;
        case 0x1F: ctx.opColor = ReadColor(in); return;
        default: ThrowQuorError(eErrPictBadHeader);
    }
}

// All pen painting ends up here. Set pattern bits go to the transfer function as black, clear ones
// as white, and the function decides what becomes of the pixel.
void PenFill(SPictContext& ctx, SRect r) {
    // Never beyond the frame, whatever the clip says.
    r = Intersect(r, ctx.frame);
    if (r.bottom <= r.top || r.right <= r.left) return;
    const uint64_t area = uint64_t(r.bottom - r.top) * uint64_t(r.right - r.left);
    // The whole area is charged before a pixel is touched, so a picture that asks for too much
    // painting stops here instead of running on.
    ctx.nWork += area;
    if (ctx.nWork > ctx.nWorkLimit) throw SPictDamaged{};
    for (int32_t y = r.top; y < r.bottom; ++y) {
        // The pattern is anchored to the coordinates, not to the rectangle, so neighbouring fills
        // join up. Adding 8 handles negative coordinates: for y = -3 the remainder is -3 and the
        // row is 5.
        const uint8_t* pattern = ctx.penPattern + ((y % 8 + 8) % 8) * 8;
        size_t i = ctx.At(r.left, y);
        for (int32_t x = r.left; x < r.right; ++x, ++i) {
            SRgbColor d = ctx.Pixel(i);
            ctx.transfer(pattern[(x % 8 + 8) % 8] ? kBlack : kWhite, d, ctx);
            ctx.SetPixel(i, d);
        }
    }
}

// The pen hangs down and to the right of its point. A dot costs one unit of work even when the
// clip leaves nothing of it; otherwise long lines outside the picture would be free.
void PenDot(SPictContext& ctx, int32_t h, int32_t v) {
    if (++ctx.nWork > ctx.nWorkLimit) throw SPictDamaged{};
    PenFill(ctx, Intersect({v, h, v + ctx.penHeight, h + ctx.penWidth}, ctx.clip));
}

void PaintRect(SPictContext& ctx, const SRect& r) { PenFill(ctx, Intersect(r, ctx.clip)); }

// Steps along the longer axis and moves on the other when the doubled error reaches 0. From (0,0)
// to (4,2) it starts at error 0 and dots (0,0), (1,1), (2,1), (3,2), (4,2). Both ends are drawn,
// and a line of length 0 gives one dot.
void DrawLine(SPictContext& ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (ctx.penWidth == 0 && ctx.penHeight == 0) return;
    const int32_t dx2 = 2 * std::abs(x1 - x0), dy2 = 2 * std::abs(y1 - y0);
    const int32_t sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    int32_t x = x0, y = y0;
    if (dx2 > dy2) {
        int32_t error = dy2 - dx2 / 2;
        for (;;) {
            PenDot(ctx, x, y);
            // Once a line going right has passed the frame's right edge, no later dot can touch
            // the frame, because the pen extends to the right.
            if (x == x1 || (sx > 0 && x >= ctx.frame.right)) break;
            if (error >= 0) {
                y += sy;
                error -= dx2;
            }
            x += sx;
            error += dy2;
        }
    } else {
        int32_t error = dx2 - dy2 / 2;
        for (;;) {
            PenDot(ctx, x, y);
            if (y == y1 || (sy > 0 && y >= ctx.frame.bottom)) break;
            if (error >= 0) {
                x += sx;
                error -= dy2;
            }
            y += sy;
            error += dx2;
        }
    }
}

void FrameRect(SPictContext& ctx) {
    const SRect r = ctx.lastRect;
    const int32_t pw = ctx.penWidth, ph = ctx.penHeight;
    // With a side of 0 one of the loops below would not advance.
    if (pw == 0 || ph == 0) return;
    // Dots are a pen width apart and lie inside the rectangle: from 0 to 10 with a pen of 2 they
    // start at 0, 2, 4, 6 and 8.
    for (int32_t x = r.left; x <= r.right - pw; x += pw) {
        PenDot(ctx, x, r.top);
        PenDot(ctx, x, r.bottom - ph);
    }
    for (int32_t y = r.top; y <= r.bottom - ph; y += ph) {
        PenDot(ctx, r.left, y);
        PenDot(ctx, r.right - pw, y);
    }
}

// Walks the closed outline, drawing it with the pen and recording where it enters each new row,
// then sorts these crossings and fills between pairs in a row. For the corners (0,0), (4,0),
// (4,3), (0,3) rows 1 and 2 are filled from 0 to 4, while rows 0 and 3 come from the outline
// alone.
void FillPolygon(SPictContext& ctx, const std::vector<std::pair<int32_t, int32_t>>& input) {
    if (input.empty()) return;
    // Crossings beyond this many are dropped: no picture's frame needs them.
    constexpr size_t kMaxCrossings = size_t(1) << 20;
    std::vector<std::pair<int32_t, int32_t>> pts(input);  // (h, v)
    // Closes the outline; it also means pts[1] exists for a single point.
    pts.push_back(input.front());
    std::vector<std::pair<int32_t, int32_t>> crossings;  // (y, x), sorted that way later
    auto record = [&](int32_t x, int32_t y) {
        if (crossings.size() < kMaxCrossings) crossings.emplace_back(y, x);
    };
    // Removes the crossing recorded last, so it works only while the list is in walking order,
    // before the sort.
    auto drop = [&] {
        if (!crossings.empty()) crossings.pop_back();
    };
    auto sign = [](int32_t d) { return d > 0 ? 1 : d < 0 ? -1 : 0; };

    int32_t x = pts[0].first, y = pts[0].second;
    // A level first edge has direction 0, so the first row step counts as a change of direction
    // and drops a crossing. This entry is there to be that one.
    if (pts[1].second == pts[0].second) record(x, y);
    int32_t lastDir = sign(pts[1].second - pts[0].second);
    const int32_t firstDir = lastDir;
    int32_t lastSy = 1;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const int32_t dh = pts[i + 1].first - pts[i].first, dv = pts[i + 1].second - pts[i].second;
        const int32_t sx = dh >= 0 ? 1 : -1, sy = dv >= 0 ? 1 : -1;
        const int32_t adx = std::abs(dh), ady = std::abs(dv);
        int32_t e1 = 0, e2 = 0;
        lastSy = sy;
        // x and y carry over from edge to edge, as each walk ends exactly on its vertex. An edge
        // of length 0 takes neither branch.
        if (adx >= ady && adx > 0) {
            for (int32_t k = 0; k < adx; ++k) {
                e1 += ady;
                if (e1 >= adx) {
                    e1 -= adx;
                    y += sy;
                    // At a turn the vertex's row was recorded by the edge that reached it; that
                    // crossing goes, since the outline only touches the row there.
                    if (sy != lastDir) {
                        lastDir = sy;
                        drop();
                    }
                    // x has not moved yet; the dot for this step lands on x + sx.
                    record(x + sx, y);
                }
                x += sx;
                PenDot(ctx, x, y);
            }
        } else if (ady > adx) {
            for (int32_t k = 0; k < ady; ++k) {
                e2 += adx;
                if (e2 >= ady) {
                    e2 -= ady;
                    x += sx;
                }
                y += sy;
                if (sy != lastDir) {
                    lastDir = sy;
                    drop();
                }
                PenDot(ctx, x, y);
                record(x, y);
            }
        }
    }
    drop();
    if (firstDir + lastSy == 0) drop();
    std::sort(crossings.begin(), crossings.end());

    // The leftmost start from which the pen still reaches the visible area: with a left edge of 10
    // and a pen 3 wide it is 8, covering 8 to 10. The limits also keep far-off crossings from
    // costing work.
    const int32_t lowest = std::max(ctx.clip.left, ctx.frame.left) - int32_t(ctx.penWidth) + 1;
    const int32_t highest = std::min(ctx.clip.right, ctx.frame.right) - 1;
    bool endedSpan = false;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
        // After a span its right end must not open another one. A crossing left alone in its row
        // is passed over, so it never pairs with one of the next row.
        if (endedSpan || crossings[i].first != crossings[i + 1].first) {
            endedSpan = false;
            continue;
        }
        const int32_t row = crossings[i].first;
        for (int32_t cx = std::max(crossings[i].second, lowest); cx <= std::min(crossings[i + 1].second, highest); ++cx)
            PenDot(ctx, cx, row);
        endedSpan = true;
    }
}

// Returns false with nothing read when the opcode is not one of its own, so the caller can still
// handle the operands.
bool RunDrawingOpcode(uint16_t op, CPictInput& in, SPictContext& ctx) {
    switch (op) {
        case 0x20: {
            const auto a = ReadPoint(in);
            const auto b = ReadPoint(in);
            DrawLine(ctx, a.first, a.second, b.first, b.second);
            ctx.penH = b.first;
            ctx.penV = b.second;
            return true;
        }
        case 0x21: {
            const auto b = ReadPoint(in);
            DrawLine(ctx, ctx.penH, ctx.penV, b.first, b.second);
            ctx.penH = b.first;
            ctx.penV = b.second;
            return true;
        }
        case 0x22: {
            const auto a = ReadPoint(in);
            // The offsets are signed bytes: 0xFE moves by -2.
            const int32_t dh = static_cast<int8_t>(in.U8()), dv = static_cast<int8_t>(in.U8());
            ctx.penH = Wrap16(a.first + dh);
            ctx.penV = Wrap16(a.second + dv);
            DrawLine(ctx, a.first, a.second, ctx.penH, ctx.penV);
            return true;
        }
        case 0x23: {
            const int32_t dh = static_cast<int8_t>(in.U8()), dv = static_cast<int8_t>(in.U8());
            const int32_t h = Wrap16(ctx.penH + dh), v = Wrap16(ctx.penV + dv);
            DrawLine(ctx, ctx.penH, ctx.penV, h, v);
            ctx.penH = h;
            ctx.penV = v;
            return true;
        }
        // Text is not drawn: the byte after the position gives the number of characters to step
        // over. The offsets in the next three cases are unsigned and move the pen position.
        case 0x28: ReadPoint(in); in.Skip(in.U8()); return true;
        case 0x29: ctx.penH = Wrap16(ctx.penH + in.U8()); in.Skip(in.U8()); return true;
        case 0x2A: ctx.penV = Wrap16(ctx.penV + in.U8()); in.Skip(in.U8()); return true;
        case 0x2B:
            ctx.penH = Wrap16(ctx.penH + in.U8());
            ctx.penV = Wrap16(ctx.penV + in.U8());
            in.Skip(in.U8());
            return true;
        case 0x30: ctx.lastRect = in.Rect(); FrameRect(ctx); return true;
        case 0x31: ctx.lastRect = in.Rect(); PaintRect(ctx, ctx.lastRect); return true;
        // Works on the rectangle that the last 0x30 or 0x31 left in lastRect.
        case 0x38: FrameRect(ctx); return true;
        case 0x39: PaintRect(ctx, ctx.lastRect); return true;
        case 0x71: PaintPoly(in, ctx); return true;
        case 0xA0: Comment(in, ctx, in.U16(), 0); return true;
        case 0xA1: {
            // Read in a statement of its own: C++ does not fix the order in which arguments are
            // evaluated, so two reads inside the call could swap kind and size.
            const uint16_t kind = in.U16();
            Comment(in, ctx, kind, in.U16());
            return true;
        }
        default: break;
    }
    // These records begin with a size that counts itself, so they can be stepped over without
    // being drawn.
    if (op == 0x70 || (op >= 0x72 && op <= 0x77) || (op >= 0x80 && op <= 0x87)) {
        in.Skip(SizedRecordRest(in));
        return true;
    }
    return false;
}

}  // namespace pict_reader
