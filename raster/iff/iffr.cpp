/*
 * Turns an IFF picture into a DIB by way of a small table of chunk positions. DecodeBody checks
 * the 12-byte group header, lets WalkChunks note where each known chunk lies, and then reads the
 * chunks in the order it needs them, whatever their order in the file: mode flags, header,
 * colours, body. The host gets the encode parameters and attributes before any pixel is read, and
 * one that wants no image gets only those. Each body row is unpacked into a buffer and then turned
 * into DIB pixels by one of six paths: chunky, 1 plane, 24 planes, HAM, 4 bits or 8 bits.
 */
#include "raster/iff/iffr.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/pixels/PackBits.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "platform/limits/CheckedSize.h"
#include "raster/common/LegacyCodec.h"

namespace {

using namespace legacy;

// The order must match kChunkIds, since WalkChunks uses one index for both the id and the table
// slot.
enum EChunk { eBMHD, eCMAP, eCAMG, eBODY, eCTBL, eSHAM, eDHAM, eDEST, eChunkCount };
constexpr char kChunkIds[eChunkCount][5] = {"BMHD", "CMAP", "CAMG", "BODY", "CTBL", "SHAM", "DHAM", "DEST"};
constexpr uint32_t kModeHam = 0x800;
constexpr uint32_t kModeHalfBrite = 0x80;
// Chunks are looked for only where the file's seek reaches.
constexpr uint64_t kLargestOffset = 0x7FFFFFFF;

struct SChunk {
    uint64_t offset = 0;  // of the size field; 0: not seen
    // As the file states it; it may reach past the file's end.
    uint32_t size = 0;
};

struct SHeader {
    int32_t width, height;
    uint32_t planes, masking, compression;
};

// The flat walk: a later chunk of the same id replaces the earlier one; nested groups are skipped whole.
void WalkChunks(vcQFile& file, uint64_t fileSize, SChunk chunks[eChunkCount]) {
    // The group header takes the first 12 bytes. The offset has 64 bits so that a large size can't
    // wrap it, and each pass moves on by at least 8. Data of odd size is followed by a pad byte:
    // size 5 moves the walk by 8 + 5 + 1 = 14.
    uint64_t offset = 12;
    while (offset + 8 <= fileSize && offset + 8 <= kLargestOffset) {
        file.Seek(static_cast<int32_t>(offset), vcQFile::eSeekBegin);
        uint8_t h[8];
        if (file.Read(h, 8, false) != 8) break;
        const uint32_t size = LoadBE32(h + 4);
        // The first chunk is stored with offset 16, so a chunk that was found never has the 0 that
        // means not seen.
        for (int i = 0; i < eChunkCount; ++i)
            if (std::memcmp(h, kChunkIds[i], 4) == 0) chunks[i] = SChunk{offset + 4, size};
        offset += 8 + uint64_t(size) + (size & 1);
    }
}

// The data of a chunk, at most `count` bytes of it; 202 when the file holds fewer than asked.
void ReadChunk(vcQFile& file, const SChunk& chunk, void* out, uint32_t count) {
    // The cast fits: WalkChunks keeps a chunk only if its start plus 8 is at most 0x7FFFFFFF, and
    // that is the position sought here.
    file.Seek(static_cast<int32_t>(chunk.offset + 4), vcQFile::eSeekBegin);
    ReadExact(&file, out, count);
}

// HAM is asked first, because its 6 or 8 planes would otherwise give 8 bits. Other planar pictures
// go to the next DIB depth: 3 planes to 4 bits, 6 planes to 8.
uint16_t OutputBits(const SHeader& h, bool chunky, bool ham) {
    if (ham || h.planes == 24) return 24;
    if (chunky) return 8;
    return h.planes == 1 ? 1 : h.planes <= 4 ? 4 : 8;
}

// Bit x of plane p of a planar row.
inline uint32_t PlaneBit(const uint8_t* row, uint32_t planeBytes, uint32_t p, int32_t x) {
    // Planes lie one after another within the row, leftmost pixel in the highest bit. With 4 bytes
    // per plane, x = 10 of plane 2 is byte 2 * 4 + 1 = 9, shifted right by 5.
    return (row[p * planeBytes + x / 8] >> (7 - x % 8)) & 1;
}

void DecodeBody(tSFILEREQUEST& request) {
    const bool wanted = WantsImage(request.pCallbacks);
    // The IFF rule: a BODY that ends early is no error; the rows it lacks are 0.
    CDecodeSession session(request, kDecodeReportDamageNoError);
    tSFILECALLBACKS* host = session.Host();
    CStatusControl& status = session.Status();
    vcQFile& file = session.File();

    uint8_t group[12];
    // Four bytes first, so that a foreign file of 4 to 11 bytes fails by its signature and not by
    // a short read.
    ReadExact(&file, group, 4);
    if (std::memcmp(group, "FORM", 4) != 0 && std::memcmp(group, "LIST", 4) != 0 && std::memcmp(group, "CAT ", 4) != 0)
        ThrowQuorError(eErrIffBadSignature);
    ReadExact(&file, group + 4, 8);
    const bool chunky = std::memcmp(group + 8, "PBM ", 4) == 0;
    const uint64_t fileSize = session.FileSize();

    SChunk chunks[eChunkCount];
    WalkChunks(file, fileSize, chunks);
    // These chunks stop the call only when pixels are wanted; without them the attributes can
    // still be given.
    if (wanted && (chunks[eCTBL].offset || chunks[eSHAM].offset || chunks[eDHAM].offset || chunks[eDEST].offset))
        ThrowQuorError(eErrIffUnsupported);
    if (!chunks[eBMHD].offset) ThrowQuorError(eErrIffNoHeader);
    bool ham = false, halfBrite = false;
    if (chunks[eCAMG].offset) {
        uint8_t mode[4];
        ReadChunk(file, chunks[eCAMG], mode, 4);
        ham = (LoadBE32(mode) & kModeHam) != 0;
        halfBrite = (LoadBE32(mode) & kModeHalfBrite) != 0;
    }
    uint8_t b[20];
    ReadChunk(file, chunks[eBMHD], b, 20);
    const SHeader h{LoadBE16(b), LoadBE16(b + 2), b[8], b[9], b[10]};

    SEncodeParms parms;
    parms.nVariant = chunky ? 51 : 50;
    parms.nCompression = h.compression != 0 ? 8 : 1;
    CallHostOptional(host, &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);

    // With 24 planes the HAM flag is ignored. This must come before the HAM plane check and
    // OutputBits, which both use the flag.
    if (h.planes == 24) ham = false;
    if (!chunks[eCMAP].offset && h.planes != 24) ThrowQuorError(eErrIffNoColorMap);
    if (!chunks[eBODY].offset) ThrowQuorError(eErrIffNoBody);
    if (h.width > kMaxShortSide || h.height > kMaxShortSide) ThrowQuorError(eErrImageTooLarge);
    // HAM6 and HAM8; plane counts no depth stands for; chunky data other than bytes; unknown compressions.
    if (ham && h.planes != 6 && h.planes != 8) ThrowQuorError(eErrIffUnsupported);
    if (h.planes == 0 || (h.planes > 8 && h.planes != 24) || (chunky && h.planes != 8)) ThrowQuorError(eErrIffUnsupported);
    if (h.compression > 1) ThrowQuorError(eErrCompressionUnsupported);
    // No image without pixels is built.
    if (h.width == 0 || h.height == 0) ThrowQuorError(eErrIffUnsupported);

    const uint16_t bits = OutputBits(h, chunky, ham);
    const uint32_t stride = DibStride(h.width, bits);
    SGraphicAttributes attributes = FlatAttributes(h.width, h.height, bits, ham ? 4 : 1,
                                                   static_cast<uint16_t>(ham ? 3 : h.planes), session.FileSize());
    // Whether the pixels are wanted was asked before the chunks were checked.
    CallHostOptional(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    if (!wanted) {
        status.SetProgress(100);
        return;
    }
    // Bytes from the body's first data byte to the file's end, 0 instead of a wrapped difference
    // when there are none. With the size field at 1000 in a file of 5000 bytes, 3996 are left. The
    // smaller of this and the stated size counts.
    const uint64_t bodyLeft = fileSize > chunks[eBODY].offset + 4 ? fileSize - chunks[eBODY].offset - 4 : 0;
    RequireFileJustifies(uint64_t(stride) * h.height, std::min<uint64_t>(bodyLeft, chunks[eBODY].size),
                         h.compression ? kMaxBytesPerCodeByte : kMaxBytesPerFileByte);

    CDecodedDib dib(h.width, h.height, bits);
    // HAM's base colours: 16 for HAM6, 64 for HAM8.
    uint8_t hamTable[256][3] = {};
    const uint32_t mapColors = chunks[eCMAP].offset ? chunks[eCMAP].size / 3 : 0;
    if (ham) {
        // At most the 256 entries hamTable holds; colours the file lacks stay black.
        const uint32_t n = std::min<uint32_t>(mapColors, 256);
        ReadChunk(file, chunks[eCMAP], hamTable, 3 * n);
    } else if (dib.TableEntries()) {
        const uint32_t entries = dib.TableEntries();
        const uint32_t n = std::min(mapColors, entries);
        std::vector<uint8_t> map(3 * size_t(n));
        ReadChunk(file, chunks[eCMAP], map.data(), 3 * n);
        for (uint32_t i = 0; i < n; ++i) dib.SetColor(i, map[3 * i], map[3 * i + 1], map[3 * i + 2]);
        if (halfBrite) {
            // The half-bright copies follow the n colours and stop at the table's end: 32 colours
            // in a table of 256 fill entries 32 to 63, while 200 colours leave room for only 56
            // copies.
            const uint32_t count = 2 * n > entries ? entries - n : n;
            for (uint32_t i = 0; i < count; ++i)
                dib.SetColor(n + i, map[3 * i] >> 1, map[3 * i + 1] >> 1, map[3 * i + 2] >> 1);
        }
    }

    file.Seek(static_cast<int32_t>(chunks[eBODY].offset + 4), vcQFile::eSeekBegin);
    CByteSource source(file);
    // Each plane's row is padded to whole 16-bit words: a width of 17 takes 4 bytes.
    const uint32_t planeBytes = 2 * ((uint32_t(h.width) + 15) / 16);
    // Chunky rows are padded to an even length. A mask plane comes after the colour planes and has
    // to be unpacked to keep the rows in step, though its bits are never used: width 320 with 4
    // planes and a mask gives 40 * 5 = 200 bytes.
    const uint32_t rowBytes = chunky ? (uint32_t(h.width) + 1) & ~1u : planeBytes * (h.planes + (h.masking == 1 ? 1 : 0));
    std::vector<uint8_t> row(rowBytes);
    std::vector<uint8_t> index(size_t(h.width));
    const int hamShift = h.planes == 8 ? 6 : 4;
    const uint32_t hamValueMask = (1u << hamShift) - 1;
    bool ended = false;
    for (int32_t y = 0; y < h.height && !ended; ++y) {
        Tick(status, y + 1, h.height);
        if (h.compression == 0) {
            for (uint32_t i = 0; i < rowBytes && !ended; ++i) ended = !source.Next(row[i]);
        } else {
            // ByteRun1: the rest of a literal cut at the row's end is the next row's first code.
            SPackBitsRow packed{row.data(), rowBytes};
            ended = !DecodePackBitsRow<kPackBitsLeaveCut>(source, packed);
        }
        // A row cut short is dropped whole; none of its bytes reach the DIB.
        if (ended) break;
        uint8_t* out = dib.RowFromTop(y);
        if (chunky) {
            std::memcpy(out, row.data(), size_t(h.width));
        } else if (h.planes == 1) {
            std::memcpy(out, row.data(), (size_t(h.width) + 7) / 8);
        } else if (h.planes == 24) {
            // Planes 0 to 7 are red, 8 to 15 green, 16 to 23 blue, each from its lowest bit, while
            // the DIB stores blue first. Plane 9 thus sets bit 1 of byte 1, green. The bits are
            // only ORed in, so the row must start as 0.
            for (uint32_t p = 0; p < 24; ++p)
                for (int32_t x = 0; x < h.width; ++x)
                    if (PlaneBit(row.data(), planeBytes, p, x)) out[3 * x + 2 - p / 8] |= static_cast<uint8_t>(1u << (p % 8));
        } else if (ham) {
            // The buffer is shared by all rows and bits are only ORed in, so the last row's values
            // must go first.
            std::fill(index.begin(), index.end(), 0);
            for (uint32_t p = 0; p < h.planes; ++p)
                for (int32_t x = 0; x < h.width; ++x) index[x] |= static_cast<uint8_t>(PlaneBit(row.data(), planeBytes, p, x) << p);
            // HAM6 holds 4-bit components in the high nibble; HAM8 widens its 6 bits.
            auto widen = [&](uint32_t v) { return static_cast<uint8_t>(hamShift == 4 ? v << 4 : (v << 2) | (v >> 4)); };
            // For HAM6 the base colours lose their low nibble, so they have the same 4-bit
            // precision as modified components.
            const uint8_t baseMask = hamShift == 4 ? 0xF0 : 0xFF;
            // Every row starts anew from base colour 0, as its first pixel may change just one
            // component.
            uint8_t r = hamTable[0][0] & baseMask, g = hamTable[0][1] & baseMask, bl = hamTable[0][2] & baseMask;
            for (int32_t x = 0; x < h.width; ++x) {
                // The top two bits choose the action, the rest are its value. In HAM6, 0x2A is
                // control 2 with value 10: red becomes 0xA0 while green and blue keep the previous
                // pixel's values.
                const uint32_t v = index[x], control = v >> hamShift, value = v & hamValueMask;
                switch (control) {
                    case 0:
                        r = hamTable[value][0] & baseMask;
                        g = hamTable[value][1] & baseMask;
                        bl = hamTable[value][2] & baseMask;
                        break;
                    case 1:
                        bl = widen(value);
                        break;
                    case 2:
                        r = widen(value);
                        break;
                    default:
                        g = widen(value);
                        break;
                }
                out[3 * x] = bl;
                out[3 * x + 1] = g;
                out[3 * x + 2] = r;
            }
        } else if (bits == 4) {
            // The left pixel of each pair has the high nibble.
            for (uint32_t p = 0; p < h.planes; ++p)
                for (int32_t x = 0; x < h.width; ++x)
                    if (PlaneBit(row.data(), planeBytes, p, x)) out[x / 2] |= static_cast<uint8_t>((1u << p) << (x % 2 ? 0 : 4));
        } else {
            for (uint32_t p = 0; p < h.planes; ++p)
                for (int32_t x = 0; x < h.width; ++x)
                    if (PlaneBit(row.data(), planeBytes, p, x)) out[x] |= static_cast<uint8_t>(1u << p);
        }
    }
    if (ended) session.Warn(eWarnFileEndsEarly);
    session.Deliver(dib);
}

}  // namespace

CErrorAutoThrow DecodeIFF(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { DecodeBody(*request); });
}
