// The GEM IMG reader: bit-plane pictures of 1 to 8 planes in solid runs,
// pattern runs, bit strings and replicated lines, as grey-palette DIBs.
#pragma once

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "raster/img/ImgCodec.h"

