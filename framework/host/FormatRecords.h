// The table behind the format descriptions: each format's text ids and
// subtype counts, and the loading of a text from the library's resources.
#pragma once

#include <cstdint>

#include "framework/identify/FileFormats.h"
#include "platform/windows/WinTypes.h"

struct SQFFFormatRecord {
    int32_t nFormat;
    uint32_t nFilterId;
    uint32_t nFileIdId;
    uint16_t nSubtypes;
    uint16_t nDefaultSubtype;
};

// The record of a format, or null for a value without one (8, 23, ...).
const SQFFFormatRecord* FindFormatRecord(EQuorFileFormats format);

// Loads text `id` into buffer (at most max - 1 characters and a terminator)
// from the library's own resources; null when missing or empty, or when max
// is below 1 (the buffer is then untouched).
char* LoadQFFResourceString(UINT id, char* buffer, int max);
