#include "gui/toolkit/right_edge.h"

#include <imgui_internal.h>

namespace velmo::gui {

// The toolkit reads the available width from the content region and wraps
// at the work rectangle; its own tables move both the same way.
RightEdge::RightEdge(float right) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    window_ = w;
    work_right_ = w->WorkRect.Max.x;
    content_right_ = w->ContentRegionRect.Max.x;
    w->WorkRect.Max.x = right;
    w->ContentRegionRect.Max.x = right;
}

RightEdge::~RightEdge() {
    auto* w = static_cast<ImGuiWindow*>(window_);
    w->WorkRect.Max.x = work_right_;
    w->ContentRegionRect.Max.x = content_right_;
}

}  // namespace velmo::gui
