#pragma once
// Whether a process still lives, read off /proc: for tests that check what
// a stop or a time limit left running, including processes that are not
// our children (a grandchild cannot be waited for).
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace test_support {

// Gone, or a zombie that nobody has reaped yet, counts as ended.
inline bool process_ended(pid_t pid) {
    if (pid <= 0) return true;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return true;
    std::string text(buf, static_cast<size_t>(n));
    // "pid (name) S ...": the state follows the last parenthesis.
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z' ||
           text[paren + 2] == 'X';
}

// The live processes whose environment holds `entry` ("NAME=value"): a
// test marks a run with a variable of its own, which everything the run
// starts inherits, and then finds what of it is left, and nothing else.
inline std::vector<pid_t> processes_marked(const std::string& entry) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == ::getpid()) continue;
        const int fd = ::open(("/proc/" + std::string(e->d_name) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string env;
        char buf[8192];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) env.append(buf, static_cast<size_t>(n));
        ::close(fd);
        for (size_t at = 0; at < env.size();) {
            const size_t end = env.find('\0', at);
            if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, entry) == 0 && !process_ended(pid)) {
                found.push_back(pid);
                break;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace test_support
