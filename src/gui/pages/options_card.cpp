#include "gui/pages/options_card.h"

#include <algorithm>

#include <imgui_internal.h>

#include "gui/toolkit/page_layout.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/widgets.h"

namespace velmo::gui {

namespace {

constexpr float kSwitchWidth = 44.0f;
constexpr float kSwitchHeight = 26.0f;

// The knob's position, 0 (off) to 1 (on), kept in the toolkit's storage of
// the current area under the switch's identity; it starts where the flag is.
float knob_position(ImGuiID id, bool on) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    float* t = storage->GetFloatRef(id, on ? 1.0f : 0.0f);
    float target = on ? 1.0f : 0.0f;
    float step = ImGui::GetIO().DeltaTime / kSwitchAnimationSeconds;
    if (*t < target)
        *t = std::min(target, *t + step);
    else if (*t > target)
        *t = std::max(target, *t - step);
    return *t;
}

}  // namespace

bool exclude_modes(bool multiboot_before, bool singleboot_before, bool& multiboot, bool& singleboot) {
    if (!multiboot_before && multiboot) {
        singleboot = false;
        return true;
    }
    if (!singleboot_before && singleboot) {
        multiboot = false;
        return false;
    }
    return true;
}

bool shows_userdata_warning(bool multiboot, bool singleboot, const Device& device) {
    return multiboot && !singleboot && device.root_partition == "userdata";
}

void toggle(bool& flag, const std::string& text) {
    ImGui::PushID(text.c_str());
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    if (ImGui::InvisibleButton("switch", ImVec2(kSwitchWidth, kSwitchHeight))) flag = !flag;
    ImGuiID id = ImGui::GetItemID();
    // Recorded apart from its label, under a name of its own.
    note_drawn("switch: " + text, min, ImVec2(min.x + kSwitchWidth, min.y + kSwitchHeight), flag ? SUCCESS : SEPARATOR,
               true);
    float t = knob_position(id, flag);
    if (t > 0.0f && t < 1.0f && toolkit().ui) toolkit().ui->request_repaint_after(1.0 / 60.0);

    ImDrawList* list = ImGui::GetWindowDrawList();
    ImVec2 max(min.x + kSwitchWidth, min.y + kSwitchHeight);
    list->AddRectFilled(min, max, to_toolkit(flag ? SUCCESS : SEPARATOR), kSwitchHeight / 2);
    float x = (min.x + 13.0f) * (1.0f - t) + (max.x - 13.0f) * t;
    list->AddCircleFilled(ImVec2(x, min.y + kSwitchHeight / 2), 11.0f, to_toolkit(WHITE), 0);

    ImGui::SameLine();
    ImGui::BeginGroup();
    space(3);
    // The label reacts to clicks like the switch: an invisible button under
    // the wrapped text.
    float wrap = avail_width();
    ImFont* f = font(Face::Regular, kBody);
    ImGui::PushFont(f);
    ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap);
    ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("label", ImVec2(at_least_1(ts.x), at_least_1(ts.y)))) flag = !flag;
    list->AddText(f, ImGui::GetFontSize(), at, to_toolkit(TEXT_PRIMARY), text.data(), text.data() + text.size(), wrap);
    ImGui::PopFont();
    note_drawn(text, at, ImVec2(at.x + ts.x, at.y + ts.y), TEXT_PRIMARY, true);
    ImGui::EndGroup();
    ImGui::EndGroup();
    ImGui::PopID();
}

void options_card(float min_height, const std::string& title, const std::string& description, ToolApp& app) {
    SpacingScope spacing(theme_item_spacing());
    ImGui::BeginGroup();
    reserve_min_size(avail_width(), min_height);
    label(title, TEXT_PRIMARY, Face::Semibold, 17);
    if (!description.empty()) label_wrapped(description, TEXT_SECONDARY, Face::Regular, kSmall);
    space(2);

    bool multi_before = app.multiboot, single_before = app.singleboot;
    toggle(app.multiboot, "MultiBoot: Dễ dàng chuyển đổi giữa các hệ điều hành (Cần root Android).");
    toggle(app.singleboot, "SingleBoot: Cài tạm, mỗi lần mở lại cần boot bằng PC.");
    bool warn = exclude_modes(multi_before, single_before, app.multiboot, app.singleboot);
    if (warn && shows_userdata_warning(app.multiboot, app.singleboot, app.selected_device()))
        label_wrapped("Lần đầu cài: ghi root vào userdata, dữ liệu Android sẽ mất.", DANGER, Face::Regular, kSmall);

    ImGui::EndGroup();
}

}  // namespace velmo::gui
