// The process-wide kit codec as a host makes it, for the tests of codecs
// whose embedded JPEG pictures go through the flat JPEG entry points.
#pragma once

#include "imagegear/ImageGearCodecScope.h"
