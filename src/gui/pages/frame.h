#pragma once
// One frame of the whole window: the pictures' uploads, the top bar, the
// about line, the page the tab shows, then the dialogs above it.
namespace velmo::gui {

struct ToolApp;

void update(ToolApp& app);

}  // namespace velmo::gui
