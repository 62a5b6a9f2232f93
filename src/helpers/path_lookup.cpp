#include "helpers/path_lookup.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/fs.h"

namespace velmo {

namespace {

// A regular file (links followed) as named, or with ".exe"; the execute bit
// is not asked for.
bool holds_program(std::string_view dir, const std::string& name) {
    // An empty element stands for the current folder; joining keeps an
    // absolute name as it stands.
    std::filesystem::path cand = std::filesystem::path(dir.empty() ? std::string_view(".") : dir) / name;
    if (is_regular_file(cand.string())) return true;
    cand += ".exe";
    return is_regular_file(cand.string());
}

}  // namespace

bool on_search_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest = path;
    while (true) {
        size_t colon = rest.find(':');
        if (holds_program(rest.substr(0, colon), name)) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<size_t> next_missing_tool(const std::vector<std::string>& names, size_t from) {
    for (size_t i = from; i < names.size(); ++i)
        if (!on_search_path(names[i])) return i;
    return std::nullopt;
}

}  // namespace velmo
