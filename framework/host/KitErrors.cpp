#include "framework/host/KitErrors.h"

#include "platform/imagingkit/ImagingKit.h"

int KitFirstError() {
    int code = 0;
    KitErrorFirstCode(0, nullptr, 0, nullptr, &code, nullptr, nullptr);
    return code;
}

QuorErrorCode MapKitError(int kit, std::span<const SKitErrorRow> table, QuorErrorCode otherwise) {
    if (kit == 0) return eErrNone;
    for (const SKitErrorRow& row : table)
        if (row.nKit == kit) return row.eCode;
    return otherwise;
}
