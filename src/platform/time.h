#pragma once
// The wall clock and files' modification times, in the one form the program
// compares and shows them in.
#include <cstdint>
#include <string>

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

// "{:04}-{:02}-{:02}" of the day `days` after 1970-01-01 in the proleptic
// Gregorian calendar (a negative count is a day before it).
std::string date_of_days(int64_t days);
// The UTC day of a time in seconds since the epoch, as date_of_days writes
// it; a time before 1970 gives 1970-01-01.
std::string utc_date_text(int64_t seconds);

}  // namespace velmo
