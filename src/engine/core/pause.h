#pragma once
// The waits of the phone path (the pause after a restart, the fastboot
// polls), a seam that unit tests replace so that no test waits for real.
#include <functional>

namespace velmo {

using Sleeper = std::function<void(int seconds)>;

// Blocks for the given number of seconds through the current sleeper.
// Test seam: with VELMO_TEST_NO_WAIT=1 in the environment the default
// sleeper returns at once, so end-to-end tests of the built program never
// sit through the real pauses.
void pause_seconds(int seconds);

// Replace the sleeper; an empty function restores the real one.
void set_sleeper(Sleeper sleeper);

}  // namespace velmo
