#pragma once
// Small file-system helpers whose failures are worded like the system's.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace velmo {

// One MiB: the size of the copy and download buffers, and the unit that
// regions on a phone partition are aligned to.
inline constexpr std::uint64_t kMiB = 1'048'576;

// Owns one open file descriptor and closes it at the end of its scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release();
    // Closes now; the system's answer (-1 with errno set), so a caller can
    // tell whether written data reached the file. 0 when nothing was open.
    int close();

private:
    int fd_ = -1;
};

// Closes a descriptor we hold as a plain number, if open, and marks it
// closed (-1), so a second call or a later cleanup does nothing.
void close_fd(int& fd);

// Writes all of `data`, repeating writes cut short or interrupted; the
// failure is the system error text, or "không ghi được byte nào" for a
// write that accepts nothing.
Result<void> write_all(int fd, std::string_view data);

// A folder lock (flock), held for as long as `fd` stays open: exclusive for
// a process that writes into the folder, shared for one that reads what
// they wrote, so no reader sees a writer's work half done and two writers
// never mix theirs. The descriptor is close-on-exec: no child keeps the
// lock after we end.
enum class LockMode { Exclusive, Shared };
struct FolderLock {
    Fd fd;
    // The file system takes no locks at all (ENOLCK, EOPNOTSUPP: some network
    // and FUSE volumes): the system's text; nothing is held.
    std::optional<std::string> unsupported;
};
// When another process holds the lock against us, `on_busy` runs once and
// the call waits. Any other failure is the system error text.
Result<FolderLock> lock_folder(const std::string& folder, LockMode mode, const std::function<void()>& on_busy);

// The running executable's path as the system reports it.
std::optional<std::string> executable_path();
// The folder for this user's temporary files: TMPDIR when set, else the
// system's (the per-user folder on macOS, /tmp elsewhere).
std::string temporary_folder();

bool is_regular_file(const std::string& path);  // links followed
bool is_directory(const std::string& path);     // links followed
bool path_exists(const std::string& path);      // links followed
// Length in bytes, links followed; 0 when it cannot be read (for listings).
uint64_t file_length(const std::string& path);

// Whole file; failure text is the system error "{} (os error {})".
Result<std::string> read_file(const std::string& path);
// Whole file as UTF-8 text; bytes that are not UTF-8 are a read failure.
Result<std::string> read_text_file(const std::string& path);
// The same for a file the user names that must be a small regular file: a
// device, a FIFO or a folder is refused without being read (opened without
// waiting for a writer), and so is one longer than `max_bytes`.
Result<std::string> read_small_text_file(const std::string& path, uint64_t max_bytes);
Result<void> write_file(const std::string& path, std::string_view data);
// Whether replace_file waits for the new data to reach the disk before the
// rename: always for a file a user keeps; a note that is rewritten many
// times a second and read only while we run may skip it.
enum class Flush { ToDisk, Skip };
// The whole file replaced or left as it was: the data goes to a new file
// beside it (".<name>.XXXXXX", mode 0644), flushed to the disk, then renamed
// over it; on any failure the new file is removed. A link at `path` is
// replaced, not followed.
Result<void> replace_file(const std::string& path, std::string_view data, Flush flush = Flush::ToDisk);
// A copy of `source` made as a new file `target` that shares the source's
// blocks, where the volume can (APFS, Btrfs, XFS), with the source's
// permission bits: true once made. False leaves no `target` of ours: the
// caller copies the bytes instead.
bool clone_file(const std::string& source, const std::string& target);
// `target` made a copy of `source` with its permission bits: a clone where
// the volume can share blocks (clone_file), else a byte copy, flushed to the disk. A
// target that is already the source's own file (a hard link) is left as it
// is, never truncated. Failures are the system's text.
Result<void> copy_file(const std::string& source, const std::string& target);
// The folder and every missing one above it; a failure is the system's text.
Result<void> make_folders(const std::string& folder);

std::string parent_path(const std::string& path);
std::string join_path(const std::string& a, const std::string& b);
std::string file_name(const std::string& path);

// The names along a path, split at "/", for comparing paths name by name.
// One rule for every caller: a path that begins with "/" has "/" (the root)
// first; empty components ("a//b", a trailing "/") and "." ones name
// nothing further and are left out, so "./a/./b/" and "a/b" agree; ".."
// stays, as only the file system can say where it leads.
std::vector<std::string> path_components(std::string_view path);

}  // namespace velmo
