#include "gui/pages/details_window.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/pages/app_jobs.h"
#include "gui/toolkit/right_edge.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/widgets.h"

namespace velmo::gui {

namespace {

constexpr const char* kPopupId = "##device_details";
constexpr float kMargin = 24.0f;
// The dialog's shadow (`kDetailsShadow`) reaches 20 points out and 12 down;
// the window around the dialog leaves it that room, as nothing is painted
// outside a window.
constexpr float kDialogShadowRoom = 36.0f;
// The dialog keeps this far from the window's top and bottom edges; with
// the room for its shadow the toolkit's window around it still fits.
constexpr float kScreenMargin = 40.0f;
// The body never shrinks below this, however small the window.
constexpr float kMinBody = 60.0f;

float line_height(Face face, float size) { return text_size("Ag", face, size).y; }
float chip_height() { return line_height(Face::Semibold, kSmall) + 6.0f; }

// Chips in one row that continues on the next line when the area ends.
void wrapping_chips(const std::vector<std::string>& texts, Rgba colour, float right) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        float w = text_size(texts[i], Face::Semibold, kSmall).x + 18.0f;
        if (i > 0 && ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + w <= right) ImGui::SameLine();
        chip(texts[i], colour);
    }
}

void header(const DeviceCard& c, float width) {
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    ImVec2 row = ImGui::GetCursorScreenPos();
    float column_h = line_height(Face::Semibold, 20) + spacing.y + line_height(Face::Regular, kSmall) + spacing.y +
                     2.0f + chip_height();
    float row_h = std::max(86.0f, column_h);
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (row_h - 86.0f) * 0.5f));
    picture_box(c.picture, 64, 86);
    ImGui::SetCursorScreenPos(ImVec2(row.x + 64 + 4, row.y + (row_h - column_h) * 0.5f));
    ImGui::BeginGroup();
    label_ellipsis(c.name, TEXT_PRIMARY, Face::Semibold, 20);
    label_ellipsis(c.code_line, TEXT_SECONDARY, Face::Regular, kSmall);
    space(2);
    std::vector<ChipText> chips;
    if (!c.soc.empty()) chips.push_back({c.soc, ACCENT});
    chips.push_back({c.status, c.status_colour});
    if (!c.versions.empty()) chips.push_back({"v" + c.versions.front().version, SUCCESS});
    chip_row(chips, spacing.x);
    ImGui::EndGroup();
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy(ImVec2(at_least_1(width), row_h));
}

void systems_block(const DeviceCard& c, float right) {
    space(14);
    if (c.systems.empty()) return;
    label("Hệ điều hành cài được", TEXT_PRIMARY, Face::Semibold, kBody);
    space(2);
    wrapping_chips(c.systems, ACCENT, right);
    space(14);
}

void versions_list(const std::vector<Version>& versions) {
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const Version& v = versions[i];
        if (i > 0) space(8);
        chip("v" + v.version, i == 0 ? SUCCESS : ACCENT);
        if (!v.date.empty()) {
            ImGui::SameLine();
            float y = ImGui::GetCursorPosY();
            ImGui::SetCursorPosY(y + (chip_height() - line_height(Face::Regular, kSmall)) * 0.5f);
            label(v.date, TEXT_SECONDARY, Face::Regular, kSmall);
        }
        for (const std::string& change : v.changes) {
            label("•", TEXT_SECONDARY, Face::Regular, kBody);
            ImGui::SameLine();
            label_wrapped(change, TEXT_PRIMARY, Face::Regular, kBody);
        }
    }
}

void columns(const DeviceCard& c, float width, bool fresh) {
    const int n = details_column_count(c);
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float col_w = std::floor((width - gap * static_cast<float>(n - 1)) / static_cast<float>(n));
    const float h = details_column_height(c);
    for (int i = 0; i < n; ++i) {
        if (i > 0) ImGui::SameLine(0, gap);
        ImGui::PushID(i);
        if (i == 0)
            stat_card("Đã chạy", c.features.size(), SUCCESS, col_w, h, fresh,
                      [&] { stat_card_rows("✓", SUCCESS, c.features, "Chưa có thông tin."); });
        else if (i == 1)
            stat_card("Còn lỗi", c.issues.size(), WARNING, col_w, h, fresh,
                      [&] { stat_card_rows("!", WARNING, c.issues, "Chưa ghi nhận lỗi nào."); });
        else
            stat_card("Phiên bản", c.versions.size(), ACCENT, col_w, h, fresh, [&] { versions_list(c.versions); });
        ImGui::PopID();
    }
}

float footer_height() {
    return std::max({button_size(primary_button("Đóng")).y, line_height(Face::Regular, kSmall), 16.0f});
}

// What lies between the header and the footer, at most `room` tall: when
// it needs more it scrolls inside its own area, so the footer stays in
// view. Its height is what its content took when last drawn (the dialog
// is hidden for the frame it opens in, which measures it).
void body(const DeviceCard& c, float width, float room) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("##body_height");
    const bool fresh = ImGui::IsWindowAppearing();
    if (fresh) storage->SetFloat(key, 0.0f);
    const float natural = storage->GetFloat(key, 0.0f);
    const float h = natural > 0 ? std::min(std::ceil(natural), room) : room;
    ImGui::BeginChild("##body", ImVec2(at_least_1(width), at_least_1(h)), false, ImGuiWindowFlags_NoBackground);
    if (fresh) ImGui::SetScrollY(0.0f);
    const float inner = avail_width();  // less the scroll bar when there is one
    systems_block(c, ImGui::GetCursorScreenPos().x + inner);
    if (details_in_development(c))
        label("Đang phát triển.", TEXT_SECONDARY);
    else
        columns(c, inner, fresh);
    ImGuiWindow* self = ImGui::GetCurrentWindow();
    const float measured = self->DC.CursorMaxPos.y - self->DC.CursorStartPos.y;
    ImGui::EndChild();
    if (std::fabs(measured - natural) > 0.5f) {  // not the rounding of a scrolled position
        storage->SetFloat(key, measured);
        if (toolkit().ui) toolkit().ui->request_repaint();
    }
}

// Answers whether "Đóng" was clicked.
bool footer(const InfoState& state, float width) {
    DetailsFooter f = details_footer(state);
    ImVec2 row = ImGui::GetCursorScreenPos();
    ButtonLook close = primary_button("Đóng");
    const ImVec2 button = button_size(close);
    float text_h = line_height(Face::Regular, kSmall);
    float row_h = footer_height();
    float x = row.x;
    if (f.spinner) {
        ImGui::SetCursorScreenPos(ImVec2(x, row.y + (row_h - 16.0f) * 0.5f));
        spinner(8.0f);
        x += 16.0f + ImGui::GetStyle().ItemSpacing.x;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, row.y + (row_h - text_h) * 0.5f));
    label(f.text, f.colour, Face::Regular, kSmall);
    ImGui::SetCursorScreenPos(ImVec2(row.x + width - button.x, row.y + (row_h - button.y) * 0.5f));
    bool clicked = add_button(close, true, "close");
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy(ImVec2(at_least_1(width), row_h));
    return clicked;
}

// The dialog itself, at most `max_height` tall; its outer rectangle, and
// whether "Đóng" was clicked.
Box dialog(const DeviceCard& c, const InfoState& state, float max_height, bool& close) {
    FrameStyle s;
    s.left = s.right = s.top = s.bottom = kMargin;
    s.fill = WHITE;
    s.radius = kDetailsShadow.radius;
    s.shadow = kDetailsShadow.shadow;
    const float width = details_body_width(c);
    ImVec2 top = ImGui::GetCursorScreenPos();
    Frame frame(s, width);
    {
        RightEdge edge(top.x + kMargin + width);
        header(c, width);
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        const float above = ImGui::GetCursorScreenPos().y - top.y;
        const float below = spacing + 16 + footer_height() + kMargin;
        body(c, width, std::max(kMinBody, max_height - above - below));
        space(16);
        close = footer(state, width);
    }
    return frame.end();
}

bool contains(const Box& b, ImVec2 p) { return p.x >= b.min.x && p.x < b.max.x && p.y >= b.min.y && p.y < b.max.y; }

// Our modal is the topmost one and nothing has opened above it.
bool on_top(ImGuiWindow* self) {
    ImGuiContext& g = *GImGui;
    return ImGui::GetTopMostPopupModal() == self && !g.OpenPopupStack.empty() && g.OpenPopupStack.back().Window == self;
}

}  // namespace

float details_body_width(const DeviceCard& c) { return c.versions.empty() ? 620.0f : 900.0f; }
int details_column_count(const DeviceCard& c) { return c.versions.empty() ? 2 : 3; }

float details_column_height(const DeviceCard& c) {
    std::size_t rows = std::max({c.features.size(), 2 * c.issues.size(), std::size_t{4}});
    return std::min(static_cast<float>(rows) * 26.0f + 34.0f, 320.0f);
}

bool details_in_development(const DeviceCard& c) { return c.systems.empty() && c.features.empty() && c.issues.empty(); }

DetailsFooter details_footer(const InfoState& state) {
    if (std::holds_alternative<info_state::Loading>(state)) return {"Đang lấy thông tin từ máy chủ…", TEXT_SECONDARY, true};
    if (std::holds_alternative<info_state::Loaded>(state)) return {"Thông tin từ máy chủ", SUCCESS, false};
    return {"Thông tin gắn sẵn trong tool (máy chủ chưa có)", TEXT_SECONDARY, false};
}

void details_window(ToolApp& app) {
    if (!app.detail) return;
    DeviceCard card = *app.detail;
    InfoState state = request_device_info(app, card);

    if (!ImGui::IsPopupOpen(kPopupId)) ImGui::OpenPopup(kPopupId);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The toolkit cuts a window at the screen's edge: in a narrow window
    // the room beside the dialog shrinks so the dialog itself stays whole.
    const float safe = ImGui::GetStyle().DisplaySafeAreaPadding.x;
    const float side = std::clamp((vp->Size.x - 2 * safe - details_body_width(card) - 2 * kMargin) * 0.5f, 0.0f,
                                  kDialogShadowRoom);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(std::floor(side), kDialogShadowRoom));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBackground;
    bool keep_open = true;
    bool close = false;
    bool shown = ImGui::BeginPopupModal(kPopupId, &keep_open, flags);
    ImGui::PopStyleVar(2);
    if (shown) {
        ImGuiWindow* self = ImGui::GetCurrentWindow();
        // Above everything, whatever window took the focus this frame.
        ImGui::BringWindowToDisplayFront(self);
        Box box = dialog(card, state, vp->Size.y - 2 * kScreenMargin, close);
        // The window takes the size its content had a frame ago: when that
        // changed (the body measured, information merged), one more frame.
        const ImVec2 safe_pad = ImGui::GetStyle().DisplaySafeAreaPadding;
        const ImVec2 fit(std::min(box.width() + 2 * std::floor(side), vp->Size.x - 2 * safe_pad.x),
                         std::min(box.height() + 2 * kDialogShadowRoom, vp->Size.y - 2 * safe_pad.y));
        if ((std::fabs(fit.x - self->Size.x) > 1.0f || std::fabs(fit.y - self->Size.y) > 1.0f) && toolkit().ui)
            toolkit().ui->request_repaint();
        if (!close && on_top(self)) {
            bool backdrop = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !contains(box, ImGui::GetIO().MousePos);
            bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
            close = backdrop || escape;
        }
        if (!keep_open) close = true;
        if (close) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (close) app.detail.reset();
    // The backdrop fades in over a few frames; nothing else would ask for them.
    if (!close && GImGui->DimBgRatio < 1.0f && toolkit().ui) toolkit().ui->request_repaint_after(1.0 / 60.0);
}

}  // namespace velmo::gui
