#pragma once
// The modal details window of one device card.
#include "gui/app.h"

namespace velmo::gui {

// While `detail` holds a card: the window for this frame; clears `detail`
// when it is closed.
void details_window(ToolApp& app);

}  // namespace velmo::gui
