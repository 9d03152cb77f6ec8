#include "framework/host/FileRequest.h"

#include <cstring>

bool IsValidFileRequest(const tSFILEREQUEST* request) {
    return request && request->dwSize == sizeof(tSFILEREQUEST) && request->pFile &&
           request->pCallbacks && request->pCallbacks->dwSize == sizeof(tSFILECALLBACKS);
}

bool SetRequestPath(char (&field)[kMaxRequestPath + 1], const char* path) {
    if (!path) {
        field[0] = '\0';
        return true;
    }
    const size_t length = std::strlen(path);
    if (length > kMaxRequestPath) return false;
    std::memcpy(field, path, length + 1);
    return true;
}

void InitDecodeReport(SDecodeReport& report) {
    std::memset(&report, 0, sizeof report);
    report.dwSize = sizeof(SDecodeReport);
    report.dwOptionA = 3;
    report.dwOptionB = 3;
}

void AddDecodeWarning(SDecodeReport& report, QuorErrorCode code) {
    if (report.nWarningMode != 1) return;
    const uint32_t count = report.nWarnings < kMaxDecodeWarnings ? report.nWarnings : kMaxDecodeWarnings;
    for (uint32_t i = 0; i < count; ++i)
        if (report.dwWarnings[i] == static_cast<uint32_t>(code)) return;
    if (report.nWarnings >= kMaxDecodeWarnings) return;
    report.dwWarnings[report.nWarnings++] = static_cast<uint32_t>(code);
}

void AppendDecodeWarning(SDecodeReport& report, QuorErrorCode code) {
    if (report.nWarnings >= kMaxDecodeWarnings) return;
    report.dwWarnings[report.nWarnings++] = static_cast<uint32_t>(code);
}
