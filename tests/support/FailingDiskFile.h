// A disk file whose writes fail with 203 after a number of them: a full disk
// in the middle of a writer's output.
#pragma once

#include "framework/files/QFileDisk.h"
#include "platform/errors/QuorErrors.h"

namespace kff_test {

class CFailingDiskFile : public CQFileDisk {
public:
    CFailingDiskFile(const char* path, int writesAllowed) : CQFileDisk(path), m_nAllowed(writesAllowed) {}
    void Write(void* const buffer, uint32_t count) override {
        if (m_nAllowed-- <= 0) ThrowQuorError(eErrFileWrite);
        CQFileDisk::Write(buffer, count);
    }

private:
    int m_nAllowed;
};

}  // namespace kff_test
