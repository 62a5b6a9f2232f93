// The window's tests end as the window does. Its workers (picture loads,
// the watcher, jobs) are detached threads that may still be inside a
// request when the last test ends, and a request may be the first one,
// loading the HTTP library and its TLS library's settings; exit handlers
// unloading those libraries under it crash the process after every test
// passed. So the process ends here without them.
//
// The jobs these tests start are velmo commands that hold the user's phone
// lock; each test process gets a lock folder of its own, so tests running
// side by side never wait for each other's phone.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    std::string locks = (std::filesystem::temp_directory_path() / "velmo-gui-locks-XXXXXX").string();
    if (::mkdtemp(locks.data())) ::setenv("VELMO_TEST_LOCK_FOLDER", locks.c_str(), 1);
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(locks, ignored);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check would have run at exit.
    __lsan_do_leak_check();
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(result);
}
