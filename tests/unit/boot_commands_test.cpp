/*
 * Tests the main boot commands. A fixture replaces the sleeper with one that logs each pause, and
 * replaces adb and fastboot, through VELMO_ADB and VELMO_FASTBOOT, with shell scripts that write
 * to the same log. Each test then compares the exact order of calls and pauses. Table cases cover
 * age_text, parse_choice and path_below, and require_file is checked against files, links, folders
 * and missing paths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "main/boot_commands.h"
#include "main/detect.h"
#include "main/pause.h"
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
    // Declared before log and down, which are built from its path in member order.
    TempDir tmp;
    std::string log = tmp.path("log");
    std::string down = tmp.path("down");

    void SetUp() override {
        set_sleeper([this](int s) {
            std::ofstream(log, std::ios::app) << "sleep " << s << "\n";
            // A one-second pause removes the down marker, so the next "fastboot devices" lists the
            // phone again.
            if (s == 1) std::filesystem::remove(down);
        });
    }
    // Drops the logging sleeper, which captures this fixture, before the fixture is destroyed.
    void TearDown() override { set_sleeper(nullptr); }

    // The fake fastboot lists SER unless down exists, and answers getvar on stderr. A reboot
    // creates down. The first boot exits 1 and leaves the refused marker, which lets the next boot
    // succeed.
    std::string fastboot() const {
        return tmp.script("fastboot", "echo \"fastboot $*\" >> '" + log + "'\n"
                                      "case \"$1\" in\n"
                                      "  devices) [ -f '" + down + "' ] || printf 'SER\\tfastboot\\n' ;;\n"
                                      "  getvar) [ \"$2\" = product ] && echo 'product: p' >&2\n"
                                      "          [ \"$2\" = unlocked ] && echo 'unlocked: yes' >&2 ;;\n"
                                      "  reboot) : > '" + down + "' ;;\n"
                                      "  boot) [ -f '" + tmp.path("refused") + "' ] && exit 0\n"
                                      "        : > '" + tmp.path("refused") + "'; exit 1 ;;\n"
                                      "esac\nexit 0\n");
    }
    // The fake adb always reports one device, SER, so a phone still in Android is found.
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
    // Starting with down present means fastboot sees no phone, which forces the restart through
    // adb.
    std::ofstream(down).close();
    ASSERT_TRUE(ensure_fastboot());
    // After the restart comes a 3-second pause, a poll that still finds nothing because down
    // exists, a 1-second pause that removes it, and a poll that succeeds.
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
    // The first boot is refused, so the phone is restarted, waited for as above, and booted again;
    // the second boot succeeds because refused now exists.
    ASSERT_TRUE(boot_image_once(d, "/x/boot.img"));
    EXPECT_EQ(lines(), (std::vector<std::string>{"fastboot devices", "fastboot devices", "fastboot getvar product",
                                                 "fastboot getvar unlocked", "fastboot boot /x/boot.img",
                                                 "fastboot reboot bootloader", "sleep 3", "fastboot devices",
                                                 "sleep 1", "fastboot devices", "fastboot boot /x/boot.img"}));
}

TEST(ChooseList, AgeInWholeMinutesHoursOrDays) {
    struct Case {
        int64_t seconds;
        const char* want;
    } cases[] = {
        {-30, "0 phút trước"},     {0, "0 phút trước"},       {59, "0 phút trước"},    {119, "1 phút trước"},
        {3599, "59 phút trước"},   {3600, "1 giờ trước"},     {86399, "23 giờ trước"}, {86400, "1 ngày trước"},
        {1700000000, "19675 ngày trước"},
    };
    // Ages are rounded down: 119 seconds shows as 1 minute and 86399 as 23 hours, negative ages
    // show as 0 minutes, and 1700000000 / 86400 = 19675.9 shows as 19675 days.
    for (const auto& c : cases) EXPECT_EQ(age_text(c.seconds), c.want) << c.seconds;
}

TEST(ChooseList, ChoiceIsDigitsWithOneOptionalPlus) {
    struct Case {
        const char* answer;
        std::optional<uint64_t> want;
    } cases[] = {
        {"1", 1},  {"+2", 2}, {"007", 7}, {"0", 0}, {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt},
        {"-1", std::nullopt}, {"1.0", std::nullopt}, {"2 ", std::nullopt}, {"hai", std::nullopt}, {"١", std::nullopt},
        {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
    };
    // Only ASCII digits after at most one plus are accepted. 2^64-1 parses, and one more overflows
    // to nothing.
    for (const auto& c : cases) EXPECT_EQ(parse_choice(c.answer), c.want) << c.answer;
}

TEST(ChooseList, PathShownRelativeToTheFolderWhenBelowIt) {
    struct Case {
        const char* folder;
        const char* path;
        const char* want;
    } cases[] = {
        {"/e/images", "/e/images/27.1/boot.img", "27.1/boot.img"},
        {"/e/images/", "/e/images/boot.img", "boot.img"},
        {"Engine/sheng/images", "Engine/sheng/images/a/b/boot.img", "a/b/boot.img"},
        {"./imgs", "./imgs/x/boot.img", "x/boot.img"},
        {"/", "/a/boot.img", "a/boot.img"},
        {"/e/images", "/e/imagesX/boot.img", "/e/imagesX/boot.img"},
        {"/e/images", "/other/boot.img", "/other/boot.img"},
    };
    // The folder must end at a path boundary: /e/imagesX is not below /e/images. A trailing slash
    // on the folder is allowed.
    for (const auto& c : cases) EXPECT_EQ(path_below(c.folder, c.path), c.want) << c.folder << " " << c.path;
}

TEST(RequireFile, OnlyExistingRegularFilesLinksFollowed) {
    TempDir tmp;
    std::string file = tmp.write("boot.img", "x");
    std::filesystem::create_symlink(file, tmp.path("link.img"));
    std::filesystem::create_symlink(tmp.path("gone"), tmp.path("dangling.img"));
    std::filesystem::create_directories(tmp.path("folder.img"));
    EXPECT_EQ(*require_file(file), file);
    EXPECT_EQ(*require_file(tmp.path("link.img")), tmp.path("link.img"));
    // Each rejected path, the empty one included, gives the same message naming it.
    for (const std::string& bad : {tmp.path("dangling.img"), tmp.path("folder.img"), tmp.path("missing"), std::string()})
        EXPECT_EQ(require_file(bad).error(), "Không thấy file " + bad);
}
