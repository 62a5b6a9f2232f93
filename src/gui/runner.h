#pragma once
// Every device action of the window runs our own command line as a child
// whose output streams into the log; and the log card that shows it.
#include <optional>
#include <string>
#include <vector>

#include "gui/app.h"

namespace velmo::gui {

// Starts `args` (then "--device", the selected id, "--dir", the data
// folder) as the one child; silently refused while a child runs.
void run_tool(ToolApp& app, std::vector<std::string> args, std::optional<std::string> stdin_text);
void append_log(const LogSlot& log, const std::string& line);
bool is_running(const ChildSlot& child);

// The log card's content, at least `min_height` tall.
void log_panel(ToolApp& app, float min_height);

}  // namespace velmo::gui
