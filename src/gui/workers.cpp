/*
 * Lays a server's device information over a card, field by field, while the start, watch and fetch
 * entry points do no work and `request_device_info` answers `Unavailable` for every card.
 */
#include "gui/workers.h"

// Placeholder bodies; the workers come next.

namespace velmo::gui {

void start_catalog_fetch(ToolApp&, const std::string&) {}
void start_device_watcher(ToolApp&) {}
void watch_devices(ChildSlot, WatchSlot, UiContext) {}
void fetch_catalog(std::string, std::string, CatalogSlot) {}
void start_index_fetch(ToolApp&) {}
void fetch_index(std::string, std::string, IndexSlotPtr, UiContext) {}
InfoState request_device_info(ToolApp&, DeviceCard&) { return info_state::Unavailable{}; }

void merge_info(DeviceCard& card, const DeviceInfo& info) {
    // A card in the SUCCESS colour keeps its own status, and an empty server status never clears
    // one.
    if (!info.status.empty() && !(card.status_colour == SUCCESS)) card.status = info.status;
    // Each list replaces the card's only when it has entries, so an empty answer leaves what the
    // card already shows.
    if (!info.features.empty()) card.features = info.features;
    if (!info.issues.empty()) card.issues = info.issues;
    if (!info.versions.empty()) card.versions = info.versions;
}
void fetch_device_info(std::string, std::string, InfoSlot, UiContext) {}

}  // namespace velmo::gui
