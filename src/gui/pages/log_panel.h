#pragma once
// The log card: the job's title row, the tool buttons and the log text.
#include "gui/pages/app.h"

namespace velmo::gui {

// The log card's content, at least `min_height` tall.
void log_panel(ToolApp& app, float min_height);
// Its pieces: the title row, the tool buttons, and the text itself.
void log_header(ToolApp& app);
void log_tools(ToolApp& app);
void log_text(const LogSlot& log);

}  // namespace velmo::gui
