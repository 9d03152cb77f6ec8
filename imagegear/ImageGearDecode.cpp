// DecodeImageGear: one decoder per request, the host's questions asked once,
// then the description records and what the host asked for.
#include <cstring>
#include <vector>

#include "framework/host/ChannelRecords.h"
#include "framework/host/DecodeWarnings.h"
#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "imagegear/ImageGearCodec.h"
#include "imagegear/ImageGearDecoder.h"
#include "imagegear/ImageGearEntry.h"
#include "metadata/ExifPrimary.h"
#include "pixel/PixelFormat.h"
#include "pixel/RowIterator.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/imagingkit/KitRequestLock.h"

namespace {

// The kit's rule: a fresh report each time, both entries offered (missing or
// failing is passed over), handed back whatever the mode; a damaged load is an
// error for a host that collects no warnings.
constexpr SDecodeReportPolicy kKitDecodeReport{EReportCalls::eOffered, true, EUncollectedDamage::eError};

// Formats whose thumbnail can come from a reduced-size load of the named file.
bool IsScalableFormat(EQuorFileFormats format) {
    switch (format) {
        case eFormatDGN:
        case eFormatCAD70:
        case eFormatCAD69:
        case eFormatHPGL:
        case eFormatCameraRaw:
        case eFormatJPEG:
        case eFormatJPEG2000:
            return true;
        default:
            return false;
    }
}

// The host's answers, asked once in the request's order.
struct SAnswers {
    bool bImage = false, bThumbnail = false, bAlpha = false, bDecodeFlag = true, bExtended = false, bImport = false;
};

class CImageGearDecodeRun {
public:
    explicit CImageGearDecodeRun(tSFILEREQUEST& request) : m_request(request), m_pHost(request.pCallbacks) {}

    void Run();

private:
    bool Reports() const { return m_request.Status.m_bReport != 0; }
    void Require(const CErrorAutoThrow& result) const { result.ThrowIfError(); }
    // A delivery whose refusal costs the host nothing it asked for.
    template <class... P, class... A>
    void Offer(CallbackEntry<P...> entry, A&&... args) {
        (void)TryCallHostOptional(m_pHost, entry, static_cast<A&&>(args)...);
    }
    // A delivery of the main image or of a page: a host that refuses it ends the request.
    template <class... P, class... A>
    void Deliver(CallbackEntry<P...> entry, A&&... args) {
        CallHostOptional(m_pHost, entry, static_cast<A&&>(args)...);
    }

    void OpenOrLoad();
    void TakeWarnings();
    void FullLoad();
    bool TryThumbnail();
    void PutDescriptions();
    void PutExif();
    void PutMetadataItems();
    void PutAlphaChannels(WORD count);
    void PutPages(WORD pages);
    void PutImage(WORD alphaCount, WORD pages);
    void PutImageRows(CRowIterator& image, CRowIterator& alpha);
    void PutImageDib(const QmmHandle& dib, const QmmHandle& alpha);

    tSFILEREQUEST& m_request;
    tSFILECALLBACKS* m_pHost;
    EQuorFileFormats m_eFormat = eFormatNone;
    SAnswers m_ask;
    SEncodeParms m_parms;
    SGraphicAttributes m_attributes;
    SExtendedInfo m_extended;
    SCreatorData m_creator;
    CComQIPtr<IImageGearDecoder> m_decoder;  // released on every way out
    bool m_bThumbnailDelivered = false;
    std::vector<QuorErrorCode> m_vecWarnings;  // of the load, for the decode report
    bool m_bReportDelivered = false;
};

void CImageGearDecodeRun::Run() {
    EQuorFileFormats first = eFormatNone;
    Offer(&tSFILECALLBACKS::lpfnGetFileFormat, &first);
    if (first == eFormatFPX) IG_comm_comp_attach("FPX");

    BeginKitRequest(m_request);

    Offer(&tSFILECALLBACKS::lpfnGetFileFormat, &m_eFormat);
    Offer(&tSFILECALLBACKS::lpfnGetEncodeParms, &m_parms);
    m_parms.nFormat = m_eFormat;

    m_ask.bImage = AskHost(m_pHost, &tSFILECALLBACKS::lpfnWantImage);
    m_ask.bThumbnail = AskHost(m_pHost, &tSFILECALLBACKS::lpfnWantThumbnail);
    m_ask.bAlpha = AskHost(m_pHost, &tSFILECALLBACKS::lpfnWantAlphaChannels);
    m_ask.bDecodeFlag = AskHostDefaultTrue(m_pHost, &tSFILECALLBACKS::lpfnQueryDecodeFlag);
    m_ask.bExtended = AskHost(m_pHost, &tSFILECALLBACKS::lpfnWantExtendedData);
    m_ask.bImport = AskHost(m_pHost, &tSFILECALLBACKS::lpfnQueryImportFlag);

    vcQFile* file = m_request.pFile;
    file->Open(vcQFile::eOpenRead);
    m_attributes.dwFileSize = file->GetFileSize();
    file->Close();

    IImageGearDecoder* decoder = nullptr;
    const CErrorAutoThrow made = CImageGearCodec::Instance()->GetDecoder(&decoder);
    m_decoder.Attach(decoder);
    Require(made);
    if (!m_decoder) ThrowQuorError(eErrAlreadyOpen);

    OpenOrLoad();
    TakeWarnings();
    PutDescriptions();

    if (!m_ask.bImage && !m_ask.bThumbnail) {
        if (m_ask.bExtended) {
            PutExif();
            PutMetadataItems();
        }
    } else if (!m_bThumbnailDelivered) {
        PutMetadataItems();
        PutExif();
        WORD pages = 0, alphaCount = 0;
        Require(m_decoder->GetPageCount(&pages));
        Require(m_decoder->GetAlphaChannelCount(&alphaCount));
        if (alphaCount > 0 && IsSeparateAlphaFormat(m_eFormat)) PutAlphaChannels(alphaCount);
        if (pages > 1 && m_parms.nFormat != eFormatGIF) PutPages(pages);
        else PutImage(alphaCount, pages);
    }

    if (!m_vecWarnings.empty() && !m_bReportDelivered) {
        CDecodeWarnings report(m_pHost, kKitDecodeReport);
        for (QuorErrorCode code : m_vecWarnings) report.Note(code);
        report.Deliver();
    }
    if (Reports() && m_request.Status.m_nStepCount == 1) m_request.Status.SetProgress(100);
}

// What the load warns of goes to the decode report at the end; a host that
// collects no warnings gets the error instead of a damaged image.
void CImageGearDecodeRun::TakeWarnings() {
    auto* decoder = dynamic_cast<CImageGearDecoder*>(m_decoder.Get());
    if (!decoder || decoder->m_vecWarnings.empty()) return;
    m_vecWarnings = decoder->m_vecWarnings;
    CDecodeWarnings options(m_pHost, kKitDecodeReport);
    for (QuorErrorCode code : m_vecWarnings) options.Damage(code);
}

void CImageGearDecodeRun::OpenOrLoad() {
    if (m_request.nSourceMode == eFileTypeMemory) {
        auto* memory = dynamic_cast<CQFileMemory*>(m_request.pFile);
        if (!memory) ThrowQuorError(eErrInvalidParameter);
        memory->Open(vcQFile::eOpenRead);
        const BYTE* data = memory->GetTempMemPtr();
        const DWORD size = memory->GetFileSize();
        CErrorAutoThrow result;
        if (!m_ask.bImage && !m_ask.bThumbnail) result = m_decoder->OpenMemory(data, size, true);
        else result = m_decoder->LoadMemory(data, size, &m_request.Status);
        memory->Close();
        Require(result);
        return;
    }
    if (m_ask.bImage) return FullLoad();
    if (!m_ask.bThumbnail) {
        Require(m_decoder->OpenFile(m_request.szFileName, m_eFormat, m_ask.bDecodeFlag, m_ask.bExtended));
        return;
    }
    if (IsScalableFormat(m_eFormat) && TryThumbnail()) {
        m_bThumbnailDelivered = true;
        return;
    }
    FullLoad();
}

void CImageGearDecodeRun::FullLoad() {
    Require(m_decoder->LoadFile(m_request.szFileName, &m_parms, !m_ask.bImage, m_ask.bImport, &m_request.Status,
                                m_request.hWndParent, false));
}

// A reduced-size load's thumbnail, when the host finds it large enough. Every
// failure here only means the full load follows.
bool CImageGearDecodeRun::TryThumbnail() {
    SRasterSize wanted{sizeof(SRasterSize), 0, 0, 0, 0};
    Offer(&tSFILECALLBACKS::lpfnGetRasterSize, &wanted);
    if (m_decoder->LoadScaled(m_request.szFileName, &wanted, &m_parms, &m_request.Status).IsError()) return false;
    QmmHandle block;
    if (m_decoder->GetThumbnailDib(block).IsError() || !block) return false;
    SCompositeImage composite;
    Require(composite.itImage.CreateFromDibHandle(CQmmBinPtr(block), ePixelNone));
    SRasterSize thumbnail{sizeof(SRasterSize), composite.itImage.GetWidth(), composite.itImage.GetHeight(),
                          static_cast<uint16_t>(composite.itImage.GetBitsPerPixel()), 0};
    Require(m_decoder->GetGraphicAttributes(&m_attributes));
    SRasterSize image{sizeof(SRasterSize), m_attributes.nWidth, m_attributes.nHeight, m_attributes.wBitCount, 0};
    if (!HasCallback(m_pHost, &tSFILECALLBACKS::lpfnIsCompositeSizeSufficient)) return false;
    if (!AskHost(m_pHost, &tSFILECALLBACKS::lpfnIsCompositeSizeSufficient, &thumbnail, &image)) return false;
    return !TryCallHost(m_pHost, &tSFILECALLBACKS::lpfnPutComposite, &composite).IsError();
}

void CImageGearDecodeRun::PutDescriptions() {
    Require(m_decoder->GetEncodeParms(&m_parms));
    Offer(&tSFILECALLBACKS::lpfnPutEncodeParms, &m_parms);
    Require(m_decoder->GetGraphicAttributes(&m_attributes));
    Offer(&tSFILECALLBACKS::lpfnPutGraphicAttributes, &m_attributes);
    Require(m_decoder->GetExtendedInfo(&m_extended));
    Offer(&tSFILECALLBACKS::lpfnPutExtendedInfo, &m_extended);
    Require(m_decoder->GetCreatorData(m_creator));
    Offer(&tSFILECALLBACKS::lpfnPutCreatorData, &m_creator);
}

void CImageGearDecodeRun::PutExif() {
    QmmHandle tree;
    Require(m_decoder->GetExifTree(&tree));
    if (!tree || !HasCallback(m_pHost, &tSFILECALLBACKS::lpfnPutExifData)) return;
    // A host that takes the tree owns it from here on: the decoder must not
    // free it when it goes. One that refuses it leaves it to the decoder.
    if (!TryCallHost(m_pHost, &tSFILECALLBACKS::lpfnPutExifData, tree.Get()).IsError()) {
        if (auto* decoder = dynamic_cast<CImageGearDecoder*>(m_decoder.Get())) decoder->m_exifMain = QMM_NULL;
    }
}

// A host that keeps the list takes a reference (AddRef) and gives it back
// with Release; the decoder's own goes when the decoder does.
void CImageGearDecodeRun::PutMetadataItems() {
    CMetadataItemList* items = nullptr;
    Require(m_decoder->GetMetadataItems(&items));
    if (items) Offer(&tSFILECALLBACKS::lpfnPutMetadataObject, static_cast<void*>(items));
}

void CImageGearDecodeRun::PutAlphaChannels(WORD count) {
    Offer(&tSFILECALLBACKS::lpfnSetAlphaChannelCount, static_cast<uint32_t>(count));
    if (!m_ask.bAlpha) return;
    // The probe only tells rows from blocks: a decoder without channel rows answers with a failure.
    CRowIterator work;
    if (m_decoder->GetAlphaChannelRows(0, work).IsError()) work.Destroy();
    if (!work.HasStorage()) {
        for (WORD i = 0; i < count; ++i) {
            QmmHandle block;
            Require(m_decoder->GetAlphaChannelDib(i, block));
            if (!block) continue;
            SAlphaChannelData channel;
            Require(channel.itChannel.CreateFromDibHandle(CQmmBinPtr(block), ePixelNone));
            Offer(&tSFILECALLBACKS::lpfnPutAlphaChannel, &channel);
            if (channel.itChannel.HasStorage()) channel.itChannel.Destroy();
        }
        return;
    }
    for (WORD i = 0; i < count; ++i) {
        Require(m_decoder->GetAlphaChannelRows(i, work));
        if (!work.HasStorage()) continue;
        CRowIterator eight;
        Require(MakeEightBitChannel(work, eight));
        SAlphaChannelData channel;
        Require(channel.itChannel.ShareStorage(eight));
        Offer(&tSFILECALLBACKS::lpfnPutAlphaChannel, &channel);
        channel.itChannel.Destroy();
        eight.Destroy();
    }
}

void CImageGearDecodeRun::PutPages(WORD pages) {
    CStatusControl& status = m_request.Status;
    if (Reports()) {
        status.SetProgress(100);
        status.SetStep(status.m_nStep + 1);
        status.SetTotal(pages);
        status.SetProgress(0);
    }
    Offer(&tSFILECALLBACKS::lpfnSetPageCount, static_cast<uint32_t>(pages));
    // Deep pages (16 and 48 bits) travel as rows, the others as packed DIBs.
    const bool rows = m_attributes.nColors == 65536;
    for (WORD i = 0; i < pages; ++i) {
        if (rows) {
            CRowIterator page;
            Require(m_decoder->GetFrame(i, page));
            if (page.HasStorage()) Deliver(&tSFILECALLBACKS::lpfnPutPageRows, &page);
            page.Destroy();
        } else {
            QmmHandle block;
            Require(m_decoder->GetPageDib(i, &block));
            if (block) Deliver(&tSFILECALLBACKS::lpfnPutMemoryBlock, block.Get());
        }
        if (Reports() && status.SetProgress(i)) ThrowQuorError(eErrUserAbort);
    }
    if (Reports()) status.SetProgress(pages);
}

void CImageGearDecodeRun::PutImageDib(const QmmHandle& dib, const QmmHandle& alpha) {
    if (!dib) return;
    if (alpha) Deliver(&tSFILECALLBACKS::lpfnPutDIBAndAlpha, dib.Get(), alpha.Get());
    else Deliver(&tSFILECALLBACKS::lpfnPutDIB, dib.Get());
}

// Rows go to a host that takes rows; one that takes only packed DIBs gets them as DIBs.
void CImageGearDecodeRun::PutImageRows(CRowIterator& image, CRowIterator& alpha) {
    const bool rows = HasCallback(m_pHost, &tSFILECALLBACKS::lpfnPutImageRows);
    const bool rowsAndAlpha = HasCallback(m_pHost, &tSFILECALLBACKS::lpfnPutImageRowsAndAlpha);
    if (alpha.HasStorage() && rowsAndAlpha) return Deliver(&tSFILECALLBACKS::lpfnPutImageRowsAndAlpha, &image, &alpha);
    if (rows) return Deliver(&tSFILECALLBACKS::lpfnPutImageRows, &image);
    if (rowsAndAlpha) return Deliver(&tSFILECALLBACKS::lpfnPutImageRowsAndAlpha, &image, &alpha);
    QmmHandle dib, alphaDib;
    Require(image.ExportToDibHandle(&dib));
    if (alpha.HasStorage()) Require(alpha.ExportToDibHandle(&alphaDib));
    PutImageDib(dib, alphaDib);
}

void CImageGearDecodeRun::PutImage(WORD alphaCount, WORD pages) {
    const bool withAlpha = alphaCount > 0 && !IsSeparateAlphaFormat(m_eFormat);
    const bool bQuiet = m_request.bFlagLayers != 0;
    CRowIterator image;
    if (!m_decoder->GetImageRows(image, bQuiet).IsError() && image.HasStorage()) {
        if (m_decoder->IsColorConverted()) Offer(&tSFILECALLBACKS::lpfnPutLayerFlag, static_cast<uint32_t>(1));
        Require(m_decoder->ResetColorConverted());
        CRowIterator alpha;
        if (withAlpha && m_decoder->GetAlphaChannelRows(0, alpha).IsError()) alpha.Destroy();
        PutImageRows(image, alpha);
    } else {
        image.Destroy();
        QmmHandle dib, alphaDib;
        Require(m_decoder->GetDib(&dib, bQuiet));
        if (m_decoder->IsColorConverted()) Offer(&tSFILECALLBACKS::lpfnPutLayerFlag, static_cast<uint32_t>(1));
        Require(m_decoder->ResetColorConverted());
        if (withAlpha) Require(m_decoder->GetAlphaChannelDib(0, alphaDib));
        PutImageDib(dib, alphaDib);
        SColorSpecRGB colours;
        Require(m_decoder->GetColorSpec(&colours));
        Offer(&tSFILECALLBACKS::lpfnPutPageInfo, &colours);
    }

    if (!m_ask.bThumbnail && pages > 1 && m_parms.nFormat == eFormatGIF) {
        CDecodeWarnings report(m_pHost, kKitDecodeReport);
        report.Append(eErrFirstFrameOnly);
        for (QuorErrorCode code : m_vecWarnings) report.Note(code);
        report.Deliver();
        m_bReportDelivered = true;
    }
}

}  // namespace

CErrorAutoThrow MakeEightBitChannel(const CRowIterator& channel, CRowIterator& out) {
    out.Destroy();
    if (channel.m_eNativeFormat != ePixelGrey16) return out.ShareStorage(channel);
    return GuardService(eErrOutOfMemory, [&] {
        CRowIterator eight;
        eight.Create(channel.GetWidth(), channel.GetHeight(), ePixelGrey8, nullptr, nullptr, -1).ThrowIfError();
        for (int y = 0; y < channel.GetHeight(); ++y) {
            CLockedConstRow from(&channel, y);
            CLockedRow to(&eight, y);
            if (!from.m_pRow || !to.m_pRow) ThrowQuorError(eErrInvalidParameter);
            // Byte 1 of each little-endian sample.
            for (int x = 0; x < channel.GetWidth(); ++x) to.m_pRow[x] = from.m_pRow[2 * x + 1];
        }
        out.MoveFrom(eight);
    });
}

CErrorAutoThrow DecodeImageGear(tSFILEREQUEST* request) {
    const kit::CRequestLock lock;
    return RunFileEntryPoint(request, eErrFileRead, [&] { CImageGearDecodeRun(*request).Run(); });
}
