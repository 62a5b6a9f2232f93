#include "gui/details_window.h"

// Placeholder body; the window comes next.

namespace velmo::gui {

void details_window(ToolApp&) {}

}  // namespace velmo::gui
