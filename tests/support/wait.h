#pragma once
// Polls a condition until it holds or a deadline passes; tests wait for
// what they expect to see, never for a fixed time. The deadline only bounds
// a failure: on a loaded two-core machine a job of a few tool calls through
// the fake phone takes most of a minute.
#include <chrono>
#include <functional>

namespace test_support {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(180),
                std::chrono::milliseconds poll = std::chrono::milliseconds(10));

}  // namespace test_support
