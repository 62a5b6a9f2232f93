#pragma once
// One velmo at a time talks to the phones of this user: every command that
// writes to, restarts or boots a phone holds this lock from its first look
// at the phone to its last call, whichever data folder it works in (two of
// them can share one phone), and a window closed on a job whose child goes
// on is seen by the next window's jobs too.
#include <functional>
#include <string>

#include "platform/result.h"

namespace velmo {

// The line a second command prints before it waits for the first.
inline constexpr const char* kPhoneBusyLine = "» Một velmo khác đang dùng máy; đợi nó xong... (Ctrl+C để thôi)\n";

// The lock file (platform/user_lock.h): "phone" in the user's lock folder.
std::string phone_lock_path();

// Runs `body` holding the phone: waits, after kPhoneBusyLine, while another
// process holds it. Nested calls in one process share the one hold. A lock
// that cannot be taken fails the command before anything reaches a phone.
Result<void> holding_phone(const std::function<Result<void>()>& body);

// Whether some velmo (this process too) holds the phone now; asked without
// waiting, for a caller that must not touch the phone meanwhile (the
// window's device watcher).
bool phone_lock_held();

}  // namespace velmo
