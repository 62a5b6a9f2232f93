#pragma once
// Processes as /proc shows them: for tests that check what a stop or a
// time limit left running, including processes that are not our children
// (a grandchild cannot be waited for).
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace test_support {

// What /proc/<pid>/stat says of one process.
struct ProcessStat {
    pid_t pid = 0;
    char state = '?';  // 'R', 'S', ..., 'Z' for a zombie nobody reaped yet
    pid_t parent = 0;
    pid_t group = 0;
};

// A file of /proc, or nothing when its process ends while we read.
std::string read_proc(const std::string& path);
std::optional<ProcessStat> process_stat(pid_t pid);
// Every process there is, as /proc lists them now.
std::vector<ProcessStat> all_processes();

// Gone, or a zombie that nobody has reaped yet, counts as ended.
bool process_ended(pid_t pid);

// The live processes whose environment holds `entry` ("NAME=value"): a
// test marks a run with a variable of its own, which everything the run
// starts inherits, and then finds what of it is left, and nothing else.
std::vector<pid_t> processes_marked(const std::string& entry);

}  // namespace test_support
