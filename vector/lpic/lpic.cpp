/*
 * Plays an opcode stream into a Windows metafile and renders that into a packed DIB for the host.
 * DecodeBody either reports attributes alone or sets up the recording context, checks the
 * signature and calls DecodeLPICOpcode until a step other than eLpicDone comes back. The opcode
 * handlers share one SLPICState: colour, font and current point last from opcode to opcode, and
 * operands come through NextByte, which refills the buffer when it runs out. InitLPICState and the
 * allocation of the buffer must both come before the first FillLPICBuffer.
 */
#include "vector/lpic/lpic.h"

#include <cstring>

#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "framework/pixels/DibAttributes.h"
#include "pixel/DibIterator.h"
#include "platform/gdi/Metafile.h"
#include "vector/cgm/cgmr.h"
#include "vector/common/MetaDibCodec.h"
#include "vector/common/MetaRecording.h"

const uint8_t kLpicFileSignature[kLpicSignatureBytes] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x44,
                                                         0x00, 0x00, 0x00, 0x00, 0x0C, 0x7F, 0x09, 0x06};

namespace {

constexpr BYTE kClipLhAngles = 0x10;
constexpr BYTE kClipTtAlways = 0x20;
// The buffer in Text is one byte longer, for the closing zero.
constexpr size_t kLpicTextLimit = 255;

// The stream's seven colours, 0xB0 to 0xB6.
constexpr COLORREF kLpicColours[7] = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00};

// Text anchors by the attribute byte's low four bits.
constexpr UINT kLpicAnchors[16] = {TA_BOTTOM | TA_CENTER, TA_BOTTOM | TA_LEFT,   TA_TOP | TA_CENTER,
                                   TA_BOTTOM | TA_RIGHT,  TA_BASELINE | TA_CENTER, TA_TOP | TA_LEFT,
                                   TA_TOP | TA_RIGHT,     TA_BASELINE | TA_LEFT, TA_BASELINE | TA_RIGHT,
                                   TA_TOP | TA_CENTER,    TA_TOP | TA_CENTER,    TA_TOP | TA_CENTER,
                                   TA_TOP | TA_CENTER,    TA_TOP | TA_CENTER,    TA_TOP | TA_CENTER,
                                   TA_TOP | TA_CENTER};

// Refills only once the buffer is used up, so an operand may straddle two blocks. A refill that
// delivers nothing is the end of the data.
bool NextByte(SLPICState& s, uint8_t& out) {
    if (s.wPosition >= s.wBytesInBuffer && FillLPICBuffer(s, kLpicBlockBytes) == 0) return false;
    out = s.oBuffer.Data()[s.wPosition++];
    return true;
}

bool NextWord(SLPICState& s, uint16_t& out) {
    uint8_t high = 0, low = 0;
    if (!NextByte(s, high) || !NextByte(s, low)) return false;
    // The high byte comes first: 0x01 0x2C gives 300.
    out = static_cast<uint16_t>(high << 8 | low);
    return true;
}

// A point of the file: x as it is, y mirrored on the page in 16 bits.
bool NextPoint(SLPICState& s, POINT& out) {
    uint16_t x = 0, y = 0;
    if (!NextWord(s, x) || !NextWord(s, y)) return false;
    out.x = x;
    // y = 0 gives 2311 and y = 2311 gives 0; y = 2312 wraps to 65535 instead of going negative.
    out.y = static_cast<uint16_t>(2311 - y);
    return true;
}

// Pens, brushes and fonts live for one opcode: selected, used, deselected, deleted.
class CSelected {
public:
    // A null object is neither selected nor deleted, so the drawing goes on with what the DC
    // already holds.
    CSelected(HDC dc, HGDIOBJ object) : m_dc(dc), m_object(object), m_old(object ? SelectObject(dc, object) : nullptr) {}
    ~CSelected() {
        if (!m_object) return;
        // The object has to be out of the DC before it is deleted.
        if (m_old) SelectObject(m_dc, m_old);
        DeleteObject(m_object);
    }
    // A copy would deselect and delete the same object twice.
    CSelected(const CSelected&) = delete;
    CSelected& operator=(const CSelected&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_object;
    HGDIOBJ m_old;
};

int FilledPolygon(SLPICState& s, HDC dc, bool outlined) {
    uint8_t last = 0;
    if (!NextByte(s, last)) return eLpicDataEnded;
    POINT points[256];
    // The byte is the index of the last point: 0 means one point and 255 means 256, exactly the
    // size of the array.
    const int count = last + 1;
    for (int i = 0; i < count; ++i)
        if (!NextPoint(s, points[i])) return eLpicDataEnded;
    // The objects are made after all points are in, so a polygon cut short by the end of the data
    // draws nothing.
    const CSelected brush(dc, CreateSolidBrush(s.crColour));
    const CSelected pen(dc, CreatePen(outlined ? PS_SOLID : PS_NULL, 1, s.crColour));
    Polygon(dc, points, count);
    return eLpicDone;
}

int Line(SLPICState& s, HDC dc) {
    POINT to{};
    if (!NextPoint(s, to)) return eLpicDataEnded;
    // The point is kept here as well as in the DC because Text draws at nX and nY, not at the DC's
    // current position.
    s.nX = to.x;
    s.nY = to.y;
    const CSelected pen(dc, CreatePen(PS_SOLID, 1, s.crColour));
    LineTo(dc, s.nX, s.nY);
    return eLpicDone;
}

int Move(SLPICState& s, HDC dc) {
    POINT to{};
    if (!NextPoint(s, to)) return eLpicDataEnded;
    s.nX = to.x;
    s.nY = to.y;
    MoveToEx(dc, s.nX, s.nY, nullptr);
    return eLpicDone;
}

int FontFace(SLPICState& s) {
    uint8_t face = 0;
    if (!NextByte(s, face)) return eLpicDataEnded;
    // Zero selects the serif face and all other values the plain one. The font is created in Text,
    // so a change shows from the next string on.
    const char* name = face == 0 ? "Times New Roman" : "Arial";
    // The copy below brings no closing zero. Without the clearing, Arial written over Times New
    // Roman would read "Arial New Roman".
    std::memset(s.oFont.lfFaceName, 0, sizeof s.oFont.lfFaceName);
    std::memcpy(s.oFont.lfFaceName, name, std::strlen(name));
    return eLpicDone;
}

int CharacterSize(SLPICState& s) {
    uint16_t a = 0, b = 0;
    if (!NextWord(s, a) || !NextWord(s, b)) return eLpicDataEnded;
    // Both operands are signed. The width is scaled and cut towards zero: 33 gives 13, and 1 gives
    // 0, which leaves the width to the font mapper.
    s.oFont.lfWidth = static_cast<LONG>(static_cast<int16_t>(a) * 0.4);
    s.oFont.lfHeight = static_cast<int16_t>(b);
    return eLpicDone;
}

int Text(SLPICState& s, HDC dc) {
    uint8_t attributes = 0;
    if (!NextByte(s, attributes)) return eLpicDataEnded;
    const int direction = attributes & 0xF0;
    // Tenths of a degree from the high four bits: 0x13 turns the text by 900, a quarter turn, and
    // leaves 3 as its anchor. Directions other than 1 to 3 count as unturned.
    const LONG angle = direction == 0x10 ? 900 : direction == 0x20 ? 1800 : direction == 0x30 ? 2700 : 0;
    s.oFont.lfEscapement = s.oFont.lfOrientation = angle;
    // The string is read to its zero; what passes the buffer is cut.
    char text[kLpicTextLimit + 1];
    size_t length = 0;
    for (uint8_t c = 0;;) {
        if (!NextByte(s, c)) return eLpicDataEnded;
        if (c == 0) break;
        if (length < kLpicTextLimit) text[length++] = static_cast<char>(c);
    }
    text[length] = 0;
    const HFONT font = CreateFontIndirectA(&s.oFont);
    const int anchor = attributes & 0x0F;
    // 0, 1 and 3 are the TA_BOTTOM entries of kLpicAnchors; a change to that table has to be
    // matched here.
    if (font && (anchor == 0 || anchor == 1 || anchor == 3)) {
        // A bottom anchor sits half a line lower (or along, for turned text), by the screen's metrics.
        TEXTMETRICA metrics{};
        // A Windows metafile DC only records and cannot answer metric queries, so the font is
        // measured on the screen.
        if (HDC screen = GetDC(nullptr)) {
            const HGDIOBJ old = SelectObject(screen, font);
            const BOOL measured = GetTextMetricsA(screen, &metrics);
            if (old) SelectObject(screen, old);
            ReleaseDC(nullptr, screen);
            if (measured) {
                if (angle == 0 || angle == 1800)
                    s.nY += metrics.tmHeight / 2;
                else
                    s.nX += metrics.tmAveCharWidth / 2;
            }
        }
    }
    // Takes over the font and deletes it at the end of the scope; a return between its creation
    // and this line would leak it.
    const CSelected selected(dc, font);
    const UINT oldAlign = SetTextAlign(dc, kLpicAnchors[anchor]);
    const COLORREF oldColour = SetTextColor(dc, s.crColour);
    TextOutA(dc, s.nX, s.nY, text, static_cast<int>(length));
    SetTextAlign(dc, oldAlign);
    SetTextColor(dc, oldColour);
    return eLpicDone;
}

void Check(QuorErrorCode code) {
    if (code != eErrNone) ThrowQuorError(code);
}

// nBlocksRead already counts the block being worked on, so one block is taken off. At position 100
// of the second block, 20480 + 100 - 10240 = 10340 bytes are done, which is 50 percent of a file
// of 20680. An empty file counts as 100.
uint32_t Percent(const SLPICState& s, uint32_t fileSize) {
    const uint64_t done = uint64_t(s.nBlocksRead) * kLpicBlockBytes + s.wPosition;
    const uint64_t read = done > kLpicBlockBytes ? done - kLpicBlockBytes : 0;
    const uint64_t percent = fileSize ? read * 100 / fileSize : 100;
    return static_cast<uint32_t>(percent > 100 ? 100 : percent);
}

void AttributesOnly(tSFILEREQUEST& request, SGraphicAttributes& attributes, uint32_t fileSize) {
    const uint16_t depth = static_cast<uint16_t>(GetScreenColorDepth());
    attributes.nHeight = kLpicPictureHeight;
    attributes.nWidth = kLpicPictureWidth;
    attributes.wBitCount = attributes.wStoredBitCount = depth;
    attributes.wPlanes = attributes.wStoredPlanes = 1;
    // Rows are padded to four bytes: at 24 bits 600 pixels take 1800 bytes, and 434 rows 781200.
    attributes.dwImageSize = ((kLpicPictureWidth * uint32_t(depth) + 31) / 32) * 4 * kLpicPictureHeight;
    attributes.dwFileSize = fileSize;
    attributes.nColors = ColorCountOfDepth(depth);
    attributes.nLayerCount = 1;
    // The host's answer is held back so that the progress reaches 100 before Check can throw.
    const CErrorAutoThrow result =
        TryCallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    request.Status.SetProgress(100);
    Check(result);
}

void DecodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    SGraphicAttributes attributes;
    const bool image = AskHost(host, &tSFILECALLBACKS::lpfnWantImage) ||
                       AskHost(host, &tSFILECALLBACKS::lpfnWantThumbnail);
    request.Status.SetTotal(100);
    request.Status.SetProgress(0);

    SLPICState state;
    InitLPICState(state, request.pFile);
    request.pFile->Open(vcQFile::eOpenRead);
    const uint32_t fileSize = request.pFile->GetFileSize();
    // The picture size is fixed, so the attributes need nothing from the stream, and this path
    // ends before a recording or a buffer exists.
    if (!image) {
        AttributesOnly(request, attributes, fileSize);
        request.pFile->Close();
        return;
    }

    CMetaRecording recording;
    if (!recording.Dc()) ThrowQuorError(eErrRecordingContext);
    const HDC dc = recording.Dc();
    // The window extents below take effect only in a mapping mode that scales freely, so the mode
    // is set first.
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrgEx(dc, 0, 0, nullptr);
    SetWindowExtEx(dc, kLpicPageWidth, kLpicPageHeight, nullptr);
    SetBkMode(dc, TRANSPARENT);

    state.oBuffer = CLockedBlock::Allocate(kLpicBlockBytes);
    if (!state.oBuffer) ThrowQuorError(eErrOutOfMemory);
    // A file shorter than the signature is a read error; one long enough but with other bytes is a
    // bad signature.
    if (FillLPICBuffer(state, kLpicBlockBytes) < kLpicSignatureBytes) ThrowQuorError(eErrFileRead);
    if (std::memcmp(state.oBuffer.Data(), kLpicFileSignature, kLpicSignatureBytes) != 0)
        ThrowQuorError(eErrBadLPICSignature);
    // The rest of the first block is already opcode data, so reading goes on behind the signature
    // without a new fill.
    state.wPosition = kLpicSignatureBytes;

    int step = eLpicDone;
    // A true return from SetProgress means the user has cancelled.
    while ((step = DecodeLPICOpcode(state, dc)) == eLpicDone)
        if (request.Status.SetProgress(Percent(state, fileSize))) ThrowQuorError(eErrUserAbort);
    request.Status.SetProgress(100);
    // Only eLpicEnd gets past these two checks: a stream that stops without an end opcode is an
    // error, even if everything before it was drawn.
    if (step == eLpicBadOpcode) ThrowQuorError(eErrBadLPICOpcode);
    if (step == eLpicDataEnded) ThrowQuorError(eErrFileRead);

    const HMETAFILE metafile = recording.Stop();
    if (!metafile) ThrowQuorError(eErrRecordingContext);
    request.pFile->Close();
    const bool ask = AskHost(host, &tSFILECALLBACKS::lpfnQueryImportFlag);

    CDibIterator dib;
    Check(MetaToDIB(request.hWndParent, metafile, dib, RECT{0, 0, kLpicPictureWidth, kLpicPictureHeight},
                    kLpicPictureWidth, kLpicPictureHeight, ask ? 1 : 0, 100, 100));
    CComQIPtr<IBinAccessor> block;
    dib.Detach(&block, nullptr);
    if (!block) ThrowQuorError(eErrFileRead);
    // Taken from the finished DIB rather than from the screen depth, as AttributesOnly has to do.
    Check(SetGraphicAttributesFromDIB(block, &attributes));
    attributes.dwFileSize = fileSize;
    CallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    // The host holds its own reference when it keeps the block; ours goes with the scope.
    CallHost(host, &tSFILECALLBACKS::lpfnPutDIB, block.Get());
}

}  // namespace

void InitLPICState(SLPICState& state, vcQFile* file) {
    state.crColour = 0;
    state.pFile = file;
    state.oFont = LOGFONTA{};
    state.oFont.lfHeight = 12;
    state.oFont.lfOutPrecision = OUT_TT_PRECIS;
    state.oFont.lfClipPrecision = kClipLhAngles | kClipTtAlways;
    state.nX = state.nY = 0;
    // Equal position and count mean a used-up buffer, so a NextByte straight after this would ask
    // for a block.
    state.wPosition = state.wBytesInBuffer = 0;
    state.nBlocksRead = 0;
}

uint32_t FillLPICBuffer(SLPICState& state, uint32_t count) {
    if (count > kLpicBlockBytes) count = kLpicBlockBytes;
    const uint32_t got = state.pFile->Read(state.oBuffer.Data(), count, false);
    state.wPosition = 0;
    ++state.nBlocksRead;
    // Both the request and the reported count are capped at the 10240 bytes of the buffer.
    // NextByte relies on this for its index, and it keeps the value within 16 bits.
    state.wBytesInBuffer = static_cast<uint16_t>(got > count ? count : got);
    return state.wBytesInBuffer;
}

int DecodeLPICOpcode(SLPICState& state, HDC dc) {
    uint8_t op = 0;
    if (!NextByte(state, op)) return eLpicDataEnded;
    if (op >= 0x60 && op <= 0x6F) return eLpicEnd;
    if (op >= 0xB0 && op <= 0xB6) {
        // COLORREF keeps red in the low byte, so 0xB1 is red and 0xB3, entry 0xFF0000, is blue.
        state.crColour = kLpicColours[op - 0xB0];
        return eLpicDone;
    }
    switch (op) {
        case 0x30: return FilledPolygon(state, dc, false);
        case 0xD0: return FilledPolygon(state, dc, true);
        case 0xA0: return Move(state, dc);
        case 0xA2: return Line(state, dc);
        case 0xA7: return FontFace(state);
        case 0xA8: return Text(state, dc);
        case 0xAC: return CharacterSize(state);
        // Opcodes carry no length, so an unknown one cannot be stepped over and ends the decode.
        default: return eLpicBadOpcode;
    }
}

CErrorAutoThrow DecodeLPIC(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { DecodeBody(*request); });
}
