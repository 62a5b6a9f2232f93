// android-app: the carried package written to TMPDIR and handed to adb.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

using e2e::Sandbox;

namespace {

const std::string kSuccess =
    "Đã cài Dravenhall. Mở Magisk → Superuser → + → chọn Dravenhall để cấp quyền root.\n";
// Message expected when adb's install fails. It is matched from the last "Lỗi: " in standard
// error, or as the whole of standard error when adb is killed.
const std::string kFailed = "Lỗi: Cài app thất bại (máy cần ở Android, bật gỡ lỗi USB)\n";

// Sandbox whose adb is the fake tests/fake/adb. The fake reads and records its phones in
// phone.json, and TMPDIR points into the sandbox so the written package can be inspected.
struct AppBox : Sandbox {
    explicit AppBox(const std::string& phones) {
        // phones is JSON array text placed as it is into the state file, so "[]" gives a state
        // with no phone at all.
        write("phone.json", "{\"phones\": " + phones + "}");
        env["VELMO_ADB"] = e2e::source_dir() + "/tests/fake/adb";
        env["FAKE_PHONE_STATE"] = path("phone.json");
        env["TMPDIR"] = path("tmp");
        // The folder must exist. The Failures test shows that a TMPDIR naming a missing folder
        // makes the command fail before adb runs.
        mkdir("tmp");
    }
};

// A single phone in normal Android mode ("device"), which is the mode the install expects.
const char* kPhoneInAndroid = R"([{"serial": "A1", "mode": "device", "product": "x"}])";

}  // namespace

TEST(BuildAndroidApp, WritesThePackageAndInstallsIt) {
    AppBox box(kPhoneInAndroid);
    // An older file already under the package's name. The size and byte checks below show it is
    // replaced, not kept or appended to.
    box.write("tmp/dravenhall.apk", "an older file");
    auto r = box.run({"android-app", "--device", "nobody"});  // --device changes nothing
    EXPECT_EQ(r.status, 0) << r.err;
    // std::min keeps substr's start in range when out is shorter than kSuccess. For example, a
    // 10-byte out gives substr(0), so the whole output is compared and the check fails cleanly.
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), kSuccess.size())), kSuccess);
    const std::string apk = box.path("tmp/dravenhall.apk");
    const std::string carried = e2e::source_dir() + "/assets/app/dravenhall.apk";
    // Sizes are compared first, which gives a short message before the full byte comparison.
    EXPECT_EQ(std::filesystem::file_size(apk), std::filesystem::file_size(carried));
    std::ifstream f(carried, std::ios::binary);
    std::stringstream carried_bytes;
    carried_bytes << f.rdbuf();
    // EXPECT_TRUE on == instead of EXPECT_EQ keeps the package's binary bytes out of any failure
    // message.
    EXPECT_TRUE(box.read("tmp/dravenhall.apk") == carried_bytes.str()) << "the carried bytes, unchanged";
    // The carried asset opens with the four bytes of a zip archive's local header.
    EXPECT_EQ(carried_bytes.str().substr(0, 4), "PK\x03\x04");
    std::string log = box.read("phone.json.log");
    // The fake adb appends each call to phone.json.log. The install must use -r and the absolute
    // path of the file written into TMPDIR.
    EXPECT_NE(log.find("\"argv\": [\"install\", \"-r\", \"" + apk + "\"]"), std::string::npos) << log;
    EXPECT_NE(box.read("phone.json").find("\"zip\": true"), std::string::npos);
}

TEST(BuildAndroidApp, ALinkUnderThatNameIsReplacedNotWrittenThrough) {
    AppBox box(kPhoneInAndroid);
    box.write("precious.txt", "keep me");
    // A link under the package's name points at precious.txt. Writing through the link would
    // overwrite that file.
    std::filesystem::create_symlink(box.path("precious.txt"), box.path("tmp/dravenhall.apk"));
    auto r = box.run({"android-app"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read("precious.txt"), "keep me");
    // The name now holds a regular file with the carried package's size, not the link.
    EXPECT_FALSE(std::filesystem::is_symlink(box.path("tmp/dravenhall.apk")));
    EXPECT_EQ(std::filesystem::file_size(box.path("tmp/dravenhall.apk")),
              std::filesystem::file_size(e2e::source_dir() + "/assets/app/dravenhall.apk"));
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box.path("tmp")), {}), 1);
}

TEST(BuildAndroidApp, Failures) {
    {
        // With no phone the install fails with status 1 and kFailed. The package was still written
        // before adb ran.
        AppBox box("[]");
        auto r = box.run({"android-app"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(r.err.rfind("Lỗi: ")), kFailed);
        EXPECT_TRUE(box.exists("tmp/dravenhall.apk"));
    }
    {
        AppBox box(kPhoneInAndroid);
        // TMPDIR names a folder that does not exist, so writing the package fails with the
        // system's reason.
        box.env["TMPDIR"] = box.path("no-such-folder");
        auto r = box.run({"android-app"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Lỗi: No such file or directory (os error 2)\n");
        EXPECT_FALSE(box.exists("phone.json.log")) << "adb must not run";
    }
    {
        AppBox box(kPhoneInAndroid);
        // An adb path with nothing there fails to start. That reports the system's reason, not
        // kFailed.
        box.env["VELMO_ADB"] = box.path("no-adb-here");
        auto r = box.run({"android-app"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Lỗi: No such file or directory (os error 2)\n");
    }
    {
        // An adb ended by a signal is a failed install too.
        AppBox box(kPhoneInAndroid);
        // The script sends SIGTERM to its own shell ($$), so it ends by a signal and not with an
        // exit status.
        box.write("adb-killed", "#!/bin/sh\nkill -TERM $$\n");
        // owner_all gives the owner execute permission, so the script can be run as adb.
        std::filesystem::permissions(box.path("adb-killed"), std::filesystem::perms::owner_all);
        box.env["VELMO_ADB"] = box.path("adb-killed");
        auto r = box.run({"android-app"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kFailed);
        // Nothing reaches standard output, so the success message is not printed for a killed adb.
        EXPECT_EQ(r.out, "");
    }
}
