#pragma once
// The window face: "Velmo Tool" with the install and devices pages.
#include <string>
#include <string_view>
#include <vector>

#include "gui/toolkit/shell.h"
#include "platform/result.h"
#include "records/device.h"

namespace velmo::gui {

// The baked fonts kept between starts, in the data folder.
inline constexpr std::string_view kFontCacheFile = "font-atlas.cache";

// Does not return once the window has opened: closing it stops the app's
// workers and ends the process with status 0 (run_window). Returns only the
// failure text ("Logo hỏng: {}" or the window system's own) when no window
// could be had.
Result<void> run_gui(std::vector<Device> devices, const std::string& data_dir, const GuiOptions& options = {});

}  // namespace velmo::gui
