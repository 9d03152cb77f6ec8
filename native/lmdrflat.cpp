/*
 * Plays the host for the native decoder to fetch a document's facts and, on request, its stored
 * picture. The entry point clears the record, sets up a conduit on the stack for facts alone or
 * for facts with picture, and runs DecodeLMD with the conduit's callback table. The decoder asks
 * its questions and delivers its data through that table; the Put methods fill the record or keep
 * the picture. Record and size request are held as bare pointers, so both must outlive the decode.
 */
#include "native/lmdrflat.h"

#include <cstring>

#include "framework/host/EntryGuard.h"
#include "framework/identify/FileFormats.h"
#include "framework/host/FileRequest.h"
#include "metadata/ExifPrimary.h"
#include "native/lmdr.h"

namespace {

bool Yes(void*) { return true; }

}  // namespace

CLmdThumbnailConduit::CLmdThumbnailConduit() {
    m_eFormat = eFormatLMD;
    // The document's Exif data is read only for a host that asks for extended
    // data: without the question the record's Exif slot could never be filled.
    m_table.lpfnWantExtendedData = &Yes;
}

CLmdThumbnailConduit::~CLmdThumbnailConduit() = default;

CErrorAutoThrow CLmdThumbnailConduit::InitInfo(SImageInfo* info) {
    if (!info) return eErrInvalidParameter;
    pInfo = info;
    bWantPicture = false;
    // Without a request WantThumbnail answers no and no stored size is sufficient, which limits
    // the decode to the facts.
    pRequest = nullptr;
    return CErrorAutoThrow();
}

CErrorAutoThrow CLmdThumbnailConduit::InitPicture(const SRasterSize* request, SImageInfo* info) {
    if (!request) return eErrInvalidParameter;
    pRequest = request;
    bWantPicture = true;
    pInfo = info;
    return CErrorAutoThrow();
}

// On this answer FilterBlockId drops blocks 2, 3 and 20, yet ReadBlocks takes 2 and 3 back while a
// wanted thumbnail is undelivered.
bool CLmdThumbnailConduit::WantImage() { return false; }
bool CLmdThumbnailConduit::WantThumbnail() { return pRequest && bWantPicture; }

CErrorAutoThrow CLmdThumbnailConduit::PutGraphicAttributes(SGraphicAttributes* attributes) {
    if (pInfo && attributes) pInfo->oAttributes = *attributes;
    return CErrorAutoThrow();
}

CErrorAutoThrow CLmdThumbnailConduit::PutExtendedInfo(SExtendedInfo* info) {
    if (!pInfo || !info) return CErrorAutoThrow();
    // The record's entries are not kept: the caller gets the fixed fields only.
    if (info->hExtEntries) info->hExtEntries->Release();
    // Cleared before the copy below, so neither the sender's record nor the kept one points at the
    // released entries.
    info->hExtEntries = nullptr;
    pInfo->oExtendedInfo = *info;
    return CErrorAutoThrow();
}

CErrorAutoThrow CLmdThumbnailConduit::PutCreatorData(SCreatorData* creator) {
    if (pInfo && creator) pInfo->oCreatorData = *creator;
    return CErrorAutoThrow();
}

CErrorAutoThrow CLmdThumbnailConduit::PutExifData(IBinAccessor* exif) {
    if (!exif) return CErrorAutoThrow();
    // Without a record the tree is refused, and the reader frees it.
    if (!pInfo) return eErrFileRead;
    // The record owns one tree at a time: a second delivery frees the first before its pointer is
    // overwritten.
    if (pInfo->hExifMain) (void)FreePrimary(pInfo->hExifMain);
    pInfo->hExifMain = exif;
    return CErrorAutoThrow();
}

// DecodeBody calls this before the blocks with only the version set and again after them. The
// later copy wins; a decode that fails in between leaves the first.
CErrorAutoThrow CLmdThumbnailConduit::PutEncodeParms(SEncodeParms* parms) {
    if (pInfo && parms) pInfo->oEncodeParms = *parms;
    return CErrorAutoThrow();
}

CErrorAutoThrow CLmdThumbnailConduit::PutPalette(SPaletteData* palette) {
    if (!palette) return CErrorAutoThrow();
    if (palette->hPalette) palette->hPalette->Release();
    palette->hPalette = nullptr;
    palette->nEntries = 0;
    return CErrorAutoThrow();
}

// One side reaching the request is enough: for 100 x 100 a stored 100 x 75 passes. A smaller
// picture passes only at the full image's size, so 80 x 60 does for an 80 x 60 document but not
// for an 800 x 600 one.
bool CLmdThumbnailConduit::IsCompositeSizeSufficient(SRasterSize* stored, SRasterSize* full) {
    if (!stored || stored->dwSize != sizeof(SRasterSize) || !pRequest) return false;
    const uint32_t w = uint32_t(stored->nWidth), h = uint32_t(stored->nHeight);
    if (w >= uint32_t(pRequest->nWidth) || h >= uint32_t(pRequest->nHeight)) return true;
    return full && w >= uint32_t(full->nWidth) && h >= uint32_t(full->nHeight);
}

CErrorAutoThrow CLmdThumbnailConduit::PutComposite(SCompositeImage* composite) {
    if (!composite || composite->dwSize != sizeof(SCompositeImage)) return eErrInvalidParameter;
    // The picture comes back without its transparency.
    if (composite->itTransparency.HasStorage()) composite->itTransparency.Destroy();
    CErrorAutoThrow shared = itPicture.ShareStorage(composite->itImage);
    if (shared != eErrNone) return shared;
    // A transparency read as the picture's alpha is dropped as well.
    if (itPicture.m_eAccessFormat == ePixelRGBA32) return itPicture.SetAccessPixelFormat(ePixelRGB24, eAccessRead);
    return CErrorAutoThrow();
}

CErrorAutoThrow CLmdThumbnailConduit::SetAlphaChannelCount(uint32_t count) {
    if (pInfo) pInfo->nAlphaChannelCount = count;
    return CErrorAutoThrow();
}

CErrorAutoThrow CLmdThumbnailConduit::GetDecodeOptions(SDecodeReport* report) {
    if (!report) return CErrorAutoThrow();
    std::memset(static_cast<void*>(report), 0, sizeof *report);
    report->dwSize = sizeof *report;
    // The native format's number; warnings are not collected.
    report->dwOptionWords[eOptionThumbnailFormat] = eFormatLMD;
    return CErrorAutoThrow();
}

// The Exif pointer is overwritten, not freed: a caller that reuses a record frees the old tree
// first.
void ResetImageInfo(SImageInfo& info) {
    info.oAttributes = SGraphicAttributes();
    info.oEncodeParms = SEncodeParms();
    info.oEncodeParms.nFormat = eFormatLMD;
    info.oExtendedInfo = SExtendedInfo();
    info.oCreatorData = SCreatorData();
    info.nAlphaChannelCount = 0;
    info.hExifMain = QMM_NULL;
}

CErrorAutoThrow DecodeThumbnailLMD(const char* path, void** picture, SImageInfo* info) {
    return GuardService(eErrFileRead, [&]() -> CErrorAutoThrow {
        if (!path || !*path) return eErrNoFileName;
        // A longer path would be cut to another file's name.
        if (std::strlen(path) > kMaxRequestPath) return eErrInvalidParameter;
        if (picture) *picture = nullptr;
        SImageInfo own;
        SImageInfo& facts = info ? *info : own;
        ResetImageInfo(facts);
        const SRasterSize request{sizeof(SRasterSize), 100, 100, 24, 0};
        CLmdThumbnailConduit conduit;
        CErrorAutoThrow set = picture ? conduit.InitPicture(&request, &facts) : conduit.InitInfo(&facts);
        if (set != eErrNone) return set;
        // A document that cannot be read is one without a picture; what it delivered stays.
        (void)RunEntryOnPath(&DecodeLMD, path, conduit.GetTable(),
                             [](tSFILEREQUEST& r) { r.nSourceMode = eFileTypeDisk; });
        // PutEncodeParms replaces the whole parameter record, format number included, so the
        // number is set again.
        facts.oEncodeParms.nFormat = eFormatLMD;
        // A tree in the local record has no other owner; in a caller's record it passes to the
        // caller.
        if (!info && facts.hExifMain) FreePrimary(facts.hExifMain);
        // A failed export leaves *picture null and the call still succeeds, so the caller tells a
        // missing picture by the null.
        if (picture && conduit.itPicture.HasStorage()) {
            HGLOBAL dib = nullptr;
            const CErrorAutoThrow exported = conduit.itPicture.ExportToGlobalDib(&dib);
            if (exported == eErrNone) *picture = dib;
        }
        return CErrorAutoThrow();
    });
}
