// CExif: the interoperability record and its accessors.
#include "metadata/CExif.h"
#include "metadata/CExifAccess.h"
#include "platform/windows/WinDefs.h"

using namespace exif_detail;

// Tests, creates and accesses the interoperability record, which lies two levels down: the main
// record holds the handle of the sub record, and that one holds hInterOp. Getters start with
// TestInterOp and allocate no record; setters start with CheckInterOp, which fills in missing
// levels from the top. The copying itself is done by CExifAccess.
int CExif::TestInterOp() {
    try {
        if (!TestSub()) return FALSE;
        TRecordLock<SExifMain> main(m_hMain);
        if (!main) return FALSE;
        // The main lock must still be held here, because the sub handle is read out of the locked
        // main record.
        TRecordLock<SExifSub> sub(main->hExifSub);
        return sub && sub->hInterOp != nullptr;
    } catch (const CQException&) {
        return FALSE;
    }
}

int CExif::CheckInterOp() {
    try {
        if (!CheckSub()) return FALSE;
        TRecordPath<SExifSub> path(m_hMain);
        // This reference points into locked memory and is valid only while path lives.
        SExifSub& sub = path.Get();
        if (sub.hInterOp) return TRUE;
        QmmHandle interOp = _QMM_AllocEX(sizeof(SExifInterOp), true, eQmmMethodZeroed, QMM_HERE);
        StoreHandle(sub.hInterOp, interOp);
        return sub.hInterOp != nullptr;
    } catch (const CQException&) {
        return FALSE;
    }
}

#define KFF_IO_FIXED(Name, Field, Type)                                                   \
    CErrorAutoThrow CExif::Get##Name(Type* value) {                                       \
        return CExifAccess::GetFixed(*this, &SExifInterOp::Field, value);                 \
    }                                                                                     \
    CErrorAutoThrow CExif::Put##Name(const Type* value) {                                 \
        return CExifAccess::PutFixed(*this, &SExifInterOp::Field, value);                 \
    }

KFF_IO_FIXED(IOIndex, IOIndex, unsigned char)
KFF_IO_FIXED(IOVersion, IOVersion, unsigned char)
KFF_IO_FIXED(IORelatedImageWidth, IORelatedImageWidth, uint32_t)
KFF_IO_FIXED(IORelatedImageHeight, IORelatedImageHeight, uint32_t)

#undef KFF_IO_FIXED

CErrorAutoThrow CExif::GetIORelatedImageFileFormat(CComQIPtr<IBinAccessor>& block, uint32_t& count) {
    return CExifAccess::GetVar(*this, &SExifInterOp::IORelatedImageFileFormat, 1, block, count);
}

// Unlike the other variable setters, an empty argument keeps the field as it is.
CErrorAutoThrow CExif::PutIORelatedImageFileFormat(unsigned char* data, uint32_t count) {
    // Returning before PutVar also means that no record is created for an empty argument; PutVar
    // would create it and then clear the field.
    if (!data || count == 0) return eErrNone;
    return CExifAccess::PutVar<SExifInterOp, unsigned char>(*this, &SExifInterOp::IORelatedImageFileFormat, data,
                                                            count);
}
