// The one guarded region every exported entry point runs its body in.
#pragma once

#include <new>
#include <type_traits>

#include "framework/host/FileRequest.h"
#include "framework/files/QFile.h"
#include "framework/files/QFileDisk.h"
#include "platform/errors/QuorErrors.h"

enum class EEntryFile { eLeaveFile, eCloseFileOnError };

namespace entry_detail {
// Closes the request's file after a failure; an error of that close is swallowed.
inline void CloseRequestFile(tSFILEREQUEST* request) noexcept {
    if (!request || !request->pFile) return;
    try {
        request->pFile->Close();
    } catch (...) {
    }
}

template <class Body>
CErrorAutoThrow RunBody(Body& body) {
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        return CErrorAutoThrow();
    } else {
        return CErrorAutoThrow(body());
    }
}
}  // namespace entry_detail

// Runs an entry point's body: a CQException becomes the returned code (one
// carrying 0 still failed, so it becomes `ownCode`, the entry point's own
// code); the memory file's bare codes and any other exception become
// `ownCode` too; an exhausted allocator becomes 102. After a failure the
// request's file is closed when asked. Nothing escapes.
template <class Body>
CErrorAutoThrow GuardEntry(tSFILEREQUEST* request, QuorErrorCode ownCode, EEntryFile fileRule, Body&& body) noexcept {
    CErrorAutoThrow result;
    try {
        result = entry_detail::RunBody(body);
        return result;
    } catch (const CQException& e) {
        result = e.GetCode() != eErrNone ? e.GetCode() : ownCode;
    } catch (const std::bad_alloc&) {
        result = eErrOutOfMemory;
    } catch (QuorErrorCode) {
        result = ownCode;
    } catch (...) {
        result = ownCode;
    }
    if (fileRule == EEntryFile::eCloseFileOnError) entry_detail::CloseRequestFile(request);
    return result;
}

// A codec entry point: the standard request check (101 before anything is
// touched), then the guarded body.
template <class Body>
CErrorAutoThrow RunFileEntryPoint(tSFILEREQUEST* request, QuorErrorCode ownCode, Body&& body) noexcept {
    if (!IsValidFileRequest(request)) return CErrorAutoThrow(eErrInvalidParameter);
    return GuardEntry(request, ownCode, EEntryFile::eCloseFileOnError, static_cast<Body&&>(body));
}

// An exported service that takes no request.
template <class Body>
CErrorAutoThrow GuardService(QuorErrorCode ownCode, Body&& body) noexcept {
    return GuardEntry(nullptr, ownCode, EEntryFile::eLeaveFile, static_cast<Body&&>(body));
}

// Runs a step whose failures are thrown, as a result: the thrown code, or the
// caller's own `fallback` for an exception that carries none.
template <class Body>
CErrorAutoThrow Guarded(QuorErrorCode fallback, Body&& body) {
    try {
        body();
        return CErrorAutoThrow();
    } catch (const CQException& e) {
        return CErrorAutoThrow(e.GetCode() != eErrNone ? e.GetCode() : fallback);
    }
}

using FileEntryPoint = CErrorAutoThrow (*)(tSFILEREQUEST*);

// Runs an entry point on a disk file: a request with the path (101 when it
// does not fit the request or cannot name a file), the host's table, whatever
// `prepare` adds, then the entry point; the file is closed on the way out.
template <class Prepare>
CErrorAutoThrow RunEntryOnPath(FileEntryPoint entry, const char* path, tSFILECALLBACKS* callbacks,
                               Prepare&& prepare) {
    if (!entry || !path) return CErrorAutoThrow(eErrInvalidParameter);
    tSFILEREQUEST request;
    if (!SetRequestPath(request.szFileName, path)) return CErrorAutoThrow(eErrInvalidParameter);
    CQFileDisk file;
    try {
        file.SetFilePathname(path);
    } catch (...) {
        return CErrorAutoThrow(eErrInvalidParameter);
    }
    request.pFile = &file;
    request.pCallbacks = callbacks;
    prepare(request);
    return entry(&request);
}

inline CErrorAutoThrow RunEntryOnPath(FileEntryPoint entry, const char* path, tSFILECALLBACKS* callbacks) {
    return RunEntryOnPath(entry, path, callbacks, [](tSFILEREQUEST&) {});
}
