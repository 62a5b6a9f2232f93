#include "helpers/path_lookup.h"

#include <cstdlib>
#include <filesystem>

#include "platform/fs.h"
#include "platform/process.h"

namespace velmo {

namespace {

// A regular file (links followed) as named, or with ".exe"; the execute bit
// is not asked for.
bool holds_program(const std::string& dir, const std::string& name) {
    // Joining keeps an absolute name as it stands.
    std::filesystem::path cand = std::filesystem::path(dir) / name;
    if (is_regular_file(cand.string())) return true;
    cand += ".exe";
    return is_regular_file(cand.string());
}

}  // namespace

bool on_search_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    for (const std::string& dir : search_path_folders(path))
        if (holds_program(dir, name)) return true;
    return false;
}

std::optional<size_t> next_missing_tool(const std::vector<std::string>& names, size_t from) {
    for (size_t i = from; i < names.size(); ++i)
        if (!on_search_path(names[i])) return i;
    return std::nullopt;
}

}  // namespace velmo
