#include "native/lmdr.h"

#include <algorithm>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/identify/FileFormats.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "native/lmdattributes.h"
#include "native/lmdcomposite.h"
#include "native/lmdcreator.h"
#include "native/lmdextended.h"
#include "native/lmdlayers.h"
#include "native/lmdpalette.h"
#include "native/lmdprofile.h"
#include "native/lmdselection.h"
#include "native/lmdsettings.h"
#include "native/lmdtables.h"
#include "native/lmdv3.h"
#include "native/lmdw.h"
#include "platform/colormgr/ColorManager.h"

namespace lmd {

namespace {

using CallbackQuestionEntry = bool (*tSFILECALLBACKS::*)(void*);

bool Ask(tSFILEREQUEST& request, CallbackQuestionEntry question) { return AskHost(request.pCallbacks, question); }

// A reader of one top-level block: the file stands at its body, nothing loaded;
// it leaves the file at the body's end.
using BlockReader = void (*)(SLmdDecodeContext&, SEncodeParms&, tSFILEREQUEST&, SLmdBlockHeader&,
                             SCompositeDelivery&);

// The top-level blocks of versions 6 to 8. Those without a reader in this
// build are passed over like skipped ones, without a warning: they are known.
struct SBlockEntry {
    uint16_t wId;
    BlockReader pfnRead;
};
void ReadLayerBankEntry(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST& request,
                        SLmdBlockHeader& header, SCompositeDelivery&) {
    ReadLayerBank(context, parms, request, header);
}

void ReadExtendedEntry(SLmdDecodeContext& context, SEncodeParms&, tSFILEREQUEST& request, SLmdBlockHeader& header,
                       SCompositeDelivery&) {
    ReadExtendedBlock(context, request, header);
}
void ReadSelectionEntry(SLmdDecodeContext& context, SEncodeParms&, tSFILEREQUEST& request, SLmdBlockHeader& header,
                        SCompositeDelivery&) {
    ReadSelectionBlock(context, request, header);
}
void ReadAlphaBankEntry(SLmdDecodeContext& context, SEncodeParms&, tSFILEREQUEST& request, SLmdBlockHeader& header,
                        SCompositeDelivery&) {
    ReadAlphaBank(context, request, header);
}
void ReadSettingsEntry(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST&, SLmdBlockHeader& header,
                       SCompositeDelivery&) {
    ReadSettingsBlock(context, header, parms);
}
void ReadValuePairEntry(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST&, SLmdBlockHeader& header,
                        SCompositeDelivery&) {
    ReadValuePairBlock(context, header, parms);
}
void ReadCreatorEntry(SLmdDecodeContext& context, SEncodeParms&, tSFILEREQUEST& request, SLmdBlockHeader& header,
                      SCompositeDelivery&) {
    ReadCreatorBlock(context, request, header);
}
void ReadPaletteEntry(SLmdDecodeContext& context, SEncodeParms&, tSFILEREQUEST& request, SLmdBlockHeader& header,
                      SCompositeDelivery&) {
    ReadPaletteBlock(context, request, header);
}
void ReadCompositeEntry(SLmdDecodeContext& context, SEncodeParms&, tSFILEREQUEST& request, SLmdBlockHeader& header,
                        SCompositeDelivery& delivery) {
    ReadCompositeBank(context, request, header, delivery);
}
void ReadTableBankEntry(SLmdDecodeContext& context, SEncodeParms&, tSFILEREQUEST& request, SLmdBlockHeader& header,
                        SCompositeDelivery&) {
    ReadTableBank(context, request, header);
}
void ReadProfileEntry(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST&, SLmdBlockHeader& header,
                      SCompositeDelivery&) {
    ReadColorProfileBlock(context, header, parms);
}

constexpr SBlockEntry kTopLevelBlocks[] = {
    {kCreatorBlock, &ReadCreatorEntry},
    {kPaletteBlock, &ReadPaletteEntry},
    {3, &ReadLayerBankEntry},
    {kSelectionBlock, &ReadSelectionEntry},
    {kAlphaBankBlock, &ReadAlphaBankEntry},
    {kExtendedBlock, &ReadExtendedEntry},
    {kSettingsBlock, &ReadSettingsEntry},
    {kCompositeBankBlock, &ReadCompositeEntry},
    {kTableBankBlock, &ReadTableBankEntry},
    {kValuePairBlock, &ReadValuePairEntry},
    {kProfileBlock, &ReadProfileEntry},
};

const SBlockEntry* FindEntry(uint16_t id) {
    for (const SBlockEntry& entry : kTopLevelBlocks)
        if (entry.wId == id) return &entry;
    return nullptr;
}

// Resets the colour manager's document profile on every way out.
class CProfileReset {
public:
    CProfileReset() = default;
    ~CProfileReset() {
        if (CColorManager* manager = CColorManager::Instance()) manager->ResetLMDColorProfile();
    }
    CProfileReset(const CProfileReset&) = delete;
    CProfileReset& operator=(const CProfileReset&) = delete;
};

enum class EFirstBlockPath { eFromVersion6, eFromVersion7 };

CErrorAutoThrow DecodeBody(tSFILEREQUEST& request, EFirstBlockPath path) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    SEncodeParms parms;
    SLmdDecodeContext context;
    context.pFile = request.pFile;
    // Nothing is opened before the host has given its options.
    context.oReport.Ask(cb);

    vcQFile& file = *request.pFile;
    file.Open(vcQFile::eOpenRead);
    CFileCloser closer(file);
    context.dwFileSize = file.GetFileSize();
    if (request.Status.m_bReport) {
        request.Status.SetTotal(static_cast<int>(std::min<uint32_t>(context.dwFileSize, 0x7FFFFFFF)));
        context.pStatus = &request.Status;
    }
    const uint16_t version = CheckFileHeader(file);
    parms.nVersion = version;
    context.wVersion = version;

    // Versions 4 and 5 share this reader; version 6 is read through DecodeLMD6.
    if (version == 6 && path == EFirstBlockPath::eFromVersion7) {
        closer.Close();
        return DecodeLMD6(&request);
    }
    if (version == kVersion3) {
        closer.Close();
        return DecodeLmdV3(request);
    }

    // Only the version is set yet; the host's answer is not examined.
    (void)TryCallHostOptional(cb, &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);
    ReadAttributesBlock(context, parms, request);
    ReadBlocks(context, parms, request);
    CallHost(cb, &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);
    if (Ask(request, &tSFILECALLBACKS::lpfnWantImage) || Ask(request, &tSFILECALLBACKS::lpfnWantThumbnail))
        context.oReport.Deliver();
    closer.Close();
    request.Status.SetProgress(static_cast<int>(std::min<uint32_t>(context.dwFileSize, 0x7FFFFFFF)));
    return CErrorAutoThrow();
}

}  // namespace

uint16_t FilterBlockId(uint16_t id, tSFILEREQUEST& request, SLmdDecodeContext& context) {
    // Before version 6 there is no value pair and no profile block.
    const bool older = IsVersion4Or5(context.wVersion);
    switch (id) {
        case 27:
        case 32:
            if (older) break;
            return id;
        case 1:
        case 7:
        case 10:
        case 11:
            return id;
        case 2:
        case 3:
        case 20:
            return Ask(request, &tSFILECALLBACKS::lpfnWantImage) ? id : kNoBlock;
        case 6:
            return Ask(request, &tSFILECALLBACKS::lpfnWantSelection) ? id : kNoBlock;
        case 16:
            if (Ask(request, &tSFILECALLBACKS::lpfnWantThumbnail) || Ask(request, &tSFILECALLBACKS::lpfnWantComposite))
                return id;
            return Ask(request, &tSFILECALLBACKS::lpfnWantImage) && context.bCompositeWithImage ? id : kNoBlock;
        default:
            break;
    }
    context.oReport.Note(eErrUnknownBlockSkipped);
    return kNoBlock;
}

void ReadBlocks(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST& request) {
    const bool wantThumbnail = Ask(request, &tSFILECALLBACKS::lpfnWantThumbnail);
    const bool wantComposite = Ask(request, &tSFILECALLBACKS::lpfnWantComposite);
    SCompositeDelivery delivery;
    vcQFile& file = *context.pFile;
    bool bank = false;
    // No cap on the number of blocks: every pass moves on by a header at least.
    while (!FewerBytesLeft(file, context.dwFileSize, kBlockHeaderSize)) {
        SLmdBlockHeader header;
        ReadBlockHeader(file, header);
        const uint16_t id = header.wBlockId;
        bank = bank || id == kLayerBankBlock;
        uint16_t wanted = FilterBlockId(id, request, context);
        const bool paletteOrLayers = id == 2 || id == 3;
        if (wanted == kNoBlock) {
            // Layers stand in for a wanted picture that no composite bank before them delivered.
            if (paletteOrLayers && ((wantThumbnail && !delivery.bThumbnailDelivered) ||
                                    (wantComposite && !delivery.bCompositeDelivered)))
                wanted = id;
        } else if (paletteOrLayers && wantComposite && delivery.bCompositeDelivered) {
            wanted = kNoBlock;
        }
        const SBlockEntry* entry = wanted == kNoBlock ? nullptr : FindEntry(wanted);
        if (entry && entry->pfnRead) {
            entry->pfnRead(context, parms, request, header, delivery);
            continue;
        }
        // No wait after a skipped block: a file of small unknown blocks would hold the host.
        SkipBlock(context, header);
    }
    // Every writer stores the layer bank, also without layers: a document
    // that ends before it was cut short.
    if (!bank && context.nLayerCount != 0) NoteDamage(context, eWarnFileEndsEarly);
    // The profile's data went to the colour manager; the host gets its name and size only.
    if (!IsVersion4Or5(context.wVersion)) parms.aProfileData = TSharedArray<BYTE>();
}

}  // namespace lmd

CErrorAutoThrow DecodeLMD(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] {
        lmd::CProfileReset reset;
        return lmd::DecodeBody(*request, lmd::EFirstBlockPath::eFromVersion7);
    });
}

CErrorAutoThrow DecodeLMD6(tSFILEREQUEST* request) {
    // The document profile is reset here too: a profile left set would convert
    // the colours of the next document read.
    return RunFileEntryPoint(request, eErrFileRead, [&] {
        lmd::CProfileReset reset;
        return lmd::DecodeBody(*request, lmd::EFirstBlockPath::eFromVersion6);
    });
}

CErrorAutoThrow GetVersionLMD(tSFILEREQUEST* request, int* version) {
    if (!request || !request->pFile || !version) return eErrInvalidParameter;
    return GuardEntry(request, eErrFileRead, EEntryFile::eCloseFileOnError, [&] {
        vcQFile& file = *request->pFile;
        file.Open(vcQFile::eOpenRead);
        CFileCloser closer(file);
        const uint16_t major = lmd::CheckFileHeader(file);
        closer.Close();
        *version = major;
    });
}
