/*
 * Draws the devices page each frame from cards cached in `DevicesPageState`: `page_cards` rebuilds
 * them when the stored catalogue or the ready device changes, then merges each own device's loaded
 * information once. `page_model_of` works out the brand chips and the passing cards again only
 * after a rebuild, a merge, or a change of filter or search. `page_cards` must run before
 * `page_model_of`, since it is what clears `modelled`. Clicking a chip sets `app.brand_filter`,
 * and clicking a card's "Phần cứng" copies that card into `app.detail`.
 */
#include "gui/pages/devices_page.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <imgui.h>

#include "gui/jobs/workers.h"
#include "gui/pages/app_jobs.h"
#include "gui/pages/device_cards.h"
#include "gui/toolkit/right_edge.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/widgets.h"

namespace velmo::gui {

namespace {

// Must agree with `grid_cell_width`, which divides the width into four cells (the 0.25) with three
// gaps of `kGap`.
constexpr int kPerRow = 4;
constexpr float kGap = 16.0f;
constexpr float kCardMargin = 14.0f;

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// The id of the device that is ready to download, read under the lock.
std::string ready_id(ToolApp& app) {
    // The id is compared under the index mutex, so the check sees one state of the slot; an empty
    // result means no device is ready.
    const std::string& selected = app.selected_device().id;
    std::lock_guard<std::mutex> lock(app.index->mutex);
    return index_ready_for(app.index->value, selected) ? selected : std::string();
}

// Created on first use and kept in `app`, so the cache outlives the frame.
DevicesPageState& page_state(ToolApp& app) {
    if (!app.devices_page) app.devices_page = std::make_shared<DevicesPageState>();
    return *app.devices_page;
}

// The cards, with the server's information merged into those of the
// program's own catalogue; built again only when what they come from
// changed. Every frame still asks for each own device's information, so
// its one fetch starts and its result shows once it is in.
std::vector<DeviceCard>& page_cards(ToolApp& app, DevicesPageState& st) {
    // A rebuild is forced on the first frame and whenever the ready device differs from the one
    // the cards were built with, e.g. "" becoming an id once its index loads.
    std::string ready = ready_id(app);
    bool rebuild = !st.built || ready != st.ready_id;
    // A newer catalogue copy from the slot replaces the cached one and also forces a rebuild.
    if (auto catalog = copy_if_stored_since(app.catalog, st.catalog_seen)) {
        st.catalog = std::move(*catalog);
        rebuild = true;
    }
    if (rebuild) {
        CardSources sources{app.devices, app.community, st.catalog, picture_root(app.server), ready};
        st.cards = build_cards(sources);
        // Only cards whose id is in `app.devices` go into `own`; community and server-only cards
        // never request device information.
        std::unordered_set<std::string> own;
        for (const Device& d : app.devices) own.insert(d.id);
        st.own.clear();
        for (std::size_t i = 0; i < st.cards.size(); ++i)
            if (own.count(st.cards[i].id)) st.own.push_back(i);
        // Freshly built cards carry none of the merged information, so every own card is marked
        // unmerged and is merged again once its information is loaded.
        st.merged.assign(st.own.size(), false);
        st.ready_id = ready;
        st.built = true;
        // The cached model indexes the old cards and must be worked out again.
        st.modelled = false;
        ++st.builds;
    }
    for (std::size_t k = 0; k < st.own.size(); ++k) {
        DeviceCard& card = st.cards[st.own[k]];
        // Asked every frame, merged or not, as the comment above requires; only the first loaded
        // result per build is merged.
        InfoState state = request_device_info(app.server, card.id, app.infos, app.ui);
        const auto* loaded = std::get_if<info_state::Loaded>(&state);
        if (!loaded || st.merged[k]) continue;
        merge_info(card, loaded->info);
        st.merged[k] = true;
        // The merge changes a card's texts, so the chips and the passing cards are worked out
        // again.
        st.modelled = false;
    }
    return st.cards;
}

const PageModel& page_model_of(ToolApp& app, DevicesPageState& st) {
    // Recomputed on invalidation or when the filter or search text differs from what the model was
    // built with; otherwise the same cached model is returned.
    if (!st.modelled || st.model_filter != app.brand_filter || st.model_search != app.search) {
        st.model = page_model(st.cards, app.brand_filter, app.search);
        st.model_filter = app.brand_filter;
        st.model_search = app.search;
        st.modelled = true;
    }
    return st.model;
}

ButtonLook chip_look(const BrandChip& chip, bool chosen) {
    ButtonLook b;
    b.text = chip.text();
    b.face = Face::Semibold;
    b.size = kSmall;
    // A radius far beyond the 28-point height rounds both ends fully.
    b.radius = 255;
    b.min_height = 28;
    b.outline = true;
    b.text_colour = chosen ? WHITE : TEXT_PRIMARY;
    b.fill = chosen ? ACCENT : WHITE;
    b.hover_fill = chosen ? ACCENT : PANEL_FILL;
    return b;
}

// Chips flow left to right and wrap: a chip joins the line only if it ends before the right edge.
// Example: right edge 800, previous chip ending at 700, next chip 100 wide: 706 + 100 > 800, so it
// starts a new line.
void brand_chip_row(ToolApp& app, const std::vector<BrandChip>& chips) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    const float right = ImGui::GetCursorScreenPos().x + avail_width();
    const float padding = ImGui::GetStyle().FramePadding.x;
    std::optional<std::string> chosen_now;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        const BrandChip& chip = chips[i];
        ButtonLook look = chip_look(chip, chip.brand == app.brand_filter);
        float w = text_size(look.text, look.face, look.size).x + padding * 2;
        if (i > 0) {
            // The +6 matches the horizontal item spacing pushed above.
            float next = ImGui::GetItemRectMax().x + 6;
            if (next + w <= right) ImGui::SameLine();
        }
        // Every chip's button has the same label "brand", so the index keeps their ids apart.
        ImGui::PushID(static_cast<int>(i));
        if (add_button(look, true, "brand")) chosen_now = chip.brand;
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    // Applied after the loop, so every chip of this frame is drawn with the same chosen state.
    if (chosen_now) app.brand_filter = *chosen_now;
}

// One card; answers whether its "Phần cứng" was clicked.
bool device_card(const DeviceCard& c, float cell, ImVec2 spacing) {
    const float inner = at_least_1(cell - 2 * kCardMargin);
    ImVec2 start = ImGui::GetCursorScreenPos();
    Frame frame(card_frame(kCardMargin), inner);
    RightEdge edge(start.x + kCardMargin + inner);
    // The grid pushes a spacing of (kGap, 0) between cards; the card restores the style's own
    // spacing for its inner lines. Popped at the end, after the button.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, spacing);

    ImGui::BeginGroup();
    picture_box(c.picture, 44, 60);
    ImGui::SameLine();
    ImGui::BeginGroup();
    label_ellipsis(c.name, TEXT_PRIMARY, Face::Semibold, kBody);
    if (!c.versions.empty()) {
        // A long version from the server shares the line with the code line.
        std::string version = "v" + c.versions.front().version;
        // The version and the code line share one line's width; each is cut with an ellipsis to
        // its share.
        std::vector<float> w = share_width({text_size(version, Face::Semibold, kSmall).x,
                                            text_size(c.code_line, Face::Regular, kSmall).x},
                                           avail_width(), spacing.x);
        label_ellipsis(version, SUCCESS, Face::Semibold, kSmall, at_least_1(w[0]));
        ImGui::SameLine();
        label_ellipsis(c.code_line, TEXT_SECONDARY, Face::Regular, kSmall, at_least_1(w[1]));
    } else {
        label_ellipsis(c.code_line, TEXT_SECONDARY, Face::Regular, kSmall);
    }
    space(2);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, spacing.y));
    std::vector<ChipText> chips;
    // The SoC chip appears only when the SoC is known; the status chip always does.
    if (!c.soc.empty()) chips.push_back({c.soc, ACCENT});
    chips.push_back({c.status, c.status_colour});
    chip_row(chips, 4);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::EndGroup();

    space(10);
    ButtonLook b;
    b.text = "Phần cứng";
    b.text_colour = ACCENT;
    b.fill = tint(ACCENT, 0.10f);
    b.hover_fill = tint(ACCENT, 0.16f);
    b.face = Face::Semibold;
    b.size = kSmall;
    b.radius = 10;
    b.min_height = 30;
    b.min_width = -1;
    bool clicked = add_button(b, true, "hardware");
    ImGui::PopStyleVar();
    return clicked;
}

// The passing cards in rows of four; the index of the card whose button
// was clicked. Rows out of sight take their height without being drawn:
// every row has the first row's height, as every card has the same lines.
std::optional<std::size_t> card_grid(const std::vector<DeviceCard>& cards, const std::vector<std::size_t>& shown) {
    // Taken before the grid's own spacing is pushed, so cards get the style's spacing back.
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    const float cell = grid_cell_width(ImGui::GetContentRegionAvail().x);
    std::optional<std::size_t> clicked;
    std::optional<float> row_height;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kGap, 0));
    for (std::size_t first = 0; first < shown.size(); first += kPerRow) {
        // The last row may be short; `n` is at least 1, since `first` < `shown.size()`.
        std::size_t n = std::min<std::size_t>(kPerRow, shown.size() - first);
        // Example: cell 200, three cards: 3 × 200 + 2 × 16 = 632.
        float row_width = cell * static_cast<float>(n) + kGap * static_cast<float>(n - 1);
        ImVec2 at = ImGui::GetCursorScreenPos();
        // The first row is always drawn, to measure its height; later rows out of sight become a
        // dummy of the same size, so the scroll extent stays right.
        if (row_height && !ImGui::IsRectVisible(at, add(at, ImVec2(row_width, *row_height)))) {
            ImGui::Dummy(ImVec2(at_least_1(row_width), at_least_1(*row_height)));
        } else {
            ImGui::BeginGroup();
            for (std::size_t k = 0; k < n; ++k) {
                if (k > 0) ImGui::SameLine();
                std::size_t index = shown[first + k];
                ImGui::PushID(static_cast<int>(index));
                // If more than one card reports a click, the later one in the grid wins.
                if (device_card(cards[index], cell, spacing)) clicked = index;
                ImGui::PopID();
            }
            ImGui::EndGroup();
            if (!row_height) row_height = ImGui::GetItemRectSize().y;
        }
        // Rows are separated here, as the vertical item spacing is zero inside the grid.
        space(kGap);
    }
    ImGui::PopStyleVar();
    return clicked;
}

}  // namespace

// Example: 1000 points give floor((1000 − 48) × 0.25) = 238; very narrow areas still give at least
// 1.
float grid_cell_width(float available) { return at_least_1(std::floor((available - 3 * kGap) * 0.25f)); }

void devices_page(ToolApp& app) {
    DevicesPageState& st = page_state(app);
    const std::vector<DeviceCard>& cards = page_cards(app, st);
    // The chips are drawn from the model as it stands; the second call below sees a filter changed
    // by a click in this same frame.
    brand_chip_row(app, page_model_of(app, st).chips);
    // A chip chosen now filters this very frame.
    const PageModel& model = page_model_of(app, st);
    space(16);
    // An empty result shows a message instead of an empty grid.
    if (model.shown.empty()) {
        label("Không có máy nào khớp.", TEXT_SECONDARY);
        return;
    }
    // The card is copied, so the details window keeps it even if the cards are rebuilt.
    if (auto clicked = card_grid(cards, model.shown)) app.detail = cards[*clicked];
}

}  // namespace velmo::gui
