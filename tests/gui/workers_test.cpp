// The window's background work: the device watcher's poll against the fake
// phone, and the catalogue, index and information fetches against the local
// test build server.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_server.h"
#include "engine/core/phone_lock.h"
#include "fake_phone.h"
#include "gui/jobs/runner.h"
#include "gui/jobs/workers.h"
#include "gui/pages/app_jobs.h"
#include "gui_fixtures.h"
#include "harness.h"
#include "platform/text.h"
#include "process_state.h"
#include "records/device.h"
#include "wait.h"

namespace fs = std::filesystem;
using namespace velmo;
using namespace velmo::gui;
using nlohmann::json;

namespace {

using test_support::TempDir;
using test_support::wait_until;

std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string describe(const WatchState& s) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, watch::Waiting>) return "Waiting";
            if constexpr (std::is_same_v<T, watch::NoTools>) return "NoTools " + v.text;
            if constexpr (std::is_same_v<T, watch::Unauthorized>) return "Unauthorized " + v.serial;
            if constexpr (std::is_same_v<T, watch::NotReady>) return "NotReady " + v.text;
            if constexpr (std::is_same_v<T, watch::Adb>)
                return "Adb " + v.device.serial + "|" + v.device.product + "|" + v.device.name + "|" +
                       v.device.android + "|" + std::to_string(static_cast<int>(v.device.bootloader));
            if constexpr (std::is_same_v<T, watch::Fastboot>) return "Fastboot " + v.serial + "|" + v.product;
            if constexpr (std::is_same_v<T, watch::Busy>) return "Busy";
            return "?";
        },
        s);
}

// Thread starts counted and never run, for the paths that must or must not
// start a worker.
struct CountingStarter {
    int starts = 0;
    bool refuse = false;
    CountingStarter() {
        set_thread_starter([this](std::function<void()>&) -> Result<void> {
            ++starts;
            if (refuse) return fail(os_error_text(EAGAIN));
            return ok();
        });
    }
    ~CountingStarter() { set_thread_starter({}); }
};

std::vector<Device> carried_devices() { return *parse_device_catalog(builtin_catalog(), kBuiltinCatalogLabel); }

std::unique_ptr<ToolApp> quiet_app(const std::string& data_dir) {
    AppServices services;
    services.start_workers = false;
    return new_app(carried_devices(), data_dir, std::make_shared<RepaintHandle>(), services);
}

}  // namespace

// --- The watcher's poll --------------------------------------------------------------------

namespace {

class WatchPollTest : public gui_fixtures::FakePhoneTest {
protected:
    WatchMemory memory;
    ChildSlot child = make_slot<std::optional<ChildRecord>>();
    WatchSlot watch = make_slot<WatchState>(watch::Waiting{});
    UiContext ui = std::make_shared<RepaintHandle>();

    // The phones listed, with a fresh call log.
    void phones(const json& list) const {
        phone_state({{"phones", list}});
        fs::remove(dir.path("phone.json.log"));
    }
    std::string state() const { return describe(copy_of(watch)); }

    static json phone(const std::string& serial, const std::string& mode, json fields = json::object()) {
        json p = {{"serial", serial}, {"mode", mode}};
        p.update(fields);
        return p;
    }
};

std::vector<std::string> getprops(const std::string& serial) {
    std::vector<std::string> out = {"adb devices"};
    for (const char* p : {"ro.product.brand", "ro.product.model", "ro.boot.flash.locked", "ro.boot.verifiedbootstate",
                          "ro.product.device", "ro.build.version.release"})
        out.push_back("adb -s " + serial + " shell getprop " + p);
    return out;
}

}  // namespace

TEST_F(WatchPollTest, WhatOnePollSees) {
    const json full = {{"brand", "Xiaomi"},      {"model", "Pad 6S Pro"}, {"android", "14"},
                       {"product", "sheng"},     {"flash_locked", "1"},   {"verifiedbootstate", "orange"}};
    struct Case {
        const char* what;
        json phones;
        std::string state;
        std::vector<std::string> calls;
        json more = json::object();  // more of the phone's state
    } cases[] = {
        {"unauthorized listed before a ready phone",
         json::array({phone("U1", "unauthorized"), phone("D2", "device", full)}),
         "Unauthorized U1",
         {"adb devices"}},
        {"recovery", json::array({phone("R1", "recovery")}), "NotReady R1 đang ở trạng thái recovery", {"adb devices"}},
        {"locked 1 with orange is unlocked", json::array({phone("D1", "device", full)}),
         "Adb D1|sheng|Xiaomi Pad 6S Pro|14|1", getprops("D1")},
        {"brand missing: the model alone, no lock property: unknown",
         json::array({phone("D3", "device", {{"model", "Pad"}})}), "Adb D3||Pad||2", getprops("D3")},
        {"brand and model missing, green is locked",
         json::array({phone("D4", "device", {{"verifiedbootstate", "green"}})}), "Adb D4||||0", getprops("D4")},
        {"fastboot",
         json::array({phone("F1", "fastboot", {{"product", "sheng"}})}),
         "Fastboot F1|sheng",
         {"adb devices", "fastboot devices", "fastboot -s F1 getvar product"}},
        {"fastboot without a product",
         json::array({phone("F2", "fastboot")}),
         "Fastboot F2|",
         {"adb devices", "fastboot devices", "fastboot -s F2 getvar product"}},
        {"nothing", json::array(), "Waiting", {"adb devices", "fastboot devices"}},
        // The product is the listed phone's: another phone's never shows under its serial.
        {"the listed serial asked, not whichever phone answers",
         json::array({phone("F1", "fastboot", {{"product", "sheng"}})}),
         "Fastboot F9|",
         {"adb devices", "fastboot devices", "fastboot -s F9 getvar product"},
         {{"fastboot_devices_text", "F9\tfastboot\n"}}},
    };
    for (const Case& c : cases) {
        json whole = c.more;
        whole["phones"] = c.phones;
        phone_state(whole);
        fs::remove(dir.path("phone.json.log"));
        memory = {};
        store(watch, WatchState{watch::Waiting{}});
        watch_poll(memory, child, watch, ui);
        EXPECT_EQ(state(), c.state) << c.what;
        EXPECT_EQ(calls(), c.calls) << c.what;
    }
}

TEST_F(WatchPollTest, MissingToolsNameTheRightOne) {
    phones(json::array());
    env.set("VELMO_ADB", dir.path("no-adb"));
    watch_poll(memory, child, watch, ui);
    EXPECT_TRUE(starts_with(state(), "NoTools Không chạy được adb (")) << state();

    env.set("VELMO_FASTBOOT", dir.path("no-fastboot"));
    EXPECT_TRUE(watch_poll(memory, child, watch, ui));
    EXPECT_TRUE(starts_with(state(), "NoTools Không chạy được fastboot (")) << state();
    // Neither tool changes: published once.
    EXPECT_FALSE(watch_poll(memory, child, watch, ui));
}

TEST_F(WatchPollTest, PhoneThatStaysIsAskedOnceAndPublishedOnce) {
    phones(json::array({phone("D1", "device", {{"brand", "Xiaomi"}, {"model", "Pad"}})}));
    EXPECT_TRUE(watch_poll(memory, child, watch, ui));
    EXPECT_TRUE(ui->take_request());
    fs::remove(dir.path("phone.json.log"));
    EXPECT_FALSE(watch_poll(memory, child, watch, ui));
    EXPECT_EQ(calls(), std::vector<std::string>{"adb devices"});
    EXPECT_FALSE(ui->take_request()) << "no repaint without a change";
    EXPECT_EQ(state(), "Adb D1||Xiaomi Pad||2");

    // The same serial in fastboot: its product is asked once too.
    phones(json::array({phone("D1", "fastboot", {{"product", "sheng"}})}));
    EXPECT_TRUE(watch_poll(memory, child, watch, ui));
    EXPECT_FALSE(watch_poll(memory, child, watch, ui));
    std::vector<std::string> want = {"adb devices", "fastboot devices", "fastboot -s D1 getvar product", "adb devices",
                                     "fastboot devices"};
    EXPECT_EQ(calls(), want);
    EXPECT_EQ(state(), "Fastboot D1|sheng");
}

// Each hung call holds a grandchild in its group that keeps the output
// open: ending the tool alone would leave the poll waiting. A hung adb lists
// no phone, and fastboot is asked; a hung fastboot sees none.
namespace {

struct HungCall {
    const char* name;
    json phone;
    std::string hung;
    std::vector<std::string> calls;
    std::string state = "Waiting";
};

void PrintTo(const HungCall& c, std::ostream* os) { *os << c.hung; }

std::vector<HungCall> hung_calls() {
    const json adb_phone = {{"serial", "D1"}, {"mode", "device"}, {"product", "sheng"}};
    const json fastboot_phone = {{"serial", "F1"}, {"mode", "fastboot"}, {"product", "sheng"}};
    const std::vector<std::string> fastboot_seen = {"adb devices", "fastboot devices", "fastboot -s F1 getvar product"};
    return {
        {"AdbListWithAPhoneInAndroid", adb_phone, "adb devices", {"adb devices", "fastboot devices"}},
        {"AdbProperty",
         adb_phone,
         "adb -s D1 shell getprop ro.product.model",
         {"adb devices", "adb -s D1 shell getprop ro.product.brand", "adb -s D1 shell getprop ro.product.model",
          "fastboot devices"}},
        {"AdbListWithAPhoneInFastboot", fastboot_phone, "adb devices", fastboot_seen, "Fastboot F1|sheng"},
        {"FastbootList", fastboot_phone, "fastboot devices", {"adb devices", "fastboot devices"}},
        {"FastbootProduct", fastboot_phone, "fastboot -s F1 getvar product", fastboot_seen},
    };
}

// One case a test, so that ctest runs them side by side: each waits its
// call limit once.
class AToolThatHangs : public WatchPollTest, public ::testing::WithParamInterface<HungCall> {};

}  // namespace

TEST_P(AToolThatHangs, CountsAsNoPhoneAndEndsWithItsGroup) {
    const HungCall& c = GetParam();
    // Room for the calls that answer, on a loaded machine: the engine's own
    // bound on a query.
    const auto limit = std::chrono::seconds(20);
    phone_state({{"phones", json::array({c.phone})}, {"hang", {{c.hung, 600}}}});
    fs::remove(dir.path("phone.json.log"));
    store(watch, WatchState{watch::Unauthorized{"OLD"}});
    EXPECT_TRUE(watch_poll(memory, child, watch, ui, limit));
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_FALSE(memory.adb);
    EXPECT_EQ(bool(memory.fastboot), c.state != "Waiting");
    // The tool and the grandchild holding its output are both gone.
    json hung;
    std::istringstream log(read_all(dir.path("phone.json.log")));
    for (std::string line; std::getline(log, line);)
        if (auto rec = json::parse(line, nullptr, false); !rec.is_discarded() && rec.contains("hang")) hung = rec;
    ASSERT_TRUE(hung.is_object());
    for (const char* who : {"pid", "grandchild"}) {
        pid_t pid = hung[who].get<pid_t>();
        EXPECT_TRUE(wait_until([&] { return test_support::process_ended(pid); })) << who;
    }
    // The phone is free again for a job.
    EXPECT_TRUE(child->phone.try_lock());
    child->phone.unlock();

    // Answering again, a phone not seen is asked afresh.
    phone_state({{"phones", json::array({c.phone})}});
    fs::remove(dir.path("phone.json.log"));
    watch_poll(memory, child, watch, ui, limit);
    EXPECT_EQ(state(), c.phone["mode"] == "device" ? "Adb D1|sheng|||2" : "Fastboot F1|sheng");
    EXPECT_EQ(calls().back(), c.phone["mode"] == "device" ? "adb -s D1 shell getprop ro.build.version.release"
                              : c.state == "Waiting"      ? "fastboot -s F1 getvar product"
                                                          : "fastboot devices");
}

INSTANTIATE_TEST_SUITE_P(WatchPollTest, AToolThatHangs, ::testing::ValuesIn(hung_calls()),
                         [](const ::testing::TestParamInfo<HungCall>& info) { return std::string(info.param.name); });

TEST_F(WatchPollTest, NoCallWhileAChildRuns) {
    phones(json::array({phone("D1", "device")}));
    store(watch, WatchState{watch::Unauthorized{"OLD"}});
    store(child, std::optional<ChildRecord>(ChildRecord{}));
    EXPECT_FALSE(watch_poll(memory, child, watch, ui));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(state(), "Unauthorized OLD");
}

// --- Another velmo on the phone ------------------------------------------------------

namespace {

const std::string kFlashPrompt = "Gõ XOA để đồng ý, phím khác để huỷ: ";

// A phone in fastboot that flash-root can write (and holds each write
// until "release" exists beside its state).
json writable_phone() {
    return {{"serial", "F1"},    {"mode", "fastboot"},      {"product", "sheng"},
            {"unlocked", "yes"}, {"flash_hold", "release"}, {"partitions", {{"ipados", 1 << 30}}}};
}

}  // namespace

TEST_F(WatchPollTest, WhileAnotherVelmoHasThePhoneNothingIsAskedAndTheWindowSaysSo) {
    // A terminal's flash-root, waiting at its question: it holds the phone
    // of this user, whatever its data folder.
    e2e::Sandbox box;
    box.env["VELMO_TEST_NO_WAIT"] = "1";
    box.env["FAKE_PHONE_STATE"] = dir.path("phone.json");  // the watcher's phone
    env.set("VELMO_TEST_LOCK_FOLDER", box.dir());
    phones(json::array({writable_phone()}));
    ASSERT_TRUE(watch_poll(memory, child, watch, ui));
    ASSERT_EQ(state(), "Fastboot F1|sheng");
    const std::string img = box.write("imgs/ipados-27.1/userdata-root.sparse.img", std::string(4096, 'r'));
    auto holder = box.start({"flash-root", "--image", img});
    ASSERT_TRUE(holder->wait_for_output(kFlashPrompt, 120)) << holder->out() << holder->err();
    fs::remove(dir.path("phone.json.log"));

    // Published once, and no call reaches the phone, however often asked.
    EXPECT_TRUE(watch_poll(memory, child, watch, ui));
    EXPECT_EQ(state(), "Busy");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(watch_poll(memory, child, watch, ui));
    EXPECT_EQ(calls(), std::vector<std::string>{});

    // Free again: the phone is asked afresh (the other velmo may have
    // changed it), its product too.
    holder->send("n\n");
    holder->finish();
    EXPECT_TRUE(watch_poll(memory, child, watch, ui));
    EXPECT_EQ(state(), "Fastboot F1|sheng");
    EXPECT_EQ(calls(), (std::vector<std::string>{"adb devices", "fastboot devices", "fastboot -s F1 getvar product"}));
}

// The poll holds the phone from its first call to its last, so a command
// started meanwhile never talks to the phone beside a call of ours; it waits
// for the poll without a word when the poll ends within its grace. Behind
// another command it says why it waits.
TEST_F(WatchPollTest, ACommandWaitsForAPollQuietlyAndForACommandWithItsLine) {
    e2e::Sandbox box;
    box.env["VELMO_TEST_NO_WAIT"] = "1";
    box.env["FAKE_PHONE_STATE"] = dir.path("phone.json");  // the watcher's phone
    env.set("VELMO_TEST_LOCK_FOLDER", box.dir());
    // The poll's first call waits until "poll-go" exists.
    phone_state({{"phones", json::array({writable_phone()})}, {"hold", {{"adb devices", "poll-go"}}}});
    fs::remove(dir.path("phone.json.log"));
    std::thread poll([&] { watch_poll(memory, child, watch, ui, std::chrono::seconds(120)); });
    struct Join {
        std::thread& poll;
        ~Join() {
            if (poll.joinable()) poll.join();
        }
    } join{poll};
    struct Go {
        const TempDir& dir;
        ~Go() { dir.write("poll-go", ""); }
    } go{dir};
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir.path("poll-go.waiting")); }));

    // A terminal's flash-root, with a grace no loaded machine runs out of;
    // the shim notes its first try that finds the phone held.
    box.env["LD_PRELOAD"] = VELMO_HOLD_CALLS;
    box.env["VELMO_FLOCK_BUSY"] = box.path("tried");
    const char* asan = std::getenv("ASAN_OPTIONS");
    box.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    box.env["VELMO_TEST_PHONE_GRACE_MS"] = "600000";
    const std::string img = box.write("imgs/ipados-27.1/userdata-root.sparse.img", std::string(4096, 'r'));
    auto first = box.start({"flash-root", "--image", img});
    // A command that took the phone beside the poll's call would ask it or
    // reach its question.
    ASSERT_TRUE(wait_until([&] {
        first->pump(10);
        return box.exists("tried") || !calls().empty() || first->out().find(kFlashPrompt) != std::string::npos;
    })) << first->out()
        << first->err();
    ASSERT_TRUE(box.exists("tried")) << "the command took the phone during the poll's call";
    EXPECT_EQ(calls(), std::vector<std::string>{}) << "the command asked the phone during the poll";
    dir.write("poll-go", "");
    poll.join();
    EXPECT_EQ(state(), "Fastboot F1|sheng");
    ASSERT_TRUE(first->wait_for_output(kFlashPrompt, 120)) << first->out() << first->err();
    EXPECT_EQ(first->out().rfind("\n!!! Sắp GHI ĐÈ", 0), 0u) << first->out();
    // The poll's calls, then the command's.
    const std::vector<std::string> log = calls();
    ASSERT_GT(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
              (std::vector<std::string>{"adb devices", "fastboot devices", "fastboot -s F1 getvar product"}));

    // Behind the first, which holds the phone at its question, a second
    // says why it waits once its usual grace has passed.
    for (const char* name : {"LD_PRELOAD", "VELMO_FLOCK_BUSY", "VELMO_TEST_PHONE_GRACE_MS"}) box.env.erase(name);
    auto second = box.start({"flash-root", "--image", img});
    ASSERT_TRUE(second->wait_for_output(kPhoneBusyLine, 120)) << second->out() << second->err();
    first->send("n\n");
    EXPECT_EQ(first->finish().status, 1);
    second->send("n\n");
    auto ended = second->finish();
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out.rfind(std::string(kPhoneBusyLine) + "\n!!! Sắp GHI ĐÈ", 0), 0u) << ended.out;
}

TEST_F(WatchPollTest, OurOwnJobsHoldOnThePhoneIsNoOtherVelmo) {
    env.set("VELMO_TEST_NO_WAIT", "1");
    phones(json::array({writable_phone()}));
    ASSERT_TRUE(watch_poll(memory, child, watch, ui));
    ASSERT_EQ(state(), "Fastboot F1|sheng");
    const std::string img = dir.write("imgs/ipados-27.1/userdata-root.sparse.img", std::string(4096, 'r'));
    LogSlot log = make_slot<LogText>();
    struct Release {
        const TempDir& dir;
        ~Release() { dir.write("release", ""); }
    } release{dir};
    // The window's own flash-root, held in the middle of its write.
    start_job(
        JobSlots{child, log, ui}, [] { return std::optional<std::string>(gui_fixtures::velmo_program()); },
        {"flash-root", "--image", img, "--dir", dir.path("Engine")}, std::string("XOA\n"));
    ASSERT_TRUE(wait_until([&] { return read_all(dir.path("phone.json")).find("\"writing\"") != std::string::npos; }))
        << whole_log(log);
    ASSERT_TRUE(phone_lock_held());
    fs::remove(dir.path("phone.json.log"));

    // The job's phone: the page keeps the connection it showed.
    EXPECT_FALSE(watch_poll(memory, child, watch, ui));
    EXPECT_EQ(state(), "Fastboot F1|sheng");
    EXPECT_EQ(calls(), std::vector<std::string>{});

    dir.write("release", "");
    ASSERT_TRUE(wait_until([&] { return !is_running(child); })) << whole_log(log);
    EXPECT_NE(whole_log(log).find("✓ Xong"), std::string::npos) << whole_log(log);
    watch_poll(memory, child, watch, ui);
    EXPECT_EQ(state(), "Fastboot F1|sheng");
}

TEST_F(WatchPollTest, FirstPollAtOnceThenEveryPause) {
    phones(json::array({phone("F1", "fastboot", {{"product", "sheng"}})}));
    struct Done {};
    std::vector<std::chrono::nanoseconds> pauses;
    std::vector<std::string> seen;
    try {
        watch_devices(child, watch, ui, [&](std::chrono::nanoseconds d) {
            pauses.push_back(d);
            seen.push_back(state());
            if (pauses.size() == 3) throw Done{};
        });
    } catch (const Done&) {
    }
    EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>(3, std::chrono::milliseconds(1500)));
    EXPECT_EQ(seen.front(), "Fastboot F1|sheng") << "published before the first pause";
    // Three polls, one getvar.
    std::vector<std::string> all = calls();
    EXPECT_EQ(std::count(all.begin(), all.end(), "adb devices"), 3);
    EXPECT_EQ(std::count(all.begin(), all.end(), "fastboot -s F1 getvar product"), 1);
}

// Closing the window stops the watcher in its pause at once: here a pause
// of an hour, which a stop that waited for its end would not see end.
TEST_F(WatchPollTest, StopEndsThePauseAtOnceAndTheThreadWithIt) {
    phones(json::array({phone("F1", "fastboot", {{"product", "sheng"}})}));
    std::unique_ptr<DeviceWatcher> watcher = DeviceWatcher::start(child, watch, ui, std::chrono::hours(1));
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(wait_until([&] { return state() == "Fastboot F1|sheng"; }, std::chrono::seconds(30)));
    EXPECT_TRUE(watcher->stop(std::chrono::seconds(60))) << "the thread did not end";
    // Ended: the one poll (and its getvar) is all it made.
    EXPECT_EQ(calls(), (std::vector<std::string>{"adb devices", "fastboot devices", "fastboot -s F1 getvar product"}));
}

// A stop during a call that hangs does not wait for it (the call has its
// whole limit to go, and the stop answers after its own short wait that the
// thread has not ended); the thread ends once the call's own limit has
// ended it.
TEST_F(WatchPollTest, StopDuringAHungCallLeavesItToItsLimit) {
    phone_state({{"phones", json::array({phone("D1", "device")})}, {"hang", {{"adb devices", 600}}}});
    fs::remove(dir.path("phone.json.log"));
    std::unique_ptr<DeviceWatcher> watcher = start_device_watcher(child, watch, ui);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(wait_until([&] { return !calls().empty(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(watcher->stop());
    EXPECT_TRUE(watcher->stop(std::chrono::seconds(60))) << "the thread outlived its call";
    EXPECT_EQ(calls(), std::vector<std::string>{"adb devices"}) << "polled again after the stop";
}

// --- The watcher beside a job ----------------------------------------------------------

namespace {

// A watcher over an adb whose first call is slow, and a job whose child
// runs until the test lets it end; every tool notes when it starts and ends
// in one events file.
class WatcherBesideAJob : public ::testing::Test {
protected:
    TempDir dir;
    gui_fixtures::Environment env;
    ChildSlot child = make_slot<std::optional<ChildRecord>>();
    WatchSlot watch = make_slot<WatchState>(watch::Waiting{});
    LogSlot log = make_slot<LogText>();
    UiContext ui = std::make_shared<RepaintHandle>();
    std::string job_program;
    std::atomic<int> polls{0};
    std::atomic<bool> stop{false};
    std::thread watcher;

    void SetUp() override {
        const std::string events = dir.path("events");
        // The first adb call takes its time: until the job's child has
        // started (which must not happen while it runs), or one to two
        // seconds of the clock.
        env.set("VELMO_ADB",
                dir.script("tools/adb", "echo 'adb start' >> '" + events +
                                            "'\n"
                                            "if [ -e '" +
                                            (dir.path("slow")) +
                                            "' ]; then\n"
                                            "  rm -f '" +
                                            (dir.path("slow")) +
                                            "'\n"
                                            "  end=$(( $(date +%s) + 2 ))\n"
                                            "  while [ \"$(date +%s)\" -lt $end ] && ! grep -q 'child start' '" +
                                            events +
                                            "'; do\n"
                                            "    sleep 0.01\n"
                                            "  done\n"
                                            "fi\n"
                                            "echo 'adb end' >> '" +
                                            events +
                                            "'\n"
                                            "printf 'List of devices attached\\n\\n'\n"));
        env.set("VELMO_FASTBOOT", dir.script("tools/fastboot", "echo 'fastboot start' >> '" + events + "'\n"
                                             "echo 'fastboot end' >> '" + events + "'\n"));
        job_program = dir.script("tools/job", "echo 'child start' >> '" + events +
                                                  "'\n"
                                                  "while [ ! -e '" +
                                                  (dir.path("finish")) +
                                                  "' ]; do sleep 0.01; done\n"
                                                  "echo 'child end' >> '" +
                                                  events + "'\n");
        dir.write("slow", "");
    }
    void TearDown() override {
        dir.write("finish", "");
        wait_until([&] { return !is_running(child); });
        stop = true;
        if (watcher.joinable()) watcher.join();
    }

    void start_watcher() {
        watcher = std::thread([this] {
            struct Done {};
            try {
                watch_devices(child, watch, ui, [this](std::chrono::nanoseconds) {
                    ++polls;
                    if (stop) throw Done{};
                    // The watcher's own interval, short for the test.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                });
            } catch (const Done&) {
            }
        });
    }
    void start() {
        start_job(JobSlots{child, log, ui}, [this] { return std::optional<std::string>(job_program); }, {"job"},
                  std::nullopt);
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        std::istringstream in(read_all(dir.path("events")));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    bool seen(const std::string& event) const {
        auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
};

}  // namespace

TEST_F(WatcherBesideAJob, TheChildWaitsForTheCallInFlightAndNoCallRunsBesideIt) {
    start_watcher();
    ASSERT_TRUE(wait_until([&] { return seen("adb start"); }));
    // Mid-call: the request is taken at once, without waiting for adb.
    start();
    EXPECT_FALSE(seen("adb end")) << "the request waited for the watcher's call";
    EXPECT_TRUE(is_running(child)) << "a starting job counts as running";
    EXPECT_EQ(whole_log(log), "» velmo job\n");
    start();  // a second request while the first starts is refused
    EXPECT_EQ(whole_log(log), "» velmo job\n");

    ASSERT_TRUE(wait_until([&] { return seen("child start"); })) << whole_log(log);
    std::vector<std::string> order = events();
    EXPECT_EQ(order, (std::vector<std::string>{"adb start", "adb end", "child start"}));
    // While the child runs the watcher goes on pausing and calls nothing.
    int now = polls;
    ASSERT_TRUE(wait_until([&] { return polls >= now + 5; }));
    EXPECT_EQ(events(), order);

    dir.write("finish", "");
    ASSERT_TRUE(wait_until([&] { return !is_running(child); }));
    // Once it ended the watcher asks again.
    ASSERT_TRUE(wait_until([&] { return events().size() > 5; })) << testing::PrintToString(events());
    std::vector<std::string> after = events();
    EXPECT_EQ(std::vector<std::string>(after.begin() + 3, after.begin() + 5),
              (std::vector<std::string>{"child end", "adb start"}));
}

TEST_F(WatcherBesideAJob, StopWhileWaitingForThePhoneEndsTheJobAtOnceAndStartsNothing) {
    // The first job's starter thread, marked when it is done; the others
    // run as they would.
    auto first_done = std::make_shared<std::atomic<bool>>(false);
    auto threads = std::make_shared<std::atomic<int>>(0);
    set_thread_starter([first_done, threads](std::function<void()>& body) -> Result<void> {
        if ((*threads)++ == 0)
            std::thread([b = std::move(body), first_done] {
                b();
                *first_done = true;
            }).detach();
        else
            std::thread(std::move(body)).detach();
        return ok();
    });
    struct Restore {
        ~Restore() { set_thread_starter({}); }
    } restore;
    start_watcher();
    ASSERT_TRUE(wait_until([&] { return seen("adb start"); }));
    start();
    // The watcher's call is still in flight: the job waits for the phone,
    // and "Dừng" ends it there and then, as a stopped child ends.
    stop_child(child, log);
    EXPECT_FALSE(is_running(child));
    EXPECT_FALSE(seen("adb end")) << "the stop waited for the watcher's call";
    EXPECT_EQ(whole_log(log), "» velmo job\nĐã yêu cầu dừng.\n✗ Kết thúc lỗi (signal: 15 (SIGTERM))\n");

    // The next request is taken at once, while the first starter still
    // waits; once the phone is free only the second job starts.
    start();
    ASSERT_TRUE(wait_until([&] { return seen("child start"); })) << whole_log(log);
    ASSERT_TRUE(wait_until([&] { return first_done->load(); }));
    std::vector<std::string> all = events();
    EXPECT_EQ(std::count(all.begin(), all.end(), "child start"), 1) << testing::PrintToString(all);
    EXPECT_EQ(whole_log(log), "» velmo job\nĐã yêu cầu dừng.\n✗ Kết thúc lỗi (signal: 15 (SIGTERM))\n» velmo job\n");
}

TEST(Watcher, StartsAfterTheFirstFrameAndAgainWhenRefused) {
    TempDir dir;
    auto app = quiet_app(dir.path("Engine"));
    app->watcher_wanted = true;
    CountingStarter starter;
    // The first frame goes to the screen before the watcher makes its calls.
    keep_device_watcher(*app);
    EXPECT_EQ(starter.starts, 0);
    app->frames = 1;
    starter.refuse = true;
    keep_device_watcher(*app);
    EXPECT_FALSE(app->watcher);
    keep_device_watcher(*app);
    EXPECT_EQ(starter.starts, 2);
    starter.refuse = false;
    keep_device_watcher(*app);
    EXPECT_TRUE(app->watcher);
    keep_device_watcher(*app);
    EXPECT_EQ(starter.starts, 3) << "one watcher only";
}

// --- The fetches ---------------------------------------------------------------------------

namespace {

const std::string kCatalog = R"({"sheng": {"name": "Pad", "soc": "SM8550", "status": "Ổn định"}})";
const std::string kIndex = "[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"2025-01-02\"\nfiles = []\n";

class FetchTest : public ::testing::Test {
protected:
    TempDir dir;
    gui_fixtures::Environment env;
    test_support::BuildServer server;
    UiContext ui = std::make_shared<RepaintHandle>();

    void SetUp() override {
        env.set("no_proxy", "127.0.0.1,localhost");
        env.set("NO_PROXY", "127.0.0.1,localhost");
    }

    size_t requests_of(const std::string& path) const {
        auto all = server.requested_paths();
        return static_cast<size_t>(std::count(all.begin(), all.end(), path));
    }
};

}  // namespace

TEST_F(FetchTest, CatalogueIsStoredAndCached) {
    server.write("catalog/catalog.json", kCatalog);
    CatalogSlot slot = make_slot<Catalog>();
    const std::string cache = dir.path("catalog-cache.json");
    std::ofstream(cache) << "{}";
    fetch_catalog(server.url(), cache, slot);
    Catalog got = copy_of(slot);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.at("sheng").name, "Pad");
    EXPECT_EQ(read_all(cache), kCatalog);
    // Written through a side file that is gone again.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.dir()), fs::directory_iterator()), 1);
    EXPECT_EQ(requests_of("/catalog/catalog.json"), 1u);
}

TEST_F(FetchTest, FailedCatalogueKeepsCacheAndSlot) {
    const std::string cache = dir.path("catalog-cache.json");
    const std::string old = R"({"old": {"name": "Old"}})";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string server;
    } cases[] = {
        {"broken JSON", [&] { server.write("catalog/catalog.json", "{\"sheng\": [1,"); }, server.url()},
        {"not found", [&] { server.set_faults({{"/catalog/catalog.json", "404"}}); }, server.url()},
        {"no usable address", [] {}, "ftp://example.org"},
    };
    for (const Case& c : cases) {
        std::ofstream(cache) << old;
        CatalogSlot slot = make_slot<Catalog>(*parse_catalog_json(old));
        c.arrange();
        fetch_catalog(c.server, cache, slot);
        EXPECT_EQ(read_all(cache), old) << c.what;
        EXPECT_EQ(copy_of(slot).count("old"), 1u) << c.what;
    }
}

TEST_F(FetchTest, IndexLoadsOrSaysWhyNot) {
    auto app = quiet_app(dir.path("Engine"));
    app->server = server.url();
    store(app->index, IndexSlot{index_state::NotLoaded{}, "sheng"});
    server.write("dl/sheng/index.toml", kIndex);
    start_index_fetch(*app);
    ASSERT_TRUE(wait_until([&] { return !std::holds_alternative<index_state::Loading>(copy_of(app->index).state); }));
    IndexSlot got = copy_of(app->index);
    ASSERT_TRUE(std::holds_alternative<index_state::Loaded>(got.state));
    EXPECT_EQ(std::get<index_state::Loaded>(got.state).builds.at(0).profile, "p");
    EXPECT_EQ(got.device, "sheng");

    server.set_faults({{"/dl/sheng/index.toml", "404"}});
    start_index_fetch(*app);
    ASSERT_TRUE(wait_until([&] { return !std::holds_alternative<index_state::Loading>(copy_of(app->index).state); }));
    got = copy_of(app->index);
    ASSERT_TRUE(std::holds_alternative<index_state::Failed>(got.state));
    EXPECT_EQ(std::get<index_state::Failed>(got.state).text,
              "Không tải được " + server.url() + "/sheng/index.toml: http status: 404");
}

TEST_F(FetchTest, LateIndexForAnotherDeviceIsDropped) {
    server.write("dl/sheng/index.toml", kIndex);
    // The selection moved to another device while the fetch ran.
    IndexSlotPtr slot = make_slot<IndexSlot>(IndexSlot{index_state::NotLoaded{}, "other"});
    fetch_index(server.url(), "sheng", slot, ui);
    EXPECT_TRUE(std::holds_alternative<index_state::NotLoaded>(copy_of(slot).state));
    EXPECT_EQ(copy_of(slot).device, "other");
    EXPECT_FALSE(ui->take_request());
    EXPECT_EQ(requests_of("/dl/sheng/index.toml"), 1u);
}

TEST_F(FetchTest, InformationIsAskedOncePerDevice) {
    auto app = quiet_app(dir.path("Engine"));
    app->server = server.url();
    server.write("dl/sheng/info.toml", "status = \"Ổn định\"\nfeatures = [\"Wi-Fi\"]\n");
    server.set_faults({{"/dl/other/info.toml", "404"}});

    DeviceCard sheng;
    sheng.id = "sheng";
    sheng.status = "Đang làm";
    sheng.features = {"cũ"};
    sheng.issues = {"giữ"};
    DeviceCard other;
    other.id = "other";
    EXPECT_TRUE(std::holds_alternative<info_state::Loading>(request_device_info(*app, sheng)));
    EXPECT_TRUE(std::holds_alternative<info_state::Loading>(request_device_info(*app, other)));
    ASSERT_TRUE(wait_until([&] {
        DeviceCard a = sheng, b = other;
        return !std::holds_alternative<info_state::Loading>(request_device_info(*app, a)) &&
               !std::holds_alternative<info_state::Loading>(request_device_info(*app, b));
    }));
    for (int i = 0; i < 3; ++i) {
        DeviceCard a = sheng, b = other;
        EXPECT_TRUE(std::holds_alternative<info_state::Loaded>(request_device_info(*app, a)));
        EXPECT_EQ(a.status, "Ổn định");
        EXPECT_EQ(a.features, std::vector<std::string>{"Wi-Fi"});
        EXPECT_EQ(a.issues, std::vector<std::string>{"giữ"}) << "an empty list keeps the card's";
        EXPECT_TRUE(std::holds_alternative<info_state::Unavailable>(request_device_info(*app, b)));
    }
    // A device ready to download keeps its own status.
    DeviceCard ready = sheng;
    ready.status_colour = SUCCESS;
    request_device_info(*app, ready);
    EXPECT_EQ(ready.status, "Đang làm");

    EXPECT_EQ(requests_of("/dl/sheng/info.toml"), 1u);
    EXPECT_EQ(requests_of("/dl/other/info.toml"), 1u) << "a failed fetch is not tried again";
}

TEST(Fetches, WithoutServerOrThreadsNothingWaits) {
    TempDir dir;
    auto app = quiet_app(dir.path("Engine"));
    CountingStarter starter;
    DeviceCard card;
    card.id = "sheng";

    app->server = "  ";
    EXPECT_TRUE(std::holds_alternative<info_state::Unavailable>(request_device_info(*app, card)));
    EXPECT_TRUE(copy_of(app->infos).empty());
    EXPECT_EQ(starter.starts, 0);

    // The system refuses the thread: the fetch ends at once.
    app->server = "http://127.0.0.1:9/dl";
    starter.refuse = true;
    EXPECT_TRUE(std::holds_alternative<info_state::Unavailable>(request_device_info(*app, card)));
    EXPECT_TRUE(std::holds_alternative<info_state::Unavailable>(copy_of(app->infos).at("sheng")));
    start_index_fetch(*app);
    IndexSlot index = copy_of(app->index);
    ASSERT_TRUE(std::holds_alternative<index_state::Failed>(index.state));
    EXPECT_EQ(std::get<index_state::Failed>(index.state).text, "Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(index.device, "sheng");
}
