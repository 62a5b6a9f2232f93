#pragma once
// Putting a build on a phone: boot once (RAM only), write the root image
// after the typed confirmation, the one-go install and the boot chooser.
#include <cstdint>
#include <optional>
#include <string>

#include "main/cli.h"

namespace velmo {

// The word the user must type before anything is written to a phone.
inline constexpr const char* kConfirmWord = "XOA";

// The path when it names an existing regular file (links followed).
Result<std::string> require_file(const std::string& path);

// `fastboot boot` with one retry after restarting the bootloader.
Result<void> boot_image_once(const Device& device, const std::string& image);
// Writes the root image after "XOA"; any other answer writes nothing.
Result<void> flash_root(const Device& device, const std::string& image);
// The `install` command: root image (unless skipped or absent), then boot.
Result<void> quick_install(const CliContext& ctx);
// The `choose` command: list boot images newest first, boot the one picked.
Result<void> choose_boot_image(const CliContext& ctx);

// The `boot` and `flash-root` commands: device, --image, then the action.
Result<void> boot_command(const CliContext& ctx);
Result<void> flash_root_command(const CliContext& ctx);

// Pieces of the chooser's list, kept apart for tests.
std::string age_text(int64_t seconds);
// "1", "+2"; nothing for anything else (also on overflow).
std::optional<uint64_t> parse_choice(const std::string& answer);
// The path relative to the folder when it lies below it, else unchanged.
std::string path_below(const std::string& folder, const std::string& path);

}  // namespace velmo
