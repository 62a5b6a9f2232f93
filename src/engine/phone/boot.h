#pragma once
// Booting an image once from RAM: nothing is written to the phone.
#include <string>

#include "engine/core/context.h"

namespace velmo {

// An image that can be booted: a file that is there and not empty (an
// empty one boots nothing; the bootloader's answer to it is its own).
Result<void> check_boot_image(const std::string& image);
// `fastboot boot` with one retry after restarting the bootloader; an image
// check_boot_image refuses is refused before the phone is asked.
Result<void> boot_image_once(const Device& device, const std::string& image);
// `fastboot -s <serial> reboot bootloader`.
Result<void> restart_bootloader(const std::string& serial);
// The value of --image, which must name a file.
Result<std::string> image_option(const CliContext& ctx);

// The `boot` command: device, --image, then the boot.
Result<void> boot_command(const CliContext& ctx);

}  // namespace velmo
