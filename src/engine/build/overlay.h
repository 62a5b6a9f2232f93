#pragma once
// Files of our own that some devices need beside their repositories (a
// script the build steps call, patches to the fetched sources), written
// into the device folder's "velmo" and applied once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace velmo {

struct OverlayEntry {
    std::string id;    // device id
    std::string path;  // below "velmo"
    std::string_view bytes;
};

// The carried entries, in the order they were registered.
std::vector<OverlayEntry> overlay_table();

// For a "patches/<target>.patch" path: the target folder relative to the
// device folder ("__" stands for "/"); nothing for other files.
std::optional<std::string> patch_target(std::string_view path);

// Writes the entries of `id` and applies their patches; prints one line per
// patch applied, nothing otherwise.
Result<void> apply_overlay_entries(const std::string& device_folder, const std::string& id,
                                   const std::vector<OverlayEntry>& table);
Result<void> apply_device_overlay(const std::string& device_folder, const std::string& id);

}  // namespace velmo
