// The window's tests end as the window does. Its workers (picture loads,
// the watcher, jobs) are detached threads that may still be inside a
// request when the last test ends, and a request may be the first one,
// loading the HTTP library and its TLS library's settings; exit handlers
// unloading those libraries under it crash the process after every test
// passed. So the process ends here without them.
#include <cstdio>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // The leak check would have run at exit.
    __lsan_do_leak_check();
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(result);
}
