#include "engine/phone/android_app.h"

#include <string>

#include "assets/assets.h"
#include "engine/core/device_link.h"
#include "engine/core/output.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace velmo {

Result<void> install_companion_app() {
    std::string apk = join_path(temporary_folder(), "dravenhall.apk");
    // Written beside it and renamed over it, so a link planted under that
    // name in a shared folder is replaced, never written through.
    TRY_VOID(replace_file(apk, embedded_file_or_empty("app/dravenhall.apk")));
    TRY_ASSIGN(ExitStatus status,
               run_inherited(Command{locate_tool("VELMO_ADB", "adb"), {"install", "-r", path_argument(apk)}, {}, std::nullopt, false}));
    if (!status.success()) return fail("Cài app thất bại (máy cần ở Android, bật gỡ lỗi USB)");
    print_line("Đã cài Dravenhall. Mở Magisk → Superuser → + → chọn Dravenhall để cấp quyền root.\n");
    return ok();
}

}  // namespace velmo
