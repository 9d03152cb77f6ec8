// The library's reading of the imaging kit's error numbers: each caller keeps
// a small table of what the kit's first error means for its work, and what
// every number it does not list means.
#pragma once

#include <cstddef>
#include <span>

#include "platform/errors/QuorErrors.h"

struct SKitErrorRow {
    int nKit;
    QuorErrorCode eCode;
};

// The kit's first error number (0 when it holds none).
int KitFirstError();

// `kit` looked up in `table`; 0 is success; any other number is `otherwise`.
QuorErrorCode MapKitError(int kit, std::span<const SKitErrorRow> table, QuorErrorCode otherwise);
