/*
 * Tests the engine's phone boot steps with the same logging fixture as the main boot commands.
 * Here the fake fastboot drops a leading -s SERIAL, so calls that name the phone behave like those
 * that don't, while the log still shows the serial.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/pause.h"
#include "engine/core/phone_checks.h"
#include "engine/phone/boot.h"
#include "env_var.h"
#include "temp_dir.h"

using namespace velmo;
using test_support::EnvVar;
using test_support::TempDir;

namespace {

// Scripted adb and fastboot writing to one log with the pauses, so the place
// of every pause among the calls shows. "down" stands for a phone on its way
// to the bootloader: a restart creates it, the next one-second pause ends it.
class PhoneSteps : public ::testing::Test {
protected:
    // Declared first, because log and down are built from it during member initialization.
    TempDir tmp;
    std::string log = tmp.path("log");
    std::string down = tmp.path("down");

    void SetUp() override {
        set_sleeper([this](int s) {
            std::ofstream(log, std::ios::app) << "sleep " << s << "\n";
            // The one-second pause clears down, standing for a phone that has reached the
            // bootloader.
            if (s == 1) std::filesystem::remove(down);
        });
    }
    void TearDown() override { set_sleeper(nullptr); }

    // The log line is written before -s SER is shifted away, so the log records the serial. down
    // hides the phone from devices, reboot creates down, and boot fails once, then succeeds.
    std::string fastboot() const {
        return tmp.script("fastboot", "echo \"fastboot $*\" >> '" + log +
                                          "'\n"
                                          "[ \"$1\" = -s ] && shift 2\n"
                                          "case \"$1\" in\n"
                                          "  devices) [ -f '" +
                                          down +
                                          "' ] || printf 'SER\\tfastboot\\n' ;;\n"
                                          "  getvar) [ \"$2\" = product ] && echo 'product: p' >&2\n"
                                          "          [ \"$2\" = unlocked ] && echo 'unlocked: yes' >&2 ;;\n"
                                          "  reboot) : > '" +
                                          down +
                                          "' ;;\n"
                                          "  boot) [ -f '" +
                                          tmp.path("refused") +
                                          "' ] && exit 0\n"
                                          "        : > '" +
                                          tmp.path("refused") +
                                          "'; exit 1 ;;\n"
                                          "esac\nexit 0\n");
    }
    std::string adb() const {
        return tmp.script("adb", "echo \"adb $*\" >> '" + log + "'\n"
                                 "[ \"$1\" = devices ] && printf 'List of devices attached\\nSER\\tdevice\\n'\n"
                                 "exit 0\n");
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(tmp.read("log"));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
};

}  // namespace

TEST_F(PhoneSteps, AndroidPhoneIsRestartedThenPausedForThenPolled) {
    EnvVar fb("VELMO_FASTBOOT", fastboot());
    EnvVar ad("VELMO_ADB", adb());
    // With down present the phone is not in fastboot, so it is restarted through adb and polled
    // until the one-second pause clears down.
    std::ofstream(down).close();
    ASSERT_TRUE(ensure_fastboot());
    EXPECT_EQ(lines(), (std::vector<std::string>{"fastboot devices", "adb devices", "adb -s SER reboot bootloader",
                                                 "sleep 3", "fastboot devices", "sleep 1", "fastboot devices"}));
}

TEST_F(PhoneSteps, RefusedBootIsRetriedOnceAfterRestartPauseAndWait) {
    EnvVar fb("VELMO_FASTBOOT", fastboot());
    EnvVar ad("VELMO_ADB", adb());
    Device d;
    d.id = "d";
    d.name = "D";
    d.fastboot_products = {"p"};
    // The image is written into the sandbox, so its path exists when the boot steps run.
    const std::string img = tmp.write("boot.img", "b");
    // Two device polls come first, then the product and unlocked checks and a refused boot. A
    // restart with the 3- and 1-second pauses follows, then the retried boot; the polls after the
    // restart carry no serial.
    ASSERT_TRUE(boot_image_once(d, img));
    // Every call after the phone was found names it.
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"fastboot devices", "fastboot devices", "fastboot -s SER getvar product",
                                        "fastboot -s SER getvar unlocked", "fastboot -s SER boot " + img,
                                        "fastboot -s SER reboot bootloader", "sleep 3", "fastboot devices", "sleep 1",
                                        "fastboot devices", "fastboot -s SER boot " + img}));
}
