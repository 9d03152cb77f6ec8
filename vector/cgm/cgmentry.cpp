// DecodeCGM: the request, the recording of the elements into an in-memory
// Windows metafile, and its hand-over as shapes or pixels.
#include <algorithm>
#include <cstdint>

#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "framework/pixels/DibAttributes.h"
#include "pixel/DibIterator.h"
#include "platform/gdi/Metafile.h"
#include "platform/limits/CheckedSize.h"
#include "vector/cgm/CgmCodec.h"
#include "vector/cgm/cgmr.h"
#include "vector/common/MetaDibCodec.h"
#include "vector/common/MetaRecording.h"

namespace {

// Built right after a successful Open in DecodeBody, so each later return or exception there
// closes the file.
class CFileClose {
public:
    explicit CFileClose(vcQFile* file) : m_file(file) {}
    ~CFileClose() {
        try {
            // A destructor is noexcept by default, so an exception from Close would end the
            // program; it is swallowed here.
            m_file->Close();
        } catch (...) {
        }
    }
    CFileClose(const CFileClose&) = delete;
    CFileClose& operator=(const CFileClose&) = delete;

private:
    vcQFile* m_file;
};

// The shapes hand-over: the metafile import that turns the recording into
// layers and shapes is not part of this build, so the request is refused.
CErrorAutoThrow ImportCGMShapes(tSFILEREQUEST&, HMETAFILE, short, short) { return eErrNotSupported; }

// The share of the file read, by the bytes the reads delivered (short reads too).
int Percent(const SCGMState& s) {
    // An empty file counts as fully read, which also keeps the size from being a zero divisor.
    if (s.dwFileSize == 0) return 100;
    // nBytesBefore covers the blocks already used up and nReadPos the current one. With 30000
    // bytes before, 2768 into the block and a size of 65536, the result is 32768 * 100 / 65536 =
    // 50.
    const uint64_t done = s.nBytesBefore + s.nReadPos;
    return static_cast<int>(std::min<uint64_t>(done * 100 / s.dwFileSize, 100));
}

void FillAttributes(const SCGMState& s, SGraphicAttributes& a) {
    a = SGraphicAttributes();
    a.nWidth = s.nPictureWidth;
    a.nHeight = s.nPictureHeight;
    const int16_t depth = GetScreenColorDepth();
    a.wBitCount = a.wStoredBitCount = static_cast<uint16_t>(depth);
    a.wPlanes = a.wStoredPlanes = 1;
    a.nColors = ColorCountOfDepth(static_cast<uint32_t>(depth));
    // Negative sides count as 0, and the product is formed in 64 bits and then capped, so a huge
    // picture reports UINT32_MAX instead of a wrapped size.
    const uint64_t bytes = AlignedRowBytes(std::max<int32_t>(a.nWidth, 0), static_cast<uint32_t>(depth)) *
                           uint64_t(std::max<int32_t>(a.nHeight, 0));
    a.dwImageSize = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
    a.dwFileSize = s.dwFileSize;
    a.nLayerCount = 1;
}

CErrorAutoThrow DecodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    SEncodeParms parms;
    CErrorAutoThrow result = TryCallHost(host, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    if (result != eErrNone) return result;
    request.Status.SetTotal(100);
    if (request.Status.SetProgress(0)) return eErrUserAbort;
    const bool thumbnail = AskHost(host, &tSFILECALLBACKS::lpfnWantThumbnail);
    const bool vector = AskHost(host, &tSFILECALLBACKS::lpfnWantVectorData);
    // A thumbnail is drawn the same way as the image, so wanting one also switches the rendering
    // on.
    const bool image = AskHost(host, &tSFILECALLBACKS::lpfnWantImage) || thumbnail;
    const bool ask = AskHost(host, &tSFILECALLBACKS::lpfnQueryImportFlag);
    // Checked before the file is opened, so an oversized raster request costs no reading.
    if (image && (parms.nRasterWidth > kMaxShortSide || parms.nRasterHeight > kMaxShortSide)) return eErrImageTooLarge;

    request.pFile->Open(vcQFile::eOpenRead);
    CFileClose close(request.pFile);
    SCGMState state;
    InitCGMState(state, request.pFile, request.pFile->GetFileSize());

    CMetaRecording recording;
    HDC dc = recording.Dc();
    if (!dc) return eErrEncodeNotSupported;
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrgEx(dc, 0, 0, nullptr);
    // The same 0 to 32767 square that InitCGMState sets as the extent; a VDC extent element
    // replaces both together.
    SetWindowExtEx(dc, 32767, 32767, nullptr);
    SetBkMode(dc, TRANSPARENT);
    if (!ReadCGMBlock(state)) return eErrFileRead;

    int element = kCGMElementDone;
    // One element per pass. The loop ends on the end-of-metafile element, a refusal or the end of
    // the data, and the host can abort between elements.
    while ((element = DecodeCGMElement(dc, state)) == kCGMElementDone)
        if (request.Status.SetProgress(Percent(state))) return eErrUserAbort;
    HMETAFILE meta = recording.Stop();
    request.Status.SetProgress(100);
    // Past these two checks only the end-of-metafile element remains as the outcome: a file that
    // stops without it fails, even if its drawing was already recorded.
    if (element == kCGMRefused) return eErrUnsupportedCGM;
    if (element == kCGMDataEnded) return eErrFileRead;
    if (!meta) return eErrOutOfMemory;

    SGraphicAttributes attributes;
    FillAttributes(state, attributes);
    if (!image) {
        recording.Delete();
        return TryCallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    }
    // A thumbnail request wins over vector data and goes on to the pixel path.
    if (!thumbnail && vector)
        return ImportCGMShapes(request, meta, state.nPictureWidth, state.nPictureHeight);

    CComQIPtr<IBinAccessor> block;
    {
        // The iterator lives only in this block; Detach moves the bitmap to `block`, which
        // outlives it for the hand-over below.
        CDibIterator dib;
        const RECT picture{0, 0, state.nPictureWidth, state.nPictureHeight};
        result = MetaToDIB(request.hWndParent, meta, dib, picture, state.nPictureWidth, state.nPictureHeight,
                           ask ? 1 : 0, parms.nRasterWidth, parms.nRasterHeight);
        if (result != eErrNone) return result;
        dib.Detach(&block, nullptr);
    }
    if (block) {
        // The bitmap replaces the estimates of FillAttributes, but the file size has to stay that
        // of the CGM file, so it is put back afterwards.
        const uint32_t fileSize = attributes.dwFileSize;
        SetGraphicAttributesFromDIB(block, &attributes);
        attributes.dwFileSize = fileSize;
    }
    recording.Delete();
    // The host gets the attributes before the pixels, and an error from the first call withholds
    // the second.
    result = TryCallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    if (result != eErrNone || !block) return result;
    return TryCallHost(host, &tSFILECALLBACKS::lpfnPutDIB, block.Get());
}

}  // namespace

CErrorAutoThrow DecodeCGM(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { return DecodeBody(*request); });
}
