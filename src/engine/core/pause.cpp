/*
 * Keeps one replaceable sleeper for the process; pause_seconds calls it when it is set, else
 * sleeps for real unless VELMO_TEST_NO_WAIT is exactly "1".
 */
#include "engine/core/pause.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace velmo {

namespace {

void real_sleep(int seconds) {
    const char* no_wait = std::getenv("VELMO_TEST_NO_WAIT");
    if (no_wait && std::strcmp(no_wait, "1") == 0) return;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

Sleeper& sleeper() {
    static Sleeper s;
    return s;
}

}  // namespace

void pause_seconds(int seconds) {
    if (sleeper()) sleeper()(seconds);
    else real_sleep(seconds);
}

void set_sleeper(Sleeper s) { sleeper() = std::move(s); }

}  // namespace velmo
