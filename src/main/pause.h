#pragma once
// The waits of the phone path (the pause after a restart, the fastboot
// polls) and the clock that `choose` counts ages from. Both are seams:
// unit tests replace them, so no test waits for real.
#include <cstdint>
#include <functional>

namespace velmo {

using Sleeper = std::function<void(int seconds)>;
using Clock = std::function<int64_t()>;  // whole seconds since the epoch

// Blocks for the given number of seconds through the current sleeper.
// Test seam: with VELMO_TEST_NO_WAIT=1 in the environment the default
// sleeper returns at once, so end-to-end tests of the built program never
// sit through the real pauses.
void pause_seconds(int seconds);
int64_t now_seconds();

// Replace the sleeper or clock; an empty function restores the real one.
void set_sleeper(Sleeper sleeper);
void set_clock(Clock clock);

}  // namespace velmo
