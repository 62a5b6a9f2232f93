/*
 * Guards the per-user phone lock file. holding_phone takes it exclusively through take_phone only
 * while the process-wide Hold has depth 0, counts nested calls, and a scoped Release lowers the
 * depth and closes the descriptor when the outermost call returns. held_here mirrors that hold, so
 * share_phone can answer nothing without touching the file. Otherwise share_phone tries a shared
 * lock without waiting, and phone_lock_held counts the phone held whenever that look gives
 * nothing.
 */
#include "engine/core/phone_lock.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "engine/core/output.h"
#include "platform/text.h"
#include "platform/user_lock.h"

namespace velmo {

namespace {

// The hold of this process; only the engine's one thread takes it.
struct Hold {
    Fd fd;
    // Nested holding_phone calls in progress; the descriptor holds the lock only while this is
    // above zero.
    int depth = 0;
};

Hold& hold() {
    static Hold h;
    return h;
}

std::atomic<bool> held_here{false};

// How often a command tries again within its grace.
constexpr std::chrono::milliseconds kGraceStep{20};

// The exclusive lock: taken at once, within the grace, or after the line.
Result<Fd> take_phone(const std::string& path) {
    TRY_ASSIGN(Fd fd, open_user_lock(path));
    // One deadline covers the whole grace: with the default 1 s and 20 ms steps that is about 50
    // tries before the busy line.
    const auto until = std::chrono::steady_clock::now() + phone_grace_time();
    while (true) {
        TRY_ASSIGN(bool taken, try_lock_user_file(fd, LockMode::Exclusive));
        if (taken) return fd;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(kGraceStep);
    }
    print_line(kPhoneBusyLine);
    TRY_VOID(wait_lock_user_file(fd));
    return fd;
}

}  // namespace

std::chrono::milliseconds phone_grace_time() {
    if (const char* v = std::getenv("VELMO_TEST_PHONE_GRACE_MS"))
        if (auto ms = parse_decimal(v)) return std::chrono::milliseconds(*ms);
    return std::chrono::seconds(1);
}

std::string phone_lock_path() { return user_lock_path("phone"); }

Result<void> holding_phone(const std::function<Result<void>()>& body) {
    Hold& h = hold();
    if (h.depth == 0) {
        const std::string path = phone_lock_path();
        auto fd = take_phone(path);
        if (!fd) return fail(fmt::format("Không khoá được máy qua {}: {}", path, fd.error()));
        h.fd = std::move(*fd);
        held_here = true;
    }
    ++h.depth;
    struct Release {
        Hold& h;
        ~Release() {
            if (--h.depth > 0) return;
            held_here = false;
            h.fd.close();
        }
    } release{h};
    return body();
}

std::optional<Fd> share_phone() {
    if (held_here) return std::nullopt;
    auto fd = open_user_lock(phone_lock_path());
    // An open or lock error gives an empty Fd, a look that holds nothing, rather than the held
    // answer.
    if (!fd) return Fd();
    auto taken = try_lock_user_file(*fd, LockMode::Shared);
    if (!taken) return Fd();
    if (!*taken) return std::nullopt;
    return std::move(*fd);
}

bool phone_lock_held() { return !share_phone(); }

}  // namespace velmo
