// Preloaded into velmo by a test: close() of a descriptor open on a file
// whose name ends in ".part" closes it and then reports EIO, as a network
// file system or a full disk may at close. Everything else is untouched.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" int close(int fd) {
    using Close = int (*)(int);
    static const Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    const bool part = n > 5 && std::memcmp(target + n - 5, ".part", 5) == 0;
    const int r = real(fd);
    if (part && r == 0) {
        errno = EIO;
        return -1;
    }
    return r;
}
