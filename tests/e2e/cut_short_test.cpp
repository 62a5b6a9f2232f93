// Runs cut short (Ctrl+C, a kill, a closed terminal) and runs side by side:
// every file a run leaves is whole, and no later command builds, flashes or
// lists as whole what such a run left half written. Each test stops velmo at
// an exact point (a blocked tool, a held server, a held call) before it
// signals it or starts the second run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_fixtures.h"
#include "build_server.h"
#include "device_toml.h"
#include "engine/core/build_folder.h"
#include "fat_image.h"
#include "harness.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "process_state.h"
#include "records/build_server.h"
#include "sha256sum.h"
#include "wait.h"

using e2e::Sandbox;
using nlohmann::json;
using test_support::sha256sum_of;
using test_support::wait_until;
namespace fs = std::filesystem;

namespace {

std::string bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

uint64_t size_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A mark in the environment of one run, which every process it starts
// inherits: what is left of the run is found by it, and nothing else is.
std::string mark_run(Sandbox& box) {
    static int runs = 0;
    const std::string value = std::to_string(::getpid()) + "-" + std::to_string(++runs);
    box.env["VELMO_TEST_RUN"] = value;
    return "VELMO_TEST_RUN=" + value;
}

// Whether everything of the marked run has ended; what has not is ended
// here, so a failed check leaves nothing running.
bool nothing_left(const std::string& mark) {
    if (wait_until([&] { return test_support::processes_marked(mark).empty(); }, std::chrono::seconds(30)))
        return true;
    for (pid_t pid : test_support::processes_marked(mark)) ::kill(pid, SIGKILL);
    return false;
}

// The preloaded shim of tests/fake/hold_calls.cpp, reporting in `dir`.
void hold_calls(Sandbox& box, const std::string& dir) {
    fs::create_directories(dir);
    box.env["LD_PRELOAD"] = VELMO_HOLD_CALLS;
    box.env["VELMO_HOLD_DIR"] = dir;
    // The sanitizer build's runtime would refuse to come second.
    const char* asan = std::getenv("ASAN_OPTIONS");
    box.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
}

void no_held_calls(Sandbox& box) {
    for (const char* name : {"LD_PRELOAD", "VELMO_HOLD_DIR", "VELMO_HOLD_READ", "VELMO_HOLD_RENAME"})
        box.env.erase(name);
}

bool held(const std::string& dir, int n) {
    return wait_until([&] { return fs::exists(dir + "/held-" + std::to_string(n)); }, std::chrono::seconds(60));
}

void go(const std::string& dir, int n) { test_support::put_file(dir + "/go-" + std::to_string(n), ""); }

// ------------------------------------------------------------ boot-menu

const std::string kMenuCatalog = test_support::device_toml({.id = "tdev",
                                                            .name = "Test device",
                                                            .fastboot_products = {"tdev"},
                                                            .boot_image = "boot.img",
                                                            .default_os = "macos-27",
                                                            .os = {"macos-27"},
                                                            .more = R"TOML(bootimg = { cwd = ".", cmd = ["true"] }

[device.menu]
timeout = 2
)TOML"});

const char* kBuildMenu = "[boot]\ntimeout = 5\n\n[[entry]]\nid = \"xnu\"\ntitle = \"macOS\"\ntype = \"xnu\"\n";

const std::string kFolder = "Engine/tdev/Tarvik/out/tdev/macos-27.3/efi/out";
const std::string kImage = kFolder + "/payload.img";

// "fsck.fat -n" of the image: empty when it finds nothing wrong.
std::string fsck_problems(const std::string& image) {
    auto r = velmo::run_captured(velmo::Command{"fsck.fat", {"-n", image}, {}, std::nullopt, false});
    if (!r) return r.error();
    return r->status.success() ? "" : r->out + r->err;
}

class BootMenuCutShort : public ::testing::Test {
protected:
    Sandbox box;
    std::string calls = box.path("mcopy-calls");

    void SetUp() override {
        box.write("devices.toml", kMenuCatalog);
        test_support::make_payload(box.path(kImage), kBuildMenu);
        // An mcopy that, at its call number MCOPY_HOLD_AT, says so and waits
        // for the test before it does its work.
        box.write("bin/mcopy",
                  "#!/bin/sh\n"
                  "n=$(($(ls \"$MCOPY_CALLS\" | grep -c '^call-') + 1)); : > \"$MCOPY_CALLS/call-$n\"\n"
                  "if [ \"$n\" = \"$MCOPY_HOLD_AT\" ]; then\n"
                  "  : > \"$MCOPY_CALLS/held\"\n"
                  "  while [ ! -e \"$MCOPY_CALLS/go\" ]; do sleep 0.02; done\n"
                  "fi\n"
                  "exec /usr/bin/mcopy \"$@\"\n");
        fs::permissions(box.path("bin/mcopy"), fs::perms::owner_all);
        fs::create_directories(calls);
        const char* path = std::getenv("PATH");
        box.env["PATH"] = box.path("bin") + ":" + (path ? path : "/usr/bin:/bin");
        box.env["MCOPY_CALLS"] = calls;
        box.env["MCOPY_HOLD_AT"] = "3";  // the logo and one font are in by then
    }

    std::vector<std::string> args() const { return {"boot-menu", "--device", "tdev", "--image", kImage}; }
    bool mcopy_held() const {
        return wait_until([&] { return fs::exists(calls + "/held"); }, std::chrono::seconds(60));
    }

    // The image holds the menu we wrote and every carried file whole.
    void expect_edited() const {
        EXPECT_EQ(fsck_problems(box.path(kImage)), "");
        const std::string menu = test_support::image_file(box.path(kImage), "::/EFI/Tarvik/tarvik.toml");
        EXPECT_EQ(menu.rfind("# velmo boot-menu\n", 0), 0u) << menu;
        EXPECT_EQ(menu, box.read(kFolder + "/tarvik.menu.toml"));
        for (const char* name : {"logo.bmp", "font-semibold.bin", "font-regular.bin", "icons/macos.bmp",
                                 "icons/hyperos.bmp", "icons/ipados.bmp"})
            EXPECT_TRUE(test_support::image_bytes(box.path(kImage), std::string("::/EFI/Tarvik/") + name,
                                                  box.path("copy")) ==
                        *velmo::read_file(e2e::source_dir() + "/assets/menu/" + name))
                << name;
    }
};

}  // namespace

// Stopped while an mcopy works: the image is byte for byte the build's, no
// mtools of ours outlives velmo, and the next run does the whole edit.
TEST_F(BootMenuCutShort, StoppedDuringAnMcopyLeavesTheImageAsItWas) {
    const std::string before = box.read(kImage);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove_all(calls);
        fs::create_directories(calls);
        const std::string mark = mark_run(box);
        auto run = box.start(args());
        ASSERT_TRUE(mcopy_held()) << run->out() << run->err();
        run->signal(sig);
        auto r = run->finish();
        EXPECT_EQ(r.status, 128 + sig) << r.out << r.err;
        EXPECT_TRUE(nothing_left(mark)) << "an mtools of the run outlived it";
        EXPECT_TRUE(box.read(kImage) == before);
        EXPECT_EQ(fsck_problems(box.path(kImage)), "");
    }

    box.env["MCOPY_HOLD_AT"] = "0";
    auto again = box.run(args());
    ASSERT_EQ(again.status, 0) << again.err;
    expect_edited();
    EXPECT_FALSE(box.exists(kFolder + "/.payload.img.edit"));
    EXPECT_EQ(box.read(kFolder + "/tarvik.orig.toml"), kBuildMenu);
}

// Two edits of one image at once: the second waits for the first, and the
// image ends whole with every file of the menu in it.
TEST_F(BootMenuCutShort, TwoRunsAtOnceTakeTurns) {
    auto first = box.start(args());
    ASSERT_TRUE(mcopy_held()) << first->out() << first->err();
    auto second = box.start(args());
    const std::string busy = "» Một velmo khác đang ghi " + kFolder + "; đợi nó xong...\n";
    ASSERT_TRUE(second->wait_for_output(busy, 60)) << second->out() << second->err();
    EXPECT_EQ(second->out(), busy);

    test_support::put_file(calls + "/go", "");
    auto one = first->finish();
    auto two = second->finish();
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out.substr(busy.size()), one.out);
    expect_edited();
    EXPECT_EQ(box.read(kFolder + "/tarvik.orig.toml"), kBuildMenu);
}

// An edit by a link to the image and one by the image's own path, at once:
// both lock the folder the image lies in, where its copy is renamed in and
// its side files are kept, so the second waits while the first is held at
// that rename. The image ends whole, and the link stays a link.
TEST_F(BootMenuCutShort, AnEditByALinkAndOneByThePathTakeTurns) {
    const std::string links = "Engine/tdev/Tarvik/out/tdev/macos-27.3/efi/link";
    const std::string link = links + "/payload.img";
    fs::create_directories(box.path(links));
    fs::create_symlink("../out/payload.img", box.path(link));
    box.env["MCOPY_HOLD_AT"] = "0";
    const std::string real_folder = fs::canonical(box.path(kFolder)).string();
    struct Case {
        const char* what;
        std::string first, second;
        std::string second_waits_on;  // the folder its wait line names
    } cases[] = {
        {"the link first", link, kImage, kFolder},
        {"the path first", kImage, link, real_folder},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::make_payload(box.path(kImage), kBuildMenu);
        const std::string before = box.read(kImage);
        const std::string holds = box.path("held-" + std::to_string(++n));
        hold_calls(box, holds);
        box.env["VELMO_HOLD_RENAME"] = "/payload.img";
        auto first = box.start({"boot-menu", "--device", "tdev", "--image", c.first});
        ASSERT_TRUE(held(holds, 1)) << first->out() << first->err();
        no_held_calls(box);
        auto second = box.start({"boot-menu", "--device", "tdev", "--image", c.second});
        const std::string busy = "» Một velmo khác đang ghi " + c.second_waits_on + "; đợi nó xong...\n";
        ASSERT_TRUE(second->wait_for_output(busy, 60)) << second->out() << second->err();
        EXPECT_EQ(second->out(), busy);
        EXPECT_TRUE(box.read(kImage) == before);

        go(holds, 1);
        auto one = first->finish();
        auto two = second->finish();
        ASSERT_EQ(one.status, 0) << one.err;
        ASSERT_EQ(two.status, 0) << two.err;
        expect_edited();
        EXPECT_EQ(box.read(kFolder + "/tarvik.orig.toml"), kBuildMenu);
        EXPECT_FALSE(box.exists(kFolder + "/.payload.img.edit"));
        EXPECT_TRUE(fs::is_symlink(box.path(link)));
        std::vector<std::string> beside_link;
        for (const auto& e : fs::directory_iterator(box.path(links))) beside_link.push_back(e.path().filename());
        EXPECT_EQ(beside_link, std::vector<std::string>{"payload.img"});
    }
}

// An mtools that never ends is ended at its time limit, with its group;
// the image stays as it was.
TEST_F(BootMenuCutShort, AnMtoolsThatHangsIsEndedAtItsLimit) {
    const std::string before = box.read(kImage);
    box.env["MCOPY_HOLD_AT"] = "1";  // and never let go
    box.env["VELMO_TEST_MTOOLS_SECONDS"] = "1";
    const std::string mark = mark_run(box);
    auto r = box.run(args());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: mcopy -o -i " + kFolder + "/.payload.img.edit " + kFolder +
                         "/logo.bmp ::/EFI/Tarvik/logo.bmp thất bại: chạy quá 1 giây, đã dừng nó\n");
    EXPECT_TRUE(nothing_left(mark));
    EXPECT_TRUE(box.read(kImage) == before);
    EXPECT_FALSE(box.exists(kFolder + "/.payload.img.edit"));
}

// ------------------------------------------------------------ pull, install, choose, boot

namespace {

const std::string kProfile = "ipados-27.0-a";
const std::string kBuildFolder = "Engine/sheng/images/" + kProfile;
const std::string kRoot = "userdata-root.sparse.img";
const std::string kUnfinished = "Bản dựng trong " + kBuildFolder +
                                " chưa tải xong: lần tải về trước đã dừng giữa chừng. Chạy lại velmo pull rồi thử "
                                "lại; không ghi gì vào máy.";

struct BuildFiles {
    std::string boot, root;  // no root: the index lists the boot image alone
};

class BuildFolderTest : public ::testing::Test {
protected:
    test_support::BuildServer server;
    Sandbox box;
    const BuildFiles v1{"boot v1", bytes(3 * 1024 * 1024 + 100, 1)};
    const BuildFiles v2{"boot v2 (longer)", bytes(3 * 1024 * 1024 + 200, 2)};

    BuildFolderTest() {
        box.mkdir("Engine");
        box.use_fake_phone();
        box.env["FAKE_PHONE_LOG"] = "\x01";
        box.env["VELMO_TEST_NO_WAIT"] = "1";
        json phone = {{"serial", "FAKE0001"},
                      {"mode", "fastboot"},
                      {"product", "sheng"},
                      {"unlocked", "yes"},
                      {"bootloader_prefix", true},
                      {"partitions", {{"ipados", 8LL << 30}, {"tarvik", 4LL << 30}, {"userdata", 64LL << 30}}}};
        box.write("phone.json", json{{"phones", json::array({phone})}}.dump(2));
    }

    void publish(const BuildFiles& v) {
        std::string index = "[[build]]\nos = \"27\"\nprofile = \"" + kProfile + "\"\ndate = \"2025-01-02\"\n";
        auto entry = [&](const std::string& kind, const std::string& name, const std::string& content) {
            index += "\n[[build.files]]\nkind = \"" + kind + "\"\npath = \"" + kProfile + "/" + name +
                     "\"\nsize = " + std::to_string(content.size()) + "\nsha256 = \"" + sha256sum_of(content) +
                     "\"\n";
            server.write("dl/sheng/" + kProfile + "/" + name, content);
        };
        entry("boot", "boot.img", v.boot);
        if (!v.root.empty()) entry("root", kRoot, v.root);
        server.write("dl/sheng/index.toml", index);
    }
    // The root image's request gets 1 MiB, then nothing until "go" exists.
    void hold_root() {
        server.set_faults({{"/dl/sheng/" + kProfile + "/" + kRoot, "hold:1048576:go@1"}});
    }
    void let_root_go() { server.write("go", ""); }

    std::vector<std::string> pull_args() const { return {"pull", "--device", "sheng", "--server", server.url()}; }
    e2e::RunResult pull() { return box.run(pull_args()); }
    bool root_part_file_filled() const {
        return wait_until([&] { return size_of(box.path(kBuildFolder + "/" + kRoot + ".part")) >= 1048576; },
                          std::chrono::seconds(60));
    }

    json phone() const { return json::parse(box.read("phone.json"))["phones"][0]; }
    // Calls that change the phone: a write or a boot.
    std::vector<std::string> writes_and_boots() const {
        std::vector<std::string> out;
        for (const auto& c : box.phone_calls())
            if (c.find(" flash ") != std::string::npos || c.rfind("fastboot boot ", 0) == 0) out.push_back(c);
        return out;
    }
    // What reached the phone is this version, root and boot.
    void expect_installed(const BuildFiles& v) const {
        const json p = phone();
        EXPECT_EQ(p["flashed"]["ipados"]["sha256"], sha256sum_of(v.root));
        ASSERT_FALSE(p["booted"].empty());
        EXPECT_EQ(p["booted"].back()["sha256"], sha256sum_of(v.boot));
    }
};

}  // namespace

// v1 verified, then a pull of v2 stopped with Ctrl+C while the root image
// comes: the folder holds v2's boot image beside v1's root image, each with
// a matching side file. Nothing installs, chooses or boots that mix; the next
// pull finishes v2, and v2 is what is installed.
TEST_F(BuildFolderTest, AMixedBuildStoppedMidRootIsNeverWritten) {
    publish(v1);
    ASSERT_EQ(pull().status, 0);
    publish(v2);
    hold_root();
    box.own_group = true;
    auto run = box.start(pull_args());
    ASSERT_TRUE(root_part_file_filled()) << run->out() << run->err();
    run->signal_group(SIGINT);
    EXPECT_EQ(run->finish().status, 128 + SIGINT);
    box.own_group = false;
    ASSERT_EQ(box.read(kBuildFolder + "/boot.img"), v2.boot);
    ASSERT_TRUE(box.read(kBuildFolder + "/" + kRoot) == v1.root);
    EXPECT_TRUE(velmo::build_folder_unfinished(box.path(kBuildFolder)));

    struct Case {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {{"install", "--device", "sheng"}, "XOA\n"},
        {{"install", "--device", "sheng", "--from", kBuildFolder, "--skip-root"}, ""},
        {{"choose", "--device", "sheng"}, "1\n"},
        {{"boot", "--device", "sheng", "--image", kBuildFolder + "/boot.img"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto r = box.run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.err, "Lỗi: " + kUnfinished + "\n");
        EXPECT_EQ(r.out.find("Gõ XOA"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(writes_and_boots().empty());

    let_root_go();
    auto finished = pull();
    ASSERT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.out, "✓ boot.img đã có\n» Tải " + kRoot + " (0.00 GB)\n  " + kRoot +
                                ": 33% (0.00 GB / 0.00 GB)\n  " + kRoot + ": 66% (0.00 GB / 0.00 GB)\n  " + kRoot +
                                ": 99% (0.00 GB / 0.00 GB)\n✓ " + kRoot + " đúng SHA-256\nXong: " + kBuildFolder +
                                "\n");
    EXPECT_FALSE(velmo::build_folder_unfinished(box.path(kBuildFolder)));
    auto install = box.run({"install", "--device", "sheng"}, "XOA\n");
    ASSERT_EQ(install.status, 0) << install.err;
    expect_installed(v2);
}

// An install started while a pull fills the folder waits for it, then
// writes the build the pull verified.
TEST_F(BuildFolderTest, InstallStartedDuringAPullWaitsForIt) {
    publish(v1);
    ASSERT_EQ(pull().status, 0);
    publish(v2);
    hold_root();
    auto pulling = box.start(pull_args());
    ASSERT_TRUE(root_part_file_filled()) << pulling->out() << pulling->err();

    auto install = box.start({"install", "--device", "sheng"});
    install->send("XOA\n");
    const std::string busy = "» Một velmo khác đang ghi " + kBuildFolder + "; đợi nó xong...\n";
    ASSERT_TRUE(install->wait_for_output(busy, 60)) << install->out() << install->err();
    EXPECT_EQ(install->out(), "Máy: Xiaomi Pad 6S Pro 12.4 | boot: " + kBuildFolder + "/boot.img\n" + busy);
    EXPECT_TRUE(writes_and_boots().empty());

    let_root_go();
    auto pulled = pulling->finish();
    ASSERT_EQ(pulled.status, 0) << pulled.err;
    auto installed = install->finish();
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    expect_installed(v2);
}

// A new index without the root image: the pull takes the old root image and
// its side file away, so no install writes a root of another build.
TEST_F(BuildFolderTest, AnIndexThatDropsTheRootImageLeavesNoneBehind) {
    publish(v1);
    ASSERT_EQ(pull().status, 0);
    box.write(kBuildFolder + "/" + kRoot + ".part", "a part file of a broken run");
    // What the user put there is not the pull's: a file of their own and a
    // link (to a file the pull takes away) stay.
    box.write(kBuildFolder + "/notes.txt", "the user's own");
    fs::create_symlink(kRoot, box.path(kBuildFolder + "/mine.img"));
    publish({v2.boot, ""});
    auto r = pull();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "» Đã xoá " + kRoot + ": bản dựng mới không còn file này\n» Tải boot.img (0.00 GB)\n  boot.img: "
                     "100% (0.00 GB / 0.00 GB)\n✓ boot.img đúng SHA-256\nXong: " + kBuildFolder + "\n");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(box.path(kBuildFolder))) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".boot.img.sha256", "boot.img", "mine.img", "notes.txt"}));
    EXPECT_EQ(box.read(kBuildFolder + "/notes.txt"), "the user's own");
    EXPECT_TRUE(fs::is_symlink(box.path(kBuildFolder + "/mine.img")));

    auto install = box.run({"install", "--device", "sheng"}, "XOA\n");
    ASSERT_EQ(install.status, 0) << install.err;
    EXPECT_NE(install.out.find("Không thấy " + kRoot + " — bỏ qua bước ghi root"), std::string::npos) << install.out;
    EXPECT_FALSE(phone().contains("flashed"));
    EXPECT_EQ(phone()["booted"].back()["sha256"], sha256sum_of(v2.boot));
}

// A pull stopped as it moves a verified file in (its old digest gone, its
// new one not yet written) still knows that file for its own: a later
// index without it takes the file, its side file and its part file away.
TEST_F(BuildFolderTest, AFileStoppedAsItIsMovedInIsStillThePulls) {
    publish(v1);
    ASSERT_EQ(pull().status, 0);
    publish(v2);
    const std::string holds = box.path("held");
    hold_calls(box, holds);
    box.env["VELMO_HOLD_RENAME"] = "/" + kRoot;
    auto run = box.start(pull_args());
    ASSERT_TRUE(held(holds, 1)) << run->out() << run->err();
    run->signal(SIGTERM);
    EXPECT_EQ(run->finish().status, 128 + SIGTERM);
    no_held_calls(box);
    ASSERT_TRUE(box.read(kBuildFolder + "/" + kRoot) == v1.root);
    ASSERT_TRUE(box.read(kBuildFolder + "/" + kRoot + ".part") == v2.root);
    EXPECT_EQ(box.read(kBuildFolder + "/." + kRoot + ".sha256"), "");

    publish({v2.boot, ""});
    auto r = pull();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "» Đã xoá " + kRoot +
                         ": bản dựng mới không còn file này\n✓ boot.img đã có\nXong: " + kBuildFolder + "\n");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(box.path(kBuildFolder))) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".boot.img.sha256", "boot.img"}));
}

// A file system that takes no locks: one warning line, and the work is done.
// The install's boot and root images lie in one folder, locked once.
TEST_F(BuildFolderTest, AFileSystemWithoutLocksGivesOneWarning) {
    publish(v1);
    const std::string fresh_phone = box.read("phone.json");
    for (const auto& [error, text] : {std::pair{ENOLCK, "No locks available (os error 37)"},
                                      std::pair{EOPNOTSUPP, "Operation not supported (os error 95)"}}) {
        SCOPED_TRACE(text);
        fs::remove_all(box.path("Engine/sheng"));
        hold_calls(box, box.path("held"));
        box.env["VELMO_FLOCK_ERRNO"] = std::to_string(error);
        auto r = pull();
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string warning = "! Ổ chứa " + kBuildFolder + " không cho khoá (" + text +
                                    "); chạy tiếp không khoá: đừng chạy velmo khác trên thư mục này cùng lúc.\n";
        EXPECT_EQ(r.out.rfind(warning + "» Tải boot.img", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find(warning, 1), std::string::npos) << r.out;
        EXPECT_TRUE(box.read(kBuildFolder + "/" + kRoot) == v1.root);

        box.write("phone.json", fresh_phone);
        auto install = box.run({"install", "--device", "sheng"}, "XOA\n");
        ASSERT_EQ(install.status, 0) << install.err;
        const std::string begin = "Máy: Xiaomi Pad 6S Pro 12.4 | boot: " + kBuildFolder + "/boot.img\n" + warning;
        EXPECT_EQ(install.out.rfind(begin, 0), 0u) << install.out;
        EXPECT_EQ(install.out.find(warning, begin.size()), std::string::npos) << install.out;
        expect_installed(v1);

        box.write("Engine/sheng/Tarvik/out/sheng/ipados-27.0-b/x/y/boot.img", "boot b");
        auto rel = box.run({"release", "--device", "sheng"});
        ASSERT_EQ(rel.status, 0) << rel.err;
        EXPECT_EQ(rel.out.rfind(std::string("! Ổ chứa Engine/sheng/release/sheng không cho khoá (") + text + ")", 0), 0u)
            << rel.out;
        box.env.erase("VELMO_FLOCK_ERRNO");
        no_held_calls(box);
    }
}

// ------------------------------------------------------------ release

namespace {

const std::string kOut = "Engine/sheng/Tarvik/out/sheng";
const std::string kRelease = "Engine/sheng/release/sheng";

// Build A's boot and root images, written as new files (a rebuild
// replaces them; it never writes into the released ones).
void build_a(const Sandbox& box, const std::string& boot, const std::string& root) {
    for (const auto& [rel, content] : {std::pair{kOut + "/ipados-27.0-a/x/y/boot.img", boot},
                                      std::pair{kOut + "/ipados-27.0-a/x/userdata/" + kRoot, root}}) {
        fs::remove(box.path(rel));
        box.write(rel, content);
    }
}

// Every file the index lists has its size and digest; false with no index.
bool index_whole(const Sandbox& box) {
    if (!box.exists(kRelease + "/index.toml")) return false;
    auto index = velmo::parse_index(box.read(kRelease + "/index.toml"));
    EXPECT_TRUE(index.ok()) << (index.ok() ? "" : index.error());
    if (!index) return false;
    bool whole = true;
    for (const auto& b : index->build)
        for (const auto& f : b.files) {
            const std::string content = box.read(kRelease + "/" + f.path);
            whole = whole && content.size() == f.size && sha256sum_of(content) == f.sha256;
        }
    return whole;
}

// Whether some process holds the device's release folder locked.
bool release_folder_locked(const Sandbox& box) {
    const int fd = ::open(box.path(kRelease).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

}  // namespace

// A release stopped part way: the index lists files as they are, or there
// is none; never new bytes beside the old digests, nor a root image cut
// short under its final name (copied to another volume). The next release
// is whole.
TEST(ReleaseCutShort, StoppedPartWayLeavesAWholeIndexOrNone) {
    struct Case {
        const char* what;
        bool copies;              // the out folder on another volume
        std::string hold_read;    // VELMO_HOLD_READ, or empty
        std::string hold_rename;  // VELMO_HOLD_RENAME, or empty
        bool old_index_stays;
    } cases[] = {
        {"while the new root image is hashed", false, "." + kRoot + ".new@1048576", "", true},
        {"while the root image is copied", true, "userdata/" + kRoot + "@1048576", "", true},
        {"while the new index is renamed in", false, "", "index.toml", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.mkdir("Engine");
        std::optional<test_support::TempDir> elsewhere;
        if (c.copies) {
            struct stat here {}, shm {};
            if (::stat(box.dir().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
                continue;  // no second file system
            elsewhere.emplace("velmo-out", "/dev/shm");
            fs::create_directories(box.path("Engine/sheng/Tarvik/out"));
            fs::create_directory_symlink(elsewhere->dir(), box.path(kOut));
        }
        build_a(box, "boot one", bytes(3 * 1024 * 1024, 3));
        ASSERT_EQ(box.run({"release", "--device", "sheng"}).status, 0);
        const std::string old_index = box.read(kRelease + "/index.toml");

        build_a(box, "boot two, rebuilt", bytes(3 * 1024 * 1024 + 7, 4));
        const std::string holds = box.path("held");
        hold_calls(box, holds);
        if (!c.hold_read.empty()) box.env["VELMO_HOLD_READ"] = c.hold_read;
        if (!c.hold_rename.empty()) box.env["VELMO_HOLD_RENAME"] = c.hold_rename;
        auto run = box.start({"release", "--device", "sheng"});
        ASSERT_TRUE(held(holds, 1)) << run->out() << run->err();
        run->signal(SIGTERM);
        EXPECT_EQ(run->finish().status, 128 + SIGTERM);
        no_held_calls(box);

        if (c.old_index_stays) {
            EXPECT_EQ(box.read(kRelease + "/index.toml"), old_index);
            EXPECT_TRUE(index_whole(box));
        } else {
            EXPECT_FALSE(box.exists(kRelease + "/index.toml"));
        }
        auto again = box.run({"release", "--device", "sheng"});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(index_whole(box));
        EXPECT_EQ(box.read(kRelease + "/ipados-27.0-a/boot.img"), "boot two, rebuilt");
    }
}

// A release keeps the device's release folder locked from its first file to
// its index in place, and a second release waits while the first hashes.
TEST(ReleaseCutShort, TheLockIsKeptUntilTheIndexAndASecondReleaseWaits) {
    Sandbox box;
    box.mkdir("Engine");
    build_a(box, "boot", bytes(3 * 1024 * 1024, 5));
    const std::string holds = box.path("held");
    hold_calls(box, holds);
    box.env["VELMO_HOLD_READ"] = "." + kRoot + ".new@1048576";
    box.env["VELMO_HOLD_RENAME"] = "index.toml";
    auto lone = box.start({"release", "--device", "sheng"});
    ASSERT_TRUE(held(holds, 1)) << lone->out() << lone->err();
    EXPECT_TRUE(release_folder_locked(box)) << "while it hashes";
    go(holds, 1);
    ASSERT_TRUE(held(holds, 2)) << lone->out() << lone->err();
    EXPECT_TRUE(release_folder_locked(box)) << "as the index is renamed in";
    go(holds, 2);
    ASSERT_EQ(lone->finish().status, 0);
    EXPECT_TRUE(index_whole(box));

    build_a(box, "boot, rebuilt", bytes(3 * 1024 * 1024, 6));
    const std::string holds2 = box.path("held-again");
    no_held_calls(box);
    hold_calls(box, holds2);
    box.env["VELMO_HOLD_READ"] = "." + kRoot + ".new@1048576";
    auto first = box.start({"release", "--device", "sheng"});
    ASSERT_TRUE(held(holds2, 1)) << first->out() << first->err();
    no_held_calls(box);
    auto second = box.start({"release", "--device", "sheng"});
    const std::string busy = "» Một velmo khác đang ghi " + kRelease + "; đợi nó xong...\n";
    ASSERT_TRUE(second->wait_for_output(busy, 60)) << second->out() << second->err();
    EXPECT_EQ(second->out(), busy);
    EXPECT_TRUE(index_whole(box));  // the first's files are not in yet, the old index stands

    go(holds2, 1);
    auto one = first->finish();
    auto two = second->finish();
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out.rfind(busy + "» SHA-256 ipados-27.0-a/boot.img...\n", 0), 0u) << two.out;
    EXPECT_TRUE(index_whole(box));
    EXPECT_EQ(box.read(kRelease + "/ipados-27.0-a/boot.img"), "boot, rebuilt");
}

// ------------------------------------------------------------ setup

namespace {

// A device "pin" whose one repository, Tarvik at `url`, is pinned at `rev`,
// built with `build` (a step's table).
std::string pinned_catalog(const std::string& url, const std::string& rev, const std::string& build) {
    return test_support::device_toml(
        {.id = "pin",
         .name = "Pinned",
         .soc = "X",
         .repos = "",
         .build = build,
         .more = "[[device.repos]]\nname = \"Tarvik\"\nurl = \"" + url + "\"\nrev = \"" + rev + "\"\n"});
}

// setup of "pin" into `engine`, whose fetches start `slow_upload_pack` as
// git's upload-pack: once it says it holds (`holds`/held), the run is
// stopped with Ctrl+C, then the hold is let go (`holds`/go).
void stop_setup_in_upload_pack(Sandbox& box, const std::string& slow_upload_pack, const std::string& holds,
                               const std::string& engine) {
    box.script("bin/slow-upload-pack", slow_upload_pack);
    box.env["GIT_CONFIG_COUNT"] = "3";
    box.env["GIT_CONFIG_KEY_2"] = "remote.origin.uploadpack";
    box.env["GIT_CONFIG_VALUE_2"] = box.path("bin/slow-upload-pack");
    box.own_group = true;
    auto run = box.start({"setup", "--device", "pin", "--dir", engine});
    ASSERT_TRUE(wait_until([&] { return fs::exists(holds + "/held"); }, std::chrono::seconds(60)))
        << run->out() << run->err();
    run->signal_group(SIGINT);
    EXPECT_EQ(run->finish().status, 128 + SIGINT);
    box.own_group = false;
    test_support::put_file(holds + "/go", "");
}

}  // namespace

// setup stopped with Ctrl+C while git fetches the pinned commit (an
// upload-pack held by the test): nothing counts as set up, the next setup
// clones and pins, and build builds the pinned commit.
TEST(SetupCutShort, AnInterruptedPinnedFetchIsNotTakenForTheSource) {
    using namespace build_e2e;
    Sandbox box;
    use_git_env(box);
    const std::string src = box.path("src/Tarvik");
    const std::string pinned = make_repo(src, {{"which", "pinned\n"}});
    put_file(src + "/which", "newest\n");
    commit_all(src, "newest");
    const std::string url = "file://" + src;
    auto catalog = [&](const std::string& rev) {
        return pinned_catalog(url, rev,
                              R"({ cwd = "Tarvik", cmd = ["sh", "-c", "git rev-parse HEAD > ../built.txt"] })");
    };
    box.write("devices.toml", catalog(pinned));

    // The upload-pack that git fetch starts (the clone does not read this
    // setting) says so, the first time, and waits.
    const std::string holds = box.path("upload-pack");
    fs::create_directories(holds);
    const std::string engine = box.path("Engine");
    stop_setup_in_upload_pack(box,
                              "n=$(($(ls \"" + holds + "\" | grep -c '^call-') + 1)); : > \"" + holds +
                                  "/call-$n\"\n"
                                  "if [ \"$n\" = 1 ]; then : > \"" +
                                  holds + "/held\"; while [ ! -e \"" + holds +
                                  "/go\" ]; do sleep 0.02; done; fi\n"
                                  "exec git upload-pack \"$@\"\n",
                              holds, engine);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(fs::exists(engine + "/pin/Tarvik"));

    auto again = box.run({"setup", "--device", "pin", "--dir", engine});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(lines_starting(again.out, {"» ", "✓ "}),
              (std::vector<std::string>{"» git clone " + url, "✓ Tarvik ở commit " + pinned}));
    EXPECT_FALSE(fs::exists(engine + "/pin/.Tarvik.clone"));
    auto built = box.run({"build", "--device", "pin", "--dir", engine});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(file_text(engine + "/pin/built.txt"), pinned + "\n");
    EXPECT_EQ(file_text(engine + "/pin/Tarvik/which"), "pinned\n");

    // A clone that is not at its commit (a pin moved on) is brought there;
    // what cannot be is named, and left as it is.
    const std::string newest = git(src, {"rev-parse", "HEAD"});
    box.write("devices.toml", catalog(newest));
    auto moved = box.run({"setup", "--device", "pin", "--dir", engine});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(lines_starting(moved.out, {"» ", "✓ "}),
              (std::vector<std::string>{"» " + engine + "/pin/Tarvik chưa ở commit " + newest + "; đưa về commit đó",
                                        "✓ Tarvik ở commit " + newest}));
    EXPECT_EQ(git(engine + "/pin/Tarvik", {"rev-parse", "HEAD"}), newest);

    fs::remove_all(engine + "/pin/Tarvik");
    put_file(engine + "/pin/Tarvik", "not a repository");
    auto plain = box.run({"setup", "--device", "pin", "--dir", engine});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err.substr(plain.err.rfind("Lỗi: ")),
              "Lỗi: " + engine + "/pin/Tarvik chưa ở commit " + newest + " và không đưa về được (git fetch --depth 1 "
              "origin " + newest + " thất bại); xoá hoặc đổi tên thư mục đó rồi chạy lại setup\n");
    EXPECT_EQ(file_text(engine + "/pin/Tarvik"), "not a repository");
}

// setup stopped with Ctrl+C while a pin that moved on updates the
// submodules (the submodule's upload-pack held by the test): HEAD is at the
// new commit already, the submodule still at the old one, and that clone is
// not taken for set up; the next setup brings the submodule to the commit
// the pin records, and the one after finds everything in place.
TEST(SetupCutShort, AnInterruptedSubmoduleUpdateIsNotTakenForTheSource) {
    using namespace build_e2e;
    Sandbox box;
    use_git_env(box);
    const std::string lib = box.path("src/lib");
    const std::string src = box.path("src/Tarvik");
    const std::string lib_one = make_repo(lib, {{"which", "lib one\n"}});
    make_repo(src, {{"tarvik", "#!/bin/sh\n"}});
    git(src, {"submodule", "add", "-q", "file://" + lib, "lib"});
    const std::string one = commit_all(src, "lib one");
    const std::string url = "file://" + src;
    auto catalog = [&](const std::string& rev) {
        return pinned_catalog(url, rev, R"({ cwd = "Tarvik", cmd = ["true"] })");
    };
    const std::string engine = box.path("Engine");
    const std::string dest = engine + "/pin/Tarvik";
    box.write("devices.toml", catalog(one));
    auto first = box.run({"setup", "--device", "pin", "--dir", engine});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(git(dest + "/lib", {"rev-parse", "HEAD"}), lib_one);

    // The pin moves on to a commit whose submodule the clone has not seen.
    put_file(lib + "/which", "lib two\n");
    const std::string lib_two = commit_all(lib, "lib two");
    git(src + "/lib", {"fetch", "-q", "origin"});
    git(src + "/lib", {"checkout", "-q", lib_two});
    const std::string two = commit_all(src, "lib two");

    // The upload-pack of the submodule's repository says so, the first
    // time, and waits; the main repository's fetch goes through.
    const std::string holds = box.path("upload-pack");
    fs::create_directories(holds);
    const std::string script = R"(case "$*" in *"LIB"*)
  if [ ! -e "HOLDS/held" ]; then : > "HOLDS/held"
    while [ ! -e "HOLDS/go" ]; do sleep 0.02; done
  fi;;
esac
exec git upload-pack "$@"
)";
    box.write("devices.toml", catalog(two));
    stop_setup_in_upload_pack(box, velmo::replace_all(velmo::replace_all(script, "LIB", lib), "HOLDS", holds), holds,
                              engine);
    if (HasFatalFailure()) return;
    ASSERT_EQ(git(dest, {"rev-parse", "HEAD"}), two);
    ASSERT_EQ(git(dest + "/lib", {"rev-parse", "HEAD"}), lib_one);

    auto again = box.run({"setup", "--device", "pin", "--dir", engine});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(lines_starting(again.out, {"» ", "✓ "}),
              (std::vector<std::string>{"» " + dest + " chưa ở commit " + two + "; đưa về commit đó",
                                        "✓ Tarvik ở commit " + two}));
    EXPECT_EQ(git(dest + "/lib", {"rev-parse", "HEAD"}), lib_two);
    EXPECT_EQ(file_text(dest + "/lib/which"), "lib two\n");

    auto settled = box.run({"setup", "--device", "pin", "--dir", engine});
    ASSERT_EQ(settled.status, 0) << settled.err;
    EXPECT_EQ(lines_starting(settled.out, {"» ", "✓ "}), (std::vector<std::string>{"✓ " + dest + " đã có, bỏ qua"}));
}
