// The accessor pattern shared by every CExif getter and setter (internal):
// test or create the record, lock the records from the main record down,
// read or write one field. Tests reach the object's tree through it too.
#pragma once

#include <cstring>
#include <type_traits>

#include "metadata/CExif.h"
#include "metadata/ExifLocks.h"

namespace exif_detail {

// The main record and, below it, the record of kind R, locked for one call;
// unlocked in reverse order. A missing record raises 102.
template <class R>
class TRecordPath;

template <>
class TRecordPath<SExifMain> {
public:
    explicit TRecordPath(IBinAccessor* main) : m_main(main) {}
    SExifMain& Get() const { return *m_main; }

private:
    TRecordLockOrThrow<SExifMain> m_main;
};

template <>
class TRecordPath<SExifSub> {
public:
    explicit TRecordPath(IBinAccessor* main) : m_main(main), m_sub(m_main->hExifSub) {}
    SExifSub& Get() const { return *m_sub; }

private:
    TRecordLockOrThrow<SExifMain> m_main;
    TRecordLockOrThrow<SExifSub> m_sub;
};

template <>
class TRecordPath<SExifGPS> {
public:
    explicit TRecordPath(IBinAccessor* main) : m_main(main), m_gps(m_main->hGPS) {}
    SExifGPS& Get() const { return *m_gps; }

private:
    TRecordLockOrThrow<SExifMain> m_main;
    TRecordLockOrThrow<SExifGPS> m_gps;
};

template <>
class TRecordPath<SExifInterOp> {
public:
    explicit TRecordPath(IBinAccessor* main)
        : m_main(main), m_sub(m_main->hExifSub), m_interOp(m_sub->hInterOp) {}
    SExifInterOp& Get() const { return *m_interOp; }

private:
    TRecordLockOrThrow<SExifMain> m_main;
    TRecordLockOrThrow<SExifSub> m_sub;
    TRecordLockOrThrow<SExifInterOp> m_interOp;
};

}  // namespace exif_detail

struct CExifAccess {
    static CComQIPtr<IBinAccessor>& Tree(CExif& exif) { return exif.m_hMain; }
    static const CComQIPtr<IBinAccessor>& Tree(const CExif& exif) { return exif.m_hMain; }

    // The private record tests and creations, in their slot order.
    using RecordOperation = int (CExif::*)();
    static constexpr RecordOperation kRecordOperations[8] = {
        &CExif::TestMain,  &CExif::TestSub,  &CExif::TestGPS,  &CExif::TestInterOp,
        &CExif::CheckMain, &CExif::CheckSub, &CExif::CheckGPS, &CExif::CheckInterOp,
    };
    static int Call(CExif& exif, RecordOperation operation) { return (exif.*operation)(); }

    template <class R>
    static int Test(CExif& exif) {
        if constexpr (std::is_same_v<R, SExifMain>) return exif.TestMain();
        else if constexpr (std::is_same_v<R, SExifSub>) return exif.TestSub();
        else if constexpr (std::is_same_v<R, SExifGPS>) return exif.TestGPS();
        else return exif.TestInterOp();
    }

    template <class R>
    static int Check(CExif& exif) {
        if constexpr (std::is_same_v<R, SExifMain>) return exif.CheckMain();
        else if constexpr (std::is_same_v<R, SExifSub>) return exif.CheckSub();
        else if constexpr (std::is_same_v<R, SExifGPS>) return exif.CheckGPS();
        else return exif.CheckInterOp();
    }

    // A getter that caught an exception: the main-record getters report its
    // code, the getters of the other records always 102.
    template <class R>
    static CErrorAutoThrow GetterFailure(const CQException& e) {
        if constexpr (std::is_same_v<R, SExifMain>) return CErrorAutoThrow(e);
        else return CErrorAutoThrow(eErrOutOfMemory);
    }

    template <class R, class T, size_t N>
    static CErrorAutoThrow GetFixed(CExif& exif, TExifFixed<T, N> R::*field, T* out) {
        if (!out) return eErrInvalidParameter;
        try {
            if (!Test<R>(exif)) return eErrOutOfMemory;
            exif_detail::TRecordPath<R> path(exif.m_hMain);
            const TExifFixed<T, N>& f = path.Get().*field;
            if (!f.bPresent) return eErrOutOfMemory;
            std::memcpy(out, f.value, sizeof f.value);
            return eErrNone;
        } catch (const CQException& e) {
            return GetterFailure<R>(e);
        }
    }

    template <class R, class T, size_t N>
    static CErrorAutoThrow PutFixed(CExif& exif, TExifFixed<T, N> R::*field, const T* in) {
        if (!in) return eErrInvalidParameter;
        try {
            if (!Check<R>(exif)) ThrowQuorError(eErrOutOfMemory);
            exif_detail::TRecordPath<R> path(exif.m_hMain);
            TExifFixed<T, N>& f = path.Get().*field;
            std::memcpy(f.value, in, sizeof f.value);
            f.bPresent = 1;
            return eErrNone;
        } catch (const CQException& e) {
            return CErrorAutoThrow(e);
        }
    }

    // Hands the caller a new block with a copy of the field's elements.
    // `needData`: the field must also hold a block and a count above 0.
    template <class R>
    static CErrorAutoThrow GetVar(CExif& exif, SExifVarField R::*field, uint32_t elementSize,
                                  CComQIPtr<IBinAccessor>& block, uint32_t& count, bool needData = false) {
        try {
            if (!Test<R>(exif)) return eErrOutOfMemory;
            exif_detail::TRecordPath<R> path(exif.m_hMain);
            const SExifVarField& f = path.Get().*field;
            if (!f.bPresent) return eErrOutOfMemory;
            if (needData && (!f.hData || f.nCount == 0)) return eErrOutOfMemory;
            count = f.nCount;
            const size_t bytes = size_t(f.nCount) * elementSize;
            block = _QMM_GlobalAlloc(GHND, bytes, QMM_HERE);
            if (!block) return eErrOutOfMemory;
            CLockedBlock into(block);
            if (!into) ThrowQuorError(eErrOutOfMemory);
            exif_detail::CopyOutOfBlock(f.hData, into.Data(), bytes);
            return eErrNone;
        } catch (const CQException& e) {
            return GetterFailure<R>(e);
        }
    }

    // Replaces the field's elements by a copy of the caller's; a null pointer
    // or a count of 0 clears the field.
    template <class R, class E>
    static CErrorAutoThrow PutVar(CExif& exif, SExifVarField R::*field, const E* data, uint32_t count) {
        try {
            if (!Check<R>(exif)) ThrowQuorError(eErrOutOfMemory);
            exif_detail::TRecordPath<R> path(exif.m_hMain);
            SExifVarField& f = path.Get().*field;
            exif_detail::ReleaseHandle(f.hData);
            f.nCount = 0;
            if (count == 0 || !data) {
                f.bPresent = 0;
                return eErrNone;
            }
            const size_t bytes = size_t(count) * sizeof(E);
            QmmHandle block = _QMM_AllocEX(bytes, true, eQmmMethodZeroed, QMM_HERE);
            if (!block) {
                f.bPresent = 0;
                return eErrOutOfMemory;
            }
            {
                CLockedBlock into(block);
                if (!into) {
                    f.bPresent = 0;
                    ThrowQuorError(eErrOutOfMemory);
                }
                std::memcpy(into.Data(), data, bytes);
            }
            exif_detail::StoreHandle(f.hData, block);
            f.nCount = count;
            f.bPresent = 1;
            return eErrNone;
        } catch (const CQException& e) {
            return CErrorAutoThrow(e);
        }
    }
};
