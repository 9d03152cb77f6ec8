// The flat JPEG entry points are the library's one JPEG path: the native and
// PSD codecs code their embedded pictures through them, and may include this
// header.
#pragma once

#include "imagegear/JpgCodec.h"
