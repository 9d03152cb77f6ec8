// Stand-in for the render module's 16-bit colour lattice: a user functor is
// evaluated once at the points of a three-dimensional lattice, and pixels are
// then carried through the lattice by tetrahedral interpolation.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/windows/WinTypes.h"

// A colour transform evaluated at the lattice points.
class VUserFunctor16 {
public:
    virtual ~VUserFunctor16() = default;
    virtual void Transform(const WORD* in, WORD* out) = 0;
};

// The sample positions of each of the three input channels.
class CTetraSamples16 {
public:
    // countN: samples of channel N (2 to 256). Inputs beyond the first or last
    // sample are held at the lattice's edge when clampLow / clampHigh is set,
    // else extrapolated from the edge cell.
    CTetraSamples16(int count0, int count1, int count2, int clampLow, int clampHigh);

    int Count(int channel) const { return static_cast<int>(m_avSamples[channel].size()); }
    const std::vector<WORD>& Samples(int channel) const { return m_avSamples[channel]; }
    std::vector<WORD>& Samples(int channel) { return m_avSamples[channel]; }
    bool ClampLow() const { return m_bClampLow; }
    bool ClampHigh() const { return m_bClampHigh; }

private:
    std::vector<WORD> m_avSamples[3];
    bool m_bClampLow;
    bool m_bClampHigh;
};

// Places the channel's samples from `first` to `last`, closer together toward
// `first`: spaced for tone-coded output, so that each cell of the lattice sees
// a nearly even step of the coded value. Coincident samples are pushed apart.
void BuildTetraSamples(CTetraSamples16& samples, int channel, WORD first, WORD last);

class CTetra16 {
public:
    // Fills the lattice by evaluating `functor` at every sample point.
    CTetra16(int inChannels, int outChannels, const CTetraSamples16& samples, VUserFunctor16& functor);

    // `count` pixels of three channels, `inStep` and `outStep` WORDs apart; in place allowed.
    void transform(const WORD* in, WORD* out, int count, int inStep, int outStep) const;

    bool IsValid() const { return !m_vTable.empty(); }

private:
    struct SCellIndex {
        uint32_t nOffset;    // index of the cell's low corner along this channel, times its stride
        uint32_t nFraction;  // 0 .. 65536 across the cell
    };
    int m_nOut;
    int m_anCount[3];
    uint32_t m_anStride[3];
    std::vector<WORD> m_vTable;              // lattice points, channel 0 slowest
    std::vector<SCellIndex> m_avIndex[3];    // per input value 0 .. 65535
};
