// PackBits, the run-length code of PSD channels, PICT pixel maps, IFF bodies,
// MacPaint rows and brush tips: one decoder and one encoder, with what the
// formats disagree on as a policy, and the run splitter the other run-length
// writers share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// How a format reads the code where the readers of PackBits differ.
struct SPackBitsPolicy {
    // Header 0x80: no operation (false), or a repeat of 129 units (true).
    bool bRun129 = false;
    // A literal that passes the row's end: its other bytes are read and
    // dropped (false), or left to be the next codes (true).
    bool bLeaveCutLiteral = false;
    // Bytes of the unit a literal copies and a repeat repeats (1 to 4).
    uint8_t nUnit = 1;
    // The caller drops a row the code leaves unfinished: away from the row's
    // end, packets of single bytes may then be copied in fixed sizes, past
    // their ends into bytes the next packet writes again.
    bool bOverCopy = false;
};

// 0x80 does nothing and a cut literal's other bytes are used up.
constexpr SPackBitsPolicy kPackBitsDropCut{false, false, 1, false};
// The same for a caller that drops unfinished rows.
constexpr SPackBitsPolicy kPackBitsDropCutFast{false, false, 1, true};
// 0x80 does nothing and the rest of a cut literal begins the next row.
constexpr SPackBitsPolicy kPackBitsLeaveCut{false, true, 1, false};
// 0x80 repeats 129 units; units of `unit` bytes.
constexpr SPackBitsPolicy PackBitsRun129(uint8_t unit) { return {true, false, unit, false}; }

// A row being filled: its bytes, their count and how many are done.
struct SPackBitsRow {
    uint8_t* pRow = nullptr;
    uint32_t dwRowBytes = 0;
    uint32_t dwDone = 0;
    bool bCut = false;    // a packet passed the row's end and was cut there
    bool bShort = false;  // the code ended inside a packet

    bool Full() const { return dwDone >= dwRowBytes; }
};

// Decodes the packets that lie whole in `in` (`length` bytes) into the row
// until it is full, and returns the bytes used. A packet that passes the row's
// end is cut there, at the write. A packet not whole in `in` is left for the
// caller to supply, unless `last` says the code ends with `in`: then a literal
// gives the whole units it has, and the packet is used up and marks the row short.
template <SPackBitsPolicy P>
uint32_t DecodePackBits(const uint8_t* in, uint32_t length, SPackBitsRow& row, bool last = false) {
    static_assert(P.nUnit >= 1 && P.nUnit <= 4);
    constexpr size_t unit = P.nUnit;
    const uint8_t* p = in;
    const uint8_t* const end = in + length;
    uint8_t* out = row.pRow + row.dwDone;
    uint8_t* const rowEnd = row.pRow + row.dwRowBytes;
    while (out < rowEnd && p < end) {
        const uint32_t n = *p;
        const size_t room = size_t(rowEnd - out);
        const size_t left = size_t(end - p) - 1;  // after the header
        if (n < 128) {
            const size_t count = (n + 1) * unit;
            const size_t kept = std::min(count, room);
            const size_t taken = P.bLeaveCutLiteral ? kept : count;
            if (left < taken) {
                if (!last) break;
                const size_t whole = std::min(left / unit * unit, room);
                std::memcpy(out, p + 1, whole);
                out += whole;
                p = end;
                row.bCut = row.bCut || kept < count;
                row.bShort = true;
                break;
            }
            // Away from the ends of row and input a fixed 16 or 128 bytes are
            // copied: what lies past the packet is written again by the next.
            if (P.bOverCopy && unit == 1 && room >= 128 && left >= 128) {
                if (count <= 16)
                    std::memcpy(out, p + 1, 16);
                else
                    std::memcpy(out, p + 1, 128);
            } else {
                std::memcpy(out, p + 1, kept);
                if (kept < count) row.bCut = true;
            }
            out += kept;
            p += 1 + taken;
        } else if (n > 128 || P.bRun129) {
            if (left < unit) {
                if (last) p = end, row.bShort = true;
                break;
            }
            const size_t count = (257 - n) * unit;
            const size_t kept = std::min(count, room);
            if (unit == 1 && P.bOverCopy && room >= 128 && count <= 128) {
                if (count <= 16)
                    std::memset(out, p[1], 16);
                else
                    std::memset(out, p[1], 128);
            } else {
                if (unit == 1)
                    std::memset(out, p[1], kept);
                else
                    for (size_t i = 0; i < kept; i += unit) std::memcpy(out + i, p + 1, std::min(unit, kept - i));
                if (kept < count) row.bCut = true;
            }
            out += kept;
            p += 1 + unit;
        } else {
            ++p;  // no operation
        }
    }
    row.dwDone = static_cast<uint32_t>(out - row.pRow);
    return static_cast<uint32_t>(p - in);
}

// One row from a source that lends its bytes in windows: `Window(want, &data)`
// points `data` at least min(want, what is left) bytes in one piece and
// returns how many, `Advance(n)` uses n of them. False when the code ends
// before the row is full or inside a packet.
template <SPackBitsPolicy P, class Source>
bool DecodePackBitsRow(Source& source, SPackBitsRow& row) {
    // The longest packet: a literal of 128 units.
    constexpr uint32_t kLongest = 1 + 128 * uint32_t(P.nUnit);
    while (!row.Full()) {
        const uint8_t* data = nullptr;
        const uint32_t have = source.Window(kLongest, &data);
        const bool last = have < kLongest;
        source.Advance(DecodePackBits<P>(data, have, row, last));
        if (row.bShort || (last && !row.Full())) return false;
    }
    return true;
}

// How many equal values from p[0] on, taken `stride` apart: at least 1, at
// most `limit` and `count`.
template <uint32_t Stride>
size_t RunLength(const uint8_t* p, size_t count, size_t stride, size_t limit) {
    const size_t step = Stride ? Stride : stride;
    const size_t most = std::min(count, limit);
    const uint8_t value = p[0];
    size_t n = 1;
    while (n < most && p[n * step] == value) ++n;
    return n;
}

// Splits `count` values taken `stride` apart (Stride, when not 0, fixes it at
// compile time) the way the run-length writers do: runs of `minRun` to
// `maxRun` (both at least 2) equal values go to `run(value, n)`; shorter ones gather into a
// literal, handed to `literal(first, n)` (value indexes) before the next run,
// at the end, and whenever it reaches `literalLimit` values (a short run may
// take it up to minRun - 2 values past that).
template <uint32_t Stride, class Literal, class Run>
void SplitRuns(const uint8_t* row, size_t count, size_t stride, size_t minRun, size_t maxRun, size_t literalLimit,
               Literal&& literal, Run&& run) {
    const size_t step = Stride ? Stride : stride;
    size_t start = 0;
    size_t at = 0;
    while (at < count) {
        const size_t n = RunLength<Stride>(row + at * step, count - at, step, maxRun);
        if (n >= minRun) {
            if (at > start) literal(start, at - start);
            run(row[at * step], n);
            at += n;
            start = at;
        } else {
            at += n;
            // Values that differ from the next are single: taken in one sweep.
            while (at < count && at - start < literalLimit &&
                   (at + 1 == count || row[at * step] != row[(at + 1) * step]))
                ++at;
            if (at - start >= literalLimit) {
                literal(start, at - start);
                start = at;
            }
        }
    }
    if (at > start) literal(start, at - start);
}

// The same over contiguous bytes, a literal handed over as `literal(bytes, n)`.
template <class Literal, class Run>
void SplitRuns(const uint8_t* row, size_t count, size_t minRun, size_t maxRun, size_t literalLimit, Literal&& literal,
               Run&& run) {
    SplitRuns<1>(
        row, count, 1, minRun, maxRun, literalLimit, [&](size_t first, size_t n) { literal(row + first, n); }, run);
}

// How a writer codes a row in PackBits. A literal never passes 128 bytes:
// nLiteralLimit + nMinRun - 2 is at most 128.
struct SPackBitsCoding {
    uint32_t nMinRun;        // equal bytes from this many on become a repeat (2 or 3)
    uint32_t nMaxRun;        // the longest repeat (at most 128)
    uint32_t nLiteralLimit;  // a literal is closed once it holds this many bytes
};

// Runs of 3 to 128 equal bytes repeated, the rest in literals of up to 128 (MacPaint).
constexpr SPackBitsCoding kPackBitsRunsOf3{3, 128, 127};

// Room the encoder needs for `count` bytes: runs of two between single bytes cost the most.
constexpr uint32_t PackBitsWorstBytes(uint32_t count) { return count + (count + 1) / 2 + 1; }

// Codes `count` bytes taken `stride` apart (Stride, when not 0, fixes it), each
// xor-ed with `flip`, into `out` (PackBitsWorstBytes(count) of room); returns
// the bytes written.
template <uint32_t Stride>
uint32_t EncodePackBits(const uint8_t* row, uint32_t count, uint32_t stride, uint8_t flip, const SPackBitsCoding& coding,
                        uint8_t* out) {
    const size_t step = Stride ? Stride : stride;
    uint8_t* o = out;
    SplitRuns<Stride>(
        row, count, step, coding.nMinRun, coding.nMaxRun, coding.nLiteralLimit,
        [&](size_t first, size_t n) {
            *o++ = static_cast<uint8_t>(n - 1);
            const uint8_t* from = row + first * step;
            for (size_t k = 0; k < n; ++k) o[k] = from[k * step] ^ flip;
            o += n;
        },
        [&](uint8_t value, size_t n) {
            *o++ = static_cast<uint8_t>(257 - n);
            *o++ = value ^ flip;
        });
    return static_cast<uint32_t>(o - out);
}

// Contiguous bytes coded onto the end of `out`.
void AppendPackBits(const uint8_t* row, uint32_t count, const SPackBitsCoding& coding, std::vector<uint8_t>& out);
