#pragma once
// One velmo at a time talks to the phones of this user: every command that
// writes to, restarts or boots a phone holds this lock from its first look
// at the phone to its last call, whichever data folder it works in (two of
// them can share one phone), and a window closed on a job whose child goes
// on is seen by the next window's jobs too.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/result.h"

namespace velmo {

// The line a second command prints before it waits for the first.
inline constexpr const char* kPhoneBusyLine = "» Một velmo khác đang dùng máy; đợi nó xong... (Ctrl+C để thôi)\n";

// How long a command that finds the phone held tries again quietly before
// it prints kPhoneBusyLine and waits: a window's look at the phone (see
// share_phone) ends within it. VELMO_TEST_PHONE_GRACE_MS sets another for
// tests.
std::chrono::milliseconds phone_grace_time();

// The lock file (platform/user_lock.h): "phone" in the user's lock folder.
std::string phone_lock_path();

// Runs `body` holding the phone. While another process holds it, the
// command tries again for phone_grace_time(), then prints kPhoneBusyLine
// and waits; a signal that ends us ends the wait. Nested calls in one
// process share the one hold. A lock that cannot be taken fails the command
// before anything reaches a phone.
Result<void> holding_phone(const std::function<Result<void>()>& body);

// A look at the phone that asks it things and writes nothing (the window's
// device watcher): the lock held shared, taken without waiting, for as long
// as the answer lives, so no command takes the phone meanwhile (one that
// starts meanwhile waits for the look to end). Nothing while some velmo
// (this process too) holds the phone. When the lock file cannot be opened
// or locked at all the look holds nothing, as no command can hold it then.
std::optional<Fd> share_phone();

// Whether some velmo (this process too) holds the phone now; asked without
// waiting and without holding it longer than the asking.
bool phone_lock_held();

}  // namespace velmo
