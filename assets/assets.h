#pragma once
// Files carried inside the executable, looked up by their name.
#include <optional>
#include <string_view>
#include <vector>

namespace velmo {

// A view of the carried bytes (never a copy), or nothing.
std::optional<std::string_view> embedded_file(std::string_view name);
std::string_view embedded_file_or_empty(std::string_view name);
// Every carried name, in the order they were registered.
std::vector<std::string_view> embedded_names();

}  // namespace velmo
