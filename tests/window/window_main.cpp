// The window tests' process ends without the leak check's exit pass. The
// tests that draw in this process leave Mesa's driver threads winding down
// when they end, and the check's tracer, stopping every thread to read its
// registers, has crashed on one of them (signal 11) after every test passed.
// Mesa's own allocations are left out of the check during those tests
// anyway; the window's own process, which the other tests start, keeps its
// full check.
#include <cstdio>
#include <unistd.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(result);
}
