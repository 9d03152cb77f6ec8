/*
 * Keeps one status line on a terminal while a long job runs. A thread redraws it every 250 ms so
 * that the seconds move on, and the callback redraws it at each new position. Both hold the mutex
 * while they draw; the callback must not outlive the object.
 */
#include "tools/kff/KffProgress.h"

#include <unistd.h>

#include <algorithm>

namespace kff {

CProgressLine::CProgressLine(std::string label, FILE* err, std::chrono::milliseconds delay)
    : m_sLabel(std::move(label)), m_pErr(err), m_delay(delay), m_start(std::chrono::steady_clock::now()) {
    if (m_pErr && isatty(fileno(m_pErr))) m_redraw = std::thread([this] { Redraw(); });
}

CProgressLine::~CProgressLine() {
    if (!m_redraw.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so the thread cannot miss it between its test and its wait. The
        // lock is released before the join, as the thread needs it to finish.
        m_bStop = true;
    }
    m_wake.notify_all();
    m_redraw.join();
    if (m_bShown) {
        std::fputs("\r\033[K", m_pErr);
        std::fflush(m_pErr);
    }
}

ProgressFn CProgressLine::Callback() {
    return [this](int position) {
        if (!m_redraw.joinable()) return;
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_nPosition = std::clamp(position, 0, 100);
        Draw(std::chrono::steady_clock::now());
    };
}

void CProgressLine::Redraw() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_bStop; }))
        Draw(std::chrono::steady_clock::now());
}

void CProgressLine::Draw(std::chrono::steady_clock::time_point now) {
    const auto taken = now - m_start;
    if (taken < m_delay) return;
    m_bShown = true;
    const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(taken).count());
    if (m_nPosition >= 0)
        std::fprintf(m_pErr, "\r\033[K%s %3d%% %lds", m_sLabel.c_str(), m_nPosition, seconds);
    else
        std::fprintf(m_pErr, "\r\033[K%s %lds", m_sLabel.c_str(), seconds);
    std::fflush(m_pErr);
}

}  // namespace kff
