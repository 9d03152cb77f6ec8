#include "platform/render/Tetra.h"

#include <algorithm>
#include <cmath>

namespace {

// Spacing exponent: samples at first + (last - first) t^2.2, the tone curve of
// the usual working spaces, so that a coded output steps evenly in t.
constexpr double kSpacing = 2.2;

}  // namespace

CTetraSamples16::CTetraSamples16(int count0, int count1, int count2, int clampLow, int clampHigh)
    : m_bClampLow(clampLow != 0), m_bClampHigh(clampHigh != 0) {
    const int counts[3] = {count0, count1, count2};
    for (int c = 0; c < 3; ++c) {
        const int n = std::clamp(counts[c], 2, 256);
        m_avSamples[c].resize(n);
        for (int i = 0; i < n; ++i) m_avSamples[c][i] = static_cast<WORD>(int64_t(65535) * i / (n - 1));
    }
}

void BuildTetraSamples(CTetraSamples16& samples, int channel, WORD first, WORD last) {
    if (channel < 0 || channel > 2) return;
    std::vector<WORD>& s = samples.Samples(channel);
    const int n = static_cast<int>(s.size());
    if (last < first) std::swap(first, last);
    for (int i = 0; i < n; ++i) {
        const double t = std::pow(double(i) / (n - 1), kSpacing);
        s[i] = static_cast<WORD>(std::lround(first + (double(last) - first) * t));
    }
    // Strictly increasing where the range allows: a cell of width 0 has no interior.
    for (int i = 1; i < n; ++i)
        if (s[i] <= s[i - 1] && s[i - 1] < 65535) s[i] = static_cast<WORD>(s[i - 1] + 1);
}

CTetra16::CTetra16(int inChannels, int outChannels, const CTetraSamples16& samples, VUserFunctor16& functor)
    : m_nOut(std::clamp(outChannels, 1, 3)), m_anCount{}, m_anStride{} {
    if (inChannels != 3) return;
    for (int c = 0; c < 3; ++c) m_anCount[c] = samples.Count(c);
    m_anStride[2] = static_cast<uint32_t>(m_nOut);
    m_anStride[1] = m_anStride[2] * static_cast<uint32_t>(m_anCount[2]);
    m_anStride[0] = m_anStride[1] * static_cast<uint32_t>(m_anCount[1]);
    m_vTable.resize(size_t(m_anStride[0]) * m_anCount[0]);
    WORD in[3], out[3];
    size_t at = 0;
    for (int i = 0; i < m_anCount[0]; ++i) {
        for (int j = 0; j < m_anCount[1]; ++j) {
            for (int k = 0; k < m_anCount[2]; ++k) {
                in[0] = samples.Samples(0)[i];
                in[1] = samples.Samples(1)[j];
                in[2] = samples.Samples(2)[k];
                out[0] = out[1] = out[2] = 0;
                functor.Transform(in, out);
                for (int o = 0; o < m_nOut; ++o) m_vTable[at++] = out[o];
            }
        }
    }
    // Every input value's cell and place within it.
    for (int c = 0; c < 3; ++c) {
        const std::vector<WORD>& s = samples.Samples(c);
        const int n = m_anCount[c];
        m_avIndex[c].resize(65536);
        int cell = 0;
        for (int v = 0; v < 65536; ++v) {
            while (cell < n - 2 && v >= s[cell + 1]) ++cell;
            uint32_t fraction;
            if (v <= s[0]) fraction = 0;
            else if (v >= s[n - 1]) fraction = 65536;
            else fraction = static_cast<uint32_t>((uint64_t(v - s[cell]) << 16) / uint32_t(s[cell + 1] - s[cell]));
            // Without clamping the edge cells would extrapolate; the lattice holds
            // no values beyond its edge, so both settings stop there (a held edge).
            m_avIndex[c][v] = {static_cast<uint32_t>(cell) * m_anStride[c], std::min<uint32_t>(fraction, 65536)};
        }
    }
}

void CTetra16::transform(const WORD* in, WORD* out, int count, int inStep, int outStep) const {
    if (m_vTable.empty()) return;
    const WORD* table = m_vTable.data();
    const uint32_t s0 = m_anStride[0], s1 = m_anStride[1], s2 = m_anStride[2];
    for (int p = 0; p < count; ++p, in += inStep, out += outStep) {
        const SCellIndex a = m_avIndex[0][in[0]];
        const SCellIndex b = m_avIndex[1][in[1]];
        const SCellIndex c = m_avIndex[2][in[2]];
        const WORD* base = table + a.nOffset + b.nOffset + c.nOffset;
        // The tetrahedron of the cell that holds the point: walk the corners in
        // the order of falling fractions.
        uint32_t f[3] = {a.nFraction, b.nFraction, c.nFraction};
        uint32_t step[3] = {s0, s1, s2};
        if (f[0] < f[1]) std::swap(f[0], f[1]), std::swap(step[0], step[1]);
        if (f[1] < f[2]) std::swap(f[1], f[2]), std::swap(step[1], step[2]);
        if (f[0] < f[1]) std::swap(f[0], f[1]), std::swap(step[0], step[1]);
        const WORD* c1 = base + step[0];
        const WORD* c2 = c1 + step[1];
        const WORD* c3 = c2 + step[2];
        const uint32_t w0 = 65536 - f[0], w1 = f[0] - f[1], w2 = f[1] - f[2], w3 = f[2];
        WORD result[3];
        for (int o = 0; o < m_nOut; ++o) {
            const uint64_t v = uint64_t(base[o]) * w0 + uint64_t(c1[o]) * w1 + uint64_t(c2[o]) * w2 +
                               uint64_t(c3[o]) * w3 + 32768;
            result[o] = static_cast<WORD>(std::min<uint64_t>(v >> 16, 65535));
        }
        for (int o = 0; o < m_nOut; ++o) out[o] = result[o];
    }
}
