#pragma once
// Writes into a pipe or socket whose reader has gone, as a failed write
// rather than the end of the process.
#include <signal.h>

namespace velmo {

// While it lives, SIGPIPE is blocked for this thread, and one raised
// meanwhile (by a write of this thread to a closed pipe: the write fails
// with EPIPE) is taken off the queue before the mask is put back. Ignoring
// the signal process-wide would leak into every child started meanwhile.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool was_pending_ = false;
};

}  // namespace velmo
