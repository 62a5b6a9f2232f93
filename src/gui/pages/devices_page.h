#pragma once
// Every device the tool knows, as cards filtered by brand and search text.
#include <string>

#include "gui/pages/app.h"

namespace velmo::gui {

void devices_page(ToolApp& app);
std::string brand_display_name(const std::string& name);

// The grid's cell width for an area `available` points wide: four cells
// and three gaps of 16.
float grid_cell_width(float available);

}  // namespace velmo::gui
