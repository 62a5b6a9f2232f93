#pragma once
// Writing a root image over a phone partition, only after the typed word.
#include <string>

#include "engine/core/context.h"

namespace velmo {

// The word the user must type before anything is written to a phone.
inline constexpr const char* kConfirmWord = "XOA";

// Writes the root image after "XOA"; any other answer writes nothing.
Result<void> flash_root(const Device& device, const std::string& image);

// The `flash-root` command: device, --image, then the write.
Result<void> flash_root_command(const CliContext& ctx);

}  // namespace velmo
