/*
 * Boots an image from RAM over fastboot. Callers resolve the device and image and hold the image's
 * build files. boot_image_once then refuses a missing or empty image, checks product and unlock to
 * get the phone's serial, and runs fastboot boot on that serial. If the bootloader refuses, it
 * restarts the bootloader, waits for the same serial and tries once more.
 */
#include "engine/phone/boot.h"

#include <fmt/format.h>

#include "engine/core/build_folder.h"
#include "engine/core/device_link.h"
#include "engine/core/file_search.h"
#include "engine/core/output.h"
#include "engine/core/pause.h"
#include "engine/core/phone_checks.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace velmo {

Result<void> restart_bootloader(const std::string& serial) { return fastboot_reboot_bootloader(serial); }

Result<std::string> image_option(const CliContext& ctx) {
    auto image = option_value(ctx.options, "--image");
    if (!image) return fail("Cần --image FILE");
    return require_file(*image);
}

Result<void> check_boot_image(const std::string& image) {
    // Existence is checked first, so a missing file gets require_file's message rather than the
    // empty-image one.
    TRY_VOID(require_file(image));
    if (file_length(image) == 0) return fail(fmt::format("Ảnh {} rỗng (0 byte); không khởi động gì.", image));
    return ok();
}

Result<void> boot_image_once(const Device& device, const std::string& image) {
    TRY_VOID(check_boot_image(image));
    TRY_ASSIGN(auto phone, check_product_unlocked_phone(device));
    const std::string& serial = phone.first;
    print_line(fmt::format("Khởi động {} (chỉ nạp vào RAM, không ghi vào máy)...\n", image));
    if (run_fastboot(on_phone(serial, {"boot", path_argument(image)}))) return ok();
    // Some bootloaders refuse a boot right after another; a fresh start helps.
    print_line("Bootloader từ chối; khởi động lại vào fastboot rồi thử lại...\n");
    TRY_VOID(restart_bootloader(serial));
    pause_seconds(kRestartPauseSeconds);
    TRY_VOID(wait_for_fastboot(serial));
    return run_fastboot(on_phone(serial, {"boot", path_argument(image)}));
}

Result<void> boot_command(const CliContext& ctx) {
    // The device first: without a phone its message beats the missing --image.
    TRY_ASSIGN(Device device, resolve_device(ctx));
    TRY_ASSIGN(std::string image, image_option(ctx));
    // The hold lives until the boot returns, so the image's build folder stays held for the whole
    // boot.
    TRY_ASSIGN(auto held, hold_build_files({image}));
    return boot_image_once(device, image);
}

}  // namespace velmo
