// What both kit entry points share (they are declared in ImageGearCodec.h).
#pragma once

#include "framework/identify/FileFormats.h"
#include "framework/host/FileRequest.h"
#include "imagegear/ImageGearCodec.h"
#include "platform/errors/QuorErrors.h"

class CRowIterator;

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

// Formats the kit writes with 16 bits a sample when the host asks for them
// (lpfnBeforeWrite): TIFF, the portable maps and JPEG 2000.
inline bool TakesSixteenBitSamples(EQuorFileFormats format) {
    return format == eFormatTIFF || format == eFormatPGM || format == eFormatPPM || format == eFormatJPEG2000;
}

// An alpha channel as the host takes it, 8 bits a sample: a 16-bit channel
// reduced to the high byte of each sample in a new buffer, any other shared
// as it is.
CErrorAutoThrow MakeEightBitChannel(const CRowIterator& channel, CRowIterator& out);
