/*
 * Checks the device-link layer: the parsers that read adb device listings, fastboot getvar answers
 * and the phone shell's status line, and the runners that start adb and fastboot. The runner tests
 * point VELMO_ADB and VELMO_FASTBOOT at shell scripts written into the fixture's temporary folder.
 * Each script can append its arguments to calls.log, so a test can check the exact command lines
 * and their order. An EnvVar object sets the variable the runners read for the duration of the
 * test, so each test or case chooses its own tool.
 */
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

// Flattens parsed entries to (serial, state) pairs, so a whole listing compares with one EXPECT_EQ
// and a failure prints every pair.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<AdbEntry>& entries) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : entries) out.emplace_back(e.serial, e.state);
    return out;
}

// The system error the runners quote when the tool path does not exist.
const std::string kNoFile = "No such file or directory (os error 2)";

}  // namespace

// A line counts as a device when it splits into at least two white-space separated words, and only
// the first two are kept. Daemon notices and the header are skipped, but a line that merely
// contains 'List of' after its serial is kept. A trailing CR is dropped, otherwise the state would
// read "device\r".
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
    // The case label is streamed, so a failure names its case.
    for (const auto& c : cases) EXPECT_EQ(pairs(parse_adb_devices(c.text)), c.want) << c.what;
}

// Empty, blank and one-word lines give no entry, and the trailing CR is not part of the state.
TEST(AdbDevicesParser, DeviceLine) {
    EXPECT_FALSE(parse_device_line(""));
    EXPECT_FALSE(parse_device_line("   "));
    EXPECT_FALSE(parse_device_line("serialonly"));
    auto e = parse_device_line("SER\tfastboot\r");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->serial, "SER");
    EXPECT_EQ(e->state, "fastboot");
}

// The answering line is the first one whose name, after any number of '(bootloader)' prefixes and
// spaces, equals the asked name exactly and is followed by a colon. Its value is trimmed.
// 'unlocked : no' does not match because of the space before the colon, so the next line answers.
// Names that contain a colon, such as partition-size:userdata, still work. "unlocked:" gives an
// empty string, which is distinct from nullopt.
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
    // Both the name and the input are streamed, because several cases share a name.
    for (const auto& c : cases) EXPECT_EQ(getvar_answer(c.text, c.name), c.want) << c.name << " in: " << c.text;
}

// Runs of the tools, with shell scripts standing in for them.
class ToolRuns : public ::testing::Test {
protected:
    // Each test gets its own folder, so scripts and calls.log do not carry over between tests.
    TempDir tmp;
    // Reads everything the scripts have logged so far.
    std::string log() const { return tmp.read("calls.log"); }
    // Prefixes a script body with a line that appends the script's arguments to calls.log, one
    // call per line. $* joins them with spaces, so the argument 'a b' logs the same as the two
    // arguments a and b.
    std::string logging(const std::string& body) const {
        return "printf '%s\\n' \"$*\" >> '" + tmp.path("calls.log") + "'\n" + body;
    }
};

// The script lists three lines and only the fastboot states are kept, whether tab- or
// space-separated. The log shows plain 'devices', with no serial.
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
    // Standard output comes first, then standard error, and exit status 1 does not turn the
    // capture into an error.
    auto text = run_fastboot_captured({"getvar", "unlocked"});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "out\n(bootloader) unlocked: no\n");
    // With a serial the call becomes '-s S1 getvar unlocked'. The outer result is the run, and the
    // inner optional is whether the variable answered.
    auto v = fastboot_getvar_of("S1", "unlocked");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, std::optional<std::string>("no"));
    // Both calls, in order, with the serial only on the second.
    EXPECT_EQ(log(), "getvar unlocked\n-s S1 getvar unlocked\n");
}

TEST_F(ToolRuns, CapturedRunsGiveNoInputAndDecodeLossily) {
    // cat ends at once: standard input is empty, never the terminal.
    EnvVar adb("VELMO_ADB", tmp.script("adb", "cat\nprintf 'ok\\377\\376end\\n'\n"));
    // If standard input were the terminal, the script's cat would wait instead of ending.
    auto r = run_adb_captured({"devices"});
    ASSERT_TRUE(r) << r.error();
    // Bytes 0xFF and 0xFE are not valid UTF-8, so each becomes one U+FFFD replacement character
    // (EF BF BD) instead of failing the run.
    EXPECT_EQ(*r, "ok\xEF\xBF\xBD\xEF\xBF\xBD" "end\n");
}

// Both variables name files that do not exist. The listing and run_fastboot commands add the tool
// hint after the system error. reboot_to_bootloader and run_adb_checked quote only the system
// error, and adb_getprop turns the failure into no answer.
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
        {"fastboot devices", list_fastboot_devices().error(),
         "Không chạy được fastboot (" + kNoFile + "). " + hint + "."},
        {"getvar", fastboot_getvar_of("S1", "product").error(),
         "Không chạy được fastboot (" + kNoFile + "). " + hint + "."},
        {"run_fastboot", run_fastboot({"boot", "x"}).error(),
         "Không chạy được fastboot (" + kNoFile + "). " + hint + "."},
        {"reboot", reboot_to_bootloader("S").error(), "Không chạy được adb (" + kNoFile + ")"},
        {"checked", run_adb_checked({"shell", "true"}).error(), "Không chạy được adb (" + kNoFile + ")"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(adb_getprop("S", "ro.product.device"), std::nullopt);
}

// An empty VELMO_FASTBOOT is used as the path itself rather than falling back to 'fastboot', so
// starting it fails. Only the message prefix is checked.
TEST_F(ToolRuns, EmptyVariableIsUsedAsThePath) {
    EnvVar fb("VELMO_FASTBOOT", std::string());
    EXPECT_EQ(locate_tool("VELMO_FASTBOOT", "fastboot"), "");
    auto r = list_fastboot_devices();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Không chạy được fastboot (", 0), 0u) << r.error();
}

// '-s SER reboot ...' exits 3. 'fail' writes padded text to standard error and 'partial' to
// standard output, then exits 2. Any other call prints a padded value and exits 0.
TEST_F(ToolRuns, ExitStatusesOfCheckedRuns) {
    EnvVar adb("VELMO_ADB", tmp.script("adb", logging("case \"$1\" in\n"
                                                      "  -s) [ \"$3\" = reboot ] && exit 3 ;;\n"
                                                      "  fail) printf '  boom \\n' >&2; printf 'partial'; exit 2 ;;\n"
                                                      "esac\nprintf '  value  \\n'\n")));
    // A failure with nothing on standard error reports its exit status.
    EXPECT_EQ(reboot_to_bootloader("SER").error(), "adb reboot bootloader thất bại (exit status: 3)");
    // When standard error has text, the message carries that text trimmed, in place of the status,
    // and the standard output 'partial' is dropped. The arguments are joined with spaces, so 'a b'
    // shows as two words.
    EXPECT_EQ(run_adb_checked({"fail", "a b"}).error(), "adb fail a b thất bại: boom");
    auto good = run_adb_checked({"shell", "echo"});
    ASSERT_TRUE(good) << good.error();
    // Success returns standard output with surrounding white space trimmed.
    EXPECT_EQ(*good, "value");
    EXPECT_EQ(log(), "-s SER reboot bootloader\nfail a b\nshell echo\n");
}

// The script exits 1 for boot and kills itself with SIGKILL for anything else. A death by signal
// is reported with its number and name.
TEST_F(ToolRuns, RunFastbootReportsStatusOrSignal) {
    EnvVar fb("VELMO_FASTBOOT", tmp.script("fastboot", "[ \"$1\" = boot ] && exit 1\nkill -9 $$\n"));
    EXPECT_EQ(run_fastboot({"boot", "/x/boot.img"}).error(), "fastboot boot /x/boot.img thất bại (exit status: 1)");
    EXPECT_EQ(run_fastboot({"-S", "256M", "flash", "p", "i"}).error(),
              "fastboot -S 256M flash p i thất bại (signal: 9 (SIGKILL))");
}

TEST_F(ToolRuns, GetpropAnswersTrimmedValueOrNothing) {
    // $5 is the property, after '-s SER shell getprop'. Only ro.product.device gets an answer,
    // padded with a space before and a space and CR after.
    EnvVar adb("VELMO_ADB", tmp.script("adb", logging("[ \"$5\" = ro.product.device ] && printf ' sheng \\r\\n'\nexit 0\n")));
    EXPECT_EQ(adb_getprop("SER", "ro.product.device"), std::optional<std::string>("sheng"));
    // An empty answer with exit status 0 gives nullopt rather than an empty string.
    EXPECT_EQ(adb_getprop("SER", "ro.missing"), std::nullopt);
    EXPECT_EQ(log(), "-s SER shell getprop ro.product.device\n-s SER shell getprop ro.missing\n");
}

// A query that gets no answer ends at the bound with a message saying so;
// a write or a boot is not bounded.
TEST_F(ToolRuns, QueriesEndAtTheirBoundWritesDoNot) {
    // The query bound is lowered to 200 ms. The scripts sleep one second, so every query reaches
    // the bound, and the message shows it as 0.2 seconds.
    EnvVar limit("VELMO_TEST_QUERY_LIMIT_MS", std::string("200"));
    EnvVar fb("VELMO_FASTBOOT", tmp.script("fastboot", logging("sleep 1\n")));
    EnvVar adb("VELMO_ADB", tmp.script("adb", logging("sleep 1\n")));
    const std::string tail = " sau 0.2 giây; kiểm tra cáp USB rồi thử lại.";
    struct Case {
        const char* what;
        std::string got;
        std::string want;
    } cases[] = {
        {"getvar", fastboot_getvar_of("S1", "product").error(),
         "Máy không trả lời fastboot -s S1 getvar product" + tail},
        {"fastboot devices", list_fastboot_devices().error(), "Máy không trả lời fastboot devices" + tail},
        {"adb devices", list_adb_devices().error(), "Máy không trả lời adb devices" + tail},
        {"fastboot restart", fastboot_reboot_bootloader("S1").error(),
         "Máy không trả lời fastboot -s S1 reboot bootloader" + tail},
        {"adb restart", reboot_to_bootloader("S1").error(), "Máy không trả lời adb -s S1 reboot bootloader" + tail},
        {"asking the phone's shell", run_phone_shell("S1", "readlink -f x", true).error(),
         "Máy không trả lời adb -s S1 shell readlink -f x" + tail},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // A boot against the same sleeping fastboot still succeeds, because boots are not bounded.
    EXPECT_TRUE(run_fastboot({"-s", "S1", "boot", "b.img"})) << "a boot waits as long as it takes";
    // A write (last argument false) is not cut off either. It fails only because the script ends
    // without printing the status line.
    auto write = run_phone_shell("S1", "dd", false);
    EXPECT_NE(write.error().find("máy không báo lệnh đã chạy xong"), std::string::npos) << write.error();
}

// with_status_line appends '; echo velmo-status:$?', so the shell's last output is the command's
// exit status. read_status_line takes the last mark, even one with no line end before it, and
// returns the text before that mark. After the mark it accepts only unsigned digits, then an
// optional line end. A status above a byte is clamped to 255, so 99999999999 reads as 255.
TEST(ShellStatusLine, TheLastLineCarriesTheStatus) {
    EXPECT_EQ(with_status_line("dd if=a && rm a"), "dd if=a && rm a; echo velmo-status:$?");
    struct Case {
        const char* what;
        std::string output;
        std::optional<std::pair<std::string, int>> answer;
    } cases[] = {
        {"answer, then status 0", "/dev/block/sda1\nvelmo-status:0\n",
         std::pair<std::string, int>("/dev/block/sda1\n", 0)},
        {"failure status", "dd: I/O error\r\nvelmo-status:1\r\n", std::pair<std::string, int>("dd: I/O error\r\n", 1)},
        {"an answer without its own line end", "1073741824velmo-status:0",
         std::pair<std::string, int>("1073741824", 0)},
        {"the last mark counts", "velmo-status:0\nvelmo-status:2\n",
         std::pair<std::string, int>("velmo-status:0\n", 2)},
        {"a status past a byte", "velmo-status:99999999999", std::pair<std::string, int>("", 255)},
        {"no status line (the shell died)", "half an answer\n", std::nullopt},
        {"nothing at all", "", std::nullopt},
        {"a mark without a number", "velmo-status:\n", std::nullopt},
        {"a number with a sign", "velmo-status:+0\n", std::nullopt},
        {"something after the number", "velmo-status:0 extra\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto a = read_status_line(c.output);
        ASSERT_EQ(a.has_value(), c.answer.has_value()) << c.what;
        if (!a) continue;
        EXPECT_EQ(a->text, c.answer->first) << c.what;
        EXPECT_EQ(a->status, c.answer->second) << c.what;
    }
}

// The status comes from the phone's own line, whether adbd passes it on
// (shell v2) or ends with 0 regardless (older ones).
TEST_F(ToolRuns, PhoneShellTakesTheStatusFromItsLastLine) {
    // In the old-adbd case adb exits 0 but the status line says 1, so the status line decides. The
    // error text is the output before the mark, or standard error when the phone wrote there. With
    // neither, the message gives the status. When the status line is missing, the message quotes
    // what did arrive.
    struct Case {
        const char* what;
        std::string adb;  // the fake adb's body
        std::optional<std::string> answer;
        std::string err;
    } cases[] = {
        {"success", "printf ' /dev/block/sda1 \\nvelmo-status:0\\n'\n", std::string("/dev/block/sda1"), ""},
        {"old adbd: failure behind status 0", "printf 'dd: I/O error\\nvelmo-status:1\\n'\nexit 0\n", std::nullopt,
         "adb -s R1 shell dd thất bại: dd: I/O error"},
        {"new adbd: the error on standard error", "printf 'dd: I/O error\\n' >&2\nprintf 'velmo-status:1\\n'\n",
         std::nullopt, "adb -s R1 shell dd thất bại: dd: I/O error"},
        {"a failure that says nothing", "printf 'velmo-status:7\\n'\n", std::nullopt,
         "adb -s R1 shell dd thất bại: exit status: 7"},
        {"no status line", "printf 'partial\\n'\nexit 0\n", std::nullopt,
         "adb -s R1 shell dd thất bại: máy không báo lệnh đã chạy xong (partial)"},
        {"adb itself fails", "printf \"adb: device 'R1' not found\\n\" >&2\nexit 1\n", std::nullopt,
         "adb -s R1 shell dd thất bại: adb: device 'R1' not found"},
        {"a phone error with terminal controls", "printf 'bad\\033[2K\\nvelmo-status:1\\n'\n", std::nullopt,
         "adb -s R1 shell dd thất bại: bad [2K"},
    };
    // In the last case the escape byte shows as a space in the message, so 'bad\033[2K' reads 'bad
    // [2K'.
    for (const auto& c : cases) {
        // Each case installs its own script, and all cases append to one log.
        EnvVar adb("VELMO_ADB", tmp.script("adb", logging(c.adb)));
        auto r = run_phone_shell("R1", "dd", false);
        ASSERT_EQ(r.ok(), c.answer.has_value()) << c.what << ": " << (r ? *r : r.error());
        if (r)
            EXPECT_EQ(*r, *c.answer) << c.what;
        else
            EXPECT_EQ(r.error(), c.err) << c.what;
    }
    // The command reached adb with the status echo appended.
    EXPECT_NE(log().find("-s R1 shell dd; echo velmo-status:$?\n"), std::string::npos) << log();
}
