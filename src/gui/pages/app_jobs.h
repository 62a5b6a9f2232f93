#pragma once
// The jobs and fetches as the pages start them: for the selected device,
// with the app's server, data folder and slots.
#include <optional>
#include <string>
#include <vector>

#include "gui/jobs/slots.h"
#include "gui/pages/app.h"

namespace velmo::gui {

// Starts `args` (then "--device", the selected id, "--dir", the data
// folder) as the one child; silently refused while a child runs.
void run_tool(ToolApp& app, std::vector<std::string> args, std::optional<std::string> stdin_text);

// The catalogue fetch, started by new_app.
void start_catalog_fetch(ToolApp& app, const std::string& cache_path);
// Each frame: starts the device watcher when it is wanted, not running,
// and a frame has already been drawn.
void keep_device_watcher(ToolApp& app);

// Puts `Loading` for the selected device into the index slot and fetches.
void start_index_fetch(ToolApp& app);

// The card's device information state (the first ask starts its one
// fetch); a loaded state is merged into `card`.
InfoState request_device_info(ToolApp& app, DeviceCard& card);
// The server's information over a card: its status unless the card shows
// a device ready to download, and each of its non-empty lists.
void merge_info(DeviceCard& card, const DeviceInfo& info);

}  // namespace velmo::gui
