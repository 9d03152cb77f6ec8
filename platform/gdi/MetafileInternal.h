// Inside the metafile players: the metafile objects the handle table holds,
// and the enumerations in progress on this thread, which the record players
// find by their handle table.
#pragma once

#include <memory>
#include <vector>

#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/MetafileRecords.h"
#include "platform/limits/CheckedSize.h"

namespace gdi {

using CBytes = std::shared_ptr<const std::vector<uint8_t>>;

class CMetaFileObject : public CObject {
public:
    CMetaFileObject(CBytes bytes, const SMetaHeader& header)
        : CObject(OBJ_METAFILE), m_pBytes(std::move(bytes)), m_oHeader(header) {}
    CBytes m_pBytes;  // exactly the metafile's size (header's word count x 2)
    SMetaHeader m_oHeader;
};

class CEnhMetaFileObject : public CObject {
public:
    CEnhMetaFileObject(CBytes bytes, const ENHMETAHEADER& header)
        : CObject(OBJ_ENHMETAFILE), m_pBytes(std::move(bytes)), m_oHeader(header) {}
    CBytes m_pBytes;  // exactly nBytes
    ENHMETAHEADER m_oHeader;
};

// What the enhanced-metafile player emulates of the recording context's
// mapping: the records' mapping and world transform compose with the
// transform that puts the picture frame onto the target rectangle, and the
// result becomes the target context's world transform.
struct SEmfMapping {
    int nMapMode = MM_TEXT;
    POINT ptWindowOrg{0, 0};
    SIZE szWindowExt{1, 1};
    POINT ptViewportOrg{0, 0};
    SIZE szViewportExt{1, 1};
    SMatrix mWorld;
};

// One enumeration in progress: its handle table, the record the callback
// holds, and what the record players keep between records.
struct SEnumeration {
    bool bEnhanced = false;
    std::vector<HGDIOBJ> aSlots;  // the HANDLETABLE the callback sees
    const uint8_t* pRecord = nullptr;
    size_t nRecordBytes = 0;
    bool bBadRecord = false;   // a played record did not fit: the enumeration fails
    bool bIncomplete = false;  // a record was not played, or its call failed
    // Enhanced metafiles played into a context.
    HDC hdc = nullptr;
    bool bMapping = false;
    ENHMETAHEADER oHeader{};
    SMatrix mInit;  // frame onto the target, then the context's own mapping
    SEmfMapping oMapping;
    std::vector<SEmfMapping> aSavedMappings;
    HANDLETABLE* Table() { return reinterpret_cast<HANDLETABLE*>(aSlots.data()); }
};

// What playing one record came to: played, not played (its call failed, or
// the player does not draw its kind yet), or not fitting its bytes, which
// stops the metafile.
enum class EPlayResult { eOk, eFailed, eBad };

EPlayResult PlayMetaRecord(HDC dc, HANDLETABLE* table, const uint8_t* record, size_t size, UINT objects);
EPlayResult PlayEnhRecord(HDC dc, HANDLETABLE* table, const uint8_t* record, size_t size, UINT objects,
                          SEnumeration* enumeration);

// Registers itself for the length of an enumeration on this thread.
class CEnumerationScope {
public:
    explicit CEnumerationScope(SEnumeration& enumeration);
    ~CEnumerationScope();
    CEnumerationScope(const CEnumerationScope&) = delete;
    CEnumerationScope& operator=(const CEnumerationScope&) = delete;

private:
    SEnumeration& m_rEnumeration;
};

// The enumeration on this thread whose handle table this is, or null.
SEnumeration* FindEnumeration(const HANDLETABLE* table);

// The metafiles' bytes, shared so that an enumeration outlives a delete from its callback.
CBytes MetaFileBytes(HMETAFILE metafile, SMetaHeader* header);
CBytes EnhMetaFileBytes(HENHMETAFILE metafile, ENHMETAHEADER* header);

}  // namespace gdi
