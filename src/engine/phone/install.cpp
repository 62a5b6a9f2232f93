#include "engine/phone/install.h"

#include <fmt/format.h>

#include "engine/core/build_folder.h"
#include "engine/core/file_search.h"
#include "engine/core/output.h"
#include "engine/core/pause.h"
#include "engine/core/phone_checks.h"
#include "engine/phone/boot.h"
#include "engine/phone/flash_root.h"

namespace velmo {

Result<void> quick_install(const CliContext& ctx) {
    TRY_VOID(ensure_fastboot());
    TRY_ASSIGN(Device device, resolve_device(ctx));
    TRY_VOID(check_product_unlocked(device));
    const std::string folder = images_folder(ctx, device.id);
    auto boot = find_newest_file(folder, device.boot_image, kImageSearchDepth);
    if (!boot) return fail(fmt::format("Không thấy {} trong {}", device.boot_image, folder));
    print_line(fmt::format("Máy: {} | boot: {}\n", device.name, *boot));
    // A pull filling the boot image's folder is waited for before the root
    // image is looked for, which it may be about to place; a folder left
    // unfinished, or a boot image that cannot boot, is refused before
    // anything reaches the phone.
    TRY_ASSIGN(BuildFilesHold held, hold_build_files({*boot}));
    TRY_VOID(check_boot_image(*boot));
    std::optional<std::string> root;
    if (!option_value(ctx.options, "--skip-root")) {
        // Looked for on its own: the newest root image may sit in another build folder.
        root = find_newest_file(folder, device.root_image, kImageSearchDepth);
        if (root) {
            // Its folder is locked unless it is the boot image's, held already.
            TRY_VOID(held.add({*root}));
        } else {
            print_line(fmt::format("Không thấy {} — bỏ qua bước ghi root (dùng khi root đã cài từ trước).\n",
                                   device.root_image));
        }
    }
    if (root) {
        // A cancelled or failed write ends the install: nothing is booted.
        TRY_ASSIGN(std::string serial, flash_root(device, *root));
        TRY_VOID(restart_bootloader(serial));
        print_line("Đợi máy vào lại fastboot...\n");
        pause_seconds(kRestartPauseSeconds);
        TRY_VOID(wait_for_fastboot(serial));
    }
    return boot_image_once(device, *boot);
}

}  // namespace velmo
