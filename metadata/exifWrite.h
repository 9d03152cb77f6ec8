// The own TIFF/Exif serialiser: an Exif tree as the native format's
// "Exif"-led block.
//
// Bytes 0-5 "Exif", 0, 0; 6-13 the TIFF header ("II" or "MM", 42, IFD0 at 8);
// IFD0 from byte 14 with its values and the IFDs under it; four zero bytes at
// the end. Every offset inside counts from byte 14, the first byte of IFD0,
// not from the TIFF header: ParseExifBlock reads this form back, standard
// Exif readers do not read it as it stands.
//
// Written: IFD0 with the Exif IFD (its interoperability IFD and maker note)
// and the GPS IFD. Not written: the chains behind hNext (IFD1 and the
// thumbnail among them), the thumbnail resolution record, SpectralSensitivity
// and the raw MakerNote field. Fixed fields are written at their full
// capacity; SHORT-or-LONG fields as LONG.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"

// Writes the tree under `hTree` into a new block in `hOut` and its size into
// `nSize`, little-endian unless `bBigEndian`. An empty tree, or one whose
// IFD0 would have no entry, changes nothing and succeeds. 102 when the block
// cannot be allocated (hOut then empty).
CErrorAutoThrow WriteExifBlock(CComQIPtr<IBinAccessor>& hOut, CComQIPtr<IBinAccessor>& hTree, uint32_t& nSize,
                               bool bBigEndian);
