#include "gui/devices_page.h"

// Placeholder body; the page comes next.

namespace velmo::gui {

void devices_page(ToolApp&) {}

}  // namespace velmo::gui
