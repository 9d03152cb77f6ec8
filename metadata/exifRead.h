// The own TIFF/Exif parser: TIFF-structured Exif bytes into an Exif tree.
//
// Two forms of block: bare (the PSD Exif resource; offsets count from the
// TIFF header, as TIFF defines) and "Exif"-led (the native format's Exif
// data: "Exif", 0, 0, then the TIFF header; offsets count from the first
// byte of IFD0, the convention of WriteExifBlock). The Exif segment of a
// camera JPEG counts from its TIFF header, so it is parsed in the bare form
// without its six-byte lead.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"

// TIFF field types of the Exif IFD entries.
enum ETiffType : uint16_t {
    eTypeByte = 1,
    eTypeAscii = 2,
    eTypeShort = 3,
    eTypeLong = 4,
    eTypeRational = 5,
    eTypeSByte = 6,
    eTypeUndefined = 7,
    eTypeSShort = 8,
    eTypeSLong = 9,
    eTypeSRational = 10,
};

// Reads IFD0 and its chain, the Exif, GPS and interoperability IFDs and the
// maker note of `hBlock` into a new tree. When the block yields an IFD0
// record, `hTree` is emptied (releasing its reference) and receives the new
// root, which the caller frees with FreePrimary; otherwise it is untouched.
// The parse is tolerant: a damaged part leaves fields or records absent, and
// nothing outside the block is read. Succeeds for every input; only a
// failure of the memory manager is returned.
CErrorAutoThrow ParseExifBlock(CComQIPtr<IBinAccessor>& hBlock, CComQIPtr<IBinAccessor>& hTree, bool bExifHeader);
