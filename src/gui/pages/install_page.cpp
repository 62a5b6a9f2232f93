#include "gui/pages/install_page.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "gui/jobs/runner.h"
#include "gui/pages/builds_card.h"
#include "gui/pages/illustration.h"
#include "gui/pages/local_builds.h"
#include "gui/pages/status.h"
#include "gui/toolkit/page_layout.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/unicode_text.h"
#include "gui/toolkit/widgets.h"

namespace velmo::gui {

namespace {

constexpr Rgba kIdleStep = rgb(0xC7, 0xC7, 0xCC);

struct StepText {
    const char* title;
    const char* hint;
};
constexpr StepText kSteps[] = {
    {"Cắm cáp USB vào thiết bị", ""},
    {"Bật Gỡ lỗi USB", "Tùy chọn nhà phát triển › Gỡ lỗi USB"},
    {"Bấm Cho phép trên máy", ""},
    {"Nhận diện máy", ""},
};

// Text of `size` centred on `centre`, painted directly (and noted for tests).
void centred_text(const std::string& text, ImVec2 centre, Face face, float size, Rgba colour) {
    ImGui::PushFont(font(face, size));
    ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    ImVec2 pos(centre.x - ts.x * 0.5f, centre.y - ts.y * 0.5f);
    ImGui::GetWindowDrawList()->AddText(pos, to_toolkit(colour), text.data(), text.data() + text.size());
    ImGui::PopFont();
    note_drawn(text, pos, ImVec2(pos.x + ts.x, pos.y + ts.y), colour);
}

// The next item on this line, its top moved down so it is centred on a
// line `line_height` tall.
void centre_on_line(float line_height, float item_height) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (line_height - item_height) * 0.5f));
}

void progress_bar(float p, std::optional<int> percent) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    float w = at_least_1(avail_width() - 8.0f);
    ImGui::Dummy(ImVec2(w, 10.0f));
    ImVec2 max(min.x + w, min.y + 10.0f);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, max, to_toolkit(CARD_FILL), 5.0f);
    if (p > 0) list->AddRectFilled(min, ImVec2(min.x + w * p, max.y), to_toolkit(ACCENT), 5.0f);
    if (percent) centred_text(std::to_string(*percent) + "%", ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f),
                              Face::Semibold, kSmall, TEXT_PRIMARY);
}

void step_row(bool done, bool current, Rgba colour, int i, const std::string& title, const std::string& hint) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(22, 22));
    ImVec2 c(min.x + 11, min.y + 11);
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (done) {
        list->AddCircleFilled(c, 11, to_toolkit(SUCCESS), 0);
        centred_text("✓", c, Face::Regular, 12, WHITE);
    } else {
        Rgba mark = current ? colour : kIdleStep;
        list->AddCircle(c, 10, to_toolkit(mark), 0, 2.0f);
        centred_text(std::to_string(i + 1), c, Face::Regular, 11, mark);
    }
    ImGui::SameLine();
    centre_on_line(22, text_size(title, Face::Semibold, kBody).y);
    label(title, done || current ? TEXT_PRIMARY : TEXT_SECONDARY, Face::Semibold, kBody);
    if (!done && !hint.empty()) {
        ImGui::SameLine();
        centre_on_line(22, text_size(hint, Face::Regular, kSmall).y);
        label(hint, TEXT_SECONDARY, Face::Regular, kSmall);
    }
}

void chip_on_row(const std::string& text, Rgba colour, bool first) {
    if (!first) {
        ImGui::SameLine();
        // The row wraps: a chip that does not fit goes to the next line.
        float need = text_size(text, Face::Semibold, kSmall).x + 18.0f;
        if (ImGui::GetContentRegionAvail().x < need) ImGui::NewLine();
    }
    chip(text, colour);
}

void support_card(const std::optional<Device>& device, const std::optional<Picture>& picture,
                  const std::optional<Community>& community, const WatchState& state, const std::string& product,
                  BootloaderState bootloader) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    if (picture) {
        picture_box(picture, 68, 90);
    } else {
        ImGui::Dummy(ImVec2(68, 90));
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x + 4, min.y + 3), ImVec2(min.x + 64, min.y + 87),
                                                  to_toolkit(TEXT_PRIMARY), 10.0f);
    }
    ImGui::SameLine();
    ImGui::BeginGroup();
    std::string name;
    if (device)
        name = device->name;
    else if (community)
        name = community->name;
    else if (const auto* adb = std::get_if<watch::Adb>(&state))
        name = adb->device.name;
    else
        name = product;
    label_line(one_line(name), TEXT_PRIMARY, Face::Semibold, 20);
    if (device)
        chip_on_row("Được hỗ trợ", SUCCESS, true);
    else if (community)
        chip_on_row("Đang phát triển", WARNING, true);
    else
        chip_on_row("Chưa hỗ trợ", DANGER, true);
    switch (bootloader) {
        case BootloaderState::Locked: chip_on_row("Bootloader đang khoá", DANGER, false); break;
        case BootloaderState::Unknown: chip_on_row("Bootloader: kiểm tra khi cài", TEXT_SECONDARY, false); break;
        case BootloaderState::Unlocked: chip_on_row("Bootloader đã mở khoá", SUCCESS, false); break;
    }
    ImGui::EndGroup();
}

struct GridRow {
    std::string key, value;
};

void grid_row(const GridRow& row) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    label(row.key, TEXT_SECONDARY, Face::Regular, kSmall);
    ImGui::TableSetColumnIndex(1);
    label_line(row.value, TEXT_PRIMARY, Face::Regular, kBody);
}

std::vector<GridRow> device_grid_rows(const std::string& product, const WatchState& state,
                                      const std::optional<Device>& device) {
    // The phone's own texts on one line each, cut at the value column.
    std::vector<GridRow> rows{{"Mã máy", one_line(product)}};
    if (const auto* adb = std::get_if<watch::Adb>(&state)) {
        rows.push_back({"Android", one_line(adb->device.android)});
        rows.push_back({"Chế độ", "Android (ADB)"});
    } else if (std::holds_alternative<watch::Fastboot>(state)) {
        rows.push_back({"Chế độ", "Fastboot"});
    }
    if (device) rows.push_back({"SoC", one_line(device->soc)});
    return rows;
}

// The toolkit sizes a fixed column from what it drew the frame before, so
// a new grid's keys would sit in a sliver for one frame: the key column
// gets the widest key's width from the start.
void device_grid(const std::vector<GridRow>& rows) {
    float key_width = 1.0f;
    for (const GridRow& r : rows) key_width = std::max(key_width, text_size(r.key, Face::Regular, kSmall).x);
    if (ImGui::BeginTable("##device_grid", 2, ImGuiTableFlags_RowBg, ImVec2(avail_width(), 0))) {
        ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed, key_width);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
        for (const GridRow& r : rows) grid_row(r);
        ImGui::EndTable();
    }
}

void connected_rows(ToolApp& app, const WatchState& state) {
    space(4);
    std::optional<DeviceMatch> m = identify_device(app.devices, state);
    if (!m) return;
    std::optional<Device> device;
    if (m->device_index) device = app.devices[*m->device_index];
    std::optional<Community> community;
    for (const Community& c : app.community) {
        if (c.id == m->product) {
            community = c;
            break;
        }
    }
    std::optional<Picture> picture;
    if (m->device_index) {
        // Looked up once per device: a picture file is not looked for on every frame.
        auto [it, fresh] = app.phone_pictures.try_emplace(*m->device_index);
        if (fresh) it->second = picture_source(*device);
        picture = it->second;
    }
    support_card(device, picture, community, state, m->product, m->bootloader);
    device_grid(device_grid_rows(m->product, state, device));
    if (device && m->bootloader == BootloaderState::Locked)
        label_wrapped("Cần mở khoá bootloader trước khi cài.", DANGER, Face::Regular, kSmall);
}

void steps_card(ToolApp& app, const ConnectionStatus& status, const std::optional<JobSummary>& job,
                const WatchState& state) {
    space(4);
    if (job) {
        label(job->title + "…", TEXT_PRIMARY, Face::Semibold, 22);
        space(8);
        float p = job->fraction ? *job->fraction : [] {
            float x = static_cast<float>(ImGui::GetTime()) * 0.25f;
            return x - std::floor(x);
        }();
        p = std::clamp(p, 0.0f, 1.0f);
        progress_bar(p, job->fraction ? job->percent : std::nullopt);
        space(6);
        label_ellipsis(job->last_line, TEXT_SECONDARY, Face::Regular, kSmall);  // one line already
        if (toolkit().ui) toolkit().ui->request_repaint_after(0.1);
        return;
    }
    label(status.title, TEXT_PRIMARY, Face::Semibold, 22);
    // Connected, the text is the phone's own (its name, its product): one
    // line, cut at the card's edge. The other texts are ours or a tool's
    // message, which wraps so none of it is lost.
    if (status.step == 4)
        label_line(status.text, TEXT_SECONDARY, Face::Regular, kBody);
    else
        label_wrapped(status.text, TEXT_SECONDARY);
    space(6);
    if (!status.steps) return;
    if (status.step != 4) {
        for (int i = 0; i < 4; ++i)
            step_row(status.step > i, status.step == i, status.colour, i, kSteps[i].title, kSteps[i].hint);
        return;
    }
    connected_rows(app, state);
}

// The column's layout leaves out the item spacing under the picture, which
// took a card just tall enough for its content past its bottom (and gave it
// a scroll bar): where room is short, the picture and the space above it
// give that up first. A picture narrowed to the column may be as low as it
// is drawn.
LeftColumnLayout fitted(LeftColumnLayout layout, float content_height, float steps_height, float spacing,
                        float scale) {
    float room = content_height - steps_height - 6.0f - spacing;
    layout.picture_height = std::max(std::min(layout.picture_height, room), kIllustrationHeight * scale);
    layout.space_above = std::clamp(room - layout.picture_height, 0.0f, layout.space_above);
    return layout;
}

void left_column(float content_height, ToolApp& app, const ConnectionStatus& status,
                 const std::optional<JobSummary>& job, const WatchState& state) {
    SpacingScope spacing(ImVec2(ImGui::GetStyle().ItemSpacing.x, theme_item_spacing().y));
    ImGui::BeginGroup();
    reserve_min_size(avail_width(), content_height);
    // In the smallest window the column is narrower than the picture, which
    // is then drawn to the column's width rather than cut at its edge.
    float width = avail_width();
    float scale = std::min(1.0f, width / kIllustrationWidth);
    LeftColumnLayout layout = fitted(left_column_layout(content_height, app.left_height), content_height,
                                     app.left_height, ImGui::GetStyle().ItemSpacing.y, scale);
    space(layout.space_above);
    float offset = std::max(0.0f, (width - kIllustrationWidth * scale) * 0.5f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
    connection_illustration(status.colour, status.step, layout.picture_height, scale);
    space(6);
    ImGui::BeginGroup();
    steps_card(app, status, job, state);
    ImGui::EndGroup();
    app.left_height = ImGui::GetItemRectSize().y;
    ImGui::EndGroup();
}

void connection_status(ImVec2 spacing, ToolApp& app, const WatchState& state, ImVec2 min, ImVec2 max) {
    SpacingScope card_spacing(ImVec2(spacing.x, 0.0f));
    float content_height = (max.y - min.y) - 36.0f;
    ConnectionStatus status = connection_status_of(state);
    std::optional<JobSummary> job;
    if (is_running(app.child)) job = job_summary_of(job_excerpt(app.log));
    FramedArea card(card_frame(), content_height);
    left_column(content_height, app, status, job, state);
}

}  // namespace

void install_page(ToolApp& app) {
    WatchState state = copy_of(app.watch);
    std::optional<DeviceMatch> match = identify_device(app.devices, state);
    if (match && match->device_index && *match->device_index != app.selected) {
        app.selected = *match->device_index;
        store(app.index, IndexSlot{index_state::NotLoaded{}, app.selected_device().id});
        scan_local_builds(app);
    }
    bool ready = is_ready(match);
    bool running = is_running(app.child);
    // The periodic rescan only happens on frames that are drawn, and an idle
    // connected page draws none; the end of a job (whose waiter asks for a
    // frame) rescans as well.
    bool job_ended = app.job_was_running && !running;
    app.job_was_running = running;
    bool periodic = periodic_rescan_due(ImGui::GetTime(), running, app.rescanned_period);
    if (job_ended || periodic) scan_local_builds(app);

    ImVec2 origin = ImGui::GetCursorScreenPos();
    ImVec2 avail = ImGui::GetContentRegionAvail();
    ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    InstallColumns cols = install_columns(origin.x, avail.x);
    float bottom = origin.y + avail.y;

    ImVec2 left_min(cols.left_min, origin.y), left_max(cols.left_max, bottom);
    begin_area("##left", left_min, left_max);
    connection_status(spacing, app, state, left_min, left_max);
    end_area();

    ImVec2 right_min(cols.right_min, origin.y), right_max(cols.right_max, bottom);
    begin_area("##right", right_min, right_max);
    install_right_column(spacing, right_min, right_max, app, ready);
    end_area();

    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(at_least_1(avail.x), at_least_1(avail.y)));
}

}  // namespace velmo::gui
