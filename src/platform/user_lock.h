#pragma once
// Locks that every process of this user on this machine sees, whichever data
// folder it works in and whichever session it runs in: a file in a folder
// found from the user id alone, held with flock.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/result.h"

namespace velmo {

// The folder such locks live in: the host's per-user folder
// (host_user_lock_folder), else "/tmp". No variable that differs between
// the sessions of one user (XDG_RUNTIME_DIR, TMPDIR) moves it: a desktop's
// shell and an SSH one see one lock. VELMO_TEST_LOCK_FOLDER, for tests
// only, names another folder.
std::string user_lock_folder();
// "velmo-<uid>-<name>.lock" in that folder: the user id keeps the users of a
// shared "/tmp" apart.
std::string user_lock_path(std::string_view name);

// The host's folder of this user for such locks, when it has one that
// private_folder accepts (host_linux.cpp: the runtime folder
// "/run/user/<uid>"; host_macos.cpp: the per-user temporary folder the
// system keeps).
std::optional<std::string> host_user_lock_folder();
// "<root>/<uid>" when private_folder accepts it: the rule of a root that
// holds one runtime folder per user ("/run/user" on Linux).
std::optional<std::string> user_folder_under(const std::string& root, uid_t uid);
// Whether `path` is a folder itself (no link) owned by this user that no
// one else may write to (no group or other write permission).
bool private_folder(const std::string& path);

// Opens the lock file, made readable by its owner only when missing;
// close-on-exec, so no tool we start keeps a lock taken on it. A link in its
// place, or a file of another user, is refused. A failure is the system
// text.
Result<Fd> open_user_lock(const std::string& path);
// Takes the lock without waiting: true when taken (held for as long as the
// descriptor stays open), false when another process holds it against us.
Result<bool> try_lock_user_file(const Fd& fd, LockMode mode);
// Waits for the exclusive lock; a signal that ends us ends the wait.
Result<void> wait_lock_user_file(const Fd& fd);

}  // namespace velmo
