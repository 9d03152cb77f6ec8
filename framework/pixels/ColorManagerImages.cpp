// The colour manager's conversions of whole images: they walk the pixel
// buffers row by row, so they live above the pixel library, over the
// manager's pixel-free profiles and transforms.
#include <new>

#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/colormgr/ColorTransform.h"
#include "platform/errors/QuorErrors.h"
#include "platform/progress/StatusControl.h"

namespace {

// Rows of `view` through `transform` into `destination`, which is created
// first unless it already holds an image of the same size (then it may be the
// view itself: converted in place), ticking a child of `status` once per row.
template <class TIterator>
QuorErrorCode TransformRows(CStatusControl* status, const TIterator& view, TIterator& destination,
                            const CColorTransform& transform, EPixelFormat target, bool create = true) {
    const int width = view.GetWidth();
    const int height = view.GetHeight();
    try {
        if (create) {
            CErrorAutoThrow created = destination.Create(width, height, target);
            if (created.IsError()) return created.GetCode();
        } else if (destination.GetWidth() != width || destination.GetHeight() != height) {
            return eErrInvalidParameter;
        }
        CStatusControl control(status);
        control.SetTotal(height);
        const bool inPlace = static_cast<const void*>(&view) == static_cast<const void*>(&destination);
        for (int y = 0; y < height; ++y) {
            BYTE* in = nullptr;
            CErrorAutoThrow read = view.GetRowConst(&in, y);
            if (read.IsError()) ThrowQuorError(read.GetCode());
            BYTE* out = in;
            CErrorAutoThrow got = inPlace ? CErrorAutoThrow() : destination.GetRow(&out, y);
            if (got.IsError()) {
                view.ReleaseRow(y);
                ThrowQuorError(got.GetCode());
            }
            transform.Apply(in, out, static_cast<uint32_t>(width));
            if (!inPlace) destination.ReleaseRow(y);
            view.ReleaseRow(y);
            TickOrAbort(control, y + 1);
        }
    } catch (const CQException& e) {
        if (create) destination.FreeStorage();
        return e.GetCode() != eErrNone ? e.GetCode() : eErrInvalidParameter;
    } catch (const std::bad_alloc&) {
        if (create) destination.FreeStorage();
        return eErrOutOfMemory;
    }
    return eErrNone;
}

// The samples of an RGB access format; false for formats without a layout.
bool RGBSamplesOf(EPixelFormat format, EColorSamples* samples) {
    switch (format) {
        case ePixelRGB24: *samples = eColorSamplesBGR8; return true;
        case ePixelRGBA32: *samples = eColorSamplesBGRA8; return true;
        case ePixelRGB48: *samples = eColorSamplesBGR16; return true;
        case ePixelRGBA64: *samples = eColorSamplesBGRA16; return true;
        default: return false;
    }
}

// CMYK rows (C, M, Y, K as the kit loads them) into new 24-bit rows of the
// working space; `transform` is empty when there is none for them.
template <class TIterator>
QuorErrorCode CMYKIntoWorkingSpace(CStatusControl* status, TIterator& source, TIterator& destination,
                                   const CColorTransform& transform) {
    if (!transform.IsValid()) return eErrInvalidParameter;
    // A view of its own: the destination may be the source.
    TIterator view;
    view = source;
    return TransformRows(status, view, destination, transform, ePixelRGB24);
}

// An image from an RGB profile into the working space: into `destination`
// (created like the source when it holds nothing), or in place when it is the source.
template <class TIterator>
QuorErrorCode RGBIntoWorkingSpace(const CColorTransform& transform, TIterator& source, TIterator& destination,
                                  EPixelFormat native, bool destinationValid) {
    if (!transform.IsValid()) return eErrInvalidParameter;
    if (&source == &destination) return TransformRows(nullptr, source, source, transform, native, false);
    return TransformRows(nullptr, source, destination, transform, native, !destinationValid);
}

}  // namespace

QuorErrorCode CColorManager::InputFromCMYKtoRGB(CStatusControl* status, CRowIterator& source,
                                               CRowIterator& destination, void* profile) {
    if (!source.HasStorage() || source.m_eAccessFormat != ePixelRGBA32) return eErrInvalidParameter;
    void* cmyk = nullptr;
    const QuorErrorCode found = CMYKSourceProfile(profile, cmyk);
    if (found != eErrNone) return found;
    return CMYKIntoWorkingSpace(status, source, destination,
                                TransformIntoWorkingSpace(cmyk, eColorSamplesCMYK8, eColorSamplesBGR8));
}

QuorErrorCode CColorManager::InputFromCMYKtoRGB(CStatusControl* status, CDibIterator& source,
                                               CDibIterator& destination, void* profile) {
    if (!source.IsValid() || source.GetAccessPixelFormat() != ePixelRGBA32) return eErrInvalidParameter;
    void* cmyk = nullptr;
    const QuorErrorCode found = CMYKSourceProfile(profile, cmyk);
    if (found != eErrNone) return found;
    return CMYKIntoWorkingSpace(status, source, destination,
                                TransformIntoWorkingSpace(cmyk, eColorSamplesCMYK8, eColorSamplesBGR8));
}

QuorErrorCode CColorManager::TransformImage(void* handle, CDibIterator& source, CDibIterator& destination,
                                            CRowIterator* sourceRows, CRowIterator* destinationRows, bool) {
    if (!CanConvertFromRGB(handle)) return eErrInvalidParameter;
    const EPixelFormat access = sourceRows ? sourceRows->m_eAccessFormat : source.GetAccessPixelFormat();
    const bool valid = sourceRows ? sourceRows->HasStorage() : source.IsValid();
    EColorSamples samples;
    CColorTransform transform;
    if (valid && RGBSamplesOf(access, &samples)) transform = TransformIntoWorkingSpace(handle, samples, samples);
    if (sourceRows) {
        CRowIterator& target = destinationRows ? *destinationRows : *sourceRows;
        return RGBIntoWorkingSpace(transform, *sourceRows, target, access, target.HasStorage());
    }
    return RGBIntoWorkingSpace(transform, source, destination, access, destination.IsValid());
}

QuorErrorCode CColorManager::OutputFromRGBToCMYK(CStatusControl* status, CRowIterator& source,
                                                CRowIterator& destination) {
    if (!source.HasStorage()) return eErrInvalidParameter;
    void* cmyk = nullptr;
    const QuorErrorCode found = CMYKTargetProfile(cmyk);
    if (found != eErrNone) return found;
    CRowIterator view;
    view = source;
    EColorSamples input;
    if (!RGBSamplesOf(view.m_eAccessFormat, &input)) {
        // Indexed and grey rows are read as 24-bit colour.
        if (view.SetAccessPixelFormat(ePixelRGB24, eAccessRead).IsError()) return eErrInvalidParameter;
        input = eColorSamplesBGR8;
    }
    const bool wide = input == eColorSamplesBGR16 || input == eColorSamplesBGRA16;
    const CColorTransform transform =
        TransformFromWorkingSpace(input, cmyk, wide ? eColorSamplesKCMY16 : eColorSamplesKCMY8);
    if (!transform.IsValid()) return eErrInvalidParameter;
    return TransformRows(status, view, destination, transform, wide ? ePixelRGBA64 : ePixelRGBA32);
}
