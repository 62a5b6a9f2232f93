#pragma once
// Locks that every process of this user on this machine sees, whichever data
// folder it works in: a file in a folder of the user's own (the runtime
// folder, else the temporary one), held with an exclusive flock.
#include <functional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/result.h"

namespace velmo {

// The folder such locks live in: XDG_RUNTIME_DIR, else TMPDIR, else the
// system's temporary folder for this user (macOS), else "/tmp"; the first of
// them that names an existing folder.
std::string user_lock_folder();
// "velmo-<uid>-<name>.lock" in that folder: the user id keeps the users of a
// shared "/tmp" apart.
std::string user_lock_path(std::string_view name);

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
