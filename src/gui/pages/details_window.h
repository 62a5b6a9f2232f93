#pragma once
// The modal details window of one device card.
#include <string>

#include "gui/pages/app.h"

namespace velmo::gui {

// While `detail` holds a card: the window for this frame; clears `detail`
// when it is closed.
void details_window(ToolApp& app);

// The layout's numbers for a card, apart from drawing.
float details_body_width(const DeviceCard& card);  // 900 with versions, else 620
int details_column_count(const DeviceCard& card);  // 3 with versions, else 2
float details_column_height(const DeviceCard& card);
// Nothing known yet about what installs, works or fails.
bool details_in_development(const DeviceCard& card);

// Where the shown information comes from.
struct DetailsFooter {
    std::string text;
    Rgba colour;
    bool spinner = false;
};
DetailsFooter details_footer(const InfoState& state);

}  // namespace velmo::gui
