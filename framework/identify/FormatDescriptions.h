// What the host's file dialogs and information views show for each format:
// filter and file-ID texts, subtype counts, and a file's name, compression
// and version texts. The texts live in the library's resource catalogue.
#pragma once

#include <cstdint>

#include "framework/identify/FileFormats.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

KFF_API char* LoadQFFString(unsigned int index, char* buffer, int max);
KFF_API char* LoadQFFFilterString(EQuorFileFormats format, char* buffer, int max);
KFF_API char* LoadQFFFileIDString(EQuorFileFormats format, char* buffer, int max);
KFF_API CErrorAutoThrow GetQFFFormatData(EQuorFileFormats format, unsigned short* count,
                                         unsigned short* defaultSubtype);

struct SEncodeParms;

// The request and answer of LoadQFFFormatDesc, shared with the host (212 bytes).
struct SFormatDesc {
    uint32_t dwSize;
    uint8_t bWantName;
    uint8_t bWantCompression;
    uint8_t bWantVersion;
    uint8_t bNameValid;
    char szName[100];
    uint8_t bCompressionValid;
    char szCompression[50];
    uint8_t bVersionValid;
    char szVersion[52];
};

// Describes the file that `parms` describes: its name, compression and version texts.
KFF_API CErrorAutoThrow LoadQFFFormatDesc(SFormatDesc* desc, SEncodeParms* parms);
