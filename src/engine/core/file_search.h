#pragma once
// Finding builds on disk by exact file name: the newest of a name below a
// folder, the folders a device's builds lie in, a path that must be a file.
#include <optional>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "platform/time.h"

namespace velmo {

// How deep below a build folder the boot, root and payload images are
// looked for (install, choose, boot-menu, menu-os, release).
inline constexpr int kImageSearchDepth = 5;

// A file the search found, with its modification time (not following links).
struct FoundFile {
    FileTime modified;
    std::string path;
};

// The path when it names an existing regular file (links followed).
Result<std::string> require_file(const std::string& path);

void find_files_named(const std::string& folder, const std::string& name, int depth, std::vector<FoundFile>& found);
std::optional<std::string> find_newest_file(const std::string& folder, const std::string& name, int depth);

std::string images_folder(const CliContext& ctx, const std::string& id);
std::string device_out_folder(const std::string& engine_dir, const std::string& id);
bool os_filter_matches(const OptionMap& options, const std::string& os);

}  // namespace velmo
