#pragma once
// Writing a root image over a phone partition, only after the typed word.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/context.h"

namespace velmo {

// The word the user must type before anything is written to a phone.
inline constexpr const char* kConfirmWord = "XOA";

// Writes the root image after "XOA"; any other answer writes nothing. Gives
// the serial of the phone written.
Result<std::string> flash_root(const Device& device, const std::string& image);

// A bootloader's "partition-size" answer: "0x" and hex digits, or decimal
// digits; none for anything else or a value past 64 bits.
std::optional<uint64_t> parse_partition_size_answer(std::string_view answer);
// What a sparse image expands to on the phone, from its 28-byte header;
// none when the bytes are no sound sparse header.
std::optional<uint64_t> sparse_expanded_size(std::string_view head);
// The bytes the partition receives: a sparse image's expanded size, else the
// file's length. An empty image, or a sparse one with a broken header, is
// refused.
Result<uint64_t> image_write_size(const std::string& image);

// The `flash-root` command: device, --image, then the write.
Result<void> flash_root_command(const CliContext& ctx);

}  // namespace velmo
