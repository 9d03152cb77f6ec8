// DecodeLPIC over arbitrary bytes, with the host's answers chosen by the
// input's last byte; every byte of a delivered image is read.
#include <cstddef>
#include <cstdint>

#include "fuzz/DibDecodeFuzz.h"
#include "vector/lpic/LpicCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzDibDecoder(&DecodeLPIC, data, size); }
