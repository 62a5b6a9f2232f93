#include "gui/devices_page.h"

// Placeholder body; the page comes next.

namespace velmo::gui {

void devices_page(ToolApp&) {}
std::string brand_display_name(const std::string& name) { return name; }

}  // namespace velmo::gui
