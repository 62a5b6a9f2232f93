#pragma once
// The window face: "Velmo Tool" with the install and devices pages.
#include <functional>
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
// The catalogue is read beside the window system's start (`load_devices`,
// called once); its failure is the answer, and no window opens.
using CatalogLoad = std::function<Result<std::vector<Device>>()>;
Result<void> run_gui(CatalogLoad load_devices, const std::string& data_dir, const GuiOptions& options = {});

}  // namespace velmo::gui
