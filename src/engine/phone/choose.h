#pragma once
// The boot chooser: the device's boot images listed newest first, and a
// boot of the one picked.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/context.h"

namespace velmo {

// The `choose` command.
Result<void> choose_boot_image(const CliContext& ctx);

// Pieces of the chooser's list, kept apart for tests.
std::string age_text(int64_t seconds);
// "1", "+2"; nothing for anything else (also on overflow).
std::optional<uint64_t> parse_choice(const std::string& answer);
// The path relative to the folder when it lies below it, else unchanged.
std::string path_below(const std::string& folder, const std::string& path);

}  // namespace velmo
