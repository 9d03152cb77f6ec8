// Block 10, the extended data: a list of fields (no chunk) with the
// transparent palette index (0), four values (1), one three-value entry per
// field 2, and the document's Exif data (3) in the "Exif"-led form of the
// library's serialiser. Field 4, the raw metadata items, has no list type in
// this build: it is passed over on reading and never written.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "native/lmdcontainer.h"
#include "platform/memory/QMemory.h"

struct SExtendedInfo;

namespace lmd {

constexpr uint16_t kExtendedBlock = 10;

// Reads block 10, whose header was just read, and hands the record and the
// Exif tree to the host; a host that accepts the tree owns it (FreePrimary). Every field is bounded by what the block and the
// file leave: one that runs past them ends the walk with warning 734, and a
// field whose content is unusable is dropped; the block still succeeds.
void ReadExtendedBlock(SLmdDecodeContext& context, tSFILEREQUEST& request, SLmdBlockHeader& header);

// Writes block 10 from the host's record and the Exif tree (which stays the
// caller's), or nothing when neither holds anything to store; one step.
void WriteExtendedBlock(SLmdWriteContext& context, tSFILEREQUEST& request, QmmHandle& exifTree);

// Frees an Exif tree held by the native reader or writer on every way out.
class CExifTreeRelease {
public:
    explicit CExifTreeRelease(QmmHandle& tree) : m_tree(tree) {}
    ~CExifTreeRelease();
    CExifTreeRelease(const CExifTreeRelease&) = delete;
    CExifTreeRelease& operator=(const CExifTreeRelease&) = delete;

private:
    QmmHandle& m_tree;
};

// Sets the ColorSpace of the tree's Exif sub-record, when it has one.
void StampExifColorSpace(QmmHandle& exifTree, uint16_t colorSpace);

}  // namespace lmd
