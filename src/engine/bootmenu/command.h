#pragma once
// The `boot-menu` command: rewrites the boot menu inside a built payload image
// to the device's settings, copies the carried menu files in and repacks the
// boot image.
#include <string>

#include "engine/core/context.h"

namespace velmo {

Result<void> boot_menu_command(const CliContext& ctx);

// The os_names entry of the system the image was built for, else the
// image's system folder name itself.
std::string menu_display_name(const Device& device, const std::string& image_os);

}  // namespace velmo
