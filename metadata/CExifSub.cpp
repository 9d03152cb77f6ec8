// CExif: the Exif sub-IFD record, its scalar and variable-length accessors.
#include <climits>
#include <cstring>
#include <cuchar>
#include <limits>

#include "metadata/CExif.h"
#include "metadata/CExifAccess.h"
#include "platform/windows/WinDefs.h"

using namespace exif_detail;

namespace {

// Converts a zero-terminated multibyte text (the C library's current
// conversion) into at most `capacity` UTF-16LE units at `out`; a character
// outside the basic plane takes two units and is never split. False for an
// invalid multibyte sequence.
bool MultibyteToUtf16(const unsigned char* text, uint32_t capacity, uint8_t* out) {
    // A zeroed state is the initial conversion state. It is carried from one call to the next,
    // because some encodings keep a shift state or deliver more than one character for a byte
    // sequence.
    std::mbstate_t state{};
    const char* p = reinterpret_cast<const char*>(text);
    uint32_t units = 0;
    while (units < capacity) {
        char32_t c = 0;
        // MB_LEN_MAX lets the call see the longest possible sequence. The text's real length is
        // not known here, so the conversion relies on the terminating zero to stop.
        const size_t used = std::mbrtoc32(&c, p, MB_LEN_MAX, &state);
        if (used == 0) break;  // the terminating zero
        // -1 reports an invalid sequence and -2 an incomplete one. Both end the conversion, and
        // units already written stay in the output.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return false;
        // -3 hands over a further character from bytes consumed earlier, so the pointer must not
        // move then. Adding that huge value would send it astray.
        if (used != static_cast<size_t>(-3)) p += used;
        // Surrogate values and values above 0x10FFFF have no UTF-16 form of their own.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        char16_t unit[2];
        uint32_t n = 1;
        if (c >= 0x10000) {
            // The 20 bits left after the subtraction are split ten and ten. U+1F600 gives v =
            // 0xF600, a high unit of 0xD800 + 0x3D = 0xD83D and a low unit of 0xDC00 + 0x200 =
            // 0xDE00.
            const char32_t v = c - 0x10000;
            unit[0] = static_cast<char16_t>(0xD800 + (v >> 10));
            unit[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
            n = 2;
        } else {
            unit[0] = static_cast<char16_t>(c);
        }
        // With one unit of room left, a pair is dropped whole and the last unit stays as the
        // caller prepared it.
        if (capacity - units < n) break;
        for (uint32_t i = 0; i < n; ++i, ++units) {
            // The bytes are written one by one, low byte first, so the result does not depend on
            // the machine's byte order or the alignment of the output. U+20AC becomes AC 20.
            out[2 * units] = static_cast<uint8_t>(unit[i] & 0xFF);
            out[2 * units + 1] = static_cast<uint8_t>(unit[i] >> 8);
        }
    }
    // Running out of capacity also ends here: a text cut short counts as success, and no
    // terminating zero is added.
    return true;
}

// Eight bytes, the last one zero, placed in front of the UTF-16 text and counted in the field's
// length.
constexpr uint8_t kUnicodePrefix[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};

}  // namespace

// Looks for the sub record without creating it, so a read does not change the metadata. An
// exception while locking is reported as FALSE, the same as a missing record.
int CExif::TestSub() {
    if (!TestMain()) return FALSE;
    try {
        TRecordLock<SExifMain> main(m_hMain);
        return main && main->hExifSub != nullptr;
    } catch (const CQException&) {
        return FALSE;
    }
}

// The creating counterpart of TestSub, for writers: it makes sure of the main record first, since
// the sub record's handle is stored inside it.
int CExif::CheckSub() {
    if (!CheckMain()) return FALSE;
    try {
        TRecordLockOrThrow<SExifMain> main(m_hMain);
        // An existing sub record is kept, so repeated calls do not discard values already stored.
        if (main->hExifSub) return TRUE;
        // The memory must be zeroed: the presence flags and counts of the variable-length fields
        // then start at 0, and those fields read as absent.
        QmmHandle sub = _QMM_AllocEX(sizeof(SExifSub), true, eQmmMethodZeroed, QMM_HERE);
        StoreHandle(main->hExifSub, sub);
        // The answer is read back from the main record, so TRUE means that the handle really is
        // stored there.
        return main->hExifSub != nullptr;
    } catch (const CQException&) {
        return FALSE;
    }
}

// The member pointer picks the field, so one template serves the whole list and the generated
// method holds no logic of its own.
#define KFF_SUB_GET(Name, Field, Type) \
    CErrorAutoThrow CExif::Get##Name(Type* value) { return CExifAccess::GetFixed(*this, &SExifSub::Field, value); }
#define KFF_SUB_PUT(Name, Field, Type)                                   \
    CErrorAutoThrow CExif::Put##Name(const Type* value) {                \
        return CExifAccess::PutFixed(*this, &SExifSub::Field, value);    \
    }
#define KFF_SUB_FIXED(Name, Field, Type) KFF_SUB_GET(Name, Field, Type) KFF_SUB_PUT(Name, Field, Type)

// The pointer type carries no length. Unsigned char stands for single bytes such as SceneType as
// well as for byte arrays such as ComponentsConfiguration, whose caller in CExifText.cpp supplies
// four bytes. SubjectDistance gets no setter from this list.
KFF_SUB_FIXED(ExifVersion, ExifVersion, unsigned char)
KFF_SUB_FIXED(FlashPixVersion, FlashPixVersion, unsigned char)
KFF_SUB_FIXED(PixelWidth, PixelWidth, uint32_t)
KFF_SUB_FIXED(PixelHeight, PixelHeight, uint32_t)
KFF_SUB_FIXED(ComponentsConfiguration, ComponentsConfiguration, unsigned char)
KFF_SUB_FIXED(CompressedBitsPerPixel, CompressedBitsPerPixel, tagRational)
KFF_SUB_FIXED(ColorSpace, ColorSpace, uint16_t)
KFF_SUB_FIXED(DateTimeOriginal, DateTimeOriginal, unsigned char)
KFF_SUB_FIXED(DateTimeDigitized, DateTimeDigitized, unsigned char)
KFF_SUB_FIXED(RelatedSoundFile, RelatedSoundFile, unsigned char)
KFF_SUB_FIXED(ExposureProgram, ExposureProgram, uint16_t)
KFF_SUB_FIXED(SceneType, SceneType, unsigned char)
KFF_SUB_FIXED(ExposureIndex, ExposureIndex, tagRational)
KFF_SUB_FIXED(ExposureBiasValue, ExposureBiasValue, tagSRational)
KFF_SUB_FIXED(BrightnessValue, BrightnessValue, tagSRational)
KFF_SUB_GET(SubjectDistance, SubjectDistance, tagRational)
KFF_SUB_FIXED(ExposureTime, ExposureTime, tagRational)
KFF_SUB_FIXED(FNumber, FNumber, tagRational)
KFF_SUB_FIXED(ApertureValue, ApertureValue, tagRational)
KFF_SUB_FIXED(MaxApertureValue, MaxApertureValue, tagRational)
KFF_SUB_FIXED(ShutterSpeedValue, ShutterSpeedValue, tagSRational)
KFF_SUB_FIXED(FocalLength, FocalLength, tagRational)
KFF_SUB_FIXED(Flash, Flash, uint16_t)
KFF_SUB_FIXED(FlashEnergy, FlashEnergy, tagRational)
KFF_SUB_FIXED(FocalPlaneWidth, FocalPlaneWidth, tagRational)
KFF_SUB_FIXED(FocalPlaneHeight, FocalPlaneHeight, tagRational)
KFF_SUB_FIXED(FocalPlaneResolutionUnit, FocalPlaneResolutionUnit, uint16_t)
KFF_SUB_FIXED(LightSource, LightSource, uint16_t)
KFF_SUB_FIXED(MeteringMode, MeteringMode, uint16_t)
KFF_SUB_FIXED(SensingMethod, SensingMethod, uint16_t)
KFF_SUB_FIXED(FileSource, FileSource, unsigned char)
KFF_SUB_FIXED(CustomRendered, CustomRendered, uint16_t)
KFF_SUB_FIXED(ExposureMode, ExposureMode, uint16_t)
KFF_SUB_FIXED(WhiteBalance, WhiteBalance, uint16_t)
KFF_SUB_FIXED(DigitalZoomRatio, DigitalZoomRatio, tagRational)
KFF_SUB_FIXED(FocalLengthIn35mmFilm, FocalLengthIn35mmFilm, uint16_t)
KFF_SUB_FIXED(SceneCaptureType, SceneCaptureType, uint16_t)
KFF_SUB_FIXED(GainControl, GainControl, uint16_t)
KFF_SUB_FIXED(Contrast, Contrast, uint16_t)
KFF_SUB_FIXED(Saturation, Saturation, uint16_t)
KFF_SUB_FIXED(Sharpness, Sharpness, uint16_t)
KFF_SUB_FIXED(SubjectDistanceRange, SubjectDistanceRange, uint16_t)
KFF_SUB_FIXED(ImageUniqueID, ImageUniqueID, unsigned char)

#undef KFF_SUB_FIXED
#undef KFF_SUB_PUT
#undef KFF_SUB_GET

#define KFF_SUB_VAR_GET(Name, Field, Element)                                              \
    CErrorAutoThrow CExif::Get##Name(CComQIPtr<IBinAccessor>& block, uint32_t& count) {  \
        return CExifAccess::GetVar(*this, &SExifSub::Field, sizeof(Element), block, count); \
    }
#define KFF_SUB_VAR(Name, Field, Element)                                                 \
    KFF_SUB_VAR_GET(Name, Field, Element)                                                 \
    CErrorAutoThrow CExif::Put##Name(Element*& data, uint32_t count) {                    \
        return CExifAccess::PutVar<SExifSub, Element>(*this, &SExifSub::Field, data, count); \
    }

KFF_SUB_VAR(SubSecTime, SubSecTime, unsigned char)
KFF_SUB_VAR(SubSecTimeOriginal, SubSecTimeOriginal, unsigned char)
KFF_SUB_VAR(SubSecTimeDigitized, SubSecTimeDigitized, unsigned char)
KFF_SUB_VAR(MakerNote, MakerNote, unsigned char)
KFF_SUB_VAR_GET(UserComments, UserComments, unsigned char)
KFF_SUB_VAR(ISOSpeedRatings, ISOSpeedRatings, uint16_t)
KFF_SUB_VAR(OECF, OECF, unsigned char)
KFF_SUB_VAR(SpectralSensitivity, SpectralSensitivity, unsigned char)
KFF_SUB_VAR(SpatialFrequencyResponse, SpatialFrequencyResponse, unsigned char)
KFF_SUB_VAR(CFAPattern, CFAPattern, unsigned char)
KFF_SUB_VAR(SubjectArea, SubjectArea, uint16_t)
KFF_SUB_VAR_GET(DeviceSettingDescription, DeviceSettingDescription, unsigned char)

#undef KFF_SUB_VAR
#undef KFF_SUB_VAR_GET

CErrorAutoThrow CExif::PutUserComments(unsigned char*& text, uint32_t count) {
    // Replaces the comment by the prefix followed by the text in UTF-16LE. The count is the number
    // of UTF-16 units to reserve, not the number of bytes in the text.
    try {
        if (!CheckSub()) ThrowQuorError(eErrOutOfMemory);
        TRecordPath<SExifSub> path(m_hMain);
        SExifVarField& field = path.Get().UserComments;
        // The old comment goes before the new one is built. A failure further down therefore
        // leaves the field empty and marked absent, not holding its former value.
        ReleaseHandle(field.hData);
        field.nCount = 0;
        field.bPresent = 0;
        // A null text or a count of 0 is the way to delete the comment, and it succeeds.
        if (count == 0 || !text) return eErrNone;
        // The byte count, prefix included, must fit the field's 32-bit count.
        const uint64_t bytes = sizeof kUnicodePrefix + 2 * uint64_t(count);
        if (bytes > std::numeric_limits<uint32_t>::max()) return eErrInvalidParameter;
        // Zeroed because the text may be shorter than the count. "abc" with a count of 10 fills 6
        // of the 20 text bytes, and the other 14 must read as zero units.
        QmmHandle block = _QMM_AllocEX(size_t(bytes), true, eQmmMethodZeroed, QMM_HERE);
        if (!block) return eErrOutOfMemory;
        {
            // The inner scope ends the lock before the handle is stored in the field.
            CLockedBlock into(block);
            if (!into) ThrowQuorError(eErrOutOfMemory);
            std::memcpy(into.Data(), kUnicodePrefix, sizeof kUnicodePrefix);
            if (!MultibyteToUtf16(text, count, into.Data() + sizeof kUnicodePrefix)) return eErrInvalidParameter;
        }
        StoreHandle(field.hData, block);
        // The stored count is in bytes and covers the prefix and any zero padding, whatever length
        // the converted text turned out to have.
        field.nCount = static_cast<uint32_t>(bytes);
        field.bPresent = 1;
        return eErrNone;
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
}

// Copies the stored description out to the caller's buffer and leaves the record unchanged. On
// entry the count is the buffer's size, on success the stored size.
CErrorAutoThrow CExif::PutDeviceSettingDescription(unsigned char*& data, uint32_t& count) {
    try {
        // TestSub is enough here, as nothing is written. A missing record, a missing field and an
        // exception all give the same error code.
        if (!TestSub()) return eErrOutOfMemory;
        TRecordPath<SExifSub> path(m_hMain);
        const SExifVarField& field = path.Get().DeviceSettingDescription;
        if (!field.bPresent) return eErrOutOfMemory;
        // The caller's count is its buffer's capacity: never copy more.
        const uint32_t capacity = count;
        // Null data or a capacity of 0 skips the copy but still succeeds, which lets a caller ask
        // for the size first.
        if (data && capacity) CopyOutOfBlock(field.hData, data, capacity < field.nCount ? capacity : field.nCount);
        // This is the full stored size, even after a partial copy. With 100 bytes stored and a
        // capacity of 40, 40 are copied and the count becomes 100, so a result above the capacity
        // means truncation.
        count = field.nCount;
        return eErrNone;
    } catch (const CQException&) {
        return eErrOutOfMemory;
    }
}
