#pragma once
// The install page: its two columns (connection on the left, builds,
// options and log on the right), for the phone the watcher sees.
#include "gui/pages/app.h"

namespace velmo::gui {

void install_page(ToolApp& app);

}  // namespace velmo::gui
