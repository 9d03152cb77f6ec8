// The record layer of the metafile players: the record names callers use,
// the framing of a metafile's bytes into records, reads that never pass a
// record's end, and the DIBs records carry, made whole and aligned before a
// drawing call sees them. Record kinds and their safety checks come from
// libUEMF; fields are read one by one in little-endian order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/gdi/Metafile.h"

// Windows metafile functions (the high byte counts parameter words of the usual form).
constexpr WORD META_EOF = 0x0000;
constexpr WORD META_SAVEDC = 0x001E;
constexpr WORD META_REALIZEPALETTE = 0x0035;
constexpr WORD META_SETPALENTRIES = 0x0037;
constexpr WORD META_CREATEPALETTE = 0x00F7;
constexpr WORD META_SETBKMODE = 0x0102;
constexpr WORD META_SETMAPMODE = 0x0103;
constexpr WORD META_SETROP2 = 0x0104;
constexpr WORD META_SETRELABS = 0x0105;
constexpr WORD META_SETPOLYFILLMODE = 0x0106;
constexpr WORD META_SETSTRETCHBLTMODE = 0x0107;
constexpr WORD META_SETTEXTCHAREXTRA = 0x0108;
constexpr WORD META_RESTOREDC = 0x0127;
constexpr WORD META_INVERTREGION = 0x012A;
constexpr WORD META_PAINTREGION = 0x012B;
constexpr WORD META_SELECTCLIPREGION = 0x012C;
constexpr WORD META_SELECTOBJECT = 0x012D;
constexpr WORD META_SETTEXTALIGN = 0x012E;
constexpr WORD META_RESIZEPALETTE = 0x0139;
constexpr WORD META_DIBCREATEPATTERNBRUSH = 0x0142;
constexpr WORD META_SETLAYOUT = 0x0149;
constexpr WORD META_DELETEOBJECT = 0x01F0;
constexpr WORD META_CREATEPATTERNBRUSH = 0x01F9;
constexpr WORD META_SETBKCOLOR = 0x0201;
constexpr WORD META_SETTEXTCOLOR = 0x0209;
constexpr WORD META_SETTEXTJUSTIFICATION = 0x020A;
constexpr WORD META_SETWINDOWORG = 0x020B;
constexpr WORD META_SETWINDOWEXT = 0x020C;
constexpr WORD META_SETVIEWPORTORG = 0x020D;
constexpr WORD META_SETVIEWPORTEXT = 0x020E;
constexpr WORD META_OFFSETWINDOWORG = 0x020F;
constexpr WORD META_OFFSETVIEWPORTORG = 0x0211;
constexpr WORD META_LINETO = 0x0213;
constexpr WORD META_MOVETO = 0x0214;
constexpr WORD META_OFFSETCLIPRGN = 0x0220;
constexpr WORD META_FILLREGION = 0x0228;
constexpr WORD META_SETMAPPERFLAGS = 0x0231;
constexpr WORD META_SELECTPALETTE = 0x0234;
constexpr WORD META_CREATEPENINDIRECT = 0x02FA;
constexpr WORD META_CREATEFONTINDIRECT = 0x02FB;
constexpr WORD META_CREATEBRUSHINDIRECT = 0x02FC;
constexpr WORD META_POLYGON = 0x0324;
constexpr WORD META_POLYLINE = 0x0325;
constexpr WORD META_SCALEWINDOWEXT = 0x0410;
constexpr WORD META_SCALEVIEWPORTEXT = 0x0412;
constexpr WORD META_EXCLUDECLIPRECT = 0x0415;
constexpr WORD META_INTERSECTCLIPRECT = 0x0416;
constexpr WORD META_ELLIPSE = 0x0418;
constexpr WORD META_FLOODFILL = 0x0419;
constexpr WORD META_RECTANGLE = 0x041B;
constexpr WORD META_SETPIXEL = 0x041F;
constexpr WORD META_FRAMEREGION = 0x0429;
constexpr WORD META_ANIMATEPALETTE = 0x0436;
constexpr WORD META_TEXTOUT = 0x0521;
constexpr WORD META_POLYPOLYGON = 0x0538;
constexpr WORD META_EXTFLOODFILL = 0x0548;
constexpr WORD META_ROUNDRECT = 0x061C;
constexpr WORD META_PATBLT = 0x061D;
constexpr WORD META_ESCAPE = 0x0626;
constexpr WORD META_DRAWTEXT = 0x062F;
constexpr WORD META_CREATEREGION = 0x06FF;
constexpr WORD META_ARC = 0x0817;
constexpr WORD META_PIE = 0x081A;
constexpr WORD META_CHORD = 0x0830;
constexpr WORD META_BITBLT = 0x0922;
constexpr WORD META_DIBBITBLT = 0x0940;
constexpr WORD META_EXTTEXTOUT = 0x0A32;
constexpr WORD META_STRETCHBLT = 0x0B23;
constexpr WORD META_DIBSTRETCHBLT = 0x0B41;
constexpr WORD META_SETDIBTODEV = 0x0D33;
constexpr WORD META_STRETCHDIB = 0x0F43;

// Every function above, for tables and the check against libUEMF's own.
extern const WORD kMetaFunctions[];
extern const size_t kMetaFunctionCount;

// Enhanced metafile record types.
constexpr DWORD EMR_HEADER = 1;
constexpr DWORD EMR_POLYBEZIER = 2;
constexpr DWORD EMR_POLYGON = 3;
constexpr DWORD EMR_POLYLINE = 4;
constexpr DWORD EMR_POLYBEZIERTO = 5;
constexpr DWORD EMR_POLYLINETO = 6;
constexpr DWORD EMR_POLYPOLYLINE = 7;
constexpr DWORD EMR_POLYPOLYGON = 8;
constexpr DWORD EMR_SETWINDOWEXTEX = 9;
constexpr DWORD EMR_SETWINDOWORGEX = 10;
constexpr DWORD EMR_SETVIEWPORTEXTEX = 11;
constexpr DWORD EMR_SETVIEWPORTORGEX = 12;
constexpr DWORD EMR_SETBRUSHORGEX = 13;
constexpr DWORD EMR_EOF = 14;
constexpr DWORD EMR_SETPIXELV = 15;
constexpr DWORD EMR_SETMAPPERFLAGS = 16;
constexpr DWORD EMR_SETMAPMODE = 17;
constexpr DWORD EMR_SETBKMODE = 18;
constexpr DWORD EMR_SETPOLYFILLMODE = 19;
constexpr DWORD EMR_SETROP2 = 20;
constexpr DWORD EMR_SETSTRETCHBLTMODE = 21;
constexpr DWORD EMR_SETTEXTALIGN = 22;
constexpr DWORD EMR_SETCOLORADJUSTMENT = 23;
constexpr DWORD EMR_SETTEXTCOLOR = 24;
constexpr DWORD EMR_SETBKCOLOR = 25;
constexpr DWORD EMR_OFFSETCLIPRGN = 26;
constexpr DWORD EMR_MOVETOEX = 27;
constexpr DWORD EMR_SETMETARGN = 28;
constexpr DWORD EMR_EXCLUDECLIPRECT = 29;
constexpr DWORD EMR_INTERSECTCLIPRECT = 30;
constexpr DWORD EMR_SCALEVIEWPORTEXTEX = 31;
constexpr DWORD EMR_SCALEWINDOWEXTEX = 32;
constexpr DWORD EMR_SAVEDC = 33;
constexpr DWORD EMR_RESTOREDC = 34;
constexpr DWORD EMR_SETWORLDTRANSFORM = 35;
constexpr DWORD EMR_MODIFYWORLDTRANSFORM = 36;
constexpr DWORD EMR_SELECTOBJECT = 37;
constexpr DWORD EMR_CREATEPEN = 38;
constexpr DWORD EMR_CREATEBRUSHINDIRECT = 39;
constexpr DWORD EMR_DELETEOBJECT = 40;
constexpr DWORD EMR_ANGLEARC = 41;
constexpr DWORD EMR_ELLIPSE = 42;
constexpr DWORD EMR_RECTANGLE = 43;
constexpr DWORD EMR_ROUNDRECT = 44;
constexpr DWORD EMR_ARC = 45;
constexpr DWORD EMR_CHORD = 46;
constexpr DWORD EMR_PIE = 47;
constexpr DWORD EMR_SELECTPALETTE = 48;
constexpr DWORD EMR_CREATEPALETTE = 49;
constexpr DWORD EMR_SETPALETTEENTRIES = 50;
constexpr DWORD EMR_RESIZEPALETTE = 51;
constexpr DWORD EMR_REALIZEPALETTE = 52;
constexpr DWORD EMR_EXTFLOODFILL = 53;
constexpr DWORD EMR_LINETO = 54;
constexpr DWORD EMR_ARCTO = 55;
constexpr DWORD EMR_POLYDRAW = 56;
constexpr DWORD EMR_SETARCDIRECTION = 57;
constexpr DWORD EMR_SETMITERLIMIT = 58;
constexpr DWORD EMR_BEGINPATH = 59;
constexpr DWORD EMR_ENDPATH = 60;
constexpr DWORD EMR_CLOSEFIGURE = 61;
constexpr DWORD EMR_FILLPATH = 62;
constexpr DWORD EMR_STROKEANDFILLPATH = 63;
constexpr DWORD EMR_STROKEPATH = 64;
constexpr DWORD EMR_FLATTENPATH = 65;
constexpr DWORD EMR_WIDENPATH = 66;
constexpr DWORD EMR_SELECTCLIPPATH = 67;
constexpr DWORD EMR_ABORTPATH = 68;
constexpr DWORD EMR_GDICOMMENT = 70;
constexpr DWORD EMR_FILLRGN = 71;
constexpr DWORD EMR_FRAMERGN = 72;
constexpr DWORD EMR_INVERTRGN = 73;
constexpr DWORD EMR_PAINTRGN = 74;
constexpr DWORD EMR_EXTSELECTCLIPRGN = 75;
constexpr DWORD EMR_BITBLT = 76;
constexpr DWORD EMR_STRETCHBLT = 77;
constexpr DWORD EMR_MASKBLT = 78;
constexpr DWORD EMR_PLGBLT = 79;
constexpr DWORD EMR_SETDIBITSTODEVICE = 80;
constexpr DWORD EMR_STRETCHDIBITS = 81;
constexpr DWORD EMR_EXTCREATEFONTINDIRECTW = 82;
constexpr DWORD EMR_EXTTEXTOUTA = 83;
constexpr DWORD EMR_EXTTEXTOUTW = 84;
constexpr DWORD EMR_POLYBEZIER16 = 85;
constexpr DWORD EMR_POLYGON16 = 86;
constexpr DWORD EMR_POLYLINE16 = 87;
constexpr DWORD EMR_POLYBEZIERTO16 = 88;
constexpr DWORD EMR_POLYLINETO16 = 89;
constexpr DWORD EMR_POLYPOLYLINE16 = 90;
constexpr DWORD EMR_POLYPOLYGON16 = 91;
constexpr DWORD EMR_POLYDRAW16 = 92;
constexpr DWORD EMR_CREATEMONOBRUSH = 93;
constexpr DWORD EMR_CREATEDIBPATTERNBRUSHPT = 94;
constexpr DWORD EMR_EXTCREATEPEN = 95;
constexpr DWORD EMR_POLYTEXTOUTA = 96;
constexpr DWORD EMR_POLYTEXTOUTW = 97;
constexpr DWORD EMR_SETICMMODE = 98;
constexpr DWORD EMR_CREATECOLORSPACE = 99;
constexpr DWORD EMR_SETCOLORSPACE = 100;
constexpr DWORD EMR_DELETECOLORSPACE = 101;
constexpr DWORD EMR_GLSRECORD = 102;
constexpr DWORD EMR_GLSBOUNDEDRECORD = 103;
constexpr DWORD EMR_PIXELFORMAT = 104;
constexpr DWORD EMR_DRAWESCAPE = 105;
constexpr DWORD EMR_EXTESCAPE = 106;
constexpr DWORD EMR_SMALLTEXTOUT = 108;
constexpr DWORD EMR_FORCEUFIMAPPING = 109;
constexpr DWORD EMR_NAMEDESCAPE = 110;
constexpr DWORD EMR_COLORCORRECTPALETTE = 111;
constexpr DWORD EMR_SETICMPROFILEA = 112;
constexpr DWORD EMR_SETICMPROFILEW = 113;
constexpr DWORD EMR_ALPHABLEND = 114;
constexpr DWORD EMR_SETLAYOUT = 115;
constexpr DWORD EMR_TRANSPARENTBLT = 116;
constexpr DWORD EMR_GRADIENTFILL = 118;
constexpr DWORD EMR_SETLINKEDUFIS = 119;
constexpr DWORD EMR_SETTEXTJUSTIFICATION = 120;
constexpr DWORD EMR_COLORMATCHTOTARGETW = 121;
constexpr DWORD EMR_CREATECOLORSPACEW = 122;
constexpr DWORD EMR_MAX = 122;

namespace gdi {

// Reads within one record's bytes. A read that would pass the end gives 0
// and marks the record bad; callers test Fits first where a count or offset
// from the record decides what is read.
class CRecordReader {
public:
    CRecordReader(const uint8_t* bytes, size_t size) : m_pBytes(bytes), m_nSize(size) {}
    size_t Size() const { return m_nSize; }
    const uint8_t* Bytes() const { return m_pBytes; }
    // Whether [offset, offset + length) lies inside the record (64-bit arithmetic).
    bool Fits(uint64_t offset, uint64_t length) const {
        return offset <= m_nSize && length <= m_nSize - offset;
    }
    // Fits for `count` items of `each` bytes.
    bool FitsArray(uint64_t offset, uint64_t count, uint64_t each) const {
        return each == 0 || (count <= (uint64_t(m_nSize) + each - 1) / each && Fits(offset, count * each));
    }
    uint8_t U8(size_t offset) { return Fits(offset, 1) ? m_pBytes[offset] : Bad8(); }
    uint16_t U16(size_t offset) { return Fits(offset, 2) ? LoadLE16(m_pBytes + offset) : Bad16(); }
    int16_t I16(size_t offset) { return int16_t(U16(offset)); }
    uint32_t U32(size_t offset) { return Fits(offset, 4) ? LoadLE32(m_pBytes + offset) : Bad32(); }
    int32_t I32(size_t offset) { return int32_t(U32(offset)); }
    float F32(size_t offset);
    bool IsBad() const { return m_bBad; }
    void MarkBad() { m_bBad = true; }

private:
    uint8_t Bad8() { return m_bBad = true, 0; }
    uint16_t Bad16() { return m_bBad = true, 0; }
    uint32_t Bad32() { return m_bBad = true, 0; }
    const uint8_t* m_pBytes;
    size_t m_nSize;
    bool m_bBad = false;
};

// --- Windows metafiles --------------------------------------------------------

constexpr size_t kMetaHeaderBytes = 18;

struct SMetaHeader {
    uint16_t nType = 0;
    uint16_t nHeaderWords = 0;
    uint16_t nVersion = 0;
    uint32_t nSizeWords = 0;
    uint16_t nObjects = 0;
    uint32_t nMaxRecordWords = 0;
};

// The header of a metafile of `size` bytes (an even count); its size becomes `size`.
bool ReadMetaHeader(const uint8_t* bytes, size_t size, SMetaHeader* header);

// Where the next record of a Windows metafile lies: false at the end, and
// with `*bad` set when a record is shorter than its own head or longer than
// what remains. `end` is the metafile's size in bytes.
bool NextMetaRecord(const uint8_t* bytes, size_t end, size_t offset, size_t* recordBytes, bool* bad);

// libUEMF's check of one record (and of the bytes it names) within `available` bytes.
bool MetaRecordPassesLibraryCheck(const uint8_t* record, size_t available);

// --- Enhanced metafiles -------------------------------------------------------

constexpr size_t kEnhHeaderMinBytes = 88;

// The header record, when `size` bytes begin with one whose metafile they hold.
bool ReadEnhHeader(const uint8_t* bytes, size_t size, ENHMETAHEADER* header);

// Framing as for Windows metafiles: records of at least 8 bytes, a multiple of 4.
bool NextEnhRecord(const uint8_t* bytes, size_t end, size_t offset, size_t* recordBytes, bool* bad);

// The smallest size of a record of this type that the players read, 8 for
// types they pass over.
size_t EnhRecordMinBytes(DWORD type);

// libUEMF's check of one record whose size the caller has checked against
// EnhRecordMinBytes; types libUEMF does not check pass.
bool EnhRecordPassesLibraryCheck(const uint8_t* record, size_t size);

// --- DIBs inside records ---------------------------------------------------------

// A DIB taken out of a record: a 40-byte header (core headers widened, larger
// ones cut back with their masks kept), the masks of BI_BITFIELDS and the
// colour table (RGBQUADs, or WORD indices with DIB_PAL_COLORS) in one aligned
// block; the pixels stay in the record, and hold every row the header implies.
struct SRecordDib {
    std::vector<uint32_t> aBlock;
    size_t nHeadBytes = 0;  // of aBlock that the header, masks and table fill
    const uint8_t* pBits = nullptr;
    uint64_t nBitsBytes = 0;
    bool bDrawable = false;  // false: compressed pixels (RLE, JPEG ...), which are not drawn
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(aBlock.data()); }
    const BITMAPINFOHEADER& Header() const { return Info()->bmiHeader; }
    // Header, table and pixels in one block, as a packed DIB.
    std::vector<uint32_t> Packed() const;
};

enum class EDibResult { eOk, eBad };

// The DIB whose header and table are `infoBytes` at `infoOffset`, and whose
// pixels are `bitsBytes` at `bitsOffset` (the same block for a packed DIB:
// bitsOffset 0 then means "right after the table"). Every part must lie
// inside the record and the pixels the header implies inside their part.
EDibResult ReadRecordDib(const uint8_t* record, size_t recordSize, uint64_t infoOffset, uint64_t infoBytes,
                         uint64_t bitsOffset, uint64_t bitsBytes, UINT usage, SRecordDib* dib);
// A packed DIB filling [offset, recordSize).
EDibResult ReadPackedRecordDib(const uint8_t* record, size_t recordSize, uint64_t offset, UINT usage, SRecordDib* dib);

}  // namespace gdi
