// The keyboard state the library asks for: Escape, answered by the user
// interface's own Escape test, so that there is one source of key state.
#pragma once

#include <cstdint>

constexpr int VK_ESCAPE = 0x1B;

// Negative (the high bit set) while the key is held; other keys are never held.
int16_t GetKeyState(int virtualKey);
