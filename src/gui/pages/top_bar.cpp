/*
 * Draws the top card, a white rounded panel with a shadow whose one row holds the logo, name and
 * version on the left and, from the right edge inward, the search field (devices page only) and
 * the two page tabs; and the about line. Items are placed at explicit screen positions and painted
 * through the draw list, each centred vertically in a row as tall as its tallest item. The panel
 * then reserves its full height so later content starts below it, and the height helpers repeat
 * the sums the drawing uses.
 */
#include "gui/pages/top_bar.h"

#include <algorithm>

#include <imgui_internal.h>

#include "gui/toolkit/page_layout.h"
#include "gui/toolkit/text_field.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/widgets.h"
#include "velmo_version.h"

namespace velmo::gui {

namespace {

constexpr Rgba kTabTrack = rgb(0xE9, 0xE9, 0xEE);
constexpr Rgba kTabHover = rgb(0x63, 0x63, 0x66);
constexpr float kLogoSide = 44.0f;
constexpr float kSearchWidth = 260.0f;
const ImVec2 kSearchPadding(12.0f, 11.0f);

float line_height(Face face, float size) { return text_size("Ag", face, size).y; }

// The title and the version line are a column's two items: the theme's
// item spacing lies between them.
float title_gap() { return theme_item_spacing().y; }

// The 2 matches the offset title_block adds above the title, and the gap matches how it places the
// version line.
float title_block_height() {
    return 2.0f + line_height(Face::Semibold, 20) + title_gap() + line_height(Face::Regular, kSmall);
}

float search_height() { return line_height(Face::Regular, kBody) + kSearchPadding.y * 2; }

// The row is as tall as its tallest item: the logo, the title block, the 40-high tab track or the
// padded search field.
float bar_row_height() { return std::max({kLogoSide, title_block_height(), 40.0f, search_height()}); }

// The Dummy makes the square a layout item; with no picture, or no view of it, a rounded
// separator-coloured square is drawn instead.
void logo(ImVec2 at) {
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(kLogoSide, kLogoSide));
    auto pic = carried_picture("logo.png");
    auto view = pic ? picture_view(*pic, ImVec2(kLogoSide, kLogoSide)) : std::nullopt;
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImVec2 max(at.x + kLogoSide, at.y + kLogoSide);
    if (view)
        list->AddImageRounded(view->texture, at, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 11.0f);
    else
        list->AddRectFilled(at, max, to_toolkit(SEPARATOR), 11.0f);
}

void title_block(ImVec2 at) {
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 2.0f));
    ImGui::BeginGroup();
    label("Velmo Tool", TEXT_PRIMARY, Face::Semibold, 20);
    ImGui::SetCursorScreenPos(ImVec2(at.x, ImGui::GetItemRectMax().y + title_gap()));
    label("Phiên bản " VELMO_VERSION, TEXT_SECONDARY, Face::Regular, kSmall);
    ImGui::EndGroup();
}

// The page changes before `current` is worked out, so a clicked tab paints as selected in the
// click's own frame. The page number as ID keeps the two buttons, both named "tab", apart.
void tab(ToolApp& app, Page page, const char* text, ImVec2 min) {
    ImVec2 size(150, 32);
    ImVec2 max(min.x + size.x, min.y + size.y);
    ImGui::SetCursorScreenPos(min);
    ImGui::PushID(static_cast<int>(page));
    bool clicked = ImGui::InvisibleButton("tab", size);
    bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (clicked) app.page = page;
    bool current = app.page == page;
    ImDrawList* list = ImGui::GetWindowDrawList();
    Rgba colour = TEXT_SECONDARY;
    if (current) {
        paint_shadow(list, min, max, kTabShadow);
        list->AddRectFilled(min, max, to_toolkit(WHITE), kTabShadow.radius);
        colour = TEXT_PRIMARY;
    } else if (hovered) {
        colour = kTabHover;
    }
    ImGui::PushFont(font(Face::Semibold, 14));
    ImVec2 ts = ImGui::CalcTextSize(text);
    list->AddText(ImVec2(min.x + (size.x - ts.x) * 0.5f, min.y + (size.y - ts.y) * 0.5f), to_toolkit(colour), text);
    ImGui::PopFont();
    note_drawn(text, min, max, colour, true);
}

void tabs(ToolApp& app, ImVec2 at) {
    // The track is 4 + 150 + 150 + 4 = 308 wide and 40 high around 32-high tabs, so the two tabs
    // touch.
    ImVec2 max(at.x + 308, at.y + 40);
    ImGui::GetWindowDrawList()->AddRectFilled(at, max, to_toolkit(kTabTrack), 13.0f);
    tab(app, Page::Install, "Cài đặt XNU", ImVec2(at.x + 4, at.y + 4));
    tab(app, Page::Devices, "Thiết bị hỗ trợ", ImVec2(at.x + 154, at.y + 4));
}

void search_field(ToolApp& app, ImVec2 at) {
    ImGui::SetCursorScreenPos(at);
    ImGui::PushFont(font(Face::Regular, kBody));
    // This is the padding search_height counts, so the field fills the height the row gives it.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kSearchPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10.0f);
    text_field("##search", app.search, kSearchWidth, "Tìm máy, mã máy, SoC…");
    note_drawn("Tìm máy, mã máy, SoC…", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), TEXT_SECONDARY, true);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
}

}  // namespace

// This is 16 above the card, 10 of padding on each side of the row, and 16 below; top_panel sets
// its card 16 down and reserves this whole height.
float top_panel_height() { return 16.0f + 10.0f + bar_row_height() + 10.0f + 16.0f; }

float about_panel_height() { return 8.0f + line_height(Face::Regular, kSmall) + 8.0f; }

void top_panel(ToolApp& app) {
    ImVec2 origin = ImGui::GetCursorScreenPos();
    float width = avail_width();
    ImVec2 card_min(origin.x, origin.y + 16.0f);
    float row_h = bar_row_height();
    ImVec2 card_max(origin.x + width, card_min.y + 10.0f + row_h + 10.0f);
    ImDrawList* list = ImGui::GetWindowDrawList();
    paint_shadow(list, card_min, card_max, kCardShadow);
    list->AddRectFilled(card_min, card_max, to_toolkit(WHITE), kCardShadow.radius);

    ImVec2 row(card_min.x + 18.0f, card_min.y + 10.0f);
    float row_right = card_max.x - 18.0f;
    // This gives the top y that centres an item of height h in the row.
    auto centred = [&](float h) { return row.y + (row_h - h) * 0.5f; };

    logo(ImVec2(row.x, centred(kLogoSide)));
    title_block(ImVec2(row.x + kLogoSide + ImGui::GetStyle().ItemSpacing.x, centred(title_block_height())));

    // The layout runs leftward from the right edge: the search field on the devices page, an 8
    // gap, then the 308-wide tab track.
    float x = row_right;
    if (app.page == Page::Devices) {
        x -= kSearchWidth;
        search_field(app, ImVec2(x, centred(search_height())));
        x -= 8.0f;
    }
    x -= 308.0f;
    tabs(app, ImVec2(x, centred(40.0f)));

    // Everything was placed at absolute positions; going back to the origin and reserving the full
    // height puts the next content under the panel.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, top_panel_height()));
}

// The link sits on the left. On the right, the name is measured and set flush right, and the
// credit label a gap further left, both at the same top y.
void about_panel() {
    ImVec2 origin = ImGui::GetCursorScreenPos();
    float width = avail_width();
    float y = origin.y;
    ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
    // A row: its items lie the theme's item spacing apart.
    const float gap = theme_item_spacing().x;
    label("Mã nguồn XNU:", TEXT_SECONDARY, Face::Regular, kSmall);
    ImGui::SameLine(0, gap);
    hyperlink(kSourceLinkLabel, kSourceLinkUrl, kSmall);

    const std::string credit = "Nhà phát triển công cụ:";
    float name_w = text_size(kDeveloperName, Face::Semibold, kSmall).x;
    float credit_w = text_size(credit, Face::Regular, kSmall).x;
    float right = origin.x + width;
    ImGui::SetCursorScreenPos(ImVec2(right - name_w, y));
    label(kDeveloperName, ACCENT, Face::Semibold, kSmall);
    ImGui::SetCursorScreenPos(ImVec2(right - name_w - gap - credit_w, y));
    label(credit, TEXT_SECONDARY, Face::Regular, kSmall);
}

}  // namespace velmo::gui
