// The BMP codec's entry points, as a host calls them.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

class CDibIterator;
class CRowIterator;

KFF_API CErrorAutoThrow DecodeBMP(tSFILEREQUEST* request);
KFF_API CErrorAutoThrow DecodeFlatBMP(const char* path, CDibIterator& out);
KFF_API CErrorAutoThrow DecodeFlatBMP(const char* path, CRowIterator& out);
// The CRC-32 of the decoded pixels (bottom-up rows padded to 4 bytes); 0 on failure.
KFF_API CErrorAutoThrow CalculateCrcBMP(const char* path, unsigned long* crc);

KFF_API CErrorAutoThrow EncodeBMP(tSFILEREQUEST* request);
// Writes a packed DIB to the path. Mode 1: OS/2 1.x, uncompressed; 2: Windows
// with RLE (4- and 8-bit DIBs only); anything else: Windows, uncompressed.
KFF_API CErrorAutoThrow EncodeFlatBMP(const char* path, CComQIPtr<IBinAccessor>& dib, unsigned char mode);
// The same for a pixel buffer; one with alpha is first laid over white.
KFF_API CErrorAutoThrow EncodeFlatBMP(const char* path, const CDibIterator& image, unsigned char mode);
