#include "gui/pages/frame.h"

#include <imgui.h>

#include "gui/pages/app.h"
#include "gui/pages/app_jobs.h"
#include "gui/pages/details_window.h"
#include "gui/pages/devices_page.h"
#include "gui/pages/erase_dialog.h"
#include "gui/pages/install_page.h"
#include "gui/pages/top_bar.h"
#include "gui/toolkit/palette.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/widgets.h"

namespace velmo::gui {

namespace {

// Edge panels and the central area are fixed windows that never come to
// the front, so a click on a page cannot raise it above a dialog.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNavFocus;

bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, Rgba fill) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(ImVec2(at_least_1(size.x), at_least_1(size.y)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_toolkit(fill));
    // The window is cleared to that colour before each frame: a panel of it
    // paints nothing more (a software renderer would fill most of the
    // window twice).
    ImGuiWindowFlags flags = kPanelFlags | (fill == kClearColour ? ImGuiWindowFlags_NoBackground : 0);
    bool open = ImGui::Begin(id, nullptr, flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    return open;
}

// A child area inside the panel, inset by the panel's margins.
void inset(const char* id, float left, float right, float top, float bottom) {
    ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::SetCursorPos(ImVec2(left, top));
    ImGui::BeginChild(id, ImVec2(at_least_1(avail.x - left - right), at_least_1(avail.y - top - bottom)), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_NoBackground);
}

// The page switch: the devices page scrolls as a whole; the install page
// lays out its own columns.
void central_page(ToolApp& app) {
    if (app.page == Page::Devices) {
        ImGui::BeginChild("devices_scroll", ImVec2(avail_width(), avail_height()), false);
        devices_page(app);
        ImGui::EndChild();
        return;
    }
    install_page(app);
}

}  // namespace

void update(ToolApp& app) {
    if (toolkit().pictures) toolkit().pictures->upload_some();
    keep_device_watcher(app);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImVec2 origin = vp->WorkPos;
    ImVec2 size = vp->WorkSize;
    float top_h = top_panel_height();
    float bottom_h = about_panel_height() + 1.0f;

    if (begin_panel("##top", origin, ImVec2(size.x, top_h), PANEL_FILL)) {
        inset("##top_in", 16, 16, 0, 0);
        top_panel(app);
        ImGui::EndChild();
    }
    ImGui::End();

    ImVec2 bottom_pos(origin.x, origin.y + size.y - bottom_h);
    if (begin_panel("##about", bottom_pos, ImVec2(size.x, bottom_h), WHITE)) {
        ImGui::GetWindowDrawList()->AddLine(bottom_pos, ImVec2(bottom_pos.x + size.x, bottom_pos.y),
                                            to_toolkit(SEPARATOR), 1.0f);
        inset("##about_in", 34, 34, 8 + 1, 8);
        about_panel();
        ImGui::EndChild();
    }
    ImGui::End();

    ImVec2 central_pos(origin.x, origin.y + top_h);
    ImVec2 central_size(size.x, size.y - top_h - bottom_h);
    if (begin_panel("##central", central_pos, central_size, PANEL_FILL)) {
        inset("##central_in", 16, 16, 0, 16);
        central_page(app);
        ImGui::EndChild();
    }
    ImGui::End();

    if (app.pending_install && app.pending_install->args.size() >= 3) erase_dialog(app);
    if (app.detail) details_window(app);
    ++app.frames;
}

}  // namespace velmo::gui
