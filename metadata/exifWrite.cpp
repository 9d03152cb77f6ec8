#include "metadata/exifWrite.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "metadata/ExifLocks.h"
#include "metadata/ExifRecords.h"
#include "metadata/exifRead.h"

using namespace exif_detail;

namespace {

constexpr uint8_t kExifLead[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint32_t kLeadAndHeader = 14;
constexpr uint32_t kTrailer = 4;

// The tree is first turned into a plan of IFDs holding their encoded values;
// the block is measured from the plan and written from it, so the measured
// size and the bytes written cannot disagree.
struct SOutIfd;

struct SOutEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> value;    // in the output byte order
    std::unique_ptr<SOutIfd> sub;  // the IFD a pointer entry leads to
};

struct SOutIfd {
    std::vector<SOutEntry> entries;
};

uint64_t Even(uint64_t n) { return n + (n & 1); }

// Bytes of the IFD with its values and the IFDs under it; 0 without entries.
uint64_t MeasureIfd(const SOutIfd& ifd) {
    if (ifd.entries.empty()) return 0;
    uint64_t size = 2 + 12 * uint64_t(ifd.entries.size()) + 4;
    for (const SOutEntry& e : ifd.entries) {
        if (e.sub) size += MeasureIfd(*e.sub);
        else if (e.value.size() > 4) size += Even(e.value.size());
    }
    return size;
}

class CIfdBuilder {
public:
    explicit CIfdBuilder(bool swap) : m_bSwap(swap) {}

    SOutIfd WriteMainIfd(IBinAccessor* block);

private:
    SOutIfd WriteExifSubIfd(IBinAccessor* block);
    SOutIfd WriteGPSIfd(IBinAccessor* block);
    SOutIfd WriteInterOpIfd(IBinAccessor* block);
    SOutIfd WriteMakerNoteIfd(IBinAccessor* block);
    SOutIfd WriteMakerNoteItemsIfd(IBinAccessor* items, uint16_t count);

    void Word(std::vector<uint8_t>& out, uint16_t v) const {
        v = SwapWord(v, m_bSwap);
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
    void DWord(std::vector<uint8_t>& out, uint32_t v) const {
        v = SwapDWord(v, m_bSwap);
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    }
    static SOutEntry& WriteEntryHeader(SOutIfd& ifd, uint16_t tag, uint16_t type, uint32_t count) {
        ifd.entries.push_back(SOutEntry{tag, type, count, {}, nullptr});
        return ifd.entries.back();
    }

    template <size_t N>
    void WriteShortEntry(SOutIfd& ifd, uint16_t tag, const TExifFixed<uint16_t, N>& field, uint32_t count) {
        if (!field.bPresent) return;
        SOutEntry& e = WriteEntryHeader(ifd, tag, eTypeShort, count);
        for (uint32_t i = 0; i < count && i < N; ++i) Word(e.value, field.value[i]);
    }
    template <size_t N>
    void WriteLongEntry(SOutIfd& ifd, uint16_t tag, const TExifFixed<uint32_t, N>& field, uint32_t count) {
        if (!field.bPresent) return;
        SOutEntry& e = WriteEntryHeader(ifd, tag, eTypeLong, count);
        for (uint32_t i = 0; i < count && i < N; ++i) DWord(e.value, field.value[i]);
    }
    template <class T, size_t N>
    void WriteRationals(SOutIfd& ifd, uint16_t tag, uint16_t type, const TExifFixed<T, N>& field, uint32_t count) {
        if (!field.bPresent) return;
        SOutEntry& e = WriteEntryHeader(ifd, tag, type, count);
        for (uint32_t i = 0; i < count && i < N; ++i) {
            DWord(e.value, uint32_t(field.value[i].numerator));
            DWord(e.value, uint32_t(field.value[i].denominator));
        }
    }
    template <size_t N>
    void WriteRationalEntry(SOutIfd& ifd, uint16_t tag, const TExifFixed<tagRational, N>& field, uint32_t count) {
        WriteRationals(ifd, tag, eTypeRational, field, count);
    }
    template <size_t N>
    void WriteSRationalEntry(SOutIfd& ifd, uint16_t tag, const TExifFixed<tagSRational, N>& field, uint32_t count) {
        WriteRationals(ifd, tag, eTypeSRational, field, count);
    }
    // A fixed byte field (ASCII, BYTE or UNDEFINED) at its full capacity.
    template <size_t N>
    void WriteBytesEntry(SOutIfd& ifd, uint16_t tag, uint16_t type, const TExifFixed<uint8_t, N>& field) {
        if (!field.bPresent) return;
        SOutEntry& e = WriteEntryHeader(ifd, tag, type, uint32_t(N));
        e.value.assign(field.value, field.value + N);
    }

    // Variable fields: never more elements than the data block holds, whatever nCount says.
    void WriteVarBytes(SOutIfd& ifd, uint16_t tag, uint16_t type, const SExifVarField& field);
    void WriteVarAsciiEntry(SOutIfd& ifd, uint16_t tag, const SExifVarField& field) {
        WriteVarBytes(ifd, tag, eTypeAscii, field);
    }
    void WriteVarByteEntry(SOutIfd& ifd, uint16_t tag, const SExifVarField& field) {
        WriteVarBytes(ifd, tag, eTypeByte, field);
    }
    void WriteVarUndefinedEntry(SOutIfd& ifd, uint16_t tag, const SExifVarField& field) {
        WriteVarBytes(ifd, tag, eTypeUndefined, field);
    }
    void WriteVarShortEntry(SOutIfd& ifd, uint16_t tag, const SExifVarField& field);
    void WriteVarLongEntry(SOutIfd& ifd, uint16_t tag, const SExifVarField& field);

    // A pointer entry, only for a sub-IFD that has something to write.
    static void WritePointerEntry(SOutIfd& ifd, uint16_t tag, SOutIfd&& sub) {
        if (sub.entries.empty()) return;
        SOutEntry& e = WriteEntryHeader(ifd, tag, eTypeLong, 1);
        e.sub = std::make_unique<SOutIfd>(std::move(sub));
    }

    bool m_bSwap;
};

void CIfdBuilder::WriteVarBytes(SOutIfd& ifd, uint16_t tag, uint16_t type, const SExifVarField& field) {
    if (!field.bPresent || field.nCount == 0 || !field.hData) return;
    CLockedBlock data(field.hData);
    if (!data) return;
    const size_t n = std::min<size_t>(field.nCount, data.Size());
    if (n == 0) return;
    SOutEntry& e = WriteEntryHeader(ifd, tag, type, uint32_t(n));
    e.value.assign(data.Data(), data.Data() + n);
}

void CIfdBuilder::WriteVarShortEntry(SOutIfd& ifd, uint16_t tag, const SExifVarField& field) {
    if (!field.bPresent || field.nCount == 0 || !field.hData) return;
    CLockedBlock data(field.hData);
    if (!data) return;
    const size_t n = std::min<size_t>(field.nCount, data.Size() / 2);
    if (n == 0) return;
    SOutEntry& e = WriteEntryHeader(ifd, tag, eTypeShort, uint32_t(n));
    e.value.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, data.Data() + 2 * i, 2);
        Word(e.value, v);
    }
}

void CIfdBuilder::WriteVarLongEntry(SOutIfd& ifd, uint16_t tag, const SExifVarField& field) {
    if (!field.bPresent || field.nCount == 0 || !field.hData) return;
    CLockedBlock data(field.hData);
    if (!data) return;
    const size_t n = std::min<size_t>(field.nCount, data.Size() / 4);
    if (n == 0) return;
    SOutEntry& e = WriteEntryHeader(ifd, tag, eTypeLong, uint32_t(n));
    e.value.reserve(4 * n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, data.Data() + 4 * i, 4);
        DWord(e.value, v);
    }
}

bool HasMakerNote(IBinAccessor* block) {
    if (!block) return false;
    TRecordLock<SExifMakerNote> note(block);
    if (!note || !note->MakerNoteKind.bPresent) return false;
    auto holds = [](const SExifVarField& f) { return f.bPresent && f.nCount > 0 && f.hData; };
    const bool items = note->nItems > 0 && note->hItems;
    switch (note->MakerNoteKind.value[0] & 0xFFFF) {
        case 0: return holds(note->MakerNoteData);
        case 1: return items;
        case 2:
        case 3:
        case 4: return items && holds(note->MakerNotePrefix);
        default: return false;
    }
}

SOutIfd CIfdBuilder::WriteMainIfd(IBinAccessor* block) {
    SOutIfd ifd;
    TRecordLock<SExifMain> r(block);
    if (!r) return ifd;
    WriteBytesEntry(ifd, 306, eTypeAscii, r->DateTime);
    WriteVarAsciiEntry(ifd, 270, r->Description);
    WriteVarAsciiEntry(ifd, 271, r->Make);
    WriteVarAsciiEntry(ifd, 272, r->Model);
    WriteVarAsciiEntry(ifd, 305, r->Software);
    WriteVarAsciiEntry(ifd, 315, r->Artist);
    WriteVarAsciiEntry(ifd, 33432, r->Copyright);
    WriteVarByteEntry(ifd, 40093, r->WinXpAuthor);
    WriteVarByteEntry(ifd, 40092, r->WinXpComments);
    WriteVarByteEntry(ifd, 40094, r->WinXpKeywords);
    WriteVarByteEntry(ifd, 40095, r->WinXpSubject);
    WriteVarByteEntry(ifd, 40091, r->WinXpTitle);
    WriteLongEntry(ifd, 256, r->ImageWidth, 1);
    WriteLongEntry(ifd, 257, r->ImageHeight, 1);
    WriteShortEntry(ifd, 258, r->BitsPerSample, 3);
    WriteShortEntry(ifd, 259, r->Compression, 1);
    WriteShortEntry(ifd, 262, r->PhotometricInterpretation, 1);
    WriteShortEntry(ifd, 274, r->Orientation, 1);
    WriteShortEntry(ifd, 277, r->SamplesPerPixel, 1);
    WriteShortEntry(ifd, 284, r->PlanarConfiguration, 1);
    WriteShortEntry(ifd, 530, r->YCbCrSubSampling, 2);
    WriteRationalEntry(ifd, 529, r->YCbCrCoefficients, 3);
    WriteShortEntry(ifd, 531, r->YCbCrPositioning, 1);
    WriteRationalEntry(ifd, 282, r->XResolution, 1);
    WriteRationalEntry(ifd, 283, r->YResolution, 1);
    WriteShortEntry(ifd, 296, r->ResolutionUnit, 1);
    WriteVarLongEntry(ifd, 273, r->StripOffsets);
    WriteLongEntry(ifd, 278, r->RowsPerStrip, 1);
    WriteVarLongEntry(ifd, 279, r->StripByteCounts);
    WriteVarShortEntry(ifd, 301, r->TransferFunction);
    WriteRationalEntry(ifd, 318, r->WhitePoint, 2);
    WriteRationalEntry(ifd, 532, r->ReferenceBlackWhite, 6);
    WriteRationalEntry(ifd, 319, r->PrimaryChromaticities, 6);
    if (r->hExifSub) WritePointerEntry(ifd, 34665, WriteExifSubIfd(r->hExifSub));
    if (r->hGPS) WritePointerEntry(ifd, 34853, WriteGPSIfd(r->hGPS));
    return ifd;
}

SOutIfd CIfdBuilder::WriteExifSubIfd(IBinAccessor* block) {
    SOutIfd ifd;
    TRecordLock<SExifSub> r(block);
    if (!r) return ifd;
    WriteBytesEntry(ifd, 36864, eTypeUndefined, r->ExifVersion);
    WriteBytesEntry(ifd, 40960, eTypeUndefined, r->FlashPixVersion);
    WriteShortEntry(ifd, 40961, r->ColorSpace, 1);
    WriteLongEntry(ifd, 40962, r->PixelWidth, 1);
    WriteLongEntry(ifd, 40963, r->PixelHeight, 1);
    WriteBytesEntry(ifd, 37121, eTypeUndefined, r->ComponentsConfiguration);
    WriteRationalEntry(ifd, 37122, r->CompressedBitsPerPixel, 1);
    WriteVarUndefinedEntry(ifd, 37510, r->UserComments);
    WriteBytesEntry(ifd, 40964, eTypeAscii, r->RelatedSoundFile);
    WriteBytesEntry(ifd, 41728, eTypeUndefined, r->FileSource);
    WriteBytesEntry(ifd, 36867, eTypeAscii, r->DateTimeOriginal);
    WriteBytesEntry(ifd, 36868, eTypeAscii, r->DateTimeDigitized);
    WriteVarAsciiEntry(ifd, 37520, r->SubSecTime);
    WriteVarAsciiEntry(ifd, 37521, r->SubSecTimeOriginal);
    WriteVarAsciiEntry(ifd, 37522, r->SubSecTimeDigitized);
    WriteRationalEntry(ifd, 33434, r->ExposureTime, 1);
    WriteRationalEntry(ifd, 41493, r->ExposureIndex, 1);
    WriteSRationalEntry(ifd, 37380, r->ExposureBiasValue, 1);
    WriteShortEntry(ifd, 34850, r->ExposureProgram, 1);
    WriteSRationalEntry(ifd, 37377, r->ShutterSpeedValue, 1);
    WriteRationalEntry(ifd, 37378, r->ApertureValue, 1);
    WriteRationalEntry(ifd, 37381, r->MaxApertureValue, 1);
    WriteSRationalEntry(ifd, 37379, r->BrightnessValue, 1);
    WriteRationalEntry(ifd, 37382, r->SubjectDistance, 1);
    WriteShortEntry(ifd, 41492, r->SubjectLocation, 2);
    WriteShortEntry(ifd, 37383, r->MeteringMode, 1);
    WriteShortEntry(ifd, 37384, r->LightSource, 1);
    WriteShortEntry(ifd, 37385, r->Flash, 1);
    WriteRationalEntry(ifd, 41483, r->FlashEnergy, 1);
    WriteRationalEntry(ifd, 37386, r->FocalLength, 1);
    WriteRationalEntry(ifd, 33437, r->FNumber, 1);
    WriteVarShortEntry(ifd, 34855, r->ISOSpeedRatings);
    WriteVarUndefinedEntry(ifd, 34856, r->OECF);
    WriteVarUndefinedEntry(ifd, 41484, r->SpatialFrequencyResponse);
    WriteRationalEntry(ifd, 41486, r->FocalPlaneWidth, 1);
    WriteRationalEntry(ifd, 41487, r->FocalPlaneHeight, 1);
    WriteShortEntry(ifd, 41488, r->FocalPlaneResolutionUnit, 1);
    WriteShortEntry(ifd, 41495, r->SensingMethod, 1);
    WriteBytesEntry(ifd, 41729, eTypeUndefined, r->SceneType);
    WriteVarUndefinedEntry(ifd, 41730, r->CFAPattern);
    WriteVarShortEntry(ifd, 37396, r->SubjectArea);
    WriteShortEntry(ifd, 41985, r->CustomRendered, 1);
    WriteShortEntry(ifd, 41986, r->ExposureMode, 1);
    WriteShortEntry(ifd, 41987, r->WhiteBalance, 1);
    WriteRationalEntry(ifd, 41988, r->DigitalZoomRatio, 1);
    WriteShortEntry(ifd, 41989, r->FocalLengthIn35mmFilm, 1);
    WriteShortEntry(ifd, 41990, r->SceneCaptureType, 1);
    WriteShortEntry(ifd, 41991, r->GainControl, 1);
    WriteShortEntry(ifd, 41992, r->Contrast, 1);
    WriteShortEntry(ifd, 41993, r->Saturation, 1);
    WriteShortEntry(ifd, 41994, r->Sharpness, 1);
    WriteVarUndefinedEntry(ifd, 41995, r->DeviceSettingDescription);
    WriteShortEntry(ifd, 41996, r->SubjectDistanceRange, 1);
    WriteBytesEntry(ifd, 42016, eTypeAscii, r->ImageUniqueID);
    if (r->hInterOp) WritePointerEntry(ifd, 40965, WriteInterOpIfd(r->hInterOp));
    if (HasMakerNote(r->hMakerNote)) WritePointerEntry(ifd, 37500, WriteMakerNoteIfd(r->hMakerNote));
    return ifd;
}

// Each value before its reference letter, as the records have always been written.
SOutIfd CIfdBuilder::WriteGPSIfd(IBinAccessor* block) {
    SOutIfd ifd;
    TRecordLock<SExifGPS> r(block);
    if (!r) return ifd;
    WriteBytesEntry(ifd, 0, eTypeByte, r->GPSVersion);
    WriteRationalEntry(ifd, 2, r->GPSLatitude, 3);
    WriteBytesEntry(ifd, 1, eTypeAscii, r->GPSLatitudeRef);
    WriteRationalEntry(ifd, 4, r->GPSLongitude, 3);
    WriteBytesEntry(ifd, 3, eTypeAscii, r->GPSLongitudeRef);
    WriteRationalEntry(ifd, 6, r->GPSAltitude, 1);
    WriteBytesEntry(ifd, 5, eTypeByte, r->GPSAltitudeRef);
    WriteRationalEntry(ifd, 7, r->GPSTimeStamp, 3);
    WriteVarAsciiEntry(ifd, 8, r->GPSSatellites);
    WriteBytesEntry(ifd, 9, eTypeAscii, r->GPSStatus);
    WriteBytesEntry(ifd, 10, eTypeAscii, r->GPSMeasureMode);
    WriteRationalEntry(ifd, 11, r->GPSDOP, 1);
    WriteRationalEntry(ifd, 13, r->GPSSpeed, 1);
    WriteBytesEntry(ifd, 12, eTypeAscii, r->GPSSpeedRef);
    WriteRationalEntry(ifd, 15, r->GPSTrack, 1);
    WriteBytesEntry(ifd, 14, eTypeAscii, r->GPSTrackRef);
    WriteRationalEntry(ifd, 17, r->GPSImageDirection, 1);
    WriteBytesEntry(ifd, 16, eTypeAscii, r->GPSImageDirectionRef);
    WriteVarAsciiEntry(ifd, 18, r->GPSMapDatum);
    WriteRationalEntry(ifd, 20, r->GPSDestinationLatitude, 3);
    WriteBytesEntry(ifd, 19, eTypeAscii, r->GPSDestinationLatitudeRef);
    WriteRationalEntry(ifd, 22, r->GPSDestinationLongitude, 3);
    WriteBytesEntry(ifd, 21, eTypeAscii, r->GPSDestinationLongitudeRef);
    WriteRationalEntry(ifd, 24, r->GPSDestinationBearing, 1);
    WriteBytesEntry(ifd, 23, eTypeAscii, r->GPSDestinationBearingRef);
    WriteRationalEntry(ifd, 26, r->GPSDestinationDistance, 1);
    WriteBytesEntry(ifd, 25, eTypeAscii, r->GPSDestinationDistanceRef);
    WriteVarUndefinedEntry(ifd, 27, r->GPSProcessingMethod);
    WriteVarUndefinedEntry(ifd, 28, r->GPSAreaInformation);
    WriteBytesEntry(ifd, 29, eTypeAscii, r->GPSDateStamp);
    WriteShortEntry(ifd, 30, r->GPSDifferential, 1);
    return ifd;
}

SOutIfd CIfdBuilder::WriteInterOpIfd(IBinAccessor* block) {
    SOutIfd ifd;
    TRecordLock<SExifInterOp> r(block);
    if (!r) return ifd;
    WriteBytesEntry(ifd, 1, eTypeAscii, r->IOIndex);
    WriteBytesEntry(ifd, 2, eTypeUndefined, r->IOVersion);
    WriteVarAsciiEntry(ifd, 4096, r->IORelatedImageFileFormat);
    WriteLongEntry(ifd, 4097, r->IORelatedImageWidth, 1);
    WriteLongEntry(ifd, 4098, r->IORelatedImageHeight, 1);
    return ifd;
}

// The container IFD that the parser reads back with the same tags.
SOutIfd CIfdBuilder::WriteMakerNoteIfd(IBinAccessor* block) {
    SOutIfd ifd;
    TRecordLock<SExifMakerNote> r(block);
    if (!r) return ifd;
    const uint16_t kind = uint16_t(r->MakerNoteKind.value[0] & 0xFFFF);
    SOutEntry& e = WriteEntryHeader(ifd, 1, eTypeShort, 1);
    Word(e.value, kind);
    WriteVarUndefinedEntry(ifd, 2, r->MakerNotePrefix);
    if (kind == 0) WriteVarUndefinedEntry(ifd, 1000, r->MakerNoteData);
    if (r->nItems > 0 && r->hItems) WritePointerEntry(ifd, 1001, WriteMakerNoteItemsIfd(r->hItems, r->nItems));
    return ifd;
}

// One entry per item with data. The value is what the item's count, its
// size and its data block all cover, so that no count or size of an item
// (they may disagree in a tree made elsewhere) reaches past its data.
SOutIfd CIfdBuilder::WriteMakerNoteItemsIfd(IBinAccessor* items, uint16_t count) {
    SOutIfd ifd;
    CLockedBlock array(items);
    if (!array) return ifd;
    const size_t n = std::min<size_t>(count, array.Size() / sizeof(SExifMakerNoteEntry));
    const auto* item = reinterpret_cast<const SExifMakerNoteEntry*>(array.Data());
    for (size_t i = 0; i < n; ++i) {
        const SExifMakerNoteEntry& it = item[i];
        if (!it.hData || it.nSize == 0) continue;
        CLockedBlock data(it.hData);
        if (!data) continue;
        const uint8_t* p = data.Data();
        const size_t bytes = std::min<size_t>(it.nSize, data.Size());
        const uint16_t tag = uint16_t(it.nTag);
        auto raw = [&](uint16_t type, size_t length) {
            if (length == 0) return;
            SOutEntry& e = WriteEntryHeader(ifd, tag, type, uint32_t(length));
            e.value.assign(p, p + length);
        };
        switch (it.nType) {
            case eTypeByte:
            case eTypeAscii:
            case eTypeSByte:
            case eTypeUndefined:
                raw(uint16_t(it.nType), std::min<size_t>(it.nCount, bytes));
                break;
            case eTypeShort:
            case eTypeSShort: {
                const size_t elements = std::min<size_t>(it.nCount, bytes / 2);
                if (elements == 0) break;
                SOutEntry& e = WriteEntryHeader(ifd, tag, uint16_t(it.nType), uint32_t(elements));
                for (size_t k = 0; k < elements; ++k) {
                    uint16_t v;
                    std::memcpy(&v, p + 2 * k, 2);
                    Word(e.value, v);
                }
                break;
            }
            case eTypeLong:
            case eTypeSLong: {
                const size_t elements = std::min<size_t>(it.nCount, bytes / 4);
                if (elements == 0) break;
                SOutEntry& e = WriteEntryHeader(ifd, tag, uint16_t(it.nType), uint32_t(elements));
                for (size_t k = 0; k < elements; ++k) {
                    uint32_t v;
                    std::memcpy(&v, p + 4 * k, 4);
                    DWord(e.value, v);
                }
                break;
            }
            case eTypeRational:
            case eTypeSRational:
                if (it.nCount == 1) {
                    if (bytes < 8) break;
                    SOutEntry& e = WriteEntryHeader(ifd, tag, uint16_t(it.nType), 1);
                    for (size_t k = 0; k < 2; ++k) {
                        uint32_t v;
                        std::memcpy(&v, p + 4 * k, 4);
                        DWord(e.value, v);
                    }
                } else {
                    // Several pairs go as their bytes in memory, unswapped.
                    raw(eTypeUndefined, bytes);
                }
                break;
            default:
                raw(eTypeUndefined, bytes);
                break;
        }
    }
    return ifd;
}

// Writes into the output block; a write outside the measured size is refused.
class CBlockOut {
public:
    CBlockOut(uint8_t* data, uint64_t size, bool swap) : m_pData(data), m_nSize(size), m_bSwap(swap) {}
    void Bytes(uint64_t pos, const uint8_t* src, uint64_t n) {
        if (pos > m_nSize || n > m_nSize - pos) ThrowQuorError(eErrInvalidParameter);
        if (n) std::memcpy(m_pData + pos, src, size_t(n));
    }
    void Word(uint64_t pos, uint16_t v) {
        v = SwapWord(v, m_bSwap);
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        Bytes(pos, b, 2);
    }
    void DWord(uint64_t pos, uint64_t value) {
        const uint32_t v = SwapDWord(uint32_t(value), m_bSwap);
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Bytes(pos, b, 4);
    }

private:
    uint8_t* m_pData;
    uint64_t m_nSize;
    bool m_bSwap;
};

// Writes the IFD at `pos`: count, entries, a next-IFD field of 0, its own
// values in entry order, then the IFDs its pointer entries lead to. Returns
// the position after everything written.
uint64_t EmitIfd(const SOutIfd& ifd, uint64_t pos, CBlockOut& out) {
    const uint64_t n = ifd.entries.size();
    out.Word(pos, uint16_t(n));
    const uint64_t nextField = pos + 2 + 12 * n;
    uint64_t data = nextField + 4;
    uint64_t subPos = data;
    for (const SOutEntry& e : ifd.entries)
        if (!e.sub && e.value.size() > 4) subPos += Even(e.value.size());
    struct SSub {
        const SOutIfd* ifd;
        uint64_t pos, size;
    };
    std::vector<SSub> subs;
    for (uint64_t i = 0; i < n; ++i) {
        const SOutEntry& e = ifd.entries[i];
        const uint64_t at = pos + 2 + 12 * i;
        out.Word(at, e.tag);
        out.Word(at + 2, e.type);
        out.DWord(at + 4, e.count);
        if (e.sub) {
            const uint64_t size = MeasureIfd(*e.sub);
            out.DWord(at + 8, subPos);
            subs.push_back({e.sub.get(), subPos, size});
            subPos += size;
        } else if (e.value.size() <= 4) {
            out.Bytes(at + 8, e.value.data(), e.value.size());
        } else {
            out.DWord(at + 8, data);
            out.Bytes(data, e.value.data(), e.value.size());
            data += Even(e.value.size());
        }
    }
    // The IFDs written after this one are reached through their pointers, not
    // through the chain: a chain link would make readers take them for IFDs of this kind.
    out.DWord(nextField, 0);
    for (const SSub& sub : subs)
        if (EmitIfd(*sub.ifd, sub.pos, out) != sub.pos + sub.size) ThrowQuorError(eErrInvalidParameter);
    return subPos;
}

}  // namespace

CErrorAutoThrow WriteExifBlock(QmmHandle& hOut, QmmHandle& hTree, uint32_t& nSize, bool bBigEndian) {
    try {
        if (!hTree) return eErrNone;
        const SOutIfd ifd0 = CIfdBuilder(bBigEndian).WriteMainIfd(hTree.Get());
        const uint64_t measure = MeasureIfd(ifd0);
        if (measure == 0) return eErrNone;
        // Offsets are 32-bit, and so is the size handed back.
        if (measure > std::numeric_limits<uint32_t>::max() - kLeadAndHeader - kTrailer) return eErrOutOfMemory;
        const uint32_t size = uint32_t(measure) + kLeadAndHeader + kTrailer;
        nSize = size;
        hOut = QMM_NULL;
        hOut = _QMM_AllocEX(size, true, eQmmMethodZeroed, QMM_HERE);
        if (!hOut) return eErrOutOfMemory;
        try {
            CLockedBlock lock(hOut);
            if (!lock || lock.Size() < size) ThrowQuorError(eErrOutOfMemory);
            uint8_t* p = lock.Data();
            std::memcpy(p, kExifLead, sizeof kExifLead);
            p[6] = p[7] = bBigEndian ? 'M' : 'I';
            CBlockOut header(p + 8, 6, bBigEndian);
            header.Word(0, 42);
            header.DWord(2, 8);
            CBlockOut out(p + kLeadAndHeader, measure, bBigEndian);
            if (EmitIfd(ifd0, 0, out) != measure) ThrowQuorError(eErrInvalidParameter);
        } catch (...) {
            hOut = QMM_NULL;
            throw;
        }
        return eErrNone;
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    } catch (const std::bad_alloc&) {
        return eErrOutOfMemory;
    }
}
