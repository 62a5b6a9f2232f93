#pragma once
// Booting an image once from RAM: nothing is written to the phone.
#include <string>

#include "engine/core/context.h"

namespace velmo {

// `fastboot boot` with one retry after restarting the bootloader; an empty
// image is refused before the phone is asked.
Result<void> boot_image_once(const Device& device, const std::string& image);
// `fastboot -s <serial> reboot bootloader`.
Result<void> restart_bootloader(const std::string& serial);
// The value of --image, which must name a file.
Result<std::string> image_option(const CliContext& ctx);

// The `boot` command: device, --image, then the boot.
Result<void> boot_command(const CliContext& ctx);

}  // namespace velmo
