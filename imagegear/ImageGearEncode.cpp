// EncodeImageGear: the records, metadata and pixels pulled from the host, as
// packed DIBs where they can be had and as banded rows otherwise, then one
// save by the encoder.
#include <memory>
#include <vector>

#include "framework/host/ChannelRecords.h"
#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileMemory.h"
#include "imagegear/ImageGearCodec.h"
#include "imagegear/ImageGearEncoder.h"
#include "imagegear/ImageGearEntry.h"
#include "metadata/ExifPrimary.h"
#include "pixel/RowIterator.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/imagingkit/KitRequestLock.h"

namespace {

class CImageGearEncodeRun {
public:
    explicit CImageGearEncodeRun(tSFILEREQUEST& request) : m_request(request), m_pHost(request.pCallbacks) {}
    // The host's Exif tree is the request's to free; its channels go back to it.
    ~CImageGearEncodeRun() {
        ReleaseHeldChannels();
        FreePrimary(m_exif);
    }
    CImageGearEncodeRun(const CImageGearEncodeRun&) = delete;
    CImageGearEncodeRun& operator=(const CImageGearEncodeRun&) = delete;

    void Run();

private:
    bool Reports() const { return m_request.Status.m_bReport != 0; }
    template <class... P, class... A>
    void Ask(CallbackEntry<P...> entry, A&&... args) {
        (void)TryCallHostOptional(m_pHost, entry, static_cast<A&&>(args)...);
    }
    // The host's separate alpha channels, one fresh record each; `take` keeps what it wants of it.
    // Each record goes back through lpfnReleaseAlphaChannel: at once, or with
    // `untilSaved` after the save, whose rows share its storage.
    template <class Take>
    void FetchAlphaChannels(Take take, bool untilSaved);
    void ReleaseChannel(SAlphaChannelData& channel);
    void ReleaseHeldChannels();
    // False when the DIB stage ran out of memory on a named file: the rows serve instead.
    bool FetchDibs();
    void FetchRows();
    void Save();

    tSFILEREQUEST& m_request;
    tSFILECALLBACKS* m_pHost;
    SEncodeParms m_parms;
    SGraphicAttributes m_attributes;
    SExtendedInfo m_extended;
    SCreatorData m_creator;
    QmmHandle m_exif;
    CMetadataItemList* m_pItems = nullptr;
    bool m_bSeparateAlpha = false;
    bool m_bHighDepth = false;
    bool m_bCmyk = false;
    bool m_bBanded = false;
    QmmHandle m_dib, m_alphaDib;
    std::vector<QmmHandle> m_dibList;
    CRowIterator m_rows, m_alphaRows;
    std::vector<CRowIterator> m_rowList;
    std::vector<std::unique_ptr<SAlphaChannelData>> m_heldChannels;
};

void CImageGearEncodeRun::Run() {
    EQuorFileFormats format = eFormatNone;
    Ask(&tSFILECALLBACKS::lpfnGetFileFormat, &format);
    if (format == eFormatFPX && !IG_comm_comp_check("FPX")) IG_comm_comp_attach("FPX");

    BeginKitRequest(m_request);
    if (m_request.nSourceMode == eFileTypeMemory && !dynamic_cast<CQFileMemory*>(m_request.pFile))
        ThrowQuorError(eErrInvalidParameter);

    Ask(&tSFILECALLBACKS::lpfnGetEncodeParms, &m_parms);
    Ask(&tSFILECALLBACKS::lpfnGetGraphicAttributes, &m_attributes);
    Ask(&tSFILECALLBACKS::lpfnGetExtendedInfo, &m_extended);
    Ask(&tSFILECALLBACKS::lpfnGetCreatorData, &m_creator);
    Ask(&tSFILECALLBACKS::lpfnGetExifData, &m_exif);
    void* items = nullptr;
    Ask(&tSFILECALLBACKS::lpfnGetMetadataObject, &items);
    m_pItems = static_cast<CMetadataItemList*>(items);

    m_bSeparateAlpha = IsSeparateAlphaFormat(m_parms.nFormat);
    m_bHighDepth = TakesSixteenBitSamples(m_parms.nFormat) && AskHost(m_pHost, &tSFILECALLBACKS::lpfnBeforeWrite);
    m_bCmyk = m_parms.nColorModel == 2;

    const bool fellBack = !FetchDibs();
    m_bBanded = fellBack || m_bHighDepth || m_bCmyk;
    if (m_bBanded) FetchRows();
    Save();
    ReleaseHeldChannels();
    if (Reports()) m_request.Status.SetProgress(100);
}

void CImageGearEncodeRun::ReleaseChannel(SAlphaChannelData& channel) {
    Ask(&tSFILECALLBACKS::lpfnReleaseAlphaChannel, &channel);
    // Only this view goes: the blocks are the host's.
    channel.itChannel.Destroy();
}

void CImageGearEncodeRun::ReleaseHeldChannels() {
    for (std::unique_ptr<SAlphaChannelData>& channel : m_heldChannels) ReleaseChannel(*channel);
    m_heldChannels.clear();
}

template <class Take>
void CImageGearEncodeRun::FetchAlphaChannels(Take take, bool untilSaved) {
    uint32_t count = 0;
    Ask(&tSFILECALLBACKS::lpfnGetAlphaChannelCount, 0u, &count);
    // Each round asks the channels from the first: a host that counts them starts again.
    if (count > 0) Ask(&tSFILECALLBACKS::lpfnBeforeGetAlphaChannel);
    if (count > 0) m_bHighDepth = true;
    for (uint32_t i = 0; i < count; ++i) {
        m_heldChannels.push_back(std::make_unique<SAlphaChannelData>());
        SAlphaChannelData& channel = *m_heldChannels.back();
        Ask(&tSFILECALLBACKS::lpfnGetAlphaChannel, static_cast<uint32_t>(1), &channel);
        take(channel);
        if (!untilSaved) {
            ReleaseChannel(channel);
            m_heldChannels.pop_back();
        }
    }
}

bool CImageGearEncodeRun::FetchDibs() {
    try {
        if (m_bSeparateAlpha) CallHost(m_pHost, &tSFILECALLBACKS::lpfnGetDIB, &m_dib);
        else CallHost(m_pHost, &tSFILECALLBACKS::lpfnGetDIBAndAlpha, &m_dib, &m_alphaDib);
        if (!m_dib) ThrowQuorError(eErrInvalidParameter);
        if (m_bSeparateAlpha) {
            FetchAlphaChannels([&](SAlphaChannelData& channel) {
                if (!channel.itChannel.HasStorage()) return;
                QmmHandle block;
                channel.itChannel.ExportToDibHandle(&block).ThrowIfError();
                if (block) m_dibList.push_back(block);
            }, false);
        } else if (m_alphaDib) {
            m_dibList.push_back(m_alphaDib);
        }
        return true;
    } catch (const CQException& e) {
        if (e.GetCode() != eErrOutOfMemory || m_request.nSourceMode != eFileTypeDisk) throw;
    } catch (const std::bad_alloc&) {
        if (m_request.nSourceMode != eFileTypeDisk) throw;
    }
    // What the stage had fetched is dropped; the rows replace it.
    m_dibList.clear();
    return false;
}

void CImageGearEncodeRun::FetchRows() {
    CallHost(m_pHost, &tSFILECALLBACKS::lpfnGetImageRowsAndAlpha, &m_rows, &m_alphaRows);
    // An indexed TGA keeps its transparency with the image, never in channels.
    const bool indexedTga = m_rows.m_eNativeFormat == ePixelIndexed8 && m_parms.nFormat == eFormatTGA;
    if (m_bSeparateAlpha && !indexedTga) {
        FetchAlphaChannels([&](SAlphaChannelData& channel) {
            if (!channel.itChannel.HasStorage()) return;
            CRowIterator kept;
            kept.ShareStorage(channel.itChannel).ThrowIfError();
            m_rowList.push_back(kept);
        }, true);
    } else if (m_alphaRows.HasStorage()) {
        m_rowList.push_back(m_alphaRows);
    }
}

void CImageGearEncodeRun::Save() {
    IImageGearEncoder* made = nullptr;
    const CErrorAutoThrow got = CImageGearCodec::Instance()->GetEncoder(&made);
    CComQIPtr<IImageGearEncoder> encoder;  // released on every way out
    encoder.Attach(made);
    got.ThrowIfError();
    if (!encoder) ThrowQuorError(eErrAlreadyOpen);
    if (m_request.nSourceMode == eFileTypeMemory) {
        // A memory file gets the encoded bytes only when there are some: a
        // failure leaves what it held.
        QmmHandle block;
        uint32_t size = 0;
        encoder->SaveImageToMemory(&block, &size, &m_dib, &m_dibList, &m_parms, &m_attributes, &m_extended,
                                   &m_creator, &m_exif, &m_request.Status)
            .ThrowIfError();
        if (!block || size == 0) ThrowQuorError(eErrNoEncodedBytes);
        auto* memory = static_cast<CQFileMemory*>(m_request.pFile);
        memory->Delete();
        if (!memory->SetMemoryMode(vcQFile::eMemoryAttached, block)) ThrowQuorError(eErrNoEncodedBytes);
        return;
    }
    if (m_bBanded) {
        bool highDepth = m_bHighDepth;
        encoder->SaveImageRows(m_request.szFileName, &m_rows, &m_rowList, &m_parms, &m_attributes, &m_extended,
                               &m_creator, &m_exif, &m_request.Status, &highDepth)
            .ThrowIfError();
        return;
    }
    encoder->SaveImage(m_request.szFileName, &m_dib, &m_dibList, &m_parms, &m_attributes, &m_extended, &m_creator,
                       m_pItems, &m_exif, &m_request.Status)
        .ThrowIfError();
}

}  // namespace

CErrorAutoThrow EncodeImageGear(tSFILEREQUEST* request) {
    const kit::CRequestLock lock;
    return RunFileEntryPoint(request, eErrFileWrite, [&] { CImageGearEncodeRun(*request).Run(); });
}
