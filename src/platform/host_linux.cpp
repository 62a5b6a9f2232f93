// What differs on a Linux host (glibc). Its macOS counterpart is
// host_macos.cpp; CMake builds the one for the host.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/stream.h"
#include "platform/time.h"
#include "platform/user_lock.h"

namespace velmo {

std::optional<std::string> executable_path() {
    std::vector<char> buf(4096);
    while (true) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string temporary_folder() {
    if (const char* dir = std::getenv("TMPDIR")) return dir;
    return "/tmp";
}

bool clone_file(const std::string& source, const std::string& target) {
#if defined(FICLONE)
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return false;
    const mode_t mode = st.st_mode & 07777;
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!out.valid()) return false;
    // The mode given to open passed through the umask; the source's stands.
    bool cloned = ::ioctl(out.get(), FICLONE, in.get()) == 0 && ::fchmod(out.get(), mode) == 0;
    if (out.close() != 0) cloned = false;
    if (!cloned) ::unlink(target.c_str());
    return cloned;
#else
    (void)source;
    (void)target;
    return false;
#endif
}

FileTime modified_time(const struct stat& st) {
    return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

FileTime changed_time(const struct stat& st) {
    return {static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<uint32_t>(st.st_ctim.tv_nsec)};
}

FILE* open_write_stream(void* cookie, const StreamCalls& calls) {
    cookie_io_functions_t io{};
    io.write = calls.write;
    io.close = calls.close;
    return ::fopencookie(cookie, "w", io);
}

const char* link_opener_program() { return "xdg-open"; }

std::optional<std::string> host_user_lock_folder() {
    // The user's runtime folder, as the login manager makes it, whether or
    // not this session was told of it.
    return user_folder_under("/run/user", ::geteuid());
}

}  // namespace velmo
