/*
 * Holds a repaint flag and an optional deadline under one mutex. Any thread sets the flag, and the
 * UI loop takes it and the due deadline after each frame; `detach` stops the wake-ups.
 */
#include "gui/jobs/repaint.h"

namespace velmo::gui {

RepaintHandle::RepaintHandle(std::function<void()> wake) : wake_(std::move(wake)) {}

void RepaintHandle::request_repaint() {
    std::lock_guard<std::mutex> lock(mutex_);
    // One wake-up per frame is enough: a burst of log lines must not flood
    // the window system with empty events.
    bool pending = requested_;
    requested_ = true;
    // Only the change from no request to a request wakes the window. Later calls add nothing until
    // take_request clears the flag.
    if (!pending && alive_ && wake_) wake_();
}

void RepaintHandle::request_repaint_after(double seconds) {
    if (seconds <= 0) {
        request_repaint();
        return;
    }
    auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::lock_guard<std::mutex> lock(mutex_);
    // Of several deadlines asked for, the earliest is kept.
    if (!deadline_ || at < *deadline_) deadline_ = at;
}

bool RepaintHandle::take_request() {
    std::lock_guard<std::mutex> lock(mutex_);
    bool r = requested_;
    requested_ = false;
    return r;
}

bool RepaintHandle::has_request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
}

std::optional<RepaintHandle::Clock::time_point> RepaintHandle::next_deadline() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deadline_;
}

bool RepaintHandle::take_due(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (deadline_ && *deadline_ <= now) {
        deadline_.reset();
        return true;
    }
    return false;
}

void RepaintHandle::detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    alive_ = false;
    // Clearing wake_ also lets go of whatever the callback held.
    wake_ = nullptr;
}

}  // namespace velmo::gui
