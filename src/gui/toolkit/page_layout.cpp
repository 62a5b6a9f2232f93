/*
 * Builds page areas and cards by editing the toolkit's internal window state. begin_area opens a
 * child window padded by kCardShadowRoom so that card shadows fit. FramedArea pulls the current
 * window's content and work rectangles in by the frame's right and bottom insets while it lives.
 * CardContent opens a group under the spacing that theme_item_spacing recovers from the style
 * stack. The scoped types must end in reverse order of creation.
 */
#include "gui/toolkit/page_layout.h"

#include <imgui_internal.h>

#include "gui/toolkit/widgets.h"

namespace velmo::gui {

ImVec2 theme_item_spacing() {
    // The first pushed change of the spacing holds the value it replaced.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // The stack is walked oldest first, so the first ItemSpacing entry's backup is the value
    // before any push; with no entry, the live value is still the theme's.
    for (const ImGuiStyleMod& m : g.StyleVarStack)
        if (m.VarIdx == ImGuiStyleVar_ItemSpacing) return ImVec2(m.BackupFloat[0], m.BackupFloat[1]);
    return g.Style.ItemSpacing;
}

void reserve_min_size(float width, float height) {
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(at_least_1(width), at_least_1(height)));
    // The Dummy has already widened the group's bounds; moving the cursor back lets the title draw
    // from the top of the reserved space.
    ImGui::SetCursorScreenPos(at);
}

CardContent::CardContent(float min_height, const std::string& title, const std::string& description)
    : spacing_(theme_item_spacing()) {
    ImGui::BeginGroup();
    reserve_min_size(avail_width(), min_height);
    label(title, TEXT_PRIMARY, Face::Semibold, 17);
    if (!description.empty()) label_wrapped(description, TEXT_SECONDARY, Face::Regular, kSmall);
    space(2);
}

CardContent::~CardContent() { ImGui::EndGroup(); }

namespace {
float room_before(const FrameStyle& style) { return ImGui::GetContentRegionAvail().x - style.left - style.right; }
}  // namespace

FramedArea::FramedArea(const FrameStyle& style, float min_height)
    : right_(style.right), bottom_(style.bottom), frame_(style, room_before(style), min_height) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    saved_content_max_ = w->ContentRegionRect.Max;
    saved_work_max_ = w->WorkRect.Max;
    // For example, a content max x of 500 with style.right 12 becomes 488.
    w->ContentRegionRect.Max.x -= right_;
    w->ContentRegionRect.Max.y -= bottom_;
    w->WorkRect.Max.x -= right_;
    w->WorkRect.Max.y -= bottom_;
}

FramedArea::~FramedArea() {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // The enclosing area's bounds are restored before the frame is ended.
    w->ContentRegionRect.Max = saved_content_max_;
    w->WorkRect.Max = saved_work_max_;
    frame_.end();
}

void begin_area(const char* id, ImVec2 min, ImVec2 max) {
    // For example, min (100,50) and max (300,150) give a size of 232 x 132, placed at (84,34).
    ImVec2 size(at_least_1(max.x - min.x) + 2 * kCardShadowRoom, at_least_1(max.y - min.y) + 2 * kCardShadowRoom);
    ImGui::SetCursorScreenPos(ImVec2(min.x - kCardShadowRoom, min.y - kCardShadowRoom));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kCardShadowRoom, kCardShadowRoom));
    ImGui::BeginChild(id, size, false, ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
}

void end_area() { ImGui::EndChild(); }

}  // namespace velmo::gui
