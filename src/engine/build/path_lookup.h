#pragma once
// Whether a host program is on the search path, looked for where our own
// start would look (platform/process.h), but any regular file counts, with
// ".exe" too: the user's shell finds it for the build.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

// PATH is read afresh on every call; unset means nothing is found.
bool on_search_path(const std::string& name);

// The index of the first name at or after `from` that the search path does
// not hold; walk a list with it to yield the missing names in order.
std::optional<size_t> next_missing_tool(const std::vector<std::string>& names, size_t from = 0);

}  // namespace velmo
