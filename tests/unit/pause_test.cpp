#include <gtest/gtest.h>

#include <chrono>

#include "engine/core/pause.h"
#include "env_var.h"

using namespace velmo;
using test_support::EnvVar;

TEST(Pause, NoWaitVariableSkipsTheRealSleep) {
    EnvVar nw("VELMO_TEST_NO_WAIT", "1");
    auto start = std::chrono::steady_clock::now();
    // Half a minute asked for; a skipped pause is back in microseconds, far
    // inside the bound on any machine.
    pause_seconds(30);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
