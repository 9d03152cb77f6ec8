// What the bridge hands the kit besides its callback I/O: the progress and
// cancel callback of long kit calls and the display of the kit's error list.
#pragma once

#include <cstdint>

class CStatusControl;

// The private value of ImageGearProgressCallback.
struct SImageGearProgress {
    CStatusControl* pStatus;  // the request's progress control, or null
    uint32_t nCalls;          // calls so far; 0 before each kit load
    uint32_t nRange;          // the part of the control's total the kit call covers
};

// 1 lets the kit go on, 0 stops it: a cancel through the control, or Escape
// pressed in the application's window between the ticks.
int ImageGearProgressCallback(void* priv, int unused, unsigned total);

// Shows the first `count` records of the kit's error list in the message box
// when `show` is set, up to the first empty or user-abort record.
void ShowImageGearError(int count, bool show);
