/*
 * Takes over the program's heap allocation and rename() so that a test can make one chosen call
 * fail. Arming sets a countdown; the matching call lowers it, and the call that brings it to zero
 * fails and sets a flag that can be asked for later. Allocations otherwise go to malloc and free,
 * and renames straight to the kernel.
 */
#include "metadata/tests/FailureInjection.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
long g_allocationsLeft = 0;
bool g_allocationFailed = false;
long g_renamesLeft = 0;
bool g_renameFailed = false;

bool AllocationFails() {
    // Armed with 2, the first call goes to 1 and passes, the second reaches 0 and fails. Later
    // calls stop at the first test, so one arming gives one failure.
    if (g_allocationsLeft <= 0 || --g_allocationsLeft > 0) return false;
    g_allocationFailed = true;
    return true;
}

void* Allocate(std::size_t size) {
    if (AllocationFails()) throw std::bad_alloc();
    // malloc(0) may return null, which would look like a full heap.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
}  // namespace

namespace failure_injection {
void FailAllocationAfter(long n) {
    g_allocationsLeft = n;
    if (n > 0) g_allocationFailed = false;
}
void FailRenameAfter(long n) {
    g_renamesLeft = n;
    if (n > 0) g_renameFailed = false;
}
bool AllocationFailed() { return g_allocationFailed; }
bool RenameFailed() { return g_renameFailed; }
}  // namespace failure_injection

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (AllocationFails()) return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

extern "C" int rename(const char* from, const char* to) {
    if (g_renamesLeft > 0 && --g_renamesLeft == 0) {
        g_renameFailed = true;
        errno = EIO;
        return -1;
    }
    // Calling the library's rename here would come back to this function.
    return static_cast<int>(::syscall(SYS_rename, from, to));
}
