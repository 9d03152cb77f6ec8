/*
 * Reads and writes documents framed in the version 3 block form, and can rewrite the settings
 * block of an existing one. Decoding takes the file header, then the attributes block, then walks
 * the remaining blocks to the end of the file, passing on what the host wants and skipping the
 * rest. The encode parameters fill up along the way and go to the host last. Encoding collects its
 * inputs first and then writes the blocks in a fixed order, fetching layers, selection and alpha
 * channels from the host as it goes. An SLmdDecodeContext or SLmdWriteContext carries the file,
 * version and progress through the helpers, and failures mostly travel as thrown QuorErrorCode
 * values.
 */
#include "native/lmdv3.h"

#include <cstring>

#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "native/lmdattributes.h"
#include "native/lmdcomposite.h"
#include "native/lmdcontainer.h"
#include "native/lmdcreator.h"
#include "native/lmdextended.h"
#include "native/lmdlayers.h"
#include "native/lmdpalette.h"
#include "native/lmdselection.h"
#include "native/lmdsettings.h"
#include "native/lmdw.h"
#include "platform/bytes/ByteOrder.h"

namespace lmd {

namespace {

constexpr uint16_t kSettingsBlockV3 = 11;
// The stored order of the settings elements; element 4 is not stored.
constexpr int kStoredSettingsV3[6] = {0, 1, 2, 3, 5, 6};

using CallbackQuestionEntry = bool (*tSFILECALLBACKS::*)(void*);
// The question is a pointer to a member of the callback table, so one function serves the
// different yes-or-no entries.
bool Ask(tSFILEREQUEST& request, CallbackQuestionEntry question) { return AskHost(request.pCallbacks, question); }

// --- Reading -----------------------------------------------------------------

void ReadAttributesBlockV3(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST& request) {
    // The attributes must be the first block after the file header; any other id there rejects the
    // document. The file is moved to the end of the block before the host is called, so the block
    // walk that follows starts on the next header.
    SLmdBlockHeader header;
    ReadBlockHeaderV3(*context.pFile, header);
    if (header.wBlockId != kAttributesBlock) ThrowQuorError(eErrBadNativeData);
    uint8_t c[kAttributesChunkSizeV3];
    LoadChunkV3(context, header, c, sizeof c);
    SGraphicAttributes a;
    TakeAttributeFields(c, a, parms, context);
    // The generation stores no content flags; every document holds an image.
    a.dwContentFlags = 1;
    a.dwFileSize = context.dwFileSize;
    MoveToBodyEnd(context, header);
    CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &a);
}

void ReadCreatorBlockV3(SLmdDecodeContext& context, tSFILEREQUEST& request, const SLmdBlockHeader& header) {
    SCreatorData creator;
    // The creator data is a list of fields rather than a fixed chunk, so the chunk length from the
    // header bounds the reading.
    ReadCreatorFields(context, header.dwChunkLength, creator);
    MoveToBodyEnd(context, header);
    CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnPutCreatorData, &creator);
}

void ReadExtendedBlockV3(SLmdDecodeContext& context, tSFILEREQUEST& request, const SLmdBlockHeader& header) {
    SExtendedInfo info;
    vcQFile& file = *context.pFile;
    ReadFieldList(context, header.dwChunkLength, [&](const SLmdFieldHeader& field) {
        // Only field 0 is taken here; returning false reports any other field to ReadFieldList as
        // not handled.
        if (field.wFieldId != 0) return false;
        // A field shorter than two bytes leaves the index at the record's default, and a longer
        // one has only its first two bytes read. The record goes to the host even when no index
        // was found.
        if (field.dwLength >= 2) {
            uint8_t bytes[2];
            ReadBytes(file, bytes, 2);
            info.nTransparentIndex = LoadLE16(bytes);
        }
        return true;
    });
    MoveToBodyEnd(context, header);
    CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnPutExtendedInfo, &info);
}

void ReadSettingsBlockV3(SLmdDecodeContext& context, const SLmdBlockHeader& header, SEncodeParms& parms) {
    uint8_t c[kSettingsChunkSizeV3];
    LoadChunkV3(context, header, c, sizeof c);
    parms.wNativeSetting = LoadLE16(c);
    std::memcpy(parms.szNativeSettingText, c + 2, sizeof parms.szNativeSettingText);
    // The text is kept terminated whatever the file holds.
    parms.szNativeSettingText[sizeof parms.szNativeSettingText - 1] = 0;
    // The six values lie back to back from offset 515 and end exactly at the chunk's 539 bytes.
    // For i = 4 the offset is 531 and the table gives element 5, so stored position and element
    // number differ from there on.
    for (int i = 0; i < 6; ++i)
        parms.adwNativeSettings[kStoredSettingsV3[i]] = static_cast<int32_t>(LoadLE32(c + 515 + 4 * i));
    // The block has no place for element 4, so it gets a fixed value here. A document without a
    // settings block never comes this way and keeps what SEncodeParms started with.
    parms.adwNativeSettings[4] = 100;
    MoveToBodyEnd(context, header);
}

// Block 9: the thumbnail, offered to the host; 604 when it declines it.
QuorErrorCode ReadThumbnailV3(SLmdDecodeContext& context, tSFILEREQUEST& request, const SLmdBlockHeader& header) {
    uint8_t c[kThumbnailChunkSizeV3];
    LoadChunkV3(context, header, c, sizeof c);
    SCompositeAttributes a;
    // The palette count only matters as present or absent: ReadThumbnailBlockV3 is told whether it
    // is non-zero.
    uint32_t paletteCount = 0;
    ParseThumbnailChunkV3(c, a, paletteCount);
    SCompositeImage picture;
    ReadThumbnailBlockV3(context, a, paletteCount != 0, picture, header);
    return OfferThumbnail(context, request, a, picture);
}

// Decides whether a block is read: it returns the id itself, or kNoBlock for one to skip. Blocks
// 1, 7, 10 and 11 are read without asking, palette and layers share one question, and unknown ids
// are skipped rather than refused.
uint16_t FilterBlockIdV3(uint16_t id, tSFILEREQUEST& request) {
    switch (id) {
        case 1:
        case 7:
        case 10:
        case 11:
            return id;
        case 2:
        case 3:
            return Ask(request, &tSFILECALLBACKS::lpfnWantImage) ? id : kNoBlock;
        case 6:
            return Ask(request, &tSFILECALLBACKS::lpfnWantSelection) ? id : kNoBlock;
        case 9:
            return Ask(request, &tSFILECALLBACKS::lpfnWantThumbnail) ? id : kNoBlock;
        default:
            return kNoBlock;
    }
}

void ReadBlocksV3(SLmdDecodeContext& context, SEncodeParms& parms, tSFILEREQUEST& request) {
    // Asked once before the walk because the answer also steers blocks 2 and 3, which may be met
    // without any thumbnail block before them.
    const bool wantThumbnail = Ask(request, &tSFILECALLBACKS::lpfnWantThumbnail);
    bool thumbnailDone = false;
    vcQFile& file = *context.pFile;
    bool bank = false;
    // The walk ends when the remaining bytes cannot hold another block header, so a shorter tail
    // is ignored.
    while (!FewerBytesLeft(file, context.dwFileSize, kBlockHeaderSizeV3)) {
        SLmdBlockHeader header;
        ReadBlockHeaderV3(file, header);
        // Noted before the host's wishes are applied: a layer bank that is skipped still counts as
        // present and must not raise the early-end warning below.
        bank = bank || header.wBlockId == kLayerBankBlock;
        // The file ends inside this block: no reader may start on it.
        if (header.BodyEnd() > context.dwFileSize) ThrowQuorError(eErrFileRead);
        // From here on id is what will be read, while header.wBlockId stays what the file holds;
        // the thumbnail exception below needs both.
        uint16_t id = FilterBlockIdV3(header.wBlockId, request);
        // A host that wants only a thumbnail gets the palette and the layers until one is delivered.
        if (id == kNoBlock && wantThumbnail && !thumbnailDone && (header.wBlockId == 2 || header.wBlockId == 3))
            id = header.wBlockId;
        switch (id) {
            case 1: ReadCreatorBlockV3(context, request, header); break;
            case 2: ReadPaletteBlock(context, request, header); break;
            case 3: ReadLayerBank(context, parms, request, header); break;
            case 6: ReadSelectionBlock(context, request, header); break;
            case 7: ReadAlphaBank(context, request, header); break;
            case 9: {
                const QuorErrorCode code = ReadThumbnailV3(context, request, header);
                // A declined thumbnail is not an error. Because thumbnailDone stays false, a host
                // that did not ask for the image still gets the palette and layers that follow.
                // Any other failure ends the decoding.
                if (code == eErrCompositeTooSmall) break;
                thumbnailDone = true;
                if (code != eErrNone) ThrowQuorError(code);
                break;
            }
            case 10: ReadExtendedBlockV3(context, request, header); break;
            case 11: ReadSettingsBlockV3(context, header, parms); break;
            default: SkipBlock(context, header); break;
        }
    }
    // The writer always stores the layer bank: a document that ends before it was cut short.
    if (!bank && context.nLayerCount != 0) NoteDamage(context, eWarnFileEndsEarly);
}

// --- Writing -----------------------------------------------------------------

void WriteChunkBlockV3(SLmdWriteContext& context, uint16_t id, const uint8_t* chunk, uint32_t size) {
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    uint32_t start = 0;
    BeginBlockV3(file, id, size, header, start);
    WriteBytes(file, chunk, size);
    EndBlockV3(file, start, header);
    StepOrAbort(context, 1);
}

void WriteAttributesBlockV3(const SGraphicAttributes& a, SLmdWriteContext& context) {
    // The later chunk without its size in front and its content flags behind.
    uint8_t chunk[kAttributesChunkSize];
    ComposeAttributesChunk(a, context.wCompression[eCompressionGeneral], kVersion3, chunk);
    WriteChunkBlockV3(context, kAttributesBlock, chunk + kChunkSizeField, kAttributesChunkSizeV3);
}

void WriteExtendedBlockV3(SLmdWriteContext& context, tSFILEREQUEST& request) {
    SExtendedInfo info;
    CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnGetExtendedInfo, &info);
    // The entries block came with the record; this generation does not store it.
    QmmHandle entries;
    entries.Attach(info.hExtEntries);
    // Only an index from 0 to 255 is stored; for anything else, such as -1, no block is written.
    // The progress step below is taken in both cases, so the count of steps does not depend on the
    // index.
    if (info.nTransparentIndex >= 0 && info.nTransparentIndex <= 255) {
        vcQFile& file = *context.pFile;
        SLmdBlockHeader header;
        uint32_t start = 0;
        BeginBlockV3(file, kExtendedBlock, kChunkIsBody, header, start);
        WriteUInt16Field(file, 0, static_cast<uint16_t>(info.nTransparentIndex));
        EndBlockV3(file, start, header);
    }
    StepOrAbort(context, 1);
}

void ComposeSettingsChunkV3(const SEncodeParms& parms, uint8_t c[kSettingsChunkSizeV3]) {
    // Clearing first gives every byte of the chunk a defined value. The layout mirrors
    // ReadSettingsBlockV3, so offsets and element order must change in both together.
    std::memset(c, 0, kSettingsChunkSizeV3);
    StoreLE16(c, parms.wNativeSetting);
    std::memcpy(c + 2, parms.szNativeSettingText, sizeof parms.szNativeSettingText);
    for (int i = 0; i < 6; ++i)
        StoreLE32(c + 515 + 4 * i, static_cast<uint32_t>(parms.adwNativeSettings[kStoredSettingsV3[i]]));
}

void WriteSettingsBlockV3(const SEncodeParms& parms, SLmdWriteContext& context) {
    // All-zero settings produce no block at all, which the reader accepts since it does not
    // require one.
    if (SettingsAreaIsZero(parms)) return;
    uint8_t c[kSettingsChunkSizeV3];
    ComposeSettingsChunkV3(parms, c);
    WriteChunkBlockV3(context, kSettingsBlockV3, c, sizeof c);
}

void WriteCreatorBlockV3(SLmdWriteContext& context, tSFILEREQUEST& request) {
    // The block is written whatever the host answers: an unfilled record stores zeros.
    SCreatorData creator;
    (void)TryCallHostOptional(request.pCallbacks, &tSFILECALLBACKS::lpfnGetCreatorData, &creator);
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    uint32_t start = 0;
    // The length of the field list is not known yet, so kChunkIsBody takes the place of a size.
    BeginBlockV3(file, kCreatorBlock, kChunkIsBody, header, start);
    WriteCreatorFields(file, creator);
    EndBlockV3(file, start, header);
    StepOrAbort(context, 1);
}

// Rewrites block 11 of a version 3 document over the old one, and only there.
void UpdateSettingsInPlaceV3(vcQFile& file, const SEncodeParms& parms) {
    file.Open(vcQFile::eOpenRead);
    CFileCloser closer(file);
    // The version is checked before the search because FindBlock is told to step by version 3
    // header sizes, which only fit such a document.
    if (CheckFileHeader(file) != kVersion3) ThrowQuorError(eErrBadNativeData);
    SLmdBlockHeader old;
    const EBlockWalk walk = FindBlock(file, kSettingsBlockV3, &old, kBlockHeaderSizeV3);
    if (walk == EBlockWalk::eDamaged) ThrowQuorError(eErrBadNativeData);
    // A document without the block cannot be updated this way: nothing is inserted or appended.
    if (walk == EBlockWalk::eNotFound) ThrowQuorError(eErrFileRead);
    // Another length would leave stale bytes or overwrite the next block.
    if (old.dwChunkLength != kSettingsChunkSizeV3 || old.dwLength != kSettingsChunkSizeV3)
        ThrowQuorError(eErrBadNativeData);
    // The header is rewritten along with the chunk, so writing starts where the header begins.
    // With 14-byte headers, a body at 66 gives a start of 52.
    const uint32_t start = old.dwBodyStart - kBlockHeaderSizeV3;
    // The file is opened a second time below in another mode, so the reading access has to end
    // first.
    closer.Close();
    if (SettingsAreaIsZero(parms)) return;
    file.Open(vcQFile::eOpenReadWrite);
    CFileCloser writer(file);
    SeekTo(file, start);
    SLmdWriteContext context;
    context.pFile = &file;
    WriteSettingsBlockV3(parms, context);
    writer.Close();
}

}  // namespace

CErrorAutoThrow DecodeLmdV3(tSFILEREQUEST& request) {
    SEncodeParms parms;
    SLmdDecodeContext context;
    context.pFile = request.pFile;
    context.wVersion = kVersion3;
    vcQFile& file = *request.pFile;
    file.Open(vcQFile::eOpenRead);
    CFileCloser closer(file);
    context.dwFileSize = file.GetFileSize();
    // Progress totals are ints, so the size is capped: a file of 3221225472 bytes reports
    // 2147483647 instead of turning negative.
    const int total = static_cast<int>(std::min<uint32_t>(context.dwFileSize, 0x7FFFFFFF));
    if (request.Status.m_bReport) {
        request.Status.SetTotal(total);
        context.pStatus = &request.Status;
    }
    parms.nVersion = CheckFileHeader(file);
    ReadAttributesBlockV3(context, parms, request);
    ReadBlocksV3(context, parms, request);
    // Sent only after the walk, because the settings block may stand anywhere among the blocks and
    // fills part of these parameters.
    CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);
    closer.Close();
    // Brings the display to the full total even when the last bytes of the file were not read.
    request.Status.SetProgress(total);
    return CErrorAutoThrow();
}

CErrorAutoThrow EncodeLmdV3(tSFILEREQUEST& request, const SEncodeParms& parms) {
    tSFILECALLBACKS* cb = request.pCallbacks;
    // An update in place needs only the parameters, so it returns before any image data is
    // requested from the host.
    if (Ask(request, &tSFILECALLBACKS::lpfnWantUpdateInPlace)) {
        UpdateSettingsInPlaceV3(*request.pFile, parms);
        return CErrorAutoThrow();
    }
    // Everything that can be refused is refused before the output is created.
    SWriteInputs inputs;
    SCompositeImage composite;
    CCompositeRelease release(cb, composite);
    const QuorErrorCode refused = FetchWriteInputs(request, parms, inputs, composite, release);
    // A refusal is handed back as the return value, not thrown, and the output has not been
    // touched at this point.
    if (refused != eErrNone) return refused;
    const SGraphicAttributes& attributes = inputs.attributes;
    const uint32_t alphaChannels = inputs.nAlphaChannels;
    const bool saveThumbnail = inputs.bSaveThumbnail;

    SLmdWriteContext context;
    context.wVersion = kVersion3;
    // One compression choice applies to every kind of data in the document, so all entries of the
    // table get the same code.
    for (uint16_t& code : context.wCompression) code = inputs.wCompression;
    // 24-bit images have three colour channels; every other depth counts as one.
    context.nColorChannels = attributes.wBitCount == 24 ? 3 : 1;
    if (request.Status.m_bReport) context.pStatus = &request.Status;
    SetupProgress(attributes, saveThumbnail ? &composite.itImage : nullptr, context, alphaChannels);

    COutputFile output(*request.pFile);  // a write that does not complete leaves no file
    vcQFile& file = output.File();
    context.pFile = &file;
    WriteFileHeader(file, kVersion3);
    WriteAttributesBlockV3(attributes, context);
    WriteExtendedBlockV3(context, request);
    WriteSettingsBlockV3(parms, context);
    WriteCreatorBlockV3(context, request);
    if (saveThumbnail) {
        WriteThumbnailBlockV3(context, composite.itImage);
        // The composite served only the thumbnail, so it is given up before the layers are
        // fetched.
        release.Release();
    }
    // The palette goes ahead of the layers, and only for depths below 24 bits. Both follow the
    // thumbnail, which lets ReadBlocksV3 skip them for a host that has already received one.
    if (attributes.wBitCount < 24) WriteDocumentPalette(context, request);
    WriteLayerBank(context, request, attributes.nLayerCount, attributes.wBitCount, attributes.bGreyscale != 0);
    WriteSelection(context, request);
    WriteAlphaChannels(context, request, alphaChannels, attributes);
    output.Commit();
    return CErrorAutoThrow();
}

}  // namespace lmd
