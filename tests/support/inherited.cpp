/*
 * Reads how SIGPIPE is handled once, during static initialization before main, so signal changes
 * made later by tests cannot alter the answer.
 */
#include "inherited.h"

#include <signal.h>

namespace test_support {

namespace {

const bool kSigpipeIgnoredAtStart = [] {
    struct sigaction current {};
    return ::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}();

}  // namespace

bool sigpipe_ignored_at_start() { return kSigpipeIgnoredAtStart; }

}  // namespace test_support
