#include "engine/core/root_partition.h"

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "platform/text.h"
#include "records/sort_orders.h"

namespace velmo {

Result<std::string> root_partition_for_image(const Device& device, const std::string& image) {
    if (device.root_partitions.empty()) return device.root_partition;
    std::vector<std::string> parts;
    for (const auto& c : std::filesystem::path(image)) {
        // "a//b" and a trailing "/" give empty parts, which name nothing.
        if (!c.empty()) parts.push_back(decode_lossy(c.string()));
    }
    std::vector<std::string> names = device.os;
    stable_sort_by(names, longest_first);
    for (const auto& s : names) {
        for (const auto& c : parts) {
            if (c == s || starts_with(c, s + ".") || starts_with(c, "ipados-" + s + ".")) {
                auto it = device.root_partitions.find(s);
                return it != device.root_partitions.end() ? it->second : device.root_partition;
            }
        }
    }
    return fail(fmt::format("Không biết {} là ảnh của hệ điều hành nào, không ghi gì.", image));
}

}  // namespace velmo
