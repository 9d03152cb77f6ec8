// Block 16, the composite image bank: ready-made flat pictures of the
// document, a thumbnail and the full-size composite. The bank's chunk {8,
// count n} is followed by n blocks 17 (one 24-byte attribute chunk per
// picture) and then by the n picture blocks in the same order: block 9, the
// picture as channel blocks (with a palette block for indexed pictures), or
// block 18, the picture as one JPEG stream.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/host/FileRequest.h"
#include "native/lmdcontainer.h"

class CRowIterator;
struct SCompositeImage;

namespace lmd {

struct SCompositeDelivery;

constexpr uint16_t kCompositeBankBlock = 16;
constexpr uint16_t kCompositeAttributesBlock = 17;
constexpr uint16_t kCompositeImageBlock = 9;
constexpr uint16_t kJpegCompositeBlock = 18;
constexpr uint32_t kCompositeBankChunkSize = 8;
constexpr uint32_t kCompositeAttributesSize = 24;
constexpr uint32_t kJpegChunkSize = 14;
constexpr uint16_t kJpegCompression = 3;

enum ECompositeType : uint16_t { eCompositeFull = 0, eCompositeThumbnail = 1 };

// Block 17's chunk, field by field.
struct SCompositeAttributes {
    uint32_t dwChunkSize = 0;
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    uint16_t wBitCount = 0;
    uint16_t wCompression = 0;
    uint16_t wPlanes = 0;
    uint32_t dwColors = 0;
    uint16_t wCompositeType = 0;
};

void ParseCompositeAttributes(const uint8_t chunk[kCompositeAttributesSize], SCompositeAttributes& attributes);
void ComposeCompositeAttributes(const SCompositeAttributes& attributes, uint8_t chunk[kCompositeAttributesSize]);
// Width, height, bit count, planes and colour count of an image; 101 without pixels.
void GetCompositeAttributes(const CRowIterator& image, SCompositeAttributes& attributes);

// Reads the chunk and the blocks 17 of the bank whose header was just read
// (331 for a count the bank cannot hold); the file then stands at the first
// picture block.
std::vector<SCompositeAttributes> ReadCompositeRecords(SLmdDecodeContext& context, const SLmdBlockHeader& bank);
// The pictures a document of versions 4 to 8 stores in its bank, for a host
// tool that lists them; empty without a bank. Throws for a damaged document.
std::vector<SCompositeAttributes> ListStoredPictures(vcQFile& file);

// Reads the bank whose header the block loop has just read and delivers the
// pictures the host asks for: the thumbnail (the stored thumbnail, or the
// composite when there is none or the host finds the thumbnail too small)
// through lpfnPutComposite, the composite through lpfnPutImageRows or
// lpfnPutImageRowsAndAlpha. A flag of `delivery` is set only when a picture
// with pixels reached the host. Leaves the file at the bank's end.
void ReadCompositeBank(SLmdDecodeContext& context, tSFILEREQUEST& request, const SLmdBlockHeader& header,
                       SCompositeDelivery& delivery);

// Reads the picture block at the current position, which must end by `end`,
// into `picture` (left empty for a picture without pixels).
void ReadCompositePicture(SLmdDecodeContext& context, const SCompositeAttributes& attributes, SCompositeImage& picture,
                          uint64_t end);

// Writes block 16 with the thumbnail (when `saveThumbnail`) and the composite
// the host supplies (lpfnGetImageRowsAndAlpha, when `saveComposite`).
void WriteCompositeBank(SLmdWriteContext& context, tSFILEREQUEST& request, bool saveThumbnail, bool saveComposite,
                        SCompositeImage& thumbnail);

// The compression code of the thumbnail: JPEG for a 24-bit or 8-bit grey
// picture without transparency, else `general`.
uint16_t ChooseThumbnailCompression(const SCompositeImage& thumbnail, uint16_t general);

// Offers a thumbnail read from the document to the host: 604 for one
// without pixels or one the host finds too small, else lpfnPutComposite's answer.
QuorErrorCode OfferThumbnail(SLmdDecodeContext& context, tSFILEREQUEST& request, const SCompositeAttributes& record,
                             SCompositeImage& picture);

// Version 3 keeps its thumbnail in a top-level block 9: a chunk of width,
// height, bit count, code, planes, colours, palette entries and channels,
// then a palette block for a picture with entries, then the channels.
constexpr uint32_t kThumbnailChunkSizeV3 = 24;
void ComposeThumbnailChunkV3(const SCompositeAttributes& attributes, uint32_t paletteCount, uint16_t channels,
                             uint8_t chunk[kThumbnailChunkSizeV3]);
void ParseThumbnailChunkV3(const uint8_t chunk[kThumbnailChunkSizeV3], SCompositeAttributes& attributes,
                           uint32_t& paletteCount);
// Reads the rest of that block, whose chunk gave `attributes`, into `picture`.
void ReadThumbnailBlockV3(SLmdDecodeContext& context, const SCompositeAttributes& attributes, bool paletteFollows,
                          SCompositeImage& picture, const SLmdBlockHeader& header);
// Writes the block for the image (101 without pixels, 103 for components
// wider than 8 bits); a transparency is not stored in this generation.
void WriteThumbnailBlockV3(SLmdWriteContext& context, CRowIterator& image);

// Hands a composite fetched for the thumbnail back once, on every way out.
class CCompositeRelease {
public:
    CCompositeRelease(tSFILECALLBACKS* table, SCompositeImage& composite) : m_pTable(table), m_pComposite(&composite) {}
    ~CCompositeRelease() { Release(); }
    CCompositeRelease(const CCompositeRelease&) = delete;
    CCompositeRelease& operator=(const CCompositeRelease&) = delete;
    void Arm() { m_bArmed = true; }
    void Release() {
        if (!m_bArmed) return;
        m_bArmed = false;
        // The host's answer is not examined.
        (void)TryCallHostOptional(m_pTable, &tSFILECALLBACKS::lpfnReleaseComposite, m_pComposite);
    }

private:
    tSFILECALLBACKS* m_pTable;
    SCompositeImage* m_pComposite;
    bool m_bArmed = false;
};

// Writes the picture as block 9 or, for code 3, as block 18.
void WriteCompositeImage(SLmdWriteContext& context, SCompositeImage& picture, uint16_t code, bool thumbnail);

}  // namespace lmd
