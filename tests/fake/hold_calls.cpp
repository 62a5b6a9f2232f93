// Preloaded into velmo by a test: stops it at a chosen call until the test
// lets it go, so the test can look at the disk, start a second run or send
// a signal at exactly that point; can make flock fail as on a file system
// that takes no locks; and notes a lock found held.
//   VELMO_HOLD_DIR     where the shim writes "held-N" when it stops for the
//                      Nth time, then waits until "go-N" exists there
//   VELMO_HOLD_READ    "SUFFIX@OFFSET": a read from a file whose path ends in
//                      SUFFIX, at or past byte OFFSET of it (once)
//   VELMO_HOLD_RENAME  "SUFFIX": a rename to a path ending in SUFFIX (once)
//   VELMO_FLOCK_ERRNO  a number: every flock on a folder (the folder locks;
//                      the user's locks are files, on another file system)
//                      fails with that error
//   VELMO_FLOCK_BUSY   a path: made when a flock that would not wait finds a
//                      file's lock held by another process
// Everything else is passed on untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::atomic<int> g_holds{0};
std::atomic<bool> g_read_held{false};
std::atomic<bool> g_rename_held{false};

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void hold() {
    const char* dir = std::getenv("VELMO_HOLD_DIR");
    if (!dir) return;
    const int n = ++g_holds;
    const std::string held = std::string(dir) + "/held-" + std::to_string(n);
    const std::string go = std::string(dir) + "/go-" + std::to_string(n);
    if (FILE* f = std::fopen(held.c_str(), "w")) std::fclose(f);
    const timespec pause{0, 5'000'000};
    while (::access(go.c_str(), F_OK) != 0) ::nanosleep(&pause, nullptr);
}

std::string path_of(int fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    static const char* point = std::getenv("VELMO_HOLD_READ");
    if (point && !g_read_held.load()) {
        const std::string spec(point);
        const size_t at = spec.rfind('@');
        const std::string suffix = spec.substr(0, at);
        const long long offset = at == std::string::npos ? 0 : std::atoll(spec.c_str() + at + 1);
        const off_t here = ::lseek(fd, 0, SEEK_CUR);
        if (here >= offset && ends_with(path_of(fd), suffix) && !g_read_held.exchange(true)) hold();
    }
    return real(fd, buf, count);
}

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    static const char* point = std::getenv("VELMO_HOLD_RENAME");
    if (point && ends_with(to, point) && !g_rename_held.exchange(true)) hold();
    return real(from, to);
}

extern "C" int flock(int fd, int operation) {
    using Flock = int (*)(int, int);
    static const Flock real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (const char* failure = std::getenv("VELMO_FLOCK_ERRNO"); failure && folder) {
        errno = std::atoi(failure);
        return -1;
    }
    const int r = real(fd, operation);
    const int err = errno;
    if (const char* busy = std::getenv("VELMO_FLOCK_BUSY");
        busy && r != 0 && err == EWOULDBLOCK && (operation & LOCK_NB) && !folder) {
        if (FILE* f = std::fopen(busy, "w")) std::fclose(f);
    }
    errno = err;
    return r;
}
