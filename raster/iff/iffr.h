// The IFF reader: planar (ILBM) and chunky ("PBM ") pictures of 1 to 8 planes,
// with Extra-Half-Brite palettes, HAM6 and HAM8, and 24-plane true colour,
// stored or ByteRun1-compressed.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/iff/IffCodec.h"

