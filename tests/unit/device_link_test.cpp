#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/device_link.h"
#include "env_var.h"
#include "temp_dir.h"

using namespace velmo;
using test_support::EnvVar;
using test_support::TempDir;

namespace {

std::vector<std::pair<std::string, std::string>> pairs(const std::vector<AdbEntry>& entries) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : entries) out.emplace_back(e.serial, e.state);
    return out;
}

const std::string kNoFile = "No such file or directory (os error 2)";

}  // namespace

TEST(AdbDevicesParser, KeepsDeviceLinesInOrderAndSkipsChatter) {
    using P = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        std::string text;
        P want;
    } cases[] = {
        {"daemon lines, header, two devices, blank line",
         "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
         "List of devices attached\n8a3f12c9\tdevice\nR58N90\tsideload\n\n",
         {{"8a3f12c9", "device"}, {"R58N90", "sideload"}}},
        {"CR LF endings", "List of devices attached\r\nabc\tdevice\r\nxyz\tunauthorized\r", {{"abc", "device"}, {"xyz", "unauthorized"}}},
        {"one word yields nothing, three words give the first two", "lonely\nS1 device usb:1-1 product:sheng\n",
         {{"S1", "device"}}},
        {"leading and Unicode white space", "  \tS2\u2003recovery\n", {{"S2", "recovery"}}},
        {"a line merely containing 'List of' is a device", "S3 List of\n", {{"S3", "List"}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pairs(parse_adb_devices(c.text)), c.want) << c.what;
}

TEST(AdbDevicesParser, DeviceLine) {
    EXPECT_FALSE(parse_device_line(""));
    EXPECT_FALSE(parse_device_line("   "));
    EXPECT_FALSE(parse_device_line("serialonly"));
    auto e = parse_device_line("SER\tfastboot\r");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->serial, "SER");
    EXPECT_EQ(e->state, "fastboot");
}

TEST(GetvarAnswer, FirstAnsweringLineGivesTheTrimmedValue) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> want;
    } cases[] = {
        {"unlocked", "(bootloader) unlocked: yes\nFinished. Total time: 0.001s\n", "yes"},
        {"unlocked", "unlocked: yes", "yes"},
        {"unlocked", "(bootloader)unlocked:yes", "yes"},
        {"unlocked", "(bootloader)(bootloader)  unlocked: yes", "yes"},
        {"unlocked", "   (bootloader) unlocked: yes   \r\n", "yes"},
        {"unlocked", "unlocked : no\nunlocked: yes\n", "yes"},
        {"unlocked", "unlocked: no\nunlocked: yes\n", "no"},
        {"unlocked", "unlocked:    spaced out   \n", "spaced out"},
        {"unlocked", "unlocked:\n", ""},
        {"unlocked", "unlockedx: yes\n", std::nullopt},
        {"unlocked", "getvar:unlocked FAILED (remote: 'unknown variable')\nFinished. Total time: 0.001s\n",
         std::nullopt},
        {"unlocked", "", std::nullopt},
        {"product", "< waiting for any device >\n(bootloader) product: sheng\n", "sheng"},
        {"partition-size:userdata", "(bootloader) partition-size:userdata: 0x1A2B3C000\n", "0x1A2B3C000"},
        {"partition-size:userdata", "partition-size:userdatax: 0x10\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(getvar_answer(c.text, c.name), c.want) << c.name << " in: " << c.text;
}

// Runs of the tools, with shell scripts standing in for them.
class ToolRuns : public ::testing::Test {
protected:
    TempDir tmp;
    std::string log() const { return tmp.read("calls.log"); }
    std::string logging(const std::string& body) const {
        return "printf '%s\\n' \"$*\" >> '" + tmp.path("calls.log") + "'\n" + body;
    }
};

TEST_F(ToolRuns, FastbootDevicesListsOnlyFastbootStates) {
    EnvVar fb("VELMO_FASTBOOT", tmp.script("fastboot", logging("printf 'AAA\\tfastboot\\nBBB\\trecovery\\nCCC fastboot\\n'\n")));
    auto r = list_fastboot_devices();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<std::string>{"AAA", "CCC"}));
    EXPECT_EQ(log(), "devices\n");
}

TEST_F(ToolRuns, CapturedFastbootJoinsStdoutThenStderrAndIgnoresStatus) {
    // getvar answers arrive on standard error with real fastboot.
    EnvVar fb("VELMO_FASTBOOT",
              tmp.script("fastboot", logging("printf 'out\\n'\nprintf '(bootloader) unlocked: no\\n' >&2\nexit 1\n")));
    auto text = run_fastboot_captured({"getvar", "unlocked"});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "out\n(bootloader) unlocked: no\n");
    auto v = fastboot_getvar("unlocked");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, std::optional<std::string>("no"));
    EXPECT_EQ(log(), "getvar unlocked\ngetvar unlocked\n");
}

TEST_F(ToolRuns, CapturedRunsGiveNoInputAndDecodeLossily) {
    // cat ends at once: standard input is empty, never the terminal.
    EnvVar adb("VELMO_ADB", tmp.script("adb", "cat\nprintf 'ok\\377\\376end\\n'\n"));
    auto r = run_adb_captured({"devices"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "ok\xEF\xBF\xBD\xEF\xBF\xBD" "end\n");
}

TEST_F(ToolRuns, MissingToolsAreReportedWithTheSystemError) {
    EnvVar adb("VELMO_ADB", tmp.path("no-such-adb"));
    EnvVar fb("VELMO_FASTBOOT", tmp.path("no-such-fastboot"));
    const std::string hint = kToolHint;
    struct Case {
        const char* what;
        std::string got;
        std::string want;
    } cases[] = {
        {"adb devices", list_adb_devices().error(), "Không chạy được adb (" + kNoFile + "). " + hint + "."},
        {"fastboot devices", list_fastboot_devices().error(), "Không chạy được fastboot (" + kNoFile + "). " + hint + "."},
        {"getvar", fastboot_getvar("product").error(), "Không chạy được fastboot (" + kNoFile + "). " + hint + "."},
        {"run_fastboot", run_fastboot({"boot", "x"}).error(), "Không chạy được fastboot (" + kNoFile + "). " + hint + "."},
        {"reboot", reboot_to_bootloader("S").error(), "Không chạy được adb (" + kNoFile + ")"},
        {"checked", run_adb_checked({"shell", "true"}).error(), "Không chạy được adb (" + kNoFile + ")"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(adb_getprop("S", "ro.product.device"), std::nullopt);
}

TEST_F(ToolRuns, EmptyVariableIsUsedAsThePath) {
    EnvVar fb("VELMO_FASTBOOT", std::string());
    EXPECT_EQ(locate_tool("VELMO_FASTBOOT", "fastboot"), "");
    auto r = list_fastboot_devices();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Không chạy được fastboot (", 0), 0u) << r.error();
}

TEST_F(ToolRuns, ExitStatusesOfCheckedRuns) {
    EnvVar adb("VELMO_ADB", tmp.script("adb", logging("case \"$1\" in\n"
                                                      "  -s) [ \"$3\" = reboot ] && exit 3 ;;\n"
                                                      "  fail) printf '  boom \\n' >&2; printf 'partial'; exit 2 ;;\n"
                                                      "esac\nprintf '  value  \\n'\n")));
    EXPECT_EQ(reboot_to_bootloader("SER").error(), "adb reboot bootloader thất bại (exit status: 3)");
    EXPECT_EQ(run_adb_checked({"fail", "a b"}).error(), "adb fail a b thất bại: boom");
    auto good = run_adb_checked({"shell", "echo"});
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(*good, "value");
    EXPECT_EQ(log(), "-s SER reboot bootloader\nfail a b\nshell echo\n");
}

TEST_F(ToolRuns, RunFastbootReportsStatusOrSignal) {
    EnvVar fb("VELMO_FASTBOOT", tmp.script("fastboot", "[ \"$1\" = boot ] && exit 1\nkill -9 $$\n"));
    EXPECT_EQ(run_fastboot({"boot", "/x/boot.img"}).error(), "fastboot boot /x/boot.img thất bại (exit status: 1)");
    EXPECT_EQ(run_fastboot({"-S", "256M", "flash", "p", "i"}).error(),
              "fastboot -S 256M flash p i thất bại (signal: 9 (SIGKILL))");
}

TEST_F(ToolRuns, GetpropAnswersTrimmedValueOrNothing) {
    EnvVar adb("VELMO_ADB", tmp.script("adb", logging("[ \"$5\" = ro.product.device ] && printf ' sheng \\r\\n'\nexit 0\n")));
    EXPECT_EQ(adb_getprop("SER", "ro.product.device"), std::optional<std::string>("sheng"));
    EXPECT_EQ(adb_getprop("SER", "ro.missing"), std::nullopt);
    EXPECT_EQ(log(), "-s SER shell getprop ro.product.device\n-s SER shell getprop ro.missing\n");
}
