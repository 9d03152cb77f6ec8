// The GRD reader, and its colour conversion for the tests.
#pragma once

#include <cstdint>

#include "interchange/grd/GrdCodec.h"

// HSB (hue 0..360, saturation and brightness 0..255) to red + green * 256 + blue * 65536.
uint32_t GradientHsbToRgb(uint16_t hue, uint16_t saturation, uint16_t brightness);
