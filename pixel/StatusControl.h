// The progress control lives in platform/progress; this name stays only until
// the raster codecs include it from there.
#pragma once

#include "platform/progress/StatusControl.h"
