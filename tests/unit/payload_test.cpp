#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "fat_image.h"
#include "main/build_names.h"
#include "main/file_search.h"
#include "main/payload.h"
#include "menu/editor.h"
#include "env_var.h"
#include "temp_dir.h"

using namespace velmo;
using test_support::EnvVar;
using test_support::TempDir;

namespace {

void set_mtime(const std::string& path, int64_t sec) {
    timespec times[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

Device sheng() {
    Device d;
    d.id = "sheng";
    d.os = {"27", "26", "17", "macos-27"};
    return d;
}

// The place of a build's payload image in the device's output tree.
std::string payload_at(const TempDir& tmp, const std::string& system_folder) {
    return device_out_folder(tmp.dir(), "sheng") + "/" + system_folder + "/efi/out/payload.img";
}

uint32_t u32(std::string_view b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
int32_t i32(std::string_view b, size_t at) { return static_cast<int32_t>(u32(b, at)); }
uint16_t u16(std::string_view b, size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

}  // namespace

TEST(RunMtools, ReportsMissingProgramsFailuresAndOutput) {
    TempDir tmp;
    {
        EnvVar path("PATH", tmp.dir());
        auto r = run_mtools("mtype", {"-i", "x.img", kImageMenuFile});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Không chạy được mtype (No such file or directory (os error 2)); cài mtools");
    }
    std::string image = tmp.path("p.img");
    test_support::make_payload(image, "a = 1\n\n  ");
    auto menu = run_mtools("mtype", {"-i", image, kImageMenuFile});
    ASSERT_TRUE(menu.ok()) << menu.error();
    EXPECT_EQ(*menu, "a = 1\n\n  ");  // not trimmed

    auto again = run_mtools("mmd", {"-i", image, "::/EFI/Tarvik"});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "mmd -i " + image + " ::/EFI/Tarvik thất bại: ");
    auto missing = run_mtools("mtype", {"-i", image, "::/EFI/none.toml"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "mtype -i " + image + " ::/EFI/none.toml thất bại: mtype: File \"::/EFI/none.toml\" not found");
}

TEST(RunMtools, SetsSkipCheckAndGivesNoInput) {
    TempDir tmp;
    tmp.script("bin/mtype", "echo \"skip=$MTOOLS_SKIP_CHECK args=$*\"\ncat\necho end\n");
    EnvVar path("PATH", tmp.path("bin"));
    EnvVar skip("MTOOLS_SKIP_CHECK", std::nullopt);
    auto r = run_mtools("mtype", {"-i", "a b.img", "::/x"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "skip=1 args=-i a b.img ::/x\nend\n");
}

TEST(ImageSystemName, NamesTheFolderThreeLevelsUp) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    } cases[] = {
        {"out/ipados-27.1/efi/build/payload.img", "ipados-27.1"},
        {"ipados-27.1/efi/build/payload.img", "ipados-27.1"},
        {"/abs/macos-27.3/a/b/payload.img", "macos-27.3"},
        {"efi/build/payload.img", std::nullopt},
        {"/efi/build/payload.img", std::nullopt},
        {"./efi/build/payload.img", std::nullopt},
        {"../efi/build/payload.img", std::nullopt},
        {"payload.img", std::nullopt},
        {"bad\xff/a/b/payload.img", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(build_name_of_image(c.path), c.name) << c.path;
}

TEST(FindPayload, NewestImageOfTheWantedSystem) {
    TempDir tmp;
    struct Image {
        const char* folder;
        int64_t mtime;
    } images[] = {
        {"ipados-27.0", 100}, {"ipados-27.1", 200}, {"ipados-270.1", 900},
        {"ipados-26.5", 300}, {"macos-27.3", 50},   {"other-27.1", 999},
    };
    for (const auto& i : images) {
        std::string p = payload_at(tmp, i.folder);
        tmp.write(p.substr(tmp.dir().size() + 1), i.folder);
        set_mtime(p, i.mtime);
    }
    // Only two folders above it inside the tree: too shallow to name a system.
    std::string shallow = device_out_folder(tmp.dir(), "sheng") + "/ipados-27.9/payload.img";
    tmp.write(shallow.substr(tmp.dir().size() + 1), "x");
    set_mtime(shallow, 5000);

    struct Case {
        const char* os;
        std::optional<std::string> folder;
    } cases[] = {{"27", "ipados-27.1"}, {"26", "ipados-26.5"}, {"macos-27", "macos-27.3"}, {"17", std::nullopt}};
    for (const auto& c : cases) {
        auto found = find_payload(tmp.dir(), sheng(), c.os);
        if (!c.folder) {
            EXPECT_FALSE(found) << c.os;
            continue;
        }
        ASSERT_TRUE(found) << c.os;
        EXPECT_EQ(found->system_folder, *c.folder);
        EXPECT_EQ(found->path, payload_at(tmp, *c.folder));
    }
}

TEST(MenuAssets, CarriedInTheirForms) {
    struct Form {
        std::string_view name;
        size_t bytes;
        int side;  // 0: font file
    } forms[] = {
        {"logo.bmp", 705738, 420},         {"font-semibold.bin", 1070925, 0}, {"font-regular.bin", 472361, 0},
        {"icons/macos.bmp", 262282, 256}, {"icons/hyperos.bmp", 262282, 256}, {"icons/ipados.bmp", 262282, 256},
    };
    ASSERT_EQ(MENU_ASSETS.size(), std::size(forms));
    for (size_t i = 0; i < MENU_ASSETS.size(); ++i) {
        const Form& f = forms[i];
        EXPECT_EQ(MENU_ASSETS[i], f.name);
        std::string_view b = menu_asset_bytes(f.name);
        ASSERT_EQ(b.size(), f.bytes) << f.name;
        if (f.side == 0) {
            EXPECT_EQ(b.substr(0, 8), "QZFONT01") << f.name;
            continue;
        }
        EXPECT_EQ(b.substr(0, 2), "BM") << f.name;
        EXPECT_EQ(u32(b, 2), f.bytes) << f.name;
        EXPECT_EQ(u32(b, 10), 14u + 124u) << f.name;  // pixels right after the headers
        EXPECT_EQ(u32(b, 14), 124u) << f.name;        // version 5 header
        EXPECT_EQ(i32(b, 18), f.side) << f.name;
        EXPECT_EQ(i32(b, 22), -f.side) << f.name;  // negative height: rows top down
        EXPECT_EQ(u16(b, 28), 32) << f.name;
        EXPECT_EQ(u32(b, 30), 3u) << f.name;  // bit fields
        EXPECT_EQ(u32(b, 54), 0x00FF0000u) << f.name;
        EXPECT_EQ(u32(b, 58), 0x0000FF00u) << f.name;
        EXPECT_EQ(u32(b, 62), 0x000000FFu) << f.name;
        EXPECT_EQ(u32(b, 66), 0xFF000000u) << f.name;
    }
    EXPECT_EQ(menu_asset_side_name("icons/macos.bmp"), "icons-macos.bmp");
    EXPECT_EQ(menu_asset_side_name("logo.bmp"), "logo.bmp");
}

// ---- second systems ----

namespace {

const char* kOtherMenu = R"(
[[entry]]
id = "xnu"
title = "iPadOS"
type = "xnu"
path = "EFI/Tarvik/kernel"
initrd = "EFI/Tarvik/ramdisk"
args = "-v debug=0"
dtb = { file = "x.dtb" }
icon = "not copied"
)";

const char* kOwnMenu = R"(
[[entry]]
id = "xnu"
title = "macOS"
[[entry]]
id = "reset"
title = "HyperOS"
[[entry]]
id = "shutdown"
type = "action"
)";

MenuSystem second(const std::string& after = "") {
    MenuSystem s{"ipados", "iPadOS 27", "27", "ipados", -1073741824, std::nullopt};
    if (!after.empty()) s.after = after;
    return s;
}

std::vector<std::string> entry_ids(const toml::table& t) {
    std::vector<std::string> ids;
    std::size_t pos = 0;
    while (const toml::node* n = next_menu_entry(t, pos)) {
        const auto* e = n->as_table();
        ids.push_back(e && e->get_as<std::string>("id") ? e->get_as<std::string>("id")->get() : "?");
    }
    return ids;
}

}  // namespace

TEST(AddSystemEntries, RegionAndEntryFromTheOtherBuild) {
    TempDir tmp;
    std::string image = payload_at(tmp, "ipados-27.1");
    tmp.write(image.substr(tmp.dir().size() + 1), std::string(12345, 'p'));
    tmp.write(payload_side_file(image, "tarvik.orig.toml").substr(tmp.dir().size() + 1), kOtherMenu);

    auto t = parse_menu_table(std::string(kOwnMenu) + "[[block_slice]]\nname = \"old\"\n");
    ASSERT_TRUE(t.ok());
    testing::internal::CaptureStdout();
    auto r = add_system_entries(tmp.dir(), sheng(), {second()}, "macos-27.3", *t);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(out, "Menu: thêm iPadOS 27 từ ipados-27.1 (vùng 12345 byte của phân vùng 'ipados' tại -1073741824)\n");

    auto want = parse_menu_table(R"(
[[block_slice]]
name = "old"
[[block_slice]]
name = "ipados"
partition = "ipados"
offset = -1073741824
length = 12345
[[entry]]
id = "xnu"
title = "macOS"
[[entry]]
id = "reset"
title = "HyperOS"
[[entry]]
id = "ipados"
title = "iPadOS 27"
type = "xnu"
volume = "ipados"
path = "EFI/Tarvik/kernel"
initrd = "EFI/Tarvik/ramdisk"
args = "-v debug=0"
dtb = { file = "x.dtb" }
[[entry]]
id = "shutdown"
type = "action"
)");
    EXPECT_TRUE(*t == *want);
}

TEST(AddSystemEntries, Placement) {
    struct Case {
        const char* name;
        const char* menu;
        std::string after;
        std::vector<std::string> ids;
    } cases[] = {
        {"after a named entry", kOwnMenu, "xnu", {"xnu", "ipados", "reset", "shutdown"}},
        {"after names no entry: before the first action", kOwnMenu, "gone", {"xnu", "reset", "ipados", "shutdown"}},
        {"no action entry: at the end", "[[entry]]\nid = \"a\"\n[[entry]]\nid = \"b\"\n", "", {"a", "b", "ipados"}},
        {"empty list", "entry = []\n", "", {"ipados"}},
        {"action type must be a string", "entry = [{ id = \"a\", type = [\"action\"] }, 3]\n", "", {"a", "?", "ipados"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        std::string image = payload_at(tmp, "ipados-27.1");
        tmp.write(image.substr(tmp.dir().size() + 1), "p");
        tmp.write(payload_side_file(image, "tarvik.orig.toml").substr(tmp.dir().size() + 1), kOtherMenu);
        auto t = parse_menu_table(c.menu);
        ASSERT_TRUE(t.ok());
        testing::internal::CaptureStdout();
        auto r = add_system_entries(tmp.dir(), sheng(), {second(c.after)}, "macos-27.3", *t);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(entry_ids(*t), c.ids) << c.name;
    }
}

TEST(AddSystemEntries, SkipsTheImagesOwnSystem) {
    TempDir tmp;  // no builds at all: the only system is the image's own
    auto t = parse_menu_table(kOwnMenu);
    ASSERT_TRUE(t.ok());
    toml::table before = *t;
    testing::internal::CaptureStdout();
    auto r = add_system_entries(tmp.dir(), sheng(), {second()}, "ipados-27.1", *t);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(*t == before);
}

TEST(AddSystemEntries, Failures) {
    struct Case {
        const char* name;
        const char* other;  // the other build's tarvik.orig.toml; nullptr: no build
        const char* own;
        std::string message;
    } cases[] = {
        {"no build", nullptr, kOwnMenu, "Chưa có bản build 27 để đưa vào menu; build trước"},
        {"other menu does not parse", "entry = [", kOwnMenu, "tarvik.toml của ipados-27.1 lỗi: TOML parse error"},
        {"other menu without xnu", "[[entry]]\nid = \"reset\"\n", kOwnMenu,
         "tarvik.toml của ipados-27.1 không có mục xnu"},
        {"other menu entry not an array", "entry = { id = \"xnu\" }\n", kOwnMenu,
         "tarvik.toml của ipados-27.1 không có mục xnu"},
        {"xnu only as a non-table", "entry = [\"xnu\"]\n", kOwnMenu, "tarvik.toml của ipados-27.1 không có mục xnu"},
        {"block_slice not an array", kOtherMenu, "block_slice = 1\n[[entry]]\nid = \"a\"\n", "[[block_slice]] hỏng"},
        {"own entry missing", kOtherMenu, "[boot]\n", "tarvik.toml không có mục [[entry]] nào"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        if (c.other) {
            std::string image = payload_at(tmp, "ipados-27.1");
            tmp.write(image.substr(tmp.dir().size() + 1), "p");
            tmp.write(payload_side_file(image, "tarvik.orig.toml").substr(tmp.dir().size() + 1), c.other);
        }
        auto t = parse_menu_table(c.own);
        ASSERT_TRUE(t.ok());
        testing::internal::CaptureStdout();
        auto r = add_system_entries(tmp.dir(), sheng(), {second()}, "macos-27.3", *t);
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().substr(0, c.message.size()), c.message) << c.name << ": " << r.error();
    }
}

TEST(AddSystemEntries, ReadsTheOtherImageWhenNoOrigFileLiesBesideIt) {
    TempDir tmp;
    std::string image = payload_at(tmp, "ipados-27.1");
    test_support::make_payload(image, kOtherMenu);
    // A folder of that name is not a file to read.
    std::filesystem::create_directories(payload_side_file(image, "tarvik.orig.toml"));
    auto t = parse_menu_table(kOwnMenu);
    ASSERT_TRUE(t.ok());
    testing::internal::CaptureStdout();
    auto r = add_system_entries(tmp.dir(), sheng(), {second()}, "macos-27.3", *t);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(out, "Menu: thêm iPadOS 27 từ ipados-27.1 (vùng 8388608 byte của phân vùng 'ipados' tại -1073741824)\n");
    EXPECT_EQ(entry_ids(*t), (std::vector<std::string>{"xnu", "reset", "ipados", "shutdown"}));
}
