// Shared by the Exif tests: a fixture that proves no block or lock is left
// behind, and access to the records of an object's tree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "metadata/CExif.h"
#include "metadata/CExifAccess.h"
#include "metadata/ExifLocks.h"
#include "metadata/ExifTree.h"
#include "tests/support/NoLeakTest.h"

namespace exif_test {

using ExifTest = kff_test::CNoLeakTest;

// Bytes of a whole block.
inline std::vector<uint8_t> BlockBytes(IBinAccessor* block) {
    CLockedBlock lock(block);
    if (!lock) return {};
    return std::vector<uint8_t>(lock.Data(), lock.Data() + lock.Size());
}

inline QmmHandle BlockWith(const std::vector<uint8_t>& bytes) {
    QmmHandle block = _QMM_AllocEX(bytes.size(), true, eQmmMethodZeroed, QMM_HERE);
    CLockedBlock lock(block);
    if (!bytes.empty()) std::memcpy(lock.Data(), bytes.data(), bytes.size());
    return block;
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// The link to the record of a kind below the main record (null when absent).
enum class ERecord { eMain, eSub, eGPS, eInterOp };

inline IBinAccessor* RecordBlock(const QmmHandle& main, ERecord kind) {
    if (!main || kind == ERecord::eMain) return main.Get();
    exif_detail::TRecordLock<SExifMain> m(main);
    if (!m) return nullptr;
    if (kind == ERecord::eGPS) return m->hGPS;
    if (kind == ERecord::eSub) return m->hExifSub;
    exif_detail::TRecordLock<SExifSub> s(m->hExifSub);
    return s ? s->hInterOp : nullptr;
}

inline size_t RecordSize(ERecord kind) {
    switch (kind) {
        case ERecord::eMain: return sizeof(SExifMain);
        case ERecord::eSub: return sizeof(SExifSub);
        case ERecord::eGPS: return sizeof(SExifGPS);
        case ERecord::eInterOp: return sizeof(SExifInterOp);
    }
    return 0;
}

}  // namespace exif_test
