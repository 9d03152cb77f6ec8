/*
 * Renders a PostScript or PDF document through the interpreter and hands its pages to the host.
 * DecodeBody starts from the host's stored options and lets the probe replace the box and colour
 * kind with what the document declares. It then answers a request for attributes alone, prepares a
 * thumbnail, or lets the user change the options in the dialog. One SEpsImportOptions carries the
 * settings all the way, and ComputeEpsRasterSize must follow every change of its box or
 * resolution, since the size limits and the attributes read the pixel sides. Rendered pages belong
 * to CEpsPages until they are handed over.
 */
#include "vector/eps/epsr.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <string>

#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "platform/mfc/AfxModule.h"
#include "platform/postscript/VordaPS.h"
#include "vector/eps/epsrender.h"

namespace {

constexpr int32_t kVariantOneBit = 150;
constexpr int32_t kVariantGrey = 151;
constexpr int32_t kVariantColour = 152;
// In inches, like the box edges it is compared with.
constexpr double kMinEpsBoxSide = 0.01;

int BitsOfKind(int32_t kind) { return kind == 0 ? 1 : kind == 1 ? 8 : 24; }

// Half turns count here as well, though only the turns that Sideways names swap width and height.
bool IsQuarterTurn(int32_t degrees) {
    return degrees == -90 || degrees == 90 || degrees == -180 || degrees == 180 || degrees == -270 || degrees == 270;
}

bool Sideways(int rotation) { return rotation == 90 || rotation == -90 || rotation == 270 || rotation == -270; }

void SetBox(SEpsImportOptions& o, double left, double bottom, double right, double top) {
    o.dLeft = left;
    o.dBottom = bottom;
    o.dRight = right;
    o.dTop = top;
}

// The document's path from the request (whose field need not end in a zero).
std::string RequestPath(const tSFILEREQUEST& request) {
    return std::string(request.szFileName, strnlen(request.szFileName, sizeof request.szFileName));
}

// The options from the host's stored ones.
SEpsImportOptions OptionsFromParms(const SEncodeParms& parms) {
    // The pixel sides stay 0 here; the caller has to run ComputeEpsRasterSize afterwards.
    SEpsImportOptions o{};
    const float edges[4] = {parms.fEpsLeft, parms.fEpsBottom, parms.fEpsRight, parms.fEpsTop};
    // A stored edge that is no number cannot stand for any box.
    for (float edge : edges)
        if (!std::isfinite(edge)) ThrowQuorError(eErrInvalidParameter);
    // Four edges of exactly -1 are the mark StoreOptions leaves for a box taken from the document.
    // A single -1 is an ordinary edge.
    const bool documentBox = parms.fEpsLeft == -1.0f && parms.fEpsRight == -1.0f && parms.fEpsBottom == -1.0f &&
                             parms.fEpsTop == -1.0f;
    if (documentBox)
        SetBox(o, kEpsDefaultBox[0], kEpsDefaultBox[1], kEpsDefaultBox[2], kEpsDefaultBox[3]);
    else
        SetBox(o, parms.fEpsLeft, parms.fEpsBottom, parms.fEpsRight, parms.fEpsTop);
    // Also catches a box whose edges are swapped: left 3 and right 2 give -1, which is below the
    // minimum.
    if (o.dRight - o.dLeft < kMinEpsBoxSide || o.dTop - o.dBottom < kMinEpsBoxSide)
        SetBox(o, kEpsDefaultBox[0], kEpsDefaultBox[1], kEpsDefaultBox[2], kEpsDefaultBox[3]);
    const double resolution = parms.nEpsResolution < 1 ? 72.0 : double(parms.nEpsResolution);
    o.dResolutionX = o.dResolutionY = resolution;
    o.bDeviceMode = parms.bEpsDeviceMode != 0;
    o.bWithAlpha = parms.bEpsWithAlpha != 0;
    o.nColorKind = parms.nVariant == kVariantOneBit ? 0 : parms.nVariant == kVariantGrey ? 1 : 2;
    return o;
}

// The reverse of OptionsFromParms. The edges narrow to floats and the resolution loses its
// fraction, so 72.9 comes back as 72.
void StoreOptions(const SEpsImportOptions& o, SEncodeParms& parms) {
    if (o.bBoxFromDocument == 1) {
        parms.fEpsLeft = parms.fEpsRight = parms.fEpsBottom = parms.fEpsTop = -1.0f;
    } else {
        parms.fEpsLeft = static_cast<float>(o.dLeft);
        parms.fEpsRight = static_cast<float>(o.dRight);
        parms.fEpsBottom = static_cast<float>(o.dBottom);
        parms.fEpsTop = static_cast<float>(o.dTop);
    }
    parms.nEpsResolution = static_cast<int32_t>(o.dResolutionX);
    parms.bEpsDeviceMode = o.bDeviceMode ? 1 : 0;
    parms.bEpsWithAlpha = o.bWithAlpha ? 1 : 0;
    parms.nVariant = o.nColorKind == 0 ? kVariantOneBit : o.nColorKind == 1 ? kVariantGrey : kVariantColour;
}

// The attributes of the size the options plan, before anything is rendered.
void PlannedAttributes(const SEpsImportOptions& o, int rotation, uint32_t fileSize, SGraphicAttributes& a) {
    a = SGraphicAttributes();
    const uint32_t bits = static_cast<uint32_t>(BitsOfKind(o.nColorKind));
    // A page turned by 90 or 270 degrees swaps its sides: 612 by 792 is announced as 792 by 612.
    a.nWidth = Sideways(rotation) ? o.nPixelHeight : o.nPixelWidth;
    a.nHeight = Sideways(rotation) ? o.nPixelWidth : o.nPixelHeight;
    a.wBitCount = a.wStoredBitCount = static_cast<uint16_t>(bits);
    a.wPlanes = a.wStoredPlanes = 1;
    a.nColors = ColorCountOfDepth(bits);
    // A negative height counts as 0, since it would become a huge number as an unsigned value; a
    // size beyond 32 bits is reported as the largest that fits.
    const uint64_t image = AlignedRowBytes(o.nPixelWidth, bits) * uint64_t(o.nPixelHeight > 0 ? o.nPixelHeight : 0);
    a.dwImageSize = image > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(image);
    a.dResolution = o.dResolutionX;
    a.nResolutionUnit = 1;
    a.dwFileSize = fileSize;
    a.nLayerCount = 1;
}

// The attributes of page 1 as rendered (and turned).
void RenderedAttributes(const QmmHandle& page, const SEpsImportOptions& o, int32_t variant, uint32_t fileSize,
                        SGraphicAttributes& a) {
    BITMAPINFOHEADER h;
    {
        // The header is copied out so that the page is locked only for this moment; a block too
        // short to hold one counts as a read error.
        const CLockedBlock lock = CLockedBlock::Lock(page);
        if (lock.Size() < sizeof h) ThrowQuorError(eErrFileRead);
        std::memcpy(&h, lock.Data(), sizeof h);
    }
    a = SGraphicAttributes();
    a.wBitCount = a.wStoredBitCount = h.biBitCount;
    a.wPlanes = a.wStoredPlanes = h.biPlanes;
    a.nColors = ColorCountOfDepth(uint32_t(h.biBitCount) * h.biPlanes);
    a.dwImageSize = h.biSizeImage;
    a.nWidth = h.biWidth;
    a.nHeight = h.biHeight;
    a.bGreyscale = variant == kVariantGrey;
    a.dResolution = o.dResolutionX;
    a.nResolutionUnit = 1;
    a.dwFileSize = fileSize;
    a.nLayerCount = 1;
}

// The thumbnail's resolution: lowered by steps of 0.9 from 270 until a side
// is no more than twice the host's; without a size from the host, the one
// that gives the longer side 160 pixels.
void FitThumbnail(SEpsImportOptions& o, const SRasterSize& wanted) {
    if (wanted.nWidth <= 0 && wanted.nHeight <= 0) {
        const double longer = std::max(o.dRight - o.dLeft, o.dTop - o.dBottom);
        // A box of 8.5 by 11 inches gets 160 / 11 = 14.5 pixels per inch, which makes 124 by 160
        // pixels.
        o.dResolutionX = o.dResolutionY = kEpsDefaultThumbnailSide / longer;
        ComputeEpsRasterSize(&o);
        return;
    }
    // A side the host left at 0 or below becomes 0, so its test holds for any image and the other
    // side alone ends the loop.
    const int64_t w = wanted.nWidth > 0 ? wanted.nWidth : 0, h = wanted.nHeight > 0 ? wanted.nHeight : 0;
    // Each step must leave a side of a pixel at least.
    while (o.nPixelWidth > 2 * w && o.nPixelHeight > 2 * h) {
        // Each step is tried on a copy, so a step that would lose a side leaves the last usable
        // size in place. From 270 pixels per inch, 8.5 by 11 inches is 2295 by 2970; for a wanted
        // 160 by 160 the loop stops after 19 steps at 310 by 401, the first width not above 320.
        SEpsImportOptions next = o;
        next.dResolutionX *= 0.9;
        next.dResolutionY *= 0.9;
        ComputeEpsRasterSize(&next);
        if (next.nPixelWidth < 1 || next.nPixelHeight < 1) break;
        o = next;
    }
}

// What is delivered of the pages, once rendered.
class CEpsPages {
public:
    ~CEpsPages() { Release(); }
    EpsPageList pages;
    EpsPageList alpha;
    void Release() {
        for (QmmHandle& page : pages)
            if (page) _QMM_GlobalFree(page, QMM_HERE);
        for (QmmHandle& plane : alpha)
            if (plane) _QMM_GlobalFree(plane, QMM_HERE);
        pages.clear();
        alpha.clear();
    }
};

// Codes the rendering keeps when no page came of it; any other becomes 202.
bool KeptWithoutPages(QuorErrorCode code) {
    return code == eErrPasswordRefused || code == eErrUserAbort || code == eErrOutOfMemory ||
           code == eErrImageTooLarge || code == eErrInvalidParameter;
}

CErrorAutoThrow DecodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    SGraphicAttributes attributes;
    SEncodeParms parms;
    CErrorAutoThrow result = TryCallHost(host, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    if (result != eErrNone) return result;

    // The document is read by the interpreter, by its name; the file object only measures it.
    uint32_t fileSize = 0;
    // A failure to open and a failure to measure both end as eErrFileOpen, and the file is closed
    // on either path.
    try {
        request.pFile->Open(vcQFile::eOpenRead);
        fileSize = request.pFile->GetFileSize();
    } catch (...) {
        request.pFile->Close();
        return eErrFileOpen;
    }
    request.pFile->Close();

    const std::string path = RequestPath(request);
    SEpsImportOptions options = OptionsFromParms(parms);
    // Computed before the probe because the probe may leave the options untouched, and the pixel
    // sides must be valid even then.
    ComputeEpsRasterSize(&options);
    int rotation = 0;
    // Runs after the stored options are read, so a box or colour class found in the document wins
    // over the host's stored one.
    ProbeEpsDocument(path.c_str(), &options, &rotation);

    const bool wantImage = AskHost(host, &tSFILECALLBACKS::lpfnWantImage);
    const bool wantThumbnail = AskHost(host, &tSFILECALLBACKS::lpfnWantThumbnail);
    const bool allowDialogs = AskHost(host, &tSFILECALLBACKS::lpfnQueryImportFlag);

    int pageLimit = kEpsFullPageLimit;
    bool dialogs = allowDialogs;
    // Without a wish for the image or a thumbnail, the planned attributes are the whole answer. A
    // thumbnail goes on to render with its own settings, even when the image is wanted too.
    if (!wantImage || wantThumbnail) {
        PlannedAttributes(options, rotation, fileSize, attributes);
        result = TryCallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
        if (!wantThumbnail) return result;
        // The host's refusal of the attributes ends a thumbnail too.
        if (result != eErrNone) return result;
        // Changed only after the attributes went out, so the host has been told the size of the
        // full picture and not that of the thumbnail.
        options.dResolutionX = options.dResolutionY = kEpsThumbnailResolution;
        options.nColorKind = 2;
        options.bDeviceMode = 0;
        options.bWithAlpha = 0;
        ComputeEpsRasterSize(&options);
        // If the host leaves this at zero, FitThumbnail falls back to its default side.
        SRasterSize wanted{};
        wanted.dwSize = sizeof wanted;
        TryCallHostOptional(host, &tSFILECALLBACKS::lpfnGetRasterSize, &wanted);
        FitThumbnail(options, wanted);
        pageLimit = kEpsThumbnailPageLimit;
        dialogs = false;
    } else if (allowDialogs) {
        SEpsImportOptions chosen;
        {
            // The dialog and the module state end with this scope, before rendering starts; just
            // the chosen options are copied out.
            AFX_MANAGE_STATE(AfxGetStaticModuleState());
            CWnd parent(request.hWndParent);
            CEpsImportDlg dialog(&options, request.hWndParent ? &parent : nullptr);
            if (dialog.DoModal() != CDialog::IDOK_RESULT) return eErrUserAbort;
            chosen = dialog.m_oOptions;
        }
        options = chosen;
        ComputeEpsRasterSize(&options);
        // This also updates parms.nVariant, from which RenderedAttributes later takes the grey
        // flag. The host's answer to the stored options is not looked at.
        StoreOptions(options, parms);
        TryCallHost(host, &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);
    }

    // A page that cannot be built is refused before anything is rendered; the
    // host has the attributes of what was planned.
    if (options.nPixelWidth > kMaxEpsPageSide || options.nPixelHeight > kMaxEpsPageSide) {
        // On the other paths the planned attributes have already been sent above.
        if (wantImage && !wantThumbnail) {
            PlannedAttributes(options, rotation, fileSize, attributes);
            CallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
        }
        return eErrImageTooLarge;
    }
    if (options.nPixelWidth < 1 || options.nPixelHeight < 1) return eErrInvalidParameter;

    CEpsPages rendered;
    int count = 0;
    const CErrorAutoThrow rendering = RenderPostScriptPages(path.c_str(), &options, rendered.pages, rendered.alpha,
                                                            pageLimit, &count, dialogs, &request.Status);
    // An error ends the import even if some pages were rendered; they are freed with `rendered`.
    // With no page at all, a code that KeptWithoutPages does not list becomes the read error.
    if (rendering != eErrNone) {
        const QuorErrorCode code = rendering;
        return count == 0 && !KeptWithoutPages(code) ? CErrorAutoThrow(eErrFileRead) : rendering;
    }
    if (count == 0) return eErrFileRead;
    // Keeps the delivery loop inside the list if the renderer counted more pages than it stored.
    if (static_cast<size_t>(count) > rendered.pages.size()) count = static_cast<int>(rendered.pages.size());

    if (wantImage && count >= 1 && rendered.pages[0]) {
        RenderedAttributes(rendered.pages[0], options, parms.nVariant, fileSize, attributes);
        CallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
        // Checked again on the finished page, whose header may give other sides than those
        // planned.
        if (attributes.nWidth > kMaxEpsPageSide || attributes.nHeight > kMaxEpsPageSide) return eErrImageTooLarge;
    }

    // The page count's answer gives way to the first page's.
    result = TryCallHost(host, &tSFILECALLBACKS::lpfnSetPageCount, static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        QmmHandle& page = rendered.pages[static_cast<size_t>(i)];
        // A page without a plane of its own goes out as a plain block, even when transparency was
        // asked for.
        if (options.bWithAlpha && static_cast<size_t>(i) < rendered.alpha.size() && rendered.alpha[size_t(i)]) {
            QmmHandle& plane = rendered.alpha[static_cast<size_t>(i)];
            result = TryCallHost(host, &tSFILECALLBACKS::lpfnPutDataBuffer, page.Get(), plane.Get());
            plane = QMM_NULL;
        } else {
            result = TryCallHost(host, &tSFILECALLBACKS::lpfnPutMemoryBlock, page.Get());
        }
        // Cleared whatever the host answered, so that CEpsPages does not free a handle the host
        // was given.
        page = QMM_NULL;
        // A refusal stops the delivery, and the remaining pages are freed with the list.
        if (result != eErrNone) break;
    }
    return result;
}

}  // namespace

void ComputeEpsRasterSize(SEpsImportOptions* options) {
    options->nPixelWidth = EpsPixelSide(options->dRight - options->dLeft, options->dResolutionX);
    options->nPixelHeight = EpsPixelSide(options->dTop - options->dBottom, options->dResolutionY);
}

// Fills in what the document says about itself and reports no failure: without a context, or after
// an exception, the caller goes on with the options as they stand.
void ProbeEpsDocument(const char* path, SEpsImportOptions* options, int* rotation) {
    *rotation = 0;
    try {
        std::unique_ptr<VordaPSContext> context = CreateVordaPSContext(nullptr, path, 0, nullptr);
        if (!context) return;
        RegisterPostScriptResources(context.get());
        VPS_Fileinfo file;
        VPS_Pageinfo page;
        context->getFileinfo(&file);
        context->getPageinfo(&page, 1, "MediaBox");
        const auto finite = [](double l, double b, double r, double t) {
            return std::isfinite(l) && std::isfinite(b) && std::isfinite(r) && std::isfinite(t);
        };
        // The box of the file comes before the MediaBox of page 1. A box with an edge that is not
        // finite is passed over like a missing one, and with neither the stored box stays.
        if (file.bHasBox && finite(file.dLeft, file.dBottom, file.dRight, file.dTop)) {
            SetBox(*options, file.dLeft, file.dBottom, file.dRight, file.dTop);
            ComputeEpsRasterSize(options);
            options->bBoxFromDocument = 1;
        } else if (page.bHasBox && finite(page.dLeft, page.dBottom, page.dRight, page.dTop)) {
            SetBox(*options, page.dLeft, page.dBottom, page.dRight, page.dTop);
            ComputeEpsRasterSize(options);
            options->bBoxFromDocument = 1;
        } else {
            options->bBoxFromDocument = 0;
        }
        // A class outside 0 to 5 leaves the stored colour kind as it was.
        if (file.nColorClass == 0)
            options->nColorKind = 0;
        else if (file.nColorClass == 1)
            options->nColorKind = 1;
        else if (file.nColorClass >= 2 && file.nColorClass <= 5)
            options->nColorKind = 2;
        // Only a PDF reports a rotation here. An angle that IsQuarterTurn rejects, such as 0 or
        // 45, leaves it at 0.
        if (file.nKind == kVpsKindPdf) {
            VPS_Pageinfo first;
            context->getPageinfo(&first, 1, "MediaBox");
            if (IsQuarterTurn(first.nRotation)) *rotation = first.nRotation;
        }
    } catch (...) {
        // The options stay as far as they were filled.
    }
}

// DecodeBody does not catch what OptionsFromParms or RenderedAttributes throw; it passes up to the
// wrapper called here.
CErrorAutoThrow DecodeEPS(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { return DecodeBody(*request); });
}
