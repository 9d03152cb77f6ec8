// Bounds-checked readers of one metafile record as the enumeration hands it
// over: every parameter a handler reads is first checked against the size
// the record gives itself (which the enumeration checked against the file).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes/ByteOrder.h"
#include "vector/metafile/metacommon.h"

// A WMF record: u32 size in 16-bit words, u16 function, parameter words.
class CWmfRecord {
public:
    explicit CWmfRecord(const uint8_t* record) : m_p(record) {
        uint32_t words = LoadLE32(record);
        m_nParams = words >= 3 ? words - 3 : 0;
    }
    uint16_t Function() const { return LoadLE16(m_p + 4); }
    uint32_t Params() const { return m_nParams; }
    bool Has(uint64_t count) const { return count <= m_nParams; }
    int16_t S(uint32_t k) const { return int16_t(LoadLE16(m_p + 6 + 2 * k)); }
    uint16_t U(uint32_t k) const { return LoadLE16(m_p + 6 + 2 * k); }
    // Two words, low word first (COLORREFs and other 32-bit values).
    uint32_t U32(uint32_t k) const { return uint32_t(U(k)) | uint32_t(U(k + 1)) << 16; }
    const uint8_t* Bytes(uint32_t k) const { return m_p + 6 + 2 * k; }
    size_t BytesFrom(uint32_t k) const { return k <= m_nParams ? size_t(m_nParams - k) * 2 : 0; }

private:
    const uint8_t* m_p;
    uint32_t m_nParams;
};

// extent x num / denom, truncated toward zero; a zero denominator leaves it.
int32_t ScaleExtent(int32_t extent, int32_t num, int32_t denom);

// The viewport, offset, scale and move records, which the pre-scan and the
// conversion pass track alike. False for any other record.
bool TrackWmfViewportRecord(const CWmfRecord& r, SMetaDCState* dc);
