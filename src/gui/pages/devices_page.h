#pragma once
// Every device the tool knows, as cards filtered by brand and search text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/pages/app.h"
#include "gui/pages/device_cards.h"

namespace velmo::gui {

// The page's cards between frames. They are built again only when the
// server catalogue or the device ready to download changes; a device's
// information is merged in once, on the first frame that finds it loaded;
// the chips and the passing cards are worked out again when the cards, the
// brand filter or the search change.
struct DevicesPageState {
    bool built = false;
    uint64_t catalog_seen = 0;  // the catalogue slot's store count
    Catalog catalog;
    std::string ready_id;
    std::vector<DeviceCard> cards;
    std::vector<std::size_t> own;  // cards of devices of the program's own catalogue
    std::vector<bool> merged;      // per `own`: its loaded information is in the card
    std::size_t builds = 0;        // how often the cards were built

    bool modelled = false;
    std::string model_filter, model_search;
    PageModel model;
};

void devices_page(ToolApp& app);
std::string brand_display_name(const std::string& name);

// The grid's cell width for an area `available` points wide: four cells
// and three gaps of 16.
float grid_cell_width(float available);

}  // namespace velmo::gui
