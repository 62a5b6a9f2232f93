#include "engine/core/build_names.h"

#include <filesystem>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/text.h"
#include "records/sort_orders.h"

namespace velmo {

std::optional<std::string> build_name_of_image(const std::string& image) {
    std::filesystem::path p(image);
    for (int i = 0; i < 3; ++i) {
        // "a" has the empty parent and "/" is its own: the folders must be
        // named in the path itself.
        std::filesystem::path parent = p.parent_path();
        if (parent.empty() || parent == p) return std::nullopt;
        p = std::move(parent);
    }
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
    return name;
}

namespace {

// What the name of a build for system o begins with: "macos-27." for
// macos-27, "ipados-27." for 27. The dot keeps "27" from matching
// "ipados-270...".
std::string build_prefix(const std::string& o) {
    return starts_with(o, "macos-") ? fmt::format("{}.", o) : fmt::format("ipados-{}.", o);
}

// The device's systems, longer names first: a build of 27.1 also begins
// with the prefix of 27, and must be taken for 27.1.
std::vector<std::string> longest_names_first(const std::vector<std::string>& os_list) {
    std::vector<std::string> names = os_list;
    stable_sort_by(names, longest_first);
    return names;
}

}  // namespace

std::optional<std::string> os_matches_build(const std::vector<std::string>& os_list, const std::string& name) {
    for (const std::string& o : longest_names_first(os_list))
        if (starts_with(name, build_prefix(o))) return o;
    return std::nullopt;
}

std::optional<std::string> os_of_path_component(const std::vector<std::string>& os_list, std::string_view component) {
    // A folder of a path may also carry the bare system name ("27",
    // "27.0-a"), as a folder of its own images often does.
    for (const std::string& s : longest_names_first(os_list)) {
        if (component == s || starts_with(component, s + ".") || starts_with(component, build_prefix(s))) return s;
    }
    return std::nullopt;
}

std::optional<std::string> os_of_image_path(const std::vector<std::string>& os_list, const std::string& path) {
    const std::vector<std::string> parts = path_components(path);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        if (auto os = os_of_path_component(os_list, decode_lossy(*it))) return os;
    return std::nullopt;
}

}  // namespace velmo
