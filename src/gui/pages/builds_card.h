#pragma once
// The install page's right column: the builds of the selected device (from
// the build server and from disk) with their download, boot and install
// actions, the options card beside it, and the log card below.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/pages/app.h"

namespace velmo::gui {

// Draws the column inside the rectangle `min` to `max` (the current area).
// `spacing` is the page's item spacing; `ready`: the phone is identified
// and its bootloader not reported locked.
void install_right_column(ImVec2 spacing, ImVec2 min, ImVec2 max, ToolApp& app, bool ready);

// The local builds that no server build accounts for: those whose path
// contains none of the profiles (an empty profile is in every path).
std::vector<LocalBuild> local_rows(const std::vector<LocalBuild>& builds, const std::vector<std::string>& profiles);
// The first local build whose path ends with the profile, compared
// component by component from the end.
std::optional<LocalBuild> downloaded_folder(const std::vector<LocalBuild>& builds, const std::string& profile);

// "{:.1f} GB" of the files' sizes added up, in units of 10^9 bytes.
std::string size_text(const std::vector<FileEntry>& files);
// The device's name for the build's system, else the system's own key.
std::string build_display_name(const Device& device, const Build& build);

// The chip of a local build folder: its version.txt and the date of its
// manifest or boot image, as far as they are known.
std::string local_build_chip(const std::string& folder);

}  // namespace velmo::gui
