#pragma once
// The window's background work: the device watcher, the server catalogue,
// the build index and the device information. Each reports through its slot.
#include <string>

#include "gui/app.h"

namespace velmo::gui {

// Started by new_app on detached threads.
void start_catalog_fetch(ToolApp& app, const std::string& cache_path);
void start_device_watcher(ToolApp& app);

// The bodies of those threads.
void watch_devices(ChildSlot child, WatchSlot watch, UiContext ui);
void fetch_catalog(std::string server, std::string cache_path, CatalogSlot catalog);

// UI thread: puts `Loading` into the index slot and fetches on a new thread.
void start_index_fetch(ToolApp& app);
void fetch_index(std::string server, std::string id, IndexSlotPtr slot, UiContext ui);

// UI thread: the device's information state (the first ask starts its one
// fetch); a loaded state is merged into `card`.
InfoState request_device_info(ToolApp& app, DeviceCard& card);
void fetch_device_info(std::string server, std::string id, InfoSlot slot, UiContext ui);
// The server's information over a card: its status unless the card shows
// a device ready to download, and each of its non-empty lists.
void merge_info(DeviceCard& card, const DeviceInfo& info);

}  // namespace velmo::gui
