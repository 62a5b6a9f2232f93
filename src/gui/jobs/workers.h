#pragma once
// The window's background work: the device watcher, the server catalogue,
// the build index and the device information. Each reports through its slot.
// A worker does its tool runs, requests and parsing before it takes its
// slot's lock, and holds no other slot's lock meanwhile (the watcher holds
// the phone across each tool call; see the child slot).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gui/jobs/repaint.h"
#include "gui/jobs/slots.h"
#include "platform/result.h"

namespace velmo::gui {

class DeviceWatcher;

// Started on threads of their own. The catalogue fetch fails silently; the
// watcher is nothing when the system refused it its thread.
void start_catalog_fetch(const std::string& server, const std::string& cache_path, const CatalogSlot& catalog);
std::unique_ptr<DeviceWatcher> start_device_watcher(const ChildSlot& child, const WatchSlot& watch,
                                                    const UiContext& ui);

void fetch_catalog(std::string server, std::string cache_path, CatalogSlot catalog);

// UI thread: puts `Loading` for `id` into the index slot and fetches on a
// new thread.
void start_index_fetch(const std::string& server, const std::string& id, const IndexSlotPtr& index,
                       const UiContext& ui);
// Stores its result only while the slot still belongs to `id`.
void fetch_index(std::string server, std::string id, IndexSlotPtr slot, UiContext ui);

// UI thread: the device's information state (the first ask starts its one
// fetch; without a server it is unavailable).
InfoState request_device_info(const std::string& server, const std::string& id, const InfoSlot& infos,
                              const UiContext& ui);
void fetch_device_info(std::string server, std::string id, InfoSlot slot, UiContext ui);

// --- The watcher, one poll at a time ------------------------------------------

// What the watcher remembers between polls, so a phone that stays is not
// asked again: the last phone built from adb, the last fastboot serial and
// its product.
struct WatchMemory {
    std::optional<DetectedDevice> adb;
    std::optional<std::pair<std::string, std::string>> fastboot;
};

inline constexpr std::chrono::nanoseconds kWatchInterval = std::chrono::milliseconds(1500);
// How long one adb or fastboot call of the watcher may take; one that has
// not answered by then is ended with everything it started.
inline constexpr std::chrono::milliseconds kWatchCallLimit = std::chrono::seconds(5);

// One poll: asks adb (and fastboot when adb shows nothing) unless a child
// runs, and publishes what it saw when that differs from the slot's state.
// Each call holds the child slot's phone and is made only while no job
// runs or starts; a poll cut short by a job publishes nothing. From its
// first call to its last the poll holds the user's phone lock shared
// (share_phone): while another velmo holds it no call is made and the poll
// publishes `Busy`, and no velmo takes it while a call of ours runs. An adb
// call past `call_limit` counts as no adb phone (fastboot is asked next), a
// fastboot call past it as no phone; the product is asked of the serial
// fastboot listed. Answers whether it published.
// `stopped`, when given, is asked before each call: once it answers true
// the poll makes no more calls and publishes nothing.
bool watch_poll(WatchMemory& memory, const ChildSlot& child, const WatchSlot& watch, const UiContext& ui,
                std::chrono::milliseconds call_limit = kWatchCallLimit, const std::function<bool()>& stopped = {});

// The pause between polls; tests pass their own.
using WatchPause = std::function<void(std::chrono::nanoseconds)>;
void watch_devices(ChildSlot child, WatchSlot watch, UiContext ui, const WatchPause& pause);

// How long a stop waits for the watcher's thread to end. Between polls it
// ends at once; inside an adb or fastboot call it would take up to
// kWatchCallLimit, so it is left to that call's limit instead.
inline constexpr std::chrono::milliseconds kWatchStopWait{250};

// The watcher's thread, which polls until told to stop. A stop ends its
// pause at once. The thread holds what it uses (the slots, the repaint
// handle and its own stop state) by reference count, so one left inside a
// call touches nothing freed: it may still store that poll's result in the
// watch slot, and the handle drops the repaint once the window is gone.
class DeviceWatcher {
public:
    // Starts the thread; nothing when the system refuses one. `interval` is
    // the pause between polls (tests give a longer one).
    static std::unique_ptr<DeviceWatcher> start(ChildSlot child, WatchSlot watch, UiContext ui,
                                                std::chrono::nanoseconds interval = kWatchInterval);
    // Stops and waits, as `stop` does.
    ~DeviceWatcher();
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    // Tells the thread to stop and waits up to `wait` for it to end (or
    // for a thread that never began to be known as such). Answers whether
    // it has ended.
    bool stop(std::chrono::milliseconds wait = kWatchStopWait);

    struct Control;

private:
    explicit DeviceWatcher(std::shared_ptr<Control> control);
    std::shared_ptr<Control> control_;
};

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
