#pragma once
// What the window's worker threads share with the UI thread: six slots, each
// a mutex and a value behind a shared pointer that the window and the worker
// hold jointly. A lock is held only to copy, compare or replace a value.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "gui/jobs/log_text.h"
#include "records/build_server.h"
#include "records/catalog.h"

namespace velmo::gui {

// A value and the mutex that guards it; a slot is one behind a shared pointer.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value{};
    // Counts the values `store` put in, so a reader can tell a new one
    // without copying it.
    uint64_t stored = 0;
};

template <class T>
using Slot = std::shared_ptr<Guarded<T>>;

template <class T>
Slot<T> make_slot(T value = T{}) {
    auto s = std::make_shared<Guarded<T>>();
    s->value = std::move(value);
    return s;
}

// A copy of the value, taken under the lock.
template <class T>
T copy_of(const Slot<T>& slot) {
    std::lock_guard<std::mutex> lock(slot->mutex);
    return slot->value;
}

template <class T>
void store(const Slot<T>& slot, T value) {
    std::lock_guard<std::mutex> lock(slot->mutex);
    slot->value = std::move(value);
    ++slot->stored;
}

// A copy of the value when `store` put one in since the count `seen`,
// which then becomes the slot's; none otherwise.
template <class T>
std::optional<T> copy_if_stored_since(const Slot<T>& slot, uint64_t& seen) {
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (slot->stored == seen) return std::nullopt;
    seen = slot->stored;
    return slot->value;
}

// --- The connected phone, as the device watcher last saw it ---------------

enum class BootloaderState : unsigned char { Locked = 0, Unlocked = 1, Unknown = 2 };

struct DetectedDevice {
    std::string serial;
    std::string product;  // ro.product.device
    std::string name;     // brand and model
    std::string android;
    BootloaderState bootloader = BootloaderState::Unknown;
    bool operator==(const DetectedDevice&) const = default;
};

namespace watch {
struct Waiting {
    bool operator==(const Waiting&) const = default;
};
struct NoTools {
    std::string text;
    bool operator==(const NoTools&) const = default;
};
struct Unauthorized {
    std::string serial;
    bool operator==(const Unauthorized&) const = default;
};
struct NotReady {
    std::string text;
    bool operator==(const NotReady&) const = default;
};
struct Adb {
    DetectedDevice device;
    bool operator==(const Adb&) const = default;
};
struct Fastboot {
    std::string serial;
    std::string product;
    bool operator==(const Fastboot&) const = default;
};
// Another velmo holds the phone (a window closed on its job, another
// window's job, a command in a terminal): the watcher asks the phone
// nothing until it is free, and nothing is known of it meanwhile.
struct Busy {
    bool operator==(const Busy&) const = default;
};
}  // namespace watch

using WatchState = std::variant<watch::Waiting, watch::NoTools, watch::Unauthorized, watch::NotReady, watch::Adb,
                                watch::Fastboot, watch::Busy>;

// --- The selected device's build index --------------------------------------

namespace index_state {
struct NotLoaded {};
struct Loading {};
struct Loaded {
    std::vector<Build> builds;
};
struct Failed {
    std::string text;
};
}  // namespace index_state

using IndexState = std::variant<index_state::NotLoaded, index_state::Loading, index_state::Loaded, index_state::Failed>;

// The index slot also records which device its state belongs to, so a
// fetch that ends after the selection moved on cannot land for the new one.
struct IndexSlot {
    IndexState state;
    std::string device;
};

// --- Device information from the build server -------------------------------

namespace info_state {
struct Loading {};
struct Loaded {
    DeviceInfo info;
};
struct Unavailable {};
}  // namespace info_state

using InfoState = std::variant<info_state::Loading, info_state::Loaded, info_state::Unavailable>;
using InfoMap = std::unordered_map<std::string, InfoState>;

// --- The one running child ---------------------------------------------------

struct ChildRecord {
    pid_t pid = -1;
    // Asked for and not recorded yet. A job counts as running from the
    // request on, so a second one is refused.
    bool starting = false;
    // Its starter has the phone and is spawning it: "Dừng" from now on is
    // remembered and applied once the child is recorded. Before, "Dừng"
    // ends the job at once, with nothing to signal.
    bool spawning = false;
    bool stop_requested = false;
    // Which request this is: a starter that was stopped while it waited
    // for the phone must not take a later job's record for its own.
    std::uint64_t job = 0;
};

// The child slot also holds the phone. Whoever talks to the phone holds
// `phone` meanwhile: the watcher across each adb or fastboot call (each
// bounded in time), a job's starter from before its spawn until its child
// is recorded. So no call of the watcher is in flight once a child has
// started, and the watcher, which looks at the slot under `phone` before
// each call, starts none while one runs. Taken before the slot's own lock
// (and so before the log). The UI thread never takes it: a watcher call can
// take seconds.
template <>
struct Guarded<std::optional<ChildRecord>> {
    std::mutex mutex;
    std::optional<ChildRecord> value{};
    uint64_t stored = 0;
    std::mutex phone;
    std::uint64_t jobs = 0;  // requests numbered so far, under `mutex`
};

using ChildSlot = Slot<std::optional<ChildRecord>>;
using LogSlot = Slot<LogText>;
using WatchSlot = Slot<WatchState>;
using IndexSlotPtr = Slot<IndexSlot>;
using InfoSlot = Slot<InfoMap>;
using CatalogSlot = Slot<Catalog>;

}  // namespace velmo::gui
