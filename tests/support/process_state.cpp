/*
 * Reads processes from /proc. read_proc takes a whole file, and process_stat parses state, parent
 * and group from its stat line. all_processes and processes_marked walk the numeric /proc entries.
 * processes_marked matches one exact environment entry and keeps only processes that process_ended
 * does not count as gone.
 */
#include "process_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <sstream>

namespace test_support {

std::string read_proc(const std::string& path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // A read error partway through, as when the process exits, discards the partial text instead
    // of returning a truncated file.
    return n < 0 ? std::string() : out;
}

std::optional<ProcessStat> process_stat(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string text = read_proc("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) S ppid pgrp ...": the name may hold anything, so the
    // fields are read after its last parenthesis.
    const size_t paren = text.rfind(')');
    // No parenthesis, or nothing after it, means the file was empty or unreadable; paren + 2 skips
    // the parenthesis and the space after it.
    if (paren == std::string::npos || paren + 2 >= text.size()) return std::nullopt;
    std::istringstream rest(text.substr(paren + 2));
    ProcessStat s;
    s.pid = pid;
    long parent = 0, group = 0;
    // A failed extraction leaves the state as '?' and parent and group as 0.
    rest >> s.state >> parent >> group;
    s.parent = static_cast<pid_t>(parent);
    s.group = static_cast<pid_t>(group);
    return s;
}

std::vector<ProcessStat> all_processes() {
    std::vector<ProcessStat> found;
    DIR* d = ::opendir("/proc");
    if (!d) return found;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Only all-digit names are processes, and skipping the rest keeps std::stol from throwing
        // on names like "self".
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto s = process_stat(static_cast<pid_t>(std::stol(name)))) found.push_back(*s);
    }
    ::closedir(d);
    return found;
}

bool process_ended(pid_t pid) {
    if (pid <= 0) return true;
    auto s = process_stat(pid);
    return !s || s->state == 'Z' || s->state == 'X';
}

std::vector<pid_t> processes_marked(const std::string& entry) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        // atoi gives 0 for names like "self" or ".", which are skipped along with the calling
        // process itself.
        if (pid <= 0 || pid == ::getpid()) continue;
        const int fd = ::open(("/proc/" + std::string(e->d_name) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string env;
        char buf[8192];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) env.append(buf, static_cast<size_t>(n));
        ::close(fd);
        for (size_t at = 0; at < env.size();) {
            const size_t end = env.find('\0', at);
            // Entries are compared whole up to their NUL, so "A=1" does not match "A=10".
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
