// Every accessor of every record, driven by one table of fields per kind:
// a value put comes back byte for byte, lands in its own field of its own
// record (and nowhere else), and leaves every other field absent.
#include <cstddef>
#include <functional>

#include "metadata/tests/ExifTestSupport.h"
#include "platform/memory/QmmTestHooks.h"

namespace {

using namespace exif_test;
using exif_detail::TRecordLock;

// Checks the accessors of CExif against the raw bytes of its records. FixedCases and VarCases list
// each field with its record, its offset and type-erased get and put calls, and the two big
// round-trip tests loop over those tables. Values go in through a setter, or straight into the
// record through EditRecord where the table has no setter, and are then read back both through the
// getter and from the record's bytes. ExpectOnlyLinksTo and ExpectOthersAbsent then look for side
// effects elsewhere in the tree. The later tests cover fields with rules of their own and forced
// failures, which mostly show up as k102.
constexpr QuorErrorCode k102 = eErrOutOfMemory;

// Creates the record of a kind (and those on the way) without setting a field.
int CheckRecord(CExif& exif, ERecord kind) {
    // Each kind is mapped to its record type here because Check is a template and the kind is
    // known only at run time. A new ERecord value needs a case of its own, or the function falls
    // through to 0, which EditRecord takes as a failure.
    switch (kind) {
        case ERecord::eMain: return CExifAccess::Check<SExifMain>(exif);
        case ERecord::eSub: return CExifAccess::Check<SExifSub>(exif);
        case ERecord::eGPS: return CExifAccess::Check<SExifGPS>(exif);
        case ERecord::eInterOp: return CExifAccess::Check<SExifInterOp>(exif);
    }
    return 0;
}

// Runs `edit` on the raw bytes of the object's record of a kind, creating it first.
void EditRecord(CExif& exif, ERecord kind, const std::function<void(uint8_t*)>& edit) {
    // A failed ASSERT leaves just this helper, not the calling test: the edit is skipped, the test
    // is marked failed and the caller runs on.
    ASSERT_TRUE(CheckRecord(exif, kind));
    // The block is looked up after CheckRecord, since before that call the record may not exist.
    CLockedBlock lock(RecordBlock(CExifAccess::Tree(exif), kind));
    ASSERT_TRUE(lock);
    edit(lock.Data());
}

// Copies in the machine's own byte order; memcpy lets `at` point anywhere in a byte buffer without
// an alignment or aliasing problem.
void PutU32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

// ---- scalar fields ----

struct SFixedCase {
    const char* name;
    ERecord record;
    // The value itself starts four bytes further on, after the 32-bit flag.
    size_t offset;  // of the field's present flag
    // Has to fit the 64-byte buffers of the tests, and should stay below 64 so that some filler
    // bytes remain behind the value to reveal an overrun.
    size_t width;   // bytes of the value
    std::function<CErrorAutoThrow(CExif&, uint8_t*)> get;
    std::function<CErrorAutoThrow(CExif&, const uint8_t*)> put;  // empty: the field has no setter
};

// T is deduced from both member pointers, so a getter and setter that disagree on the element type
// do not compile. It also explains the cast null pointer for SubjectDistance: a plain nullptr
// gives no T to deduce. `count` is in elements: GPSLatitudeRef has 2 one-byte elements and so a
// width of 2, ImageWidth has one uint32_t and a width of 4.
template <class T>
SFixedCase Fixed(const char* name, ERecord record, size_t offset, size_t count, CErrorAutoThrow (CExif::*get)(T*),
                 CErrorAutoThrow (CExif::*put)(const T*)) {
    SFixedCase c{name, record, offset, sizeof(T) * count, nullptr, nullptr};
    // The byte pointer is used as a T*, so callers must pass storage aligned for T; the tests
    // declare their buffers alignas(8) for this.
    c.get = [get](CExif& exif, uint8_t* out) { return (exif.*get)(reinterpret_cast<T*>(out)); };
    // Wrapped only when there is a setter. A lambda around a null member pointer would make
    // `c.put` look usable, and calling it would be undefined.
    if (put) c.put = [put](CExif& exif, const uint8_t* in) { return (exif.*put)(reinterpret_cast<const T*>(in)); };
    return c;
}

// One token gives the field's offset, its Get and Put methods and the name used in messages and
// lookups, so the record member and the accessors have to share a spelling. `n` counts elements,
// not bytes.
#define MAIN(F, n) Fixed(#F, ERecord::eMain, offsetof(SExifMain, F), n, &CExif::Get##F, &CExif::Put##F)
#define SUB(F, n) Fixed(#F, ERecord::eSub, offsetof(SExifSub, F), n, &CExif::Get##F, &CExif::Put##F)
#define GPS(F, n) Fixed(#F, ERecord::eGPS, offsetof(SExifGPS, F), n, &CExif::Get##F, &CExif::Put##F)
#define IO(F, n) Fixed(#F, ERecord::eInterOp, offsetof(SExifInterOp, F), n, &CExif::Get##F, &CExif::Put##F)

// Field widths as documented for each tag.
std::vector<SFixedCase> FixedCases() {
    // A field added here is round-tripped and also joins the absence check run for each of the
    // other fields. SubjectDistance is spelled out because the SUB macro would need a
    // PutSubjectDistance.
    return {
        MAIN(DateTime, 20), MAIN(ImageWidth, 1), MAIN(ImageHeight, 1), MAIN(BitsPerSample, 3),
        MAIN(SamplesPerPixel, 1), MAIN(Compression, 1), MAIN(PlanarConfiguration, 1), MAIN(Orientation, 1),
        MAIN(PhotometricInterpretation, 1), MAIN(XResolution, 1), MAIN(YResolution, 1), MAIN(ResolutionUnit, 1),
        MAIN(ReferenceBlackWhite, 6), MAIN(WhitePoint, 2), MAIN(PrimaryChromaticities, 6), MAIN(RowsPerStrip, 1),
        MAIN(JpegThumbnailSize, 1),

        SUB(ExifVersion, 4), SUB(FlashPixVersion, 4), SUB(PixelWidth, 1), SUB(PixelHeight, 1),
        SUB(ComponentsConfiguration, 4), SUB(CompressedBitsPerPixel, 1), SUB(ColorSpace, 1),
        SUB(DateTimeOriginal, 20), SUB(DateTimeDigitized, 20), SUB(RelatedSoundFile, 13), SUB(ExposureProgram, 1),
        SUB(SceneType, 1), SUB(ExposureIndex, 1), SUB(ExposureBiasValue, 1), SUB(BrightnessValue, 1),
        Fixed("SubjectDistance", ERecord::eSub, offsetof(SExifSub, SubjectDistance), 1, &CExif::GetSubjectDistance,
              static_cast<CErrorAutoThrow (CExif::*)(const tagRational*)>(nullptr)),
        SUB(ExposureTime, 1), SUB(FNumber, 1), SUB(ApertureValue, 1), SUB(MaxApertureValue, 1),
        SUB(ShutterSpeedValue, 1), SUB(FocalLength, 1), SUB(Flash, 1), SUB(FlashEnergy, 1), SUB(FocalPlaneWidth, 1),
        SUB(FocalPlaneHeight, 1), SUB(FocalPlaneResolutionUnit, 1), SUB(LightSource, 1), SUB(MeteringMode, 1),
        SUB(SensingMethod, 1), SUB(FileSource, 1), SUB(CustomRendered, 1), SUB(ExposureMode, 1),
        SUB(WhiteBalance, 1), SUB(DigitalZoomRatio, 1), SUB(FocalLengthIn35mmFilm, 1), SUB(SceneCaptureType, 1),
        SUB(GainControl, 1), SUB(Contrast, 1), SUB(Saturation, 1), SUB(Sharpness, 1), SUB(SubjectDistanceRange, 1),
        SUB(ImageUniqueID, 33),

        GPS(GPSVersion, 4), GPS(GPSLatitudeRef, 2), GPS(GPSLatitude, 3), GPS(GPSLongitudeRef, 2),
        GPS(GPSLongitude, 3), GPS(GPSAltitudeRef, 1), GPS(GPSAltitude, 1), GPS(GPSTimeStamp, 3), GPS(GPSStatus, 2),
        GPS(GPSMeasureMode, 2), GPS(GPSDOP, 1), GPS(GPSSpeedRef, 2), GPS(GPSSpeed, 1), GPS(GPSTrackRef, 2),
        GPS(GPSTrack, 1), GPS(GPSImageDirectionRef, 2), GPS(GPSImageDirection, 1),
        GPS(GPSDestinationLatitudeRef, 2), GPS(GPSDestinationLatitude, 3), GPS(GPSDestinationLongitudeRef, 2),
        GPS(GPSDestinationLongitude, 3), GPS(GPSDestinationBearingRef, 2), GPS(GPSDestinationBearing, 1),
        GPS(GPSDestinationDistanceRef, 2), GPS(GPSDestinationDistance, 1), GPS(GPSDateStamp, 11),
        GPS(GPSDifferential, 1),

        IO(IOIndex, 4), IO(IOVersion, 4), IO(IORelatedImageWidth, 1), IO(IORelatedImageHeight, 1),
    };
}

// ---- variable fields ----

struct SVarCase {
    const char* name;
    ERecord record;
    // Start of the whole SExifVarField, that is of its present flag, block pointer and count
    // together.
    size_t offset;
    // Counts passed to and from the accessors are in elements. With an element size of 2, a count
    // of 5 stands for a block of 10 bytes.
    uint32_t elementSize;
    std::function<CErrorAutoThrow(CExif&, QmmHandle&, uint32_t&)> get;
    std::function<CErrorAutoThrow(CExif&, void*, uint32_t)> put;  // empty: no setter
    bool emptyPutClears = true;  // false: a null pointer or count 0 keeps the field
};

// E comes from the setter alone, as the getter hands out an untyped block. The element size
// therefore follows the setter's pointer type.
template <class E>
SVarCase Var(const char* name, ERecord record, size_t offset, CErrorAutoThrow (CExif::*get)(QmmHandle&, uint32_t&),
             CErrorAutoThrow (CExif::*put)(E*&, uint32_t)) {
    SVarCase c{name, record, offset, sizeof(E), nullptr, nullptr};
    c.get = [get](CExif& exif, QmmHandle& block, uint32_t& count) { return (exif.*get)(block, count); };
    c.put = [put](CExif& exif, void* data, uint32_t count) {
        // The setter takes its pointer by non-const reference, so it needs a named variable; that
        // also lets the next check see whether the setter moved it.
        E* p = static_cast<E*>(data);
        CErrorAutoThrow result = (exif.*put)(p, count);
        // EXPECT and not ASSERT: ASSERT returns without a value, which does not fit a lambda that
        // returns a result.
        EXPECT_EQ(p, data) << "the caller's pointer changed";
        return result;
    };
    return c;
}

// The GPS form: both arguments by reference, both left unchanged.
SVarCase VarGPS(const char* name, size_t offset, CErrorAutoThrow (CExif::*get)(QmmHandle&, uint32_t&),
                CErrorAutoThrow (CExif::*put)(unsigned char*&, uint32_t&)) {
    // The element size is fixed at 1 because the setter's signature allows only unsigned char.
    SVarCase c{name, ERecord::eGPS, offset, 1, nullptr, nullptr};
    c.get = [get](CExif& exif, QmmHandle& block, uint32_t& count) { return (exif.*get)(block, count); };
    c.put = [put](CExif& exif, void* data, uint32_t count) {
        auto* p = static_cast<unsigned char*>(data);
        // A local copy for the setter's reference parameter, compared with the original count
        // after the call.
        uint32_t n = count;
        CErrorAutoThrow result = (exif.*put)(p, n);
        EXPECT_EQ(n, count);
        return result;
    };
    return c;
}

#define MAINV(F) Var(#F, ERecord::eMain, offsetof(SExifMain, F), &CExif::Get##F, &CExif::Put##F)
#define SUBV(F) Var(#F, ERecord::eSub, offsetof(SExifSub, F), &CExif::Get##F, &CExif::Put##F)
#define GPSV(F) VarGPS(#F, offsetof(SExifGPS, F), &CExif::Get##F, &CExif::Put##F)

std::vector<SVarCase> VarCases() {
    std::vector<SVarCase> cases = {
        MAINV(Make), MAINV(Model), MAINV(Software), MAINV(Artist), MAINV(Copyright), MAINV(Description),
        MAINV(StripOffsets), MAINV(StripByteCounts),
        SUBV(SubSecTime), SUBV(SubSecTimeOriginal), SUBV(SubSecTimeDigitized), SUBV(MakerNote),
        SUBV(ISOSpeedRatings), SUBV(OECF), SUBV(SpectralSensitivity), SUBV(SpatialFrequencyResponse),
        SUBV(CFAPattern), SUBV(SubjectArea),
        GPSV(GPSSatellites), GPSV(GPSMapDatum), GPSV(GPSProcessingMethod), GPSV(GPSAreaInformation),
    };
    // Built by hand because this setter is called with a temporary pointer, which the E*&
    // parameter expected by Var could not bind. The closing `false` sets emptyPutClears, so the
    // round-trip test expects an empty put to leave the stored bytes in place.
    SVarCase io{"IORelatedImageFileFormat", ERecord::eInterOp, offsetof(SExifInterOp, IORelatedImageFileFormat), 1,
                [](CExif& exif, QmmHandle& block, uint32_t& count) {
                    return exif.GetIORelatedImageFileFormat(block, count);
                },
                [](CExif& exif, void* data, uint32_t count) {
                    return exif.PutIORelatedImageFileFormat(static_cast<unsigned char*>(data), count);
                },
                false};
    cases.push_back(io);
    // Read-only fields: stored by the parser, handed out by their getters.
    auto readOnly = [](const char* name, ERecord record, size_t offset, auto get) {
        // `put` stays empty, which makes the round-trip test store the bytes with StoreVarDirectly
        // and skip the clearing checks.
        SVarCase c{name, record, offset, 1, nullptr, nullptr};
        c.get = [get](CExif& exif, QmmHandle& block, uint32_t& count) { return (exif.*get)(block, count); };
        return c;
    };
    // PutUserComments exists but converts its text and adds a prefix, so what is put does not come
    // back byte for byte. It has its own tests further down.
    cases.push_back(readOnly("UserComments", ERecord::eSub, offsetof(SExifSub, UserComments), &CExif::GetUserComments));
    // PutDeviceSettingDescription copies the stored bytes out to the caller and stores nothing, so
    // it cannot serve as the setter here.
    cases.push_back(readOnly("DeviceSettingDescription", ERecord::eSub, offsetof(SExifSub, DeviceSettingDescription),
                             &CExif::GetDeviceSettingDescription));
    cases.push_back(readOnly("WinXpAuthor", ERecord::eMain, offsetof(SExifMain, WinXpAuthor), &CExif::GetWinXpAuthor));
    cases.push_back(
        readOnly("WinXpComments", ERecord::eMain, offsetof(SExifMain, WinXpComments), &CExif::GetWinXpComments));
    cases.push_back(
        readOnly("WinXpKeywords", ERecord::eMain, offsetof(SExifMain, WinXpKeywords), &CExif::GetWinXpKeywords));
    cases.push_back(
        readOnly("WinXpSubject", ERecord::eMain, offsetof(SExifMain, WinXpSubject), &CExif::GetWinXpSubject));
    cases.push_back(readOnly("WinXpTitle", ERecord::eMain, offsetof(SExifMain, WinXpTitle), &CExif::GetWinXpTitle));
    return cases;
}

// Returns a copy, since the table is a temporary that is gone when the function ends.
SVarCase FindVar(const char* name) {
    for (const auto& c : VarCases())
        if (std::strcmp(c.name, name) == 0) return c;
    // Marks the test failed but does not stop it; the caller goes on with a case whose name is
    // null and whose get and put are empty.
    ADD_FAILURE() << "no case " << name;
    return {};
}

// Stores a variable field the way the parser does.
void StoreVarDirectly(CExif& exif, const SVarCase& c, const std::vector<uint8_t>& bytes) {
    // Needs a field that is still empty: the edit below overwrites hData without releasing a block
    // that was there before.
    QmmHandle block = BlockWith(bytes);
    EditRecord(exif, c.record, [&](uint8_t* record) {
        auto* field = reinterpret_cast<SExifVarField*>(record + c.offset);
        field->bPresent = 1;
        // Detach hands the handle's hold on the block to the record. Without it, `block` would
        // release the block at the end of this function and the record would keep a dangling
        // pointer.
        field->hData = block.Detach();
        // From bytes to elements: 10 bytes with an element size of 1 give 10, with an element size
        // of 2 they give 5.
        field->nCount = static_cast<uint32_t>(bytes.size() / c.elementSize);
    });
}

// Every getter of the tables answers 102 except the one named.
void ExpectOthersAbsent(CExif& exif, const char* except) {
    // One scratch buffer for all scalar getters; its contents do not matter here, only the result
    // codes do.
    alignas(8) uint8_t buffer[64];
    for (const auto& c : FixedCases()) {
        // Whole names are compared, so leaving out SubSecTime still checks SubSecTimeOriginal.
        if (std::strcmp(c.name, except) != 0) {
            EXPECT_EQ(c.get(exif, buffer), k102) << c.name << " is not absent";
        }
    }
    for (const auto& c : VarCases()) {
        if (std::strcmp(c.name, except) == 0) continue;
        // A new handle and count for each getter, so that nothing carries over from the one
        // before.
        QmmHandle block;
        uint32_t count = 0;
        EXPECT_EQ(c.get(exif, block, count), k102) << c.name << " is not absent";
    }
}

// The main record (and the Exif record on the way to the interoperability
// record) holds nothing but the links that lead to the record of `kind`.
void ExpectOnlyLinksTo(CExif& exif, ERecord kind) {
    if (kind == ERecord::eMain) return;  // its own field check covers it
    const QmmHandle& tree = CExifAccess::Tree(exif);
    std::vector<uint8_t> main = BlockBytes(tree);
    ASSERT_EQ(main.size(), sizeof(SExifMain));
    // Starts from all zero and then takes over the permitted links. Any other byte set in the
    // record makes the comparison below fail.
    std::vector<uint8_t> expected(sizeof(SExifMain), 0);
    // A link is a pointer whose value cannot be foretold, so it is copied from the record itself.
    // The check therefore says nothing about the link's value, only that the bytes around it are
    // zero.
    auto copyLink = [&](size_t offset) { std::memcpy(&expected[offset], &main[offset], sizeof(void*)); };
    // The interoperability record hangs below the Exif record, so reaching it also sets hExifSub
    // in the main record.
    if (kind == ERecord::eSub || kind == ERecord::eInterOp) copyLink(offsetof(SExifMain, hExifSub));
    if (kind == ERecord::eGPS) copyLink(offsetof(SExifMain, hGPS));
    EXPECT_EQ(main, expected) << "the main record holds more than its links";
    if (kind == ERecord::eInterOp) {
        // Same method one level down: hInterOp is the single part of the Exif record allowed to be
        // non-zero.
        std::vector<uint8_t> sub = BlockBytes(RecordBlock(tree, ERecord::eSub));
        std::vector<uint8_t> expectedSub(sizeof(SExifSub), 0);
        std::memcpy(&expectedSub[offsetof(SExifSub, hInterOp)], &sub[offsetof(SExifSub, hInterOp)], sizeof(void*));
        EXPECT_EQ(sub, expectedSub);
    }
}

class ExifAccessors : public ExifTest {};

TEST_F(ExifAccessors, EveryScalarFieldRoundTripsInItsOwnField) {
    // The fixed seed gives the same number sequence on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (const auto& c : FixedCases()) {
        SCOPED_TRACE(c.name);
        // A new object for each field; the checks for an otherwise zero record depend on it.
        CExif exif;
        alignas(8) uint8_t buffer[64];
        // The 0xEE filler marks bytes the getter has not touched.
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(c.get(exif, buffer), k102);
        EXPECT_EQ(buffer[0], 0xEE) << "a failed getter wrote its output";
        EXPECT_EQ(CExifAccess::Tree(exif), QMM_NULL) << "a getter created a record";

        for (int round = 0; round < 2; ++round) {  // the second put overwrites the first
            // The random bytes are copied into aligned storage because the setter reads them
            // through a typed pointer.
            alignas(8) uint8_t value[64] = {};
            auto bytes = RandomBytes(rng, c.width);
            std::memcpy(value, bytes.data(), c.width);
            if (c.put) {
                ASSERT_EQ(c.put(exif, value), eErrNone);
            } else {
                // Without a setter the record is filled by hand: the flag set to 1, then the value
                // four bytes after it.
                EditRecord(exif, c.record, [&](uint8_t* record) {
                    PutU32(record + c.offset, 1);
                    std::memcpy(record + c.offset + 4, value, c.width);
                });
            }
            std::memset(buffer, 0xEE, sizeof buffer);
            ASSERT_EQ(c.get(exif, buffer), eErrNone);
            EXPECT_EQ(std::memcmp(buffer, value, c.width), 0);
            // Looks at the bytes from the end of the value to the end of the buffer. For a 2-byte
            // field these are bytes 2 to 63, and each must still be 0xEE.
            for (size_t i = c.width; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xEE) << "written past the value";

            // The value sits in its own field, flagged present; the rest of the record is zero.
            std::vector<uint8_t> record = BlockBytes(RecordBlock(CExifAccess::Tree(exif), c.record));
            ASSERT_EQ(record.size(), RecordSize(c.record));
            // The expected record is built from the table alone: for a 2-byte field at offset x,
            // the flag at x to x+3, the value at x+4 and x+5, and zero elsewhere. A setter that
            // hits a neighbouring field fails here even if its getter makes the same mistake.
            std::vector<uint8_t> expected(record.size(), 0);
            PutU32(&expected[c.offset], 1);
            std::memcpy(&expected[c.offset + 4], value, c.width);
            EXPECT_EQ(record, expected);
        }
        ExpectOnlyLinksTo(exif, c.record);
        ExpectOthersAbsent(exif, c.name);
    }
}

TEST_F(ExifAccessors, EveryVariableFieldHandsOutItsOwnCopy) {
    std::mt19937 rng(12);
    for (const auto& c : VarCases()) {
        SCOPED_TRACE(c.name);
        CExif exif;
        // A failed getter leaves the caller's handle and count as they were.
        QmmHandle mine = _QMM_GlobalAlloc(GHND, 3, QMM_HERE);
        // Kept as a raw pointer, for comparing addresses only; it must not be dereferenced once
        // the getter has replaced the block.
        IBinAccessor* before = mine.Get();
        uint32_t count = 777;
        EXPECT_EQ(c.get(exif, mine, count), k102);
        EXPECT_EQ(mine.Get(), before);
        EXPECT_EQ(count, 777u);

        // From 1 to 40 elements. Zero is left out because it means an empty put, which is tested
        // at the end of the loop.
        const uint32_t n = 1 + rng() % 40;
        std::vector<uint8_t> bytes = RandomBytes(rng, size_t(n) * c.elementSize);
        // The setters take a non-const pointer, so they get a copy; `bytes` stays untouched as the
        // reference.
        std::vector<uint8_t> callers = bytes;
        if (c.put) {
            ASSERT_EQ(c.put(exif, callers.data(), n), eErrNone);
            callers[0] ^= 0xFF;  // the record holds its own copy
        } else {
            StoreVarDirectly(exif, c, bytes);
        }

        ASSERT_EQ(c.get(exif, mine, count), eErrNone);
        EXPECT_EQ(count, n);
        EXPECT_NE(mine.Get(), before) << "the caller's block was not replaced";
        EXPECT_EQ(BlockBytes(mine), bytes);
        // A lock left on by the getter would be passed on to the caller together with the block.
        EXPECT_EQ(mine->GetLockCount(), 0u);

        std::vector<uint8_t> record = BlockBytes(RecordBlock(CExifAccess::Tree(exif), c.record));
        // A plain byte copy of the field that holds no reference: hData in it is valid only while
        // the record keeps its block.
        SExifVarField field;
        std::memcpy(&field, &record[c.offset], sizeof field);
        EXPECT_EQ(field.bPresent, 1u);
        EXPECT_EQ(field.nCount, n);
        ASSERT_NE(field.hData, nullptr);
        EXPECT_NE(field.hData, mine.Get()) << "the caller got the record's own block";
        EXPECT_EQ(BlockBytes(field.hData), bytes);
        std::vector<uint8_t> expected(record.size(), 0);
        // The whole field is taken over from the record because its block pointer is not
        // predictable; flag, count and block were already checked one by one above.
        std::memcpy(&expected[c.offset], &record[c.offset], sizeof(SExifVarField));
        EXPECT_EQ(record, expected) << "a variable setter wrote outside its field";
        ExpectOnlyLinksTo(exif, c.record);
        ExpectOthersAbsent(exif, c.name);

        {  // Writing into the handed-out block changes nothing in the record.
            CLockedBlock lock(mine);
            lock.Data()[0] ^= 0xFF;
        }
        QmmHandle again;
        ASSERT_EQ(c.get(exif, again, count), eErrNone);
        EXPECT_EQ(BlockBytes(again), bytes);

        if (!c.put) continue;
        // A count of 0 or a null pointer clears the field (the interoperability setter keeps it).
        for (int form = 0; form < 2; ++form) {
            if (form == 0) ASSERT_EQ(c.put(exif, callers.data(), 0), eErrNone);
            else ASSERT_EQ(c.put(exif, nullptr, n), eErrNone);
            QmmHandle after;
            uint32_t afterCount = 0;
            if (c.emptyPutClears) {
                EXPECT_EQ(c.get(exif, after, afterCount), k102);
                std::vector<uint8_t> cleared = BlockBytes(RecordBlock(CExifAccess::Tree(exif), c.record));
                // The entire record must be zero again, which includes the block pointer and the
                // count as well as the flag.
                EXPECT_EQ(cleared, std::vector<uint8_t>(cleared.size(), 0));
                // Stores the value again so that the second form also starts from a filled field.
                ASSERT_EQ(c.put(exif, bytes.data(), n), eErrNone);
            } else {
                ASSERT_EQ(c.get(exif, after, afterCount), eErrNone);
                EXPECT_EQ(BlockBytes(after), bytes);
            }
        }
    }
}

TEST_F(ExifAccessors, FieldsOfOneRecordLeaveTheOtherLinksAlone) {
    CExif exif;
    const unsigned char ref[2] = {'N', 0};
    ASSERT_EQ(exif.PutGPSLatitudeRef(ref), eErrNone);
    // The raw address is remembered to show below that the GPS record is still the same block, not
    // a new one.
    IBinAccessor* gps = RecordBlock(CExifAccess::Tree(exif), ERecord::eGPS);
    const uint32_t width = 640;
    // Creates the interoperability record and, on the way, the Exif record. Neither step may
    // replace the GPS link set before.
    ASSERT_EQ(exif.PutIORelatedImageWidth(&width), eErrNone);
    EXPECT_EQ(RecordBlock(CExifAccess::Tree(exif), ERecord::eGPS), gps);
    EXPECT_NE(RecordBlock(CExifAccess::Tree(exif), ERecord::eSub), nullptr);
    unsigned char got[2] = {};
    EXPECT_EQ(exif.GetGPSLatitudeRef(got), eErrNone);
    EXPECT_EQ(got[0], 'N');
    uint32_t height = 0;
    // The record exists by now, so this 102 comes from the field's own flag; the same goes for
    // PixelWidth in the Exif record.
    EXPECT_EQ(exif.GetIORelatedImageHeight(&height), k102);
    EXPECT_EQ(exif.GetPixelWidth(&height), k102);
}

TEST_F(ExifAccessors, NullValuePointersAreRefused) {
    CExif exif;
    EXPECT_EQ(exif.PutImageWidth(nullptr), eErrInvalidParameter);
    EXPECT_EQ(exif.PutExifVersion(nullptr), eErrInvalidParameter);
    EXPECT_EQ(exif.PutGPSDOP(nullptr), eErrInvalidParameter);
    EXPECT_EQ(exif.PutIOIndex(nullptr), eErrInvalidParameter);
    // No main record was created, so the null check comes before the creation of records.
    EXPECT_EQ(CExifAccess::Tree(exif), QMM_NULL);
    const uint32_t w = 1;
    // Stores the width first, so that the refusal below cannot be put down to an absent field.
    ASSERT_EQ(exif.PutImageWidth(&w), eErrNone);
    EXPECT_EQ(exif.GetImageWidth(nullptr), eErrInvalidParameter);
    // None of these fields is stored, yet the answer is not 102: the pointers are checked before
    // presence. The thumbnail getter below behaves the same way.
    EXPECT_EQ(exif.GetYCbCr(nullptr, nullptr, nullptr), eErrInvalidParameter);
    unsigned char* none = nullptr;
    EXPECT_EQ(exif.GetJpegThumbnailImage(none), eErrInvalidParameter);
}

// ---- the main record's own rules ----

TEST_F(ExifAccessors, YCbCrFieldsTravelTogetherAndAFailureKeepsEarlierOutputs) {
    CExif exif;
    const tagRational coefficients[3] = {{299, 1000}, {587, 1000}, {114, 1000}};
    const uint16_t subSampling[2] = {2, 1};
    const uint16_t positioning = 2;
    tagRational c[3] = {};
    uint16_t s[2] = {}, p = 0;
    EXPECT_EQ(exif.GetYCbCr(c, s, &p), k102);
    ASSERT_EQ(exif.PutYCbCr(coefficients, subSampling, &positioning), eErrNone);
    ASSERT_EQ(exif.GetYCbCr(c, s, &p), eErrNone);
    EXPECT_EQ(std::memcmp(c, coefficients, sizeof c), 0);
    EXPECT_EQ(s[1], 1);
    EXPECT_EQ(p, 2);

    // Coefficients and sub-sampling stored, positioning absent.
    EditRecord(exif, ERecord::eMain, [](uint8_t* r) { reinterpret_cast<SExifMain*>(r)->YCbCrPositioning.bPresent = 0; });
    // New outputs, with 99 as a marker in p2. The getter fills its outputs in order and stops at
    // the absent positioning, so the first two are written although the call fails, and 99
    // survives.
    tagRational c2[3] = {};
    uint16_t s2[2] = {}, p2 = 99;
    EXPECT_EQ(exif.GetYCbCr(c2, s2, &p2), k102);
    EXPECT_EQ(std::memcmp(c2, coefficients, sizeof c2), 0);
    EXPECT_EQ(s2[0], 2);
    EXPECT_EQ(p2, 99);
}

TEST_F(ExifAccessors, ThumbnailImageNeedsItsLengthFirst) {
    CExif exif;
    std::vector<uint8_t> jpeg(5000);
    for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = uint8_t(i * 7);
    // Succeeds without a length, but the image cannot be read back at that point. The test
    // therefore sets the size and then puts the image a second time.
    ASSERT_EQ(exif.PutJpegThumbnailImage(jpeg.data()), eErrNone);
    // Ten bytes more than the image, so that a copy running past 5000 bytes changes a marker.
    std::vector<uint8_t> out(5010, 0xEE);
    unsigned char* p = out.data();
    EXPECT_EQ(exif.GetJpegThumbnailImage(p), k102);

    const uint32_t length = 5000;
    ASSERT_EQ(exif.PutJpegThumbnailSize(&length), eErrNone);
    ASSERT_EQ(exif.PutJpegThumbnailImage(jpeg.data()), eErrNone);
    ASSERT_EQ(exif.GetJpegThumbnailImage(p), eErrNone);
    EXPECT_EQ(p, out.data());
    EXPECT_EQ(std::memcmp(out.data(), jpeg.data(), 5000), 0);
    for (size_t i = 5000; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);

    // A stored length beyond the block: never more than the block holds.
    const uint32_t longer = 5008;
    // Changes the length alone; the block still holds 5000 bytes. The getter has to stop there,
    // not at 5008, and leave bytes 5000 to 5009 at 0xEE.
    ASSERT_EQ(exif.PutJpegThumbnailSize(&longer), eErrNone);
    std::fill(out.begin(), out.end(), 0xEE);
    ASSERT_EQ(exif.GetJpegThumbnailImage(p), eErrNone);
    for (size_t i = 5000; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);

    // A null pointer removes the data.
    ASSERT_EQ(exif.PutJpegThumbnailImage(nullptr), eErrNone);
    EXPECT_EQ(exif.GetJpegThumbnailImage(p), k102);
}

TEST_F(ExifAccessors, ParsedThumbnailWithoutBlockIsRefused) {
    CExif exif;
    const uint32_t length = 100;
    // With a length stored, the refusal below can only be due to the lack of a block.
    ASSERT_EQ(exif.PutJpegThumbnailSize(&length), eErrNone);
    EditRecord(exif, ERecord::eMain, [](uint8_t* r) {
        auto* main = reinterpret_cast<SExifMain*>(r);
        main->JpegThumbnailImage.bPresent = 1;
        main->JpegThumbnailImage.nCount = 0x1234;  // the file offset, as the parser keeps it
    });
    std::vector<uint8_t> out(100, 0xEE);
    unsigned char* p = out.data();
    EXPECT_EQ(exif.GetJpegThumbnailImage(p), k102);
    EXPECT_EQ(out[0], 0xEE);
}

TEST_F(ExifAccessors, WindowsTagsNeedABlockAndACount) {
    CExif exif;
    const std::vector<uint8_t> utf16 = {'T', 0, 'i', 0, 0x00, 0x4E, 0, 0};  // "Ti" and U+4E00
    StoreVarDirectly(exif, FindVar("WinXpTitle"), utf16);
    QmmHandle block;
    uint32_t count = 0;
    ASSERT_EQ(exif.GetWinXpTitle(block, count), eErrNone);
    // Counts bytes, not characters: three UTF-16 units and the terminating zero make 4 times 2.
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(BlockBytes(block), utf16);

    // Flag and block stay in place, so the zero count by itself has to make the field unreadable.
    EditRecord(exif, ERecord::eMain, [](uint8_t* r) { reinterpret_cast<SExifMain*>(r)->WinXpTitle.nCount = 0; });
    EXPECT_EQ(exif.GetWinXpTitle(block, count), k102);
    EditRecord(exif, ERecord::eMain, [](uint8_t* r) {
        auto* main = reinterpret_cast<SExifMain*>(r);
        main->WinXpAuthor.bPresent = 1;
        main->WinXpAuthor.nCount = 4;  // present, but no block
    });
    EXPECT_EQ(exif.GetWinXpAuthor(block, count), k102);
}

TEST_F(ExifAccessors, DeviceSettingDescriptionIsReadOutWithinTheCallersCapacity) {
    CExif exif;
    unsigned char buffer[16];
    unsigned char* data = buffer;
    uint32_t count = 5;
    // Despite its name the call copies the stored bytes out to `data`. With nothing stored it
    // gives 102 and leaves the count alone.
    EXPECT_EQ(exif.PutDeviceSettingDescription(data, count), k102);
    EXPECT_EQ(count, 5u);

    const std::vector<uint8_t> stored = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    StoreVarDirectly(exif, FindVar("DeviceSettingDescription"), stored);
    // Null pointer: the size only.
    unsigned char* none = nullptr;
    count = 0;
    ASSERT_EQ(exif.PutDeviceSettingDescription(none, count), eErrNone);
    EXPECT_EQ(count, 10u);
    // Capacity 4: four bytes copied, the size needed reported.
    std::memset(buffer, 0xEE, sizeof buffer);
    count = 4;
    // `count` works both ways: the caller's capacity goes in and the full stored size comes out.
    // Here 4 goes in, 4 bytes are copied and 10 comes back, so it has to be set again before each
    // call.
    ASSERT_EQ(exif.PutDeviceSettingDescription(data, count), eErrNone);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(std::memcmp(buffer, stored.data(), 4), 0);
    for (size_t i = 4; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xEE) << "written past the capacity";
    // Capacity 0: nothing copied.
    std::memset(buffer, 0xEE, sizeof buffer);
    count = 0;
    ASSERT_EQ(exif.PutDeviceSettingDescription(data, count), eErrNone);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(buffer[0], 0xEE);
    // Enough room: all of it.
    count = sizeof buffer;
    // The capacity of 16 is more than needed: 10 bytes are copied and the eleventh keeps its
    // marker.
    ASSERT_EQ(exif.PutDeviceSettingDescription(data, count), eErrNone);
    EXPECT_EQ(std::memcmp(buffer, stored.data(), 10), 0);
    EXPECT_EQ(buffer[10], 0xEE);
}

TEST_F(ExifAccessors, UserCommentIsStoredAsUnicodeWithItsPrefix) {
    CExif exif;
    unsigned char abc[] = "abc";
    unsigned char* text = abc;
    ASSERT_EQ(exif.PutUserComments(text, 3), eErrNone);
    QmmHandle block;
    uint32_t count = 0;
    ASSERT_EQ(exif.GetUserComments(block, count), eErrNone);
    const std::vector<uint8_t> expected = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'a', 0, 'b', 0, 'c', 0};
    // The prefix takes 8 bytes and the three characters 2 bytes each: 8 + 3 * 2 = 14.
    EXPECT_EQ(count, 14u);
    EXPECT_EQ(BlockBytes(block), expected);

    // Room for five characters: the block has 18 bytes, the last four zero.
    ASSERT_EQ(exif.PutUserComments(text, 5), eErrNone);
    ASSERT_EQ(exif.GetUserComments(block, count), eErrNone);
    std::vector<uint8_t> five = expected;
    five.insert(five.end(), 4, 0);
    // The count sets the block size, 8 + 5 * 2 = 18. The array holds just "abc" and its zero, so
    // the conversion has to end at that zero and not read a fifth character.
    EXPECT_EQ(count, 18u);
    EXPECT_EQ(BlockBytes(block), five);

    // Fewer characters than the text: it is cut.
    ASSERT_EQ(exif.PutUserComments(text, 2), eErrNone);
    ASSERT_EQ(exif.GetUserComments(block, count), eErrNone);
    // 8 + 2 * 2 = 12, so "ab" is kept with no terminating zero after it.
    EXPECT_EQ(count, 12u);

    // A null text or a count of 0 removes the tag.
    unsigned char* none = nullptr;
    ASSERT_EQ(exif.PutUserComments(none, 3), eErrNone);
    EXPECT_EQ(exif.GetUserComments(block, count), k102);
}

// Switches the character conversion to UTF-8 for one test.
class Utf8Locale {
public:
    // The old name is copied into a string before the second call, because setlocale may overwrite
    // the text it returned earlier. A null result, meaning the locale is not available, turns into
    // false.
    Utf8Locale() : m_previous(std::setlocale(LC_CTYPE, nullptr)) { m_ok = std::setlocale(LC_CTYPE, "C.UTF-8"); }
    ~Utf8Locale() { std::setlocale(LC_CTYPE, m_previous.c_str()); }
    bool Ok() const { return m_ok; }

private:
    std::string m_previous;
    bool m_ok = false;
};

TEST_F(ExifAccessors, UserCommentConvertsTheLocalesMultibyteText) {
    Utf8Locale utf8;
    if (!utf8.Ok()) GTEST_SKIP() << "no C.UTF-8 locale";
    CExif exif;
    // "é" and U+1F600 (two UTF-16 units).
    unsigned char text[] = "\xC3\xA9\xF0\x9F\x98\x80";
    unsigned char* p = text;
    // The 3 counts UTF-16 units, not the 6 bytes of the text: one unit for the first character and
    // a surrogate pair for the second.
    ASSERT_EQ(exif.PutUserComments(p, 3), eErrNone);
    QmmHandle block;
    uint32_t count = 0;
    ASSERT_EQ(exif.GetUserComments(block, count), eErrNone);
    // U+1F600 becomes the units D83D and DE00, each stored low byte first: 3D D8 00 DE.
    const std::vector<uint8_t> expected = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(BlockBytes(block), expected);

    // Room for two units: the pair is not split, the second unit stays zero.
    ASSERT_EQ(exif.PutUserComments(p, 2), eErrNone);
    ASSERT_EQ(exif.GetUserComments(block, count), eErrNone);
    // Still 12 bytes, 8 + 2 * 2. Half a pair would not be valid text, so the last unit is left
    // zero.
    const std::vector<uint8_t> cut = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 0xE9, 0, 0, 0};
    EXPECT_EQ(BlockBytes(block), cut);

    // An invalid sequence stores nothing and says so.
    unsigned char bad[] = "a\xFF";
    unsigned char* b = bad;
    EXPECT_EQ(exif.PutUserComments(b, 2), eErrInvalidParameter);
    // The comment stored by the call before is gone too: a failed conversion leaves the tag
    // absent, not at its old value.
    EXPECT_EQ(exif.GetUserComments(block, count), k102);
}

// ---- failures ----

TEST_F(ExifAccessors, RecordsThatCannotBeCreatedGive102) {
    const uint32_t v = 1;
    {
        CExif exif;
        // The argument says which of the coming allocations fails, counted from 1. An empty object
        // allocates its main record first.
        qmm_test::FailAllocationAfter(1);  // the main record
        EXPECT_EQ(exif.PutImageWidth(&v), k102);
        EXPECT_EQ(CExifAccess::Tree(exif), QMM_NULL);
    }
    {
        CExif exif;
        qmm_test::FailAllocationAfter(2);  // the Exif record, after the main record
        EXPECT_EQ(exif.PutPixelWidth(&v), k102);
        EXPECT_NE(CExifAccess::Tree(exif), QMM_NULL) << "the main record created on the way stays";
        EXPECT_EQ(RecordBlock(CExifAccess::Tree(exif), ERecord::eSub), nullptr);
    }
    {
        CExif exif;
        // The GPS record hangs directly below the main record, so it is the second allocation,
        // like the Exif record.
        qmm_test::FailAllocationAfter(2);
        EXPECT_EQ(exif.PutGPSDifferential(reinterpret_cast<const uint16_t*>(&v)), k102);
        EXPECT_EQ(RecordBlock(CExifAccess::Tree(exif), ERecord::eGPS), nullptr);
    }
    {
        CExif exif;
        // Main record, Exif record, interoperability record: the third allocation is the one that
        // fails, and the two before it stay in the tree.
        qmm_test::FailAllocationAfter(3);  // the interoperability record
        EXPECT_EQ(exif.PutIORelatedImageWidth(&v), k102);
        EXPECT_NE(RecordBlock(CExifAccess::Tree(exif), ERecord::eSub), nullptr);
        EXPECT_EQ(RecordBlock(CExifAccess::Tree(exif), ERecord::eInterOp), nullptr);
    }
}

TEST_F(ExifAccessors, BlocksThatCannotBeAllocatedGive102) {
    CExif exif;
    unsigned char bytes[] = "0123456789";
    unsigned char* p = bytes;
    // These two puts also create the main and Exif records. From here on the next allocation is
    // the data block itself, so FailAllocationAfter(1) hits the block and not a record.
    ASSERT_EQ(exif.PutOECF(p, 10), eErrNone);
    ASSERT_EQ(exif.PutMake(p, 10), eErrNone);

    // Setter: the old bytes are released, the field ends absent.
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(exif.PutOECF(p, 4), k102);
    QmmHandle block;
    uint32_t count = 0;
    // The ten bytes stored earlier cannot be read any more either: the failed put did not keep the
    // old value.
    EXPECT_EQ(exif.GetOECF(block, count), k102);
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(exif.PutUserComments(p, 4), k102);
    EXPECT_EQ(exif.GetUserComments(block, count), k102);

    // Getter: the count is set, the caller's handle ends empty.
    block = _QMM_AllocEX(1, true, eQmmMethodZeroed, QMM_HERE);
    ASSERT_NE(block, QMM_NULL);
    // Reset to 0 so that the 10 seen after the failed getter must have come from that call.
    count = 0;
    qmm_test::FailAllocationAfter(1);
    EXPECT_EQ(exif.GetMake(block, count), k102);
    // The getter reports the stored count although it could not deliver the block, so a caller
    // must go by the result code and not by the count.
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(block, QMM_NULL);
}

TEST_F(ExifAccessors, ADeadRecordBlockEndsTheAccessorWith102) {
    CExif exif;
    const unsigned char version[4] = {'0', '2', '3', '0'};
    ASSERT_EQ(exif.PutExifVersion(version), eErrNone);
    ASSERT_EQ(exif.PutGPSVersion(version), eErrNone);
    // Another owner frees the Exif and GPS records under the tree: their locks now fail.
    for (ERecord kind : {ERecord::eSub, ERecord::eGPS}) {
        // The alias refers to the same block as the link in the main record. Freeing through it
        // leaves that link in place, now pointing to a block whose contents are gone.
        QmmHandle alias(RecordBlock(CExifAccess::Tree(exif), kind));
        _QMM_GlobalFree(alias, QMM_HERE);
    }
    unsigned char out[4] = {};
    EXPECT_EQ(exif.GetExifVersion(out), k102);
    // The setter fails as well: a dead record behind an existing link is not replaced by a new
    // one.
    EXPECT_EQ(exif.PutExifVersion(version), k102);
    EXPECT_EQ(exif.GetGPSVersion(out), k102);
    EXPECT_EQ(exif.PutGPSVersion(version), k102);
    QmmHandle block;
    uint32_t count = 0;
    EXPECT_EQ(exif.GetSubSecTime(block, count), k102);
    CString text = "kept";
    // Gives 102 like the other getters and leaves the caller's string as it was.
    EXPECT_EQ(exif.GetColorSpaceString(text), k102);
    EXPECT_EQ(text, "kept");
    // The object can still be freed.
}

TEST_F(ExifAccessors, AHandleThatIsNoRecordIsNeverRead) {
    // A block too small for a main record, handed in as a tree.
    QmmHandle small = _QMM_AllocEX(16, true, eQmmMethodZeroed, QMM_HERE);
    CExif exif(small);
    // The object takes over the handle, so the caller's variable is empty afterwards even though
    // the block is no usable record.
    EXPECT_EQ(small, QMM_NULL);
    uint32_t width = 0;
    // The 16-byte block is smaller than an SExifMain, so the getter has to answer 102 and not read
    // the field beyond its end.
    EXPECT_EQ(exif.GetImageWidth(&width), k102);
}

}  // namespace
