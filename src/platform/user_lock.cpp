/*
 * Builds the path of a per-user lock file, checks that its folder and the file itself belong to
 * this user alone, and takes flock locks on it. A caller opens the file with open_user_lock, then
 * locks with try_lock_user_file or wait_lock_user_file. The lock lasts while the Fd stays open.
 */
#include "platform/user_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/text.h"

namespace velmo {

std::string user_lock_folder() {
    if (const char* test = std::getenv("VELMO_TEST_LOCK_FOLDER"); test && *test) return test;
    return host_user_lock_folder().value_or("/tmp");
}

std::string user_lock_path(std::string_view name) {
    // For uid 1000 and name "update", this gives "velmo-1000-update.lock" inside the chosen
    // folder.
    return join_path(user_lock_folder(), fmt::format("velmo-{}-{}.lock", ::geteuid(), name));
}

bool private_folder(const std::string& path) {
    struct stat st {};
    // lstat is used rather than stat, so a link to a folder is not a folder here and is refused.
    if (::lstat(path.c_str(), &st) != 0) return false;
    // Anyone who may write there could take the lock file's place.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> user_folder_under(const std::string& root, uid_t uid) {
    std::string folder = join_path(root, std::to_string(uid));
    if (!private_folder(folder)) return std::nullopt;
    return folder;
}

Result<Fd> open_user_lock(const std::string& path) {
    // Never through a link: in a shared folder anyone could plant one.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return fail(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    // Another user's file would let that user hold us up at will.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return fail(os_error_text(EPERM));
    return fd;
}

Result<bool> try_lock_user_file(const Fd& fd, LockMode mode) {
    const int kind = mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH;
    // A signal interrupting the call is retried; only EWOULDBLOCK means another holder has the
    // lock.
    while (::flock(fd.get(), kind | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    return true;
}

Result<void> wait_lock_user_file(const Fd& fd) {
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    return ok();
}

}  // namespace velmo
