// Demosaic of a 2 x 2 red-green-blue filter array by gradient-directed
// averaging (variable number of gradients) over a 5 x 5 neighbourhood, with a
// sliding window of five rows of one channel.
#pragma once

#include "platform/render/QBuffer.h"
#include "platform/windows/WinTypes.h"

class CRawInterpolator {
public:
    CRawInterpolator();
    virtual ~CRawInterpolator();
    CRawInterpolator(const CRawInterpolator&) = delete;
    CRawInterpolator& operator=(const CRawInterpolator&) = delete;

    // colour0 and colour1: component indexes (0 blue, 1 green, 2 red) of the
    // even row's even and odd column. The rows hold three 16-bit channels per
    // pixel, the prepared sample in channel 0. Needs width >= 2 and height >= 3;
    // false (nothing held) when those are missing or memory is short.
    bool Init(int width, int height, int colour0, int colour1, const WORD* row0, const WORD* row1,
              const WORD* row2);
    // Estimates the pixel at the current column of the centre row and moves to the next column.
    void InterpolatePixel(WORD* blue, WORD* green, WORD* red);
    // Moves the window down a row; nextRow is the row two below the new centre, or null past the end.
    void Advance(const WORD* nextRow);
    void Free();

    // The component index at a row and column of the image.
    int CellColor(int row, int column) const { return m_anCell[row & 1][column & 1]; }

private:
    void LoadRow(int buffer, const WORD* row);

    int m_nWidth;
    int m_nHeight;
    int m_nColumn;
    int m_nRow;
    int m_anCell[2][2];  // [row parity][column parity]
    CQBuffer m_aBuffers[5];
    WORD* m_apWindow[5];  // rows -2 .. 2 around the centre, each at its column 0
};
