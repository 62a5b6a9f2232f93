// One velmo at a time talks to the phone: two commands started side by side
// (two terminals, or a window's job whose window was closed and a new
// window's job) never write to it together.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/phone_lock.h"
#include "env_var.h"
#include "harness.h"
#include "wait.h"

using e2e::Sandbox;
using nlohmann::json;

namespace {

const std::string kRootName = "userdata-root.sparse.img";
const std::string kPrompt = "Gõ XOA để đồng ý, phím khác để huỷ: ";

// The fake phone's log, one record per call.
std::vector<json> records(const Sandbox& box) {
    std::vector<json> out;
    std::istringstream in(box.read("phone.json.log"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(json::parse(line));
    return out;
}

std::vector<json> flashes(const Sandbox& box) {
    std::vector<json> out;
    for (const auto& r : records(box))
        for (const auto& a : r["argv"])
            if (a == "flash") out.push_back(r);
    return out;
}

// Lets every held flash go on, whatever the test saw.
struct Release {
    const Sandbox& box;
    ~Release() { box.write("release", ""); }
};

}  // namespace

TEST(PhoneLock, TwoFlashRootsAtOnceWriteOneAfterTheOther) {
    Sandbox box;
    box.use_fake_phone();
    box.env["VELMO_TEST_NO_WAIT"] = "1";
    // Each write holds after its first progress line until "release" exists.
    box.write("phone.json", json{{"phones",
                                  {{{"serial", "FAKE0001"},
                                    {"mode", "fastboot"},
                                    {"product", "sheng"},
                                    {"unlocked", "yes"},
                                    {"flash_hold", "release"},
                                    {"partitions", {{"ipados", 1 << 30}}}}}}}
                                .dump());
    box.write("imgs/ipados-27.1/" + kRootName, std::string(4096, 'r'));
    const std::string img = box.path("imgs/ipados-27.1/" + kRootName);
    Release release{box};

    auto first = box.start({"flash-root", "--image", img});
    ASSERT_TRUE(first->wait_for_output(kPrompt, 120)) << first->out() << first->err();
    first->send("XOA\n");
    ASSERT_TRUE(test_support::wait_until([&] { return !flashes(box).empty(); })) << first->err();
    const size_t calls_before = records(box).size();

    // The second says why it waits, and asks the phone nothing meanwhile.
    auto second = box.start({"flash-root", "--image", img});
    second->send("XOA\n");
    // Without the lock it would be writing beside the first by now.
    ASSERT_TRUE(test_support::wait_until([&] {
        second->pump(50);
        return second->out().find(velmo::kPhoneBusyLine) != std::string::npos || flashes(box).size() > 1;
    })) << second->out() << second->err();
    ASSERT_EQ(flashes(box).size(), 1u) << "two writes at once";
    EXPECT_EQ(second->out(), velmo::kPhoneBusyLine);
    // Ctrl+C ends a wait as it ends any run.
    auto third = box.start({"boot", "--image", img});
    ASSERT_TRUE(third->wait_for_output(velmo::kPhoneBusyLine, 120)) << third->out() << third->err();
    third->signal(SIGINT);
    auto ended = third->finish();
    EXPECT_EQ(ended.status, 128 + SIGINT);
    EXPECT_EQ(ended.out, velmo::kPhoneBusyLine);
    EXPECT_EQ(records(box).size(), calls_before);

    box.write("release", "");
    auto a = first->finish();
    auto b = second->finish();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out.rfind(std::string(velmo::kPhoneBusyLine) + "\n!!! Sắp GHI ĐÈ", 0), 0u) << b.out;
    // Two writes, the second begun once the first had ended.
    auto written = flashes(box);
    ASSERT_EQ(written.size(), 2u);
    for (const auto& w : written) EXPECT_FALSE(w.contains("overlaps")) << w.dump();
}

// The window asks without waiting whether a velmo holds the phone.
TEST(PhoneLock, HeldIsSeenFromOutsideWithoutWaiting) {
    Sandbox box;
    box.use_fake_phone();
    box.write("phone.json", json{{"phones", json::array()}}.dump());
    test_support::EnvVar folder("VELMO_TEST_LOCK_FOLDER", box.dir());
    EXPECT_FALSE(velmo::phone_lock_held());
    // A choose that waits at its question holds the phone meanwhile.
    box.write("imgs/a/boot.img", "b");
    auto run = box.start({"choose", "--device", "sheng", "--from", box.path("imgs")});
    ASSERT_TRUE(run->wait_for_output("Chọn số (Enter = huỷ): ", 120)) << run->out() << run->err();
    EXPECT_TRUE(velmo::phone_lock_held());
    EXPECT_EQ(run->finish().status, 0);
    EXPECT_FALSE(velmo::phone_lock_held());
    // Held in this process too.
    bool inside = false;
    ASSERT_TRUE(velmo::holding_phone([&] {
        inside = velmo::phone_lock_held();
        return velmo::ok();
    }));
    EXPECT_TRUE(inside);
    EXPECT_FALSE(velmo::phone_lock_held());
}

// Two sessions of one user, a desktop's shell with its runtime folder and
// temporary folder and an SSH one with neither, find the one lock: its
// folder comes from the user id alone. These two runs use the user's own
// lock folder, as velmo does.
TEST(PhoneLock, TwoSessionsOfOneUserShareIt) {
    Sandbox desktop, ssh;
    desktop.mkdir("tmp");
    desktop.env["XDG_RUNTIME_DIR"] = desktop.dir();
    desktop.env["TMPDIR"] = desktop.path("tmp");
    ssh.env["XDG_RUNTIME_DIR"] = "\x01";
    ssh.env["TMPDIR"] = "\x01";
    const std::string question = "Chọn số (Enter = huỷ): ";
    std::vector<std::unique_ptr<e2e::Running>> runs;
    for (Sandbox* box : {&desktop, &ssh}) {
        box->env["VELMO_TEST_LOCK_FOLDER"] = "\x01";
        box->use_fake_phone();
        box->write("phone.json", json{{"phones", json::array()}}.dump());
        box->write("imgs/a/boot.img", "b");
        // A choose holds the phone while it waits at its question.
        runs.push_back(box->start({"choose", "--device", "sheng", "--from", box->path("imgs")}));
        if (runs.size() == 1) {
            ASSERT_TRUE(runs[0]->wait_for_output(question, 120)) << runs[0]->out() << runs[0]->err();
        }
    }
    ASSERT_TRUE(runs[1]->wait_for_output(velmo::kPhoneBusyLine, 120)) << runs[1]->out() << runs[1]->err();
    EXPECT_EQ(runs[1]->out(), velmo::kPhoneBusyLine);
    runs[0]->send("\n");
    EXPECT_EQ(runs[0]->finish().status, 0);
    ASSERT_TRUE(runs[1]->wait_for_output(question, 120)) << runs[1]->out() << runs[1]->err();
    runs[1]->send("\n");
    EXPECT_EQ(runs[1]->finish().status, 0);
}
