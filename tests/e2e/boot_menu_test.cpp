// boot-menu on real FAT images made with mkfs.fat and mtools.
#include <gtest/gtest.h>

#include <filesystem>

#include "device_toml.h"
#include "fat_image.h"
#include "harness.h"
#include "platform/fs.h"

namespace {

const std::string kCatalog = test_support::device_toml({.id = "tdev",
                                                        .name = "Test device",
                                                        .fastboot_products = {"tdev"},
                                                        .boot_image = "boot.img",
                                                        .default_os = "macos-27",
                                                        .os = {"27", "macos-27"},
                                                        .more = R"TOML(os_names = { "27" = "iPadOS 27.0.1", "macos-27" = "macOS 27.3" }
bootimg = { cwd = "Tarvik", cmd = ["sh", "-c", "echo packing {os} in ${PWD##*/}"] }

[device.menu]
timeout = -1
hide = ["reset"]

[device.menu.rename]
xnu = "{os}"
reset = "HyperOS"

[device.menu.icon]
xnu = "macos"
ipados = "ipados"

[[device.menu.extra]]
from = "shutdown"
id = "fastboot"
title = "Fastboot"
action = "bootloader"

[[device.menu.system]]
id = "ipados"
title = "iPadOS"
os = "27"
partition = "ipados"
offset = -1073741824
after = "reset"
)TOML"}) + test_support::device_toml({.id = "tbare",
                                      .name = "No packing, no menu",
                                      .fastboot_products = {"tbare"},
                                      .boot_image = "boot.img",
                                      .default_os = "macos-27",
                                      .os = {"27", "macos-27"}});

// The build's own menu, with an entry whose title is not a string.
const char* kBuildMenu = R"(# written by the boot-manager build
[boot]
timeout = 5
default = "xnu"

[ui]
theme = "velmo"

[[entry]]
id = "xnu"
title = "macOS"
type = "xnu"
path = "EFI/Tarvik/xnu-macos"

[[entry]]
id = "reset"
title = "Android"
type = "chain"

[[entry]]
id = "odd"
title = 3

[[entry]]
id = "shutdown"
title = "Power off"
type = "action"
action = "shutdown"
)";

// The second system's menu supplies path, initrd and args for the iPadOS entry; kWrittenMenu shows
// them carried over under id "ipados" with volume "ipados" added.
const char* kIpadMenu = R"(
[[entry]]
id = "xnu"
title = "iPadOS"
type = "xnu"
path = "EFI/Tarvik/xnu-ipados"
initrd = "EFI/Tarvik/ramdisk"
args = "-v"
)";

const std::string kOut = "Engine/tdev/Tarvik/out/tdev";
const std::string kMacImage = kOut + "/macos-27.3/efi/out/payload.img";
const std::string kIpadImage = kOut + "/ipados-27.0.1/efi/out/payload.img";
// Side copies of the menus and assets are written into this folder, next to the image.
const std::string kMacFolder = kOut + "/macos-27.3/efi/out/";

struct BootMenu : ::testing::Test {
    e2e::Sandbox box;

    // The Tarvik folder must exist because it is the packing command's working directory.
    void SetUp() override {
        box.write("devices.toml", kCatalog);
        box.mkdir("Engine/tdev/Tarvik");
        test_support::make_payload(box.path(kMacImage), kBuildMenu);
        test_support::make_payload(box.path(kIpadImage), kIpadMenu);
    }

    e2e::RunResult boot_menu(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"boot-menu", "--device", "tdev", "--image", kMacImage};
        args.insert(args.end(), extra.begin(), extra.end());
        return box.run(args);
    }

    std::string image_menu() { return test_support::image_file(box.path(kMacImage), "::/EFI/Tarvik/tarvik.toml"); }
};

// The non-string title prints as "?". The extra Fastboot entry follows its source, Power off, and
// iPadOS follows reset as its "after" setting asks.
const std::string kListing = "Menu mới trong " + kMacImage +
                             ":\n"
                             "  - macOS 27.3\n"
                             "  (ẩn) HyperOS\n"
                             "  - iPadOS\n"
                             "  - ?\n"
                             "  - Power off\n"
                             "  - Fastboot\n";

// The 8388608-byte region equals the block_slice length written into the menu.
const std::string kFirstRun = "Menu: thêm iPadOS từ ipados-27.0.1 (vùng 8388608 byte của phân vùng 'ipados' tại "
                              "-1073741824)\n" +
                              kListing +
                              "» (Tarvik) sh -c echo packing macos-27.3 in ${PWD##*/}\n"
                              "packing macos-27.3 in Tarvik\n"
                              "Xong. Khởi động thử: velmo choose --device tdev\n";

// Tables and keys come out in alphabetical order and the build's leading comment is dropped. Icon
// names become EFI/Tarvik/icons/<name>.bmp, the hidden entry gets enabled = false, and the integer
// title is kept as written.
const char* kWrittenMenu = R"(# velmo boot-menu
[[block_slice]]
length = 8388608
name = "ipados"
offset = -1073741824
partition = "ipados"
[boot]
default = "xnu"
timeout = -1
[[entry]]
icon = "EFI/Tarvik/icons/macos.bmp"
id = "xnu"
path = "EFI/Tarvik/xnu-macos"
title = "macOS 27.3"
type = "xnu"
[[entry]]
enabled = false
id = "reset"
title = "HyperOS"
type = "chain"
[[entry]]
args = "-v"
icon = "EFI/Tarvik/icons/ipados.bmp"
id = "ipados"
initrd = "EFI/Tarvik/ramdisk"
path = "EFI/Tarvik/xnu-ipados"
title = "iPadOS"
type = "xnu"
volume = "ipados"
[[entry]]
id = "odd"
title = 3
[[entry]]
action = "shutdown"
id = "shutdown"
title = "Power off"
type = "action"
[[entry]]
action = "bootloader"
id = "fastboot"
title = "Fastboot"
type = "action"
[ui]
theme = "velmo"
)";

}  // namespace

TEST_F(BootMenu, RewritesTheMenuCopiesTheFilesAndPacks) {
    auto r = boot_menu();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kFirstRun);
    EXPECT_EQ(r.err, "");

    EXPECT_EQ(image_menu(), kWrittenMenu);
    EXPECT_EQ(box.read(kMacFolder + "tarvik.menu.toml"), kWrittenMenu);
    EXPECT_EQ(box.read(kMacFolder + "tarvik.orig.toml"), kBuildMenu);
    for (const char* name : {"logo.bmp", "font-semibold.bin", "font-regular.bin", "icons/macos.bmp",
                             "icons/hyperos.bmp", "icons/ipados.bmp"}) {
        // Each asset goes both beside the image, with "/" turned into "-" (icons/macos.bmp becomes
        // icons-macos.bmp), and into the image under EFI/Tarvik.
        std::string carried = *velmo::read_file(e2e::source_dir() + "/assets/menu/" + name);
        std::string side = name;
        for (char& c : side)
            if (c == '/') c = '-';
        EXPECT_EQ(box.read(kMacFolder + side), carried) << name;
        // box.path("copy") serves as scratch space for extracting bytes from the image.
        EXPECT_EQ(test_support::image_bytes(box.path(kMacImage), std::string("::/EFI/Tarvik/") + name, box.path("copy")),
                  carried)
            << name;
    }
    // The other build's image is only read.
    EXPECT_EQ(test_support::image_file(box.path(kIpadImage), "::/EFI/Tarvik/tarvik.toml"), kIpadMenu);
    EXPECT_FALSE(box.exists(kOut + "/ipados-27.0.1/efi/out/tarvik.orig.toml"));
}

// The second run prints exactly the first run's output because it rebuilds from the saved
// original, not from the menu it wrote last time.
TEST_F(BootMenu, EveryRunStartsFromTheBuildsOwnMenu) {
    ASSERT_EQ(boot_menu().status, 0);
    // The icons folder is there now: mmd fails and the command goes on.
    auto again = boot_menu();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, kFirstRun);
    EXPECT_EQ(image_menu(), kWrittenMenu);
    EXPECT_EQ(box.read(kMacFolder + "tarvik.orig.toml"), kBuildMenu);

    // A fresh build replaces the image: its own menu is the new original.
    std::string rebuilt = std::string(kBuildMenu) + "[[entry]]\nid = \"new\"\ntitle = \"New\"\n";
    test_support::make_payload(box.path(kMacImage), rebuilt);
    auto fresh = boot_menu();
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(box.read(kMacFolder + "tarvik.orig.toml"), rebuilt);
    // The listing shows the rebuilt image's own menu was read: its new entry follows Fastboot.
    EXPECT_NE(fresh.out.find("  - Power off\n  - Fastboot\n  - New\n"), std::string::npos) << fresh.out;
}

// After one run the image holds the rewritten menu. Without the saved original the command refuses
// and leaves that menu in place.
TEST_F(BootMenu, OurMenuWithoutTheSavedOriginal) {
    ASSERT_EQ(boot_menu().status, 0);
    std::filesystem::remove(box.path(kMacFolder + "tarvik.orig.toml"));
    auto r = boot_menu();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Thiếu " + kMacFolder +
                         "tarvik.orig.toml (No such file or directory (os error 2)); build lại payload\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(image_menu(), kWrittenMenu);
}

TEST_F(BootMenu, MenuFileOption) {
    box.write("only-timeout.toml", "timeout = 9\n");
    box.write("bad-key.toml", "title = \"x\"\n");
    box.write("bad-toml.toml", "timeout = \n");
    box.mkdir("a-folder.toml");

    auto only = boot_menu({"--menu", "only-timeout.toml"});
    ASSERT_EQ(only.status, 0) << only.err;
    // Only the file's settings apply: no second system, no renames.
    EXPECT_EQ(only.out.substr(0, only.out.find("» ")), "Menu mới trong " + kMacImage +
                                                          ":\n  - macOS\n  - Android\n  - ?\n  - Power off\n");
    EXPECT_NE(image_menu().find("[boot]\ndefault = \"xnu\"\ntimeout = 9\n"), std::string::npos);

    struct Case {
        const char* file;
        std::string err_start;
    } cases[] = {
        {"missing.toml", "Lỗi: Không đọc được missing.toml: No such file or directory (os error 2)\n"},
        {"a-folder.toml", "Lỗi: Không đọc được a-folder.toml: Is a directory (os error 21)\n"},
        {"bad-key.toml", "Lỗi: bad-key.toml lỗi: TOML parse error at line 1, column 1\n"},
        {"bad-toml.toml", "Lỗi: bad-toml.toml lỗi: TOML parse error at line 1"},
    };
    for (const auto& c : cases) {
        auto r = boot_menu({"--menu", c.file});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << c.file << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.file;
    }
    // Run again to check the full list of accepted keys in the unknown-field message.
    auto key = boot_menu({"--menu", "bad-key.toml"});
    EXPECT_NE(key.err.find("unknown field `title`, expected one of `timeout`, `default`, `theme`, `rename`, `hide`, "
                           "`icon`, `extra`, `system`"),
              std::string::npos)
        << key.err;
}

TEST_F(BootMenu, MtoolsMissingChangesNothing) {
    // With an empty PATH the first mtools call fails. That happens before the original is saved,
    // so nothing is written.
    box.env["PATH"] = box.path("no-tools");
    box.mkdir("no-tools");
    auto r = boot_menu();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Không chạy được mtype (No such file or directory (os error 2)); cài mtools\n");
    EXPECT_FALSE(box.exists(kMacFolder + "tarvik.orig.toml"));
    box.env.erase("PATH");
    EXPECT_EQ(image_menu(), kBuildMenu);
}

TEST_F(BootMenu, WithoutPackingStepTheImageIsStillChanged) {
    box.write("m.toml", "hide = [\"odd\"]\n");
    // tbare has no packing step: the menu is still written into the image, yet the command exits
    // 1.
    auto r = box.run({"boot-menu", "--device", "tbare", "--image", kMacImage, "--menu", "m.toml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Menu mới trong " + kMacImage + ":\n  - macOS\n  - Android\n  (ẩn) ?\n  - Power off\n");
    EXPECT_EQ(r.err, "Lỗi: tbare không có bước đóng gói boot.img\n");
    EXPECT_EQ(image_menu().rfind("# velmo boot-menu\n", 0), 0u);
}

TEST_F(BootMenu, ImageAndSettingsFailures) {
    // Under two/up, the image path gives no folder from which an OS can be inferred.
    box.write("two/up/payload.img", "x");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--device", "tdev", "--image", "two/up/payload.img"},
         "Lỗi: Không đoán được hệ điều hành từ đường dẫn payload.img\n"},
        {{"--device", "tdev", "--image", "nothing.img"}, "Lỗi: Không thấy file nothing.img\n"},
        {{"--device", "tbare", "--image", kMacImage}, "Lỗi: tbare chưa có cấu hình menu; dùng --menu FILE\n"},
        {{"--device", "tbare", "--dir", "Empty"}, "Lỗi: Không thấy payload.img; build trước\n"},
        {{"--device", "nope", "--image", kMacImage}, "Lỗi: Chưa hỗ trợ máy 'nope'. Xem: velmo devices\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"boot-menu"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = box.run(args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(BootMenu, SecondSystemNeedsItsBuild) {
    // Without the iPadOS build the system entry for os 27 cannot be filled. The original is saved
    // before this check, but the image is not written.
    std::filesystem::remove_all(box.path(kOut + "/ipados-27.0.1"));
    auto r = boot_menu();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Chưa có bản build 27 để đưa vào menu; build trước\n");
    // The build's own menu was saved, but the image is untouched.
    EXPECT_EQ(box.read(kMacFolder + "tarvik.orig.toml"), kBuildMenu);
    EXPECT_EQ(image_menu(), kBuildMenu);
}

TEST_F(BootMenu, NewestImageWhenNoneIsNamed) {
    // Both images are in the tree; the newer one is edited, and the menu
    // of the iPadOS build skips its own system.
    test_support::make_payload(box.path(kIpadImage), kIpadMenu);
    // No --image: recreating the iPadOS image above makes it the newest, so it is the one picked.
    auto r = box.run({"boot-menu", "--device", "tdev"});
    ASSERT_EQ(r.status, 1) << r.out;
    // Its menu has no action entry to copy for the extra entry.
    EXPECT_EQ(r.err, "Lỗi: Không có mục gốc 'shutdown'\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(box.read(kOut + "/ipados-27.0.1/efi/out/tarvik.orig.toml"), kIpadMenu);
}

// A folder that mtools would read as an option ("-eng") or as a DOS drive
// ("E:x" is drive E:): the image and the files copied in are still ours.
TEST_F(BootMenu, DataFolderNamedLikeAnOptionOrADrive) {
    // The data folder is renamed in turn, and each image path swaps the leading "Engine" for the
    // new name, e.g. "-eng/tdev/Tarvik/out/...".
    std::string current = "Engine";
    for (const std::string dir : {"-eng", "E:x", "-E:y"}) {
        std::filesystem::rename(box.path(current), box.path(dir));
        current = dir;
        std::string image = dir + kMacImage.substr(std::string("Engine").size());
        auto r = box.run({"boot-menu", "--device", "tdev", "--dir", dir, "--image", image});
        ASSERT_EQ(r.status, 0) << dir << ": " << r.err;
        EXPECT_EQ(test_support::image_file(box.path(image), "::/EFI/Tarvik/tarvik.toml"), kWrittenMenu) << dir;
        EXPECT_EQ(test_support::image_bytes(box.path(image), "::/EFI/Tarvik/logo.bmp", box.path("copy")),
                  *velmo::read_file(e2e::source_dir() + "/assets/menu/logo.bmp"))
            << dir;
    }
}

TEST_F(BootMenu, BrokenMenuInTheImage) {
    test_support::make_payload(box.path(kMacImage), "[[entry]\nid = \"xnu\"\n");
    auto r = boot_menu();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Lỗi: tarvik.toml trong payload lỗi: TOML parse error at line 1", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    // Saved as the build's own menu before it was read; the image is untouched.
    EXPECT_EQ(box.read(kMacFolder + "tarvik.orig.toml"), "[[entry]\nid = \"xnu\"\n");
    EXPECT_EQ(image_menu(), "[[entry]\nid = \"xnu\"\n");
}

// A menu file in the image nested a million levels deep is refused with its
// line quoted short, never parsed into a tree whose building and freeing
// would exhaust the stack.
TEST_F(BootMenu, MenuNestedAMillionLevelsDeepIsRefused) {
    // "[a" plus 999999 ".a" parts gives one million keys. Key k starts at column 2 + 2(k-1), so
    // key 257 starts at column 514, the first past 256 levels.
    std::string header = "[a";
    for (int i = 1; i < 1000000; ++i) header += ".a";
    test_support::make_payload(box.path(kMacImage), header + "]\n");
    auto r = boot_menu();
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 300);
    EXPECT_EQ(r.err.rfind("Lỗi: tarvik.toml trong payload lỗi: TOML parse error at line 1, column 514\n", 0), 0u)
        << r.err.substr(0, 300);
    EXPECT_EQ(r.err.substr(r.err.size() - std::string("nested more than 256 levels deep\n").size()),
              "nested more than 256 levels deep\n");
    // The header line is about two million characters long, yet the whole error stays under 600
    // bytes.
    EXPECT_LT(r.err.size(), 600u) << "the quoted line is cut";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(image_menu(), header + "]\n");
    // No new menu is written beside the image.
    EXPECT_FALSE(box.exists(kMacFolder + "tarvik.menu.toml"));
}
