// What the writing commands leave on disk when they fail part way: nothing
// the user needs may be lost, truncated or silently replaced.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "build_server.h"
#include "device_toml.h"
#include "fat_image.h"
#include "harness.h"
#include "platform/process.h"
#include "sha256sum.h"

namespace fs = std::filesystem;

namespace {

// Root ignores permission bits; only the immutable flag stops it.
bool set_immutable(const std::string& path, bool on) {
    auto r = velmo::run_captured(velmo::Command{"chattr", {on ? "+i" : "-i", path}, {}, std::nullopt, false});
    return r && r->status.success();
}

// Clears the flags it set, so the sandbox can be removed even after a
// failed assertion.
struct Frozen {
    std::vector<std::string> paths;
    bool freeze(const std::string& path) {
        if (!set_immutable(path, true)) return false;
        paths.push_back(path);
        return true;
    }
    ~Frozen() {
        for (const auto& p : paths) set_immutable(p, false);
    }
};

ino_t inode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

const std::string kCatalog = test_support::device_toml({.id = "tdev",
                                                        .name = "Test device",
                                                        .fastboot_products = {"tdev"},
                                                        .boot_image = "boot.img",
                                                        .default_os = "macos-27",
                                                        .os = {"macos-27"},
                                                        .build = R"({ cwd = ".", cmd = ["sh", "-c", "echo built > built.txt"] })",
                                                        .more = R"TOML(seed_env = "VELMO_TEST_SEED"
bootimg = { cwd = ".", cmd = ["sh", "-c", "test -e pack-ok || exit 4"] }

[device.menu]
timeout = 2
)TOML"});

const char* kBuildMenu = R"(# the boot-manager build's own menu
[boot]
timeout = 5

[[entry]]
id = "xnu"
title = "macOS"
type = "xnu"
)";

const std::string kFolder = "Engine/tdev/Tarvik/out/tdev/macos-27.3/efi/out/";
const std::string kImage = kFolder + "payload.img";

struct BootMenuFailure : ::testing::Test {
    e2e::Sandbox box;

    void SetUp() override {
        box.write("devices.toml", kCatalog);
        box.env["VELMO_TEST_SEED"] = "\x01";
        test_support::make_payload(box.path(kImage), kBuildMenu);
    }

    e2e::RunResult boot_menu() { return box.run({"boot-menu", "--device", "tdev", "--image", kImage}); }
    std::string image_menu() { return test_support::image_file(box.path(kImage), "::/EFI/Tarvik/tarvik.toml"); }
};

}  // namespace

// The packing step fails after the image was changed: the saved original
// stays the build's own menu, so the next run gives the same image.
TEST_F(BootMenuFailure, PackingStepFailsThenRunsAgain) {
    auto r = boot_menu();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Lệnh thất bại (exit status: 4)\n");
    const std::string written = image_menu();
    ASSERT_EQ(written.rfind("# velmo boot-menu", 0), 0u) << written;
    EXPECT_EQ(box.read(kFolder + "tarvik.orig.toml"), kBuildMenu);
    EXPECT_EQ(box.read(kFolder + "tarvik.menu.toml"), written);

    box.write("Engine/tdev/pack-ok", "");
    auto again = boot_menu();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(image_menu(), written);
    EXPECT_EQ(box.read(kFolder + "tarvik.orig.toml"), kBuildMenu);
}

// mcopy fails on the menu itself, after the carried files went in: the
// image keeps the build's menu and a later run finishes the job.
TEST_F(BootMenuFailure, MenuCopyFailsMidway) {
    box.write("bin/mcopy",
              "#!/bin/sh\n"
              "for last; do :; done\n"
              "if [ \"$last\" = ::/EFI/Tarvik/tarvik.toml ]; then echo 'disk full' >&2; exit 1; fi\n"
              "exec /usr/bin/mcopy \"$@\"\n");
    fs::permissions(box.path("bin/mcopy"), fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    box.env["PATH"] = box.path("bin") + ":" + (path ? path : "/usr/bin:/bin");

    auto r = boot_menu();
    EXPECT_EQ(r.status, 1);
    // mtools worked on the copy beside the image, which is gone again.
    EXPECT_EQ(r.err, "Lỗi: mcopy -o -i " + kFolder + ".payload.img.edit " + kFolder +
                         "tarvik.menu.toml ::/EFI/Tarvik/tarvik.toml thất bại: disk full\n");
    EXPECT_FALSE(box.exists(kFolder + ".payload.img.edit"));
    EXPECT_EQ(image_menu(), kBuildMenu);
    EXPECT_EQ(box.read(kFolder + "tarvik.orig.toml"), kBuildMenu);

    box.env.erase("PATH");
    box.write("Engine/tdev/pack-ok", "");
    auto again = boot_menu();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(image_menu(), box.read(kFolder + "tarvik.menu.toml"));
    EXPECT_EQ(box.read(kFolder + "tarvik.orig.toml"), kBuildMenu);
}

// A side file that cannot be replaced stops the command with the system's
// text; the image's menu and the other side files are as they were.
TEST_F(BootMenuFailure, SideFileThatCannotBeReplaced) {
    for (const std::string side : {"tarvik.orig.toml", "logo.bmp", "tarvik.menu.toml"}) {
        SCOPED_TRACE(side);
        e2e::Sandbox fresh;
        fresh.write("devices.toml", kCatalog);
        test_support::make_payload(fresh.path(kImage), kBuildMenu);
        fresh.write(kFolder + side, "kept");
        Frozen frozen;
        if (!frozen.freeze(fresh.path(kFolder + side))) GTEST_SKIP() << "chattr +i not available";

        auto r = fresh.run({"boot-menu", "--device", "tdev", "--image", kImage});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Lỗi: Operation not permitted (os error 1)\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test_support::image_file(fresh.path(kImage), "::/EFI/Tarvik/tarvik.toml"), kBuildMenu);
        EXPECT_EQ(fresh.read(kFolder + side), "kept");
        if (side != "tarvik.orig.toml") {
            EXPECT_EQ(fresh.read(kFolder + "tarvik.orig.toml"), kBuildMenu);
        }
    }
}

// A seed.txt that is there but cannot be read (here a link to a file that
// is gone, as on an unplugged drive) is never replaced by a new seed.
TEST(SeedSafety, ExistingButUnreadableSeedIsNotReplaced) {
    e2e::Sandbox box;
    box.write("devices.toml", kCatalog);
    box.env["VELMO_TEST_SEED"] = "\x01";
    box.mkdir("Engine/tdev");
    box.mkdir("drive");
    fs::create_symlink(box.path("drive/seed.txt"), box.path("Engine/tdev/seed.txt"));

    auto r = box.run({"build", "--device", "tdev"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Không ghi được Engine/tdev/seed.txt: No such file or directory (os error 2)\n");
    EXPECT_EQ(r.out.find("Mã máy"), std::string::npos);
    EXPECT_FALSE(box.exists("drive/seed.txt"));
    EXPECT_FALSE(box.exists("Engine/tdev/built.txt"));
    EXPECT_TRUE(fs::is_symlink(box.path("Engine/tdev/seed.txt")));
}

// A second release whose old link cannot be deleted must not write through
// that link: it is the build output itself.
TEST(ReleaseSafety, UndeletableOldLinkLeavesTheBuildIntact) {
    e2e::Sandbox box;
    box.mkdir("Engine");
    const std::string boot = "Engine/sheng/Tarvik/out/sheng/ipados-27.0-a/x/y/boot.img";
    const std::string folder = "Engine/sheng/release/sheng/ipados-27.0-a";
    box.write(boot, "boot bytes");
    ASSERT_EQ(box.run({"release", "--device", "sheng"}).status, 0);
    ASSERT_EQ(inode(box.path(folder + "/boot.img")), inode(box.path(boot)));

    Frozen frozen;
    if (!frozen.freeze(box.path(folder))) GTEST_SKIP() << "chattr +i not available";
    auto r = box.run({"release", "--device", "sheng"});
    EXPECT_EQ(box.read(boot), "boot bytes");
    EXPECT_EQ(box.read(folder + "/boot.img"), "boot bytes");
    EXPECT_EQ(r.status, 0) << r.err;
}

// pull: the old side file is removed, the verified file moved into place,
// then its new side file written. Whatever stands in the way is reported,
// nothing of the user's is lost, and no new bytes lie beside an old digest.
TEST(PullSafety, RenameOrSideFileInTheWay) {
    const std::string content(300'000, 'z');
    const std::string sha = test_support::sha256sum_of(content);
    const std::string index = "[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"2025-01-02\"\n\n"
                              "[[build.files]]\nkind = \"boot\"\npath = \"p/a.img\"\nsize = 300000\nsha256 = \"" +
                              sha + "\"\n";
    const std::string dir = "Engine/sheng/images/p/";
    struct Case {
        const char* what;
        std::string blocker;  // a folder under this name, holding a file
    } cases[] = {
        {"the file's own name is a folder", "a.img"},
        {"the side file's name is a folder", ".a.img.sha256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::BuildServer server;
        e2e::Sandbox box;
        server.write("dl/sheng/index.toml", index);
        server.write("dl/sheng/p/a.img", content);
        box.write(dir + c.blocker + "/mine.txt", "user data");

        auto r = box.run({"pull", "--device", "sheng", "--server", server.url()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Lỗi: Is a directory (os error 21)\n");
        EXPECT_EQ(r.out.find("đúng SHA-256"), std::string::npos) << r.out;
        EXPECT_EQ(box.read(dir + c.blocker + "/mine.txt"), "user data");
        EXPECT_EQ(box.read(dir + "a.img.part"), content);
        EXPECT_FALSE(std::filesystem::is_regular_file(box.path(dir + "a.img")));
    }

    // An old file of the same length whose side file cannot be removed: it
    // stays as it was, so no pull can take the new bytes for the old digest.
    test_support::BuildServer server;
    e2e::Sandbox box;
    server.write("dl/sheng/index.toml", index);
    server.write("dl/sheng/p/a.img", content);
    const std::string old(300'000, 'o');
    const std::string old_sha = test_support::sha256sum_of(old);
    box.write(dir + "a.img", old);
    box.write(dir + ".a.img.sha256", old_sha);
    Frozen frozen;
    if (!frozen.freeze(box.path(dir + ".a.img.sha256"))) GTEST_SKIP() << "chattr +i not available";
    auto r = box.run({"pull", "--device", "sheng", "--server", server.url()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Operation not permitted (os error 1)\n");
    EXPECT_EQ(box.read(dir + "a.img"), old);
    EXPECT_EQ(box.read(dir + ".a.img.sha256"), old_sha);
    EXPECT_EQ(box.read(dir + "a.img.part"), content);
}

// A release that fails midway leaves the last good index.toml and the files
// it names as they were.
TEST(ReleaseSafety, FailureMidwayKeepsThePreviousIndex) {
    e2e::Sandbox box;
    box.mkdir("Engine");
    const std::string out = "Engine/sheng/Tarvik/out/sheng/";
    const std::string rel = "Engine/sheng/release/sheng/";
    box.write(out + "ipados-27.0-a/x/y/boot.img", "boot a");
    ASSERT_EQ(box.run({"release", "--device", "sheng"}).status, 0);
    const std::string index = box.read(rel + "index.toml");

    // An older second build whose release folder name is taken by a file.
    box.write(out + "ipados-27.0-b/x/y/boot.img", "boot b");
    timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, box.path(out + "ipados-27.0-b/x/y/boot.img").c_str(), old, 0), 0);
    box.write(rel + "ipados-27.0-b", "not a folder");

    auto r = box.run({"release", "--device", "sheng"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("Xong"), std::string::npos);
    EXPECT_EQ(box.read(rel + "index.toml"), index);
    EXPECT_EQ(box.read(rel + "ipados-27.0-a/boot.img"), "boot a");
    EXPECT_EQ(box.read(rel + "ipados-27.0-b"), "not a folder");
    EXPECT_EQ(box.read(out + "ipados-27.0-b/x/y/boot.img"), "boot b");
}
