// The PSD writing driver: what is fetched from the host and when, the colour
// mode, the header and colour-mode data, the order of the sections and the
// composite image's source.
#include "interchange/psd/psdw.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/files/QFile.h"
#include "platform/progress/StatusControl.h"

namespace psd {

namespace {

// Mode, depth and colour channels by the document's bits per pixel; everything
// that can be refused is refused here, before the target is touched.
void SetPsdColorMode(SPsdWriteContext& context, const SPsdFileState& state) {
    switch (state.wDepth) {
        case 1: context.wMode = 0, context.wDepth = 1, context.wColorChannels = 1; break;
        case 8: context.wMode = state.bGreyscale ? 1 : 2, context.wDepth = 8, context.wColorChannels = 1; break;
        // Both depths go out as three channels of 8 bits, in step with the ePixelRGB24 that
        // DocumentPixelFormat gives for mode 3.
        case 24:
        case 48: context.wMode = 3, context.wDepth = 8, context.wColorChannels = 3; break;
        // 4 bits has no mode; other depths would give a header of zeros.
        default: ThrowQuorError(eErrInvalidParameter);
    }
    context.nHeight = state.nHeight;
    context.nWidth = state.nWidth;
    context.bWriteLayers = !state.bFlatten;
    if (state.nWidth < 1 || state.nHeight < 1 || state.nWidth > kMaxPsdSide || state.nHeight > kMaxPsdSide)
        ThrowQuorError(eErrInvalidParameter);
    // A document without layers is refused even when it is flattened; EncodeBody may need to fetch
    // one for the composite.
    if (state.wLayerCount == 0 || (state.nResolutionUnit != 1 && state.nResolutionUnit != 2))
        ThrowQuorError(eErrInvalidParameter);
}

// Writes 26 bytes, height before width. The channel count includes the extra channels, so an RGB
// document with two alpha channels says 5.
void WritePsdHeader(const SPsdWriteContext& context, const SPsdFileState& state) {
    vcQFile& file = *context.pFile;
    PutBytes(file, "8BPS", 4);
    PutU16(file, 1);
    PutZeros(file, 6);
    PutU16(file, context.wColorChannels + state.wExtraChannels);
    PutU32(file, static_cast<uint32_t>(context.nHeight));
    PutU32(file, static_cast<uint32_t>(context.nWidth));
    PutU16(file, context.wDepth);
    PutU16(file, context.wMode);
}

// Hands the palette back on every way out.
class CPaletteRelease {
public:
    CPaletteRelease(tSFILECALLBACKS* host, SPaletteData& palette) : m_pHost(host), m_pPalette(&palette) {}
    ~CPaletteRelease() {
        // The result is dropped because a destructor that throws while another error unwinds would
        // end the program. After Release the host pointer is null and nothing is called.
        if (m_pHost) (void)TryCallHost(m_pHost, &tSFILECALLBACKS::lpfnReleasePalette, m_pPalette);
    }
    CPaletteRelease(const CPaletteRelease&) = delete;
    CPaletteRelease& operator=(const CPaletteRelease&) = delete;
    void Release() {
        tSFILECALLBACKS* host = m_pHost;
        // Cleared before the call: if the host's error is thrown from it, the destructor must not
        // hand the palette back a second time.
        m_pHost = nullptr;
        CallHost(host, &tSFILECALLBACKS::lpfnReleasePalette, m_pPalette);
    }

private:
    tSFILECALLBACKS* m_pHost;
    SPaletteData* m_pPalette;
};

void WritePsdColorModeData(const SPsdWriteContext& context) {
    vcQFile& file = *context.pFile;
    tSFILECALLBACKS* host = context.pRequest->pCallbacks;
    PutU32(file, context.wMode == 2 ? 768 : 0);
    SPaletteData palette{sizeof(SPaletteData), nullptr, 0};
    // Stands outside the mode test, so the host gets the release call in the other modes too,
    // where no palette was fetched.
    CPaletteRelease release(host, palette);
    if (context.wMode == 2) {
        CallHost(host, &tSFILECALLBACKS::lpfnGetPalette, &palette);
        CLockedBlock planes = CLockedBlock::Allocate(768);
        if (palette.hPalette) {
            // This lock ends with the enclosing block, before the palette goes back to the host.
            // An nEntries of 0 counts as 256, and a table of 64 bytes still yields just 16
            // entries.
            const CLockedBlock table = CLockedBlock::Lock(palette.hPalette);
            // Only the entries the block holds; the rest of the 256 stay black.
            const size_t entries = std::min<size_t>({256, table.Size() / 4, palette.nEntries ? palette.nEntries : 256});
            const uint8_t* e = table.Data();
            uint8_t* p = planes.Data();
            // Turns four-byte entries with blue first into three planes of 256 bytes, red first.
            // Entry 3 lies at bytes 12 to 15: red goes from 14 to 3, green from 13 to 259 and blue
            // from 12 to 515.
            for (size_t i = 0; i < entries; ++i) {
                p[i] = e[4 * i + 2];
                p[256 + i] = e[4 * i + 1];
                p[512 + i] = e[4 * i];
            }
        }
        PutBytes(file, planes.Data(), 768);
    }
    release.Release();
}

}  // namespace

CHostLayer::~CHostLayer() {
    if (m_bHeld) (void)TryCallHost(m_pHost, &tSFILECALLBACKS::lpfnReleaseLayer, &m_layer);
}

// A layer still held must be released before the next Fetch, which destroys the record without
// telling the host. The reference returned is to the member itself, so the next Fetch replaces
// what it shows.
SLayerData& CHostLayer::Fetch() {
    m_layer.~SLayerData();
    new (&m_layer) SLayerData();
    CallHost(m_pHost, &tSFILECALLBACKS::lpfnGetLayer, &m_layer);
    // Set after the call has succeeded, so a failed fetch is not followed by a release.
    m_bHeld = true;
    return m_layer;
}

void CHostLayer::Release() {
    // Cleared first, so an error thrown by the host does not lead to a second release from the
    // destructor.
    m_bHeld = false;
    CallHost(m_pHost, &tSFILECALLBACKS::lpfnReleaseLayer, &m_layer);
}

EPixelFormat DocumentPixelFormat(const SPsdWriteContext& context) {
    switch (context.wMode) {
        case 0: return ePixelIndexed1;
        case 1: return ePixelGrey8;
        case 2: return ePixelIndexed8;
        default: return ePixelRGB24;
    }
}

namespace {

// Gathers the document's description and settles the colour mode before the output file is opened,
// so a refused document never gets that far. The sections then go out in the order the format
// fixes. An error thrown before Commit leaves the output uncommitted.
CErrorAutoThrow EncodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    SPsdFileState state;
    SGraphicAttributes attributes;
    CallHost(host, &tSFILECALLBACKS::lpfnGetGraphicAttributes, &attributes);
    CallHost(host, &tSFILECALLBACKS::lpfnGetEncodeParms, &state.EncodeParms);
    uint32_t alphaChannels = 0;
    CallHost(host, &tSFILECALLBACKS::lpfnGetAlphaChannelCount, 0u, &alphaChannels);
    CallHost(host, &tSFILECALLBACKS::lpfnGetCreatorData, &state.CreatorData);
    CallHost(host, &tSFILECALLBACKS::lpfnGetExtendedInfo, &state.ExtendedInfo);

    state.nHeight = attributes.nHeight;
    state.nWidth = attributes.nWidth;
    state.dResolution = attributes.oResolution.dResolution;
    state.nResolutionUnit = attributes.oResolution.nResolutionUnit;
    state.wDepth = attributes.wStoredBitCount;
    state.wBitCount = attributes.wBitCount;
    state.wColorFactor = attributes.wStoredPlanes;
    state.wPlanes = attributes.wPlanes;
    state.nColors = attributes.nColors;
    state.dwFileSize = attributes.dwFileSize;
    state.bGreyscale = attributes.bGreyscale != 0;
    state.bFlatten = attributes.bFlatten != 0;
    state.nActiveLayer = attributes.nActiveLayer;
    state.wLayerCount = static_cast<uint16_t>(attributes.nLayerCount);
    state.wExtraChannels = static_cast<uint16_t>(alphaChannels);
    request.Status.SetTotal(100);
    // A bitmap file carries no alpha channels.
    if (state.wBitCount == 1) state.wExtraChannels = 0;

    SPsdWriteContext context;
    context.pRequest = &request;
    // Stays null when the host wants no progress, so users of pStatus have to test it.
    if (request.Status.m_bReport) context.pStatus = &request.Status;
    SetPsdColorMode(context, state);

    COutputFile output(*request.pFile);  // a write that does not complete leaves an existing file whole
    context.pFile = &output.File();
    WritePsdHeader(context, state);
    // Three layers and one extra channel make 100 / 5 = 20 a step. The division drops the
    // remainder: six shares of 16 reach 96, and the final call sets 100.
    context.dwProgressStep = 100 / ((context.bWriteLayers ? state.wLayerCount : 0) + state.wExtraChannels + 1u);
    WritePsdColorModeData(context);
    WritePsdImageResources(context, state);
    WritePsdLayerSection(context, state);

    QmmHandle dib;
    CallHost(host, &tSFILECALLBACKS::lpfnGetDIB, &dib);
    if (dib) {
        WritePsdCompositeImage(context, dib, state);
    } else {
        // Without a flat image the composite is taken from a layer.
        CallHost(host, &tSFILECALLBACKS::lpfnBeforeGetLayer);
        CHostLayer held(host);
        SLayerData& layer = held.Fetch();
        // A layer without pixels cannot stand in for the flat image, so the save fails here with
        // the output uncommitted.
        if (!layer.itImage.HasStorage()) ThrowQuorError(eErrInvalidParameter);
        CRowIterator view;
        QmmHandle exported;
        if (view.ShareStorage(layer.itImage) != eErrNone ||
            view.SetAccessPixelFormat(DocumentPixelFormat(context), eAccessRead) != eErrNone)
            ThrowQuorError(eErrInvalidParameter);
        const CErrorAutoThrow made = view.ExportToDibHandle(&exported);
        if (made != eErrNone) ThrowQuorError(made);
        // The view shares the layer's storage and must let go before the layer returns to the
        // host; the exported DIB is what gets written.
        view.Destroy();
        // The host's answer to the release comes before the composite's own.
        const CErrorAutoThrow written =
            Guarded(eErrFileWrite, [&] { WritePsdCompositeImage(context, exported, state); });
        // Runs even when the composite failed, since Guarded turned that failure into a code. If
        // the release fails as well, its error is the one reported.
        held.Release();
        if (written != eErrNone) ThrowQuorError(written);
    }
    output.Commit();
    // The file is whole: a cancel now changes nothing.
    if (context.pStatus) (void)context.pStatus->SetProgress(100);
    return CErrorAutoThrow();
}

}  // namespace

}  // namespace psd

CErrorAutoThrow EncodePSD(tSFILEREQUEST* request) {
    // Errors thrown in EncodeBody surface inside this call, and the request is not dereferenced
    // before the lambda runs.
    return RunFileEntryPoint(request, eErrFileWrite, [&] { return psd::EncodeBody(*request); });
}
