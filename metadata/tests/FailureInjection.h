// Failures injected into this test program: the Nth heap allocation and the
// Nth file rename from now. The program replaces the global allocation
// functions and rename() for that; both run as usual while not armed.
#pragma once

namespace failure_injection {

// The Nth operator new from now (1 = the next) throws std::bad_alloc, or gives
// null in its nothrow form; 0 switches it off.
void FailAllocationAfter(long n);
// The Nth rename from now fails with EIO; 0 switches it off.
void FailRenameAfter(long n);
// Whether the failure armed last happened (switching off keeps the answer).
bool AllocationFailed();
bool RenameFailed();

}  // namespace failure_injection
