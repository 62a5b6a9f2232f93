/*
 * Tests waiting for a phone to come back to fastboot, and choosing a device from the --device
 * option. The fixture swaps the sleeper for one that logs each pause, and writes a fastboot script
 * that counts its calls in a file, so the number of polls and pauses can be compared. The pattern
 * expected is a poll first, then a one-second pause after each poll that finds nothing, giving up
 * after 90 polls. resolve_device is tested with a fastboot path that does not exist, showing that
 * an id given in the options never runs it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/pause.h"
#include "engine/core/phone_checks.h"
#include "env_var.h"
#include "temp_dir.h"

using namespace velmo;
using test_support::EnvVar;
using test_support::TempDir;

namespace {

// A fastboot whose "devices" stays empty until its Nth call; polls and
// pauses go to one log so their order shows.
class FastbootWait : public ::testing::Test {
protected:
    TempDir tmp;
    std::vector<std::string> events;

    void SetUp() override {
        // No real second passes; each pause only appends to `events`. TearDown passes nullptr so
        // that later tests get the normal sleeper back.
        set_sleeper([this](int s) { events.push_back("sleep " + std::to_string(s)); });
    }
    void TearDown() override { set_sleeper(nullptr); }

    // Answers a phone from the `appear_at`-th call on (0: never).
    std::string fastboot(int appear_at) const {
        std::string count = tmp.path("count");
        // Each run reads the count from the file (0 when the file is absent), adds one and writes
        // it back. From the `appear_at`-th run on, it prints a tab-separated serial and "fastboot"
        // line, which is what a waiting phone looks like.
        return tmp.script("fastboot", "n=0\n[ -f '" + count + "' ] && read n < '" + count + "'\nn=$((n+1))\necho $n > '" + count +
                                          "'\n[ " + std::to_string(appear_at) + " -ne 0 ] && [ $n -ge " +
                                          std::to_string(appear_at) + " ] && printf 'SER\\tfastboot\\n'\nexit 0\n");
    }
    // Reads back how often the script ran; this stays 0 when it never ran and the file was never
    // made.
    int calls() const {
        std::ifstream f(tmp.path("count"));
        int n = 0;
        f >> n;
        return n;
    }
};

}  // namespace

TEST_F(FastbootWait, PollsFirstThenPausesOneSecond) {
    EnvVar fb("VELMO_FASTBOOT", fastboot(3));
    ASSERT_TRUE(wait_for_fastboot());
    EXPECT_EQ(calls(), 3);
    EXPECT_EQ(events, (std::vector<std::string>{"sleep 1", "sleep 1"}));
}

TEST_F(FastbootWait, PhoneAlreadyThereMeansNoPause) {
    EnvVar fb("VELMO_FASTBOOT", fastboot(1));
    ASSERT_TRUE(wait_for_fastboot());
    EXPECT_EQ(calls(), 1);
    EXPECT_TRUE(events.empty());
}

// A pause follows every one of the 90 empty polls, including the last one.
TEST_F(FastbootWait, GivesUpAfterNinetyPollsAndNinetyPauses) {
    EnvVar fb("VELMO_FASTBOOT", fastboot(0));
    auto r = wait_for_fastboot();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Máy không quay lại fastboot sau 90 giây.");
    EXPECT_EQ(calls(), 90);
    EXPECT_EQ(events, std::vector<std::string>(90, "sleep 1"));
}

TEST_F(FastbootWait, MissingFastbootFailsAtOnce) {
    EnvVar fb("VELMO_FASTBOOT", tmp.path("none"));
    auto r = wait_for_fastboot();
    ASSERT_FALSE(r);
    // When fastboot cannot start, the wait fails on the first poll with no pause; only the start
    // of the message is fixed.
    EXPECT_EQ(r.error().rfind("Không chạy được fastboot (No such file or directory (os error 2)). ", 0), 0u);
    EXPECT_TRUE(events.empty());
}

TEST(ResolveDevice, DeviceOptionPicksByIdWithoutAskingThePhone) {
    TempDir tmp;
    // A fastboot that would fail the test if it were run.
    EnvVar fb("VELMO_FASTBOOT", tmp.path("none"));
    Device a, b;
    a.id = "alpha";
    b.id = "";
    CliContext ctx;
    ctx.devices = {a, b};
    ctx.options["--device"] = "alpha";
    auto r = resolve_device(ctx);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->id, "alpha");
    // An empty --device value still resolves; an id with no matching device gives the
    // unsupported-device message.
    ctx.options["--device"] = "";
    ASSERT_TRUE(resolve_device(ctx));
    ctx.options["--device"] = "beta";
    EXPECT_EQ(resolve_device(ctx).error(), "Chưa hỗ trợ máy 'beta'. Xem: velmo devices");
}
