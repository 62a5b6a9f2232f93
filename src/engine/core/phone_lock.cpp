#include "engine/core/phone_lock.h"

#include <atomic>

#include <fmt/format.h>

#include "engine/core/output.h"
#include "platform/user_lock.h"

namespace velmo {

namespace {

// The hold of this process; only the engine's one thread takes it.
struct Hold {
    Fd fd;
    int depth = 0;
};

Hold& hold() {
    static Hold h;
    return h;
}

std::atomic<bool> held_here{false};

}  // namespace

std::string phone_lock_path() { return user_lock_path("phone"); }

Result<void> holding_phone(const std::function<Result<void>()>& body) {
    Hold& h = hold();
    if (h.depth == 0) {
        const std::string path = phone_lock_path();
        auto fd = lock_user_file(path, [] { print_line(kPhoneBusyLine); });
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

bool phone_lock_held() { return held_here || user_file_locked(phone_lock_path()); }

}  // namespace velmo
