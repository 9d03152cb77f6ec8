// CExif: construction, destruction, the main record and the whole-tree transfers.
#include "metadata/CExif.h"

#include "metadata/CExifAccess.h"
#include "metadata/ExifTree.h"
#include "platform/windows/WinDefs.h"

using namespace exif_detail;

// Keeps one Exif tree behind m_hMain and moves it in and out by copying with CopyPrimary and
// releasing with FreePrimary. PutExifMain consumes the caller's tree, GetExifMain gives up the
// object's own, and the copy methods leave their source alone. The transfer methods turn a
// CQException into a returned error.
CExif::CExif() = default;

CExif::CExif(const CExif& other) : CExif() { *this = other; }

// Delegating to CExif() first means the object counts as constructed, so if CopyPrimary throws,
// the destructor still runs and frees m_hMain. The exception itself reaches the caller.
CExif::CExif(CComQIPtr<IBinAccessor>& tree) : CExif() {
    if (!tree) return;
    CopyPrimary(tree, m_hMain);
    FreePrimary(tree);
}

CExif& CExif::operator=(const CExif& other) {
    CComQIPtr<IBinAccessor> copy;
    other.CopyExifMain(copy);
    PutExifMain(copy);
    return *this;
}

CExif::~CExif() { FreePrimary(m_hMain); }

int CExif::TestMain() { return m_hMain != QMM_NULL; }

int CExif::CheckMain() {
    if (m_hMain) return TRUE;
    m_hMain = _QMM_AllocEX(sizeof(SExifMain), true, eQmmMethodZeroed, QMM_HERE);
    return m_hMain != QMM_NULL;
}

CErrorAutoThrow CExif::GetExifMain(CComQIPtr<IBinAccessor>& tree) {
    try {
        CopyExifMain(m_hMain, tree);
        FreePrimary(m_hMain);
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
    return eErrNone;
}

CErrorAutoThrow CExif::PutExifMain(CComQIPtr<IBinAccessor>& tree) {
    // The old tree goes first, whatever is passed; an empty handle therefore just clears the
    // object.
    try {
        FreePrimary(m_hMain);
        if (tree) {
            CopyExifMain(tree, m_hMain);
            FreePrimary(tree);
        }
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
    return eErrNone;
}

CErrorAutoThrow CExif::CopyExifMain(const CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>& copy) const {
    try {
        CopyPrimary(source, copy);
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
    return eErrNone;
}

CErrorAutoThrow CExif::CopyExifMain(CComQIPtr<IBinAccessor>& copy) const {
    CopyExifMain(m_hMain, copy);
    return eErrNone;
}

CErrorAutoThrow CExif::DeepCopy(const CComQIPtr<IBinAccessor>& source, CComQIPtr<IBinAccessor>& copy) const {
    try {
        CopyPrimary(source, copy);
    } catch (const CQException& e) {
        return CErrorAutoThrow(e);
    }
    return eErrNone;
}

CErrorAutoThrow CExif::DeepCopy(CComQIPtr<IBinAccessor>& copy) const {
    DeepCopy(m_hMain, copy);
    return eErrNone;
}
