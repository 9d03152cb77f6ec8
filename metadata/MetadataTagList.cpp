/*
 * Keeps a file's metadata tags as a flat list between reading and writing, and changes dates,
 * software and IPTC on the way. AddTag stores the tags of the top group; NextTag hands them back
 * one by one. When its cursor reaches the first slot it runs SetFormat, ApplyExifUpdates and
 * ApplyIptcUpdate, in that order, since the later ones rely on the format and the closing tag set
 * by the first. The edits open null slots with InsertSlots and fill them with SetTag, so positions
 * found earlier can shift. Slots still null are passed over on the way out.
 */
#include "metadata/MetadataTagList.h"

#include <cstring>
#include <iterator>
#include <ctime>
#include <new>
#include <string>

#include "metadata/ExifText.h"
#include "platform/imagingkit/ImagingKit.h"

namespace {

constexpr int kKindStart = kit::kItemGroupStart, kKindValue = kit::kItemValue, kKindEnd = kit::kItemGroupEnd;
constexpr int kJpeg = kit::kFormatJpeg, kJpegExif = kit::kFormatJpegExif;
constexpr int kTiff = kit::kFormatTiff, kTiffExif = kit::kFormatTiffExif;
constexpr int kDateTime = 306, kSoftware = 305, kDateTimeOriginal = 36867, kDateTimeDigitized = 36868;
constexpr int kMakerNoteType = 1, kMakerNoteBinary = 1000;
constexpr UINT kSoftwareText = 5511;
// The slots of an IPTC group beyond its datasets.
constexpr int kIptcFrame = 12;

bool IsTopGroup(int id) { return id == kJpegExif || id == kJpeg || id == kTiffExif || id == kTiff; }

// A date as Exif writes it, 19 characters; false for a date it cannot show.
bool ExifText(const std::tm& local, char (&text)[20]) {
    // "2001:02:03 04:05:06" has 19 characters, which fill the buffer together with the terminator.
    // A year of five digits does not fit, so strftime gives 0 and the date is refused.
    return std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local) == 19;
}

bool NowText(char (&text)[20]) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    return localtime_r(&now, &local) && ExifText(local, text);
}

const BYTE* Bytes(const char* text) { return reinterpret_cast<const BYTE*>(text); }

}  // namespace

int TagTypeSize(int kitType) {
    switch (kitType) {
        case 21: case 22: case 27: case 28: case 33: return 1;
        case 23: case 24: return 2;
        case 25: case 26: case 31: return 4;
        case 29: case 30: case 32: case 34: case 35: return 8;
        default: return 0;
    }
}

void SMetadataTag::SetData(const BYTE* data, int type, int count) {
    // The old bytes go first, so the new data must not point into this tag. Pointer and size are
    // cleared before the allocation, which leaves the tag without data if it throws.
    delete[] pData;
    pData = nullptr;
    m_nDataSize = 0;
    const int element = TagTypeSize(type);
    if (!data || count <= 0 || element <= 0) return;
    const size_t size = size_t(count) * size_t(element);
    pData = new BYTE[size];
    std::memcpy(pData, data, size);
    m_nDataSize = size;
}

void SMetadataTag::Fill(const char* name, int id, int kind, const BYTE* data, int type, int count, int kitFlag) {
    strName = name;
    nId = static_cast<uint32_t>(id);
    nKind = static_cast<uint32_t>(kind);
    SetData(data, type, count);
    nType = static_cast<uint32_t>(type);
    nCount = static_cast<uint32_t>(count < 0 ? 0 : count);
    nKitFlag = static_cast<uint32_t>(kitFlag);
}

// ---- Read side ------------------------------------------------------------------------

bool CMetadataTagList::AddTag(int, const char* name, int id, int kind, const BYTE* data, int type, int count,
                              int kitFlag) {
    if (IsTopGroup(id)) {
        if (kind == kKindStart) m_bInTop = 1;
        if (kind == kKindEnd) m_bTopEnded = 1;
    }
    if (!m_bInTop || m_bTopEnded || id == kit::kItemApp1Size) return true;
    // Once a COM or maker note group ends, its contents are known. If it was empty, the check has
    // removed its stored tags, and its end is left out as well.
    if (kind == kKindEnd && id == kit::kSegmentCom && !RemoveEmptyComment()) return true;
    if (kind == kKindEnd && id == kit::kGroupMakerNote && !RemoveEmptyMakerNote()) return true;
    try {
        auto tag = std::make_unique<SMetadataTag>();
        tag->Fill(name, id, kind, data, type, count, kitFlag);
        m_tags.push_back(std::move(tag));
    } catch (...) {
        m_bFailed = true;
        return false;
    }
    return true;
}

// Answers true when the group stays. Its end is not stored yet, so an empty comment is the last
// three slots, start, size and text: with 10 tags, slots 7 to 9. A text that starts with a zero
// byte counts as empty.
bool CMetadataTagList::RemoveEmptyComment() {
    const int n = static_cast<int>(m_tags.size());
    if (n < 3 || IdAt(n - 3) != kit::kSegmentCom || IdAt(n - 2) != kit::kItemComSize ||
        IdAt(n - 1) != kit::kSegmentCom)
        return true;
    const SMetadataTag& text = *m_tags[n - 1];
    if (text.pData && text.DataSize() > 0 && text.pData[0] != 0) return true;
    RemoveSlots(n - 3, n - 1);
    return false;
}

bool CMetadataTagList::RemoveEmptyMakerNote() {
    const int n = static_cast<int>(m_tags.size());
    if (n < 3 || IdAt(n - 3) != kit::kGroupMakerNote || IdAt(n - 2) != kMakerNoteType ||
        IdAt(n - 1) != kMakerNoteBinary)
        return true;
    const SMetadataTag& kind = *m_tags[n - 2];
    // Starts at 1 so that a type of fewer than 2 bytes keeps the maker note; the group goes when
    // the type is 0 and the binary item has no bytes.
    uint16_t value = 1;
    if (kind.pData && kind.DataSize() >= 2) std::memcpy(&value, kind.pData, 2);
    if (!kind.pData || value != 0 || m_tags[n - 1]->pData) return true;
    RemoveSlots(n - 3, n - 1);
    return false;
}

// ---- Slots --------------------------------------------------------------------------

uint32_t CMetadataTagList::IdAt(int index) const {
    // 0 stands for no tag, yet it is also an id in use, such as that of RecordVersion. Code
    // looking for id 0 has to test the slot too.
    return index >= 0 && size_t(index) < m_tags.size() && m_tags[index] ? m_tags[index]->nId : 0;
}

int CMetadataTagList::FindKind(int id, int kind, int from) const {
    for (int i = Find(id, from); i >= 0; i = Find(id, i + 1))
        if (m_tags[i]->nKind == uint32_t(kind)) return i;
    return -1;
}

int CMetadataTagList::Find(int id, int from) const {
    for (size_t i = from < 0 ? 0 : size_t(from); i < m_tags.size(); ++i)
        if (m_tags[i] && m_tags[i]->nId == uint32_t(id)) return static_cast<int>(i);
    return -1;
}

bool CMetadataTagList::SetTag(int index, const char* name, int id, int kind, const BYTE* data, int type, int count,
                              int kitFlag) {
    if (index < 0 || size_t(index) >= m_tags.size()) return false;
    std::unique_ptr<SMetadataTag>& slot = m_tags[index];
    if (!slot) {
        slot.reset(new (std::nothrow) SMetadataTag);
        if (!slot) {
            m_bFailed = true;
            return true;
        }
    }
    slot->Fill(name, id, kind, data, type, count, kitFlag);
    return true;
}

void CMetadataTagList::InsertSlots(int at, int count) {
    if (at < 0) at = 0;
    if (size_t(at) > m_tags.size()) at = static_cast<int>(m_tags.size());
    std::vector<std::unique_ptr<SMetadataTag>> empty(static_cast<size_t>(count));
    m_tags.insert(m_tags.begin() + at, std::make_move_iterator(empty.begin()), std::make_move_iterator(empty.end()));
}

void CMetadataTagList::RemoveSlots(int from, int to) {
    // Both ends are removed: 7 to 9 takes three slots. The positions must lie inside the list.
    m_tags.erase(m_tags.begin() + from, m_tags.begin() + to + 1);
}

// ---- Write side -----------------------------------------------------------------------

bool CMetadataTagList::NextTag(int format, const char** pName, int* pId, int* pKind, BYTE** pData, int* pType,
                               int* pCount, int* pKitFlag) {
    if (m_tags.empty()) return false;
    ++m_nCursor;
    if (size_t(m_nCursor) >= m_tags.size()) {
        m_nCursor = static_cast<int>(m_tags.size());
        return false;
    }
    // The updates run before the first tag leaves: they insert and remove slots, which at a later
    // step would shift the tags under the cursor.
    if (m_nCursor == 0) {
        SetFormat(format);
        ApplyExifUpdates();
        ApplyIptcUpdate();
    }
    while (size_t(m_nCursor) < m_tags.size() && !m_tags[m_nCursor]) ++m_nCursor;
    if (size_t(m_nCursor) >= m_tags.size()) return false;
    // The name and data handed out point into this tag, so it must not be refilled or removed
    // while the receiver uses them.
    SMetadataTag& tag = *m_tags[m_nCursor];
    *pKitFlag = static_cast<int>(tag.nKitFlag);
    *pName = tag.strName.GetString();
    *pId = static_cast<int>(tag.nId);
    *pKind = static_cast<int>(tag.nKind);
    *pData = tag.pData;
    *pType = static_cast<int>(tag.nType);
    *pCount = static_cast<int>(tag.nCount);
    tag.bHandedOut = 1;
    return true;
}

void CMetadataTagList::SetFormat(int format) {
    if (m_nFormat == 0) m_nFormat = static_cast<uint32_t>(format);
    // Dates need an Exif format, as ApplyExifUpdates does nothing for the others, so a plain JPEG
    // or TIFF becomes its Exif variant.
    if (HasDate() && m_nFormat == uint32_t(kJpeg)) m_nFormat = kJpegExif;
    if (HasDate() && m_nFormat == uint32_t(kTiff)) m_nFormat = kTiffExif;
    if (m_tags.size() < 2 || m_nFormat == 0) return;
    const uint32_t former = IdAt(0);
    if (former != m_nFormat) SetTag(0, "EXIF", static_cast<int>(m_nFormat), kKindStart, nullptr, 0, 0, 1);
    // The top group's end is never stored: the walk handed back closes it here.
    const int last = static_cast<int>(m_tags.size()) - 1;
    if (m_tags[last] && m_tags[last]->nId == former && former != m_nFormat) {
        SetTag(last, "EXIF", static_cast<int>(m_nFormat), kKindEnd, nullptr, 0, 0, 1);
    } else if (m_tags[last]) {
        InsertSlots(last + 1, 1);
        SetTag(last + 1, "EXIF", static_cast<int>(m_nFormat), kKindEnd, nullptr, 0, 0, 1);
    }
}

void CMetadataTagList::ApplyExifUpdates() {
    if (m_nFormat != uint32_t(kJpegExif) && m_nFormat != uint32_t(kTiffExif)) return;
    // Missing groups are put in first, so that the searches below find the tags and the Exif IFD
    // they need.
    if (m_nFormat == uint32_t(kJpegExif) && Find(kit::kSegmentApp1, 0) < 0) InsertDefaultApp1();
    if (m_nFormat == uint32_t(kTiffExif) && Find(kit::kGroupExifIfd, 0) < 0) InsertExifIfd();

    const int software = Find(kSoftware, 0);
    if (software >= 0) {
        const CString text = exif_detail::ExifText(kSoftwareText);
        if (text.GetLength() > 0)
            SetTag(software, "Software", kSoftware, kKindValue, Bytes(text.GetString()), kit::kTypeAscii,
                   text.GetLength(), 0);
    }
    char now[20];
    const int dateTime = Find(kDateTime, 0);
    if (dateTime >= 0 && NowText(now))
        SetTag(dateTime, "DateTime", kDateTime, kKindValue, Bytes(now), kit::kTypeAscii, 19, 0);

    std::tm fields{};
    char date[20];
    if (!HasDate() || !m_pDate->GetFields(fields) || !ExifText(fields, date)) return;
    // Each date goes where the file has it, else right after the tag it follows.
    const struct {
        int id;
        const char* name;
        int after;
    } dates[] = {{kDateTimeOriginal, "DateTimeOriginal", kit::kGroupExifIfd},
                 {kDateTimeDigitized, "DateTimeDigitized", kDateTimeOriginal}};
    // The order matters: the digitized date looks for the original one, placed a round before.
    // With the Exif IFD starting at 7 and both dates missing, they land at 8 and 9, inside the
    // group.
    for (const auto& d : dates) {
        int at = Find(d.id, 0);
        if (at < 0) {
            const int after = Find(d.after, 0);
            if (after <= 0) continue;
            at = after + 1;
            InsertSlots(at, 1);
        }
        if (at > 0) SetTag(at, d.name, d.id, kKindValue, Bytes(date), kit::kTypeAscii, 19, 0);
    }
}

// Gives a JPEG without APP1 a tree with a place for the dates. Software and DateTime go in without
// data, and ApplyExifUpdates looks for them right afterwards to fill them.
void CMetadataTagList::InsertDefaultApp1() {
    static const BYTE kExifHeader[5] = {'E', 'x', 'i', 'f', 0};
    static const BYTE kTiffHeader[2] = {0x49, 0x49};
    const struct {
        const char* name;
        int id;
        int kind;
        const BYTE* data;
        int type;
        int count;
        int flag;
    } rows[] = {
        {"APP1", kit::kSegmentApp1, kKindStart, nullptr, 0, 0, 1},
        {"EXIF_HEADER", kit::kItemExifHeader, kKindValue, kExifHeader, kit::kTypeAscii, 5, 1},
        {"TIF_HEADER", kit::kItemTiffHeader, kKindValue, kTiffHeader, kit::kTypeShort, 1, 1},
        {"IFD", kit::kGroupIfd0, kKindStart, nullptr, 0, 0, 1},
        {"Software", kSoftware, kKindValue, nullptr, kit::kTypeAscii, 0, 0},
        {"DateTime", kDateTime, kKindValue, nullptr, kit::kTypeAscii, 0, 0},
        {"IFD", kit::kGroupExifIfd, kKindStart, nullptr, 0, 0, 1},
        {"IFD", kit::kGroupExifIfd, kKindEnd, nullptr, 0, 0, 1},
        {"IFD", kit::kGroupIfd0, kKindEnd, nullptr, 0, 0, 1},
        {"APP1", kit::kSegmentApp1, kKindEnd, nullptr, 0, 0, 1},
    };
    InsertSlots(1, static_cast<int>(std::size(rows)));
    int at = 1;
    for (const auto& r : rows) SetTag(at++, r.name, r.id, r.kind, r.data, r.type, r.count, r.flag);
}

void CMetadataTagList::InsertExifIfd() {
    const int n = static_cast<int>(m_tags.size());
    // The list has to end with a tag of id 0 and then the top group's end, which SetFormat
    // supplies. The slots themselves are tested because IdAt also gives 0 for an empty one. With
    // 20 tags the new pair takes slots 18 and 19, and the former last two move to 20 and 21.
    if (n < 5 || !m_tags[n - 1] || IdAt(n - 1) != uint32_t(kTiffExif) || !m_tags[n - 2] || IdAt(n - 2) != 0) return;
    InsertSlots(n - 2, 2);
    SetTag(n - 2, "IFD", kit::kGroupExifIfd, kKindStart, nullptr, 0, 0, 1);
    SetTag(n - 1, "IFD", kit::kGroupExifIfd, kKindEnd, nullptr, 0, 0, 1);
}

void CMetadataTagList::ApplyIptcUpdate() {
    // Without a list the file's IPTC stays as it is; an empty list still replaces it.
    if (!m_pIptc) return;
    // Must come before the replacement, which removes the group these tags are read from.
    KeepEnvelopeRecord();
    if (m_nFormat == uint32_t(kJpeg) || m_nFormat == uint32_t(kJpegExif)) ReplaceIptcApp13();
    else if (m_nFormat == uint32_t(kTiff) || m_nFormat == uint32_t(kTiffExif)) ReplaceIptcResources();
}

int CMetadataTagList::RemoveOldGroup(int id, int skip) {
    const int at = Find(id, 1);
    if (at < 1) return -1;
    // The skip steps over tags that carry the group's own id: a resource group at 12 has its type
    // and count at 13 and 14, so its end is looked for from 15. The answer -1 means no group and
    // -2 one without an end; nothing is removed in either case.
    const int close = Find(id, at + skip);
    if (close < 0) return -2;
    RemoveSlots(at, close);
    return at;
}

// Record 1 of the file's IPTC (the envelope: its coded character set says
// how record 2's texts are encoded) is kept for the rebuilt group.
void CMetadataTagList::KeepEnvelopeRecord() {
    m_envelope.clear();
    const int iptc = Find(kit::kGroupIptc, 1);
    if (iptc < 0 || m_tags[iptc]->nKind != uint32_t(kKindStart)) return;
    int depth = 0;
    bool inRecord = false;
    for (size_t i = size_t(iptc) + 1; i < m_tags.size(); ++i) {
        const SMetadataTag* t = m_tags[i].get();
        if (!t) continue;
        if (t->nKind == uint32_t(kKindEnd) && --depth < 0) break;  // the IPTC group's end
        // Depth 0 is directly inside the IPTC group. A dataset numbered 1 within record 2 lies at
        // depth 1 and is not mistaken for the envelope.
        const bool record1 = depth == 0 && t->nId == 1;
        if (record1 && t->nKind == uint32_t(kKindStart)) inRecord = true;
        if (inRecord) {
            // Copied, not moved, so the list is still whole when the replacement gives up on a
            // group without an end.
            auto copy = std::make_unique<SMetadataTag>();
            copy->Fill(t->strName.GetString(), static_cast<int>(t->nId), static_cast<int>(t->nKind), t->pData,
                       static_cast<int>(t->nType), static_cast<int>(t->nCount), static_cast<int>(t->nKitFlag));
            m_envelope.push_back(std::move(copy));
        }
        if (record1 && t->nKind == uint32_t(kKindEnd)) break;
        if (t->nKind == uint32_t(kKindStart)) ++depth;
    }
    // A record without its end is not carried.
    if (!m_envelope.empty() && m_envelope.back()->nKind != uint32_t(kKindEnd)) m_envelope.clear();
}

bool CMetadataTagList::ReplaceIptcApp13() {
    int at = RemoveOldGroup(kit::kSegmentApp13, 1);
    if (at == -2) return false;
    if (at < 0) {
        // After the APP1 group, else after APP0, else first.
        at = 1;
        for (int segment : {kit::kSegmentApp1, kit::kSegmentApp0}) {
            const int first = Find(segment, 1);
            // The first match is taken as the segment's start and the next as its end; the new
            // group goes behind that end.
            const int second = first >= 1 ? Find(segment, first + 1) : -1;
            if (second >= 0) {
                at = second + 1;
                break;
            }
        }
    }
    const uint16_t zero = 0;
    // Room for the whole list, though FillIptcGroup skips datasets without a name: 3 datasets and
    // no envelope take 15 slots, and if one of them is nameless the last slot stays null for
    // NextTag to pass over.
    InsertSlots(at, static_cast<int>(m_pIptc->m_entries.size() + m_envelope.size()) + kIptcFrame);
    SetTag(at, "APP13", kit::kSegmentApp13, kKindStart, nullptr, 0, 0, 1);
    SetTag(at + 1, "APP13_DATASIZE", kit::kItemApp13Size, kKindValue, reinterpret_cast<const BYTE*>(&zero),
           kit::kTypeShort, 1, 1);
    SetTag(at + 2, "PHOTOSHOP_HEADER", kit::kItemPhotoshopHeader, kKindValue, Bytes("Photoshop 3.0"), kit::kTypeAscii,
           13, 0);
    SetTag(FillIptcGroup(at + 3), "APP13", kit::kSegmentApp13, kKindEnd, nullptr, 0, 0, 1);
    return true;
}

bool CMetadataTagList::ReplaceIptcResources() {
    int at = RemoveOldGroup(kit::kGroupPhotoshopResources, 3);
    if (at == -2) return false;
    if (at < 0) {
        const int exifIfd = Find(kit::kGroupExifIfd, 0);
        at = exifIfd;
        // The group goes in front of the Exif IFD. Where none is found past slot 1, the end of
        // IFD0 is tried, and with no place at all the list is left as it is.
        if (exifIfd <= 1) {
            // At the end of IFD0, which the top group opens with (values of id 0 inside it skipped).
            const int start = FindKind(kit::kGroupIfd0, kKindStart, 1);
            const int close = start >= 1 ? FindKind(kit::kGroupIfd0, kKindEnd, start + 1) : -1;
            if (close >= 0) at = close;
        }
        if (at < 0) return false;
    }
    const int n = static_cast<int>(m_pIptc->m_entries.size());
    const uint16_t one = 1;
    // 3 datasets and an envelope of 3 tags make 3 + 3 + 12 = 18 slots, and the same number is
    // written as TagCount.
    const uint32_t total = static_cast<uint32_t>(n + m_envelope.size() + kIptcFrame);
    InsertSlots(at, static_cast<int>(total));
    SetTag(at, "PhotoshopResources", kit::kGroupPhotoshopResources, kKindStart, nullptr, 0, 0, 1);
    SetTag(at + 1, "TagType", kit::kGroupPhotoshopResources, kKindValue, reinterpret_cast<const BYTE*>(&one),
           kit::kTypeShort, 1, 0);
    SetTag(at + 2, "TagCount", kit::kGroupPhotoshopResources, kKindValue, reinterpret_cast<const BYTE*>(&total),
           kit::kTypeLong, 1, 0);
    SetTag(FillIptcGroup(at + 3), "PhotoshopResources", kit::kGroupPhotoshopResources, kKindEnd, nullptr, 0, 0, 1);
    return true;
}

// The resource, IPTC and record groups with the datasets that have a name and a text,
// from `at` on; the slot after them.
int CMetadataTagList::FillIptcGroup(int at) {
    const uint16_t zero = 0, version = 2;
    SetTag(at, "PhotoshopImageResource", kit::kGroupResourceIptc, kKindStart, nullptr, 0, 0, 1);
    SetTag(at + 1, "PhotoshopImageResourceSize", kit::kGroupResourceIptc, kKindValue,
           reinterpret_cast<const BYTE*>(&zero), kit::kTypeShort, 1, 1);
    SetTag(at + 2, "IPTC", kit::kGroupIptc, kKindStart, nullptr, 0, 0, 1);
    at += 3;
    // The envelope goes in ahead of record 2. The moves leave null pointers in m_envelope, hence
    // the clear after them.
    for (std::unique_ptr<SMetadataTag>& kept : m_envelope) m_tags[at++] = std::move(kept);
    m_envelope.clear();
    SetTag(at, "IPTC_RECORD", 2, kKindStart, nullptr, 0, 0, 1);
    SetTag(at + 1, "RecordVersion", 0, kKindValue, reinterpret_cast<const BYTE*>(&version), kit::kTypeShort, 1, 1);
    int slot = at + 2;
    CIptcEntry entry;
    for (int i = 0; m_pIptc->Get(i, entry); ++i) {
        const char* name = nullptr;
        if (!IptcDatasetName(static_cast<int>(entry.m_dwDataset), &name) || entry.m_strText.GetLength() <= 0) continue;
        SetTag(slot, name, static_cast<int>(entry.m_dwDataset), kKindValue, Bytes(entry.m_strText.GetString()),
                   kit::kTypeAscii, entry.m_strText.GetLength(), 0);
        // Moves on only after a stored dataset, so the closing tags follow the last one without a
        // gap.
        ++slot;
    }
    SetTag(slot, "IPTC_RECORD", 2, kKindEnd, nullptr, 0, 0, 1);
    SetTag(slot + 1, "IPTC", kit::kGroupIptc, kKindEnd, nullptr, 0, 0, 1);
    SetTag(slot + 2, "PhotoshopImageResource", kit::kGroupResourceIptc, kKindEnd, nullptr, 0, 0, 1);
    return slot + 3;
}
