#pragma once
// The central area: the devices page or the install page with its two
// columns (connection on the left, builds, options and log on the right).
#include "gui/pages/app.h"

namespace velmo::gui {

void central_page(ToolApp& app);

}  // namespace velmo::gui
