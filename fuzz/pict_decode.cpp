// DecodePICT over arbitrary bytes, with the host's answers chosen by the
// input's last byte; every byte of a delivered image is read.
#include <cstddef>
#include <cstdint>

#include "fuzz/DibDecodeFuzz.h"
#include "raster/pict/pictr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzDibDecoder(&DecodePICT, data, size); }
