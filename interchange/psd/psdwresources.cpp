// The PSD writer's image resources: IPTC texts, guides, the JPEG thumbnail,
// resolution, layer state, palette counts, link sets and alpha-channel names.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "framework/host/ChannelRecords.h"
#include "framework/files/FileGuards.h"
#include "framework/files/QFile.h"
#include "framework/files/QFileMemory.h"
#include "imagegear/jpgrwi.h"
#include "interchange/psd/psdw.h"
#include "pixel/DibIterator.h"
#include "pixel/GreyConversion.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"

namespace psd {

namespace {

// Always 12 bytes: signature 4, id 2, name 2, size 4. WriteAlphaNames reserves exactly that many.
// The data and its pad to an even length are left to the caller.
void PutResourceHeader(vcQFile& file, uint16_t id, uint32_t size) {
    PutBytes(file, "8BIM", 4);
    PutU16(file, id);
    PutU16(file, 0);  // an empty name, padded
    PutU32(file, size);
}

// A field filled to its end without a terminator counts as its full size, before the cap applies.
size_t BoundedLength(const char* text, size_t field, size_t cap) { return std::min(strnlen(text, field), cap); }

// Writes one IPTC dataset: a five-byte head of marker, record 2, dataset number and big-endian
// length, then the text. Returns the place for the next one; there is no bounds check, so the
// caller must have 5 + length bytes free.
uint8_t* PutDataset(uint8_t* p, uint8_t dataset, const char* text, size_t length) {
    *p++ = 0x1C;
    *p++ = 2;
    *p++ = dataset;
    StoreBE16(p, static_cast<uint16_t>(length));
    std::memcpy(p + 2, text, length);
    return p + 2 + length;
}

// Resource 1032: the guides of the extended information, each 12 bytes in the host's block.
void WriteGuides(vcQFile& file, const SExtendedInfo& info) {
    if (!info.nExtEntryCount || !info.hExtEntries) return;
    const CLockedBlock block = CLockedBlock::Lock(info.hExtEntries);
    // Only the entries the block holds.
    const uint32_t count =
        static_cast<uint32_t>(std::min<uint64_t>(info.nExtEntryCount, block.Size() / sizeof(SExtendedEntry)));
    if (!count) return;
    // Four words of 4 bytes, then 5 bytes for each guide: a position and a direction. Three guides
    // make 31 bytes.
    const uint64_t data = 16 + 5 * uint64_t(count);
    // The 13 are the resource header's 12 bytes and the possible pad byte.
    if (data + 13 > UINT32_MAX) ThrowQuorError(eErrInvalidParameter);
    // Rounded up to even, so the size field counts the pad byte here: 31 is written as 32.
    PutResourceHeader(file, 1032, static_cast<uint32_t>((data + 1) & ~uint64_t(1)));
    PutU32(file, 1);
    PutU32(file, 576);
    PutU32(file, 576);
    PutU32(file, count);
    for (uint32_t i = 0; i < count; ++i) {
        SExtendedEntry entry;
        // Copied out, so the block need not be aligned for the entry type.
        std::memcpy(&entry, block.Data() + i * sizeof entry, sizeof entry);
        // PSD guide positions are in 32nds of a pixel: 100 is stored as 3200.
        PutU32(file, entry.dwValue1 * 32);
        // 0 is a vertical guide in the file, 1 a horizontal one; every host value but 1 becomes
        // horizontal.
        const uint8_t direction = entry.dwValue2 == 1 ? 0 : 1;
        PutBytes(file, &direction, 1);
    }
    if (data & 1) PutZeros(file, 1);
}

void WriteResolution(vcQFile& file, const SPsdFileState& state) {
    // Unit 1 is per inch, 2 per centimetre. The number itself goes into the file, so no other
    // value is let through.
    if (state.nResolutionUnit != 1 && state.nResolutionUnit != 2) ThrowQuorError(eErrInvalidParameter);
    // The file keeps the value per inch whatever the display unit: 100 per centimetre becomes 254.
    const double perInch = state.nResolutionUnit == 2 ? state.dResolution * 2.54 : state.dResolution;
    // The integer part, within what 16 bits hold.
    const uint32_t whole = perInch >= 65535 ? 65535 : perInch > 0 ? static_cast<uint32_t>(perInch) : 0;
    PutResourceHeader(file, 1005, 16);
    // Horizontal, then vertical, 8 bytes each: a 16.16 fixed-point value whose fraction is left
    // zero, the unit for showing the resolution and the unit for showing the size.
    for (int i = 0; i < 2; ++i) {
        PutU16(file, whole);
        PutU16(file, 0);
        PutU16(file, state.nResolutionUnit);
        PutU16(file, state.nResolutionUnit);
    }
}

void WriteLinkSets(SPsdWriteContext& context, const SPsdFileState& state) {
    vcQFile& file = *context.pFile;
    tSFILECALLBACKS* host = context.pRequest->pCallbacks;
    // Two bytes per layer, so the size is even and needs no pad. It is written before the first
    // layer is fetched, which means the loop must write exactly one value for each layer counted.
    PutResourceHeader(file, 1026, 2u * state.wLayerCount);
    // A walk over the layers of its own, apart from the two WritePsdLayerSection makes; the host
    // has to be able to start over.
    CallHost(host, &tSFILECALLBACKS::lpfnBeforeGetLayer);
    CHostLayer held(host);
    for (uint16_t i = 0; i < state.wLayerCount; ++i) {
        const SLayerData& layer = held.Fetch();
        PutU16(file, layer.bLinkSet);
        held.Release();
    }
}

void WriteAlphaNames(SPsdWriteContext& context, const SPsdFileState& state) {
    vcQFile& file = *context.pFile;
    tSFILECALLBACKS* host = context.pRequest->pCallbacks;
    const uint32_t at = FilePosition(file);
    // Holds the place of the resource header, whose size is known only after the host has handed
    // out every name.
    PutZeros(file, 12);
    uint32_t total = 0;
    SAlphaChannelData channel;
    for (uint16_t a = 0; a < state.wExtraChannels; ++a) {
        CallHost(host, &tSFILECALLBACKS::lpfnGetAlphaChannel, 1u, &channel);
        // The length byte says at most 255.
        const uint8_t length = static_cast<uint8_t>(BoundedLength(channel.szName, sizeof channel.szName, 255));
        PutBytes(file, &length, 1);
        PutBytes(file, channel.szName, length);
        // Each name costs its length byte as well: 7 characters add 8.
        total += 1u + length;
        // Only the name is wanted here; the pixels are fetched again when the composite image is
        // written.
        channel.itChannel.Destroy();
    }
    // The pad byte is added to the total before the header is written, so the size field counts
    // it.
    if (total & 1) {
        PutZeros(file, 1);
        ++total;
    }
    const uint32_t end = FilePosition(file);
    // The header replaces the 12 reserved zeros exactly, then writing goes on behind the names.
    file.Seek(static_cast<int32_t>(at), vcQFile::eSeekBegin);
    PutResourceHeader(file, 1006, total);
    file.Seek(static_cast<int32_t>(end), vcQFile::eSeekBegin);
}

}  // namespace

// Returns the number of bytes used. Empty texts and a zero creation time leave their datasets out,
// so the smallest result is the 7 bytes of the version dataset.
uint32_t BuildPsdIptc(const SCreatorData& creator, uint8_t* out, uint32_t capacity) {
    // The only check of room, made up front. With every text at its cap the datasets take 7 + 2053
    // + 261 + 261 + 13 + 261 = 2856 bytes; a raised cap or a new dataset must still fit
    // kIptcBufferSize.
    if (capacity < kIptcBufferSize) ThrowQuorError(eErrInvalidParameter);
    // Dataset 0 is the record version. Its length is passed outright because the value begins with
    // a zero byte.
    uint8_t* p = PutDataset(out, 0, "\0\2", 2);
    struct SText {
        uint8_t dataset;
        const char* text;
        size_t field;
        size_t cap;
    };
    const SText before[] = {{120, creator.szDescription, sizeof creator.szDescription, 2048},
                            {105, creator.szTitle, sizeof creator.szTitle, 256},
                            {80, creator.szArtist, sizeof creator.szArtist, 256}};
    for (const SText& t : before)
        if (const size_t n = BoundedLength(t.text, t.field, t.cap)) p = PutDataset(p, t.dataset, t.text, n);
    // The date is year, month and day in the local time zone. Any result other than eight
    // characters, as from a year of five digits, drops the dataset instead of writing a malformed
    // one.
    if (creator.tCreated) {
        const time_t when = static_cast<time_t>(creator.tCreated);
        struct tm local;
        char date[16];
        if (localtime_r(&when, &local) &&
            std::strftime(date, sizeof date, "%Y%m%d", &local) == 8)
            p = PutDataset(p, 55, date, 8);
    }
    if (const size_t n = BoundedLength(creator.szCopyright, sizeof creator.szCopyright, 256))
        p = PutDataset(p, 116, creator.szCopyright, n);
    return static_cast<uint32_t>(p - out);
}

// Resource 1036: the host's composite picture as a 24-bit JPEG at level 15
// (quality 85) after a 28-byte header; the size field counts the pad byte.
// A host that supplies no picture gets no thumbnail.
void WriteThumbnail(vcQFile& file, tSFILECALLBACKS* host) {
    if (!HasCallback(host, &tSFILECALLBACKS::lpfnGetComposite)) return;
    SCompositeImage composite;
    // The host's answer is not examined: a picture is what counts.
    (void)TryCallHost(host, &tSFILECALLBACKS::lpfnGetComposite, &composite);
    if (!composite.itImage.HasStorage()) return;
    // Pixels of other depths than a DIB's (transparency built in, wider
    // components) are stored as their colours.
    CRowIterator colours;
    const int bits = composite.itImage.GetBitsPerPixel();
    if (colours.ShareStorage(composite.itImage) != eErrNone ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24 &&
         colours.SetAccessPixelFormat(ePixelRGB24, eAccessRead) != eErrNone))
        ThrowQuorError(eErrInvalidParameter);
    QmmHandle dib;
    // A picture that cannot be exported costs the file its thumbnail only; the failures before and
    // after this point throw.
    if (colours.ExportToDibHandle(&dib) != eErrNone || !dib) return;
    CDibIterator picture;
    if (picture.CreateFromDibHandle(dib, CDibIterator::kWholeImage, 0, 0, ePixelNone) != eErrNone)
        ThrowQuorError(eErrInvalidParameter);
    // The header below and the coder work on 24 bits, so a picture with a palette is raised first.
    if (picture.GetBitsPerPixel() != 24) {
        CDibIterator wide;
        const CErrorAutoThrow raised = IncreaseColorDepth(nullptr, &picture, &wide, 24);
        if (raised != eErrNone) ThrowQuorError(raised);
        picture = wide;
    }
    CQFileMemory stream;
    const CErrorAutoThrow coded =
        EncodeFlatJPGMem(&stream, picture, 15, eVariantJpegStandard, eCompressionMathDefault, 1, eColorOrderBGR);
    if (coded != eErrNone) ThrowQuorError(coded);
    stream.Open(vcQFile::eOpenRead);
    const uint32_t length = stream.GetFileSize();
    // The upper bound leaves room for the 28-byte header and the pad, so the size sum below cannot
    // wrap.
    if (length == 0 || length > UINT32_MAX - 64) ThrowQuorError(eErrFileWrite);
    BITMAPINFOHEADER h{};
    picture.GetBitmapInfoHeader(&h);
    const uint32_t width = static_cast<uint32_t>(h.biWidth);
    // The height of a top-down DIB is negative; the thumbnail header takes its magnitude.
    const uint32_t height = static_cast<uint32_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
    const uint32_t rowBytes = static_cast<uint32_t>(AlignedRowBytes(width, 24));
    // Six words of 4 bytes and two of 2 make the 28. A JPEG of 1001 bytes gives 1030, one of 1000
    // gives 1028.
    PutResourceHeader(file, 1036, (28 + length + 1) & ~1u);
    PutU32(file, 1);  // JPEG
    PutU32(file, width);
    PutU32(file, height);
    PutU32(file, rowBytes);
    // Held at the 32-bit maximum instead of wrapping.
    PutU32(file, static_cast<uint32_t>(std::min<uint64_t>(uint64_t(rowBytes) * height, UINT32_MAX)));
    PutU32(file, length);
    PutU16(file, h.biBitCount);
    PutU16(file, h.biPlanes);
    PutBytes(file, stream.GetTempMemPtr(), length);
    stream.Close();
    // The 28 header bytes are even, so the JPEG's length alone decides the pad.
    if (length & 1) PutZeros(file, 1);
}

// Writes the resources one after another behind a length that is patched last. Each one must leave
// the file at an even offset from the section's start, or a reader loses the next signature.
void WritePsdImageResources(SPsdWriteContext& context, SPsdFileState& state) {
    if (!context.pFile || !context.pRequest || state.wLayerCount == 0) ThrowQuorError(eErrInvalidParameter);
    vcQFile& file = *context.pFile;
    const uint32_t sectionAt = FilePosition(file);
    PutU32(file, 0);

    uint8_t iptc[kIptcBufferSize] = {};
    const uint32_t iptcBytes = BuildPsdIptc(state.CreatorData, iptc, sizeof iptc);
    // The size field holds the unpadded length here, unlike that of the guides and the thumbnail;
    // the pad byte follows outside it.
    PutResourceHeader(file, 1028, iptcBytes);
    PutBytes(file, iptc, iptcBytes);
    if (iptcBytes & 1) PutZeros(file, 1);

    WriteGuides(file, state.ExtendedInfo);
    WriteThumbnail(file, context.pRequest->pCallbacks);
    WriteResolution(file, state);

    PutResourceHeader(file, 1024, 2);
    PutU16(file, static_cast<uint32_t>(state.nActiveLayer));
    // Mode 2 is indexed colour: resource 1046 gives the number of palette entries in use, 1047 the
    // transparent one, left out when the index is -1.
    if (context.wMode == 2) {
        PutResourceHeader(file, 1046, 2);
        PutU16(file, state.nColors);
        if (state.ExtendedInfo.nTransparentIndex != -1) {
            PutResourceHeader(file, 1047, 2);
            PutU16(file, static_cast<uint32_t>(state.ExtendedInfo.nTransparentIndex));
        }
    }
    WriteLinkSets(context, state);
    if (state.wExtraChannels) WriteAlphaNames(context, state);
    PatchLengthFrom(file, sectionAt);
}

}  // namespace psd
