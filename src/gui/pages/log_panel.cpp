// The log card's content: the title row with the job's stop button and the
// tools, then the log text in a scroll area that follows new lines.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "gui/jobs/runner.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/widgets.h"
#include "gui/pages/app_jobs.h"
#include "gui/pages/log_panel.h"

namespace velmo::gui {

namespace {

// The theme's vertical item spacing; the install page's columns set it to 0.
constexpr float kItemSpacingY = 8.0f;
constexpr float kTitleSize = 17.0f;
constexpr float kSpinnerRadius = 8.0f;
constexpr const char* kEmptyLog = "Chưa có gì.";

ButtonLook stop_look() { return tinted_button("Dừng", DANGER, 0.10f); }

ButtonLook tool_look(std::string text) {
    ButtonLook look;
    look.text = std::move(text);
    look.text_colour = ACCENT;
    return look;
}

}  // namespace

void log_tools(ToolApp& app) {
    if (add_button(tool_look("Xoá"))) clear_log(app.log);
    ImGui::SameLine();
    // Always enabled; while a job runs it does nothing.
    if (add_button(tool_look("Kiểm tra công cụ")) && !is_running(app.child)) run_tool(app, {"doctor"}, std::nullopt);
}

void log_header(ToolApp& app) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const ButtonLook stop = stop_look();
    const ButtonLook clear = tool_look("Xoá");
    const ButtonLook doctor = tool_look("Kiểm tra công cụ");
    const ImVec2 title = text_size("Nhật ký", Face::Semibold, kTitleSize);
    const float button_h = button_size(clear).y;
    const float row_h = std::max(title.y, button_h);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float width = avail_width();
    // Each piece centred on the row's middle.
    auto place = [&](float x, float h) { ImGui::SetCursorScreenPos(ImVec2(x, row.y + (row_h - h) * 0.5f)); };

    place(row.x, title.y);
    label("Nhật ký", TEXT_PRIMARY, Face::Semibold, kTitleSize);
    float x = ImGui::GetItemRectMax().x + gap;
    if (is_running(app.child)) {
        place(x, kSpinnerRadius * 2);
        spinner(kSpinnerRadius);
        x = ImGui::GetItemRectMax().x + gap;
        place(x, button_size(stop).y);
        if (add_button(stop)) stop_child(app.child, app.log);
        x = ImGui::GetItemRectMax().x + gap;
    }
    // The tools keep to the row's right end while there is room.
    float tools_w = button_size(clear).x + gap + button_size(doctor).x;
    place(std::max(x, row.x + width - tools_w), button_h);
    ImGui::BeginGroup();
    log_tools(app);
    ImGui::EndGroup();

    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy(ImVec2(at_least_1(width), at_least_1(row_h)));
}

void log_text(const LogSlot& log) {
    ImGui::PushFont(font(Face::Mono, kMonospace));
    const Rgba colour = LOG_TEXT;
    const std::size_t count = log_lines(log);
    if (count == 0) {
        ImGui::PushStyleColor(ImGuiCol_Text, to_toolkit(colour));
        ImGui::TextUnformatted(kEmptyLog);
        ImGui::PopStyleColor();
        note_drawn(kEmptyLog, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), colour);
        ImGui::PopFont();
        return;
    }
    // Only the lines in view are copied, laid out and measured: a long job's
    // log costs a frame no more than a short one's. The lines lie the font's
    // height apart, each on a whole pixel.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float height = ImGui::GetFontSize();
    const float left = ImGui::GetCursorScreenPos().x;
    const ImU32 ink = to_toolkit(colour);
    float widest = 0;
    std::optional<float> first_line;  // where line 0 lies, by the clipper's placing
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(std::min<std::size_t>(count, INT_MAX)), height);
    while (clipper.Step()) {
        const auto first = static_cast<std::size_t>(clipper.DisplayStart);
        const std::vector<std::string> lines = log_lines(log, first, static_cast<std::size_t>(clipper.DisplayEnd));
        // Where the clipper put the first of them.
        const float top = ImGui::GetCursorScreenPos().y;
        first_line = top - static_cast<float>(first) * height;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const std::string& line = lines[k];
            ImVec2 at(left, top + static_cast<float>(k) * height);
            list->AddText(at, ink, line.data(), line.data() + line.size());
            ImVec2 size = ImGui::CalcTextSize(line.data(), line.data() + line.size());
            widest = std::max(widest, size.x);
            note_drawn(line, at, ImVec2(at.x + size.x, at.y + height), colour);
        }
    }
    // How far the area scrolls sideways: the widest line in view. Down, to
    // the last line as the lines in view were placed (this clipper's own end
    // falls short of it by a few points far down a long list).
    window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, left + widest);
    if (first_line) {
        float end = *first_line + static_cast<float>(count) * height;
        window->DC.CursorMaxPos.y = std::max(window->DC.CursorMaxPos.y, end);
        ImGui::SetCursorScreenPos(ImVec2(left, end));
    }
    ImGui::PopFont();
}

void log_panel(ToolApp& app, float min_height) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kItemSpacingY));
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = avail_width();
    ImGui::BeginGroup();
    log_header(app);

    float used = ImGui::GetCursorScreenPos().y - start.y;
    float height = std::max(avail_height(), min_height - used);
    // Long lines scroll sideways rather than being wrapped: a wrapped label
    // would be laid out whole on every frame, however long the log.
    ImGui::BeginChild("log_scroll", ImVec2(at_least_1(width), at_least_1(height)), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    bool at_bottom = w->Scroll.y >= w->ScrollMax.y - 1.0f;
    log_text(app.log);
    if (at_bottom) {
        // The bottom as the next frame will compute it from this content.
        float content = IM_FLOOR(w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y);
        float bottom = std::max(0.0f, content + w->WindowPadding.y * 2.0f - w->InnerRect.GetHeight());
        if (bottom > w->Scroll.y + 1.0f) {
            ImGui::SetScrollY(bottom);
            // The scroll moves on the next frame; make sure there is one.
            if (toolkit().ui) toolkit().ui->request_repaint();
        }
    }
    ImGui::EndChild();
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

}  // namespace velmo::gui
