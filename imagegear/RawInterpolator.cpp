/*
 * Rebuilds three-colour pixels from rows that hold one measured sample per pixel. Init loads the
 * first rows, then the caller runs InterpolatePixel once per column and Advance once per row;
 * m_apWindow, m_nRow and m_nColumn carry the position between the calls. Each pixel weighs eight
 * directional gradients, averages over the directions that fall below a threshold, and adds the
 * colour difference found there to the measured sample. A null first window pointer marks an
 * object that holds nothing.
 */
#include "imagegear/RawInterpolator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBlue = 0;
constexpr int kGreen = 1;
constexpr int kRed = 2;
// Spare samples at each end of a row, because the neighbourhood reaches from column x - 2 to x +
// 2. Without them the outer columns would read outside the buffer.
constexpr int kMargin = 2;

int OtherOfRedBlue(int colour) { return colour == kRed ? kBlue : kRed; }

int Half(int a, int b) { return std::abs(a - b) >> 1; }

// An estimate is a sample plus a colour difference and can leave the 16-bit range: 66000 has to
// become 65535, where a bare cast would wrap it to 464.
WORD Clamp16(int v) { return static_cast<WORD>(std::clamp(v, 0, 65535)); }

}  // namespace

CRawInterpolator::CRawInterpolator()
    : m_nWidth(0), m_nHeight(0), m_nColumn(0), m_nRow(0), m_anCell{{kRed, kRed}, {kRed, kRed}}, m_apWindow{} {}

CRawInterpolator::~CRawInterpolator() { Free(); }

bool CRawInterpolator::Init(int width, int height, int colour0, int colour1, const WORD* row0, const WORD* row1,
                            const WORD* row2) {
    Free();
    // Two columns are the least from which LoadRow can fill its margins, since it reads columns 1
    // and width - 2.
    if (width < 2 || height < 3 || !row0 || !row1 || !row2) return false;
    const size_t bytes = (size_t(width) + 2 * kMargin) * sizeof(WORD);
    for (CQBuffer& buffer : m_aBuffers) {
        if (!buffer.Allocate(bytes)) {
            Free();
            return false;
        }
    }
    m_nWidth = width;
    m_nHeight = height;
    // Green fills one diagonal of the cell, and red and blue share the other. With colour0 green
    // and colour1 blue, even rows run green, blue and odd rows red, green. When colour0 is not
    // green, colour1 is not consulted, because green must then be its neighbour.
    if (colour0 == kGreen) {
        m_anCell[0][0] = m_anCell[1][1] = kGreen;
        m_anCell[0][1] = colour1 == kBlue ? kBlue : kRed;
        m_anCell[1][0] = OtherOfRedBlue(m_anCell[0][1]);
    } else {
        m_anCell[0][1] = m_anCell[1][0] = kGreen;
        m_anCell[0][0] = colour0 == kBlue ? kBlue : kRed;
        m_anCell[1][1] = OtherOfRedBlue(m_anCell[0][0]);
    }
    for (int i = 0; i < 5; ++i) m_apWindow[i] = static_cast<WORD*>(m_aBuffers[i].Data()) + kMargin;
    // Rows above the first mirror with period 2 like the columns, so that every
    // neighbour keeps the colour of its place in the cell.
    LoadRow(0, row0);
    LoadRow(1, row1);
    LoadRow(2, row0);
    LoadRow(3, row1);
    LoadRow(4, row2);
    m_nRow = 0;
    m_nColumn = 0;
    return true;
}

// Copies channel 0 of each pixel and fills the margins from samples two columns away, so each
// keeps its filter colour. At width 6, columns -2 and -1 repeat 0 and 1, and columns 6 and 7
// repeat 4 and 5. Repeating the edge sample alone would put a wrong colour at every other place.
void CRawInterpolator::LoadRow(int buffer, const WORD* row) {
    WORD* out = m_apWindow[buffer];
    const int n = m_nWidth;
    for (int x = 0; x < n; ++x) out[x] = row[3 * x];
    out[-2] = out[0];
    out[-1] = out[1];
    out[n] = out[n - 2];
    out[n + 1] = out[n - 1];
}

void CRawInterpolator::Advance(const WORD* nextRow) {
    if (!m_apWindow[0]) return;
    WORD* top = m_apWindow[0];
    // Only the pointers move: the buffer that leaves at the top is reused for the new bottom row.
    // The ranges overlap, hence memmove.
    std::memmove(m_apWindow, m_apWindow + 1, 4 * sizeof(WORD*));
    m_apWindow[4] = top;
    if (nextRow) {
        LoadRow(4, nextRow);
    } else {
        // Past the last row: the row two above stands in, keeping the cell's phase.
        std::memcpy(m_apWindow[4] - kMargin, m_apWindow[2] - kMargin, (size_t(m_nWidth) + 2 * kMargin) * sizeof(WORD));
    }
    ++m_nRow;
    m_nColumn = 0;
}

void CRawInterpolator::Free() {
    for (CQBuffer& buffer : m_aBuffers) buffer.Free(buffer.Size());
    // The pointers lead into the buffers just freed, and Advance and InterpolatePixel test the
    // first one before doing any work.
    for (WORD*& p : m_apWindow) p = nullptr;
    m_nWidth = m_nHeight = m_nColumn = m_nRow = 0;
}

// Past the last column, or with nothing loaded, it returns without writing the three outputs;
// Advance sets the column back to 0.
void CRawInterpolator::InterpolatePixel(WORD* blue, WORD* green, WORD* red) {
    if (!m_apWindow[0] || m_nColumn >= m_nWidth) return;
    const int x = m_nColumn++;
    const WORD* r0 = m_apWindow[0] + x;
    const WORD* r1 = m_apWindow[1] + x;
    const WORD* r2 = m_apWindow[2] + x;
    const WORD* r3 = m_apWindow[3] + x;
    const WORD* r4 = m_apWindow[4] + x;
    // P(dy, dx) for dy, dx in -2 .. 2.
    const WORD* rows[5] = {r0, r1, r2, r3, r4};
    auto P = [&rows](int dy, int dx) -> int { return rows[dy + 2][dx]; };
    const int C = r2[0];
    const int colour = CellColor(m_nRow, x);
    WORD* out[3] = {blue, green, red};

    // Index 0 is up and the rest follow clockwise in steps of 45 degrees, so the odd ones are
    // diagonals. The terms of each gradient add up to the weight of four full differences, a Half
    // counting for half, which lets one threshold judge all eight.
    int grad[8];
    // N, E, S, W: the same for every centre colour.
    grad[0] = std::abs(P(-2, 0) - C) + std::abs(P(-1, 0) - P(1, 0)) + Half(P(-2, -1), P(0, -1)) +
              Half(P(-2, 1), P(0, 1)) + Half(P(-1, -1), P(1, -1)) + Half(P(-1, 1), P(1, 1));
    grad[2] = std::abs(P(0, 2) - C) + std::abs(P(0, 1) - P(0, -1)) + Half(P(1, 2), P(1, 0)) +
              Half(P(-1, 2), P(-1, 0)) + Half(P(-1, 1), P(-1, -1)) + Half(P(1, 1), P(1, -1));
    grad[4] = std::abs(P(2, 0) - C) + std::abs(P(1, 0) - P(-1, 0)) + Half(P(2, -1), P(0, -1)) +
              Half(P(2, 1), P(0, 1)) + Half(P(1, -1), P(-1, -1)) + Half(P(1, 1), P(-1, 1));
    grad[6] = std::abs(P(0, -2) - C) + std::abs(P(0, -1) - P(0, 1)) + Half(P(-1, -2), P(-1, 0)) +
              Half(P(1, -2), P(1, 0)) + Half(P(-1, -1), P(-1, 1)) + Half(P(1, -1), P(1, 1));
    if (colour == kGreen) {
        grad[1] = std::abs(P(-2, 2) - C) + std::abs(P(-1, 1) - P(1, -1)) + Half(P(-2, 1), P(-1, 0)) +
                  Half(P(-1, 0), P(0, -1)) + Half(P(-1, 2), P(0, 1)) + Half(P(0, 1), P(1, 0));
        grad[3] = std::abs(P(2, 2) - C) + std::abs(P(1, 1) - P(-1, -1)) + Half(P(2, 1), P(1, 0)) +
                  Half(P(1, 2), P(0, 1)) + Half(P(0, 1), P(-1, 0)) + Half(P(1, 0), P(0, -1));
        grad[5] = std::abs(P(2, -2) - C) + std::abs(P(1, -1) - P(-1, 1)) + Half(P(1, -2), P(0, -1)) +
                  Half(P(2, -1), P(1, 0)) + Half(P(0, -1), P(-1, 0)) + Half(P(1, 0), P(0, 1));
        grad[7] = std::abs(P(-2, -2) - C) + std::abs(P(-1, -1) - P(1, 1)) + Half(P(-1, -2), P(0, -1)) +
                  Half(P(-2, -1), P(-1, 0)) + Half(P(0, -1), P(1, 0)) + Half(P(-1, 0), P(0, 1));
    } else {
        grad[1] = std::abs(P(-2, 2) - C) + std::abs(P(-1, 1) - P(1, -1)) + std::abs(P(-1, 2) - P(1, 0)) +
                  std::abs(P(-2, 1) - P(0, -1));
        grad[3] = std::abs(P(2, 2) - C) + std::abs(P(1, 1) - P(-1, -1)) + std::abs(P(2, 1) - P(0, -1)) +
                  std::abs(P(1, 2) - P(-1, 0));
        grad[5] = std::abs(P(2, -2) - C) + std::abs(P(1, -1) - P(-1, 1)) + std::abs(P(1, -2) - P(-1, 0)) +
                  std::abs(P(2, -1) - P(0, 1));
        grad[7] = std::abs(P(-2, -2) - C) + std::abs(P(-1, -1) - P(1, 1)) + std::abs(P(-1, -2) - P(1, 0)) +
                  std::abs(P(-2, -1) - P(0, 1));
    }
    int lo = grad[0], hi = grad[0];
    for (int g : grad) {
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    // With a lowest gradient of 10 and a highest of 100 the threshold is 60, and the directions
    // below 60 take part.
    const int threshold = lo + hi / 2;

    // Sums of the estimates of the own colour and the two others over the used directions.
    int n = 0, own = 0, first = 0, second = 0;
    // The three sums must cover the same directions, since their differences are what is added to
    // the centre sample.
    auto add = [&](int d, int a, int b, int c) {
        if (grad[d] >= threshold) return;
        ++n;
        own += a;
        first += b;
        second += c;
    };
    if (colour == kGreen) {
        // first: the colour of the horizontal neighbours, second: of those above and below.
        add(0, (P(-2, 0) + C) / 2, (P(-2, 1) + P(-2, -1) + P(0, 1) + P(0, -1)) >> 2, P(-1, 0));
        // Around a green centre the diagonal neighbour is green as well, so the own colour
        // averages three samples here and two along the axes.
        add(1, (P(-2, 2) + C + P(-1, 1)) / 3, (P(-2, 1) + P(0, 1)) / 2, (P(-1, 2) + P(-1, 0)) / 2);
        add(2, (P(0, 2) + C) / 2, P(0, 1), (P(-1, 2) + P(-1, 0) + P(1, 2) + P(1, 0)) >> 2);
        add(3, (C + P(2, 2) + P(1, 1)) / 3, (P(0, 1) + P(2, 1)) / 2, (P(1, 2) + P(1, 0)) / 2);
        add(4, (C + P(2, 0)) / 2, (P(0, 1) + P(0, -1) + P(2, 1) + P(2, -1)) >> 2, P(1, 0));
        add(5, (C + P(1, -1) + P(2, -2)) / 3, (P(2, -1) + P(0, -1)) / 2, (P(1, 0) + P(1, -2)) / 2);
        add(6, (C + P(0, -2)) / 2, P(0, -1), (P(-1, 0) + P(1, 0) + P(-1, -2) + P(1, -2)) >> 2);
        add(7, (C + P(-1, -1) + P(-2, -2)) / 3, (P(-2, -1) + P(0, -1)) / 2, (P(-1, 0) + P(-1, -2)) / 2);
        const int horizontal = CellColor(m_nRow, x + 1);
        const int vertical = OtherOfRedBlue(horizontal);
        *out[kGreen] = static_cast<WORD>(C);
        // No direction passes when the highest gradient is 0 or 1, as hi / 2 is then 0 and the
        // threshold equals the lowest. The area is practically flat, so the adjacent samples serve
        // directly.
        if (n == 0) {
            *out[horizontal] = static_cast<WORD>(P(0, 1));
            *out[vertical] = static_cast<WORD>(P(1, 0));
        } else {
            *out[horizontal] = Clamp16(C + (first - own) / n);
            *out[vertical] = Clamp16(C + (second - own) / n);
        }
        return;
    }
    // Red or blue centre: first is green, second the opposite colour.
    add(0, (C + P(-2, 0)) / 2, P(-1, 0), (P(-1, -1) + P(-1, 1)) / 2);
    add(1, (C + P(-2, 2)) / 2, (P(-2, 1) + P(0, 1) + P(-1, 2) + P(-1, 0)) >> 2, P(-1, 1));
    add(2, (C + P(0, 2)) / 2, P(0, 1), (P(1, 1) + P(-1, 1)) / 2);
    add(3, (C + P(2, 2)) / 2, (P(0, 1) + P(2, 1) + P(1, 2) + P(1, 0)) >> 2, P(1, 1));
    add(4, (C + P(2, 0)) / 2, P(1, 0), (P(1, 1) + P(1, -1)) / 2);
    add(5, (C + P(2, -2)) / 2, (P(0, -1) + P(2, -1) + P(1, 0) + P(1, -2)) >> 2, P(1, -1));
    add(6, (C + P(0, -2)) / 2, P(0, -1), (P(1, -1) + P(-1, -1)) / 2);
    add(7, (C + P(-2, -2)) / 2, (P(-2, -1) + P(0, -1) + P(-1, 0) + P(-1, -2)) >> 2, P(-1, -1));
    // For a centre of 100 with two directions used, own at 210 and first at 250, green becomes 100
    // + (250 - 210) / 2 = 120.
    const int opposite = OtherOfRedBlue(colour);
    *out[colour] = static_cast<WORD>(C);
    if (n == 0) {
        *out[kGreen] = static_cast<WORD>(P(0, 1));
        *out[opposite] = static_cast<WORD>(P(1, 1));
    } else {
        *out[kGreen] = Clamp16(C + (first - own) / n);
        *out[opposite] = Clamp16(C + (second - own) / n);
    }
}
