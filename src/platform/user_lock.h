#pragma once
// Locks that every process of this user on this machine sees, whichever data
// folder it works in and whichever session it runs in: a file in a folder
// found from the user id alone, held with an exclusive flock.
#include <sys/types.h>

#include <functional>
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

// Takes the exclusive lock on the file (made, readable by its owner only,
// when missing) for as long as the descriptor stays open; close-on-exec, so
// no tool we start keeps it. When another process holds it, `on_busy` runs
// once and the call waits; a signal that ends us ends the wait. A link in its
// place, or a file of another user, is refused. A failure is the system text.
Result<Fd> lock_user_file(const std::string& path, const std::function<void()>& on_busy);

// Whether some process holds the lock now, asked without waiting and without
// taking it for longer than the asking (a shared lock, let go at once). A
// missing file is a free lock.
bool user_file_locked(const std::string& path);

}  // namespace velmo
