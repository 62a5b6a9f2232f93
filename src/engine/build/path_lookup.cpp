#include "engine/build/path_lookup.h"

#include <cstdlib>

#include "platform/fs.h"
#include "platform/process.h"

namespace velmo {

bool on_search_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    // The places a start of ours would try; a regular file (links followed)
    // counts there as named or with ".exe", the execute bit not asked for.
    for (const std::string& candidate : program_candidates(name, path))
        if (is_regular_file(candidate) || is_regular_file(candidate + ".exe")) return true;
    return false;
}

std::optional<size_t> next_missing_tool(const std::vector<std::string>& names, size_t from) {
    for (size_t i = from; i < names.size(); ++i)
        if (!on_search_path(names[i])) return i;
    return std::nullopt;
}

}  // namespace velmo
