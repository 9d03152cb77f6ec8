// Framing of metafile bytes into records, bounded reads, and the DIBs inside records.
#include "platform/gdi/MetafileRecords.h"

#include <uemf.h>
#include <uemf_safe.h>
#include <uwmf.h>

#include <cstring>

#include "platform/limits/CheckedSize.h"

// The names callers use are libUEMF's record kinds.
static_assert(EMR_HEADER == U_EMR_HEADER && EMR_POLYGON == U_EMR_POLYGON && EMR_EOF == U_EMR_EOF);
static_assert(EMR_GDICOMMENT == U_EMR_COMMENT && EMR_EXTSELECTCLIPRGN == U_EMR_EXTSELECTCLIPRGN);
static_assert(EMR_STRETCHDIBITS == U_EMR_STRETCHDIBITS && EMR_EXTTEXTOUTW == U_EMR_EXTTEXTOUTW);
static_assert(EMR_POLYTEXTOUTW == U_EMR_POLYTEXTOUTW && EMR_GRADIENTFILL == U_EMR_GRADIENTFILL);
static_assert(EMR_MAX == U_EMR_MAX && EMR_CREATECOLORSPACEW == U_EMR_CREATECOLORSPACEW);
// libUEMF numbers its Windows metafile kinds by the low byte of the function word, so the high
// byte is masked off: META_POLYGON, 0x0324, matches on 0x24.
static_assert((META_POLYGON & 0xFF) == U_WMR_POLYGON && (META_STRETCHDIB & 0xFF) == U_WMR_STRETCHDIB);
static_assert((META_CREATEREGION & 0xFF) == U_WMR_CREATEREGION && (META_EXTTEXTOUT & 0xFF) == U_WMR_EXTTEXTOUT);
static_assert((META_SELECTCLIPREGION & 0xFF) == U_WMR_SELECTCLIPREGION && (META_EOF & 0xFF) == U_WMR_EOF);

// The codes stand in rising order, from META_EOF at 0x0000 to META_STRETCHDIB at 0x0F43. A new
// code goes in at its numeric place if that order is to hold; kMetaFunctionCount follows from the
// array's size.
const WORD kMetaFunctions[] = {
    META_EOF, META_SAVEDC, META_REALIZEPALETTE, META_SETPALENTRIES, META_CREATEPALETTE, META_SETBKMODE,
    META_SETMAPMODE, META_SETROP2, META_SETRELABS, META_SETPOLYFILLMODE, META_SETSTRETCHBLTMODE,
    META_SETTEXTCHAREXTRA, META_RESTOREDC, META_INVERTREGION, META_PAINTREGION, META_SELECTCLIPREGION,
    META_SELECTOBJECT, META_SETTEXTALIGN, META_RESIZEPALETTE, META_DIBCREATEPATTERNBRUSH, META_SETLAYOUT,
    META_DELETEOBJECT, META_CREATEPATTERNBRUSH, META_SETBKCOLOR, META_SETTEXTCOLOR, META_SETTEXTJUSTIFICATION,
    META_SETWINDOWORG, META_SETWINDOWEXT, META_SETVIEWPORTORG, META_SETVIEWPORTEXT, META_OFFSETWINDOWORG,
    META_OFFSETVIEWPORTORG, META_LINETO, META_MOVETO, META_OFFSETCLIPRGN, META_FILLREGION, META_SETMAPPERFLAGS,
    META_SELECTPALETTE, META_CREATEPENINDIRECT, META_CREATEFONTINDIRECT, META_CREATEBRUSHINDIRECT, META_POLYGON,
    META_POLYLINE, META_SCALEWINDOWEXT, META_SCALEVIEWPORTEXT, META_EXCLUDECLIPRECT, META_INTERSECTCLIPRECT,
    META_ELLIPSE, META_FLOODFILL, META_RECTANGLE, META_SETPIXEL, META_FRAMEREGION, META_ANIMATEPALETTE,
    META_TEXTOUT, META_POLYPOLYGON, META_EXTFLOODFILL, META_ROUNDRECT, META_PATBLT, META_ESCAPE, META_DRAWTEXT,
    META_CREATEREGION, META_ARC, META_PIE, META_CHORD, META_BITBLT, META_DIBBITBLT, META_EXTTEXTOUT,
    META_STRETCHBLT, META_DIBSTRETCHBLT, META_SETDIBTODEV, META_STRETCHDIB,
};
const size_t kMetaFunctionCount = sizeof kMetaFunctions / sizeof kMetaFunctions[0];

namespace gdi {

// The stored bits are reinterpreted, not converted: 0x3F800000 gives 1.0. memcpy does this without
// breaking the aliasing rules.
float CRecordReader::F32(size_t offset) {
    const uint32_t bits = U32(offset);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// --- Windows metafiles --------------------------------------------------------

bool ReadMetaHeader(const uint8_t* bytes, size_t size, SMetaHeader* header) {
    if (!bytes || size < kMetaHeaderBytes) return false;
    SMetaHeader h;
    // The fields are loaded at their byte offsets because the stored layout is packed: the 32-bit
    // size at offset 6 is not aligned.
    h.nType = LoadLE16(bytes);
    h.nHeaderWords = LoadLE16(bytes + 2);
    h.nVersion = LoadLE16(bytes + 4);
    h.nSizeWords = LoadLE32(bytes + 6);
    h.nObjects = LoadLE16(bytes + 10);
    h.nMaxRecordWords = LoadLE32(bytes + 12);
    if (h.nType != 1 && h.nType != 2) return false;
    if (h.nHeaderWords != kMetaHeaderBytes / 2) return false;
    if (h.nVersion != 0x0100 && h.nVersion != 0x0300) return false;
    // The bytes given are the metafile, whatever the header announces: some
    // writers count a placeable header in it. Records are framed within them.
    if (size % 2 != 0 || size / 2 > UINT32_MAX) return false;
    // The measured length replaces the announced one, so code that goes by nSizeWords sees the
    // bytes at hand: 100 bytes give 50 words.
    h.nSizeWords = uint32_t(size / 2);
    *header = h;
    return true;
}

// Returns false in two ways: with `bad` clear at the end of the bytes, a normal finish, and with
// `bad` set when what is left cannot be framed. `recordBytes` is set when the result is true, and
// is the distance to the next record.
bool NextMetaRecord(const uint8_t* bytes, size_t end, size_t offset, size_t* recordBytes, bool* bad) {
    *bad = false;
    if (offset >= end) return false;
    // The size and function words.
    if (end - offset < 6) {
        *bad = true;
        return false;
    }
    // Held in 64 bits for the doubling: in 32-bit arithmetic 0x80000001 words would wrap to 2
    // bytes and pass the test against the space left.
    const uint64_t words = LoadLE32(bytes + offset);
    // Three words are the size and the function alone, as in META_EOF. Requiring them also keeps a
    // size of 0 from holding a loop over the records in place.
    if (words < 3 || words * 2 > end - offset) {
        *bad = true;
        return false;
    }
    *recordBytes = size_t(words * 2);
    return true;
}

// The library's result is taken as the record's length: 0 counts as a refusal, and so does a
// length beyond the bytes available.
bool MetaRecordPassesLibraryCheck(const uint8_t* record, size_t available) {
    const char* contents = reinterpret_cast<const char*>(record);
    const size_t checked = U_WMRRECSAFE_get(contents, contents + available);
    return checked != 0 && checked <= available;
}

// --- Enhanced metafiles -------------------------------------------------------

bool ReadEnhHeader(const uint8_t* bytes, size_t size, ENHMETAHEADER* header) {
    if (!bytes || size < kEnhHeaderMinBytes) return false;
    // Zero-filled, so the pixel format, OpenGL and micrometre fields stay 0 when a shorter header
    // does not carry them.
    ENHMETAHEADER h{};
    auto rect = [&](size_t at) {
        return RECT{int32_t(LoadLE32(bytes + at)), int32_t(LoadLE32(bytes + at + 4)), int32_t(LoadLE32(bytes + at + 8)),
                    int32_t(LoadLE32(bytes + at + 12))};
    };
    auto sizel = [&](size_t at) { return SIZE{int32_t(LoadLE32(bytes + at)), int32_t(LoadLE32(bytes + at + 4))}; };
    h.iType = LoadLE32(bytes);
    h.nSize = LoadLE32(bytes + 4);
    h.rclBounds = rect(8);
    h.rclFrame = rect(24);
    h.dSignature = LoadLE32(bytes + 40);
    h.nVersion = LoadLE32(bytes + 44);
    h.nBytes = LoadLE32(bytes + 48);
    h.nRecords = LoadLE32(bytes + 52);
    h.nHandles = LoadLE16(bytes + 56);
    h.sReserved = LoadLE16(bytes + 58);
    h.nDescription = LoadLE32(bytes + 60);
    h.offDescription = LoadLE32(bytes + 64);
    h.nPalEntries = LoadLE32(bytes + 68);
    h.szlDevice = sizel(72);
    h.szlMillimeters = sizel(80);
    if (h.iType != EMR_HEADER || h.dSignature != ENHMETA_SIGNATURE) return false;
    // These comparisons place the header inside the metafile and the metafile inside the bytes
    // given, which lets the optional fields below be read on the strength of nSize alone.
    if (h.nSize < kEnhHeaderMinBytes || h.nSize % 4 != 0 || h.nSize > h.nBytes || h.nBytes > size) return false;
    // The longer headers carry their extra fields only when the record holds them.
    if (h.nSize >= 100) {
        h.cbPixelFormat = LoadLE32(bytes + 88);
        h.offPixelFormat = LoadLE32(bytes + 92);
        h.bOpenGL = LoadLE32(bytes + 96);
    }
    if (h.nSize >= 108) h.szlMicrometers = sizel(100);
    *header = h;
    return true;
}

// Follows the contract of NextMetaRecord, for records that open with a 32-bit type and a 32-bit
// size in bytes. The size includes those 8 bytes and is a multiple of 4. It is compared with the
// space left, not added to `offset`, so a huge value cannot overflow the test.
bool NextEnhRecord(const uint8_t* bytes, size_t end, size_t offset, size_t* recordBytes, bool* bad) {
    *bad = false;
    if (offset >= end) return false;
    if (end - offset < 8) {
        *bad = true;
        return false;
    }
    const uint32_t size = LoadLE32(bytes + offset + 4);
    if (size < 8 || size % 4 != 0 || size > end - offset) {
        *bad = true;
        return false;
    }
    *recordBytes = size;
    return true;
}

// Gives the least length at which a record of the kind can have its fixed fields read; points,
// text and pixels come on top. The figures include the 8 bytes of type and size. Kinds share a
// case because their totals agree, not because their fields do.
size_t EnhRecordMinBytes(DWORD type) {
    switch (type) {
    case EMR_HEADER:
        return kEnhHeaderMinBytes;
    case EMR_POLYBEZIER:
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO:
    case EMR_POLYBEZIER16:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16:
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16:
        // 8 for the head, 16 for the bounds and 4 for the point count.
        return 28;
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYGON:
    case EMR_POLYPOLYLINE16:
    case EMR_POLYPOLYGON16:
        // The 28 bytes of the single shapes plus a second count: these hold the number of shapes
        // and the total of points.
        return 32;
    case EMR_SETWINDOWEXTEX:
    case EMR_SETWINDOWORGEX:
    case EMR_SETVIEWPORTEXTEX:
    case EMR_SETVIEWPORTORGEX:
    case EMR_SETBRUSHORGEX:
    case EMR_OFFSETCLIPRGN:
    case EMR_MOVETOEX:
    case EMR_LINETO:
    case EMR_RESIZEPALETTE:
        return 16;
    case EMR_EOF:
    case EMR_SETPIXELV:
        return 20;
    case EMR_SETMAPPERFLAGS:
    case EMR_SETMAPMODE:
    case EMR_SETBKMODE:
    case EMR_SETPOLYFILLMODE:
    case EMR_SETROP2:
    case EMR_SETSTRETCHBLTMODE:
    case EMR_SETTEXTALIGN:
    case EMR_SETTEXTCOLOR:
    case EMR_SETBKCOLOR:
    case EMR_RESTOREDC:
    case EMR_SELECTOBJECT:
    case EMR_DELETEOBJECT:
    case EMR_SELECTPALETTE:
    case EMR_SETARCDIRECTION:
    case EMR_SETMITERLIMIT:
    case EMR_SELECTCLIPPATH:
    case EMR_GDICOMMENT:
    case EMR_SETICMMODE:
    case EMR_SETLAYOUT:
        return 12;
    case EMR_EXCLUDECLIPRECT:
    case EMR_INTERSECTCLIPRECT:
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX:
    case EMR_ELLIPSE:
    case EMR_RECTANGLE:
    case EMR_CREATEBRUSHINDIRECT:
    case EMR_FILLPATH:
    case EMR_STROKEANDFILLPATH:
    case EMR_STROKEPATH:
    case EMR_EXTFLOODFILL:
        // Sixteen bytes after the head, made up differently: a rectangle for EMR_ELLIPSE, an index
        // and a 12-byte brush for EMR_CREATEBRUSHINDIRECT.
        return 24;
    case EMR_SETWORLDTRANSFORM:
    case EMR_ROUNDRECT:
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT:
        return 32;
    case EMR_MODIFYWORLDTRANSFORM:
        return 36;
    case EMR_CREATEPEN:
    case EMR_ANGLEARC:
        return 28;
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
    case EMR_ARCTO:
        return 40;
    case EMR_CREATEPALETTE:
        return 16;
    case EMR_SETPALETTEENTRIES:
        return 20;
    // Region records: the record head and the region's 32-byte header.
    case EMR_FILLRGN:
        return 36 + 32;
    case EMR_FRAMERGN:
        return 44 + 32;
    case EMR_INVERTRGN:
    case EMR_PAINTRGN:
        return 28 + 32;
    case EMR_EXTSELECTCLIPRGN:
        // No region header is counted here: a record that resets the clipping carries no region,
        // so the region size and the mode are enough.
        return 16;
    case EMR_BITBLT:
        return 100;
    case EMR_STRETCHBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT:
        return 108;
    case EMR_MASKBLT:
        // The 100 bytes of EMR_BITBLT and 28 for the mask: its origin, its usage, and its DIB's
        // offsets and sizes.
        return 128;
    case EMR_PLGBLT:
        return 140;
    case EMR_SETDIBITSTODEVICE:
        return 76;
    case EMR_STRETCHDIBITS:
        return 80;
    // The LOGFONTW; the full and style names that may follow are not needed.
    case EMR_EXTCREATEFONTINDIRECTW:
        return 12 + 92;
    // The record head and one EMRTEXT.
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW:
        return 76;
    case EMR_POLYTEXTOUTA:
    case EMR_POLYTEXTOUTW:
        return 40;
    case EMR_EXTCREATEPEN:
        // 8 for the head, 4 for the index, 16 for the DIB's offsets and sizes, and 24 for the pen
        // without its style entries.
        return 52;
    case EMR_SMALLTEXTOUT:
        return 36;
    case EMR_GRADIENTFILL:
        return 36;
    case EMR_SETTEXTJUSTIFICATION:
        return 16;
    default:
        return 8;
    }
}

// True means either that the library accepted the record or that it was not asked. The record must
// have been framed by NextEnhRecord first: its type is read here without a test, and the library
// gets a pointer with no length.
bool EnhRecordPassesLibraryCheck(const uint8_t* record, size_t size) {
    const DWORD type = LoadLE32(record);
    // Kinds libUEMF has no check for, and which it reports on standard error.
    switch (type) {
    case 69:
    case EMR_POLYTEXTOUTA:
    case EMR_POLYTEXTOUTW:
    case EMR_GLSRECORD:
    case EMR_GLSBOUNDEDRECORD:
    case EMR_DRAWESCAPE:
    case EMR_EXTESCAPE:
    case 107:
    case EMR_FORCEUFIMAPPING:
    case EMR_NAMEDESCAPE:
    case EMR_COLORCORRECTPALETTE:
    case EMR_SETICMPROFILEA:
    case EMR_SETICMPROFILEW:
    case 117:
    case EMR_SETLINKEDUFIS:
    case EMR_SETTEXTJUSTIFICATION:
    case EMR_COLORMATCHTOTARGETW:
        return true;
    default:
        break;
    }
    if (type == 0 || type > EMR_MAX) return true;
    // It reads fixed fields before it compares them with the size: those are
    // ours to check first (EnhRecordMinBytes).
    if (size < EnhRecordMinBytes(type)) return false;
    // Its check of the small text record always counts the rectangle, which
    // ETO_NO_RECT leaves out (as Windows writes it): the player checks those.
    if (type == EMR_SMALLTEXTOUT && (LoadLE32(record + 20) & 0x100)) return true;
    return U_emf_record_safe(reinterpret_cast<const char*>(record)) != 0;
}

// --- DIBs inside records ---------------------------------------------------------

namespace {

// A DIB header brought to one form: `h` is filled as a 40-byte header whatever the record held,
// while nHeaderBytes keeps the stored length, which is needed to find the masks and table behind
// it.
struct SDibHead {
    uint32_t nHeaderBytes = 0;
    BITMAPINFOHEADER h{};
    bool bCore = false;
    uint32_t aMasks[3] = {};
    bool bMasksInHeader = false;
};

// Accepts the 12-byte core header and headers of 40 bytes or more; other lengths are refused. The
// header has to lie within `available` as well as within the record.
bool ReadDibHead(CRecordReader& r, uint64_t at, uint64_t available, SDibHead* out) {
    if (available < 4 || !r.Fits(at, 4)) return false;
    SDibHead d;
    d.nHeaderBytes = r.U32(size_t(at));
    if (d.nHeaderBytes > available || !r.Fits(at, d.nHeaderBytes)) return false;
    const size_t p = size_t(at);
    if (d.nHeaderBytes == 12) {
        d.bCore = true;
        d.h.biSize = 40;
        // Core sizes are unsigned, so such an image is bottom-up. It has no colour count either:
        // biClrUsed stays 0, which ReadRecordDib takes as a full table.
        d.h.biWidth = r.U16(p + 4);
        d.h.biHeight = r.U16(p + 6);
        d.h.biPlanes = r.U16(p + 8);
        d.h.biBitCount = r.U16(p + 10);
        d.h.biCompression = BI_RGB;
    } else if (d.nHeaderBytes >= 40) {
        d.h.biSize = 40;
        d.h.biWidth = r.I32(p + 4);
        d.h.biHeight = r.I32(p + 8);
        d.h.biPlanes = r.U16(p + 12);
        d.h.biBitCount = r.U16(p + 14);
        d.h.biCompression = r.U32(p + 16);
        d.h.biSizeImage = r.U32(p + 20);
        d.h.biXPelsPerMeter = r.I32(p + 24);
        d.h.biYPelsPerMeter = r.I32(p + 28);
        d.h.biClrUsed = r.U32(p + 32);
        d.h.biClrImportant = r.U32(p + 36);
        // Version 4 and 5 headers hold the masks themselves.
        if (d.nHeaderBytes >= 52) {
            d.bMasksInHeader = true;
            for (int i = 0; i < 3; ++i) d.aMasks[i] = r.U32(p + 40 + 4 * size_t(i));
        }
    } else {
        return false;
    }
    // INT32_MIN is refused because its negation does not fit 32 bits, and a negative height is
    // negated to get the row count.
    if (d.h.biWidth < 1 || d.h.biHeight == 0 || d.h.biHeight == INT32_MIN || d.h.biPlanes != 1) return false;
    switch (d.h.biBitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        return false;
    }
    *out = d;
    return !r.IsBad();
}

}  // namespace

// Checks a DIB inside a record and hands it out in two parts: a new aligned block with header,
// masks and table in one form, and a pointer to the pixels where they lie. On failure `dib` is
// left untouched. On success it borrows the record's bytes, so the record must outlive it.
EDibResult ReadRecordDib(const uint8_t* record, size_t recordSize, uint64_t infoOffset, uint64_t infoBytes,
                         uint64_t bitsOffset, uint64_t bitsBytes, UINT usage, SRecordDib* dib) {
    CRecordReader r(record, recordSize);
    if (!r.Fits(infoOffset, infoBytes)) return EDibResult::eBad;
    SDibHead d;
    if (!ReadDibHead(r, infoOffset, infoBytes, &d)) return EDibResult::eBad;
    const BITMAPINFOHEADER& h = d.h;
    const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    if (!IsImageSizeAllowed(h.biWidth, height, h.biBitCount)) return EDibResult::eBad;

    // What follows the header: masks, then the colour table.
    const bool fields = h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32);
    // Masks behind a 40-byte header add 12 bytes of their own; a header of 52 bytes or more
    // already counts them in its length.
    const uint64_t maskBytes = fields && !d.bMasksInHeader ? 12 : 0;
    uint64_t entries = 0;
    if (h.biBitCount <= 8) {
        const uint64_t full = uint64_t(1) << h.biBitCount;
        // A count of 0 or one beyond the depth means the full table: at 4 bits, biClrUsed 20 gives
        // 16 entries and 5 gives 5.
        entries = h.biClrUsed && h.biClrUsed < full ? h.biClrUsed : full;
    } else if (!d.bCore) {
        // An optional table that direct pixels do not use.
        entries = h.biClrUsed;
    }
    // Palette indices take 2 bytes, core entries 3 and RGBQUAD entries 4, so a full 8-bit table is
    // 512, 768 or 1024 bytes.
    const uint64_t entryBytes = usage == DIB_PAL_COLORS ? 2 : (d.bCore ? 3 : 4);
    uint64_t tableBytes = 0;
    if (!CheckedMul(entries, entryBytes, &tableBytes)) return EDibResult::eBad;
    const bool packed = bitsOffset == 0;
    uint64_t headAndTable = 0;
    if (!CheckedAdd(uint64_t(d.nHeaderBytes) + maskBytes, tableBytes, &headAndTable)) return EDibResult::eBad;
    // Some writers count only the header in the info part; the table is then
    // read where the header puts it, as long as the record holds it.
    if (headAndTable > infoBytes && (packed || !r.Fits(infoOffset, headAndTable))) return EDibResult::eBad;
    const uint64_t pixelsAt = packed ? infoOffset + headAndTable : bitsOffset;
    // The subtraction cannot wrap: a packed DIB whose head and table exceed the info part was
    // refused just above.
    const uint64_t pixelsHeld = packed ? infoBytes - headAndTable : bitsBytes;
    if (!r.Fits(pixelsAt, pixelsHeld)) return EDibResult::eBad;

    const bool drawable = h.biCompression == BI_RGB || fields;
    // Other compressions have no size to compute, so their pixels are passed on as held, with
    // bDrawable false and a result of eOk.
    if (drawable) {
        const uint64_t needed = AlignedRowBytes(h.biWidth, h.biBitCount) * uint64_t(height);
        if (needed > pixelsHeld) return EDibResult::eBad;
    }

    // Header, masks and table in an aligned block; the pixels stay where they are.
    const uint64_t tableOut = h.biBitCount <= 8 ? entries * (usage == DIB_PAL_COLORS ? 2 : 4) : 0;
    const uint64_t blockBytes = 40 + (fields ? 12 : 0) + tableOut;
    SRecordDib out;
    // Rounded up to whole 32-bit words: three palette indices make 40 + 6 = 46 bytes, held in 12
    // words, while nHeadBytes keeps the 46.
    out.aBlock.assign(size_t((blockBytes + 3) / 4), 0);
    out.nHeadBytes = size_t(blockBytes);
    uint8_t* block = reinterpret_cast<uint8_t*>(out.aBlock.data());
    BITMAPINFOHEADER header = h;
    header.biClrUsed = h.biBitCount <= 8 ? uint32_t(entries) : 0;
    std::memcpy(block, &header, sizeof header);
    size_t at = 40;
    if (fields) {
        uint32_t masks[3];
        for (int i = 0; i < 3; ++i) {
            masks[i] = d.bMasksInHeader ? d.aMasks[i] : r.U32(size_t(infoOffset) + 40 + 4 * size_t(i));
        }
        std::memcpy(block + at, masks, 12);
        at += 12;
    }
    if (h.biBitCount <= 8) {
        const size_t from = size_t(infoOffset + d.nHeaderBytes + maskBytes);
        for (uint64_t i = 0; i < entries; ++i) {
            if (usage == DIB_PAL_COLORS) {
                const uint16_t index = r.U16(from + size_t(2 * i));
                std::memcpy(block + at + 2 * i, &index, 2);
            } else {
                const size_t e = from + size_t(i * entryBytes);
                const RGBQUAD q{r.U8(e), r.U8(e + 1), r.U8(e + 2), 0};
                std::memcpy(block + at + 4 * i, &q, 4);
            }
        }
    }
    if (r.IsBad()) return EDibResult::eBad;
    out.pBits = record + pixelsAt;
    out.nBitsBytes = pixelsHeld;
    out.bDrawable = drawable;
    *dib = std::move(out);
    return EDibResult::eOk;
}

// Takes the record from `offset` to its end as the info part; the zero bits offset tells
// ReadRecordDib to look for the pixels behind the table. nBitsBytes therefore also counts whatever
// follows the image in the record.
EDibResult ReadPackedRecordDib(const uint8_t* record, size_t recordSize, uint64_t offset, UINT usage, SRecordDib* dib) {
    // Keeps the subtraction below from wrapping.
    if (offset > recordSize) return EDibResult::eBad;
    return ReadRecordDib(record, recordSize, offset, recordSize - offset, 0, 0, usage, dib);
}

// Joins the block and the pixels into one contiguous DIB. The pixels start right at nHeadBytes,
// without padding: a 46-byte head puts them at byte 46. They are read through pBits, so the record
// must still be there.
std::vector<uint32_t> SRecordDib::Packed() const {
    const size_t head = nHeadBytes;
    std::vector<uint32_t> packed(size_t((head + nBitsBytes + 3) / 4), 0);
    std::memcpy(packed.data(), aBlock.data(), head);
    if (nBitsBytes) std::memcpy(reinterpret_cast<uint8_t*>(packed.data()) + head, pBits, size_t(nBitsBytes));
    return packed;
}

}  // namespace gdi
