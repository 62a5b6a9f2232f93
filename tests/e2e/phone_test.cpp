// The phone path end to end: the built velmo against the fake phone of
// tests/fake (adb and fastboot stand-ins driven by a JSON state file that
// log every call).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_toml.h"
#include "harness.h"
#include "platform/fs.h"

using e2e::RunResult;
using e2e::Sandbox;
using nlohmann::json;

namespace {

// Expected error when no phone answers in fastboot mode. It is reused for an empty phone list, for
// a phone seen only over adb in a state velmo does not wait for, for a phone that went back to
// Android at the prompt, and for the real fastboot run with nothing plugged in.
const std::string kNoPhone =
    "Lỗi: Không thấy máy ở chế độ fastboot. Tắt máy, giữ Nguồn + Giảm âm lượng, rồi cắm cáp USB.\n";
// Name velmo prints for the "sheng" product: in detect's report, in the write warning and on
// install's first "Máy:" line.
const std::string kSheng = "Xiaomi Pad 6S Pro 12.4";
// File name the root-image steps look for; flash-root and install pick the partition from the
// folders above it, and install skips its root step when no such file is found.
const std::string kRootName = "userdata-root.sparse.img";
// 2^30 bytes. The fake's ipados size of 8 * kGiB is 8589934592 = 0x200000000, the hex text the
// ipados warnings below expect.
constexpr int64_t kGiB = 1073741824;

// A catalogue device whose root image always goes to userdata.
std::string tiny_device(std::vector<std::string> products = {"tinyp"}) {
    // A devices.toml entry whose root_partition is fixed to userdata, so its warning carries the
    // data-loss line whatever folder the image sits in. Passing {"tinyp", "sheng"} makes it claim
    // sheng as well, which tests the catalogue order.
    return test_support::device_toml({.id = "tiny",
                                      .name = "Tiny Tab",
                                      .soc = "T1",
                                      .fastboot_products = std::move(products),
                                      .root_partition = "userdata",
                                      .boot_image = "boot.img",
                                      .root_image = "root.img"});
}

// State record for one fake phone: in fastboot, unlocked, with three partitions. Tests copy it and
// change fields such as mode, product, unlocked, reboot_polls, refuse_boot, fail_flash or vars to
// steer how the fake answers.
json sheng_phone(const std::string& serial = "FAKE0001") {
    return {{"serial", serial},
            {"mode", "fastboot"},
            {"product", "sheng"},
            {"unlocked", "yes"},
            {"bootloader_prefix", true},
            {"partitions", {{"ipados", 8 * kGiB}, {"tarvik", 4 * kGiB}, {"userdata", 64 * kGiB}}}};
}

// Each test gets a fresh Sandbox with the fake phone in place. The helpers read back the fake's
// call log and its state file after a run.
class PhoneTest : public ::testing::Test {
protected:
    Sandbox box;

    // These environment entries apply to every run and start made through this fixture's sandbox.
    PhoneTest() {
        box.use_fake_phone();
        box.env["FAKE_PHONE_LOG"] = "\x01";
        box.env["VELMO_TEST_NO_WAIT"] = "1";
    }

    // Replaces the whole phone list, which also drops any "flashed" or "booted" marks left by an
    // earlier run. The swap test rewrites it while a run waits at its prompt and expects the run
    // to see the new list.
    void phones(const json& list) const { box.write("phone.json", json{{"phones", list}}.dump(2)); }
    // Reads phone i back from the state file after a run; the tests look there for the "flashed"
    // and "booted" marks and for an unchanged mode.
    json phone(size_t i = 0) const { return json::parse(box.read("phone.json"))["phones"][i]; }

    // "tool arg arg ..." for every call, in order.
    std::vector<std::string> calls() const { return box.phone_calls(); }
    // Calls that change the phone: a write or a boot, whatever options
    // stand before the command word.
    std::vector<std::string> writes_and_boots() const {
        // " flash " and " boot " are matched with spaces on both sides. Options such as "-s
        // FAKE0001 -S 256M" may come first, and "reboot bootloader" never matches, so restarts are
        // not counted as boots.
        std::vector<std::string> out;
        for (const auto& c : calls())
            if (c.rfind("fastboot ", 0) == 0 &&
                (c.find(" flash ") != std::string::npos || c.find(" boot ") != std::string::npos))
                out.push_back(c);
        return out;
    }
    // Exact matches only: "fastboot devices" counts polls but not "fastboot -s X devices" or
    // similar variants.
    size_t count(const std::string& call) const {
        auto all = calls();
        return static_cast<size_t>(std::count(all.begin(), all.end(), call));
    }

    // A file of the given size, aged by `age` seconds from now.
    std::string image(const std::string& rel, size_t size = 4096, int64_t age = 0) const {
        // The content is size copies of 'i', so a size of 0 gives the empty image the boot checks
        // refuse.
        box.write(rel, std::string(size, 'i'));
        std::string p = box.path(rel);
        // With age 0 the file keeps the time it was written. Otherwise both access and
        // modification times are set to now minus age seconds; for example, 7200 makes the file
        // two hours old for install's and choose's newest-first ordering.
        if (age) {
            auto now = std::chrono::system_clock::now().time_since_epoch();
            time_t t = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count() - age);
            timespec ts[2] = {{t, 0}, {t, 0}};
            ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
        }
        // Absolute sandbox path, which is the form velmo echoes back in its messages.
        return p;
    }

    // The input goes to standard input; an empty string gives the run no answer at all, which the
    // prompts treat as a refusal or a cancel.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "") const {
        return box.run(args, input);
    }
};

// The full text printed before any write, ending in the prompt with no newline, so tests can
// compare it with the exact output or with its opening part. size is the partition size in hex as
// velmo prints it, such as "0x3e8" for 1000 bytes.
std::string warning(const std::string& partition, const std::string& size, const std::string& name,
                    const std::string& path, size_t bytes, const std::string& serial = "FAKE0001") {
    std::string text = "\n!!! Sắp GHI ĐÈ phân vùng '" + partition + "' (" + size + ") của " + name + " (serial " +
                       serial + ") bằng:\n    " + path + " (" + std::to_string(bytes) + " byte)\n";
    // Only userdata gets the wipe warning; any other partition gets the line saying Android's
    // userdata is left alone.
    if (partition == "userdata")
        text += "!!! Toàn bộ dữ liệu Android (ảnh, app, tài khoản) sẽ bị XOÁ. Muốn quay lại Android phải flash lại ROM.\n";
    else
        text += "!!! Dữ liệu cũ trong '" + partition + "' bị thay thế. Android (userdata) không bị đụng tới.\n";
    return text + "Gõ XOA để đồng ý, phím khác để huỷ: ";
}

// What velmo itself wrote last on standard error (fastboot shares the stream).
std::string last_line(const std::string& err) {
    // Searching from size - 2 skips the final newline. For "a\nb\n" the search starts at index 2,
    // finds '\n' at 1 and returns "b\n". Text with no earlier newline comes back whole.
    if (err.empty()) return "";
    size_t start = err.rfind('\n', err.size() - 2);
    return err.substr(start == std::string::npos ? 0 : start + 1);
}

// Printed once before each fastboot boot. Its absence (the "Khởi động" word) is how tests show
// nothing was booted.
std::string booting(const std::string& path) {
    return "Khởi động " + path + " (chỉ nạp vào RAM, không ghi vào máy)...\n";
}

}  // namespace

// ---------------------------------------------------------------- detect

TEST_F(PhoneTest, DetectReportsThePhone) {
    // what labels failures, phone is the one entry in the fake's list, and out is detect's whole
    // expected standard output.
    struct Case {
        const char* what;
        json phone;
        std::string out;
    } cases[] = {
        {"supported, prefixed answers", sheng_phone(),
         "Serial: FAKE0001\nProduct: sheng\nBootloader mở khoá: yes\nMáy được hỗ trợ: " + kSheng +
             " (--device sheng)\n"},
        {"unknown product", {{"serial", "ZX1"}, {"mode", "fastboot"}, {"product", "mystery"}, {"unlocked", "no"}},
         "Serial: ZX1\nProduct: mystery\nBootloader mở khoá: no\nMáy này chưa có hồ sơ trong devices.toml.\n"},
        {"no unlocked answer", {{"serial", "ZX2"}, {"mode", "fastboot"}, {"product", "sheng"}},
         "Serial: ZX2\nProduct: sheng\nBootloader mở khoá: không rõ\nMáy được hỗ trợ: " + kSheng +
             " (--device sheng)\n"},
        {"no product answer", {{"serial", "ZX3"}, {"mode", "fastboot"}, {"unlocked", "yes"}},
         "Serial: ZX3\nProduct: \nBootloader mở khoá: yes\nMáy này chưa có hồ sơ trong devices.toml.\n"},
    };
    // Each case replaces the phone list. An unknown --device would fail boot, as
    // BootChecksDeviceThenImage shows, but detect must still succeed.
    for (const auto& c : cases) {
        phones(json::array({c.phone}));
        // --device is not read by detect.
        auto r = run({"detect", "--device", "nonexistent"});
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

// Two fastboot phones are refused outright. A phone in Android mode is reported as no phone, and
// the log shows detect only looked at fastboot, never asking adb or restarting anything.
TEST_F(PhoneTest, DetectRefusesNoneOrTwoPhonesAndNeverSwitchesFromAndroid) {
    phones(json::array({sheng_phone("A1"), sheng_phone("A2")}));
    auto two = run({"detect"});
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.err, "Lỗi: Đang cắm 2 máy fastboot; chỉ cắm 1 máy.\n");

    json android = sheng_phone();
    android["mode"] = "device";
    phones(json::array({android}));
    // Clearing the log makes calls() show only the next run's calls; later tests use the same step
    // between runs.
    std::filesystem::remove(box.path("phone.json.log"));
    auto none = run({"detect"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, kNoPhone);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(calls(), std::vector<std::string>{"fastboot devices"});
}

// The second devices.toml entry also lists the sheng product, yet detect still names the built-in
// profile, so built-ins are matched before file entries.
TEST_F(PhoneTest, DetectUsesTheCatalogueOrderWithDevicesTomlAfterBuiltIns) {
    // A second device listing the same product: the built-in one stays first.
    box.write("devices.toml", tiny_device({"tinyp", "sheng"}));
    phones(json::array({sheng_phone()}));
    auto r = run({"detect"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Máy được hỗ trợ: " + kSheng + " (--device sheng)\n"), std::string::npos) << r.out;
}

// Runs only where /usr/bin/fastboot exists. The real tool with no phone attached must give the
// same message as the fake with an empty list.
TEST_F(PhoneTest, RealFastbootWithoutAPhone) {
    if (!std::filesystem::exists("/usr/bin/fastboot")) GTEST_SKIP() << "Debian fastboot not installed";
    box.env["VELMO_FASTBOOT"] = "/usr/bin/fastboot";
    box.env["VELMO_ADB"] = box.path("no-adb");  // keep the real adb server out of it
    auto r = run({"detect"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNoPhone);
    EXPECT_EQ(r.out, "");
}

// ------------------------------------------------------- finding the tools

TEST_F(PhoneTest, ToolsAreFoundBesideTheProgram) {
    box.env["VELMO_FASTBOOT"] = "\x01";
    // The sandbox's bin folder comes first in the search path, so the first step's fake there is
    // found by the search.
    box.env["PATH"] = box.path("bin") + ":/usr/bin:/bin";
    // Writes a tiny shell fastboot that answers "devices" with the given serial and answers getvar
    // on standard error. The serial shown on detect's first line tells which copy velmo ran.
    auto fake_fastboot = [&](const std::string& rel, const std::string& serial) {
        box.write(rel, "#!/bin/sh\ncase \"$1\" in devices) printf '" + serial +
                           "\\tfastboot\\n';; getvar) echo \"$2: p-" + serial + "\" >&2;; esac\n");
        ::chmod(box.path(rel).c_str(), 0755);
    };
    // The steps run in order and each builds on the files the previous ones left, so reordering
    // them changes what each one tests.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::string serial;
    } steps[] = {
        {"search path", [&] { fake_fastboot("bin/fastboot", "ONPATH"); }, "ONPATH"},
        {"a folder and a dangling link beside us are passed over",
         [&] {
             // A folder at the sandbox's fastboot path and a link to a missing file inside
             // platform-tools are both skipped: the expected serial stays ONPATH.
             box.mkdir("fastboot");
             std::filesystem::create_symlink(box.path("nothing"), box.path("platform-tools/fastboot"));
         },
         "ONPATH"},
        {"beside the program", [&] {
             // The folder has to go before a script can be written at the same path. Once it is
             // there, that copy wins over the search path.
             std::filesystem::remove(box.path("fastboot"));
             fake_fastboot("fastboot", "BESIDE");
         }, "BESIDE"},
        {"platform-tools first", [&] {
             // The dangling link is removed and replaced by a working script, which then wins over
             // the sandbox-root copy.
             std::filesystem::remove(box.path("platform-tools/fastboot"));
             fake_fastboot("platform-tools/fastboot", "PLATFORM");
         }, "PLATFORM"},
    };
    // platform-tools must exist before the second step creates its link inside it.
    box.mkdir("platform-tools");
    for (const auto& s : steps) {
        s.change();
        auto r = run({"detect"});
        EXPECT_EQ(r.status, 0) << s.what << ": " << r.err;
        // Only detect's first output line is compared, the "Serial: ..." line written by whichever
        // fake ran.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Serial: " + s.serial) << s.what;
    }
    // The variable wins over everything, even when it names nothing.
    box.env["VELMO_FASTBOOT"] = box.path("missing-fastboot");
    auto r = run({"detect"});
    EXPECT_EQ(r.err,
              "Lỗi: Không chạy được fastboot (No such file or directory (os error 2)). Cài Android platform-tools, "
              "hoặc đặt fastboot (thư mục platform-tools) cạnh velmo, hoặc đặt biến VELMO_FASTBOOT.\n");
}

// ------------------------------------------------- Android to fastboot

TEST_F(PhoneTest, AndroidPhoneIsRestartedIntoFastbootAndWaitedFor) {
    // A phone in Android mode that needs two extra polls after its restart. The log then shows one
    // fastboot look, one adb look, the adb restart, and three fastboot polls before it is seen.
    json first = sheng_phone("AND1");
    first["mode"] = "device";
    first["reboot_polls"] = 2;
    phones(json::array({first}));
    std::string img = image("boot.img");
    auto r = run({"boot", "--device", "sheng", "--image", img});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Chuyển máy AND1 sang chế độ fastboot...\n" + booting(img), 0), 0u) << r.out;
    auto log = calls();
    // Takes the first six calls; the status check above makes sure the run got as far as booting.
    std::vector<std::string> head(log.begin(), log.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"fastboot devices", "adb devices", "adb -s AND1 reboot bootloader",
                                              "fastboot devices", "fastboot devices", "fastboot devices"}));
    // One boot was recorded on the phone after it came back.
    EXPECT_EQ(phone(0)["booted"].size(), 1u);
}

// Which of two phones the user means is never guessed: the one restarted
// would be the one written.
TEST_F(PhoneTest, TwoPhonesOverAdbAreRefusedBeforeEitherIsRestarted) {
    // The second phone is unauthorized, and the first is tried in both device and recovery states.
    // Each command stops after one fastboot look and one adb look, and the first phone's mode is
    // left as it was.
    json second = sheng_phone("AND2");
    second["mode"] = "unauthorized";
    for (const char* first_state : {"device", "recovery"}) {
        json first = sheng_phone("AND1");
        first["mode"] = first_state;
        phones(json::array({first, second}));
        std::filesystem::remove(box.path("phone.json.log"));
        for (const char* command : {"install", "boot"}) {
            // --from points at a folder that may not exist; the two-phone refusal comes before any
            // image search.
            auto r = run({command, "--device", "sheng", "--image", image("boot.img"), "--from", box.path("imgs")});
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_EQ(r.err, "Lỗi: Đang cắm 2 máy adb (AND1, AND2); chỉ cắm 1 máy.\n") << command;
            EXPECT_EQ(r.out, "") << command;
        }
        EXPECT_EQ(calls(),
                  (std::vector<std::string>{"fastboot devices", "adb devices", "fastboot devices", "adb devices"}));
        EXPECT_EQ(phone(0)["mode"], first_state);
    }
}

// reboot_polls of -1 keeps the phone away for good. The count is 91: one look before the restart
// plus the 90 polls, and nothing is written or booted.
TEST_F(PhoneTest, PhoneThatNeverComesBackGivesUpAfterNinetyPolls) {
    json p = sheng_phone();
    p["mode"] = "device";
    p["reboot_polls"] = -1;
    phones(json::array({p}));
    auto r = run({"install", "--from", box.path("imgs")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Máy không quay lại fastboot sau 90 giây.\n");
    // One look before the restart, then the 90 polls of the wait.
    EXPECT_EQ(count("fastboot devices"), 91u);
    EXPECT_TRUE(writes_and_boots().empty());
}

// Unauthorized and recovery phones get an error asking for USB debugging. The log is kept across
// both runs, and neither run sends any reboot.
TEST_F(PhoneTest, AdbStatesOtherThanDeviceAreReportedNotWaitedFor) {
    for (const char* state : {"unauthorized", "recovery"}) {
        json p = sheng_phone();
        p["mode"] = state;
        phones(json::array({p}));
        auto r = run({"install"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Lỗi: Máy đang ở trạng thái adb '") + state +
                             "': bật Gỡ lỗi USB và bấm Cho phép trên máy.\n");
    }
    for (const auto& c : calls()) EXPECT_EQ(c.find("reboot"), std::string::npos) << c;
}

// adb points at a missing file, but with no phone in the list the run ends with the usual no-phone
// error and no adb error.
TEST_F(PhoneTest, MissingAdbIsNotAnErrorWhenNoPhoneIsInFastboot) {
    box.env["VELMO_ADB"] = box.path("no-adb");
    phones(json::array());
    auto r = run({"install"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNoPhone);
    EXPECT_EQ(r.out, "");
}

// With fastboot unreachable the run stops at once; the empty log shows the fake adb was never
// called, although the phone is in Android mode.
TEST_F(PhoneTest, MissingFastbootFailsBeforeAdbIsAsked) {
    box.env["VELMO_FASTBOOT"] = box.path("no-fastboot");
    json p = sheng_phone();
    p["mode"] = "device";
    phones(json::array({p}));
    auto r = run({"install"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Lỗi: Không chạy được fastboot (No such file or directory (os error 2)). ", 0), 0u) << r.err;
    EXPECT_TRUE(calls().empty());
}

// ------------------------------------------------------------------ boot

TEST_F(PhoneTest, BootChecksDeviceThenImage) {
    phones(json::array());
    std::string folder = box.path("a-folder");
    box.mkdir("a-folder");
    // The cases show the order of checks: with no --device the phone is looked for first; with
    // --device, the image is checked before any phone; an unknown device is refused before the
    // folder passed as an image; an empty image is refused without asking a phone.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"boot"}, kNoPhone},
        {{"boot", "--device", "sheng"}, "Lỗi: Cần --image FILE\n"},
        {{"boot", "--device", "sheng", "--image", folder}, "Lỗi: Không thấy file " + folder + "\n"},
        {{"boot", "--device", "nope", "--image", folder}, "Lỗi: Chưa hỗ trợ máy 'nope'. Xem: velmo devices\n"},
        // An empty image boots nothing; no phone is asked.
        {{"boot", "--device", "sheng", "--image", image("empty.img", 0)},
         "Lỗi: Ảnh " + box.path("empty.img") + " rỗng (0 byte); không khởi động gì.\n"},
        {{"flash-root", "--device", "sheng"}, "Lỗi: Cần --image FILE\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        // The last argument labels the case in the failure output.
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(writes_and_boots().empty());
}

// The first boot is refused once. velmo restarts into the bootloader, waits through two polls and
// boots the same image again, so exactly two identical boot calls appear.
TEST_F(PhoneTest, BootRefusedOnceIsRetriedAfterARestart) {
    json p = sheng_phone();
    p["refuse_boot"] = 1;
    p["reboot_polls"] = 1;
    phones(json::array({p}));
    std::string img = image("build/boot.img");
    auto r = run({"boot", "--image", img});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(booting(img) + "Bootloader từ chối; khởi động lại vào fastboot rồi thử lại...\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(writes_and_boots(), std::vector<std::string>(2, "fastboot -s FAKE0001 boot " + img));
    auto log = calls();
    auto first_boot = std::find(log.begin(), log.end(), "fastboot -s FAKE0001 boot " + img);
    ASSERT_NE(first_boot, log.end());
    // From the first boot to the end of the log the calls must be exactly this sequence: no other
    // query comes between the refusal and the retry.
    EXPECT_EQ(std::vector<std::string>(first_boot, log.end()),
              (std::vector<std::string>{"fastboot -s FAKE0001 boot " + img, "fastboot -s FAKE0001 reboot bootloader",
                                        "fastboot devices", "fastboot devices", "fastboot -s FAKE0001 boot " + img}));
}

// fastboot reads options anywhere on its line: "-w" would wipe the phone.
TEST_F(PhoneTest, AnImageNamedLikeAnOptionStaysAFile) {
    // A file named "-w" is passed as "./-w", so fastboot reads it as a path and not as an option.
    phones(json::array({sheng_phone()}));
    image("-w");
    auto r = run({"boot", "--image", "-w"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, booting("-w"));
    EXPECT_EQ(writes_and_boots(), std::vector<std::string>{"fastboot -s FAKE0001 boot ./-w"});

    // Resets the phone state and the log. The "-w" file is removed so a folder of that name can
    // hold the root image.
    phones(json::array({sheng_phone()}));
    std::filesystem::remove(box.path("phone.json.log"));
    std::filesystem::remove(box.path("-w"));
    const std::string root = "-w/ipados-27.1/" + kRootName;
    image(root);
    auto flash = run({"flash-root", "--image", root}, "XOA\n");
    ASSERT_EQ(flash.status, 0) << flash.err;
    // A relative root path under "-w" also gets "./" in front. The ipados-27.1 folder chooses
    // ipados, and the write carries -S 256M.
    EXPECT_EQ(writes_and_boots(), std::vector<std::string>{"fastboot -s FAKE0001 -S 256M flash ipados ./" + root});
    EXPECT_EQ(phone()["flashed"]["ipados"]["size"], 4096);
}

// refuse_boot of 5 outlasts velmo's single retry. After exactly two boot calls the run fails with
// the second call's error.
TEST_F(PhoneTest, BootRefusedTwiceFailsWithTheSecondRefusal) {
    json p = sheng_phone();
    p["refuse_boot"] = 5;
    phones(json::array({p}));
    std::string img = image("boot.img");
    auto r = run({"boot", "--image", img});
    EXPECT_EQ(r.status, 1);
    // fastboot writes to the same standard error, so only velmo's own last line is compared.
    EXPECT_EQ(last_line(r.err), "Lỗi: fastboot -s FAKE0001 boot " + img + " thất bại (exit status: 1)\n");
    EXPECT_EQ(count("fastboot -s FAKE0001 boot " + img), 2u);
}

// Only the exact answer "yes" counts as unlocked: "YES" is refused, and a missing answer is shown
// as not known. An unsupported product is refused with no --device and named as a mismatch when
// --device sheng is given; flash-root checks the lock too.
TEST_F(PhoneTest, LockedWrongOrUnknownPhonesBootNothing) {
    std::string img = image("boot.img");
    json locked = sheng_phone();
    locked["unlocked"] = "no";
    json shouting = sheng_phone();
    shouting["unlocked"] = "YES";
    json silent = sheng_phone();
    silent.erase("unlocked");
    json other = sheng_phone("OTH");
    other["product"] = "other";
    struct Case {
        json phone;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {locked, {"boot", "--image", img}, "Lỗi: Bootloader chưa mở khoá (unlocked: no). Hãy mở khoá trước.\n"},
        {shouting, {"boot", "--image", img}, "Lỗi: Bootloader chưa mở khoá (unlocked: YES). Hãy mở khoá trước.\n"},
        {silent, {"boot", "--image", img}, "Lỗi: Bootloader chưa mở khoá (unlocked: không rõ). Hãy mở khoá trước.\n"},
        {other, {"boot", "--image", img}, "Lỗi: Máy có product 'other' chưa được hỗ trợ. Xem: velmo devices\n"},
        {other, {"boot", "--device", "sheng", "--image", img},
         "Lỗi: Máy đang cắm (OTH) có product 'other', không phải " + kSheng + " (sheng).\n"},
        {locked, {"flash-root", "--image", image("ipados-27.1/" + kRootName)},
         "Lỗi: Bootloader chưa mở khoá (unlocked: no). Hãy mở khoá trước.\n"},
    };
    for (const auto& c : cases) {
        phones(json::array({c.phone}));
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(writes_and_boots().empty());
}

// ------------------------------------------------------------ flash-root

TEST_F(PhoneTest, FlashRootWritesOnlyAfterTheExactWord) {
    // A 5000-byte root image under an ipados-27.1 folder. The fake's ipados size of 8 GiB gives
    // the "0x200000000" in the warning.
    std::string img = image("imgs/ipados-27.1/" + kRootName, 5000);
    struct Case {
        std::string input;
        bool writes;
    } cases[] = {{"XOA\n", true}, {" 'XOA' \n", true}, {"xoa\n", false}, {"", false}, {"XOA!\n", false},
                 {"X O A\n", false}};
    for (const auto& c : cases) {
        phones(json::array({sheng_phone()}));
        std::filesystem::remove(box.path("phone.json.log"));
        auto r = run({"flash-root", "--image", img}, c.input);
        // The warning is printed in every case, so only that opening part of the output is
        // compared.
        EXPECT_EQ(r.out.substr(0, warning("ipados", "0x200000000", kSheng, img, 5000).size()),
                  warning("ipados", "0x200000000", kSheng, img, 5000))
            << c.input;
        if (c.writes) {
            EXPECT_EQ(r.status, 0) << c.input << r.err;
            EXPECT_EQ(writes_and_boots(), std::vector<std::string>{"fastboot -s FAKE0001 -S 256M flash ipados " + img})
                << c.input;
            EXPECT_EQ(phone()["flashed"]["ipados"]["size"], 5000);
        } else {
            EXPECT_EQ(r.status, 1) << c.input;
            EXPECT_EQ(r.err, "Lỗi: Đã huỷ, không ghi gì.\n") << c.input;
            EXPECT_TRUE(writes_and_boots().empty()) << c.input;
            EXPECT_FALSE(phone().contains("flashed")) << c.input;
        }
    }
}

// The partition is missing from the list, the getvar answer is a FAILED text, or the answer is
// empty. Each is treated as no partition and refused before the prompt is shown.
TEST_F(PhoneTest, FlashRootNeverWritesAPartitionTheBootloaderDoesNotReport) {
    std::string img = image("imgs/27/" + kRootName);
    json missing = sheng_phone();
    missing["partitions"].erase("ipados");
    json failed = sheng_phone();
    failed["vars"] = {{"partition-size:ipados", "FAILED (remote: 'No such partition')"}};
    json empty = sheng_phone();
    empty["vars"] = {{"partition-size:ipados", ""}};
    for (const json& p : {missing, failed, empty}) {
        phones(json::array({p}));
        auto r = run({"flash-root", "--image", img}, "XOA\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Lỗi: Máy không có phân vùng 'ipados'. Hãy tạo phân vùng trước, không ghi gì.\n");
        EXPECT_EQ(r.out.find("Gõ XOA"), std::string::npos) << "no prompt";
    }
    EXPECT_TRUE(writes_and_boots().empty());
    // The log is kept across all three runs, so the query was made once per run.
    EXPECT_EQ(count("fastboot -s FAKE0001 getvar partition-size:ipados"), 3u);
}

// The version in the nearest folder names the partition: macos or 26 gives tarvik and 27.0 gives
// ipados. In the dated case the build's own folder, 26.5.2, decides, although the folder above
// starts with 27.
TEST_F(PhoneTest, FlashRootChoosesThePartitionFromTheImagePath) {
    struct Case {
        std::string rel;
        std::string partition;
    } cases[] = {
        {"imgs/macos-27.1/" + kRootName, "tarvik"},
        {"imgs/26/" + kRootName, "tarvik"},
        {"imgs/27.0/" + kRootName, "ipados"},
        // A dated folder above the build names 27; the build's own folder, 26.
        {"imgs/27.04.2025/ipados-26.5.2-a/" + kRootName, "tarvik"},
    };
    for (const auto& c : cases) {
        phones(json::array({sheng_phone()}));
        std::string img = image(c.rel);
        auto r = run({"flash-root", "--image", img}, "XOA\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(phone()["flashed"].contains(c.partition)) << c.rel;
    }
    phones(json::array({sheng_phone()}));
    // A folder named 270 matches no version, so the run refuses and nothing is flashed.
    std::string stray = image("imgs/270/" + kRootName);
    auto r = run({"flash-root", "--image", stray}, "XOA\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Không biết " + stray + " là ảnh của hệ điều hành nào, không ghi gì.\n");
    EXPECT_FALSE(phone().contains("flashed"));
}

// The tiny profile's userdata is 1000 bytes, printed as 0x3e8. The image's folder plays no part,
// because the profile fixes the partition.
TEST_F(PhoneTest, FlashRootOntoUserdataWarnsOfDataLoss) {
    box.write("devices.toml", tiny_device());
    json p = {{"serial", "T1"}, {"mode", "fastboot"}, {"product", "tinyp"}, {"unlocked", "yes"},
              {"partitions", {{"userdata", 1000}}}};
    phones(json::array({p}));
    std::string img = image("anywhere/root.img", 10);
    auto r = run({"flash-root", "--image", img}, "no\n");
    EXPECT_EQ(r.status, 1);
    // The whole output is the warning; nothing more is printed after a "no".
    EXPECT_EQ(r.out, warning("userdata", "0x3e8", "Tiny Tab", img, 10, "T1"));
    EXPECT_EQ(r.err, "Lỗi: Đã huỷ, không ghi gì.\n");
}

// fail_flash makes the fake reject the ipados write; velmo's last line names the whole failed
// command with its exit status.
TEST_F(PhoneTest, FailedWriteIsReported) {
    json p = sheng_phone();
    p["fail_flash"] = "ipados";
    phones(json::array({p}));
    std::string img = image("imgs/27/" + kRootName);
    auto r = run({"flash-root", "--image", img}, "XOA\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(last_line(r.err),
              "Lỗi: fastboot -s FAKE0001 -S 256M flash ipados " + img + " thất bại (exit status: 1)\n");
}

// The phone is swapped while the prompt waits: the answer comes, but the
// phone in fastboot is no longer the one checked and warned about.
TEST_F(PhoneTest, PhoneSwappedAtThePromptIsNotWritten) {
    // For both commands the phone is set back to FAKE0001, the run is started and held at its
    // prompt, then the list is swapped before the answer is sent.
    std::string img = image("imgs/27/" + kRootName);
    json other_product = sheng_phone();
    other_product["product"] = "other";
    json in_android = sheng_phone("FAKE0002");
    in_android["mode"] = "device";
    struct Case {
        const char* what;
        json now;
        std::string err;
    } cases[] = {
        {"another phone of the same model", json::array({sheng_phone("FAKE0002")}),
         "Lỗi: Máy đang cắm (FAKE0002, product 'sheng') không phải máy đã kiểm tra (FAKE0001, product 'sheng'); "
         "không ghi gì.\n"},
        {"same serial, another product", json::array({other_product}),
         "Lỗi: Máy đang cắm (FAKE0001, product 'other') không phải máy đã kiểm tra (FAKE0001, product 'sheng'); "
         "không ghi gì.\n"},
        {"a phone running Android", json::array({in_android}), kNoPhone},
        {"two phones", json::array({sheng_phone(), sheng_phone("FAKE0002")}),
         "Lỗi: Đang cắm 2 máy fastboot; chỉ cắm 1 máy.\n"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"flash-root", "install"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + command);
            phones(json::array({sheng_phone()}));
            std::filesystem::remove(box.path("phone.json.log"));
            std::vector<std::string> args = {command, "--image", img};
            // install needs a boot image in imgs; its root image is the one under imgs/27.
            if (std::string(command) == "install") {
                image("imgs/boot.img");
                args = {command, "--from", box.path("imgs")};
            }
            auto run = box.start(args);
            ASSERT_TRUE(run->wait_for_output("Gõ XOA để đồng ý, phím khác để huỷ: ", 120)) << run->out() << run->err();
            phones(c.now);
            run->send("XOA\n");
            auto r = run->finish();
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.err);
            EXPECT_TRUE(writes_and_boots().empty());
            // No reboot either: a phone found in Android after the prompt is not restarted, unlike
            // before the checks.
            for (const auto& call : calls()) EXPECT_EQ(call.find("reboot"), std::string::npos) << call;
            // Every phone in the new list must be left without a write or a boot.
            for (size_t i = 0; i < c.now.size(); ++i) {
                EXPECT_FALSE(phone(i).contains("flashed"));
                EXPECT_FALSE(phone(i).contains("booted"));
            }
        }
    }
}

// --------------------------------------------------------------- install

TEST_F(PhoneTest, InstallWritesRootRestartsThenBoots) {
    // The newest boot image is in ipados-27.1 (60 s old, against 7200 s), while the newest root
    // image is in imgs/27 (30 s, against 600 s); install takes each newest on its own.
    std::string boot = image("imgs/ipados-27.1/boot.img", 100, 60);
    image("imgs/ipados-27.0/boot.img", 100, 7200);
    // The newest root image lies in another folder than the newest boot image.
    std::string root = image("imgs/27/" + kRootName, 300, 30);
    image("imgs/ipados-27.1/" + kRootName, 300, 600);
    json p = sheng_phone();
    p["reboot_polls"] = 1;
    phones(json::array({p}));
    auto r = run({"install", "--from", box.path("imgs")}, "XOA\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Output opens with the device and boot line, then the warning for the imgs/27 root on ipados.
    EXPECT_EQ(r.out.rfind("Máy: " + kSheng + " | boot: " + boot + "\n" +
                              warning("ipados", "0x200000000", kSheng, root, 300),
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("Đợi máy vào lại fastboot...\n"), std::string::npos);
    EXPECT_NE(r.out.find(booting(boot)), std::string::npos);
    auto log = calls();
    // Gives a call's position, or the log's length when the call is absent, so the last comparison
    // also proves the boot was made.
    auto at = [&](const std::string& c) { return std::find(log.begin(), log.end(), c) - log.begin(); };
    auto flash = at("fastboot -s FAKE0001 -S 256M flash ipados " + root);
    auto reboot = at("fastboot -s FAKE0001 reboot bootloader");
    auto boot_call = at("fastboot -s FAKE0001 boot " + boot);
    EXPECT_LT(flash, reboot);
    EXPECT_LT(reboot, boot_call);
    EXPECT_LT(boot_call, static_cast<long>(log.size()));
    // One write and one boot; the reboot between them is not counted.
    EXPECT_EQ(writes_and_boots().size(), 2u);
}

// A lower-case answer and no answer both cancel before anything is written or booted.
TEST_F(PhoneTest, CancelledInstallWritesAndBootsNothing) {
    image("imgs/boot.img");
    image("imgs/27/" + kRootName);
    for (const char* answer : {"xoa\n", ""}) {
        phones(json::array({sheng_phone()}));
        auto r = run({"install", "--from", box.path("imgs")}, answer);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Lỗi: Đã huỷ, không ghi gì.\n");
        EXPECT_EQ(r.out.find("Khởi động"), std::string::npos);
    }
    EXPECT_TRUE(writes_and_boots().empty());
}

// Whether the write is refused or the partition is missing, the run ends with that error and makes
// no boot or reboot call.
TEST_F(PhoneTest, InstallWhoseRootWriteFailsBootsNothing) {
    image("imgs/boot.img");
    std::string root = image("imgs/27/" + kRootName);
    json refused = sheng_phone();
    refused["fail_flash"] = "ipados";
    json no_partition = sheng_phone();
    no_partition["partitions"].erase("ipados");
    struct Case {
        const char* what;
        json phone;
        std::string err_end;
    } cases[] = {
        {"write refused", refused,
         "Lỗi: fastboot -s FAKE0001 -S 256M flash ipados " + root + " thất bại (exit status: 1)\n"},
        {"partition missing", no_partition,
         "Lỗi: Máy không có phân vùng 'ipados'. Hãy tạo phân vùng trước, không ghi gì.\n"},
    };
    for (const auto& c : cases) {
        phones(json::array({c.phone}));
        std::filesystem::remove(box.path("phone.json.log"));
        auto r = run({"install", "--from", box.path("imgs")}, "XOA\n");
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(last_line(r.err), c.err_end) << c.what;
        EXPECT_EQ(r.out.find("Khởi động"), std::string::npos) << c.what;
        for (const auto& call : calls()) {
            EXPECT_EQ(call.find(" boot "), std::string::npos) << c.what << ": " << call;
            EXPECT_EQ(call.find("reboot"), std::string::npos) << c.what << ": " << call;
        }
        EXPECT_FALSE(phone().contains("booted")) << c.what;
    }
}

// With no root image in imgs, install says it skips the root step and only boots.
TEST_F(PhoneTest, InstallWithoutRootImageOrWithSkipRootOnlyBoots) {
    std::string boot = image("imgs/boot.img");
    phones(json::array({sheng_phone()}));
    auto r = run({"install", "--from", box.path("imgs")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Máy: " + kSheng + " | boot: " + boot + "\nKhông thấy " + kRootName +
                         " — bỏ qua bước ghi root (dùng khi root đã cài từ trước).\n" + booting(boot));

    image("imgs/27/" + kRootName);
    phones(json::array({sheng_phone()}));
    std::filesystem::remove(box.path("phone.json.log"));
    // With a root image present, --skip-root shows no warning and asks for no partition size even
    // though XOA is sent, and the only call that writes or boots is the boot.
    auto skip = run({"install", "--from", box.path("imgs"), "--skip-root"}, "XOA\n");
    ASSERT_EQ(skip.status, 0) << skip.err;
    EXPECT_EQ(skip.out, "Máy: " + kSheng + " | boot: " + boot + "\n" + booting(boot));
    EXPECT_EQ(writes_and_boots(), std::vector<std::string>{"fastboot -s FAKE0001 boot " + boot});
    for (const auto& c : calls()) EXPECT_EQ(c.find("partition-size"), std::string::npos) << c;
}

TEST_F(PhoneTest, InstallWithoutBootImageWritesNothing) {
    image("imgs/27/" + kRootName);
    phones(json::array({sheng_phone()}));
    auto r = run({"install", "--from", box.path("imgs")}, "XOA\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Không thấy boot.img trong " + box.path("imgs") + "\n");
    auto missing = run({"install", "--from", box.path("nowhere")}, "XOA\n");
    EXPECT_EQ(missing.err, "Lỗi: Không thấy boot.img trong " + box.path("nowhere") + "\n");
    EXPECT_TRUE(writes_and_boots().empty());
}

// A boot image that cannot boot is refused before the root image is
// written, as boot refuses it: an empty one, or one a pull the install
// waited for took away.
TEST_F(PhoneTest, InstallWhoseBootImageCannotBootWritesNothing) {
    // An empty boot.img is refused with the same message boot gives, after only the device line,
    // so no warning or prompt is shown.
    const std::string folder = box.path("imgs/ipados-27.1");
    image("imgs/ipados-27.1/" + kRootName, 300);
    std::string boot = image("imgs/ipados-27.1/boot.img", 0);
    phones(json::array({sheng_phone()}));
    auto r = run({"install", "--from", box.path("imgs")}, "XOA\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Ảnh " + boot + " rỗng (0 byte); không khởi động gì.\n");
    EXPECT_EQ(r.out, "Máy: " + kSheng + " | boot: " + boot + "\n");
    auto booted = run({"boot", "--image", boot});
    EXPECT_EQ(booted.err, r.err);

    // Refills boot.img with 4096 bytes so the second part is not stopped by the empty-image check.
    image("imgs/ipados-27.1/boot.img");
    // A writer of the folder, as a pull is.
    auto writer = velmo::lock_folder(folder, velmo::LockMode::Exclusive, {});
    ASSERT_TRUE(writer && !writer->unsupported);
    auto waiting = box.start({"install", "--from", box.path("imgs")});
    waiting->send("XOA\n");
    const std::string busy = "» Một velmo khác đang ghi " + folder + "; đợi nó xong...\n";
    ASSERT_TRUE(waiting->wait_for_output(busy, 120)) << waiting->out() << waiting->err();
    // The boot image is removed while the lock is held, and then the descriptor is closed so the
    // waiting install can go on and find the file gone.
    std::filesystem::remove(boot);
    writer->fd.close();
    auto gone = waiting->finish();
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "Lỗi: Không thấy file " + boot + "\n");

    EXPECT_TRUE(writes_and_boots().empty());
    // Neither part queries a partition size, so the boot image is checked before the root
    // partition is looked up.
    for (const auto& c : calls()) EXPECT_EQ(c.find("partition-size"), std::string::npos) << c;
}

TEST_F(PhoneTest, InstallLooksInTheDownloadFolderElseTheOutputTree) {
    // Relative paths under Engine are resolved from the sandbox, the run's working folder, and
    // printed as given.
    box.mkdir("Engine");  // found relative to the current folder
    std::string built = "Engine/sheng/Tarvik/out/sheng/boot.img";
    image(built);
    phones(json::array({sheng_phone()}));
    auto r = run({"install"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Máy: " + kSheng + " | boot: " + built);

    // Once a boot.img exists under Engine/sheng/images, it is chosen over the build output found
    // before.
    image("Engine/sheng/images/27.1/boot.img");
    phones(json::array({sheng_phone()}));
    auto dl = run({"install"});
    ASSERT_EQ(dl.status, 0) << dl.err;
    EXPECT_EQ(dl.out.substr(0, dl.out.find('\n')), "Máy: " + kSheng + " | boot: Engine/sheng/images/27.1/boot.img");
}

// ---------------------------------------------------------------- choose

TEST_F(PhoneTest, ChooseListsNewestFirstAndBootsThePick) {
    std::string f = box.path("imgs");
    // Ages are set again before every run, so a slow machine cannot push
    // "1 phút" over to "2 phút".
    auto make_images = [&] {
        // Sizes are shown in whole MiB rounded down: 3 MiB + 5 bytes shows 3, and 1048575 bytes
        // shows 0. Ages round down too: 90 s gives 1 minute, 2 h 100 s gives 2 hours, and 3 days
        // 100 s gives 3 days.
        image("imgs/old/boot.img", 3 * 1048576 + 5, 3 * 86400 + 100);
        image("imgs/new/boot.img", 1048575, 90);
        image("imgs/mid/deeper/boot.img", 2 * 1048576, 2 * 3600 + 100);
        image("imgs/tree/boot.img", 10, 1);  // never looked into
    };
    const std::string list = "Ảnh khởi động của " + kSheng + " (trong " + f +
                             "):\n"
                             "  1. new/boot.img  (0 MiB, 1 phút trước)\n"
                             "  2. mid/deeper/boot.img  (2 MiB, 2 giờ trước)\n"
                             "  3. old/boot.img  (3 MiB, 3 ngày trước)\n"
                             "Chọn số (Enter = huỷ): ";
    struct Case {
        std::string answer;
        int status;
        std::string err;
        std::string booted;  // relative to imgs, empty for none
    } cases[] = {
        {"2\n", 0, "", "mid/deeper/boot.img"},
        {" '+3' \n", 0, "", "old/boot.img"},
        {"\n", 0, "", ""},
        {"", 0, "", ""},
        {"0\n", 1, "Lỗi: Không có lựa chọn '0'\n", ""},
        {"4\n", 1, "Lỗi: Không có lựa chọn '4'\n", ""},
        {" \"hai\" \n", 1, "Lỗi: Không có lựa chọn 'hai'\n", ""},
        {"-1\n", 1, "Lỗi: Không có lựa chọn '-1'\n", ""},
    };
    for (const auto& c : cases) {
        phones(json::array({sheng_phone()}));
        std::filesystem::remove(box.path("phone.json.log"));
        make_images();
        auto r = run({"choose", "--from", f}, c.answer);
        EXPECT_EQ(r.status, c.status) << c.answer << r.err;
        if (c.err.empty()) EXPECT_EQ(r.err.find("Lỗi"), std::string::npos) << c.answer;
        else EXPECT_EQ(r.err, c.err) << c.answer;
        // The list and prompt must open the output in every case.
        EXPECT_EQ(r.out.substr(0, list.size()), list) << c.answer;
        if (c.booted.empty()) {
            EXPECT_EQ(r.out, list) << c.answer;
            EXPECT_TRUE(writes_and_boots().empty()) << c.answer;
        } else {
            // The pick is booted by its full path, the --from folder joined with the listed name.
            EXPECT_EQ(r.out.substr(list.size()), booting(f + "/" + c.booted)) << c.answer;
            EXPECT_EQ(writes_and_boots(), std::vector<std::string>{"fastboot -s FAKE0001 boot " + f + "/" + c.booted});
        }
    }
}

// With no phone, choose stops with the no-phone error before looking for images.
TEST_F(PhoneTest, ChooseWithNothingToChooseFrom) {
    phones(json::array());
    auto no_phone = run({"choose"});
    EXPECT_EQ(no_phone.err, kNoPhone);
    box.mkdir("Engine");
    // With --device given and an Engine folder with no builds in it, the error names the default
    // build output folder.
    auto r = run({"choose", "--device", "sheng"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Không thấy boot.img nào trong Engine/sheng/Tarvik/out/sheng\n");
}
