/*
 * Blocks SIGPIPE for the calling thread while a guard lives. On destruction it takes off the queue
 * one SIGPIPE raised meanwhile, then puts the saved mask back. A SIGPIPE already pending at
 * construction is left alone.
 */
#include "platform/sigpipe.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace velmo {

SigpipeGuard::SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
}

SigpipeGuard::~SigpipeGuard() {
    // One that was pending before is not ours to take.
    if (!was_pending_) {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
#if defined(__APPLE__)
            int sig = 0;
            sigwait(&pipe_, &sig);
#else
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
#endif
        }
    }
    // This comes after the drain, because unmasking with SIGPIPE still pending would deliver it.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace velmo
