#pragma once
// Layout helpers for the pages: child areas limited to a rectangle (with
// room around it for the cards' shadows), framed areas and section cards'
// contents that fill the room left, and the item spacing that an area
// changes and the cards in it restore. The install page, its cards and the
// top bar are laid out with them.
#include <string>

#include <imgui.h>

#include "gui/toolkit/widgets.h"

namespace velmo::gui {

// The item spacing as the theme set it, before any area changed it.
ImVec2 theme_item_spacing();

// Sets the item spacing until the scope ends.
class SpacingScope {
public:
    explicit SpacingScope(ImVec2 spacing) { ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, spacing); }
    ~SpacingScope() { ImGui::PopStyleVar(); }
    SpacingScope(const SpacingScope&) = delete;
    SpacingScope& operator=(const SpacingScope&) = delete;
};

// A section card's content (the builds, the options): one group under the
// theme's item spacing, at least `min_height` tall across the area, headed
// by the title and, when there is one, the description. The group ends
// with the scope.
class CardContent {
public:
    CardContent(float min_height, const std::string& title, const std::string& description);
    ~CardContent();
    CardContent(const CardContent&) = delete;
    CardContent& operator=(const CardContent&) = delete;

private:
    SpacingScope spacing_;
};

// Makes the current group at least `width` x `height` (each at least 1)
// without moving the cursor: what follows is drawn over the reserved space.
void reserve_min_size(float width, float height);

// A framed area (a card or a row) whose content is at least as wide as the
// room left in the current area and at least `min_height` tall. While it is
// open, the area's available room ends at the frame's inner right and
// bottom edges, so full-width or full-height content and wrapped text stay
// inside the frame.
class FramedArea {
public:
    FramedArea(const FrameStyle& style, float min_height = 0.0f);
    ~FramedArea();
    FramedArea(const FramedArea&) = delete;
    FramedArea& operator=(const FramedArea&) = delete;

private:
    float right_, bottom_;
    ImVec2 saved_content_max_, saved_work_max_;
    Frame frame_;
};

// A child area whose content region is exactly `min` to `max` (never less
// than 1 x 1). The area reaches `kCardShadowRoom` further on every side and
// clips half of that, so the shadow of a card at its edge (`kCardShadow`)
// is not cut off. It scrolls vertically when its content is taller.
inline constexpr float kCardShadowRoom = 16.0f;
void begin_area(const char* id, ImVec2 min, ImVec2 max);
void end_area();

}  // namespace velmo::gui
