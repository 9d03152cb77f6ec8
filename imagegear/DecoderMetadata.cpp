/*
 * Copies single metadata items from the kit into the working image record. CollectMetadataItem
 * wraps an item in a bounded view and hands it to the routine of its format, where a switch on the
 * id picks the field; an id without a case changes nothing. Items arrive one call at a time and
 * the record is the state between calls, so some cases build on what an earlier item stored. TIFF
 * items go on to the camera-raw routine when the TIFF switch has no case for them. An item too
 * short for its case is dropped without an error.
 */
#include "imagegear/DecoderMetadata.h"

#include <algorithm>
#include <cstring>

#include "framework/host/FileRequest.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/imagingkit/KitRequestLock.h"

namespace {

// A view of the caller's buffer, good for the length of the call. U16 and U32 check no bounds, so
// a case must ask Has for the bytes first: U32(3) touches bytes 12 to 15 and needs Has(16).
struct SValue {
    int type;
    unsigned count;
    const uint8_t* data;
    uint64_t bytes;  // what the kit handed over: count elements of its type

    bool Has(uint64_t n) const { return bytes >= n; }
    uint16_t U16(unsigned i = 0) const {
        // Copied bytewise because the data comes untyped and its alignment is not known; the value
        // is taken in the machine's own byte order.
        uint16_t v;
        std::memcpy(&v, data + 2 * size_t(i), 2);
        return v;
    }
    uint32_t U32(unsigned i = 0) const {
        uint32_t v;
        std::memcpy(&v, data + 4 * size_t(i), 4);
        return v;
    }
    bool Text() const { return type == kit::kTypeAscii; }
};

// At most `limit` bytes of the text, up to its first zero, and a terminator;
// the rest of the field zero-filled.
template <size_t N>
void CopyText(char (&field)[N], const SValue& v, size_t limit) {
    // N - 1 reserves the terminator whatever the limit is: 60 bytes of text with a limit of 41
    // give at most 41 characters, and a field of 32 would cut them to 31.
    const size_t n = std::min<size_t>({v.bytes, limit, N - 1});
    size_t length = 0;
    while (length < n && v.data[length]) ++length;
    std::memcpy(field, v.data, length);
    std::memset(field + length, 0, N - length);
}

void Gif(SImageInfoRead& info, int id, const SValue& v) {
    switch (id) {
        case 711: if (v.Has(1)) info.oEncodeParms.bInterlaced = v.data[0] != 0; break;
        case 254: {
            if (!v.Text()) break;
            char* d = info.oCreatorData.szDescription;
            // Descriptions accumulate: the item is appended to the text already there, up to 2047
            // characters in total. With 2000 present, a 100-byte item adds 47. An embedded zero
            // ends the item early.
            const size_t have = strnlen(d, sizeof info.oCreatorData.szDescription);
            if (have >= 2047) break;
            size_t n = std::min<uint64_t>(v.bytes, 2047 - have);
            const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(v.data, 0, n));
            if (zero) n = size_t(zero - v.data);
            std::memcpy(d + have, v.data, n);
            d[have + n] = 0;
            break;
        }
        case 258:
            if (v.Has(2)) info.oEncodeParms.nVariant = v.data[0] == '8' && v.data[1] == '7' ? 40 : 41;
            break;
        case 3988: if (v.Has(1)) info.bHasTransparency = v.data[0] != 0; break;
        case 3990: if (v.Has(1)) info.oExtendedInfo.nTransparentIndex = v.data[0]; break;
        default: break;
    }
}

void Targa(SImageInfoRead& info, int id, const SValue& v) {
    SEncodeParms& p = info.oEncodeParms;
    SCreatorData& c = info.oCreatorData;
    std::tm& t = info.tmCreated;
    const bool word = v.Has(2);
    switch (id) {
        case 4:
            if (!v.Has(1)) break;
            // The image type sets a first bit depth, which item 12 then refines by looking at the
            // stored wImageType, so it has to come before item 12. Types outside the two lists
            // leave byBitDepth as it was.
            p.wImageType = v.data[0];
            if (p.wImageType == 1 || p.wImageType == 3 || p.wImageType == 9 || p.wImageType == 11) p.byBitDepth = 8;
            else if (p.wImageType == 2 || p.wImageType == 10) p.byBitDepth = 24;
            break;
        case 12:
            if (v.Has(1) && (p.wImageType == 2 || p.wImageType == 10)) p.byBitDepth = v.data[0] == 16 ? 16 : 24;
            break;
        // The texts are bounded by what the item holds, not by the header's field widths.
        case 20: if (v.Text()) CopyText(c.szArtist, v, 41); break;
        case 21: if (v.Text()) CopyText(c.szDescription, v, 324); break;
        case 32: if (v.Text()) CopyText(c.szSoftware, v, 41); break;
        case 44: if (v.Text()) CopyText(c.szTitle, v, 255); break;
        // std::tm counts months from 0 and years from 1900, so month 3 is stored as 2 and year
        // 2004 as 104.
        case 22: if (word) t.tm_mon = v.U16() - 1; break;
        case 23: if (word) t.tm_mday = v.U16(); break;
        case 24: if (word) t.tm_year = v.U16() - 1900; break;
        case 25: if (word) t.tm_hour = v.U16(); break;
        case 26: if (word) t.tm_min = v.U16(); break;
        case 27: if (word) t.tm_sec = v.U16(); break;
        default: break;
    }
}

// Reads the stored pattern and its count, so both must be set before the call. Codes above 6 are
// ignored. The pattern 0, 1, 1, 2 has three distinct codes, which sets bCFAHasRGB and leaves the
// fourth colour at 7, meaning none.
void CfaAnalysis(SCameraRawData& r) {
    bool seen[7] = {};
    for (unsigned i = 0; i < r.wCFAPatternCount && i < 16; ++i)
        if (r.abCFAPattern[i] <= 6) seen[r.abCFAPattern[i]] = true;
    unsigned count = 0;
    for (bool s : seen) count += s;
    r.wCFAColorCount = static_cast<uint16_t>(count);
    r.bCFAHasRGB = count < 5 && seen[0] && seen[1] && seen[2];
    r.bCFAHasCMY = count < 5 && seen[3] && seen[4] && seen[5];
    // With four distinct codes the fourth is the one outside the complete triple: 0, 1, 2 and 4
    // give 4. It stays 7 when the extra code is 6, and IsUsableFilterArray refuses such a pattern.
    uint8_t fourth = 7;
    if (r.bCFAHasCMY && count == 4) fourth = seen[2] ? 2 : seen[0] ? 0 : seen[1] ? 1 : 7;
    else if (r.bCFAHasRGB && count == 4) fourth = seen[5] ? 5 : seen[4] ? 4 : seen[3] ? 3 : 7;
    r.nCFAFourthColor = fourth;
}

// Matrix elements with a zero denominator are left as they were.
void ColorMatrix(double* matrix, uint16_t& count, const SValue& v) {
    // A rational takes 8 bytes, so 9 elements need 72 and 12 need 96. The upper bound also limits
    // the writes into the matrix.
    if (v.type != kit::kTypeSRational || v.count < 9 || v.count > 12 || !v.Has(8 * uint64_t(v.count))) return;
    for (unsigned i = 0; i < v.count; ++i) {
        // Both halves are reread as signed because coefficients may be negative: -635 over 10000
        // becomes -0.0635.
        const int32_t n = static_cast<int32_t>(v.U32(2 * i)), d = static_cast<int32_t>(v.U32(2 * i + 1));
        if (d != 0) matrix[i] = double(n) / d;
    }
    count = static_cast<uint16_t>(v.count);
}

// Brings the three neutral values to one denominator, the largest of the three, and takes the
// multipliers as their reciprocals. 1/2, 1/1 and 3/4 get the denominator 4 and become 2, 4 and 3;
// the multipliers, stored in reverse, are then 4/3, 1 and 2.
void AsShotNeutral(SCameraRawData& r, const SValue& v) {
    if ((v.type != kit::kTypeRational && v.type != kit::kTypeSRational) || v.count < 3 || !v.Has(24)) return;
    uint64_t a[3], b[3];
    for (unsigned i = 0; i < 3; ++i) a[i] = v.U32(2 * i), b[i] = v.U32(2 * i + 1);
    const unsigned d = Max3(unsigned(b[0]), unsigned(b[1]), unsigned(b[2]));
    const bool anyZero = b[0] == 0 || b[1] == 0 || b[2] == 0;
    if (anyZero && d != 0) return;  // a zero denominator beside a nonzero one
    // At this point the denominators are all nonzero or all zero. Three zeros count as equal and
    // skip the scaling, which would divide by them.
    if (!(b[0] == b[1] && b[1] == b[2]))
        for (unsigned i = 0; i < 3; ++i) a[i] = a[i] * d / b[i];
    for (unsigned i = 0; i < 3; ++i) r.anAsShotNeutral[i] = static_cast<uint32_t>(a[i]);
    r.nAsShotDenominator = d;
    if (d == 0) {
        r.adWhiteBalance[0] = r.adWhiteBalance[1] = r.adWhiteBalance[2] = 1.0;
    } else if (a[0] != 0 && a[1] != 0 && a[2] != 0) {  // no multiplier from a zero channel
        // Element 0 belongs to the third neutral value: the same blue-first order in which
        // PrepareRawDevelopment writes adWhiteBalance.
        r.adWhiteBalance[0] = double(d) / double(a[2]);
        r.adWhiteBalance[1] = double(d) / double(a[1]);
        r.adWhiteBalance[2] = double(d) / double(a[0]);
    }
}

// Copies a raw text of at most `limit` bytes; the field always keeps a terminator.
template <size_t N>
void RawText(char (&field)[N], const SValue& v, unsigned limit) {
    // Too long a text is dropped whole and the field keeps its old content, whereas CopyText would
    // cut it.
    if (!v.Text() || v.count > limit) return;
    CopyText(field, v, N - 1);
}

// Several fields are reached by two ids, and the item that comes last wins. The type must match
// exactly: a 16-bit value under id 2001, for example, is ignored.
void Raw(SImageInfoRead& info, int id, const SValue& v) {
    SCameraRawData& r = info.oCameraRawData;
    const bool u16 = v.type == kit::kTypeShort && v.Has(2);
    const bool u32 = v.type == kit::kTypeLong && v.Has(4);
    switch (id) {
        case 2001: if (u32) r.nRawWidth = v.U32(); break;
        case 2002: if (u32) r.nRawHeight = v.U32(); break;
        case 2003: if (u32) r.nRawBitsPerSample = v.U32(); break;
        case 2004: if (u32) r.nPhotometric = v.U32(); break;
        case 2005: if (u16) r.nSamplesPerPixel = v.U16(); break;
        case 2006: RawText(r.szUniqueCameraModel, v, 256); break;
        case 2007: if (v.Text() && v.count) CopyText(r.szMake, v, 127); break;
        case 2008: if (v.Text() && v.count) CopyText(r.szModel, v, 127); break;
        case 2009: RawText(r.szText2009, v, 128); break;
        case 33421:
        case 2010:
            if (v.type != kit::kTypeShort || v.count < 2 || !v.Has(4)) break;
            r.wCFARepeatDim0 = v.U16(0), r.wCFARepeatDim1 = v.U16(1);
            // More than 16 cells clears the description; a 2 x 2 cell gives a count of 4. The
            // product is taken in 32 unsigned bits because two 16-bit factors promoted to int
            // could overflow.
            if (uint32_t(r.wCFARepeatDim0) * r.wCFARepeatDim1 > 16) r.wCFARepeatDim0 = r.wCFARepeatDim1 = r.wCFAPatternCount = 0;
            else r.wCFAPatternCount = static_cast<uint16_t>(r.wCFARepeatDim0 * r.wCFARepeatDim1);
            break;
        case 33422:
        case 2011:
            if (v.type != kit::kTypeByte || v.count > 16 || !v.Has(v.count)) break;
            std::memcpy(r.abCFAPattern, v.data, v.count);
            // Replaces the count derived from the repeat dimensions. The analysis on the next line
            // reads it, so the order is fixed.
            r.wCFAPatternCount = static_cast<uint16_t>(v.count);
            CfaAnalysis(r);
            break;
        case 50713:
        case 2012:
            if (v.type != kit::kTypeShort || v.count < 2 || !v.Has(4)) break;
            r.wBlackRepeatDim0 = v.U16(0), r.wBlackRepeatDim1 = v.U16(1);
            r.wBlackLevelCount = static_cast<uint16_t>(uint32_t(r.wBlackRepeatDim0) * r.wBlackRepeatDim1);
            if (uint32_t(r.wBlackRepeatDim0) * r.wBlackRepeatDim1 > 16) r.wBlackRepeatDim0 = r.wBlackRepeatDim1 = 0;
            break;
        case 50714: {
            if (v.type != kit::kTypeRational || v.count > 16 || !v.Has(8 * uint64_t(v.count))) break;
            // The denominators get a pass of their own so that a bad one leaves the stored black
            // levels untouched instead of half replaced.
            for (unsigned i = 0; i < v.count; ++i)
                if (v.U32(2 * i + 1) == 0) return;  // a zero denominator: the item as a whole
            for (unsigned i = 0; i < v.count; ++i) {
                const uint64_t n = v.U32(2 * i), d = v.U32(2 * i + 1);
                // Rounds to the nearest integer: 1025/2 becomes (1025 + 1) / 2 = 513. The 64-bit
                // operands keep the sum from wrapping.
                r.adwBlackLevel[i] = static_cast<uint32_t>((n + d / 2) / d);
            }
            r.wBlackLevelCount = static_cast<uint16_t>(v.count);
            break;
        }
        case 2013:
            if (v.type != kit::kTypeLong || v.count > 16 || !v.Has(4 * uint64_t(v.count))) break;
            for (unsigned i = 0; i < v.count; ++i) r.adwBlackLevel[i] = v.U32(i);
            r.wBlackLevelCount = static_cast<uint16_t>(v.count);
            break;
        case 50717:
            if (!u16 || v.count != 1) break;
            r.adwWhiteLevel[0] = v.U16();
            r.wWhiteRepeatDim0 = r.wWhiteRepeatDim1 = r.wWhiteLevelCount = 1;
            break;
        case 50721: case 2022: ColorMatrix(r.adColorMatrix1, r.wColorMatrix1Count, v); break;
        case 50722: case 2023: ColorMatrix(r.adColorMatrix2, r.wColorMatrix2Count, v); break;
        case 50728: case 2014: AsShotNeutral(r, v); break;
        case 50729: {
            if ((v.type != kit::kTypeRational && v.type != kit::kTypeSRational) || v.count < 2 || !v.Has(16)) break;
            // Both denominators are tested before either coordinate is written, so x and y stay a
            // pair.
            if (v.U32(1) == 0 || v.U32(3) == 0) break;
            r.dAsShotWhiteX = double(v.U32(0)) / v.U32(1);
            r.dAsShotWhiteY = double(v.U32(2)) / v.U32(3);
            break;
        }
        case 50778: case 2020: if (u16 && v.count == 1) r.wCalibrationIlluminant1 = v.U16(); break;
        case 50779: case 2021: if (u16 && v.count == 1) r.wCalibrationIlluminant2 = v.U16(); break;
        default: break;
    }
}

// Sizes, depth, make, model and sample count are filled here while still zero or empty, so a
// repeated item of the same id cannot replace them; nPhotometric takes each new value.
void Tiff(SImageInfoRead& info, int id, const SValue& v) {
    SCameraRawData& r = info.oCameraRawData;
    const bool u32 = v.type == kit::kTypeLong && v.Has(4);
    const bool u16 = v.type == kit::kTypeShort && v.Has(2);
    switch (id) {
        case 256: if (u32 && r.nRawWidth == 0) r.nRawWidth = v.U32(); break;
        case 257: if (u32 && r.nRawHeight == 0) r.nRawHeight = v.U32(); break;
        case 258: if (u16 && r.nRawBitsPerSample == 0) r.nRawBitsPerSample = v.U16(); break;
        case 262: if (u32) r.nPhotometric = v.U32(); break;
        case 271: if (v.Text() && v.count && !r.szMake[0]) CopyText(r.szMake, v, 127); break;
        case 272: if (v.Text() && v.count && !r.szModel[0]) CopyText(r.szModel, v, 127); break;
        case 277: if (u16 && r.nSamplesPerPixel == 0) r.nSamplesPerPixel = v.U16(); break;
        case 50708: if (!r.szUniqueCameraModel[0]) RawText(r.szUniqueCameraModel, v, 256); break;
        default: Raw(info, id, v); break;
    }
}

}  // namespace

unsigned Max3(unsigned a, unsigned b, unsigned c) { return std::max({a, b, c}); }

void CollectMetadataItem(SImageInfoRead* info, int kitFormat, const char*, int id, int kind, const void* data, int type,
                         unsigned count) {
    if (!info || kind != kit::kItemValue || !data || count == 0) return;
    const int size = kit::KitTypeSize(type);
    // The size is multiplied in 64 bits, so a huge count cannot wrap to a small one. A type
    // without a known size is taken as one byte per element.
    const SValue v{type, count, static_cast<const uint8_t*>(data), uint64_t(size > 0 ? size : 1) * count};
    switch (kitFormat) {
        case kit::kFormatGif: Gif(*info, id, v); break;
        case kit::kFormatTga: Targa(*info, id, v); break;
        case kit::kFormatTiff:
        case kit::kFormatTiffExif: Tiff(*info, id, v); break;
        case kit::kFormatJpeg2000:
        case kit::kFormatJpeg2000Stream:
            if (id == 5 && v.Has(4)) info->oEncodeParms.bCodestream = v.U32() == 0;
            if (id == 6 && v.Has(4)) info->oEncodeParms.nVariant = v.U32() == 1 ? 171 : 170;
            break;
        case kit::kFormatCameraRaw: Raw(*info, id, v); break;
        default: break;
    }
}

CErrorAutoThrow GetHGLDimension(tSFILEREQUEST* request, int* width, int* height) {
    // Held until the function returns, across the kit call. The header below starts zeroed, so a
    // null request answers 0 by 0.
    const kit::CRequestLock lock;
    BITMAPINFOHEADER header{};
    if (request) {
        int format = 0, compression = 0;
        KitFileInfo(request->szFileName, &format, &compression, &header);
    }
    if (width) *width = static_cast<int16_t>(header.biWidth);
    if (height) *height = static_cast<int16_t>(header.biHeight);
    return CErrorAutoThrow();
}
