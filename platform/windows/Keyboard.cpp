/*
 * Returns -32768 while Escape is held, otherwise 0.
 */
#include "platform/windows/Keyboard.h"

#include "platform/controls/UserInterface.h"

int16_t GetKeyState(int virtualKey) {
    return virtualKey == VK_ESCAPE && IsEscapePressed() ? int16_t(0x8000 - 0x10000) : int16_t(0);
}
