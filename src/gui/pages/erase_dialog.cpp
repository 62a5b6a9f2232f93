#include "gui/pages/erase_dialog.h"

#include <algorithm>

#include <imgui_internal.h>

#include <fmt/format.h>

#include "engine/core/root_partition.h"
#include "gui/pages/app_jobs.h"
#include "gui/pages/status.h"
#include "gui/toolkit/text_field.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/widgets.h"
#include "platform/text.h"

namespace velmo::gui {

namespace {

constexpr float kContentWidth = 380.0f;
// The style's least height of anything that takes input.
constexpr float kFieldMinHeight = 32.0f;
constexpr const char* kTitle = "Xác nhận xoá dữ liệu";

// The style's window shadow. Nothing is painted outside a window, so the
// shadow is a window of its own, as large as the shadow reaches, that takes
// no input and is kept just behind the dialog.
void dialog_shadow(ImGuiWindow* dialog) {
    // The first frame of a window that sizes itself is measured, not shown.
    if (!dialog || dialog->Hidden || dialog->Collapsed) return;
    const ImVec2 min = dialog->Pos;
    const ImVec2 max(min.x + dialog->Size.x, min.y + dialog->Size.y);
    const Shadow& sh = kWindowShadow.shadow;
    const float reach = sh.blur + sh.spread;
    const ImVec2 from(min.x + sh.dx - reach, min.y + sh.dy - reach);
    const ImVec2 to(max.x + sh.dx + reach, max.y + sh.dy + reach);
    ImGui::SetNextWindowPos(from);
    ImGui::SetNextWindowSize(ImVec2(to.x - from.x, to.y - from.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##erase_dialog_shadow", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(2);
    ImGuiWindow* shadow = ImGui::GetCurrentWindow();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(from, to, false);
    paint_shadow(list, min, max, kWindowShadow);
    list->PopClipRect();
    ImGui::End();
    ImGui::BringWindowToDisplayBehind(shadow, dialog);
}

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
    const ButtonLook cancel_look = secondary_button("Huỷ");
    const ButtonLook confirm_look = primary_button("Xoá và cài", DANGER);

    // Right-aligned in the dialog: measure both first.
    float gap = ImGui::GetStyle().ItemSpacing.x;
    float width = button_size(cancel_look).x + gap + button_size(confirm_look).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, avail_width() - width));
    if (add_button(cancel_look, true, "##cancel")) cancel = true;
    ImGui::SameLine();
    if (add_button(confirm_look, confirm_allowed(typed), "##confirm")) confirm = true;
}

void erase_dialog_body(const std::string& partition, std::string& typed, bool& cancel, bool& confirm, bool fresh) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kContentWidth);
    label("Xoá dữ liệu Android?", TEXT_PRIMARY, Face::Semibold, 18);
    label_wrapped(erase_sentence(partition), TEXT_SECONDARY);
    label(fmt::format("Gõ {} để tiếp tục:", "XOA"));
    ImGui::PopTextWrapPos();

    ImGui::PushFont(font(Face::Regular, kBody));
    // Margins of 10 and 8, grown to the style's interactive height.
    float pad_y = std::max(8.0f, (kFieldMinHeight - ImGui::GetFontSize()) * 0.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, pad_y));
    // Each pending install is a new field, also one that replaced another
    // while the dialog stayed open: nothing typed into an earlier one can be
    // undone into this one. It takes the keyboard as it comes.
    fresh = fresh || ImGui::IsWindowAppearing();
    if (fresh) ImGui::SetKeyboardFocusHere();
    text_field("##typed", typed, kContentWidth, nullptr, fresh);
    note_drawn(typed, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), TEXT_PRIMARY, true);
    ImGui::PopStyleVar();
    ImGui::PopFont();

    erase_dialog_buttons(cancel, confirm, typed);
}

std::optional<std::string> watched_serial(const WatchState& state) {
    if (const auto* adb = std::get_if<watch::Adb>(&state)) return adb->device.serial;
    if (const auto* fastboot = std::get_if<watch::Fastboot>(&state)) return fastboot->serial;
    return std::nullopt;
}

PendingInstall pending_install_for(const ToolApp& app, const std::string& folder) {
    PendingInstall pending;
    pending.args = {"install", "--from", folder};
    pending.device = app.selected_device().id;
    pending.serial = watched_serial(copy_of(app.watch)).value_or("");
    return pending;
}

bool pending_install_current(const ToolApp& app) {
    if (!app.pending_install || !app.multiboot) return false;
    const PendingInstall& pending = *app.pending_install;
    // A pull took the folder up again since "Cài" (the last scan saw its mark).
    bool unfinished = std::any_of(app.local_builds.begin(), app.local_builds.end(), [&](const LocalBuild& b) {
        return b.unfinished && pending.args.size() > 2 && decode_lossy(b.path) == pending.args[2];
    });
    if (unfinished) return false;
    // One copy, so the device and the serial are of the same look.
    WatchState now = copy_of(app.watch);
    std::optional<DeviceMatch> match = identify_device(app.devices, now);
    return is_ready(match) && app.devices[*match->device_index].id == pending.device &&
           app.selected_device().id == pending.device && watched_serial(now) == pending.serial;
}

void erase_dialog(ToolApp& app) {
    // Another phone, no phone, or another mode since "Cài": this install
    // is not the one the user is about to confirm.
    if (!pending_install_current(app)) {
        app.pending_install.reset();
        return;
    }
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
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (shown) {
        ImRect bar = window->TitleBarRect();
        note_drawn(kTitle, bar.Min, bar.Max, TEXT_PRIMARY);
        erase_dialog_body(partition, pending.typed, cancel, confirm, pending.fresh);
        pending.fresh = false;
    }
    ImGui::End();
    dialog_shadow(window);

    if (confirm) {
        // The phone may have changed while the frame was drawn.
        bool current = pending_install_current(app);
        std::vector<std::string> args = pending.args;
        app.pending_install.reset();
        if (current) run_tool(app, std::move(args), std::string("XOA\n"));
    } else if (cancel) {
        app.pending_install.reset();
    }
}

}  // namespace velmo::gui
