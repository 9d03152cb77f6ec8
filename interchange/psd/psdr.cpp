// The PSD reading driver: two passes over the sections, the host's questions
// and every delivery in the order hosts rely on.
#include "interchange/psd/psdr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/host/ChannelRecords.h"
#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/files/QFile.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"

namespace {

using namespace psd;

// The PSD reader's own reading of the warning mode: 0 makes an unsupported
// block (and damage) an error, 1 a warning, any other value passes it over;
// both entries are required and the report goes back whatever the mode.
constexpr SDecodeReportPolicy kPsdDecodeReport{EReportCalls::eRequired, true, EUncollectedDamage::eErrorInModeZero};

// Hands a block over with the record that carries it: after a failed call the
// reference is still the reader's and goes here.
template <class Record>
void ReleaseUnlessTaken(const CErrorAutoThrow& result, Record*& field) {
    if (result != eErrNone && field) field->Release();
    field = nullptr;
}

void DeliverPalette(tSFILECALLBACKS* host, const SPsdSection& colorMode, bool greyscale) {
    const uint32_t n = colorMode.dwLength / 3;
    if (n == 0 && !greyscale) return;
    const uint32_t entries = n ? n : 256;
    CLockedBlock block = CLockedBlock::Allocate(size_t(4) * entries);
    uint8_t* e = block.Data();
    const uint8_t* d = colorMode.Data();
    for (uint32_t i = 0; i < entries; ++i) {
        // The data holds n reds, then n greens, then n blues.
        e[4 * i] = n ? d[2 * n + i] : static_cast<uint8_t>(i);
        e[4 * i + 1] = n ? d[n + i] : static_cast<uint8_t>(i);
        e[4 * i + 2] = n ? d[i] : static_cast<uint8_t>(i);
    }
    SPaletteData palette{sizeof(SPaletteData), block.Detach().Detach(), entries};
    const CErrorAutoThrow result = TryCallHost(host, &tSFILECALLBACKS::lpfnPutPalette, &palette);
    ReleaseUnlessTaken(result, palette.hPalette);
    if (result != eErrNone) ThrowQuorError(result);
}

// The count of the layer records, or 1 when there are none; the file is left
// after the section.
uint32_t SkimLayerCount(SPsdReader& reader, bool* damaged) {
    uint8_t word[4];
    ReadExact(reader.pFile, word, 4);
    const uint32_t length = LoadBE32(word);
    RequireFileHolds(length, reader.Left());
    uint32_t count = 1;
    uint32_t read = 0;
    if (length >= 6) {
        read = 6;
        uint8_t head[6];
        ReadExact(reader.pFile, head, 6);
        const uint32_t info = LoadBE32(head);
        // A negative count says the first extra channel holds the merged transparency.
        const int16_t layers = static_cast<int16_t>(LoadBE16(head + 4));
        if (info > length - 4) *damaged = true;
        else if (info >= 2 && layers != 0) count = static_cast<uint32_t>(std::abs(int32_t(layers)));
    }
    SkipPsdBytes(reader, length - read);
    return count;
}

int Percent(const SPsdReader& reader) {
    return reader.dwFileSize ? static_cast<int>(uint64_t(reader.Position()) * 100 / reader.dwFileSize) : 0;
}

struct SPsdFileState {
    SPsdHeader header;
    uint16_t wColorFactor = 0;
    uint16_t wFileChannels = 0;
    uint16_t wExtraChannels = 0;
    uint16_t wBitCount = 0;
    uint32_t nLayerCount = 1;
    uint32_t nActiveLayer = 0;
    SEncodeParms parms;
    SPsdResourceState resources;
};

uint32_t ImageSize(const SPsdFileState& s) {
    const uint64_t row = AlignedRowBytes(s.header.nWidth, s.wBitCount);
    const uint64_t bitRow = AlignedRowBytes(s.header.nWidth, 1);
    const uint64_t size = uint64_t(s.nLayerCount) * s.header.nHeight * row + uint64_t(s.wExtraChannels) * s.header.nHeight * bitRow;
    return static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
}

void FillAttributes(const SPsdFileState& s, const SPsdReader& reader, SGraphicAttributes& a) {
    a = SGraphicAttributes();
    a.nHeight = static_cast<int32_t>(s.header.nHeight);
    a.nWidth = static_cast<int32_t>(s.header.nWidth);
    a.dResolution = s.resources.dResolution;
    a.nResolutionUnit = s.resources.nResolutionUnit;
    a.wBitCount = s.wBitCount;
    a.wStoredBitCount = s.header.wDepth;
    a.wPlanes = 1;
    a.wStoredPlanes = s.wColorFactor;
    a.bGreyscale = s.header.wMode == eModeGrey;
    a.nColors = s.resources.nColors ? s.resources.nColors : ColorCountOfDepth(s.wBitCount);
    a.dwImageSize = ImageSize(s);
    a.dwFileSize = reader.dwFileSize;
    a.nLayerCount = s.nLayerCount;
    a.nActiveLayer = s.nActiveLayer;
}

void DecodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    // Nothing is opened before the host has given its options.
    CDecodeWarnings report(host, kPsdDecodeReport);

    SPsdReader reader;
    reader.pFile = request.pFile;
    if (request.Status.m_bReport) {
        request.Status.SetTotal(100);
        reader.pStatus = &request.Status;
    }
    vcQFile& file = *request.pFile;
    file.Open(vcQFile::eOpenRead);
    CFileCloser closer(file);
    reader.dwFileSize = file.GetFileSize();

    const bool wanted =
        AskHost(host, &tSFILECALLBACKS::lpfnWantImage) || AskHost(host, &tSFILECALLBACKS::lpfnWantThumbnail);
    const bool wantThumbnail = AskHost(host, &tSFILECALLBACKS::lpfnWantThumbnail);
    const bool wantImage = AskHost(host, &tSFILECALLBACKS::lpfnWantImage);
    const bool wantComposite = AskHost(host, &tSFILECALLBACKS::lpfnWantComposite);
    const bool wantAlpha = AskHost(host, &tSFILECALLBACKS::lpfnWantAlphaChannels);

    // First pass: what the attributes need.
    auto state = std::make_unique<SPsdFileState>();
    SPsdFileState& s = *state;
    ReadPsdHeader(s.header, reader, wanted);
    (void)GetPsdModeChannels(&s.header, &s.wColorFactor, &s.wFileChannels);
    s.wExtraChannels = static_cast<uint16_t>(s.header.wChannels - s.wFileChannels);
    s.wBitCount = static_cast<uint16_t>(s.header.wDepth * s.wColorFactor);
    s.parms.nVersion = s.header.wVersion;
    const uint16_t alphaCount = wantAlpha ? s.wExtraChannels : 0;

    const uint32_t colorModeStart = reader.Position();
    SkipPsdSection(reader);
    {
        SPsdSection resources;
        LoadPsdSection(resources, reader);
        ReadPsdResourcesPass1(resources.Data(), resources.dwLength, s.resources);
    }
    s.nActiveLayer = s.resources.wActiveLayer;
    bool damaged = s.resources.bDamaged;
    s.nLayerCount = SkimLayerCount(reader, &damaged);
    uint8_t compression[2];
    ReadExact(reader.pFile, compression, 2);
    s.parms.nCompression = (compression[0] | compression[1]) ? 8 : 1;

    SGraphicAttributes attributes;
    FillAttributes(s, reader, attributes);
    CallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    CallHost(host, &tSFILECALLBACKS::lpfnPutEncodeParms, &s.parms);
    if (!wanted) {
        closer.Close();
        return;
    }

    // Second pass.
    file.Seek(static_cast<int32_t>(colorModeStart), vcQFile::eSeekBegin);
    SPsdSection colorMode;
    LoadPsdSection(colorMode, reader);
    DeliverPalette(host, colorMode, s.header.wMode == eModeGrey);

    // Each extra channel holds two bytes at least: a header cannot ask for more records than that.
    RequireFileJustifies(uint64_t(alphaCount) * sizeof(SAlphaChannelData), reader.Left(), kMaxBytesPerCodeByte / 8);
    std::vector<SAlphaChannelData> alpha(alphaCount);
    {
        SPsdSection resources;
        LoadPsdSection(resources, reader);
        s.resources.bDamaged = false;
        s.resources.bWantThumbnail = wantThumbnail;
        s.resources.bThumbnailOnly = wantThumbnail && !wantImage;
        ReadPsdResources(resources.Data(), resources.dwLength, s.resources, alpha.data(), alphaCount, host);
        if (s.resources.bDamaged) damaged = true;
    }
    // A host that asked for the thumbnail and not the image has what it wanted.
    if (s.resources.bThumbnailOnly && s.resources.bThumbnailDelivered) {
        closer.Close();
        return;
    }
    s.nActiveLayer = s.resources.wActiveLayer;
    SPsdLayerRead layers;
    {
        layers.wMode = s.header.wMode;
        layers.nWidth = static_cast<int32_t>(s.header.nWidth);
        layers.nHeight = static_cast<int32_t>(s.header.nHeight);
        layers.wDepth = s.header.wDepth;
        layers.pLinkSets = &s.resources.linkSets;
        layers.nFirstPassCount = s.nLayerCount;
        layers.bWantAdjustmentLayers = report.Option(eOptionAdjustmentLayers) != 0;
        layers.bWantTypeLayers = report.Option(eOptionTypeLayers) != 0;
        layers.dResolution = s.resources.dResolution;
        layers.nResolutionUnit = s.resources.nResolutionUnit;
        layers.dwFileSize = reader.dwFileSize;
        layers.pStatus = reader.pStatus;
        layers.pReport = &report;
        layers.pHost = host;
        layers.nActiveLayer = s.nActiveLayer;
        layers.nStartPercent = Percent(reader);
        SPsdSection section;
        LoadPsdSection(section, reader);
        layers.nEndPercent = Percent(reader);
        if (section.dwLength != 0) ReadPsdLayers(section, layers);
        if (layers.bHasLayers) {
            s.nLayerCount = layers.wLayerCount;
            s.nActiveLayer = layers.nActiveLayer;
        }
        if (layers.bRowsCut) damaged = true;
    }
    const bool hasLayers = layers.bHasLayers && s.nLayerCount != 0;
    // A layered file's composite is read only for a host that takes it or its extra channels.
    SPsdCompositeDamage composite;
    QmmHandle dib;
    if (!hasLayers || wantComposite || alphaCount)
        dib = DecodePsdComposite(s.header, reader, colorMode.Data(), colorMode.dwLength, alpha.data(), alphaCount,
                                 &composite);
    colorMode.data.Reset();
    closer.Close();
    if (hasLayers && !wantComposite) dib = QMM_NULL;
    // Damage is told (or refused) before anything more is handed over.
    if (damaged || composite.bRowsCut) report.Damage(eWarnDamagedData);

    if (alphaCount) {
        CallHost(host, &tSFILECALLBACKS::lpfnSetAlphaChannelCount, uint32_t(alphaCount));
        for (SAlphaChannelData& channel : alpha) CallHost(host, &tSFILECALLBACKS::lpfnPutAlphaChannel, &channel);
    }
    alpha.clear();
    if (reader.pStatus && reader.pStatus->SetProgress(100)) ThrowQuorError(eErrUserAbort);

    FillAttributes(s, reader, attributes);
    CallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    CallHost(host, &tSFILECALLBACKS::lpfnPutEncodeParms, &s.parms);
    CallHost(host, &tSFILECALLBACKS::lpfnPutCreatorData, &s.resources.creator);
    SExtendedInfo& extended = s.resources.extended;
    extended.hExtEntries = s.resources.guides.Detach();
    const CErrorAutoThrow put = TryCallHost(host, &tSFILECALLBACKS::lpfnPutExtendedInfo, &extended);
    ReleaseUnlessTaken(put, extended.hExtEntries);
    extended.nExtEntryCount = 0;
    if (put != eErrNone) ThrowQuorError(put);
    if (dib) CallHost(host, &tSFILECALLBACKS::lpfnPutDIB, dib.Get());
    dib = QMM_NULL;
    report.Deliver();
}

}  // namespace

CErrorAutoThrow DecodePSD(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrUnexpected, [&] { DecodeBody(*request); });
}
