/*
 * Draws the install page's right column and picks the actions of its build rows.
 * install_right_column splits a fixed-height top row between the builds card and the options card,
 * then gives the log card the rest of the column. The builds card works from one copy of the build
 * index. It starts a fetch when nothing is loaded and a server is set, and lists the local folders
 * that no server profile claims. Below them it shows the server's rows, or a loading, empty or
 * failed message. Each row pairs an info part with one action button, which build_actions measures
 * before drawing. The server list's height comes from the previous frame's content, kept in ImGui
 * state storage.
 */
#include "gui/pages/builds_card.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "gui/jobs/runner.h"
#include "gui/pages/app_jobs.h"
#include "gui/pages/erase_dialog.h"
#include "gui/pages/log_panel.h"
#include "gui/pages/options_card.h"
#include "gui/toolkit/page_layout.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/unicode_text.h"
#include "gui/toolkit/widgets.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/time.h"
#include "records/build_server.h"

namespace velmo::gui {

namespace {

// Height shared by the builds area, the options area and the Dummy that reserves the row below
// them.
constexpr float kTopRowHeight = 236.0f;
// Minimum height handed to both the builds card and the options card.
constexpr float kCardMinHeight = 200.0f;
// What a row says of a folder a pull left unfinished: a local row in place
// of "Có sẵn trên máy này", a server row after its date and size.
constexpr const char* kUnfinishedLocal = "Chưa tải xong";
constexpr const char* kUnfinishedServer = " · chưa tải xong";

// Padding, fill and rounding of one build row's frame.
FrameStyle row_frame() {
    FrameStyle s;
    s.left = s.right = 12;
    s.top = s.bottom = 8;
    s.fill = PANEL_FILL;
    s.radius = 12;
    return s;
}

// Compares path components from the last one backwards, so "a/b/c" ends with "b/c" but not with
// "x/b/c". A tail with more components than the path is never a match.
bool path_ends_with(const std::string& path, const std::string& tail) {
    const std::vector<std::string> p = path_components(path), t = path_components(tail);
    if (t.size() > p.size()) return false;
    return std::equal(t.rbegin(), t.rend(), p.rbegin());
}

// A row: the info part on the left, `info` given its width, the action at
// the right edge, centred on the row's height.
void build_row(const std::function<void(float)>& info, const ButtonLook& action,
               const std::function<void()>& draw_action) {
    // The frame opened here surrounds everything drawn until the function returns, both the info
    // group and the action button.
    FramedArea f(row_frame());
    ImVec2 top = ImGui::GetCursorScreenPos();
    float width = avail_width();
    ImVec2 bs = button_size(action);
    // The info part gets the row width less the button and an 8-point gap. A row 300 wide with an
    // 80-wide button gives 212. The floor of 1 keeps the width positive when the button takes the
    // whole row.
    const float info_width = std::max(1.0f, width - bs.x - 8);
    ImGui::BeginGroup();
    // Clips the info part to its width so long text cannot run under the button. The 1e5 height
    // leaves it unclipped vertically.
    ImGui::PushClipRect(top, ImVec2(top.x + info_width, top.y + 1e5f), true);
    info(info_width);
    ImGui::PopClipRect();
    ImGui::EndGroup();
    // EndGroup makes the group one item, so this is the height the info lines actually took.
    float info_h = ImGui::GetItemRectSize().y;
    float row_h = std::max(info_h, bs.y);
    // Puts the button at the right edge and centres it vertically. A 50-high row with a 30-high
    // button puts it 10 points down.
    ImGui::SetCursorScreenPos(ImVec2(top.x + width - bs.x, top.y + (row_h - bs.y) * 0.5f));
    draw_action();
}

// One row's button: its look (measured by build_row before drawing), whether it is clickable, and
// what a click runs.
struct Action {
    ButtonLook look;
    bool enabled;
    std::function<void()> run;
};

// The action button of one build folder: what it looks like and does; the
// row measures it before it is added. A folder a pull left unfinished is
// neither booted nor installed.
Action build_actions(ToolApp& app, bool enabled, const LocalBuild& build) {
    const std::string& folder = build.path;
    std::string dir = decode_lossy(folder);
    // An unfinished pull disables the button whatever the caller passed.
    enabled = enabled && !build.unfinished;
    // In single-boot mode the button boots the folder's image. It is enabled only when an image
    // was found, so the empty path is never run.
    if (app.singleboot) {
        const std::optional<std::string>& image = local_boot_image(app, folder);
        std::string path = image ? decode_lossy(*image) : std::string();
        return Action{primary_button("Khởi động"), enabled && image.has_value(),
                      [&app, path] { run_tool(app, {"boot", "--image", path}, std::nullopt); }};
    }
    // In multi-boot mode a click only records a pending install for the folder; otherwise it runs
    // the install at once, with --skip-root.
    return Action{primary_button("Cài"), enabled, [&app, dir] {
                      if (app.multiboot)
                          app.pending_install = pending_install_for(app, dir);
                      else
                          run_tool(app, {"install", "--from", dir, "--skip-root"}, std::nullopt);
                  }};
}

// add_button answers true on the frame the button is clicked, and only then does the action run.
void add_action(const Action& a, const char* id) {
    if (add_button(a.look, a.enabled, id)) a.run();
}

// Texts from outside (folder names, the server's index, version.txt) on
// one line each, cut with "…" at the row's info width.
void local_build_line(ToolApp& app, const LocalBuild& b, float width) {
    const std::string title = one_line(b.title);
    const std::string chip_text = one_line(local_chip(app, b.path));
    // share_width divides the row between the title and the chip according to their natural
    // widths. The 18 points are the chip's padding, and at_least_1 keeps each part at least 1
    // wide.
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    std::vector<float> w = share_width(
        {text_size(title, Face::Semibold, kBody).x, text_size(chip_text, Face::Semibold, kSmall).x + 18.0f}, width, gap);
    label_line(title, TEXT_PRIMARY, Face::Semibold, kBody, at_least_1(w[0]));
    ImGui::SameLine(0, gap);
    chip(chip_text, SUCCESS, at_least_1(w[1]));
}

void local_build_row(ToolApp& app, const LocalBuild& b, bool enabled) {
    // Built before the row so build_row can measure the button's look.
    Action action = build_actions(app, enabled, b);
    build_row(
        [&](float width) {
            local_build_line(app, b, width);
            if (b.unfinished)
                label_line(kUnfinishedLocal, WARNING, Face::Regular, kSmall, width);
            else
                label_line("Có sẵn trên máy này", SUCCESS, Face::Regular, kSmall, width);
        },
        action.look, [&] { add_action(action, "##action"); });
}

void server_build_row(ToolApp& app, const Device& device, const Build& build, bool enabled) {
    // The local folder whose path ends with this build's profile, if one exists.
    auto folder = downloaded_folder(app.local_builds, build.profile);
    // A folder a pull left unfinished is downloaded again, as if it were
    // not there.
    bool whole = folder && !folder->unfinished;
    // A complete folder gets the same boot or install action as a local row; otherwise the button
    // downloads the profile with "pull --os".
    Action action = whole ? build_actions(app, enabled, *folder)
                          : Action{primary_button("Tải về"), enabled, [&app, profile = build.profile] {
                                       run_tool(app, {"pull", "--os", profile}, std::nullopt);
                                   }};
    // Second line: the build date and total size, with the unfinished marker added when the
    // matching folder is incomplete.
    std::string line = one_line(build.date) + " · " + size_text(build.files);
    if (folder && !whole) line += kUnfinishedServer;
    build_row(
        [&](float width) {
            label_line(one_line(build_display_name(device, build)), TEXT_PRIMARY, Face::Semibold, kBody, width);
            label_line(line, TEXT_SECONDARY, Face::Regular, kSmall, width);
        },
        action.look, [&] { add_action(action, "##action"); });
}

void loading_row() {
    ImGui::BeginGroup();
    spinner();
    ImGui::SameLine();
    label("Đang tải danh sách…", TEXT_SECONDARY);
    ImGui::EndGroup();
}

// The server's builds in a scroll area as tall as its rows (measured on the
// previous frame) and no taller than the room left.
void server_build_rows(ToolApp& app, const Device& device, const std::vector<Build>& builds, bool enabled) {
    // The stored height is keyed by an ID in the current window, so it persists from frame to
    // frame.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    ImGuiID key = ImGui::GetID("##server_builds_height");
    float room = ImGui::GetContentRegionAvail().y - 4.0f;
    // The first frame has nothing stored and takes all the room. Later frames take last frame's
    // content height, capped by the room: with 300 of room and 120 of content, the area is 120
    // high.
    float height = std::min(storage->GetFloat(key, room), room);
    ImGui::BeginChild("##server_builds", ImVec2(avail_width(), at_least_1(height)), false,
                      ImGuiWindowFlags_NoBackground);
    for (std::size_t i = 0; i < builds.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        server_build_row(app, device, builds[i], enabled);
        ImGui::PopID();
    }
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // Measured while the child window is still current, before EndChild, from the child's start to
    // its furthest cursor.
    float content = w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y;
    ImGui::EndChild();
    // Saved for the next frame, which sizes the area to it.
    storage->SetFloat(key, content);
}

void builds_card(float min_height, const std::string& title, const std::string& description, ToolApp& app, bool ready,
                 bool running, const Device& device) {
    CardContent content(min_height, title, description);

    // A copy, so every branch below sees the same state even if the index changes during the
    // frame.
    IndexState state = copy_of(app.index).state;
    // A fetch starts only while nothing is loaded and the server setting is not blank.
    if (std::holds_alternative<index_state::NotLoaded>(state) && !trim(app.server).empty()) start_index_fetch(app);

    // Until the index is loaded no profiles are known, so local_rows keeps every local folder.
    std::vector<std::string> profiles;
    if (const auto* loaded = std::get_if<index_state::Loaded>(&state))
        for (const Build& b : loaded->builds) profiles.push_back(b.profile);
    std::vector<LocalBuild> locals = local_rows(app.local_builds, profiles);
    // Row buttons work only when the phone is ready and no child process is running.
    bool enabled = ready && !running;
    for (std::size_t i = 0; i < locals.size(); ++i) {
        // The index and "local" make each local row's "##action" button a distinct ID.
        ImGui::PushID(static_cast<int>(i));
        ImGui::PushID("local");
        local_build_row(app, locals[i], enabled);
        ImGui::PopID();
        ImGui::PopID();
    }

    if (std::holds_alternative<index_state::NotLoaded>(state)) {
        // With no server configured, the hint appears only when no local folder is shown either.
        if (locals.empty()) label_wrapped("Chưa cấu hình máy chủ bản dựng.", TEXT_SECONDARY);
    } else if (std::holds_alternative<index_state::Loading>(state)) {
        loading_row();
    } else if (const auto* loaded = std::get_if<index_state::Loaded>(&state)) {
        // An empty list still passes through server_build_rows, which then stores a content height
        // for no rows.
        if (loaded->builds.empty()) label_wrapped("Máy chủ chưa có bản dựng cho máy này.", TEXT_SECONDARY);
        server_build_rows(app, device, loaded->builds, enabled);
    } else if (const auto* failed = std::get_if<index_state::Failed>(&state)) {
        label_wrapped(failed->text, DANGER, Face::Regular, kSmall);
        // Retries the fetch; the failure text stays until the next state arrives.
        if (add_button(secondary_button(), true, "##retry")) start_index_fetch(app);
    }
}

void builds_section(ToolApp& app, bool ready) {
    bool running = is_running(app.child);
    Device device = app.selected_device();
    FramedArea card(card_frame());
    builds_card(kCardMinHeight, "Bản dựng", "", app, ready, running, device);
}

void options_section(ToolApp& app) {
    FramedArea card(card_frame());
    options_card(kCardMinHeight, "Tuỳ chọn", "", app);
}

}  // namespace

// A folder is claimed when its decoded path contains any profile as a substring, so profile "foo"
// also claims "/x/foo-1". Only unclaimed folders are kept, in their input order.
std::vector<LocalBuild> local_rows(const std::vector<LocalBuild>& builds, const std::vector<std::string>& profiles) {
    std::vector<LocalBuild> out;
    for (const LocalBuild& b : builds) {
        std::string path = decode_lossy(b.path);
        bool claimed = std::any_of(profiles.begin(), profiles.end(),
                                   [&](const std::string& p) { return path.find(p) != std::string::npos; });
        if (!claimed) out.push_back(b);
    }
    return out;
}

// Returns the first folder in the list whose path ends with the profile; later matches are
// ignored.
std::optional<LocalBuild> downloaded_folder(const std::vector<LocalBuild>& builds, const std::string& profile) {
    for (const LocalBuild& b : builds)
        if (path_ends_with(b.path, profile)) return b;
    return std::nullopt;
}

std::string size_text(const std::vector<FileEntry>& files) {
    // Decimal gigabytes with one decimal: 1 500 000 000 bytes gives "1.5 GB".
    return fmt::format("{:.1f} GB", total_size(files) / 1'000'000'000.0);
}

std::string build_display_name(const Device& device, const Build& build) {
    return os_display_name(device, build.os).value_or(build.os);
}

std::string local_build_chip(const std::string& folder) {
    std::optional<std::string> version;
    // version.txt is reduced to one trimmed line; a file that is empty after trimming counts as no
    // version.
    if (auto text = read_text_file(join_path(folder, "version.txt"))) {
        std::string v(trim(one_line(*text)));
        if (!v.empty()) version = std::move(v);
    }
    std::optional<std::string> date;
    // The date is the modification time of the first of these files that exists, in this order.
    for (const char* name : {"package.manifest.json", "boot/boot.img", "boot.img"}) {
        struct stat st {};
        if (::stat(join_path(folder, name).c_str(), &st) != 0) continue;
        date = utc_date_text(modified_time(st).seconds);
        break;
    }
    // Combines whichever of version and date are known, falling back to a fixed text when neither
    // is.
    if (version && date) return "v" + *version + " · " + *date;
    if (date) return "bản " + *date;
    if (version) return "v" + *version;
    return "chưa rõ phiên bản";
}

void install_right_column(ImVec2 spacing, ImVec2 min, ImVec2 max, ToolApp& app, bool ready) {
    // Keeps the horizontal spacing but removes vertical spacing between the areas.
    SpacingScope column(ImVec2(spacing.x, 0.0f));
    ImVec2 a = ImGui::GetCursorScreenPos();
    float w = max.x - min.x;
    // The builds area takes 60% of the width after a 16-point gap. With w = 1016 it is 600 wide,
    // and the options area starts 616 in and takes the remaining 400.
    float builds_right = a.x + 0.6f * (w - 16.0f);
    begin_area("##builds", a, ImVec2(builds_right, a.y + kTopRowHeight));
    builds_section(app, ready);
    end_area();
    begin_area("##options", ImVec2(builds_right + 16.0f, a.y), ImVec2(a.x + w, a.y + kTopRowHeight));
    options_section(app);
    end_area();
    // Moves back to the row's top and reserves its full height with a Dummy, so the log card
    // starts below both areas.
    ImGui::SetCursorScreenPos(a);
    ImGui::Dummy(ImVec2(at_least_1(w), kTopRowHeight));
    space(16);
    // The log card fills the rest of the column, but never below 100.
    float log_height = std::max(max.y - ImGui::GetCursorScreenPos().y - 36.0f, 100.0f);
    FramedArea card(card_frame());
    log_panel(app, log_height);
}

}  // namespace velmo::gui
