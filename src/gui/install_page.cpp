#include "gui/install_page.h"

#include "gui/devices_page.h"
#include "gui/widgets.h"

// Placeholder body; the install page comes next.

namespace velmo::gui {

void central_page(ToolApp& app) {
    if (app.page == Page::Devices) {
        ImGui::BeginChild("devices_scroll", ImVec2(avail_width(), avail_height()), false);
        devices_page(app);
        ImGui::EndChild();
        return;
    }
    ImGui::Dummy(ImVec2(avail_width(), avail_height()));
}

}  // namespace velmo::gui
