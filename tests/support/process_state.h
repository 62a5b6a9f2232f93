#pragma once
// Whether a process still lives, read off /proc: for tests that check what
// a stop or a time limit left running, including processes that are not
// our children (a grandchild cannot be waited for).
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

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

}  // namespace test_support
