/*
 * POSIX file helpers that report failures as the system's error text. Fd owns a descriptor for the
 * readers, writers and locks, so every early return closes it, and the read and write loops retry
 * interrupted calls. replace_file writes a hidden file beside the target and renames it over the
 * target. copy_file tries a block-sharing clone before falling back to a byte copy. lock_folder
 * takes an flock on a folder descriptor, trying first without waiting so the caller can be told it
 * is blocked.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/text.h"

namespace velmo {

bool is_regular_file(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any stat failure, including a broken link or a parent that cannot be searched, counts as absent.
bool path_exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

uint64_t file_length(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

namespace {

// These errors mean the file system cannot lock at all, as opposed to the lock being held by
// someone else.
bool locks_unsupported(int err) {
    return err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP;
}

}  // namespace

Result<FolderLock> lock_folder(const std::string& folder, LockMode mode, const std::function<void()>& on_busy) {
    FolderLock lock;
    // A read-only descriptor on the folder itself is enough for flock, and close-on-exec keeps
    // children from inheriting the lock.
    lock.fd = Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock.fd.valid()) return fail(os_error_text(errno));
    const int kind = mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH;
    // Closes the descriptor and returns the lock as a success carrying the system's text, so the
    // caller can go on without locking.
    auto unsupported = [&](int err) {
        lock.fd.close();
        lock.unsupported = os_error_text(err);
        return std::move(lock);
    };
    int r;
    do {
        // The first try does not wait. EWOULDBLOCK means another process holds the lock; only then
        // does on_busy run, once, before the waiting call.
        r = ::flock(lock.fd.get(), kind | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return lock;
    if (locks_unsupported(errno)) return unsupported(errno);
    if (errno != EWOULDBLOCK) return fail(os_error_text(errno));
    if (on_busy) on_busy();
    // The waiting call is retried only after EINTR; any other error ends it.
    while (::flock(lock.fd.get(), kind) != 0) {
        if (locks_unsupported(errno)) return unsupported(errno);
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    return lock;
}

// The self-move guard matters: without it, close() would shut the descriptor and release() would
// then hand back -1, losing it.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Always leaves -1 behind, so the destructor and a second close do nothing.
int Fd::close() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    fd_ = -1;
    return r;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A short write leaves the rest for the next pass: if 4 of 10 bytes are accepted, the loop writes
// the last 6.
Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // A write that accepts nothing would make the loop spin forever, so it is treated as a
        // failure.
        if (n == 0) return fail("không ghi được byte nào");
        data.remove_prefix(static_cast<size_t>(n));
    }
    return ok();
}

namespace {

// Everything left to read; more than `max_bytes` is the failure `too_long`
// (a file may grow while it is read).
Result<std::string> read_to_end(int fd, uint64_t max_bytes, const std::string& too_long) {
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // The check runs after each chunk of up to 64 KiB, so up to one chunk beyond max_bytes is
        // read before failing.
        if (out.size() > max_bytes) return fail(too_long);
    }
    return out;
}

}  // namespace

Result<std::string> read_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(os_error_text(errno));
    // UINT64_MAX can never be exceeded here, so the too-long text is never used.
    return read_to_end(fd.get(), UINT64_MAX, {});
}

Result<std::string> read_text_file(const std::string& path) {
    TRY_ASSIGN(std::string text, read_file(path));
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

Result<std::string> read_small_text_file(const std::string& path, uint64_t max_bytes) {
    // Without O_NONBLOCK a FIFO would hold the open until someone writes.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fail(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    // A folder is refused as reading it would be; anything else by its kind.
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("không phải một file thường");
    const std::string too_long = "lớn hơn " + std::to_string(max_bytes) + " byte";
    // The size from fstat is checked before reading; read_to_end checks again because the file may
    // grow meanwhile.
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return fail(too_long);
    TRY_ASSIGN(std::string out, read_to_end(fd.get(), max_bytes, too_long));
    if (!is_valid_utf8(out)) return fail("stream did not contain valid UTF-8");
    return out;
}

Result<void> write_file(const std::string& path, std::string_view data) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return fail(os_error_text(errno));
    TRY_VOID(write_all(fd.get(), data));
    if (fd.close() != 0) return fail(os_error_text(errno));
    return ok();
}

Result<void> replace_file(const std::string& path, std::string_view data, Flush flush) {
    // The new file sits in the same folder, so the rename stays on one file system and swaps the
    // whole file at once. For "d/x.toml" it is "d/.x.toml.XXXXXX".
    std::string temp = join_path(parent_path(path), "." + file_name(path) + ".XXXXXX");
    // mkostemp replaces the Xs in place, which is why temp's writable buffer is passed.
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return fail(os_error_text(errno));
    // mkostemp makes it private; the file it replaces was an ordinary one.
    Result<void> done = ::fchmod(fd.get(), 0644) == 0 ? ok() : fail(os_error_text(errno));
    // Each later step runs only if every step before it succeeded, so done keeps the first
    // failure.
    if (done) done = write_all(fd.get(), data);
    if (done && flush == Flush::ToDisk && ::fsync(fd.get()) != 0) done = fail(os_error_text(errno));
    if (done && fd.close() != 0) done = fail(os_error_text(errno));
    if (done && ::rename(temp.c_str(), path.c_str()) != 0) done = fail(os_error_text(errno));
    // This covers every failure, including a failed rename, so no temporary file is left behind.
    if (!done) ::unlink(temp.c_str());
    return done;
}

namespace {

Result<void> copy_bytes(int in, int out) {
    // The one-MiB buffer is allocated on the heap rather than the stack.
    std::vector<char> buffer(kMiB);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) return ok();
        TRY_VOID(write_all(out, std::string_view(buffer.data(), static_cast<size_t>(n))));
    }
}

}  // namespace

Result<void> copy_file(const std::string& source, const std::string& target) {
    // A successful clone finishes the copy. A failed clone leaves no target, so the byte copy
    // below starts fresh.
    if (clone_file(source, target)) return ok();
    auto system_error = [] { return fail(os_error_text(errno)); };
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return system_error();
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return system_error();
    // Only the permission bits are carried over, including setuid, setgid and sticky.
    const mode_t mode = st.st_mode & 07777;
    // Not truncated on open: a target that could not be deleted may still be
    // a link to the source itself, and truncating it would empty the build.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
    if (!out.valid()) return system_error();
    struct stat out_st;
    if (::fstat(out.get(), &out_st) != 0) return system_error();
    // The same device and inode means the target already is the source, so there is nothing to
    // copy.
    if (out_st.st_dev == st.st_dev && out_st.st_ino == st.st_ino) return ok();
    if (::ftruncate(out.get(), 0) != 0) return system_error();
    TRY_VOID(copy_bytes(in.get(), out.get()));
    // The mode is set again here because open applies it only to a newly made file, and only
    // through the umask.
    if (::fchmod(out.get(), mode) != 0) return system_error();
    // On the disk before the caller renames it to a name that counts.
    if (::fsync(out.get()) != 0) return system_error();
    if (out.close() != 0) return system_error();
    return ok();
}

Result<void> make_folders(const std::string& folder) {
    std::error_code ec;
    // Folders that already exist are not an error for create_directories.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(os_error_text(ec.value()));
    return ok();
}

std::string parent_path(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

std::string join_path(const std::string& a, const std::string& b) {
    return (std::filesystem::path(a) / b).string();
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> out;
    if (starts_with(path, "/")) out.emplace_back("/");
    // The loop runs up to i == size so a last name with no trailing "/" is still taken. For
    // example, "/a//./b/" gives "/", "a", "b".
    for (size_t i = 0; i <= path.size();) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(i, end - i);
        if (!name.empty() && name != ".") out.emplace_back(name);
        i = end + 1;
    }
    return out;
}

}  // namespace velmo
