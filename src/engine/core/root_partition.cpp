/*
 * Picks a root image's partition from the device's per-system map, and falls back to
 * root_partition when the map is empty or lacks the image's system.
 */
#include "engine/core/root_partition.h"

#include <fmt/format.h>

#include "engine/core/build_names.h"

namespace velmo {

Result<std::string> root_partition_for_image(const Device& device, const std::string& image) {
    if (device.root_partitions.empty()) return device.root_partition;
    auto os = os_of_image_path(device.os, image);
    if (!os) return fail(fmt::format("Không biết {} là ảnh của hệ điều hành nào, không ghi gì.", image));
    auto it = device.root_partitions.find(*os);
    return it != device.root_partitions.end() ? it->second : device.root_partition;
}

}  // namespace velmo
