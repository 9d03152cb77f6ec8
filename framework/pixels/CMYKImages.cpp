// Whole-image CMYK conversion over either kind of pixel buffer.
#include <new>

#include "framework/pixels/CMYKConverter.h"
#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "platform/progress/StatusControl.h"

namespace {

// Both rows of y are handed back however the conversion ends.
template <class TIterator>
struct CRowPair {
    const TIterator& source;
    TIterator& destination;
    int row;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    // Each flag is set only after its row call succeeded, so the destructor gives back just the
    // rows this pair obtained.
    bool haveSource = false, haveDestination = false;
    ~CRowPair() {
        if (haveSource) source.ReleaseRow(row);
        if (haveDestination) destination.ReleaseRow(row);
    }
};

// One body serves both iterator kinds and both directions; the four exported functions only fix
// toRGB. Failures come back as codes, since CQException and bad_alloc are turned into codes here.
template <class TIterator>
CErrorAutoThrow ConvertImage(CStatusControl* status, const TIterator& source, TIterator& destination, bool toRGB) {
    try {
        CStatusControl progress(status);
        if (source.GetBitsPerPixel() != (toRGB ? 32 : 24)) return eErrInvalidParameter;
        const int width = source.GetWidth(), height = source.GetHeight();
        CErrorAutoThrow created = destination.Create(width, height, toRGB ? ePixelRGB24 : ePixelRGBA32);
        if (created.IsError()) return created;
        if (!TIterator::IsValid(&destination)) return eErrOutOfMemory;

        CCMYKConverter converter;
        CErrorAutoThrow attached = converter.Attach(toRGB ? eCMYKToRGB : eRGBToCMYK, true);
        if (attached.IsError()) return attached;
        progress.SetTotal(height);
        converter.m_nPixels = static_cast<uint32_t>(width);
        // Steps count bytes from one sample to the next of the same channel: 4 in ink pixels, 3 in
        // RGB. They hold for the whole image, so only the pointers change from row to row.
        converter.m_nStepC = converter.m_nStepM = converter.m_nStepY = converter.m_nStepK = 4;
        converter.m_nStepR = converter.m_nStepG = converter.m_nStepB = 3;
        converter.m_bInvert = false;

        CErrorAutoThrow result;
        for (int y = 0; y < height && !result.IsError(); ++y) {
            // Rows 0, 10, 20 report 1, 11, 21. An abort leaves the loop before a row is taken, and
            // the destination keeps the rows converted so far.
            if (y % 10 == 0 && progress.SetProgress(y + 1)) {
                result = eErrUserAbort;
                break;
            }
            // Declared inside the loop so that both rows are released at the end of each pass, on
            // a break and on an exception.
            CRowPair<TIterator> rows{source, destination, y};
            result = source.GetRowConst(&rows.src, y);
            if (result.IsError()) break;
            rows.haveSource = true;
            result = destination.GetRow(&rows.dst, y);
            if (result.IsError()) break;
            rows.haveDestination = true;
            BYTE* inks = toRGB ? rows.src : rows.dst;
            BYTE* rgb = toRGB ? rows.dst : rows.src;
            converter.m_pC = inks, converter.m_pM = inks + 1, converter.m_pY = inks + 2, converter.m_pK = inks + 3;
            // RGB pixels lie blue first: of bytes 0, 1, 2 the red sample is byte 2.
            converter.m_pR = rgb + 2, converter.m_pG = rgb + 1, converter.m_pB = rgb;
            result = converter.Convert();
        }
        // Row errors and aborts leave the loop by break, so they pass here too, and the result
        // still holds their code.
        converter.Detach();
        return result;
    } catch (const CQException& e) {
        return e.GetCode();
    } catch (const std::bad_alloc&) {
        return eErrOutOfMemory;
    }
}

}  // namespace

CErrorAutoThrow CMYKtoRGB(CStatusControl* status, const CDibIterator& source, CDibIterator& destination) {
    return ConvertImage(status, source, destination, true);
}
CErrorAutoThrow RGBtoCMYK(CStatusControl* status, const CDibIterator& source, CDibIterator& destination) {
    return ConvertImage(status, source, destination, false);
}
CErrorAutoThrow CMYKtoRGB(CStatusControl* status, const CRowIterator& source, CRowIterator& destination) {
    return ConvertImage(status, source, destination, true);
}
CErrorAutoThrow RGBtoCMYK(CStatusControl* status, const CRowIterator& source, CRowIterator& destination) {
    return ConvertImage(status, source, destination, false);
}
