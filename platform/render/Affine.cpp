/*
 * Builds and inverts affine matrices and uses them to resample pixel planes. Both resamplers walk
 * the target pixel by pixel, work out where each centre falls in the source and let SampleAt blend
 * the four pixels around that point, so the target gets no holes. Arguments are checked before the
 * first write. The planes carry no buffer length, so the caller must make sure that stride and
 * height describe real memory, and source and target must not share pixels when resampling.
 */
#include "platform/render/Affine.h"

#include <cmath>
#include <cstring>

RECT QGDI_SetRect(int left, int top, int right, int bottom) {
    RECT rect;
    rect.left = left;
    rect.top = top;
    rect.right = right;
    rect.bottom = bottom;
    return rect;
}

bool QGDI_MatrixFromPoints(const RECT& rect, const double points[3][2], SAffineMatrix* matrix) {
    // Converted to double before subtracting, so that extreme coordinates cannot overflow an
    // integer.
    const double w = static_cast<double>(rect.right) - rect.left;
    const double h = static_cast<double>(rect.bottom) - rect.top;
    if (!matrix || w <= 0.0 || h <= 0.0) return false;
    // Unit steps along the rectangle's x and y axes in the points' space.
    const double ax = (points[2][0] - points[1][0]) / w, ay = (points[2][1] - points[1][1]) / w;
    const double bx = (points[0][0] - points[1][0]) / h, by = (points[0][1] - points[1][1]) / h;
    matrix->a = ax;
    matrix->b = ay;
    matrix->c = bx;
    matrix->d = by;
    // The offset is what remains once the top-left corner is pinned to points[1]. With left 10,
    // right 110 and x going from 0 to 200, a is 2 and e is 0 - 2 * 10 = -20; the right edge then
    // gives 2 * 110 - 20 = 200.
    matrix->e = points[1][0] - ax * rect.left - bx * rect.top;
    matrix->f = points[1][1] - ay * rect.left - by * rect.top;
    return true;
}

bool QGDI_MatrixGetInverse(const SAffineMatrix& m, SAffineMatrix* inverse) {
    const double det = m.a * m.d - m.b * m.c;
    // A determinant near zero means the map flattens the plane to a line or point; NaN and
    // infinity are refused as well.
    if (!inverse || !std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    // Built in a local, so inverse may point to m itself.
    SAffineMatrix r;
    r.a = m.d / det;
    r.b = -m.b / det;
    r.c = -m.c / det;
    r.d = m.a / det;
    // The offset is sent back through the inverted linear part: a = 2 and e = -20 (b and c zero)
    // give r.a = 0.5 and r.e = 10.
    r.e = -(r.a * m.e + r.c * m.f);
    r.f = -(r.b * m.e + r.d * m.f);
    *inverse = r;
    return true;
}

namespace {

// The stride may exceed the row's bytes, for padding, but not fall short of them.
bool PlaneOk(const SRenderPlane& plane, int pixelBytes) {
    return plane.pBits && plane.nWidth > 0 && plane.nHeight > 0 && pixelBytes > 0 &&
           plane.nStride >= static_cast<size_t>(plane.nWidth) * static_cast<size_t>(pixelBytes);
}

unsigned Sample(const uint8_t* p, int sampleBytes) {
    if (sampleBytes == 1) return *p;
    uint16_t v;
    // Copied rather than read through a pointer, since a 2-byte sample may lie at an odd address.
    std::memcpy(&v, p, 2);
    return v;
}

void Store(uint8_t* p, int sampleBytes, double value) {
    const double top = sampleBytes == 1 ? 255.0 : 65535.0;
    // Clamping comes before the rounding, so the largest value, 65535 + 0.5, still truncates to
    // 65535.
    const double v = value < 0.0 ? 0.0 : (value > top ? top : value);
    const unsigned u = static_cast<unsigned>(v + 0.5);
    if (sampleBytes == 1) *p = static_cast<uint8_t>(u);
    else {
        const uint16_t s = static_cast<uint16_t>(u);
        std::memcpy(p, &s, 2);
    }
}

// Bilinear sample at source position (x, y) in pixel-centre coordinates, edges clamped.
void SampleAt(const SRenderPlane& src, double x, double y, int channels, int sampleBytes, uint8_t* out) {
    const double maxX = src.nWidth - 1, maxY = src.nHeight - 1;
    // Clamping first keeps the conversion to int in range and makes its truncation the same as
    // rounding down.
    x = x < 0.0 ? 0.0 : (x > maxX ? maxX : x);
    y = y < 0.0 ? 0.0 : (y > maxY ? maxY : y);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    // In the last column or row the neighbour is the pixel itself, so nothing past the plane is
    // read.
    const int x1 = x0 < src.nWidth - 1 ? x0 + 1 : x0, y1 = y0 < src.nHeight - 1 ? y0 + 1 : y0;
    const double fx = x - x0, fy = y - y0;
    const size_t pixel = static_cast<size_t>(channels) * sampleBytes;
    const uint8_t* r0 = src.pBits + src.nStride * static_cast<size_t>(y0);
    const uint8_t* r1 = src.pBits + src.nStride * static_cast<size_t>(y1);
    for (int c = 0; c < channels; ++c) {
        const size_t o = static_cast<size_t>(c) * sampleBytes;
        // Blends along x first, then the two rows along y: 100 and 200 with fx = 0.25 give 125,
        // and 125 over 175 with fy = 0.5 gives 150.
        const double top = Sample(r0 + x0 * pixel + o, sampleBytes) * (1 - fx) + Sample(r0 + x1 * pixel + o, sampleBytes) * fx;
        const double bottom =
            Sample(r1 + x0 * pixel + o, sampleBytes) * (1 - fx) + Sample(r1 + x1 * pixel + o, sampleBytes) * fx;
        Store(out + o, sampleBytes, top * (1 - fy) + bottom * fy);
    }
}

bool SampleArgsOk(int channels, int sampleBytes) {
    return channels > 0 && channels <= 8 && (sampleBytes == 1 || sampleBytes == 2);
}

}  // namespace

bool AffineResample(const SRenderPlane& source, const SRenderPlane& target, const SAffineMatrix& toTarget,
                    int channels, int sampleBytes) {
    if (!SampleArgsOk(channels, sampleBytes)) return false;
    const int pixel = channels * sampleBytes;
    if (!PlaneOk(source, pixel) || !PlaneOk(target, pixel)) return false;
    SAffineMatrix back;
    if (!QGDI_MatrixGetInverse(toTarget, &back)) return false;
    for (int y = 0; y < target.nHeight; ++y) {
        uint8_t* row = target.pBits + target.nStride * static_cast<size_t>(y);
        const double ty = y + 0.5;
        for (int x = 0; x < target.nWidth; ++x) {
            const double tx = x + 0.5;
            // Pixel n has its centre at n + 0.5, while SampleAt counts centres as whole numbers,
            // hence the half added before the map and taken off after it. Under the identity, x =
            // 3 maps to 3.5 and back to 3.
            const double sx = back.a * tx + back.c * ty + back.e - 0.5;
            const double sy = back.b * tx + back.d * ty + back.f - 0.5;
            SampleAt(source, sx, sy, channels, sampleBytes, row + static_cast<size_t>(x) * pixel);
        }
    }
    return true;
}

bool ResampleToSize(const SRenderPlane& source, const SRenderPlane& target, int channels, int sampleBytes) {
    if (!SampleArgsOk(channels, sampleBytes)) return false;
    const int pixel = channels * sampleBytes;
    if (!PlaneOk(source, pixel) || !PlaneOk(target, pixel)) return false;
    // Source pixels per target pixel. From 4 wide to 2 this is 2, and target pixel 0 samples at
    // 0.5 * 2 - 0.5 = 0.5, midway between source pixels 0 and 1.
    const double sx = static_cast<double>(source.nWidth) / target.nWidth;
    const double sy = static_cast<double>(source.nHeight) / target.nHeight;
    for (int y = 0; y < target.nHeight; ++y) {
        uint8_t* row = target.pBits + target.nStride * static_cast<size_t>(y);
        for (int x = 0; x < target.nWidth; ++x)
            SampleAt(source, (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5, channels, sampleBytes,
                     row + static_cast<size_t>(x) * pixel);
    }
    return true;
}

bool PixelIterator_CopyRect(const SRenderPlane& source, const RECT& from, const SRenderPlane& target, const RECT& to,
                            int pixelBytes) {
    if (!PlaneOk(source, pixelBytes) || !PlaneOk(target, pixelBytes)) return false;
    const int64_t w = int64_t(from.right) - from.left, h = int64_t(from.bottom) - from.top;
    if (w <= 0 || h <= 0 || int64_t(to.right) - to.left != w || int64_t(to.bottom) - to.top != h) return false;
    const auto inside = [](const RECT& r, const SRenderPlane& p) {
        // Right and bottom are exclusive, so they may equal the plane's size.
        return r.left >= 0 && r.top >= 0 && r.right <= p.nWidth && r.bottom <= p.nHeight;
    };
    if (!inside(from, source) || !inside(to, target)) return false;
    for (int64_t y = 0; y < h; ++y)
        std::memmove(target.pBits + target.nStride * static_cast<size_t>(to.top + y) + size_t(to.left) * pixelBytes,
                     source.pBits + source.nStride * static_cast<size_t>(from.top + y) + size_t(from.left) * pixelBytes,
                     static_cast<size_t>(w) * pixelBytes);
    return true;
}
