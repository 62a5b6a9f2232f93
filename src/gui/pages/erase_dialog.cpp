#include "gui/pages/erase_dialog.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include "gui/toolkit/page_layout.h"
#include "gui/jobs/runner.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/widgets.h"
#include "gui/pages/app_jobs.h"
#include "main/file_search.h"

namespace velmo::gui {

namespace {

constexpr float kContentWidth = 380.0f;
constexpr const char* kTitle = "Xác nhận xoá dữ liệu";

// The toolkit's text field puts back the text it had when it was entered
// when Escape is pressed; here Escape must change nothing, so the field
// does not see the key at all.
class HideEscape {
public:
    HideEscape() : io_(ImGui::GetIO()), key_(ImGui::GetKeyIndex(ImGuiKey_Escape)) {
        if (key_ < 0) return;
        down_ = io_.KeysDown[key_];
        duration_ = io_.KeysDownDuration[key_];
        prev_ = io_.KeysDownDurationPrev[key_];
        io_.KeysDown[key_] = false;
        io_.KeysDownDuration[key_] = -1.0f;
        io_.KeysDownDurationPrev[key_] = -1.0f;
    }
    ~HideEscape() {
        if (key_ < 0) return;
        io_.KeysDown[key_] = down_;
        io_.KeysDownDuration[key_] = duration_;
        io_.KeysDownDurationPrev[key_] = prev_;
    }
    HideEscape(const HideEscape&) = delete;
    HideEscape& operator=(const HideEscape&) = delete;

private:
    ImGuiIO& io_;
    int key_;
    bool down_ = false;
    float duration_ = -1.0f, prev_ = -1.0f;
};

}  // namespace

std::string erase_partition_text(const Device& device, const std::string& folder) {
    Result<std::string> r = root_partition_for_image(device, folder);
    return r ? *r : r.error();
}

std::string erase_sentence(const std::string& partition) {
    if (partition == "userdata") return "Ghi ảnh root sẽ XOÁ toàn bộ dữ liệu Android (ảnh, app, tài khoản).";
    return fmt::format("Ghi đè phân vùng '{}'. Android không bị đụng tới.", partition);
}

bool confirm_allowed(const std::string& typed) { return typed == "XOA"; }

void erase_dialog_buttons(bool& cancel, bool& confirm, const std::string& typed) {
    ButtonLook cancel_look;
    cancel_look.text = "Huỷ";
    cancel_look.text_colour = ACCENT;
    cancel_look.fill = tint(ACCENT, 0.12f);
    cancel_look.hover_fill = cancel_look.fill;
    cancel_look.radius = 12;
    cancel_look.min_height = 36;

    ButtonLook confirm_look;
    confirm_look.text = "Xoá và cài";
    confirm_look.text_colour = WHITE;
    confirm_look.fill = DANGER;
    confirm_look.hover_fill = DANGER;
    confirm_look.face = Face::Semibold;
    confirm_look.radius = 12;
    confirm_look.min_height = 36;

    // Right-aligned in the dialog: measure both first.
    float gap = ImGui::GetStyle().ItemSpacing.x;
    float width = button_size(cancel_look).x + gap + button_size(confirm_look).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, avail_width() - width));
    if (add_button(cancel_look, true, "##cancel")) cancel = true;
    ImGui::SameLine();
    if (add_button(confirm_look, confirm_allowed(typed), "##confirm")) confirm = true;
}

void erase_dialog_body(const std::string& partition, std::string& typed, bool& cancel, bool& confirm) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kContentWidth);
    label("Xoá dữ liệu Android?", TEXT_PRIMARY, Face::Semibold, 18);
    label_wrapped(erase_sentence(partition), TEXT_SECONDARY);
    label(fmt::format("Gõ {} để tiếp tục:", "XOA"));
    ImGui::PopTextWrapPos();

    ImGui::PushFont(font(Face::Regular, kBody));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
    ImGui::SetNextItemWidth(kContentWidth);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    {
        HideEscape no_escape;
        ImGui::InputText("##typed", &typed);
    }
    note_drawn(typed, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), TEXT_PRIMARY, true);
    ImGui::PopStyleVar();
    ImGui::PopFont();

    erase_dialog_buttons(cancel, confirm, typed);
}

void erase_dialog(ToolApp& app) {
    PendingInstall& pending = *app.pending_install;
    std::string partition = erase_partition_text(app.selected_device(), pending.args[2]);

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowContentSize(ImVec2(kContentWidth, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20, 18));
    bool cancel = false, confirm = false;
    std::string id = std::string(kTitle) + "###erase_dialog";
    bool shown = ImGui::Begin(id.c_str(), nullptr,
                              ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                  ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    if (shown) {
        ImRect bar = ImGui::GetCurrentWindow()->TitleBarRect();
        note_drawn(kTitle, bar.Min, bar.Max, TEXT_PRIMARY);
        erase_dialog_body(partition, pending.typed, cancel, confirm);
    }
    ImGui::End();

    if (confirm) {
        std::vector<std::string> args = pending.args;
        app.pending_install.reset();
        run_tool(app, std::move(args), std::string("XOA\n"));
    } else if (cancel) {
        app.pending_install.reset();
    }
}

}  // namespace velmo::gui
