#include "gui/jobs/workers.h"


#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "engine/core/device_link.h"
#include "engine/core/phone_lock.h"
#include "engine/server/server_client.h"
#include "gui/jobs/runner.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/text.h"

namespace velmo::gui {

// --- Threads ---------------------------------------------------------------------

namespace {

std::mutex g_starter_mutex;
ThreadStarter g_starter;

}  // namespace

void set_thread_starter(ThreadStarter starter) {
    std::lock_guard<std::mutex> lock(g_starter_mutex);
    g_starter = std::move(starter);
}

Result<void> start_detached(std::function<void()> body) {
    ThreadStarter starter;
    {
        std::lock_guard<std::mutex> lock(g_starter_mutex);
        starter = g_starter;
    }
    if (starter) return starter(body);
    try {
        std::thread(std::move(body)).detach();
        return ok();
    } catch (const std::system_error& e) {
        return fail(os_error_text(e.code().value()));
    } catch (const std::exception&) {
        return fail(os_error_text(EAGAIN));
    }
}

// --- The device watcher ------------------------------------------------------------

BootloaderState bootloader_state(const std::string& flash_locked, const std::string& verified_boot) {
    if (flash_locked == "0" || verified_boot == "orange") return BootloaderState::Unlocked;
    if (flash_locked == "1" || verified_boot == "green") return BootloaderState::Locked;
    return BootloaderState::Unknown;
}

namespace {

// One poll of the watcher. Each adb or fastboot call is made while it holds
// the phone and only when no job has it (a job's child runs, or one is
// starting), and is bounded: a tool that hangs would hold the phone, and
// with it every job, for good. From its first call to its end the poll
// holds the user's phone lock shared (share_phone), so no other velmo takes
// the phone while a call of ours may still be talking to it.
class Poll {
public:
    Poll(const ChildSlot& child, std::chrono::milliseconds call_limit, const std::function<bool()>& stopped)
        : child_(child), limit_{call_limit}, stopped_(stopped) {}

    enum class Answer { Given, Hung, Cut };
    // Makes the call unless the poll is over: Cut when a job has the phone,
    // another velmo holds it or the watcher was told to stop (each ends the
    // poll), Hung when the call went past its limit.
    template <class Call>
    Answer call(Call&& body) {
        if (cut_) return Answer::Cut;
        if (stopped_ && stopped_()) return end_with(Cut::Stopped);
        std::lock_guard<std::mutex> phone(child_->phone);
        if (is_running(child_)) return end_with(Cut::Job);
        // Taken only once no job of ours runs or starts (the starter holds
        // `phone` until its child is recorded): our own child's hold is
        // never taken for another velmo's.
        if (!shared_) {
            shared_ = share_phone();
            if (!shared_) return end_with(Cut::Busy);
        }
        limit_.hit = false;
        body(&limit_);
        return limit_.hit ? Answer::Hung : Answer::Given;
    }
    // A fastboot call: one past its limit ends the poll as no phone.
    template <class Call>
    bool fastboot_call(Call&& body) {
        Answer a = call(std::forward<Call>(body));
        if (a == Answer::Hung) end_with(Cut::Hung);
        return a == Answer::Given;
    }
    // The poll has made its last call: the phone is let go.
    void end() { shared_.reset(); }

    enum class Cut { Job, Stopped, Hung, Busy };
    std::optional<Cut> cut() const { return cut_; }

private:
    // Ends the poll; a job about to start has the phone at once.
    Answer end_with(Cut why) {
        cut_ = why;
        end();
        return Answer::Cut;
    }

    const ChildSlot& child_;
    QueryLimit limit_;
    const std::function<bool()>& stopped_;
    std::optional<Cut> cut_;
    std::optional<Fd> shared_;
};

// What adb shows: a state, nothing when no phone is listed or adb hung
// (fastboot is asked then), or the poll cut short by a job. Starting adb
// failed: `adb_failure` holds why.
struct AdbLook {
    std::optional<WatchState> state;
    bool cut = false;
    std::optional<std::string> adb_failure;
};

AdbLook ask_phone(Poll& poll, const std::string& serial, DetectedDevice& out) {
    const char* names[] = {"ro.product.brand",          "ro.product.model", "ro.boot.flash.locked",
                           "ro.boot.verifiedbootstate", "ro.product.device", "ro.build.version.release"};
    std::string v[6];
    for (int i = 0; i < 6; ++i) {
        auto answer = poll.call([&](QueryLimit* limit) { v[i] = adb_getprop(serial, names[i], limit).value_or(""); });
        if (answer == Poll::Answer::Cut) return AdbLook{std::nullopt, true, std::nullopt};
        // A phone that does not answer is no phone to use.
        if (answer == Poll::Answer::Hung) return AdbLook{};
    }
    out.serial = serial;
    out.product = v[4];
    out.name = std::string(trim(fmt::format("{} {}", v[0], v[1])));
    out.android = v[5];
    out.bootloader = bootloader_state(v[2], v[3]);
    return AdbLook{watch::Adb{out}, false, std::nullopt};
}

AdbLook look_adb(WatchMemory& memory, Poll& poll) {
    std::optional<Result<std::string>> adb;
    auto answer = poll.call([&](QueryLimit* limit) { adb = run_adb_captured({"devices"}, limit); });
    if (answer == Poll::Answer::Cut) return AdbLook{std::nullopt, true, std::nullopt};
    // A timed-out adb lists no phone; fastboot may still see one.
    if (answer == Poll::Answer::Hung) return AdbLook{};
    if (!*adb) return AdbLook{std::nullopt, false, adb->error()};
    std::vector<AdbEntry> entries = parse_adb_devices(**adb);
    if (entries.empty()) return AdbLook{};
    // Only the first phone counts; fastboot is not asked.
    const AdbEntry& first = entries.front();
    if (first.state == "device") {
        if (memory.adb && memory.adb->serial == first.serial) return AdbLook{watch::Adb{*memory.adb}, false, {}};
        DetectedDevice d;
        AdbLook asked = ask_phone(poll, first.serial, d);
        if (asked.state) memory.adb = d;
        return asked;
    }
    if (first.state == "unauthorized") return AdbLook{watch::Unauthorized{first.serial}, false, {}};
    return AdbLook{watch::NotReady{fmt::format("{} đang ở trạng thái {}", first.serial, first.state)}, false, {}};
}

// Nothing when the poll was cut short: what it learnt so far is not
// remembered.
std::optional<WatchState> look(WatchMemory& memory, Poll& poll) {
    AdbLook adb = look_adb(memory, poll);
    if (adb.cut) return std::nullopt;
    if (adb.state) return adb.state;
    memory.adb.reset();
    std::optional<Result<std::vector<std::string>>> serials;
    if (!poll.fastboot_call([&](QueryLimit* limit) { serials = list_fastboot_devices(limit); })) return std::nullopt;
    if (!*serials) return watch::NoTools{serials->error()};
    if (!(*serials)->empty()) {
        const std::string serial = (*serials)->front();
        if (!memory.fastboot || memory.fastboot->first != serial) {
            std::optional<Result<std::optional<std::string>>> product;
            if (!poll.fastboot_call([&](QueryLimit* limit) { product = fastboot_getvar_of(serial, "product", limit); }))
                return std::nullopt;
            memory.fastboot = {serial, *product && **product ? ***product : std::string()};
        }
        return watch::Fastboot{memory.fastboot->first, memory.fastboot->second};
    }
    memory.fastboot.reset();
    if (adb.adb_failure) return watch::NoTools{*adb.adb_failure};
    return watch::Waiting{};
}

}  // namespace

bool watch_poll(WatchMemory& memory, const ChildSlot& child, const WatchSlot& watch, const UiContext& ui,
                std::chrono::milliseconds call_limit, const std::function<bool()>& stopped) {
    // No adb or fastboot of ours may run beside a job: it may be talking to
    // the phone. A poll that a job cut short publishes nothing, so the
    // connection shown keeps what it was; one that found the phone held by
    // another velmo publishes that. An adb that hung lists no phone
    // and fastboot is asked; a fastboot that hung sees no phone, and the
    // next poll asks everything afresh. A stopped watcher makes no call.
    Poll poll(child, call_limit, stopped);
    std::optional<WatchState> next = look(memory, poll);
    poll.end();
    if (poll.cut() == Poll::Cut::Hung) {
        memory = {};
        next = watch::Waiting{};
    }
    // Another velmo has the phone: what we knew of it may no longer hold
    // (it may have been restarted or written), so it is asked afresh once
    // free.
    if (poll.cut() == Poll::Cut::Busy) {
        memory = {};
        next = watch::Busy{};
    }
    if (!next) return false;
    std::lock_guard<std::mutex> lock(watch->mutex);
    if (watch->value == *next) return false;
    watch->value = std::move(*next);
    repaint(ui);
    return true;
}

namespace {

// Polls, then pauses, for as long as the pause answers true; `stopped`
// ends a poll between its calls.
template <class Pause>
void watch_loop(const ChildSlot& child, const WatchSlot& watch, const UiContext& ui, Pause&& pause,
                std::chrono::nanoseconds interval = kWatchInterval, const std::function<bool()>& stopped = {}) {
    WatchMemory memory;
    do {
        watch_poll(memory, child, watch, ui, kWatchCallLimit, stopped);
    } while (pause(interval));
}

}  // namespace

void watch_devices(ChildSlot child, WatchSlot watch, UiContext ui, const WatchPause& pause) {
    watch_loop(child, watch, ui, [&](std::chrono::nanoseconds d) {
        pause(d);
        return true;
    });
}

// What the watcher's thread and its owner share.
struct DeviceWatcher::Control {
    std::mutex mutex;
    std::condition_variable cv;
    bool stopping = false;
    bool running = false;  // the thread is inside its loop
};

DeviceWatcher::DeviceWatcher(std::shared_ptr<Control> control) : control_(std::move(control)) {}

std::unique_ptr<DeviceWatcher> DeviceWatcher::start(ChildSlot child, WatchSlot watch, UiContext ui,
                                                    std::chrono::nanoseconds interval) {
    auto control = std::make_shared<Control>();
    auto body = [control, child = std::move(child), watch = std::move(watch), ui = std::move(ui), interval] {
        std::unique_lock<std::mutex> lock(control->mutex);
        if (control->stopping) return;  // stopped before it began
        control->running = true;
        lock.unlock();
        watch_loop(
            child, watch, ui,
            [&control](std::chrono::nanoseconds d) {
                // Woken at once by a stop; any other wake-up waits for the time left.
                std::unique_lock<std::mutex> pause(control->mutex);
                return !control->cv.wait_for(pause, d, [&] { return control->stopping; });
            },
            interval,
            [&control] {
                std::lock_guard<std::mutex> look(control->mutex);
                return control->stopping;
            });
        lock.lock();
        control->running = false;
        control->cv.notify_all();
    };
    if (!start_detached(std::move(body))) return nullptr;
    return std::unique_ptr<DeviceWatcher>(new DeviceWatcher(std::move(control)));
}

DeviceWatcher::~DeviceWatcher() { stop(); }

bool DeviceWatcher::stop(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(control_->mutex);
    control_->stopping = true;
    control_->cv.notify_all();
    return control_->cv.wait_for(lock, wait, [this] { return !control_->running; });
}

std::unique_ptr<DeviceWatcher> start_device_watcher(const ChildSlot& child, const WatchSlot& watch,
                                                    const UiContext& ui) {
    return DeviceWatcher::start(child, watch, ui);
}

// --- The server catalogue ------------------------------------------------------------

void fetch_catalog(std::string server, std::string cache_path, CatalogSlot catalog) {
    // Every failure is silent: the slot and the cache keep what they had.
    auto root = server_root_url(server);
    if (!root) return;
    auto body = http_get_text(*root + std::string(kCatalogPath));
    if (!body) return;
    auto parsed = parse_catalog_json(*body);
    if (!parsed) return;
    // Whole or not at all: a worker ended mid-write (the window closed)
    // leaves the old cache as it was.
    (void)replace_file(cache_path, *body);
    // No repaint: the devices page shows it from the next frame drawn.
    store(catalog, std::move(*parsed));
}

void start_catalog_fetch(const std::string& server, const std::string& cache_path, const CatalogSlot& catalog) {
    // A refused thread is one more silent failure of the fetch.
    (void)start_detached([server, cache_path, catalog] { fetch_catalog(server, cache_path, catalog); });
}

// --- The build index ------------------------------------------------------------------

void fetch_index(std::string server, std::string id, IndexSlotPtr slot, UiContext ui) {
    auto index = fetch_build_index(server, id);
    IndexState state = index ? IndexState{index_state::Loaded{std::move(index->build)}}
                             : IndexState{index_state::Failed{index.error()}};
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        // The selection moved on while we fetched: not this device's slot.
        if (slot->value.device != id) return;
        slot->value.state = std::move(state);
    }
    repaint(ui);
}

void start_index_fetch(const std::string& server, const std::string& id, const IndexSlotPtr& index,
                       const UiContext& ui) {
    store(index, IndexSlot{index_state::Loading{}, id});
    auto started = start_detached([server, id, index, ui] { fetch_index(server, id, index, ui); });
    if (!started) store(index, IndexSlot{index_state::Failed{started.error()}, id});
}

// --- Device information -------------------------------------------------------------------

void fetch_device_info(std::string server, std::string id, InfoSlot slot, UiContext ui) {
    InfoState state = info_state::Unavailable{};
    if (auto base = device_base_url(server, id)) {
        if (auto body = http_get_text(*base + "/info.toml")) {
            if (auto info = parse_device_info(*body)) state = info_state::Loaded{std::move(*info)};
        }
    }
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->value[id] = std::move(state);
    }
    repaint(ui);
}

InfoState request_device_info(const std::string& server, const std::string& id, const InfoSlot& infos,
                              const UiContext& ui) {
    if (trim(server).empty()) return info_state::Unavailable{};
    std::lock_guard<std::mutex> lock(infos->mutex);
    InfoMap& map = infos->value;
    auto it = map.find(id);
    if (it != map.end()) return it->second;
    // Started under the lock, so the worker's store follows `Loading`.
    map[id] = info_state::Loading{};
    auto started = start_detached([server, id, infos, ui] { fetch_device_info(server, id, infos, ui); });
    InfoState result = started ? InfoState{info_state::Loading{}} : InfoState{info_state::Unavailable{}};
    if (!started) map[id] = result;
    return result;
}

}  // namespace velmo::gui
