// Shared by the Exif parser and serialiser tests: a builder of TIFF blocks
// laid out as TIFF writers lay them out, a canonical dump of a tree (record
// bytes with the handles blanked, then the bytes of every value block), and
// a maker of trees that fill every field the serialiser writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "metadata/ExifLocks.h"
#include "metadata/ExifRecords.h"
#include "metadata/ExifTree.h"
#include "metadata/exifRead.h"
#include "metadata/exifWrite.h"
#include "metadata/tests/ExifTestSupport.h"

namespace exif_test {

// ---- TIFF blocks made by hand ----

class CTiffBuilder {
public:
    // The byte order is fixed here for the whole block. The value helpers encode with it at the
    // moment they are called, so values must come from a builder of the same order as the one they
    // are added to.
    explicit CTiffBuilder(bool bigEndian) : m_bBig(bigEndian) {}

    // Returns an index, not a position; the other calls name an IFD by it. IFDs are laid out in
    // the order they are made, and the header points at the first, so the first call makes IFD0.
    int Ifd() {
        m_ifds.emplace_back();
        return int(m_ifds.size()) - 1;
    }
    // An entry with its value bytes (made by the helpers below, in the block's byte order).
    void Entry(int ifd, uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> value) {
        // The count is stored as given and never compared with the number of value bytes, so a
        // test can make entries that contradict themselves. Entries keep the order of the calls;
        // nothing sorts them by tag.
        m_ifds[size_t(ifd)].entries.push_back({tag, type, count, std::move(value), -1, false, 0});
    }
    // An entry whose value field holds `raw` as it stands (an offset made by hand).
    void Raw(int ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t raw) {
        // Value bytes stay empty, so Build reserves no data area for this entry, even when type
        // and count call for one.
        m_ifds[size_t(ifd)].entries.push_back({tag, type, count, {}, -1, true, raw});
    }
    // A LONG entry holding the offset of another IFD.
    void Pointer(int ifd, uint16_t tag, int target, uint16_t type = 4) {
        // The target is kept as an index and turned into an offset only in Build, so it may name
        // an IFD that is made later. It must exist by the time Build runs.
        m_ifds[size_t(ifd)].entries.push_back({tag, type, 1, {}, target, false, 0});
    }
    // The target may be an earlier IFD or the IFD itself, which gives a chain that loops. A second
    // call replaces the first, and an IFD without a call ends the chain.
    void Next(int ifd, int target) { m_ifds[size_t(ifd)].next = target; }

    std::vector<uint8_t> Shorts(std::initializer_list<uint16_t> values) const {
        std::vector<uint8_t> out;
        for (uint16_t v : values) Put(out, v, 2);
        return out;
    }
    std::vector<uint8_t> Longs(std::initializer_list<uint32_t> values) const {
        std::vector<uint8_t> out;
        for (uint32_t v : values) Put(out, v, 4);
        return out;
    }
    // Each pair is written numerator first, eight bytes in all. Signed values go in as their two's
    // complement bit patterns.
    std::vector<uint8_t> Rationals(std::initializer_list<std::pair<uint32_t, uint32_t>> values) const {
        std::vector<uint8_t> out;
        for (auto [n, d] : values) {
            Put(out, n, 4);
            Put(out, d, 4);
        }
        return out;
    }
    // Adds no terminating zero: a test that wants one puts it into the string and counts it in the
    // entry. Needs no byte order, hence static.
    static std::vector<uint8_t> Text(const std::string& text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    // Gives tests what they need to find and patch bytes after the build: entry i of IFD k starts
    // at ifdPos[k] + 2 + 12 * i.
    struct SBuilt {
        std::vector<uint8_t> bytes;
        std::vector<size_t> ifdPos;  // position of each IFD in `bytes`
        size_t base;                 // where offsets count from
    };

    // The bare form: offsets from the TIFF header. The Exif-led form: the six
    // lead bytes first, offsets from IFD0. `firstByte` overrides the header's
    // byte-order mark for tests of odd headers.
    SBuilt Build(bool exifLed, const char* mark = nullptr, uint16_t magic = 42) const {
        SBuilt b;
        const size_t header = exifLed ? 6 : 0;
        // IFD0 follows the eight header bytes directly: position 8 in the bare form, 14 in the
        // Exif-led form.
        const size_t first = header + 8;
        b.base = exifLed ? first : header;
        size_t pos = first;
        std::vector<size_t> dataPos;
        // First pass: fixes the position of each IFD before anything is written, because pointers
        // and next links may refer forward. In the bare form, an IFD with two entries, one of them
        // a 5-byte text, starts at 8 and its table takes 2 + 24 + 4 = 30 bytes. The text lies at
        // 38, is padded to 6 bytes, and the next IFD starts at 44.
        for (const auto& ifd : m_ifds) {
            b.ifdPos.push_back(pos);
            pos += 2 + 12 * ifd.entries.size() + 4;
            // Reserves room only for values that do not fit the four-byte field, each rounded up
            // to an even length. The same choice is made again when the entries are written; if
            // the two differed, data would run into the next IFD.
            for (const auto& e : ifd.entries)
                if (!e.raw && e.target < 0 && e.value.size() > 4) pos += e.value.size() + (e.value.size() & 1);
        }
        // Zero fill supplies the padding byte after values of odd length.
        b.bytes.assign(pos, 0);
        if (exifLed) std::memcpy(b.bytes.data(), "Exif\0\0", 6);
        std::vector<uint8_t> head;
        // An override changes only the two mark bytes. All numbers, the magic number included, are
        // still written in the builder's own order.
        const char* m = mark ? mark : (m_bBig ? "MM" : "II");
        head.push_back(uint8_t(m[0]));
        head.push_back(uint8_t(m[1]));
        Put(head, magic, 2);
        // Counts from the header and not from `base`, so it is 8 in both forms. Only the offsets
        // inside the IFDs use `base`.
        Put(head, uint32_t(first - header), 4);
        std::memcpy(b.bytes.data() + header, head.data(), 8);
        // Second pass: writes each IFD at the position found above, with its long values directly
        // behind its table.
        for (size_t i = 0; i < m_ifds.size(); ++i) {
            const auto& ifd = m_ifds[i];
            size_t at = b.ifdPos[i];
            size_t data = at + 2 + 12 * ifd.entries.size() + 4;
            std::vector<uint8_t> out;
            Put(out, uint16_t(ifd.entries.size()), 2);
            std::vector<std::pair<size_t, std::vector<uint8_t>>> values;
            for (const auto& e : ifd.entries) {
                Put(out, e.tag, 2);
                Put(out, e.type, 2);
                Put(out, e.count, 4);
                // The order of these tests sets the precedence: a raw value first, then a pointer,
                // then value bytes. The room reserved in the first pass depends on the same
                // precedence.
                if (e.raw) {
                    Put(out, e.rawValue, 4);
                } else if (e.target >= 0) {
                    // In the Exif-led form a pointer to IFD0 comes out as 0, since offsets there
                    // start at IFD0 itself.
                    Put(out, uint32_t(b.ifdPos[size_t(e.target)] - b.base), 4);
                } else if (e.value.size() <= 4) {
                    std::vector<uint8_t> v = e.value;
                    // Short values stand at the start of the field in both byte orders, with zeros
                    // after them: one big-endian SHORT 1 becomes 00 01 00 00.
                    v.resize(4, 0);
                    out.insert(out.end(), v.begin(), v.end());
                } else {
                    Put(out, uint32_t(data - b.base), 4);
                    values.push_back({data, e.value});
                    // Steps past the value and its padding byte, if any, exactly as the first pass
                    // did: 5 bytes move `data` on by 6.
                    data += e.value.size() + (e.value.size() & 1);
                }
            }
            // Zero marks the end of the chain. In the Exif-led form a link back to IFD0 also gives
            // 0, so it cannot be told from an end; a loop through IFD0 needs the bare form.
            Put(out, ifd.next >= 0 ? uint32_t(b.ifdPos[size_t(ifd.next)] - b.base) : 0u, 4);
            std::memcpy(b.bytes.data() + at, out.data(), out.size());
            for (const auto& [p, v] : values) std::memcpy(b.bytes.data() + p, v.data(), v.size());
        }
        return b;
    }

    // Appends the low `bytes` bytes of v. For 0x0102 in two bytes, the big-endian shifts are 8
    // then 0, giving 01 02; the little-endian shifts are 0 then 8, giving 02 01.
    void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) const {
        for (int i = 0; i < bytes; ++i) {
            const int shift = m_bBig ? 8 * (bytes - 1 - i) : 8 * i;
            out.push_back(uint8_t(v >> shift));
        }
    }

private:
    // Filled by position in Entry, Raw and Pointer, so the order of the fields must match those
    // three calls.
    struct SEntryDef {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> value;
        // Index of the IFD pointed at, or -1 when the entry is not a pointer.
        int target;
        bool raw;
        uint32_t rawValue;
    };
    struct SIfdDef {
        std::vector<SEntryDef> entries;
        int next = -1;
    };
    bool m_bBig;
    std::vector<SIfdDef> m_ifds;
};

// Parses bytes as a block of the memory manager.
inline QmmHandle ParseBytes(const std::vector<uint8_t>& bytes, bool exifLed) {
    QmmHandle block = BlockWith(bytes);
    QmmHandle tree;
    // A failed parse is recorded without ending the test, and the handle is returned as the parser
    // left it.
    EXPECT_EQ(ParseExifBlock(block, tree, exifLed).GetCode(), eErrNone);
    return tree;
}

// Seeds of the libFuzzer target: the block and a last byte whose low bit chooses the form.
inline void WriteFuzzSeed(const std::string& name, std::vector<uint8_t> block, bool exifLed) {
    const std::filesystem::path dir = std::filesystem::path(KFF_SOURCE_DIR) / "build/fuzz-corpus/exif_parse";
    // A directory that cannot be made does not throw, and a failed write goes unreported, so
    // writing seeds cannot fail the test that calls this.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    // Works on a by-value copy, so the caller's block does not gain the extra byte.
    block.push_back(exifLed ? 1 : 0);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(block.data()),
                                                       std::streamsize(block.size()));
}

inline std::vector<uint8_t> WriteBytesOf(QmmHandle& tree, bool bigEndian) {
    QmmHandle out;
    uint32_t size = 0;
    EXPECT_EQ(WriteExifBlock(out, tree, size, bigEndian).GetCode(), eErrNone);
    // Without an output block the result is empty, and the comparison of the reported size with
    // the block's real size is skipped.
    if (!out) return {};
    std::vector<uint8_t> bytes = BlockBytes(out);
    EXPECT_EQ(bytes.size(), size);
    return bytes;
}

// ---- records as bytes ----

template <class R>
R* Rec(IBinAccessor* block) {
    // Direct access to a test's own record: valid while no lock moves the block
    // (the tests leave moving locks off).
    CLockedBlock lock(block);
    // Null when the lock fails or the block is smaller than the record. The makers below
    // dereference the result at once, so they must allocate the full size first. The returned
    // pointer outlives the lock taken here.
    return lock && lock.Size() >= sizeof(R) ? reinterpret_cast<R*>(lock.Data()) : nullptr;
}

enum class EKind { eMain, eSub, eGPS, eInterOp, eThumbRes, eMakerNote };

// Locates an SExifVarField inside a record. The field counts elements, so the element size is
// needed to turn its count into bytes.
struct SVarDef {
    size_t offset;
    size_t elementSize;
};
// Locates a handle to another record and says which layout to use for it, since the block itself
// carries no type that the dump reads.
struct SLinkDef {
    size_t offset;
    EKind kind;
};
struct SKindDef {
    const char* name;
    size_t size;
    std::vector<SLinkDef> links;
    std::vector<SVarDef> vars;
};

#define KFF_VAR(R, f, e) SVarDef{offsetof(R, f), e}
#define KFF_LINK(R, f, k) SLinkDef{offsetof(R, f), k}

// Describes the layouts that DumpRecord walks. A handle added to a record must be listed here:
// left out, its pointer value stays in the dumped bytes, two equal trees dump differently, and the
// data behind it is never compared. The order of links and vars sets the order of the dump lines.
inline const SKindDef& KindDef(EKind kind) {
    // Function-local statics are built on first use and live to the end of the program, so the
    // returned references stay valid. The element sizes follow how each field counts: strip
    // offsets by 4 bytes, the transfer function by 2, texts by 1.
    static const SKindDef kMain = {
        "main",
        sizeof(SExifMain),
        {KFF_LINK(SExifMain, hExifSub, EKind::eSub), KFF_LINK(SExifMain, hGPS, EKind::eGPS),
         KFF_LINK(SExifMain, hThumbRes, EKind::eThumbRes), KFF_LINK(SExifMain, hNext, EKind::eMain)},
        {KFF_VAR(SExifMain, StripOffsets, 4), KFF_VAR(SExifMain, StripByteCounts, 4),
         KFF_VAR(SExifMain, JpegThumbnailImage, 1), KFF_VAR(SExifMain, TransferFunction, 2),
         KFF_VAR(SExifMain, Description, 1), KFF_VAR(SExifMain, Make, 1), KFF_VAR(SExifMain, Model, 1),
         KFF_VAR(SExifMain, Software, 1), KFF_VAR(SExifMain, Artist, 1), KFF_VAR(SExifMain, Copyright, 1),
         KFF_VAR(SExifMain, WinXpAuthor, 1), KFF_VAR(SExifMain, WinXpComments, 1),
         KFF_VAR(SExifMain, WinXpKeywords, 1), KFF_VAR(SExifMain, WinXpSubject, 1),
         KFF_VAR(SExifMain, WinXpTitle, 1)}};
    static const SKindDef kSub = {
        "exif",
        sizeof(SExifSub),
        {KFF_LINK(SExifSub, hInterOp, EKind::eInterOp), KFF_LINK(SExifSub, hMakerNote, EKind::eMakerNote),
         KFF_LINK(SExifSub, hNext, EKind::eSub)},
        {KFF_VAR(SExifSub, MakerNote, 1), KFF_VAR(SExifSub, UserComments, 1), KFF_VAR(SExifSub, SubSecTime, 1),
         KFF_VAR(SExifSub, SubSecTimeOriginal, 1), KFF_VAR(SExifSub, SubSecTimeDigitized, 1),
         KFF_VAR(SExifSub, SpectralSensitivity, 1), KFF_VAR(SExifSub, ISOSpeedRatings, 2),
         KFF_VAR(SExifSub, OECF, 1), KFF_VAR(SExifSub, SubjectArea, 2),
         KFF_VAR(SExifSub, SpatialFrequencyResponse, 1), KFF_VAR(SExifSub, CFAPattern, 1),
         KFF_VAR(SExifSub, DeviceSettingDescription, 1)}};
    static const SKindDef kGPS = {
        "gps",
        sizeof(SExifGPS),
        {KFF_LINK(SExifGPS, hNext, EKind::eGPS)},
        {KFF_VAR(SExifGPS, GPSSatellites, 1), KFF_VAR(SExifGPS, GPSMapDatum, 1),
         KFF_VAR(SExifGPS, GPSProcessingMethod, 1), KFF_VAR(SExifGPS, GPSAreaInformation, 1)}};
    static const SKindDef kInterOp = {"interop",
                                      sizeof(SExifInterOp),
                                      {KFF_LINK(SExifInterOp, hNext, EKind::eInterOp)},
                                      {KFF_VAR(SExifInterOp, IORelatedImageFileFormat, 1)}};
    static const SKindDef kThumbRes = {"thumbres", sizeof(SExifThumbRes), {}, {}};
    // The array of items is neither a link nor a counted field of this kind, so it is missing from
    // both lists and DumpRecord treats it separately.
    static const SKindDef kMakerNote = {
        "makernote",
        sizeof(SExifMakerNote),
        {},
        {KFF_VAR(SExifMakerNote, MakerNotePrefix, 1), KFF_VAR(SExifMakerNote, MakerNoteData, 1)}};
    switch (kind) {
        case EKind::eMain: return kMain;
        case EKind::eSub: return kSub;
        case EKind::eGPS: return kGPS;
        case EKind::eInterOp: return kInterOp;
        case EKind::eThumbRes: return kThumbRes;
        // With no default label, a compiler can warn when a new kind is not handled. This case
        // falls out to the final return, so the function returns on each path.
        case EKind::eMakerNote: break;
    }
    return kMakerNote;
}

#undef KFF_VAR
#undef KFF_LINK

inline void AppendHex(std::string& out, const uint8_t* p, size_t n) {
    char hex[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", p[i]);
        out += hex;
    }
}

// Handles are addresses that change from run to run, so they are zeroed before printing. The
// caller makes sure that the offset lies inside the bytes.
inline void BlankHandle(std::vector<uint8_t>& bytes, size_t offset) {
    std::memset(bytes.data() + offset, 0, sizeof(IBinAccessor*));
}

// One line per record and per value block, in a fixed walk order; handles are blanked.
inline void DumpRecord(IBinAccessor* block, EKind kind, const std::string& path, std::string& out) {
    // Ends the recursion at an unset link, and makes the dump of an empty tree an empty string.
    if (!block) return;
    const SKindDef& def = KindDef(kind);
    std::vector<uint8_t> bytes = BlockBytes(block);
    // Checked before any offset is used, because the offsets of the layout are valid only in a
    // full record. A short block leaves a line in the dump, so it still shows up as a difference.
    if (bytes.size() < def.size) {
        out += path + ": short block\n";
        return;
    }
    // Cuts bytes beyond the record, so a block larger than its record dumps the same as an exact
    // one.
    bytes.resize(def.size);
    for (const auto& link : def.links) BlankHandle(bytes, link.offset);
    // Only the handle is blanked; the count and the presence flag of the field stay in the record
    // line and are compared.
    for (const auto& var : def.vars) BlankHandle(bytes, var.offset + offsetof(SExifVarField, hData));
    std::vector<IBinAccessor*> items;
    uint16_t nItems = 0;
    if (kind == EKind::eMakerNote) {
        BlankHandle(bytes, offsetof(SExifMakerNote, hItems));
        // Cannot be null here, since the size of the block was checked above.
        SExifMakerNote* note = Rec<SExifMakerNote>(block);
        nItems = note->nItems;
        items.push_back(note->hItems);
    }
    out += path + ": ";
    AppendHex(out, bytes.data(), bytes.size());
    out += "\n";
    for (const auto& var : def.vars) {
        SExifVarField field;
        // Reads the field from the block again, because the handle in `bytes` is already blanked.
        std::memcpy(&field, BlockBytes(block).data() + var.offset, sizeof field);
        if (!field.hData) continue;
        std::vector<uint8_t> data = BlockBytes(field.hData);
        // Prints the counted part only: a count of 3 with 2-byte elements gives 6 bytes, whatever
        // follows in the block. A block shorter than its count is printed whole, without reading
        // past its end.
        data.resize(std::min(data.size(), size_t(field.nCount) * var.elementSize));
        out += path + "+" + std::to_string(var.offset) + ": ";
        AppendHex(out, data.data(), data.size());
        out += "\n";
    }
    if (kind == EKind::eMakerNote && items[0]) {
        std::vector<uint8_t> array = BlockBytes(items[0]);
        // Bounded by both the item count and the size of the array, so a count too large for the
        // array cannot lead past its end.
        for (size_t i = 0; i < nItems && (i + 1) * sizeof(SExifMakerNoteEntry) <= array.size(); ++i) {
            SExifMakerNoteEntry item;
            std::memcpy(&item, array.data() + i * sizeof item, sizeof item);
            // A separate copy for printing: its handle is blanked while `item` keeps the real one
            // for reaching the data.
            std::vector<uint8_t> entry(array.data() + i * sizeof item, array.data() + (i + 1) * sizeof item);
            BlankHandle(entry, offsetof(SExifMakerNoteEntry, hData));
            out += path + " item " + std::to_string(i) + ": ";
            AppendHex(out, entry.data(), entry.size());
            if (item.hData) {
                out += " = ";
                std::vector<uint8_t> data = BlockBytes(item.hData);
                AppendHex(out, data.data(), data.size());
            }
            out += "\n";
        }
    }
    // The path grows with each step, for example main/exif/interop, and main/main for the next
    // record in the chain. The walk stops only at unset links, so the tree must not contain a
    // loop.
    for (const auto& link : def.links) {
        IBinAccessor* next;
        std::memcpy(&next, BlockBytes(block).data() + link.offset, sizeof next);
        DumpRecord(next, link.kind, path + "/" + KindDef(link.kind).name, out);
    }
}

// Two trees with the same contents give the same string even though their blocks lie at different
// addresses, so tests can compare trees as text.
inline std::string DumpTree(const QmmHandle& tree) {
    std::string out;
    DumpRecord(tree.Get(), EKind::eMain, "main", out);
    return out;
}

// ---- trees made in the tests ----

inline QmmHandle NewRecord(size_t size) { return _QMM_AllocEX(size, true, eQmmMethodZeroed, QMM_HERE); }

// Takes the record by value, so the handle returned by a maker such as MakeGPS() can be passed
// straight in.
inline void Link(IBinAccessor*& field, QmmHandle record) { exif_detail::StoreHandle(field, record); }

// The count is in elements, not bytes: five SHORT values are 10 bytes with a count of 5. Caller
// and element size must agree, as nothing here checks it.
inline void SetVar(SExifVarField& field, std::vector<uint8_t> bytes, uint32_t count) {
    QmmHandle block = BlockWith(bytes);
    exif_detail::StoreHandle(field.hData, block);
    field.nCount = count;
    field.bPresent = 1;
}

// A tree filled with values from `rng`: every field the serialiser writes,
// nothing it leaves out, in one record of every kind. `makerNoteKind` 0 gives
// a maker note of plain bytes, 1 one of items, 2 prefix bytes and items.
class CTreeMaker {
public:
    // The same seed and the same calls rebuild the same tree, so a failing case can be repeated
    // from its seed.
    explicit CTreeMaker(uint32_t seed) : m_rng(seed) {}

    QmmHandle Make(uint32_t makerNoteKind) {
        QmmHandle main = NewRecord(sizeof(SExifMain));
        {
            SExifMain& r = *Rec<SExifMain>(main);
            // The comma operator evaluates left to right, so the random draws happen in the
            // written order. Reordering these calls changes the tree that a seed gives.
            Fixed(r.ImageWidth), Fixed(r.ImageHeight), Fixed(r.BitsPerSample), Fixed(r.Compression);
            Fixed(r.PhotometricInterpretation), Fixed(r.Orientation), Fixed(r.SamplesPerPixel);
            Fixed(r.PlanarConfiguration), Fixed(r.XResolution), Fixed(r.YResolution), Fixed(r.ResolutionUnit);
            Fixed(r.RowsPerStrip), Fixed(r.WhitePoint), Fixed(r.PrimaryChromaticities);
            Fixed(r.YCbCrCoefficients), Fixed(r.YCbCrSubSampling), Fixed(r.YCbCrPositioning);
            Fixed(r.ReferenceBlackWhite), Fixed(r.DateTime);
            // The three counts are drawn separately, so the numbers of strip offsets and strip
            // byte counts may differ. JpegThumbnailImage, hThumbRes and hNext are not set and stay
            // zero from the allocation.
            Var(r.StripOffsets, 4), Var(r.StripByteCounts, 4), Var(r.TransferFunction, 2);
            for (SExifVarField* f : {&r.Description, &r.Make, &r.Model, &r.Software, &r.Artist, &r.Copyright,
                                     &r.WinXpAuthor, &r.WinXpComments, &r.WinXpKeywords, &r.WinXpSubject,
                                     &r.WinXpTitle})
                Var(*f, 1);
            Link(r.hExifSub, MakeSub(makerNoteKind));
            Link(r.hGPS, MakeGPS());
        }
        return main;
    }

    QmmHandle MakeSub(uint32_t makerNoteKind) {
        QmmHandle sub = NewRecord(sizeof(SExifSub));
        SExifSub& r = *Rec<SExifSub>(sub);
        Fixed(r.ExifVersion), Fixed(r.FlashPixVersion), Fixed(r.ColorSpace), Fixed(r.ComponentsConfiguration);
        Fixed(r.CompressedBitsPerPixel), Fixed(r.PixelWidth), Fixed(r.PixelHeight), Fixed(r.RelatedSoundFile);
        Fixed(r.DateTimeOriginal), Fixed(r.DateTimeDigitized), Fixed(r.ExposureTime), Fixed(r.FNumber);
        Fixed(r.ExposureProgram), Fixed(r.ShutterSpeedValue), Fixed(r.ApertureValue), Fixed(r.BrightnessValue);
        Fixed(r.ExposureBiasValue), Fixed(r.MaxApertureValue), Fixed(r.SubjectDistance), Fixed(r.MeteringMode);
        Fixed(r.LightSource), Fixed(r.Flash), Fixed(r.FocalLength), Fixed(r.FlashEnergy), Fixed(r.FocalPlaneWidth);
        Fixed(r.FocalPlaneHeight), Fixed(r.FocalPlaneResolutionUnit), Fixed(r.SubjectLocation);
        Fixed(r.ExposureIndex), Fixed(r.SensingMethod), Fixed(r.FileSource), Fixed(r.SceneType);
        Fixed(r.CustomRendered), Fixed(r.ExposureMode), Fixed(r.WhiteBalance), Fixed(r.DigitalZoomRatio);
        Fixed(r.FocalLengthIn35mmFilm), Fixed(r.SceneCaptureType), Fixed(r.GainControl), Fixed(r.Contrast);
        Fixed(r.Saturation), Fixed(r.Sharpness), Fixed(r.SubjectDistanceRange), Fixed(r.ImageUniqueID);
        // The record's own MakerNote field is missing from this list and stays empty; the maker
        // note hangs on hMakerNote instead.
        for (SExifVarField* f : {&r.UserComments, &r.SubSecTime, &r.SubSecTimeOriginal, &r.SubSecTimeDigitized,
                                 &r.OECF, &r.SpatialFrequencyResponse, &r.CFAPattern, &r.DeviceSettingDescription})
            Var(*f, 1);
        Var(r.ISOSpeedRatings, 2), Var(r.SubjectArea, 2);
        QmmHandle interOp = NewRecord(sizeof(SExifInterOp));
        {
            SExifInterOp& io = *Rec<SExifInterOp>(interOp);
            Fixed(io.IOIndex), Fixed(io.IOVersion), Fixed(io.IORelatedImageWidth), Fixed(io.IORelatedImageHeight);
            Var(io.IORelatedImageFileFormat, 1);
        }
        Link(r.hInterOp, interOp);
        Link(r.hMakerNote, MakeMakerNote(makerNoteKind));
        return sub;
    }

    QmmHandle MakeGPS() {
        QmmHandle gps = NewRecord(sizeof(SExifGPS));
        SExifGPS& r = *Rec<SExifGPS>(gps);
        Fixed(r.GPSVersion), Fixed(r.GPSLatitudeRef), Fixed(r.GPSLatitude), Fixed(r.GPSLongitudeRef);
        Fixed(r.GPSLongitude), Fixed(r.GPSAltitudeRef), Fixed(r.GPSAltitude), Fixed(r.GPSTimeStamp);
        Fixed(r.GPSStatus), Fixed(r.GPSMeasureMode), Fixed(r.GPSDOP), Fixed(r.GPSSpeedRef), Fixed(r.GPSSpeed);
        Fixed(r.GPSTrackRef), Fixed(r.GPSTrack), Fixed(r.GPSImageDirectionRef), Fixed(r.GPSImageDirection);
        Fixed(r.GPSDestinationLatitudeRef), Fixed(r.GPSDestinationLatitude), Fixed(r.GPSDestinationLongitudeRef);
        Fixed(r.GPSDestinationLongitude), Fixed(r.GPSDestinationBearingRef), Fixed(r.GPSDestinationBearing);
        Fixed(r.GPSDestinationDistanceRef), Fixed(r.GPSDestinationDistance), Fixed(r.GPSDateStamp);
        Fixed(r.GPSDifferential);
        // The four texts of variable length get a block each; the fields above hold their values
        // inside the record.
        for (SExifVarField* f : {&r.GPSSatellites, &r.GPSMapDatum, &r.GPSProcessingMethod, &r.GPSAreaInformation})
            Var(*f, 1);
        return gps;
    }

    // One item of every TIFF type (rationals with one pair).
    QmmHandle MakeMakerNote(uint32_t kind) {
        QmmHandle note = _QMM_GlobalAlloc(GHND, sizeof(SExifMakerNote), QMM_HERE);
        SExifMakerNote& r = *Rec<SExifMakerNote>(note);
        // Marks the kind as present and stores it as the single value.
        r.MakerNoteKind = {1, {kind}};
        // Plain bytes only: the item handle and the item count stay zero.
        if (kind == 0) {
            Var(r.MakerNoteData, 1);
            return note;
        }
        if (kind >= 2) Var(r.MakerNotePrefix, 1);
        const uint32_t types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        const size_t count = std::size(types);
        QmmHandle items = _QMM_GlobalAlloc(GHND, count * sizeof(SExifMakerNoteEntry), QMM_HERE);
        auto* item = Rec<SExifMakerNoteEntry>(items);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t type = types[i];
            // Bytes per element of each type: 2 for the shorts, 4 for the longs, 8 for the
            // rationals, and 1 for the rest.
            const uint32_t size = type == 3 || type == 8   ? 2
                                  : type == 4 || type == 9 ? 4
                                  : type == 5 || type == 10 ? 8
                                                            : 1;
            // Rationals must not go through Length: no length in its table is a multiple of 8, so
            // its loop would never end.
            const uint32_t elements = size == 8 ? 1 : Length(size);
            // Copies the nine letters without a terminator and relies on the zeroed allocation for
            // whatever follows them.
            std::memcpy(item[i].szName, "UNDEFINED", 9);
            // Distinct, rising tags: 0x100, 0x107 and so on up to 0x13F for the tenth item.
            item[i].nTag = 0x100 + uint32_t(i) * 7;
            item[i].nType = type;
            item[i].nCount = elements;
            // Size in bytes, while nCount counts elements: three elements of type 4 give 12.
            item[i].nSize = elements * size;
            QmmHandle data = BlockWith(RandomBytes(m_rng, item[i].nSize));
            exif_detail::StoreHandle(item[i].hData, data);
        }
        exif_detail::StoreHandle(r.hItems, items);
        r.nItems = uint16_t(count);
        return note;
    }

private:
    // Marks the field present and fills each of its N values, so the presence flag and the data
    // always agree.
    template <class T, size_t N>
    void Fixed(TExifFixed<T, N>& field) {
        field.bPresent = 1;
        for (auto& v : field.value) {
            // A rational has two parts and needs two draws. The cast to each part's own type lets
            // one branch serve both signed and unsigned pairs.
            if constexpr (std::is_same_v<T, tagRational> || std::is_same_v<T, tagSRational>) {
                v.numerator = decltype(v.numerator)(m_rng());
                v.denominator = decltype(v.denominator)(m_rng());
            } else {
                // Keeps the low bits of the 32-bit draw when T is narrower.
                v = T(m_rng());
            }
        }
    }
    // Lengths that go inline and out of line, odd and even.
    uint32_t Length(uint32_t elementSize) {
        // Lengths up to 4 fit the value field of a TIFF entry; the longer ones need a data area.
        // The odd ones among those also exercise the padding.
        static const uint32_t kBytes[] = {1, 2, 3, 4, 5, 6, 9, 12, 31};
        // Draws again until the length divides evenly. Single bytes accept the whole table, 2-byte
        // elements 2, 4, 6 and 12, and 4-byte elements 4 and 12; a length of 12 with 4-byte
        // elements returns 3.
        for (;;) {
            const uint32_t bytes = kBytes[m_rng() % std::size(kBytes)];
            if (bytes % elementSize == 0) return bytes / elementSize;
        }
    }
    void Var(SExifVarField& field, uint32_t elementSize) {
        // Drawn in its own statement before the bytes, because the number of bytes depends on it.
        const uint32_t count = Length(elementSize);
        SetVar(field, RandomBytes(m_rng, size_t(count) * elementSize), count);
    }

    // One generator feeds all records of the tree, so an added or removed draw changes each value
    // drawn after it.
    std::mt19937 m_rng;
};

}  // namespace exif_test
