// Affine geometry and resampling of pixel planes: a matrix from the three
// points a rectangle's corners go to, its inverse, an inverse-mapped affine
// resampler, a plain scaler and a rectangle copy. Planes are contiguous rows
// of whole bytes per pixel; samples are 1 or 2 bytes (host order).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows/WinTypes.h"

// x' = a x + c y + e, y' = b x + d y + f.
struct SAffineMatrix {
    double a, b, c, d, e, f;
};

struct SRenderPlane {
    uint8_t* pBits;
    int nWidth;
    int nHeight;
    size_t nStride;  // bytes from one row to the next
};

RECT QGDI_SetRect(int left, int top, int right, int bottom);
// The map that takes the rectangle's bottom-left, top-left and top-right
// corners to points[0], points[1] and points[2] ((x, y) pairs). False for an
// empty rectangle.
bool QGDI_MatrixFromPoints(const RECT& rect, const double points[3][2], SAffineMatrix* matrix);
// False, matrix unchanged, when it cannot be inverted.
bool QGDI_MatrixGetInverse(const SAffineMatrix& matrix, SAffineMatrix* inverse);

// Renders `source` into `target` through `toTarget` (source to target
// coordinates): every target pixel centre is mapped back into the source and
// sampled bilinearly; points outside the source take the nearest edge pixel.
// `channels` samples of `sampleBytes` (1 or 2) make a pixel. False for bad
// arguments or a matrix without inverse; the target is then unchanged.
bool AffineResample(const SRenderPlane& source, const SRenderPlane& target, const SAffineMatrix& toTarget,
                    int channels, int sampleBytes);
// Scales the whole source onto the whole target, bilinearly.
bool ResampleToSize(const SRenderPlane& source, const SRenderPlane& target, int channels, int sampleBytes);
// Copies the pixels of `from` in the source to `to` in the target (same size,
// both inside their planes); false, nothing copied, otherwise.
bool PixelIterator_CopyRect(const SRenderPlane& source, const RECT& from, const SRenderPlane& target, const RECT& to,
                            int pixelBytes);
