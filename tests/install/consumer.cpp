// A host program built against the installed library only.
#include <cstdio>

#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"

int main() {
    CErrorAutoThrow err(eErrFileRead);
    QmmHandle block = _QMM_GlobalAlloc(GHND, 16, QMM_HERE);
    if (!block || err.GetCode() != eErrFileRead) return 1;
    std::printf("%s\n", QuorErrorText(err.GetCode()));
    return 0;
}
