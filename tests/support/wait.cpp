/*
 * The condition is tested before the clock, so it is checked at least once, and once more after
 * the deadline passes, before false is returned.
 */
#include "wait.h"

#include <thread>

namespace test_support {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace test_support
