// Stand-in for the debugger output of Windows: lines go to a hook that a
// host or a test installs; without one they are dropped.
#pragma once

using PFNDEBUGOUTPUT = void (*)(const char* text, void* context);

void OutputDebugStringA(const char* text);
// Null removes the hook.
void SetDebugOutputHook(PFNDEBUGOUTPUT hook, void* context);
