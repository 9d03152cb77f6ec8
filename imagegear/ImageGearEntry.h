// The host's entry points for every format the library reads and writes
// through the imaging kit: the host names the format with lpfnGetFileFormat
// (decoding) or in its encode parameters (encoding); the file is read or
// written by name (source mode 1) or in a memory file (source mode 2).
#pragma once

#include "framework/FileFormats.h"
#include "framework/FileRequest.h"
#include "platform/errors/QuorErrors.h"

class CRowIterator;

// Delivers the description records and, as the host asks, the metadata, the
// pages of a multi-page file, or the image with its transparency and separate
// alpha channels, or a thumbnail. A host that refuses the main image or a page
// ends the request with its code. A multi-frame GIF delivers its first frame
// and warning 597 in the decode report.
KFF_API CErrorAutoThrow DecodeImageGear(tSFILEREQUEST* request);

// Pulls the records, metadata, image, transparency and alpha channels from
// the host and writes them, as packed DIBs or, for deep, CMYK or
// multi-channel images and when a DIB cannot be had, as banded rows.
KFF_API CErrorAutoThrow EncodeImageGear(tSFILEREQUEST* request);

// The request's source checked (211 for a nameless file by name, 101 for
// another mode) and its progress started, as both entry points begin.
inline void BeginKitRequest(tSFILEREQUEST& request) {
    if (request.nSourceMode == eFileTypeDisk) {
        if (request.szFileName[0] == '\0') ThrowQuorError(eErrNoFileName);
    } else if (request.nSourceMode != eFileTypeMemory) {
        ThrowQuorError(eErrInvalidParameter);
    }
    if (request.Status.m_bReport) {
        request.Status.SetTotal(100);
        request.Status.SetProgress(0);
    }
}

// Formats whose extra channels travel as separate alpha channels; every other
// format takes its first extra channel with the image as its transparency.
inline bool IsSeparateAlphaFormat(EQuorFileFormats format) {
    return format == eFormat47 || format == eFormatTGA || format == eFormatTIFF;
}

// An alpha channel as the host takes it, 8 bits a sample: a 16-bit channel
// reduced to the high byte of each sample in a new buffer, any other shared
// as it is.
CErrorAutoThrow MakeEightBitChannel(const CRowIterator& channel, CRowIterator& out);
