// The image a raster writer is given: the host's packed DIB, fetched, locked
// and checked against its block before a byte of it is read.
#pragma once

#include "framework/host/FileRequest.h"
#include "pixel/PackedDib.h"
#include "platform/memory/LockedBlock.h"

// lpfnGetDIB (its failure thrown; absent or an empty handle: 101), then the
// block locked (102) and checked as a Windows DIB (101). The lock holds its
// own reference, so the host's block stays valid as long as it lives.
inline CLockedBlock FetchHostDib(tSFILECALLBACKS* host, SPackedDibInfo* layout) {
    QmmHandle dib;
    CallHost(host, &tSFILECALLBACKS::lpfnGetDIB, &dib);
    if (!dib) ThrowQuorError(eErrInvalidParameter);
    CLockedBlock lock = CLockedBlock::Lock(dib);
    if (ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(lock.Data()), lock.Size(), eDibTableWindows,
                          layout) != eErrNone)
        ThrowQuorError(eErrInvalidParameter);
    return lock;
}

// What an encoder keeps of the fetched DIB: the lock, its layout and its header.
struct SFetchedDib {
    explicit SFetchedDib(tSFILECALLBACKS* host) : lock(FetchHostDib(host, &layout)) {}
    const BITMAPINFOHEADER* Header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(lock.Data()); }
    const uint8_t* Pixels() const { return lock.Data() + layout.nBitsOffset; }

    SPackedDibInfo layout;  // filled before the lock is taken, so declared first
    CLockedBlock lock;
};
