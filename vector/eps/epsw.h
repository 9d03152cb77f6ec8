// The EPS writer: the host's flat image as Encapsulated PostScript that paints
// it from hexadecimal rows, level 2 colour or level 1 grey, optionally inside
// the DOS binary header with a TIFF preview behind the PostScript.
#pragma once

#include <cstddef>
#include <ctime>

#include "framework/host/FileRequest.h"
#include "platform/errors/QuorErrors.h"
#include "vector/eps/EpsCodec.h"

// The pixel text goes to the file in blocks of this size; only the last is shorter.
constexpr size_t kEpsTextBlockBytes = 10240;

// EncodeEPS with the creation date given (its month, day and year are used),
// for output that does not depend on the clock.
CErrorAutoThrow EncodeEpsOn(tSFILEREQUEST* request, const std::tm& date);
