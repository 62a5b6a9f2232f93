#pragma once
// Which catalogue device a command works on, and a phone ready in fastboot.
#include <string>
#include <utility>
#include <vector>

#include "main/cli.h"

namespace velmo {

// The pause after asking a phone to restart into its bootloader, before the
// fastboot polls begin.
inline constexpr int kRestartPauseSeconds = 3;

Result<void> ensure_fastboot();
Result<void> wait_for_fastboot();
// (serial, product)
Result<std::pair<std::string, std::string>> single_fastboot_device();
Result<Device> resolve_device(const CliContext& ctx);
Result<void> check_product_unlocked(const Device& device);
Result<void> detect_device(const std::vector<Device>& devices);

}  // namespace velmo
