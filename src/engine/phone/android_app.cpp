#include "engine/phone/android_app.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "assets/assets.h"
#include "engine/core/device_link.h"
#include "engine/core/output.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace velmo {

namespace {

std::string temp_folder() {
    if (const char* dir = std::getenv("TMPDIR")) return dir;
#if defined(__APPLE__)
    // The per-user folder the system keeps for this user.
    char buf[1024];
    size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buf, sizeof buf);
    if (n > 0 && n <= sizeof buf) return buf;
#endif
    return "/tmp";
}

// Written beside the target and renamed over it, so a link planted under
// that name in a shared folder is replaced, never written through.
Result<void> write_replacing(const std::string& folder, const std::string& target, std::string_view bytes) {
    std::string temp = join_path(folder, ".dravenhall.apk.XXXXXX");
    // Close-on-exec from the start, like every descriptor of ours.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    ::close(fd);
    auto written = write_file(temp, bytes);
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(os_error_text(errno));
    if (!written) ::unlink(temp.c_str());
    return written;
}

}  // namespace

Result<void> install_companion_app() {
    std::string folder = temp_folder();
    std::string apk = join_path(folder, "dravenhall.apk");
    TRY_VOID(write_replacing(folder, apk, embedded_file_or_empty("app/dravenhall.apk")));
    TRY_ASSIGN(ExitStatus status,
               run_inherited(Command{locate_tool("VELMO_ADB", "adb"), {"install", "-r", path_argument(apk)}, {}, std::nullopt, false}));
    if (!status.success()) return fail("Cài app thất bại (máy cần ở Android, bật gỡ lỗi USB)");
    print_line("Đã cài Dravenhall. Mở Magisk → Superuser → + → chọn Dravenhall để cấp quyền root.\n");
    return ok();
}

}  // namespace velmo
