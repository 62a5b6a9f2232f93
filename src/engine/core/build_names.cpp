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

std::optional<std::string> os_matches_build(const std::vector<std::string>& os_list, const std::string& name) {
    for (const std::string& o : os_list) {
        // The dot keeps "27" from matching "ipados-270...".
        const std::string prefix = starts_with(o, "macos-") ? fmt::format("{}.", o) : fmt::format("ipados-{}.", o);
        if (starts_with(name, prefix)) return o;
    }
    return std::nullopt;
}

std::optional<std::string> os_of_path_component(const std::vector<std::string>& os_list, std::string_view component) {
    std::vector<std::string> names = os_list;
    stable_sort_by(names, longest_first);
    for (const auto& s : names) {
        if (component == s || starts_with(component, s + ".") || starts_with(component, "ipados-" + s + ".")) return s;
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
