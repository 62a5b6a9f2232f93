/*
 * Turns three device sources into one ordered list of display cards and filters that list for the
 * page. build_cards puts the catalogue devices first, then the community entries, and merges any
 * server catalog entry with the same id into those cards. It then appends catalog entries with no
 * card yet, sorted by shown name. tidy_card flattens each card's text fields into one-line or
 * wrapped form. page_model derives a brand for each card and counts the brands into chips. It
 * returns the indices of the cards that pass the brand filter and the search.
 */
#include "gui/pages/device_cards.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/server/server_client.h"
#include "gui/toolkit/unicode_text.h"
#include "gui/toolkit/widgets.h"
#include "platform/text.h"
#include "records/photos.h"
#include "records/sort_orders.h"

namespace velmo::gui {

namespace {

// Only the device named ready gets the ready status in SUCCESS. Every other device shows its own
// status, or the in-development text when that is empty, in WARNING.
DeviceCard catalogue_card(const Device& d, bool ready) {
    DeviceCard c;
    c.picture = picture_source(d);
    c.id = d.id;
    c.name = d.name;
    c.soc = d.soc;
    if (ready) {
        c.status = kReadyStatus;
        c.status_colour = SUCCESS;
    } else {
        c.status = d.status.empty() ? kInDevelopment : d.status;
        c.status_colour = WARNING;
    }
    c.code_line = fmt::format("Mã máy: {}", d.id);
    // Each system key is shown by the device's display name for it, or by the key itself when none
    // exists.
    for (const std::string& os : d.os) c.systems.push_back(os_display_name(d, os).value_or(os));
    c.features = d.features;
    c.issues = d.issues;
    c.versions = d.versions;
    return c;
}

DeviceCard community_card(const Community& e) {
    DeviceCard c;
    std::string photo = e.id + ".jpg";
    // The picture is the embedded "<id>.jpg" when one exists; otherwise the card keeps its default
    // picture.
    if (auto bytes = embedded_picture(photo)) c.picture = Picture{"bytes://" + photo, *bytes};
    c.id = e.id;
    c.name = e.name;
    c.soc = e.soc;
    c.status = kInDevelopment;
    c.status_colour = WARNING;
    c.code_line = fmt::format("Mã máy: {} · {} bản port", e.id, e.ports);
    return c;
}

// The server's picture: its root followed directly by the entry's path. An
// empty path names no picture (it would only fetch the root).
std::optional<Picture> server_picture(const std::optional<std::string>& root, const CatalogEntry& e) {
    if (!root || !e.image || e.image->empty()) return std::nullopt;
    return Picture{*root + url_path_encode(*e.image), {}};
}

// A card made from a catalog entry alone: its name falls back to the key, and it never has issues
// or versions.
DeviceCard server_card(const std::string& key, const CatalogEntry& e, const std::optional<std::string>& root) {
    DeviceCard c;
    c.picture = server_picture(root, e);
    c.id = key;
    c.name = e.name.empty() ? key : e.name;
    c.soc = e.soc;
    c.status = e.status.empty() ? kInDevelopment : e.status;
    c.status_colour = WARNING;
    c.code_line = fmt::format("Mã máy: {}", key);
    c.systems = e.systems;
    c.features = e.features;
    return c;
}

void apply_entry(DeviceCard& c, const CatalogEntry& e, const std::optional<std::string>& root) {
    // Catalog features and systems are used only when the card has neither, so a catalogue
    // device's own lists are kept.
    if (c.features.empty() && c.systems.empty()) {
        c.features = e.features;
        c.systems = e.systems;
    }
    // Only a custom entry overrides name, soc and picture, and each one only when the entry
    // provides it.
    if (!e.custom) return;
    if (!e.name.empty()) c.name = e.name;
    if (!e.soc.empty()) c.soc = e.soc;
    if (auto p = server_picture(root, e)) c.picture = std::move(p);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

std::vector<DeviceCard> build_cards(const CardSources& src) {
    std::vector<DeviceCard> cards;
    cards.reserve(src.devices.size() + src.community.size() + src.catalog.size());
    // An empty ready_id never marks a card ready, even for a device with an empty id.
    for (const Device& d : src.devices) cards.push_back(catalogue_card(d, !src.ready_id.empty() && d.id == src.ready_id));
    for (const Community& e : src.community) cards.push_back(community_card(e));
    std::unordered_set<std::string> known;
    // Records every id from the first two sources, so their catalog entries are not added a second
    // time below.
    for (DeviceCard& c : cards) {
        known.insert(c.id);
        auto it = src.catalog.find(c.id);
        if (it != src.catalog.end()) apply_entry(c, it->second, src.server_root);
        tidy_card(c);
    }
    if (src.catalog.empty()) return cards;
    // Pointers into the map, so the entries are sorted without being copied.
    std::vector<const std::pair<const std::string, CatalogEntry>*> extra;
    for (const auto& kv : src.catalog)
        if (!known.count(kv.first)) extra.push_back(&kv);
    // The map has no order: order by key first, so cards with equal names
    // still come out the same way on every run.
    std::sort(extra.begin(), extra.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::vector<DeviceCard> tail;
    tail.reserve(extra.size());
    for (auto* kv : extra) {
        tail.push_back(server_card(kv->first, kv->second, src.server_root));
        tidy_card(tail.back());  // before sorting: the order is by the names as shown
    }
    // Sorted through their positions: moving whole cards costs more.
    std::vector<DeviceCard*> order;
    order.reserve(tail.size());
    for (DeviceCard& c : tail) order.push_back(&c);
    stable_sort_by(order, [](const DeviceCard* a, const DeviceCard* b) { return cards_by_name(*a, *b); });
    // The cards are moved out of tail in sorted order, leaving tail's cards empty.
    for (DeviceCard* c : order) cards.push_back(std::move(*c));
    return cards;
}

void tidy_card(DeviceCard& c) {
    // Single-line fields are made one line; features, issues and version changes keep a wrapped
    // form.
    for (std::string* line : {&c.name, &c.soc, &c.status, &c.code_line}) make_one_line(*line);
    for (std::string& s : c.systems) make_one_line(s);
    for (std::string& s : c.features) make_wrapped_text(s);
    for (std::string& s : c.issues) make_wrapped_text(s);
    for (Version& v : c.versions) {
        make_one_line(v.version);
        make_one_line(v.date);
        for (std::string& s : v.changes) make_wrapped_text(s);
    }
}

std::optional<std::string> picture_root(const std::string& server) {
    auto root = server_root_url(server);
    if (!root) return std::nullopt;
    return *root;
}

bool index_ready_for(const IndexSlot& index, const std::string& selected_id) {
    auto* loaded = std::get_if<index_state::Loaded>(&index.state);
    // True only when the loaded index has builds and belongs to the selected device.
    return loaded && !loaded->builds.empty() && index.device == selected_id;
}

// Trimmed, NFC-normalised and lower-cased, to match against lower-cased names and socs.
std::string search_query(std::string_view search) { return to_lower(nfc(trim(search))); }

std::string brand_display_name(const std::string& name) {
    // The first word of the name, up to a space, '(' or '/' (the whole name when none occurs).
    // "Redmi Note 8" gives "redmi", shown as "Xiaomi".
    std::string word = name.substr(0, name.find_first_of(" (/"));
    std::string low = to_lower(trim(word));
    if (low == "mi" || low == "redmi" || low == "poco") return "Xiaomi";
    if (low == "galaxy") return "Samsung";
    if (low == "moto") return "Motorola";
    if (low == "bbk") return "BBK/EEBBK";
    if (low == "lg" || low == "zte" || low == "ayn" || low == "oppo" || low == "qemu") return to_upper(low);
    return upper_first(low);
}

uint64_t BrandCounts::of(const std::string& brand) const {
    auto it = count.find(brand);
    return it == count.end() ? 0 : it->second;
}

std::string BrandChip::text() const { return fmt::format("{} {}", label, count); }

BrandCounts count_brands(const std::vector<std::string>& brands) {
    BrandCounts out;
    for (const std::string& b : brands) {
        // first_seen keeps the order in which each brand first appears, and its counts are filled
        // in afterwards. Brands [A, B, A] give [(A, 2), (B, 1)].
        auto [it, fresh] = out.count.try_emplace(b, 0);
        ++it->second;
        if (fresh) out.first_seen.emplace_back(b, 0);
    }
    for (auto& [b, n] : out.first_seen) n = out.count[b];
    return out;
}

std::vector<BrandChip> brand_chips(const BrandCounts& counts, std::size_t total) {
    std::vector<BrandChip> chips;
    // The all-brands chip comes first, counting every card.
    chips.push_back(BrandChip{kAllBrands, "", total});
    std::vector<std::pair<std::string, uint64_t>> many;
    uint64_t singles = 0;
    for (const auto& bc : counts.first_seen) {
        // Every brand with exactly one card, nameless or not, adds to the single combined
        // other-brands chip.
        if (bc.second == 1)
            ++singles;
        // A nameless brand gets no chip of its own: it would read as a bare
        // count and choose the same filter as "Tất cả".
        else if (!bc.first.empty())
            many.push_back(bc);
    }
    // Brands with two or more cards are ordered by brands_by_count; the stable sort keeps
    // first-seen order among equals.
    stable_sort_by(many, brands_by_count);
    for (auto& [b, n] : many) chips.push_back(BrandChip{b, b, n});
    if (singles > 0) chips.push_back(BrandChip{kOtherBrands, kOtherBrands, singles});
    return chips;
}

bool passes_filters(const DeviceCard& card, const std::string& brand, const BrandCounts& counts,
                    const std::string& brand_filter, const std::string& query) {
    // A brand with two or more cards passes only its own chip's filter, and a brand with one card
    // only the other-brands filter. A nameless brand with several cards therefore shows only when
    // no brand is chosen.
    if (!brand_filter.empty()) {
        uint64_t n = counts.of(brand);
        bool ok = (n >= 2 && brand == brand_filter) || (n == 1 && brand_filter == kOtherBrands);
        if (!ok) return false;
    }
    if (!query.empty()) {
        // Name and soc are lower-cased before matching, but the id is matched as it is.
        return contains(to_lower(card.name), query) || contains(card.id, query) || contains(to_lower(card.soc), query);
    }
    return true;
}

PageModel page_model(const std::vector<DeviceCard>& cards, const std::string& brand_filter,
                     const std::string& search) {
    PageModel m;
    m.brands.reserve(cards.size());
    // m.brands is aligned with cards by index, which the filter loop below relies on.
    for (const DeviceCard& c : cards) m.brands.push_back(brand_display_name(c.name));
    m.counts = count_brands(m.brands);
    m.chips = brand_chips(m.counts, cards.size());
    std::string query = search_query(search);
    for (std::size_t i = 0; i < cards.size(); ++i)
        if (passes_filters(cards[i], m.brands[i], m.counts, brand_filter, query)) m.shown.push_back(i);
    return m;
}

}  // namespace velmo::gui
