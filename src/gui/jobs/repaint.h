#pragma once
// The handle through which anything, on any thread, asks the window for a
// frame. Workers outlive the window, so the handle outlives it too: once the
// window is gone (`detach`), requests are dropped.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmo::gui {

class RepaintHandle {
public:
    using Clock = std::chrono::steady_clock;

    // `wake` interrupts the window's wait for events; called under our lock.
    explicit RepaintHandle(std::function<void()> wake = {});

    // Any thread: draw a frame as soon as possible.
    void request_repaint();
    // UI thread, while drawing: draw a frame no later than `seconds` from
    // now. The loop reads the deadline after the frame, so no wake-up.
    void request_repaint_after(double seconds);

    // The loop's side: whether a frame was asked for, clearing the request;
    // and the earliest deadline still ahead.
    bool take_request();
    // Whether a frame was asked for and not taken yet; the request stays.
    bool has_request();
    std::optional<Clock::time_point> next_deadline();
    // Deadlines reached by `now` count as requests and are cleared.
    bool take_due(Clock::time_point now);

    // The window is closing: no more wake-ups.
    void detach();

private:
    std::mutex mutex_;
    std::function<void()> wake_;
    bool alive_ = true;
    bool requested_ = false;
    std::optional<Clock::time_point> deadline_;
};

using UiContext = std::shared_ptr<RepaintHandle>;

// Any thread's request for a frame, through a handle that may be empty
// (then there is no window to draw).
inline void repaint(const UiContext& ui) {
    if (ui) ui->request_repaint();
}

}  // namespace velmo::gui
