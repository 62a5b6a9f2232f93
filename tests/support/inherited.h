#pragma once
// What this test program was given by whoever started it, read before main
// as the process runner reads it.

namespace test_support {

// SIGPIPE was ignored at start: the runner then keeps it ignored in every
// child, whatever a test asks.
bool sigpipe_ignored_at_start();

}  // namespace test_support
