#pragma once
// The wall clock and files' modification times, in the one form the program
// compares and shows them in.
#include <cstdint>

struct stat;

namespace velmo {

// A modification time: whole seconds since the epoch (negative before it)
// and nanoseconds within the second.
struct FileTime {
    int64_t seconds = 0;
    uint32_t nanos = 0;
    bool operator==(const FileTime&) const = default;
};

// The modification and status-change times that `stat` or `lstat` gave.
FileTime modified_time(const struct stat& st);
FileTime changed_time(const struct stat& st);

// Whole seconds since the epoch.
int64_t now_seconds();

}  // namespace velmo
