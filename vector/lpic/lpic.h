// The LPIC chart reader: a signature, then one-byte opcodes with big-endian
// operands, replayed on a recording context into a Windows metafile.
#pragma once

#include <cstdint>

#include "framework/files/QFile.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiText.h"
#include "platform/memory/LockedBlock.h"
#include "vector/lpic/LpicCodec.h"

constexpr uint32_t kLpicBlockBytes = 10240;
constexpr uint32_t kLpicSignatureBytes = 17;
extern const uint8_t kLpicFileSignature[kLpicSignatureBytes];

// The logical page the stream draws on, y downwards.
constexpr int kLpicPageWidth = 3210;
constexpr int kLpicPageHeight = 2314;
// The rendered picture.
constexpr int kLpicPictureWidth = 600;
constexpr int kLpicPictureHeight = 434;

// What DecodeLPICOpcode says of one opcode.
enum ELpicStep : int {
    eLpicDone = 0,
    eLpicEnd = 1,
    eLpicDataEnded = 2,
    eLpicBadOpcode = 0x22F,
};

struct SLPICState {
    COLORREF crColour = 0;
    CLockedBlock oBuffer;  // the read buffer, locked for the whole decode
    vcQFile* pFile = nullptr;
    LOGFONTA oFont{};
    int32_t nX = 0;
    int32_t nY = 0;
    uint16_t wPosition = 0;
    uint16_t wBytesInBuffer = 0;
    // Counted in 32 bits: 16 would wrap past 640 MB and turn the progress back.
    uint32_t nBlocksRead = 0;
};

// The state at the start of a picture, reading `file` (the buffer not yet made).
void InitLPICState(SLPICState& state, vcQFile* file);
// Reads the next block into the buffer; the count delivered.
uint32_t FillLPICBuffer(SLPICState& state, uint32_t count);
// Reads one opcode with its operands and draws it on `dc`.
int DecodeLPICOpcode(SLPICState& state, HDC dc);
