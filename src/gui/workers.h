#pragma once
// The window's background work: the device watcher, the server catalogue,
// the build index and the device information. Each reports through its slot.
// A worker does its tool runs, requests and parsing before it takes its
// slot's lock, and holds no other lock meanwhile.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "gui/app.h"
#include "platform/result.h"

namespace velmo::gui {

// Started by new_app on detached threads.
void start_catalog_fetch(ToolApp& app, const std::string& cache_path);
void start_device_watcher(ToolApp& app);
// Every frame: starts the watcher again when the system refused its thread.
void retry_device_watcher(ToolApp& app);

// The bodies of those threads.
void watch_devices(ChildSlot child, WatchSlot watch, UiContext ui);
void fetch_catalog(std::string server, std::string cache_path, CatalogSlot catalog);

// UI thread: puts `Loading` into the index slot and fetches on a new thread.
void start_index_fetch(ToolApp& app);
// Stores its result only while the slot still belongs to `id`.
void fetch_index(std::string server, std::string id, IndexSlotPtr slot, UiContext ui);

// UI thread: the device's information state (the first ask starts its one
// fetch); a loaded state is merged into `card`.
InfoState request_device_info(ToolApp& app, DeviceCard& card);
void fetch_device_info(std::string server, std::string id, InfoSlot slot, UiContext ui);
// The server's information over a card: its status unless the card shows
// a device ready to download, and each of its non-empty lists.
void merge_info(DeviceCard& card, const DeviceInfo& info);

// --- The watcher, one poll at a time ------------------------------------------

// What the watcher remembers between polls, so a phone that stays is not
// asked again: the last phone built from adb, the last fastboot serial and
// its product.
struct WatchMemory {
    std::optional<DetectedDevice> adb;
    std::optional<std::pair<std::string, std::string>> fastboot;
};

inline constexpr std::chrono::nanoseconds kWatchInterval = std::chrono::milliseconds(1500);

// One poll: asks adb (and fastboot when adb shows nothing) unless a child
// runs, and publishes what it saw when that differs from the slot's state.
// Answers whether it published.
bool watch_poll(WatchMemory& memory, const ChildSlot& child, const WatchSlot& watch, const UiContext& ui);

// The pause between polls; tests pass their own.
using WatchPause = std::function<void(std::chrono::nanoseconds)>;
void watch_devices(ChildSlot child, WatchSlot watch, UiContext ui, const WatchPause& pause);

// The bootloader rule: unlocked tests first, so "1" with "orange" is Unlocked.
BootloaderState bootloader_state(const std::string& flash_locked, const std::string& verified_boot);

// --- Threads ---------------------------------------------------------------------

// Runs `body` on its own detached thread; when the system refuses one, its
// error as "{} (os error {})".
Result<void> start_detached(std::function<void()> body);
// Tests: replaces how threads are started (an empty function restores the
// real one).
using ThreadStarter = std::function<Result<void>(std::function<void()>& body)>;
void set_thread_starter(ThreadStarter starter);

}  // namespace velmo::gui
