/*
 * Hands out zero-filled buffers for converted rows and counts their hand-outs, in a table whose
 * entry after the last row holds one spare buffer. HandOut fills a row's record and tries the
 * spare before it allocates. Release in the header counts down through OutRecord and passes the
 * buffer to Retire, which keeps the larger one.
 */
#include "pixel/RowCopyCache.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/memory/QMemory.h"

namespace {

CQMemStats& Stats() {
    CQMemManager::GetMgr();
    return CQMemManager::m_oStatistics;
}

constexpr SRowCopy kNoCopy = {nullptr, 0, 0, 0};

}  // namespace

SRowCopy* CRowCopyCache::NewTable(int height) {
    if (height < 0) return nullptr;
    return new (std::nothrow) SRowCopy[size_t(height) + 1]();
}

CErrorAutoThrow CRowCopyCache::HandOut(int row, int32_t byteOffset, int32_t pixels, int accessBits, BYTE** ppBuffer,
                                       bool* pbNew) const {
    *ppBuffer = nullptr;
    *pbNew = false;
    if (!m_pTable || row < 0 || row >= m_nHeight || pixels < 1 || accessBits < 1) return eErrInvalidParameter;
    SRowCopy& record = m_pTable[row];
    if (record.pBuffer) {
        if (record.nByteOffset != byteOffset || record.nPixels != pixels) return eErrInvalidParameter;
        ++record.nHandOuts;
        *ppBuffer = record.pBuffer;
        return eErrNone;
    }
    // Rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const size_t bytes = static_cast<size_t>((uint64_t(accessBits) * uint64_t(pixels) + 7) / 8);
    SRowCopy& spare = m_pTable[m_nHeight];
    BYTE* buffer;
    // Capacity is compared in pixels, which works while one table serves a single pixel depth. A
    // spare of 100 pixels reused for 60 is recorded as 60 from then on, so a buffer is at least as
    // large as its record says.
    if (spare.pBuffer && spare.nPixels >= pixels) {
        buffer = spare.pBuffer;
        spare = kNoCopy;
        std::memset(buffer, 0, bytes);
    } else {
        buffer = static_cast<BYTE*>(std::calloc(1, bytes));
        if (!buffer) return eErrOutOfMemory;
    }
    record = SRowCopy{buffer, byteOffset, pixels, 1};
    *ppBuffer = buffer;
    *pbNew = true;
    return eErrNone;
}

SRowCopy* CRowCopyCache::OutRecord(int row) const {
    if (!m_pTable || row < 0 || row >= m_nHeight || !m_pTable[row].pBuffer) return nullptr;
    return &m_pTable[row];
}

void CRowCopyCache::Retire(SRowCopy& record) const {
    SRowCopy& spare = m_pTable[m_nHeight];
    if (!spare.pBuffer || spare.nPixels < record.nPixels) {
        std::free(spare.pBuffer);
        spare = SRowCopy{record.pBuffer, 0, record.nPixels, 0};
    } else {
        std::free(record.pBuffer);
    }
    record = kNoCopy;
}

void CRowCopyCache::FreeSpare() const {
    SRowCopy& spare = m_pTable[m_nHeight];
    std::free(spare.pBuffer);
    spare = kNoCopy;
}

void CRowCopyCache::LogForced(uint64_t rows) {
    for (uint64_t i = 0; i < rows; ++i) Stats().LogIteratorReleaseRowEx();
    Stats().LogIteratorReleaseAllRowsEx(rows);
}
