#pragma once
// Second systems written into a region of a phone partition through a
// recovery (TWRP) over adb, then read back and checked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/context.h"

namespace velmo {

inline constexpr const char* kPhoneTempImage = "/tmp/velmo-menu-os.img";

// The `menu-os` command.
Result<void> write_menu_os(const CliContext& ctx);

// A text as one word of the phone's shell: single quotes, and each quote
// inside written as '\''.
std::string phone_quote(std::string_view text);

// The answer of `blockdev --getsize64`, trimmed: decimal digits with at most
// one leading "+", fitting 64 bits.
std::optional<uint64_t> parse_partition_size(std::string_view answer);

// Where the region starts: the offset itself, or counted back from the end
// when negative ("offset vượt phân vùng" when it reaches before the start).
Result<uint64_t> region_start(uint64_t partition_size, int64_t offset);
// The region must start on a whole MiB and hold the image.
Result<void> check_region(uint64_t start, uint64_t length, uint64_t partition_size);

// Command lines for the phone's shell.
std::string resolve_partition_command(std::string_view partition);
std::string partition_size_command(std::string_view block_device);
std::string write_region_command(std::string_view block_device, uint64_t start);
std::string read_back_command(std::string_view block_device, uint64_t start, uint64_t length);

}  // namespace velmo
