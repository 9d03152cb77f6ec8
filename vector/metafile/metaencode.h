// The metafile writers' parts the tests reach: the layer walks, the
// placeable header and the enhanced metafile's frame.
#pragma once

#include <array>
#include <cstdint>

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "platform/gdi/Gdi.h"

constexpr size_t kPlaceableHeaderBytes = 22;
constexpr uint32_t kMetafileCopyBytes = 10240;
// The placeable header keeps the picture's sides in signed 16-bit fields.
constexpr int32_t kMaxWmfSide = 32767;

// Every shape of every vector layer drawn into `dc`; the first failed fetch ends the walk with its code.
CErrorAutoThrow EmfWriteShapeLayers(tSFILEREQUEST* request, HDC dc, int width, int height);
CErrorAutoThrow WmfWriteShapeLayers(tSFILEREQUEST* request, HDC dc, int width, int height);

// The 22 bytes before a Windows metafile: the key, the bounds at 96 units per inch and the checksum.
std::array<uint8_t, kPlaceableHeaderBytes> PlaceableHeader(int16_t width, int16_t height);

// The picture's frame in 0.01 mm on a screen of the given capabilities, at one image pixel a screen pixel.
RECT MetafileFrame(uint32_t width, uint32_t height, uint32_t horzSize, uint32_t horzRes, uint32_t vertSize,
                   uint32_t vertRes);
