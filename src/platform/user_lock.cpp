#include "platform/user_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "platform/text.h"

namespace velmo {

namespace {

std::optional<std::string> folder_of_variable(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || !is_directory(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::string user_lock_folder() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
        if (auto folder = folder_of_variable(name)) return *folder;
#if defined(__APPLE__)
    char buf[1024];
    size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buf, sizeof buf);
    if (n > 0 && n <= sizeof buf && is_directory(buf)) return buf;
#endif
    return "/tmp";
}

std::string user_lock_path(std::string_view name) {
    return join_path(user_lock_folder(), fmt::format("velmo-{}-{}.lock", ::geteuid(), name));
}

Result<Fd> lock_user_file(const std::string& path, const std::function<void()>& on_busy) {
    // Never through a link: in a shared folder anyone could plant one.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return fail(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    // Another user's file would let that user hold us up at will.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return fail(os_error_text(EPERM));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(os_error_text(errno));
    if (on_busy) on_busy();
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    return fd;
}

bool user_file_locked(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd.get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

}  // namespace velmo
