#pragma once
// Finding builds on disk by exact file name, and which partition a root
// image goes to.
#include <optional>
#include <string>
#include <vector>

#include "main/cli.h"
#include "records/sort_orders.h"

namespace velmo {

// How deep below a build folder the boot, root and payload images are
// looked for (install, choose, boot-menu, menu-os, release).
inline constexpr int kImageSearchDepth = 5;

void find_files_named(const std::string& folder, const std::string& name, int depth, std::vector<FoundFile>& found);
std::optional<std::string> find_newest_file(const std::string& folder, const std::string& name, int depth);

std::string images_folder(const CliContext& ctx, const std::string& id);
std::string device_out_folder(const std::string& engine_dir, const std::string& id);
bool os_filter_matches(const OptionMap& options, const std::string& os);
Result<std::string> root_partition_for_image(const Device& device, const std::string& image);

}  // namespace velmo
