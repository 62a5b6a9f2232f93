#pragma once
// The devices page's content as plain values: the cards built from copies
// of the catalogue, the community list and the server catalogue; brands,
// chips and filters. Nothing here draws or takes a lock, so every rule can
// be checked without a window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/pages/app.h"
#include "records/catalog.h"
#include "records/community.h"
#include "records/device.h"

namespace velmo::gui {

inline constexpr const char* kReadyStatus = "Sẵn sàng tải";
inline constexpr const char* kInDevelopment = "Đang phát triển";
inline constexpr const char* kAllBrands = "Tất cả";
inline constexpr const char* kOtherBrands = "Khác";

// What one frame's cards are built from.
struct CardSources {
    const std::vector<Device>& devices;
    const std::vector<Community>& community;
    const Catalog& catalog;
    std::optional<std::string> server_root;  // none when the server address is unusable
    std::string ready_id;                    // the one device ready to download, or empty
};

// Catalogue devices in catalogue order, then community entries in list
// order, both touched up by the server catalogue; then the devices only the
// server names, by name.
std::vector<DeviceCard> build_cards(const CardSources& sources);

// The card's texts as they are shown and searched: composed, and those
// shown on one line (name, SoC, status, code line, systems, versions) with
// control characters as spaces, so a card keeps one line per field.
void tidy_card(DeviceCard& card);

// The server root for pictures, when the address rules accept `server`.
std::optional<std::string> picture_root(const std::string& server);
// Whether the selected device's loaded index holds a build. The slot names
// the device its state belongs to, so an index of another device never
// makes this one ready.
bool index_ready_for(const IndexSlot& index, const std::string& selected_id);

// The search text as it is matched: trimmed, composed, lower-cased.
std::string search_query(std::string_view search);
// The brand shown for a device name (the first word, with a few known
// model lines folded into their maker).
std::string brand_display_name(const std::string& name);

// Cards per brand, in first-seen order.
struct BrandCounts {
    std::vector<std::pair<std::string, uint64_t>> first_seen;
    std::unordered_map<std::string, uint64_t> count;
    uint64_t of(const std::string& brand) const;
};

struct BrandChip {
    std::string label;  // "Tất cả", a brand, or "Khác"
    std::string brand;  // what the filter becomes: empty, the brand, "Khác"
    uint64_t count = 0;
    std::string text() const;  // "{label} {count}"
};

// One frame of the page, short of drawing.
struct PageModel {
    std::vector<std::string> brands;  // one per card
    BrandCounts counts;
    std::vector<BrandChip> chips;
    std::vector<std::size_t> shown;  // indices of the cards that pass the filters
};

BrandCounts count_brands(const std::vector<std::string>& brands);
std::vector<BrandChip> brand_chips(const BrandCounts& counts, std::size_t total);
bool passes_filters(const DeviceCard& card, const std::string& brand, const BrandCounts& counts,
                    const std::string& brand_filter, const std::string& query);
PageModel page_model(const std::vector<DeviceCard>& cards, const std::string& brand_filter,
                     const std::string& search);

}  // namespace velmo::gui
