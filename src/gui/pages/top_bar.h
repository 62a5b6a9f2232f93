#pragma once
// The top bar (logo, name, version, search, page tabs) and the about line.
#include "gui/pages/app.h"

namespace velmo::gui {

void top_panel(ToolApp& app);
void about_panel();
// Heights of the two edge panels for the current fonts.
float top_panel_height();
float about_panel_height();

// The about line's link.
inline constexpr const char* kSourceLinkLabel = "velmo-xnu";
inline constexpr const char* kSourceLinkUrl = "https://example.org/velmo/xnu";
inline constexpr const char* kDeveloperName = "Velmo Team";

}  // namespace velmo::gui
