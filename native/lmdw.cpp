#include "native/lmdw.h"

#include <cstring>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "framework/files/QFileMemory.h"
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
#include "platform/bytes/ByteOrder.h"
#include "platform/colormgr/ColorManager.h"

namespace lmd {

namespace {

using CallbackQuestionEntry = bool (*tSFILECALLBACKS::*)(void*);

bool Ask(tSFILEREQUEST& request, CallbackQuestionEntry question) { return AskHost(request.pCallbacks, question); }

enum class EWriter { eEncodeLMD, eEncodeLMD6 };

// A whole block, header and body, as one write.
std::vector<uint8_t> BlockBytes(uint16_t id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes(kBlockHeaderSize + body.size());
    const uint8_t marker[4] = {'~', 'B', 'K', 0};
    std::memcpy(bytes.data(), marker, 4);
    StoreLE16(bytes.data() + 4, id);
    StoreLE32(bytes.data() + 6, static_cast<uint32_t>(body.size()));
    if (!body.empty()) std::memcpy(bytes.data() + kBlockHeaderSize, body.data(), body.size());
    return bytes;
}

}  // namespace

QuorErrorCode FetchWriteInputs(tSFILEREQUEST& request, const SEncodeParms& parms, SWriteInputs& inputs,
                               SCompositeImage& composite, CCompositeRelease& release) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    const int32_t compression = StoredCompressionOf(parms.nCompression);
    if (compression < 0) return eErrInvalidParameter;
    inputs.wCompression = static_cast<uint16_t>(compression);
    CallHost(cb, &tSFILECALLBACKS::lpfnGetGraphicAttributes, &inputs.attributes);
    CallHost(cb, &tSFILECALLBACKS::lpfnGetAlphaChannelCount, 0u, &inputs.nAlphaChannels);
    // Block 0 keeps 16 bits of the layer count and the alpha bank 16 bits of its count.
    if (inputs.attributes.nLayerCount > 0xFFFF || inputs.nAlphaChannels > 0xFFFF) return eErrInvalidParameter;
    inputs.bSaveThumbnail = Ask(request, &tSFILECALLBACKS::lpfnWantSaveThumbnail);
    if (inputs.bSaveThumbnail) {
        CallHost(cb, &tSFILECALLBACKS::lpfnGetComposite, &composite);
        release.Arm();
        if (!composite.itImage.HasStorage()) return eErrOutOfMemory;
    }
    return eErrNone;
}

namespace {

CErrorAutoThrow EncodeBody(tSFILEREQUEST& request, EWriter writer) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    request.Status.SetTotal(100);
    SEncodeParms parms;
    CallHost(cb, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    const uint16_t version = parms.nVersion;
    if (writer == EWriter::eEncodeLMD) {
        if (version < kMinVersion || version > kMaxVersion) return eErrInvalidParameter;
        if (HasCallback(cb, &tSFILECALLBACKS::lpfnBeforeWrite)) (void)cb->lpfnBeforeWrite(&cb->Context);
        if (version == kVersion3) return EncodeLmdV3(request, parms);
        if (version == 6) return EncodeLMD6(&request);
    } else if (version < 6 || version > kMaxVersion) {
        // A header of any other version would make a document no reader opens.
        return eErrInvalidParameter;
    }

    // Versions 4 and 5 carry no value pair, profile or Exif, and a table bank from version 5 on.
    const bool older = IsVersion4Or5(version);
    if (Ask(request, &tSFILECALLBACKS::lpfnWantUpdateInPlace)) {
        UpdateSettingsInPlace(*request.pFile, parms, &PlanSettingsBlock,
                              older ? EMissingSettings::eFail : EMissingSettings::eRewrite);
        return CErrorAutoThrow();
    }

    SWriteInputs inputs;
    SCompositeImage composite;
    CCompositeRelease release(cb, composite);
    const QuorErrorCode refused = FetchWriteInputs(request, parms, inputs, composite, release);
    if (refused != eErrNone) return refused;
    const uint16_t compression = inputs.wCompression;
    const SGraphicAttributes& attributes = inputs.attributes;
    const uint32_t alphaChannels = inputs.nAlphaChannels;
    const bool saveThumbnail = inputs.bSaveThumbnail;
    SCreatorData creator;
    FetchCreatorData(request, creator);

    SLmdWriteContext context;
    context.wVersion = version;
    for (uint16_t& code : context.wCompression) code = static_cast<uint16_t>(compression);
    if (attributes.wBitCount == 24)
        context.nColorChannels = 3;
    else if (!older && writer == EWriter::eEncodeLMD && attributes.wBitCount == 16 && attributes.wPlanes == 2)
        context.nColorChannels = 0;
    else
        context.nColorChannels = 1;
    if (request.Status.m_bReport) context.pStatus = &request.Status;
    SetupProgress(attributes, saveThumbnail ? &composite.itImage : nullptr, context, alphaChannels);

    COutputFile output(*request.pFile);  // a write that does not complete leaves no file
    vcQFile& file = output.File();
    context.pFile = &file;
    WriteFileHeader(file, version);
    WriteAttributesBlock(attributes, context);
    // One copy of the host's Exif tree serves the profile's ColorSpace and block 10.
    QmmHandle exif;
    CExifTreeRelease releaseExif(exif);
    if (!older) (void)TryCallHostOptional(cb, &tSFILECALLBACKS::lpfnGetExifData, &exif);
    if (!older && writer == EWriter::eEncodeLMD && WriteColorProfileBlock(context, parms))
        StampExifColorSpace(exif, CColorManager::Instance()->GetExifColorSpace());
    WriteExtendedBlock(context, request, exif);
    std::vector<uint8_t> settings;
    if (PlanSettingsBlock(parms, version, settings)) {
        const std::vector<uint8_t> block = BlockBytes(kSettingsBlock, settings);
        WriteBytes(file, block.data(), static_cast<uint32_t>(block.size()));
    }
    if (older)
        StepOrAbort(context, 1);
    else
        WriteValuePairBlock(context, parms);
    WriteCreatorBlock(context, creator);
    const bool saveComposite = Ask(request, &tSFILECALLBACKS::lpfnWantSaveComposite);
    if (saveThumbnail || saveComposite) {
        WriteCompositeBank(context, request, saveThumbnail, saveComposite, composite);
        release.Release();
    }
    if (version != 4) {
        WriteTableBank(request, context);
        // After the table bank one step, whose cancel is not examined.
        (void)StepProgress(context, 1);
    }
    // Versions 4 and 5 keep the palette of a 16-bit document too.
    if (attributes.wBitCount < 24 && (older || attributes.wBitCount != 16)) WriteDocumentPalette(context, request);
    // Then the palette (2), the layer bank (3), the selection (6) and the alpha bank (7).
    // The layers are read back with the depth and grey flag that block 0 stored.
    uint8_t stored[kAttributesChunkSize];
    ComposeAttributesChunk(attributes, context.wCompression[eCompressionGeneral], version, stored);
    WriteLayerBank(context, request, attributes.nLayerCount, LoadLE16(stored + 23), stored[31] != 0);
    WriteSelection(context, request);
    WriteAlphaChannels(context, request, alphaChannels, attributes);
    output.Commit();
    return CErrorAutoThrow();
}

void RewriteWhole(vcQFile& file, uint32_t cut, uint32_t cutEnd, const std::vector<uint8_t>& block) {
    CQFileMemory copy;
    copy.SetGranularity(1u << 20);
    copy.Copy(&file, nullptr);
    copy.Open(vcQFile::eOpenRead);
    const uint32_t size = copy.GetFileSize();
    if (cut > cutEnd || cutEnd > size) ThrowQuorError(eErrBadNativeData);
    const uint8_t* bytes = size ? copy.GetTempMemPtr() : nullptr;
    COutputFile output(file);
    vcQFile& out = output.File();
    WriteBytes(out, bytes, cut);
    WriteBytes(out, block.data(), static_cast<uint32_t>(block.size()));
    WriteBytes(out, bytes ? bytes + cutEnd : nullptr, size - cutEnd);
    output.Commit();
}

}  // namespace

void UpdateSettingsInPlace(vcQFile& file, const SEncodeParms& parms, SettingsPlanner planner, EMissingSettings missing) {
    // The walk and the plan first: nothing is opened for writing before the
    // document is known to take the new block.
    file.Open(vcQFile::eOpenRead);
    CFileCloser closer(file);
    const uint16_t fileVersion = CheckFileHeader(file);
    // Version 3 frames its blocks with 14-byte headers, which this walk cannot read.
    if (fileVersion < 4) ThrowQuorError(eErrBadNativeData);
    SLmdBlockHeader old;
    const EBlockWalk walk = FindBlock(file, kSettingsBlock, &old);
    if (walk == EBlockWalk::eDamaged) ThrowQuorError(eErrBadNativeData);
    // The writer of versions 4 and 5 only overwrites a block it finds, and only in its own room.
    if (missing == EMissingSettings::eFail && walk != EBlockWalk::eFound) ThrowQuorError(eErrFileRead);
    std::vector<uint8_t> body;
    if (!planner(parms, fileVersion, body)) return;
    if (body.size() > 0xFFFFFFFFu - kBlockHeaderSize) ThrowQuorError(eErrInvalidParameter);
    const std::vector<uint8_t> block = BlockBytes(kSettingsBlock, body);
    const uint32_t fileSize = file.GetFileSize();
    const bool found = walk == EBlockWalk::eFound;
    const uint32_t start = found ? old.dwBodyStart - kBlockHeaderSize : fileSize;
    const uint32_t end = found ? old.dwBodyStart + old.dwLength : fileSize;
    closer.Close();

    if (found && old.dwLength == body.size()) {
        // The same room: one write over the old block, every other byte as it was.
        file.Open(vcQFile::eOpenReadWrite);
        CFileCloser writer(file);
        SeekTo(file, start);
        WriteBytes(file, block.data(), static_cast<uint32_t>(block.size()));
        writer.Close();
        return;
    }
    if (missing == EMissingSettings::eFail) ThrowQuorError(eErrFileRead);
    // Another length, or no block yet: the document is written again whole.
    RewriteWhole(file, start, end, block);
}

}  // namespace lmd

CErrorAutoThrow EncodeLMD(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite,
                             [&] { return lmd::EncodeBody(*request, lmd::EWriter::eEncodeLMD); });
}

CErrorAutoThrow EncodeLMD6(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite,
                             [&] { return lmd::EncodeBody(*request, lmd::EWriter::eEncodeLMD6); });
}
