// The image resources of a PSD file: resolution, alpha-channel names, layer
// state and groups, IPTC texts, guides, JPEG thumbnails, colour count,
// transparent index and Exif.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "framework/host/ChannelRecords.h"
#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "imagegear/jpgrwi.h"
#include "interchange/psd/psdr.h"
#include "metadata/ExifTree.h"
#include "metadata/exifRead.h"
#include "pixel/DibIterator.h"
#include "platform/bytes/ByteOrder.h"

namespace psd {
namespace {

enum : uint16_t {
    eResResolution = 1005,
    eResAlphaNames = 1006,
    eResLayerState = 1024,
    eResLayerGroups = 1026,
    eResIptc = 1028,
    eResGuides = 1032,
    eResThumbnailBgr = 1033,
    eResThumbnail = 1036,
    eResColorCount = 1046,
    eResTransparentIndex = 1047,
    eResExif = 1058,
};

struct SResource {
    uint16_t wId;
    const uint8_t* pData;
    uint32_t dwSize;
};

// The blocks of a section, each checked against what the section still holds.
// A block that runs past it ends the walk and marks the section damaged; a
// missing pad byte after the last block is no damage.
class CResourceWalk {
public:
    CResourceWalk(const uint8_t* data, uint32_t length) : m_p(data), m_nLeft(data ? length : 0) {}

    bool Next(SResource& out) {
        if (m_nLeft == 0) return false;
        // Signature (not tested: other writers' signatures are accepted), id and the name's length byte.
        if (m_nLeft < 7) return Damaged();
        const uint32_t nameField = (1u + m_p[6] + 1u) & ~1u;
        const uint64_t header = 6ull + nameField + 4;
        if (header > m_nLeft) return Damaged();
        const uint32_t size = LoadBE32(m_p + header - 4);
        if (size > m_nLeft - header) return Damaged();
        out.wId = LoadBE16(m_p + 4);
        out.pData = m_p + header;
        out.dwSize = size;
        const uint64_t used = std::min<uint64_t>(header + size + (size & 1), m_nLeft);
        m_p += used;
        m_nLeft -= static_cast<uint32_t>(used);
        return true;
    }
    bool IsDamaged() const { return m_bDamaged; }

private:
    bool Damaged() {
        m_bDamaged = true;
        m_nLeft = 0;
        return false;
    }
    const uint8_t* m_p;
    uint32_t m_nLeft;
    bool m_bDamaged = false;
};

CErrorAutoThrow ApplyPsdResolution(const SResource& r, SPsdResourceState& state) {
    if (r.dwSize != 16) return eErrInvalidParameter;
    state.dResolution = LoadBE16(r.pData);
    state.nResolutionUnit = 1;
    return CErrorAutoThrow();
}

// The first u16 of a resource of 2 to 4 bytes (a single byte holds no word).
bool SmallWord(const SResource& r, uint16_t* value) {
    if (r.dwSize < 2 || r.dwSize > 4) return false;
    *value = LoadBE16(r.pData);
    return true;
}

void ReadAlphaNames(const SResource& r, SAlphaChannelData* alpha, uint16_t alphaCount) {
    const uint8_t* p = r.pData;
    uint32_t left = r.dwSize;
    for (uint16_t i = 0; left > 0 && i < alphaCount; ++i) {
        const uint32_t n = *p++;
        --left;
        if (n > left) ThrowQuorError(eErrPsdInvalid);
        std::memset(alpha[i].szName, 0, sizeof alpha[i].szName);
        std::memcpy(alpha[i].szName, p, std::min<uint32_t>(n, sizeof alpha[i].szName - 1));
        p += n;
        left -= n;
    }
}

// Link-set numbers in the order of first appearance; group id 0 is in no set.
void ReadLinkGroups(const SResource& r, SPsdResourceState& state) {
    const uint32_t n = r.dwSize / 2;
    state.linkIds.assign(n, 0);
    state.linkSets.assign(n, 0);
    uint16_t next = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t id = LoadBE16(r.pData + 2 * i);
        state.linkIds[i] = id;
        if (id == 0) continue;
        uint16_t set = 0;
        for (uint32_t j = 0; j < i && !set; ++j)
            if (state.linkIds[j] == id) set = state.linkSets[j];
        state.linkSets[i] = set ? set : ++next;
    }
}

// The guides, or nothing at all when the resource is not well formed.
void ReadGuides(const SResource& r, SPsdResourceState& state) {
    if (r.dwSize < 16 || LoadBE32(r.pData) != 1) return;
    const uint32_t n = LoadBE32(r.pData + 12);
    if (16 + 5 * uint64_t(n) > r.dwSize) return;
    QmmHandle block;
    if (n > 0) {
        CLockedBlock entries = CLockedBlock::Allocate(size_t(12) * n);
        SExtendedEntry* e = reinterpret_cast<SExtendedEntry*>(entries.Data());
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* g = r.pData + 16 + 5 * size_t(i);
            e[i].dwValue0 = 0;
            e[i].dwValue1 = LoadBE32(g) >> 5;
            e[i].dwValue2 = g[4] == 0 ? 1 : 0;
        }
        block = entries.Detach();
    }
    SExtendedInfo& x = state.extended;
    x.dwExtValue0 = x.dwExtValue1 = x.dwExtValue2 = x.dwExtValue3 = 0;
    x.nExtEntryCount = n;
    state.guides = block;
}

void DeliverExif(const SResource& r, tSFILECALLBACKS* host) {
    if (r.dwSize == 0) return;
    CLockedBlock copy = CLockedBlock::Allocate(r.dwSize);
    std::memcpy(copy.Data(), r.pData, r.dwSize);
    QmmHandle bytes = copy.Detach();
    QmmHandle tree;
    (void)ParseExifBlock(bytes, tree, false);
    if (!tree) return;
    // A host that does not take the tree leaves it to be freed here.
    if (TryCallHost(host, &tSFILECALLBACKS::lpfnPutExifData, tree.Get()) != eErrNone) FreePrimary(tree);
}

// A JPEG thumbnail, for a host that finds its size sufficient. The older
// resource stores red and blue exchanged, so its stream is read as red first.
void DeliverThumbnail(const SResource& r, SPsdResourceState& state, tSFILECALLBACKS* host) {
    uint32_t length = 0;
    const uint8_t* stream = PsdThumbnailStream(r.pData, r.dwSize, length);
    if (!stream) return;
    SRasterSize size{sizeof(SRasterSize), static_cast<int32_t>(LoadBE32(r.pData + 4)),
                     static_cast<int32_t>(LoadBE32(r.pData + 8)), LoadBE16(r.pData + 24), 0};
    if (!AskHost(host, &tSFILECALLBACKS::lpfnIsCompositeSizeSufficient, &size, nullptr)) return;
    CDibIterator decoded;
    CErrorAutoThrow err = DecodeFlatJPG(const_cast<BYTE*>(stream), length, decoded,
                                        r.wId == eResThumbnail ? eColorOrderBGR : eColorOrderRGB);
    if (err != eErrNone) ThrowQuorError(err);
    QmmHandle dib;
    decoded.Detach(&dib, nullptr);
    SCompositeImage composite;
    err = composite.itImage.CreateFromDibHandle(CQmmBinPtr(dib), ePixelNone);
    if (err != eErrNone) ThrowQuorError(err);
    CallHost(host, &tSFILECALLBACKS::lpfnPutComposite, &composite);
    state.bThumbnailDelivered = true;
}

// Copies at most `most` characters of a dataset into a slot.
void Keep(std::string& slot, const uint8_t* text, uint32_t length, uint32_t most) {
    slot.assign(reinterpret_cast<const char*>(text), std::min(length, most));
    // A text ends at its first NUL, as the host's fields do.
    slot.resize(strnlen(slot.c_str(), slot.size()));
}

void CopyField(char* field, size_t fieldSize, const std::string& text) {
    if (text.empty()) return;
    const size_t n = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// Eight digits CCYYMMDD at noon local time; 0 when they are not digits or out of range.
uint32_t IptcDate(const std::string& text) {
    if (text.size() < 8) return 0;
    int d[8];
    for (int i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        d[i] = text[i] - '0';
    }
    std::tm tm{};
    tm.tm_mday = 10 * d[6] + d[7];
    tm.tm_mon = 10 * d[4] + d[5] - 1;
    tm.tm_year = 100 * ((d[1] + 1) % 10) + 10 * d[2] + d[3];
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    const time_t value = std::mktime(&tm);
    if (value < 0 || value > time_t(0xFFFFFFFFu)) return 0;
    return static_cast<uint32_t>(value);
}

}  // namespace

const uint8_t* PsdThumbnailStream(const uint8_t* data, uint32_t size, uint32_t& length) {
    constexpr uint32_t kHeaderSize = 28;
    // Format 1 is JPEG; a resource with no stream after its header holds no picture.
    if (!data || size <= kHeaderSize || LoadBE32(data) != 1) return nullptr;
    length = size - kHeaderSize;
    return data + kHeaderSize;
}

void ReadPsdIptc(const uint8_t* data, uint32_t size, SCreatorData& creator) {
    std::string caption, headline, byline, date, copyright;
    uint32_t at = 0;
    while (at + 2 <= size) {
        if (data[at] != 0x1C || data[at + 1] != 0x02) {
            ++at;
            continue;
        }
        // A dataset whose header or text runs past the resource is cut there, and ends the scan.
        if (at + 5 > size) break;
        const uint8_t dataset = data[at + 2];
        const uint32_t length = LoadBE16(data + at + 3);
        const uint8_t* text = data + at + 5;
        const uint32_t present = std::min(length, size - (at + 5));
        switch (dataset) {
            case 120: Keep(caption, text, present, 2048); break;
            case 105: Keep(headline, text, present, 256); break;
            case 80: Keep(byline, text, present, 256); break;
            case 116: Keep(copyright, text, present, 256); break;
            case 55: Keep(date, text, present, 64); break;
            default: break;
        }
        if (present < length) break;
        at += 5 + length;
    }
    CopyField(creator.szDescription, sizeof creator.szDescription, caption);
    CopyField(creator.szTitle, sizeof creator.szTitle, headline);
    CopyField(creator.szArtist, sizeof creator.szArtist, byline);
    CopyField(creator.szCopyright, sizeof creator.szCopyright, copyright);
    creator.tCreated = date.empty() ? 0 : IptcDate(date);
}

void ReadPsdResourcesPass1(const uint8_t* data, uint32_t length, SPsdResourceState& state) {
    CResourceWalk walk(data, length);
    SResource r;
    while (walk.Next(r)) {
        if (r.wId != eResResolution) continue;
        const CErrorAutoThrow applied = ApplyPsdResolution(r, state);
        if (applied != eErrNone) ThrowQuorError(applied);
        break;
    }
    if (walk.IsDamaged()) state.bDamaged = true;
}

void ReadPsdResources(const uint8_t* data, uint32_t length, SPsdResourceState& state, SAlphaChannelData* alpha,
                      uint16_t alphaCount, tSFILECALLBACKS* host) {
    state.linkIds.clear();
    state.linkSets.clear();
    CResourceWalk walk(data, length);
    SResource r;
    uint16_t word = 0;
    while (walk.Next(r)) {
        switch (r.wId) {
            case eResResolution:
                (void)ApplyPsdResolution(r, state);
                break;
            case eResAlphaNames:
                if (alpha) ReadAlphaNames(r, alpha, alphaCount);
                break;
            case eResLayerState:
                if (r.dwSize >= 2) state.wActiveLayer = LoadBE16(r.pData);
                break;
            case eResLayerGroups:
                ReadLinkGroups(r, state);
                break;
            case eResIptc:
                ReadPsdIptc(r.pData, r.dwSize, state.creator);
                break;
            case eResGuides:
                // A guide or Exif block that cannot be built is passed over like a damaged one.
                (void)Guarded(eErrOutOfMemory, [&] { ReadGuides(r, state); });
                break;
            case eResColorCount:
                if (SmallWord(r, &word)) state.nColors = word;
                break;
            case eResTransparentIndex:
                if (SmallWord(r, &word)) state.extended.nTransparentIndex = word;
                break;
            case eResExif:
                (void)Guarded(eErrOutOfMemory, [&] { DeliverExif(r, host); });
                break;
            case eResThumbnailBgr:
            case eResThumbnail:
                // One thumbnail reaches the host; the first it takes.
                if (state.bWantThumbnail && !state.bThumbnailDelivered) DeliverThumbnail(r, state, host);
                break;
            default:
                break;
        }
        // A host that wants only the thumbnail gets nothing after it.
        if (state.bThumbnailDelivered && state.bThumbnailOnly) return;
    }
    if (walk.IsDamaged()) state.bDamaged = true;
}

}  // namespace psd
