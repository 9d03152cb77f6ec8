// The converted copies that both pixel buffers hand out for rows read or
// written in another pixel format or as one channel: a table of one record
// per view row and, last, a spare buffer kept for the next copy, so that a
// row-by-row loop allocates once. The table stays a plain pointer field of its
// iterator, whose layout the host shares; this class works on that table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "pixel/RowConvertTypes.h"
#include "platform/windows/WinTypes.h"


class CRowCopyCache {
public:
    CRowCopyCache(SRowCopy* table, int height) : m_pTable(table), m_nHeight(height) {}

    // A table for `height` rows with nothing out; null when out of memory.
    static SRowCopy* NewTable(int height);

    // The copy of `row` covering `pixels` pixels of `accessBits` bits from
    // stored byte `byteOffset`. The copy already out is handed out again when
    // it covers the same part (101 otherwise: one span of a row at a time). A
    // new copy (*pbNew) starts zero-filled, so that nothing stale is handed
    // out or written back; the caller fills it from the stored row.
    CErrorAutoThrow HandOut(int row, int32_t byteOffset, int32_t pixels, int accessBits, BYTE** ppBuffer,
                            bool* pbNew) const;

    // Ends one hand-out of `row`; the last one calls writeBack(row, record)
    // before the buffer becomes the spare or is freed. Rows not out are ignored.
    template <class FWriteBack>
    void Release(int row, FWriteBack&& writeBack) const {
        SRowCopy* record = OutRecord(row);
        if (!record || --record->nHandOuts > 0) return;
        writeBack(row, static_cast<const SRowCopy&>(*record));
        Retire(*record);
    }

    // Every copy still out goes back as on its last release; then the spare
    // is freed too.
    template <class FWriteBack>
    void ReleaseAll(FWriteBack&& writeBack) const {
        if (!m_pTable) return;
        uint64_t forced = 0;
        for (int row = 0; row < m_nHeight; ++row) {
            if (!m_pTable[row].pBuffer) continue;
            m_pTable[row].nHandOuts = 1;
            Release(row, writeBack);
            ++forced;
        }
        LogForced(forced);
        FreeSpare();
    }

    // ReleaseAll, then the table itself goes and `table` becomes null.
    template <class FWriteBack>
    static void DeleteTable(SRowCopy*& table, int height, FWriteBack&& writeBack) {
        if (!table) return;
        CRowCopyCache(table, height).ReleaseAll(writeBack);
        delete[] table;
        table = nullptr;
    }

private:
    SRowCopy* OutRecord(int row) const;
    // The buffer of a record whose last hand-out ended: kept as the spare when
    // it is the larger one.
    void Retire(SRowCopy& record) const;
    void FreeSpare() const;
    static void LogForced(uint64_t rows);

    SRowCopy* m_pTable;
    int m_nHeight;
};
