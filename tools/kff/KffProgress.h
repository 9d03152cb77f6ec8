// The progress line of long work: on standard error when it is a terminal,
// once the work has run long enough to be worth watching, and redrawn every
// quarter second with the time taken, whether or not the codec reports a
// position (the JPEG 2000 encoder reports none while it codes).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "tools/kff/KffHost.h"

namespace kff {

class CProgressLine {
public:
    CProgressLine(std::string label, FILE* err, std::chrono::milliseconds delay = std::chrono::milliseconds(500));
    // Stops the redrawing and clears the line.
    ~CProgressLine();
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    // Takes the codec's position, 0 to 100.
    ProgressFn Callback();

private:
    void Redraw();
    void Draw(std::chrono::steady_clock::time_point now);

    std::string m_sLabel;
    FILE* m_pErr;
    std::chrono::milliseconds m_delay;
    std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStop = false;
    bool m_bShown = false;
    int m_nPosition = -1;  // none reported yet
    std::thread m_redraw;
};

}  // namespace kff
