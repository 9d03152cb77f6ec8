/*
 * Decodes a PICT file into a bottom-up DIB and hands it to the host through callbacks. DecodeBody
 * finds where the picture starts, InterpretPicture reads the header, makes the canvas and runs the
 * opcodes, and FinishPicture counts the colours and packs the pixels. SPictContext carries the
 * state from step to step, so the frame must be known before the canvas is made, and the canvas
 * before an opcode draws. When only attributes are wanted, a bitmap opcode can end the run early
 * with an exception, and the figures it left in the context are the ones reported.
 */
#include "raster/pict/pictr.h"

#include <algorithm>
#include <cstring>

#include "framework/host/DecodeWarnings.h"
#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "platform/progress/StatusControl.h"

namespace pict_reader {

uint8_t CPictInput::U8() {
    uint8_t b;
    ReadExact(&m_reader, &b, 1);
    return b;
}

uint16_t CPictInput::U16() {
    uint8_t b[2];
    ReadExact(&m_reader, b, 2);
    return LoadBE16(b);
}

uint32_t CPictInput::U32() {
    uint8_t b[4];
    ReadExact(&m_reader, b, 4);
    return LoadBE32(b);
}

SRect CPictInput::Rect() {
    SRect r;
    // The file stores top, left, bottom, right; separate statements keep the reads in that order.
    r.top = I16();
    r.left = I16();
    r.bottom = I16();
    r.right = I16();
    return r;
}

void CPictInput::Read(void* out, uint32_t count) {
    ReadExact(&m_reader, out, count);
}

void CPictInput::Skip(uint64_t count) {
    // Tested before the seek, so a length taken from the picture cannot place the reader beyond
    // the end.
    RequireFileHolds(count, Left());
    m_reader.SeekTo(Position() + count);
}

SPictContext::SPictContext() {
    std::memset(penPattern, 1, sizeof penPattern);
    // A picture may draw before it sets a mode, so the transfer starts as that of mode 0.
    // CopyToCanvas does not use it: bitmap records bring their own mode.
    transfer = TransferForMode(0);
}

namespace {

// Both markers are negative so that they cannot be mistaken for a length, 0 included.
constexpr int32_t kHandler = -3;
constexpr int32_t kWordLength = -1;
constexpr uint32_t kOpcodesBetweenTicks = 256;

// Skip length of the opcodes below 0xA2 that have no handler; kHandler for the others.
int32_t TableRule(uint16_t op) {
    switch (op) {
        case 0x00: case 0x17: case 0x18: case 0x19: case 0x1C: case 0x1E: return 0;
        case 0x06: case 0x0B: case 0x0C: case 0x0E: case 0x0F: return 4;
        case 0x10: return 8;
        case 0x11: return 1;
        case 0x16: return 2;
        case 0x1D: return 6;
        default: break;
    }
    if ((op >= 0x24 && op <= 0x27) || (op >= 0x2C && op <= 0x2F)) return kWordLength;
    if (op >= 0x32 && op <= 0x37) return 8;
    if (op >= 0x3A && op <= 0x3F) return 0;
    if (op >= 0x40 && op <= 0x47) return 8;
    if (op >= 0x48 && op <= 0x4F) return 0;
    // The upper half of such a family reuses an earlier shape and has no data: 0x50 to 0x57 carry
    // an 8-byte rectangle, 0x58 to 0x5F nothing.
    if (op >= 0x50 && op <= 0x57) return 8;
    if (op >= 0x58 && op <= 0x5F) return 0;
    // Arcs add two 16-bit angles to the rectangle, 8 + 4 = 12; the form that reuses the rectangle
    // keeps just the 4 bytes of angles.
    if (op >= 0x60 && op <= 0x67) return 12;
    if (op >= 0x68 && op <= 0x6F) return 4;
    if ((op >= 0x78 && op <= 0x7F) || (op >= 0x88 && op <= 0x8F)) return 0;
    if ((op >= 0x92 && op <= 0x97) || (op >= 0x9C && op <= 0x9F)) return kWordLength;
    return kHandler;
}

void RunTableOpcode(uint16_t op, CPictInput& in, SPictContext& ctx) {
    const int32_t rule = TableRule(op);
    if (rule >= 0) return in.Skip(static_cast<uint32_t>(rule));
    // The length word is read first, and the skip counts from behind it.
    if (rule == kWordLength) return in.Skip(in.U16());
    if (op <= 0x1F) {
        if (op >= 0x12 && op <= 0x14) return PixPatOpcode(in, ctx);
        return ApplyOpcodeState(op, in, ctx);
    }
    if (op == 0x90 || op == 0x91 || op == 0x98 || op == 0x99) return BitsOpcode(op, in, ctx);
    if (op == 0x9A || op == 0x9B) return DirectBitsOpcode(op, in, ctx);
    if (RunDrawingOpcode(op, in, ctx)) return;
    // Every opcode of the table has a rule; one without is a table fault.
    ThrowQuorError(eErrPictBadHeader);
}

// Frame rules and the canvas; 5302 for a frame that is empty, inverted or too large.
void MakeCanvas(CPictInput& in, SPictContext& ctx) {
    SRect& f = ctx.frame;
    // An edge of -1 is moved to 0 before measuring, so a frame from -1 to 100 is 100 wide, not
    // 101.
    if (f.top == -1) f.top = 0;
    if (f.left == -1) f.left = 0;
    const int32_t width = f.right - f.left, height = f.bottom - f.top;
    if (width <= 0 || height <= 0 || width > int32_t(kMaxPictFrameSide) || height > int32_t(kMaxPictFrameSide))
        ThrowQuorError(eErrPictFrameTooLarge);
    ctx.nWidth = static_cast<uint32_t>(width);
    ctx.nHeight = static_cast<uint32_t>(height);
    const uint64_t pixels = uint64_t(ctx.nWidth) * ctx.nHeight;
    // A tiny file that names a huge frame is not given gigabytes of canvas.
    if (!FileJustifies(pixels * 6, in.Left(), kMaxBytesPerCodeByte)) ThrowQuorError(eErrImageTooLarge);
    ctx.clip = f;
    // Drawing may cover the canvas many times over, but not without end.
    ctx.nWorkLimit = (pixels + (uint64_t(1) << 20)) * 16;
    // The canvas starts white, so whatever is not drawn, or is lost to damage, stays white.
    ctx.red.assign(pixels, 0xFFFF);
    ctx.green.assign(pixels, 0xFFFF);
    ctx.blue.assign(pixels, 0xFFFF);
}

void ReadHeader(CPictInput& in, SPictContext& ctx) {
    in.U16();  // picture size, not used
    ctx.frame = in.Rect();
    uint8_t b = 0;
    // Version 2 writes the version opcode as the word 0x0011 and version 1 as the byte 0x11;
    // passing zeros first accepts both.
    do {
        b = in.U8();
    } while (b == 0);
    if (b != 0x11) ThrowQuorError(eErrPictBadHeader);
    const uint8_t version = in.U8();
    if (version == 1) {
        ctx.nVersion = 1;
    } else if (version == 2) {
        if (in.U8() != 0xFF || in.U16() != 0x0C00) ThrowQuorError(eErrPictBadHeader);
        ctx.nVersion = 2;
        // From here the header data is 2 + 2 + 4 + 4 + 8 + 4 = 24 bytes, all of which must be read
        // for the first opcode to be found.
        const int16_t headerVersion = in.I16();
        in.U16();
        in.U32();
        in.U32();
        const SRect source = in.Rect();
        in.U32();
        // A header of version -2 with a rectangle that is not all zero replaces the frame, so this
        // must happen before MakeCanvas sizes the canvas.
        if (headerVersion == -2 && (source.top | source.left | source.bottom | source.right) != 0) ctx.frame = source;
    } else {
        ThrowQuorError(eErrPictBadHeader);
    }
}

// Asks the host about a cancel now and then; the position stands for the progress.
void Tick(CPictInput& in, SPictContext& ctx) {
    if (!ctx.pStatus) return;
    const int percent = in.Size() ? static_cast<int>(in.Position() * 100 / in.Size()) : 0;
    // Held at 99, because DecodeBody reports 100 itself, and never lowered, because UnpackRows may
    // already have reported more.
    ctx.nLastPercent = std::max(ctx.nLastPercent, std::min(percent, 99));
    if (ctx.pStatus->SetProgress(ctx.nLastPercent)) ThrowQuorError(eErrUserAbort);
}

bool IsVersionIntroduction(const uint8_t* p, size_t length) {
    size_t i = 0;
    while (i < length && p[i] == 0) ++i;
    if (i + 1 >= length || p[i] != 0x11) return false;
    if (p[i + 1] == 1) return true;
    // Version 2 needs a zero before 0x11, the high byte of its opcode word: 00 11 02 FF is
    // accepted, 11 02 FF is not.
    return p[i + 1] == 2 && i + 2 < length && p[i + 2] == 0xFF && i >= 1;
}

}  // namespace

uint32_t FindPictureStart(const uint8_t* head, size_t length) {
    // The frame sits 2 bytes into the picture, the version right after it.
    constexpr size_t kIntroAt = 10;
    constexpr size_t kIntroSpan = 16;
    auto fits = [&](size_t start) {
        // The length test comes first; without it the unsigned subtraction in the next line could
        // wrap on a short file.
        return start + kIntroAt < length &&
               IsVersionIntroduction(head + start + kIntroAt, std::min(kIntroSpan, length - start - kIntroAt));
    };
    // The start behind the preamble is tried first and is also the answer when neither place fits;
    // ReadHeader then judges what stands there.
    if (fits(kPreambleBytes)) return kPreambleBytes;
    if (fits(0)) return 0;
    return kPreambleBytes;
}

// A result of 0 or more is the number of data bytes; -1 means a 16-bit length follows, -2 a 32-bit
// one.
int64_t SkipRuleOutsideTable(uint16_t op) {
    if (op == 0x0C00) return 24;
    if (op >= 0xA2 && op <= 0xAF) return -1;
    if (op >= 0xB0 && op <= 0xCF) return 0;
    if (op >= 0xD0 && op <= 0xFE) return -2;
    // The high byte counts words of data: opcode 0x0201 has 2 * 2 = 4 bytes.
    if (op >= 0x0100 && op <= 0x7FFF) return 2 * (op >> 8);
    if (op >= 0x8000 && op <= 0x80FF) return 0;
    return -2;  // 0x8100 to 0xFFFF
}

EPictDamage InterpretPicture(CPictInput& in, SPictContext& ctx) {
    // Header and canvas stay outside the try block: without them there is no picture to keep, so
    // their errors go to the caller instead of becoming damage.
    ReadHeader(in, ctx);
    MakeCanvas(in, ctx);
    const uint16_t endOpcode = 0x00FF;
    uint32_t sinceTick = 0;
    try {
        for (;;) {
            if (++sinceTick == kOpcodesBetweenTicks) {
                sinceTick = 0;
                Tick(in, ctx);
            }
            uint16_t op;
            if (ctx.nVersion == 2) {
                // Version 2 opcodes start at even positions; after data of odd length a pad byte
                // is passed, or the next opcode would be read one byte off.
                if (in.Position() & 1) in.U8();
                op = in.U16();
            } else {
                op = in.U8();
            }
            if (op == endOpcode) return EPictDamage::eNone;
            if (op < 0xA2) {
                RunTableOpcode(op, in, ctx);
                // The pending error is not damage, so eNone is returned and DecodeBody throws the
                // error itself.
                if (ctx.ePending != eErrNone) return EPictDamage::eNone;
                continue;
            }
            const int64_t rule = SkipRuleOutsideTable(op);
            if (rule >= 0)
                in.Skip(static_cast<uint64_t>(rule));
            else
                in.Skip(rule == -1 ? in.U16() : in.U32());
        }
    } catch (const CQException& e) {
        // Only a read error counts as a file that ends early, leaving what was drawn so far to be
        // used. Other errors, a cancel among them, go on to the caller.
        if (e.GetCode() == eErrFileRead) return EPictDamage::eEndsEarly;
        throw;
    } catch (const SPictDamaged&) {
        return EPictDamage::eDamaged;
    } catch (const SPictAttributesKnown&) {
        // Tells FinishPicture to leave the figures from KnowResult alone.
        ctx.bResultKnown = true;
        return EPictDamage::eNone;
    }
}

QmmHandle FinishPicture(SPictContext& ctx) {
    if (ctx.bResultKnown) return QmmHandle();
    const size_t pixels = size_t(ctx.nWidth) * ctx.nHeight;
    std::vector<uint8_t> r(pixels), g(pixels), b(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        // The high byte of each 16-bit component is kept, so 0xF8FF and 0xF800 become the same
        // colour and are counted as one.
        r[i] = static_cast<uint8_t>(ctx.red[i] >> 8);
        g[i] = static_cast<uint8_t>(ctx.green[i] >> 8);
        b[i] = static_cast<uint8_t>(ctx.blue[i] >> 8);
    }
    // Swapping with an empty vector releases the memory, which clear() need not do, before the DIB
    // is allocated.
    std::vector<uint16_t>().swap(ctx.red);
    std::vector<uint16_t>().swap(ctx.green);
    std::vector<uint16_t>().swap(ctx.blue);
    std::vector<SColorEntry> colors;
    const bool fits = CollectColors(r.data(), g.data(), b.data(), pixels, kMaxPaletteColors, &colors);
    const uint32_t n = static_cast<uint32_t>(colors.size());
    // Two colours take 1 bit, 3 to 16 take 4, more take 8, and too many for a palette take 24. The
    // 8-bit case needs kMaxPaletteColors to be at most 256.
    const uint16_t bits = !fits ? 24 : n <= 2 ? 1 : n <= 16 ? 4 : 8;
    ctx.nBitCount = bits;
    ctx.nColors = 1u << bits;
    ctx.nImageSize = static_cast<uint32_t>(uint64_t(bits) * ctx.nHeight * ctx.nWidth / 8);
    if (ctx.bAttributesOnly) return QmmHandle();

    const uint64_t stride = AlignedRowBytes(ctx.nWidth, bits);
    // The table has its full size even when fewer colours occur: 5 colours give 4 bits, 16 entries
    // and 64 bytes.
    const uint32_t entries = bits == 24 ? 0 : 1u << bits;
    CLockedBlock dib = CLockedBlock::Allocate(static_cast<size_t>(40 + 4 * entries + stride * ctx.nHeight));
    uint8_t* p = dib.Data();
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = static_cast<LONG>(ctx.nWidth);
    h.biHeight = static_cast<LONG>(ctx.nHeight);
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = 0;
    h.biSizeImage = static_cast<DWORD>(stride * ctx.nHeight);
    // Converts dots per inch to dots per metre with 39 inches to the metre: 72 becomes 2808.
    h.biXPelsPerMeter = static_cast<LONG>(ctx.dResolutionX * 39.0);
    h.biYPelsPerMeter = static_cast<LONG>(ctx.dResolutionY * 39.0);
    h.biClrUsed = entries;
    h.biClrImportant = entries;
    std::memcpy(p, &h, sizeof h);
    uint8_t* table = p + 40;
    if (bits != 24) {
        for (uint32_t i = 0; i < n; ++i) {
            table[4 * i] = colors[i].blue;
            table[4 * i + 1] = colors[i].green;
            table[4 * i + 2] = colors[i].red;
        }
        // With a single colour the second entry of the two-entry table is set to white.
        if (n == 1) table[4] = table[5] = table[6] = 255;
    }
    uint8_t* rows = table + 4 * entries;
    std::unique_ptr<CColorIndex> index;
    if (bits != 24) index = std::make_unique<CColorIndex>(colors);
    for (uint32_t y = 0; y < ctx.nHeight; ++y) {
        // A positive biHeight means the last canvas row is stored first, so the rows are written
        // from the bottom up.
        uint8_t* row = rows + (ctx.nHeight - 1 - y) * stride;
        const size_t base = size_t(y) * ctx.nWidth;
        for (uint32_t x = 0; x < ctx.nWidth; ++x) {
            const size_t i = base + x;
            if (bits == 24) {
                row[3 * x] = b[i];
                row[3 * x + 1] = g[i];
                row[3 * x + 2] = r[i];
                continue;
            }
            const uint32_t v = static_cast<uint32_t>(std::max(index->Lookup(r[i], g[i], b[i]), 0));
            // The left pixel takes the high bits: at 4 bits the values 3 and 10 make 0x3A. The
            // smaller depths merge into the byte with |=, so the block's rows must start as zeros.
            if (bits == 8)
                row[x] = static_cast<uint8_t>(v);
            else if (bits == 4)
                row[x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
            else
                row[x / 8] |= static_cast<uint8_t>(v << (7 - x % 8));
        }
    }
    return dib.Detach();
}

namespace {

constexpr uint32_t kScanBytes = 4096;

// Pictures that only wrap compressed movie-frame data say so in their first bytes.
bool IsQuickTimeJpegPicture(uint8_t (&head)[kScanBytes], uint32_t got) {
    char text[kScanBytes];
    // Zeros and bytes that were not read become '#', since a zero would end the text and hide a
    // match behind it.
    for (uint32_t i = 0; i < kScanBytes; ++i) text[i] = i < got && head[i] != 0 ? static_cast<char>(head[i]) : '#';
    text[kScanBytes - 1] = 0;
    return std::strstr(text, "Photo - JPEG") != nullptr;
}

void DecodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    CStatusControl& status = request.Status;
    status.SetTotal(100);
    SEncodeParms parms;
    SGraphicAttributes attributes;
    SPictContext ctx;
    ctx.pStatus = &status;
    // A thumbnail needs the pixels as much as the image does, so only a host that wants neither
    // gets the short decode.
    ctx.bAttributesOnly =
        !(AskHost(host, &tSFILECALLBACKS::lpfnWantImage) || AskHost(host, &tSFILECALLBACKS::lpfnWantThumbnail));

    vcQFile& file = *request.pFile;
    file.Open(vcQFile::eOpenRead);
    // Closes the file when an exception leaves this function; the normal path closes it explicitly
    // further down.
    CFileCloser closer(file);
    const uint64_t fileSize = file.GetFileSize();

    uint8_t head[kScanBytes] = {};
    const uint32_t got = file.Read(head, kScanBytes, false);
    if (IsQuickTimeJpegPicture(head, got)) ThrowQuorError(eErrNotSupported);
    const uint32_t start = FindPictureStart(head, got);
    file.Seek(0, vcQFile::eSeekBegin);

    std::unique_ptr<CDecodeWarnings> warnings;
    // The PICT rule: a picture cut short is the read error 202, so a damaged
    // picture is shown only to a host that is told of the damage.
    if (!ctx.bAttributesOnly) warnings = std::make_unique<CDecodeWarnings>(host, kDecodeReportRule);
    CPictInput in(file, fileSize);
    in.Skip(start);
    const EPictDamage damage = InterpretPicture(in, ctx);
    QmmHandle dib = FinishPicture(ctx);
    // Thrown before the parameters, attributes or picture reach the host, so a picture with a
    // pending error delivers none of them.
    if (ctx.ePending != eErrNone) ThrowQuorError(ctx.ePending);
    if (warnings && damage == EPictDamage::eEndsEarly) warnings->Damage(eWarnFileEndsEarly);
    if (warnings && damage == EPictDamage::eDamaged) warnings->Damage(eWarnDamagedData);

    parms.nVersion = ctx.nVersion;
    parms.nCompression = 1;
    CallHost(host, &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);
    attributes.nHeight = static_cast<int32_t>(ctx.nHeight);
    attributes.nWidth = static_cast<int32_t>(ctx.nWidth);
    attributes.wBitCount = attributes.wStoredBitCount = static_cast<uint16_t>(ctx.nBitCount);
    attributes.wPlanes = attributes.wStoredPlanes = 1;
    attributes.nColors = ctx.nColors;
    attributes.dwImageSize = ctx.nImageSize;
    // Sizes that do not fit the 32-bit field are reported as 0xFFFFFFFF instead of wrapping.
    attributes.dwFileSize = static_cast<uint32_t>(std::min<uint64_t>(fileSize, 0xFFFFFFFFu));
    attributes.nLayerCount = 1;
    CallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    closer.Close();
    // warnings is null for an attributes-only decode, so this return must stay ahead of the
    // Deliver call below.
    if (ctx.bAttributesOnly) return;

    status.SetProgress(100);
    if (dib) CallHost(host, &tSFILECALLBACKS::lpfnPutDIB, dib.Get());
    warnings->Deliver();
}

}  // namespace
}  // namespace pict_reader

CErrorAutoThrow DecodePICT(tSFILEREQUEST* request) {
    // The body runs inside the entry guard, so exceptions from decoding reach the guard before the
    // caller.
    return RunFileEntryPoint(request, eErrFileRead, [&] { pict_reader::DecodeBody(*request); });
}
