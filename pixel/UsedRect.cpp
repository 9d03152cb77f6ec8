/*
 * Finds the smallest rectangle holding the pixels that differ from a background of zero or white,
 * for both kinds of pixel buffer. The public functions choose buffer and background and lead to
 * ScanUsedRect, which takes 8-bit images only. It tests whole groups of 4 pixels as 32-bit words,
 * by row with RowHasUsed and by column with ColumnTest, and the 1 to 3 columns left over byte by
 * byte. GetChannelUsedRect has its own pixel loop, for one channel of an image. Rows are fetched
 * through CSpan, which releases them at the end of its scope, also on an early return.
 */
#include "pixel/UsedRect.h"
#include "platform/bytes/ByteOrder.h"

#include <algorithm>

namespace {

// Both pixel buffers seen alike: a span of a row from pixel x to its end.
CErrorAutoThrow FetchSpan(const CRowIterator& it, BYTE** pixels, int row, int x) {
    // GetRowSpan of CRowIterator is not const, so a const iterator has to go through
    // GetRowSpanImpl.
    return it.GetRowSpanImpl(pixels, row, x, -1, nullptr);
}
CErrorAutoThrow FetchSpan(const CDibIterator& it, BYTE** pixels, int row, int x) {
    return it.GetRowSpan(pixels, row, x, -1);
}
bool HasPixels(const CRowIterator* it) { return CRowIterator::IsValid(it); }
bool HasPixels(const CDibIterator* it) { return CDibIterator::IsValid(it); }
POINT Origin(const CRowIterator& it) { return POINT{it.m_rcImage.left, it.m_rcImage.top}; }
POINT Origin(const CDibIterator& it) { return POINT{it.GetViewRect().left, it.GetViewRect().top}; }

// Pairs one row hand-out with its release. A failed fetch leaves the pointer null and the
// destructor then releases nothing, so m_oResult must be tested before pixels are read. Copying is
// barred because two objects would release the same hand-out.
template <class It>
class CSpan {
public:
    CSpan(const It& it, int row, int x) : m_rIt(it), m_nRow(row) {
        m_oResult = FetchSpan(it, &m_pPixels, row, x);
        if (m_oResult) m_pPixels = nullptr;
    }
    ~CSpan() {
        if (m_pPixels) m_rIt.ReleaseRow(m_nRow);
    }
    CSpan(const CSpan&) = delete;
    CSpan& operator=(const CSpan&) = delete;

    const It& m_rIt;
    int m_nRow;
    BYTE* m_pPixels = nullptr;
    CErrorAutoThrow m_oResult;
};

template <bool White>
bool RowHasUsed(const void* words, int count) {
    const BYTE* p = static_cast<const BYTE*>(words);
    const uint32_t background = White ? 0xFFFFFFFFu : 0u;
    int i = 0;
    // Leaves 1 to 4 words for the loop below: of 9 words this loop takes 8 and leaves 1, of 8 it
    // takes 4 and leaves 4. A count of 0 gives false.
    for (; count - i > 4; i += 4, p += 16) {
        if (((LoadLE32(p) ^ background) | (LoadLE32(p + 4) ^ background) | (LoadLE32(p + 8) ^ background) |
             (LoadLE32(p + 12) ^ background)) != 0)
            return true;
    }
    for (; i < count; ++i, p += 4)
        if (LoadLE32(p) != background) return true;
    return false;
}

// The OR of the column's words that are not background (complemented for white).
template <bool White, bool Last, class It>
int ColumnTest(const It& it, int x, int rows, CErrorAutoThrow* error) {
    // Four pixels are read from x on in each row, so x + 4 must not exceed the row's width.
    uint32_t bits = 0;
    // A First test is done once byte 0 is set, a Last test once byte 3 is.
    const uint32_t done = Last ? 0xFF000000u : 0xFFu;
    for (int row = 0; row < rows && !(bits & done); ++row) {
        const CSpan<It> span(it, row, x);
        if (span.m_oResult) {
            if (error) *error = span.m_oResult;
            // -1 also stands for a column group without a used byte, so the caller has to look at
            // `error`, which is written only on failure.
            return -1;
        }
        const uint32_t word = LoadLE32(span.m_pPixels);
        if (White) {
            if (word != 0xFFFFFFFFu) bits |= ~word;
        } else {
            bits |= word;
        }
    }
    if (!bits) return -1;
    // The little-endian load makes byte 0 the leftmost pixel. Words 0x00010000 and 0x00000100
    // combine to 0x00010100, so the first used byte is 1 and the last is 2.
    if (Last) {
        for (int k = 3; k >= 0; --k)
            if (bits & (0xFFu << (8 * k))) return k;
    } else {
        for (int k = 0; k < 4; ++k)
            if (bits & (0xFFu << (8 * k))) return k;
    }
    return -1;
}

template <bool White, class It>
CErrorAutoThrow ScanUsedRect(const It* it, RECT* out, bool* smaller) {
    if (!HasPixels(it) || !out || !smaller || it->GetBitsPerPixel() != 8) return eErrInvalidParameter;
    const int width = it->GetWidth();
    const int height = it->GetHeight();
    // A width of 11 gives 2 groups, columns 0 to 7, and a tail of 3, columns 8 to 10.
    const int groups = width / 4;
    const int tail = width % 4;

    // The tail of each row, read byte by byte so that nothing past the row is touched.
    int tailTop = height, tailBottom = -1, tailLeft = width, tailRight = -1;
    if (tail) {
        uint32_t seen = 0;
        for (int row = 0; row < height; ++row) {
            const CSpan<It> span(*it, row, 4 * groups);
            if (span.m_oResult) return span.m_oResult;
            uint32_t word = 0;
            for (int k = 0; k < tail; ++k) {
                // For white the byte is complemented, so 0xFF turns into 0 and a nonzero word
                // means a used pixel with either background.
                const uint32_t b = White ? 0xFFu & ~uint32_t(span.m_pPixels[k]) : span.m_pPixels[k];
                word |= b << (8 * k);
            }
            if (word) {
                if (tailTop == height) tailTop = row;
                tailBottom = row;
                seen |= word;
            }
        }
        if (seen) {
            // With width 11 and 0xFF00 in `seen`, tailLeft and tailRight are both 8 + 1 = 9. Byte
            // 3 cannot be set, as a tail has at most 3 pixels.
            tailLeft = 4 * groups + ((seen & 0xFF) ? 0 : (seen & 0xFF00) ? 1 : 2);
            tailRight = 4 * groups + ((seen & 0xFF0000) ? 2 : (seen & 0xFF00) ? 1 : 0);
        }
    }

    auto rowUsed = [&](int row, bool* used) -> CErrorAutoThrow {
        *used = false;
        if (groups == 0) return eErrNone;
        const CSpan<It> span(*it, row, 0);
        if (span.m_oResult) return span.m_oResult;
        *used = RowHasUsed<White>(span.m_pPixels, groups);
        return eErrNone;
    };

    // Rows inside the tail's band are known to be used already.
    int top = tailTop;
    // Only rows above the tail's first used row can still move the top. With an unused tail,
    // tailTop is the height and the whole image is searched.
    for (int row = 0; row < tailTop; ++row) {
        bool used;
        CErrorAutoThrow result = rowUsed(row, &used);
        if (result) return result;
        if (used) {
            top = row;
            break;
        }
    }
    // Nothing is used: the empty rectangle stays at 0, 0 without the view's origin and counts as
    // smaller.
    if (top == height) {
        *out = RECT{0, 0, 0, 0};
        *smaller = true;
        return eErrNone;
    }
    int bottom = tailBottom;
    for (int row = height - 1; row > tailBottom; --row) {
        bool used;
        CErrorAutoThrow result = rowUsed(row, &used);
        if (result) return result;
        if (used) {
            bottom = row;
            break;
        }
    }

    CErrorAutoThrow error;
    int left = tailLeft;
    for (int c = 0; c < groups; ++c) {
        const int k = ColumnTest<White, false>(*it, 4 * c, height, &error);
        if (error) return error;
        if (k >= 0) {
            left = 4 * c + k;
            break;
        }
    }
    left = std::min(left, tailLeft);
    int right = tailRight;
    // The tail lies to the right of the groups, so a used tail pixel already settles the right
    // edge.
    if (tailRight < 0) {
        for (int c = groups - 1; c >= 0; --c) {
            const int k = ColumnTest<White, true>(*it, 4 * c, height, &error);
            if (error) return error;
            if (k >= 0) {
                right = 4 * c + k;
                break;
            }
        }
    }
    // Right and bottom are exclusive, hence the + 1: a single used pixel at column 9 gives left 9
    // and right 10.
    const int rightEdge = std::max(right, tailRight) + 1;
    const int bottomEdge = bottom + 1;
    *smaller = !(left == 0 && top == 0 && rightEdge == width && bottomEdge == height);
    // The comparison with the full size is made in view coordinates and the origin is added only
    // to the result: left 2 in a view that starts at 5 becomes 7.
    const POINT origin = Origin(*it);
    *out = RECT{left + origin.x, top + origin.y, rightEdge + origin.x, bottomEdge + origin.y};
    return eErrNone;
}

template <class It>
CErrorAutoThrow UsedRect(It& iterator, int32_t width, int32_t height, RECT* rect, int background) {
    if (!rect) return eErrInvalidParameter;
    // A missing image is no error here: the caller's width and height, which serve no other
    // purpose, become the rectangle.
    if (!HasPixels(&iterator)) {
        *rect = RECT{0, 0, width, height};
        return eErrNone;
    }
    bool smaller = false;
    // Any background other than 0 means white.
    return background == 0 ? ScanUsedRect<false>(&iterator, rect, &smaller)
                           : ScanUsedRect<true>(&iterator, rect, &smaller);
}

}  // namespace

CErrorAutoThrow GetUsedRect(CRowIterator& iterator, int32_t width, int32_t height, RECT* rect, int background) {
    return UsedRect(iterator, width, height, rect, background);
}
CErrorAutoThrow GetUsedRect(CDibIterator& iterator, int32_t width, int32_t height, RECT* rect, int background) {
    return UsedRect(iterator, width, height, rect, background);
}

// Unlike GetUsedRect, this reports a missing image as eErrInvalidParameter and also tells whether
// the rectangle is smaller than the view.
CErrorAutoThrow FindUsedRectNonZero(const CRowIterator* iterator, RECT* rect, bool* smaller) {
    return ScanUsedRect<false>(iterator, rect, smaller);
}
CErrorAutoThrow FindUsedRectNonZero(const CDibIterator* iterator, RECT* rect, bool* smaller) {
    return ScanUsedRect<false>(iterator, rect, smaller);
}
CErrorAutoThrow FindUsedRectNonWhite(const CRowIterator* iterator, RECT* rect, bool* smaller) {
    return ScanUsedRect<true>(iterator, rect, smaller);
}
CErrorAutoThrow FindUsedRectNonWhite(const CDibIterator* iterator, RECT* rect, bool* smaller) {
    return ScanUsedRect<true>(iterator, rect, smaller);
}

// `count` is in 4-byte words, so 4 * count bytes must be readable.
bool RowHasNonZero(const void* words, int count) { return RowHasUsed<false>(words, count); }
bool RowHasNonWhite(const void* words, int count) { return RowHasUsed<true>(words, count); }

// The result is an offset from x: 2 at x = 8 means column 10. If `error` is null, a failed read
// looks the same as an empty column.
int FirstNonZeroByteInColumn(const CRowIterator& it, int x, int rows, CErrorAutoThrow* error) {
    return ColumnTest<false, false>(it, x, rows, error);
}
int LastNonZeroByteInColumn(const CRowIterator& it, int x, int rows, CErrorAutoThrow* error) {
    return ColumnTest<false, true>(it, x, rows, error);
}
int FirstNonWhiteByteInColumn(const CRowIterator& it, int x, int rows, CErrorAutoThrow* error) {
    return ColumnTest<true, false>(it, x, rows, error);
}
int LastNonWhiteByteInColumn(const CRowIterator& it, int x, int rows, CErrorAutoThrow* error) {
    return ColumnTest<true, true>(it, x, rows, error);
}
int FirstNonZeroByteInColumn(const CDibIterator& it, int x, int rows, CErrorAutoThrow* error) {
    return ColumnTest<false, false>(it, x, rows, error);
}
int LastNonZeroByteInColumn(const CDibIterator& it, int x, int rows, CErrorAutoThrow* error) {
    return ColumnTest<false, true>(it, x, rows, error);
}
int FirstNonWhiteByteInColumn(const CDibIterator& it, int x, int rows, CErrorAutoThrow* error) {
    return ColumnTest<true, false>(it, x, rows, error);
}
int LastNonWhiteByteInColumn(const CDibIterator& it, int x, int rows, CErrorAutoThrow* error) {
    return ColumnTest<true, true>(it, x, rows, error);
}

// False means a bad argument, a failed read or a channel that is zero throughout, and the
// rectangle then holds no result. On success it is relative to the view, with no origin added.
bool GetChannelUsedRect(const CDibIterator* image, RECT* rect, EChannelAccess channel) {
    if (!CDibIterator::IsValid(image) || !rect) return false;
    const int width = image->GetWidth();
    const int height = image->GetHeight();
    const CPixelFormat access(image->GetAccessPixelFormat());
    if (!access.HasAlpha() && channel == eChannelAlpha) {
        *rect = RECT{0, 0, width, height};
        return true;
    }
    // Colour channels of an indexed image are read as colours, through a second view.
    CDibIterator colours;
    const CDibIterator* view = image;
    if (access.IsIndexed() && channel != eChannelAlpha) {
        // The conversion is set on a copy so that the caller's iterator keeps its access format.
        colours = *image;
        if (colours.SetAccessPixelFormat(access.HasAlpha() ? ePixelRGBA32 : ePixelRGB24, eAccessRead)) return false;
        view = &colours;
    }
    const int bytes = view->GetBitsPerPixel() / 8;
    const int offset = CPixelFormat(view->GetAccessPixelFormat()).GetChannelIndex(channel);
    // Formats below 8 bits per pixel have 0 whole bytes and are refused, as is a channel whose
    // index lies outside the pixel.
    if (bytes < 1 || offset < 0 || offset >= bytes) return false;

    *rect = RECT{width - 1, height - 1, 0, 0};
    auto rowRange = [&](int row, int from, int to, int direction, int* found) -> bool {
        *found = -1;
        const CSpan<CDibIterator> span(*view, row, 0);
        if (span.m_oResult) return false;
        // `to` is excluded: from 9 to 4 with direction -1 tests columns 9 to 5. Finding nothing
        // still returns true, with -1 in `found`.
        for (int x = from; x != to; x += direction) {
            if (span.m_pPixels[int64_t(x) * bytes + offset]) {
                *found = x;
                break;
            }
        }
        return true;
    };
    int top = -1, bottom = -1, found;
    for (int row = 0; row < height && top < 0; ++row) {
        if (!rowRange(row, 0, width, 1, &found)) return false;
        if (found >= 0) top = bottom = row;
    }
    if (top < 0) return false;
    // Row `top` is known to be used, so the search stops above it and bottom stays equal to top
    // when nothing lies below.
    for (int row = height - 1; row > top; --row) {
        if (!rowRange(row, 0, width, 1, &found)) return false;
        if (found >= 0) {
            bottom = row;
            break;
        }
    }
    LONG left = rect->left, right = rect->right;
    // Each row is searched only outside the columns found so far. With width 10 and left = right =
    // 5, a row used at 3 and 7 is tested from 0 up to 3, then from 9 down to 7. The start values,
    // left at the last column and right at 0, work because the scan from the other side covers the
    // column each one leaves out.
    for (int row = top; row <= bottom; ++row) {
        if (!rowRange(row, 0, left, 1, &found)) return false;
        if (found >= 0) {
            left = found;
            right = std::max<LONG>(right, found);
        }
        if (!rowRange(row, width - 1, right, -1, &found)) return false;
        if (found >= 0) right = found;
    }
    *rect = RECT{left, top, right + 1, bottom + 1};
    return true;
}
