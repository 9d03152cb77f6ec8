/*
 * Copies one banded image into another at an offset and blends an image towards white through a
 * mask. The placing routine clips the source and moves it row by row; the mask maker creates a
 * fresh target and relies on that routine for the pixels and the depth check. Rows are borrowed in
 * pairs and released after use, and when the second of a pair cannot be had the first is given
 * back before returning. An error midway leaves the rows already written changed, unless the mask
 * maker destroys its target.
 */
#include "pixel/MaskCopy.h"

#include <algorithm>
#include <cstring>

#include "pixel/BlitCopy.h"
#include "platform/render/BlendTable.h"

CErrorAutoThrow CopyRowIteratorAt(CRowIterator* destination, const CRowIterator* source, int x, int y) {
    if (!CRowIterator::IsValid(destination) || !CRowIterator::IsValid(source)) return eErrInvalidParameter;
    const int bits = source->GetBitsPerPixel();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return eErrInvalidParameter;
    // Copied by the source's depth: a destination of another depth would be overrun.
    if (destination->GetBitsPerPixel() != bits) return eErrInvalidParameter;

    const int64_t sourceWidth = source->GetWidth(), sourceHeight = source->GetHeight();
    const int64_t width = destination->GetWidth(), height = destination->GetHeight();
    // A negative offset cuts that many pixels off the source's left or bottom. Widening before the
    // negation keeps the smallest int from overflowing.
    const int64_t skipX = x < 0 ? -int64_t(x) : 0;
    const int64_t skipY = y < 0 ? -int64_t(y) : 0;
    // The far edge is clipped first, then the skipped part comes off. For a source 10 wide and a
    // destination 100 wide, x = 95 leaves 5 columns and x = -3 leaves 7, starting at source column
    // 3.
    const int64_t columns = (x + sourceWidth > width ? width - x : sourceWidth) - skipX;
    const int64_t rows = (y + sourceHeight > height ? height - y : sourceHeight) - skipY;
    // A source placed wholly beside the destination leaves nothing to copy.
    if (rows < 1 || columns < 1) return eErrNone;

    const int targetX = static_cast<int>(std::max<int64_t>(x, 0));
    const int sourceX = static_cast<int>(skipX);
    // Offsets count from the bottom but rows from the top, hence height - 1 - y. In a destination
    // 100 rows high, y = 10 starts at row 89; with y = -5 a source of 20 rows starts at its row 14
    // and goes to row 99.
    int targetRow = static_cast<int>(height - 1 - std::max<int64_t>(y, 0));
    int sourceRow = static_cast<int>(sourceHeight - 1 - skipY);
    // Rows are walked upwards from the bottom-left corners.
    for (int64_t i = 0; i < rows; ++i, --targetRow, --sourceRow) {
        BYTE* target = nullptr;
        BYTE* pixels = nullptr;
        CErrorAutoThrow result = destination->GetRowSpan(&target, targetRow, targetX, -1);
        if (result) return result;
        result = source->GetRowSpanImpl(&pixels, sourceRow, sourceX, -1, nullptr);
        if (result) {
            destination->ReleaseRow(targetRow);
            return result;
        }
        switch (bits) {
            // Below 8 bits a span may start inside a byte, so the bit offset within the first byte
            // goes along. At 4 bits, column 5 starts at bit 4.
            case 1: CopyBitSpan(target, targetX % 8, pixels, sourceX % 8, columns); break;
            case 4: CopyBitSpan(target, (targetX % 2) * 4, pixels, (sourceX % 2) * 4, columns * 4); break;
            default: std::memcpy(target, pixels, size_t(columns) * size_t(bits / 8)); break;
        }
        destination->ReleaseRow(targetRow);
        source->ReleaseRow(sourceRow);
    }
    return eErrNone;
}

CErrorAutoThrow CopyIntoGreyRowIterator(const CRowIterator* source, CRowIterator* target, int width, int height,
                                        RECT place) {
    if (!CRowIterator::IsValid(source) || !target) return eErrInvalidParameter;
    target->CreateMask(width, height);
    if (!target->HasStorage()) return eErrNone;
    // Only the corner of place is used; the source keeps its size and is clipped to the target. A
    // source of another depth than the new mask is refused here, and the target is then destroyed.
    CErrorAutoThrow result = CopyRowIteratorAt(target, source, place.left, place.top);
    if (result) target->Destroy();
    return result;
}

// Each byte is blended as a level of its own, so an 8-bit image's values are treated as brightness
// and no palette is consulted.
CErrorAutoThrow ApplyMaskOverWhite(CDibIterator* image, const CDibIterator* mask) {
    // Entry k is k / 255: c x m + 255 x (255 - m) blends c with white by m / 255.
    static const BYTE* const table = GetMask64KLUT();
    if (!CDibIterator::IsValid(image) || !CDibIterator::IsValid(mask)) return eErrInvalidParameter;
    // A smaller mask would be read past its rows; one of another depth misread.
    if (mask->GetBitsPerPixel() != 8 || mask->GetWidth() != image->GetWidth() ||
        mask->GetHeight() != image->GetHeight()) {
        return eErrInvalidParameter;
    }
    const int bits = image->GetBitsPerPixel();
    if (bits != 8 && bits != 24) return eErrInvalidParameter;
    const int bytes = bits / 8;
    const int width = image->GetWidth();
    for (int y = 0; y < image->GetHeight(); ++y) {
        BYTE* pixels = nullptr;
        BYTE* weights = nullptr;
        CErrorAutoThrow result = image->GetRow(&pixels, y);
        if (result) return result;
        result = mask->GetRowConst(&weights, y);
        if (result) {
            image->ReleaseRow(y);
            return result;
        }
        for (int x = 0; x < width; ++x) {
            const int m = weights[x];
            // Full weight would give c * 255 / 255 = c, so the pixel is left alone.
            if (m == 255) continue;
            BYTE* p = pixels + int64_t(x) * bytes;
            // The index never exceeds 255 * 255 = 65025. With c = 100 and m = 51 it is 5100 +
            // 52020 = 57120, and the result is 224.
            for (int k = 0; k < bytes; ++k) p[k] = table[p[k] * m + 255 * (255 - m)];
        }
        mask->ReleaseRow(y);
        image->ReleaseRow(y);
    }
    return eErrNone;
}
