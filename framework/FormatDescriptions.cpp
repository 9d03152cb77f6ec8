/*
 * Looks up a file format's texts and subtype data in constant tables and the module's string
 * resources. Lookups by format share one search, and every text goes through one loader that fills
 * the caller's buffer and returns it, or null on failure.
 */
#include "framework/FormatDescriptions.h"

#include "platform/mfc/AfxModule.h"
#include "platform/resources/ResourceModule.h"

namespace {
#include "framework/FormatRecords.inc"
}  // namespace

// Linear search: the first matching record wins, and an unlisted format gives null, which each
// caller checks.
const SQFFFormatRecord* FindFormatRecord(EQuorFileFormats format) {
    for (const auto& record : kFormatRecords)
        if (record.nFormat == format) return &record;
    return nullptr;
}

char* LoadQFFResourceString(UINT id, char* buffer, int max) {
    if (!buffer || max < 1) return nullptr;
    // Must precede AfxGetResourceHandle, which answers for the module state in force.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // LoadStringA returns the number of characters copied, so a missing string gives 0 and thus
    // null.
    return LoadStringA(AfxGetResourceHandle(), id, buffer, max) > 0 ? buffer : nullptr;
}

char* LoadQFFString(unsigned int index, char* buffer, int max) {
    // Indexes count from 1: index 1 reads element 0, and 0 is refused before the subtraction could
    // wrap.
    if (index < 1 || index > sizeof kQFFStringIds / sizeof kQFFStringIds[0]) return nullptr;
    return LoadQFFResourceString(kQFFStringIds[index - 1], buffer, max);
}

char* LoadQFFFilterString(EQuorFileFormats format, char* buffer, int max) {
    const SQFFFormatRecord* record = FindFormatRecord(format);
    return record ? LoadQFFResourceString(record->nFilterId, buffer, max) : nullptr;
}

char* LoadQFFFileIDString(EQuorFileFormats format, char* buffer, int max) {
    const SQFFFormatRecord* record = FindFormatRecord(format);
    return record ? LoadQFFResourceString(record->nFileIdId, buffer, max) : nullptr;
}

CErrorAutoThrow GetQFFFormatData(EQuorFileFormats format, unsigned short* count, unsigned short* defaultSubtype) {
    const SQFFFormatRecord* record = FindFormatRecord(format);
    if (!record) return eErrInvalidParameter;
    // Either output may be null if not wanted; for an unknown format neither is written.
    if (count) *count = record->nSubtypes;
    if (defaultSubtype) *defaultSubtype = record->nDefaultSubtype;
    return CErrorAutoThrow();
}
