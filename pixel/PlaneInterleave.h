// Pixels from rows of their components: the planar channels layered formats
// store, put together into the pixel library's interleaved pixels a whole
// row at a time.
#pragma once

#include <cstdint>

// Writes `count` pixels of `parts` one-byte components (3 or 4; any other
// number writes nothing): byte k of pixel x is components[k][x].
void InterleaveComponents(uint8_t* pixels, const uint8_t* const* components, int parts, uint32_t count);
