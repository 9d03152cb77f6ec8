// The native document writer: the write-side entry points, the dispatch on
// the target version, the block order of versions 6 to 8, progress, and the
// in-place update of an existing document's settings block.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/host/FileRequest.h"
#include "framework/host/ImageRecords.h"
#include "native/LmdCodec.h"
#include "native/lmdcontainer.h"
#include "platform/errors/QuorErrors.h"

struct SEncodeParms;
struct SCompositeImage;

namespace lmd {

class CCompositeRelease;

constexpr uint16_t kSettingsBlock = 11;

// What a write fetches and checks before its output is created, so that a
// refused request leaves an existing document as it was: the stored
// compression code, the attributes, the alpha channel count and, when the
// host saves a thumbnail, the composite (handed back through `release`).
// 101 for an unknown compression or counts beyond 16 bits, 102 for a
// thumbnail without pixels; a host's failure throws.
struct SWriteInputs {
    uint16_t wCompression = 0;
    SGraphicAttributes attributes;
    uint32_t nAlphaChannels = 0;
    bool bSaveThumbnail = false;
};
QuorErrorCode FetchWriteInputs(tSFILEREQUEST& request, const SEncodeParms& parms, SWriteInputs& inputs,
                               SCompositeImage& composite, CCompositeRelease& release);

// The body of a settings block for a document of `fileVersion`; false when
// there is nothing to write (an all-zero settings area).
using SettingsPlanner = bool (*)(const SEncodeParms& parms, uint16_t fileVersion, std::vector<uint8_t>& body);
bool PlanSettingsBlock(const SEncodeParms& parms, uint16_t fileVersion, std::vector<uint8_t>& body);

// Rewrites the settings block of the existing document in `file` (closed on
// entry and on return). A block of the same length is overwritten where it
// stands; a missing one, or one of another length, makes the document be
// written again whole through the output guard with the new block in the old
// one's place (or at the end). The document must be of versions 4 to 8 and
// its blocks must walk cleanly to the end of the file, else 331 and nothing
// is written.
// With eFail (the writer of versions 4 and 5) a missing block or one of
// another length is not rewritten: 202, and the document stays as it was.
enum class EMissingSettings { eRewrite, eFail };
void UpdateSettingsInPlace(vcQFile& file, const SEncodeParms& parms, SettingsPlanner planner,
                           EMissingSettings missing = EMissingSettings::eRewrite);

}  // namespace lmd
