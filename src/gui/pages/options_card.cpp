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

// The knob's position, 0 (off) to 1 (on): from where it stood when the
// flag changed, one full length per animation time, on the clock counted
// from the change. A click changes the flag in this frame, and this frame's
// delta (the wait before it: a click fires on the release, often after an
// idle wait) is not counted, or the knob would jump most of the way at
// once; a change made after the last frame drew the switch (the other mode
// turned off) counts from that frame. Kept in the toolkit's storage of the
// current area under the switch's identity.
float knob_position(bool on, bool changed_in_this_frame) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const float target = on ? 1.0f : 0.0f;
    float* from = storage->GetFloatRef(ImGui::GetID("knob_from"), target);
    float* since = storage->GetFloatRef(ImGui::GetID("knob_since"), kSwitchAnimationSeconds);
    int* heading = storage->GetIntRef(ImGui::GetID("knob_target"), on ? 1 : 0);
    auto moved = [](float at, float to, float seconds) {
        float travel = seconds / kSwitchAnimationSeconds;
        return to > at ? std::min(to, at + travel) : std::max(to, at - travel);
    };
    float dt = ImGui::GetIO().DeltaTime;
    if (*heading != (on ? 1 : 0)) {
        // A new motion from where the old one had come to.
        *from = moved(*from, *heading ? 1.0f : 0.0f, *since);
        *heading = on ? 1 : 0;
        *since = changed_in_this_frame ? 0.0f : dt;
    } else {
        *since += dt;
    }
    *since = std::min(*since, kSwitchAnimationSeconds);
    return moved(*from, target, *since);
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
    ImVec2 max(min.x + kSwitchWidth, min.y + kSwitchHeight);
    const bool before = flag;
    ImGui::BeginGroup();
    if (ImGui::InvisibleButton("switch", ImVec2(kSwitchWidth, kSwitchHeight))) flag = !flag;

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
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddText(f, ImGui::GetFontSize(), at, to_toolkit(TEXT_PRIMARY), text.data(), text.data() + text.size(), wrap);
    ImGui::PopFont();
    note_drawn(text, at, ImVec2(at.x + ts.x, at.y + ts.y), TEXT_PRIMARY, true);
    ImGui::EndGroup();
    ImGui::EndGroup();

    // Painted once either click has flipped the flag, so the knob starts in
    // the click's own frame.
    float t = knob_position(flag, flag != before);
    if (t != (flag ? 1.0f : 0.0f) && toolkit().ui) toolkit().ui->request_repaint_after(1.0 / 60.0);
    list->AddRectFilled(min, max, to_toolkit(flag ? SUCCESS : SEPARATOR), kSwitchHeight / 2);
    ImVec2 knob((min.x + 13.0f) * (1.0f - t) + (max.x - 13.0f) * t, min.y + kSwitchHeight / 2);
    list->AddCircleFilled(knob, 11.0f, to_toolkit(WHITE), 0);
    // Recorded apart from its label, under names of their own.
    note_drawn("switch: " + text, min, max, flag ? SUCCESS : SEPARATOR, true);
    note_drawn("knob: " + text, ImVec2(knob.x - 11.0f, knob.y - 11.0f), ImVec2(knob.x + 11.0f, knob.y + 11.0f), WHITE);
    ImGui::PopID();
}

void options_card(float min_height, const std::string& title, const std::string& description, ToolApp& app) {
    CardContent content(min_height, title, description);

    bool multi_before = app.multiboot, single_before = app.singleboot;
    toggle(app.multiboot, "MultiBoot: Dễ dàng chuyển đổi giữa các hệ điều hành (Cần root Android).");
    toggle(app.singleboot, "SingleBoot: Cài tạm, mỗi lần mở lại cần boot bằng PC.");
    bool warn = exclude_modes(multi_before, single_before, app.multiboot, app.singleboot);
    if (warn && shows_userdata_warning(app.multiboot, app.singleboot, app.selected_device()))
        label_wrapped("Lần đầu cài: ghi root vào userdata, dữ liệu Android sẽ mất.", DANGER, Face::Regular, kSmall);
}

}  // namespace velmo::gui
