/*
 * Checks the boot-menu editor. apply_menu edits a parsed tarvik.toml table from the user's menu
 * settings and touches only the keys those settings name. add_system_entries adds a second
 * system's block slice and boot entry, taken from another build's payload image. The helpers walk
 * [[entry]] items with next_menu_entry, which returns each array element in turn through a
 * position counter. The second half writes payload images into a TempDir, with our menu header
 * inside and the build's own menu saved in a side file.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/bootmenu/editor.h"
#include "engine/bootmenu/writer.h"
#include "engine/core/file_search.h"
#include "engine/core/payload.h"
#include "fat_image.h"
#include "platform/text.h"
#include "temp_dir.h"

using namespace velmo;
using test_support::TempDir;

namespace {

// Parses menu text into a TOML table. If the text does not parse, it records a failure and returns
// an empty table.
toml::table doc(const std::string& text) {
    auto t = parse_menu_table(text);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
    return t.ok() ? std::move(*t) : toml::table{};
}

// Parses settings text into a Menu. If the text does not parse, it records a failure and returns a
// default Menu.
Menu settings(const std::string& text) {
    auto m = parse_menu_file(text);
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
    return m.ok() ? *m : Menu{};
}

// The build's own menu, with keys the editor never looks at.
const char* kBuildMenu = R"(
note = 1979-05-27
[boot]
timeout = 5
keep = "yes"
[ui]
theme = "velmo"
font = "x"
[[entry]]
id = "xnu"
title = "macOS"
type = "xnu"
args = "quiet root=/dev/sda1  debug=0"
confirm = "Chắc?"
confirm_titles = ["a"]
confirm_args = ["b"]
custom = { deep = [1, { x = 2 }] }
[[entry]]
id = "reset"
title = "Android"
type = "chain"
[[entry]]
id = "shutdown"
title = "Power off"
type = "action"
action = "shutdown"
args = "keep  this"
)";

// "id title [args] [enabled] [icon] [action] [confirm]" per entry.
std::vector<std::string> summary(const toml::table& t) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // next_menu_entry advances pos and returns null after the last element, and also when there is
    // no entry array.
    while (const toml::node* n = next_menu_entry(t, pos)) {
        const toml::table* e = n->as_table();
        // A non-table element still gets a line, so its place in the order shows.
        if (!e) {
            out.push_back("<not a table>");
            continue;
        }
        // '?' stands for a missing or non-string id or title.
        std::string line = e->get_as<std::string>("id") ? e->get_as<std::string>("id")->get() : "?";
        line += " | " + (e->get_as<std::string>("title") ? e->get_as<std::string>("title")->get() : "?");
        for (const char* key : {"args", "enabled", "icon", "action", "confirm"}) {
            // Only the keys present are appended, each in its TOML value form, so strings print
            // quoted.
            if (const toml::node* v = e->get(key)) line += fmt::format(" {}={}", key, toml_value_text(*v));
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace

// Both lines split on any Unicode white space. A word of the first line is dropped when its key,
// the text before its first '=' or the whole word, appears in the extra, and then the extra's
// words are appended. Within the extra, the last word of a key wins. For example, 'debug=0 debug
// x' plus 'debug' gives 'x debug'.
TEST(MergeArgLine, KeysReplaceWordsOfTheSameKey) {
    struct Case {
        const char* line;
        const char* extra;
        const char* expected;
    } cases[] = {
        {"quiet root=/dev/sda1 debug=0", "debug=1 splash", "quiet root=/dev/sda1 debug=1 splash"},
        {"debug=0 debug x", "debug", "x debug"},
        {"a=0", "a=1 a=2", "a=2"},
        {"  one\t\ttwo   three ", "", "one two three"},
        {"", "b=1  c", "b=1 c"},
        {"", "", ""},
        {"k=v=w k", "k=z", "k=z"},
        {"x\u3000y", "", "x y"},  // ideographic space is white space too
        {"=a b", "=c", "b =c"},  // the empty key
    };
    for (const auto& c : cases) EXPECT_EQ(merge_arg_line(c.line, c.extra), c.expected) << c.line << " + " << c.extra;
}

// The whole table is compared. Timeout and default go into [boot], and the rename fills {os} with
// the name passed in. The icon becomes EFI/Tarvik/icons/<name>.bmp, and the hidden entry gets
// enabled = false. The copy sits right after its source with merged args, its own confirm and its
// title kept as written. It keeps the source's custom table but not confirm_titles or
// confirm_args. The source's double-spaced args and the untouched keys stay exactly as they were.
TEST(ApplyMenu, SetsOnlyWhatTheSettingsNameAndKeepsEveryOtherKey) {
    toml::table t = doc(kBuildMenu);
    Menu m = settings(R"(
timeout = -1
default = "reset"
theme = "velmo"
hide = ["reset"]
[rename]
xnu = "{os} chính"
[icon]
xnu = "macos"
[[extra]]
from = "xnu"
id = "verbose"
title = "{os} -v"
args = "debug=1 -v"
confirm = "Ok?"
)");
    ASSERT_TRUE(apply_menu(t, m, "macOS 27.3").ok());
    toml::table want = doc(R"(
note = 1979-05-27
[boot]
timeout = -1
default = "reset"
keep = "yes"
[ui]
theme = "velmo"
font = "x"
[[entry]]
id = "xnu"
title = "macOS 27.3 chính"
type = "xnu"
icon = "EFI/Tarvik/icons/macos.bmp"
args = "quiet root=/dev/sda1  debug=0"
confirm = "Chắc?"
confirm_titles = ["a"]
confirm_args = ["b"]
custom = { deep = [1, { x = 2 }] }
[[entry]]
id = "verbose"
title = "{os} -v"
type = "xnu"
args = "quiet root=/dev/sda1 debug=1 -v"
confirm = "Ok?"
custom = { deep = [1, { x = 2 }] }
[[entry]]
id = "reset"
title = "Android"
type = "chain"
enabled = false
[[entry]]
id = "shutdown"
title = "Power off"
type = "action"
action = "shutdown"
args = "keep  this"
)");
    EXPECT_TRUE(t == want) << menu_to_text(t);
}

// Copies follow their source and any earlier copies of it, and a copy of a copy is placed under
// the first source. A copy of an action entry keeps the source's args, ignores the args in the
// settings, and may change the action. A copy of a non-action entry with no args gets an empty
// args string.
TEST(ApplyMenu, ExtraEntries) {
    struct Case {
        const char* name;
        const char* settings;
        std::vector<std::string> entries;
    } cases[] = {
        {"copies of one source follow it in order",
         R"(
[[extra]]
from = "shutdown"
id = "fastboot"
title = "Fastboot"
action = "bootloader"
args = "ignored=1"
[[extra]]
from = "shutdown"
id = "recovery"
title = "Recovery"
action = "recovery"
[[extra]]
from = "reset"
id = "reset2"
title = "Android 2"
)",
         {R"(xnu | macOS args="quiet root=/dev/sda1  debug=0" confirm="Chắc?")", "reset | Android",
          R"(reset2 | Android 2 args="")", R"(shutdown | Power off args="keep  this" action="shutdown")",
          R"(fastboot | Fastboot args="keep  this" action="bootloader")",
          R"(recovery | Recovery args="keep  this" action="recovery")"}},
        {"a copy of a copy counts under its own source",
         R"(
[[extra]]
from = "reset"
id = "r1"
title = "R1"
args = "a=1"
[[extra]]
from = "r1"
id = "r2"
title = "R2"
args = "a=2 b"
)",
         {R"(xnu | macOS args="quiet root=/dev/sda1  debug=0" confirm="Chắc?")", "reset | Android",
          R"(r1 | R1 args="a=1")", R"(r2 | R2 args="a=2 b")", R"(shutdown | Power off args="keep  this" action="shutdown")"}},
    };
    for (const auto& c : cases) {
        toml::table t = doc(kBuildMenu);
        auto r = apply_menu(t, settings(c.settings), "X");
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(summary(t), c.entries) << c.name;
    }
}

// An extra id that already exists, even its own source's, is refused. The error for an unknown
// entry lists the ids it found, skipping entries with no id or a non-string id. Hide is checked
// after renames. A non-ASCII title, whether renamed or untouched, is refused unless the resulting
// theme is velmo, and a non-string theme counts as none.
TEST(ApplyMenu, Failures) {
    struct Case {
        const char* name;
        const char* menu;  // nullptr: the build menu above
        const char* settings;
        const char* message;
    } cases[] = {
        {"boot is not a table", "boot = \"x\"\n[[entry]]\nid = \"a\"\n", "timeout = 1", "[boot] không phải bảng"},
        {"boot is not a table, default", "boot = 1\n[[entry]]\nid = \"a\"\n", "default = \"a\"",
         "[boot] không phải bảng"},
        {"ui is not a table", "ui = [1]\n[[entry]]\nid = \"a\"\n", "theme = \"velmo\"", "[ui] không phải bảng"},
        {"no entries", "[boot]\n", "", "tarvik.toml không có mục [[entry]] nào"},
        {"entries not an array", "entry = \"x\"\n", "", "tarvik.toml không có mục [[entry]] nào"},
        {"extra id taken", nullptr, "[[extra]]\nfrom = \"xnu\"\nid = \"reset\"\ntitle = \"t\"\n",
         "Mục 'reset' đã có trong menu"},
        {"extra id equals its source", nullptr, "[[extra]]\nfrom = \"xnu\"\nid = \"xnu\"\ntitle = \"t\"\n",
         "Mục 'xnu' đã có trong menu"},
        {"extra source missing", nullptr, "[[extra]]\nfrom = \"nope\"\nid = \"n\"\ntitle = \"t\"\n",
         "Không có mục gốc 'nope'"},
        {"action on a copy of a non-action", nullptr,
         "[[extra]]\nfrom = \"reset\"\nid = \"n\"\ntitle = \"t\"\naction = \"reboot\"\n",
         "Mục 'n': chỉ đổi được hành động khi chép từ một mục hành động"},
        {"rename names no entry", "[[entry]]\nid = \"a\"\n[[entry]]\ntitle = \"no id\"\n[[entry]]\nid = 7\n"
                                  "entry2 = 1\n",
         "[rename]\nzz = \"x\"\n", "Menu không có mục 'zz' (các mục: a)"},
        {"hide names no entry, after renames", nullptr, "hide = [\"gone\"]\n[rename]\nxnu = \"x\"\n",
         "Menu không có mục 'gone' (các mục: xnu, reset, shutdown)"},
        {"icon names no entry", nullptr, "[icon]\nnone = \"macos\"\n",
         "Menu không có mục 'none' (các mục: xnu, reset, shutdown)"},
        {"untouched accented title under another theme",
         "[ui]\ntheme = \"velmo\"\n[[entry]]\nid = \"a\"\ntitle = \"A\"\n[[entry]]\nid = \"z\"\ntitle = \"Tiếng\"\n",
         "theme = \"plain\"", "Tên mục 'Tiếng' có ký tự ngoài ASCII; chỉ theme velmo hiển thị được chữ có dấu"},
        {"accented rename without a velmo theme", "[[entry]]\nid = \"a\"\ntitle = \"A\"\n", "[rename]\na = \"Tắt\"\n",
         "Tên mục 'Tắt' có ký tự ngoài ASCII; chỉ theme velmo hiển thị được chữ có dấu"},
        {"accented title, theme not a string", "ui = { theme = 1 }\n[[entry]]\nid = \"a\"\ntitle = \"Â\"\n", "",
         "Tên mục 'Â' có ký tự ngoài ASCII; chỉ theme velmo hiển thị được chữ có dấu"},
    };
    for (const auto& c : cases) {
        toml::table t = doc(c.menu ? c.menu : kBuildMenu);
        auto r = apply_menu(t, settings(c.settings), "X");
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.message) << c.name;
    }
}

// The theme that counts is the one in the settings, if given, and otherwise the build's own.
// Titles that are not strings are not checked.
TEST(ApplyMenu, ThemeRule) {
    struct Case {
        const char* name;
        const char* menu;
        const char* settings;
        bool passes;
    } cases[] = {
        {"build's own velmo theme", "[ui]\ntheme = \"velmo\"\n[[entry]]\nid = \"a\"\ntitle = \"Cài lại\"\n", "", true},
        {"settings switch away from velmo", "[ui]\ntheme = \"velmo\"\n[[entry]]\nid = \"a\"\ntitle = \"Cài\"\n",
         "theme = \"dark\"", false},
        {"settings switch to velmo", "[ui]\ntheme = \"dark\"\n[[entry]]\nid = \"a\"\ntitle = \"Cài\"\n",
         "theme = \"velmo\"", true},
        {"no theme anywhere, ASCII titles", "[[entry]]\nid = \"a\"\ntitle = \"Plain\"\n", "", true},
        {"no theme, title not a string", "[[entry]]\nid = \"a\"\ntitle = [\"Cài\"]\n", "", true},
        {"ASCII rename without a theme", "[[entry]]\nid = \"a\"\ntitle = \"A\"\n", "[rename]\na = \"B\"", true},
    };
    for (const auto& c : cases) {
        toml::table t = doc(c.menu);
        auto r = apply_menu(t, settings(c.settings), "X");
        EXPECT_EQ(r.ok(), c.passes) << c.name << (r.ok() ? "" : ": " + r.error());
    }
}

// The settings rename, hide and give an icon to 'fastboot', which only the same settings add, so
// extras must exist before those keys are applied. Every {os} in the rename is filled.
TEST(ApplyMenu, RenamesHidesAndIconsApplyToAddedEntries) {
    toml::table t = doc(kBuildMenu);
    Menu m = settings(R"(
hide = ["fastboot", "xnu"]
[rename]
fastboot = "Về {os} {os}"
reset = "HyperOS"
[icon]
fastboot = "hyperos"
[[extra]]
from = "shutdown"
id = "fastboot"
title = "Fastboot"
)");
    ASSERT_TRUE(apply_menu(t, m, "iPadOS").ok());
    EXPECT_EQ(summary(t),
              (std::vector<std::string>{
                  R"(xnu | macOS args="quiet root=/dev/sda1  debug=0" enabled=false confirm="Chắc?")",
                  "reset | HyperOS", R"(shutdown | Power off args="keep  this" action="shutdown")",
                  R"(fastboot | Về iPadOS iPadOS args="keep  this" enabled=false icon="EFI/Tarvik/icons/hyperos.bmp" action="shutdown")"}));
}

// An existing table is returned, an absent key gets a new empty table, and a key holding another
// kind of value is refused.
TEST(TableEntry, CreatesOrRefuses) {
    toml::table t = doc("a = { x = 1 }\nb = 2\n");
    auto a = table_entry(t, "a");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ((*a)->size(), 1u);
    auto c = table_entry(t, "c");
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(t["c"].is_table());
    auto b = table_entry(t, "b");
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), "[b] không phải bảng");
}

// Non-table elements are returned too, and the caller decides what to do with them.
TEST(NextMenuEntry, WalksEntriesOnly) {
    for (const char* text : {"", "entry = 1\n", "entry = []\n"}) {
        std::size_t pos = 0;
        toml::table t = doc(text);
        EXPECT_EQ(next_menu_entry(t, pos), nullptr) << text;
    }
    toml::table t = doc("entry = [1, { id = \"a\" }]\n");
    std::size_t pos = 0;
    const toml::node* first = next_menu_entry(t, pos);
    ASSERT_TRUE(first && first->is_integer());
    const toml::node* second = next_menu_entry(t, pos);
    ASSERT_TRUE(second && second->is_table());
    EXPECT_EQ(next_menu_entry(t, pos), nullptr);
}

// The error is the TOML library's parse error display, which begins with the line and column.
TEST(ParseMenuTable, FailureIsTheErrorDisplay) {
    auto r = parse_menu_table("[boot]\ntimeout = = 1\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("TOML parse error at line 2, column", 0), 0u) << r.error();
}

TEST(ApplyMenu, KeysTheSettingsDoNotSetAreNotLookedAt) {
    // A string `boot` only matters once the settings write into it.
    toml::table t = doc("boot = \"x\"\nui = 2\n[[entry]]\nid = \"a\"\ntitle = \"A\"\n");
    // Only hide is set, so boot (a string) and ui (an integer) are never opened as tables, and no
    // error follows.
    toml::table before = t;
    auto r = apply_menu(t, settings("hide = [\"a\"]\n"), "X");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(t["boot"].value<std::string>(), "x");
    EXPECT_EQ(t["ui"].value<int64_t>(), 2);
    // apply_menu creates no block_slice array when there are no systems to add.
    EXPECT_FALSE(t.contains("block_slice"));
    // The only expected change is enabled = false on the hidden entry.
    before["entry"][0].as_table()->insert_or_assign("enabled", false);
    EXPECT_TRUE(t == before) << menu_to_text(t);
}

// ---- second systems, from the other builds' payload images ----

namespace {

// The other build's menu. Its xnu entry's keys are copied into the new entry, except id, title and
// icon.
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

// Our own menu has two boot entries and then an action, which marks where a new system goes when
// no after entry is found.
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

// A second system with id ipados, os 27 and partition ipados at offset -1073741824. after is set
// only when given.
MenuSystem second(const std::string& after = "") {
    MenuSystem s{"ipados", "iPadOS 27", "27", "ipados", -1073741824, std::nullopt};
    if (!after.empty()) s.after = after;
    return s;
}

// Lists entry ids in order, with '?' for non-tables and missing or non-string ids.
std::vector<std::string> entry_ids(const toml::table& t) {
    std::vector<std::string> ids;
    std::size_t pos = 0;
    while (const toml::node* n = next_menu_entry(t, pos)) {
        const auto* e = n->as_table();
        ids.push_back(e && e->get_as<std::string>("id") ? e->get_as<std::string>("id")->get() : "?");
    }
    return ids;
}

// The other build's image as the boot-menu command leaves it: a menu of
// ours inside, the build's own menu saved beside it.
std::string edited_other_build(const TempDir& tmp, const std::string& saved) {
    // Places the image where the ipados-27.1 build is looked up, and writes our menu header into
    // it so it reads as already edited. The build's own menu is then saved in the side file. write
    // takes a path relative to the TempDir, hence the folder prefix and slash cut off.
    std::string image = test_support::payload_at(tmp.dir(), "ipados-27.1");
    test_support::make_payload(image, std::string(kMenuHeader) + "\n[[entry]]\nid = \"edited\"\n");
    tmp.write(payload_side_file(image, kSavedMenuFile).substr(tmp.dir().size() + 1), saved);
    return image;
}

}  // namespace

TEST(AddSystemEntries, RegionAndEntryFromTheOtherBuild) {
    TempDir tmp;
    edited_other_build(tmp, kOtherMenu);

    auto t = parse_menu_table(std::string(kOwnMenu) + "[[block_slice]]\nname = \"old\"\n");
    ASSERT_TRUE(t.ok());
    testing::internal::CaptureStdout();
    // The image's own system is macos-27.3, so the 27 build counts as the other one.
    auto r = add_system_entries(tmp.dir(), test_support::sheng_systems(), {second()}, "macos-27.3", *t);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok()) << r.error();
    // The region is 8388608 bytes of the 'ipados' partition at the system's offset.
    EXPECT_EQ(out, "Menu: thêm iPadOS 27 từ ipados-27.1 (vùng 8388608 byte của phân vùng 'ipados' tại -1073741824)\n");

    auto want = parse_menu_table(R"(
[[block_slice]]
name = "old"
[[block_slice]]
name = "ipados"
partition = "ipados"
offset = -1073741824
length = 8388608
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
    // The new block slice follows the existing one, and the new entry goes before the first
    // action.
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
        edited_other_build(tmp, kOtherMenu);
        auto t = parse_menu_table(c.menu);
        ASSERT_TRUE(t.ok());
        testing::internal::CaptureStdout();
        auto r = add_system_entries(tmp.dir(), test_support::sheng_systems(), {second(c.after)}, "macos-27.3", *t);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(entry_ids(*t), c.ids) << c.name;
    }
}

// When the only system named is the image's own, nothing is printed or changed, and the missing
// build does not cause an error.
TEST(AddSystemEntries, SkipsTheImagesOwnSystem) {
    TempDir tmp;  // no builds at all: the only system is the image's own
    auto t = parse_menu_table(kOwnMenu);
    ASSERT_TRUE(t.ok());
    toml::table before = *t;
    testing::internal::CaptureStdout();
    auto r = add_system_entries(tmp.dir(), test_support::sheng_systems(), {second()}, "ipados-27.1", *t);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(*t == before);
}

// Messages are compared by prefix, because a parse error goes on with details after it.
TEST(AddSystemEntries, Failures) {
    struct Case {
        const char* name;
        const char* other;  // the other build's saved menu; nullptr: no build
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
        if (c.other) edited_other_build(tmp, c.other);
        auto t = parse_menu_table(c.own);
        ASSERT_TRUE(t.ok());
        testing::internal::CaptureStdout();
        auto r = add_system_entries(tmp.dir(), test_support::sheng_systems(), {second()}, "macos-27.3", *t);
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().substr(0, c.message.size()), c.message) << c.name << ": " << r.error();
    }
}

// One rule for the other build's own menu, as for the image being edited:
// the image's menu unless it is one of ours, then the saved copy.
TEST(AddSystemEntries, TheOtherBuildsOwnMenu) {
    // A saved copy left from an earlier build, pointing at an old kernel path.
    const char* kStale = "[[entry]]\nid = \"xnu\"\npath = \"EFI/Tarvik/old-kernel\"\n";
    struct Case {
        const char* name;
        std::string in_image;
        std::optional<std::string> saved;  // none: nothing; "": a folder of that name
        std::string path_or_error;
    } cases[] = {
        {"a fresh build's menu wins over a copy saved from the build before", kOtherMenu, kStale,
         "EFI/Tarvik/kernel"},
        {"a never edited image, a folder of the saved name", kOtherMenu, "", "EFI/Tarvik/kernel"},
        {"an edited image: the saved copy", std::string(kMenuHeader) + "\n", kOtherMenu, "EFI/Tarvik/kernel"},
        {"an edited image without its saved copy", std::string(kMenuHeader) + "\n", std::nullopt, "Thiếu "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::string image = test_support::payload_at(tmp.dir(), "ipados-27.1");
        test_support::make_payload(image, c.in_image);
        const std::string saved = payload_side_file(image, kSavedMenuFile);
        if (c.saved && c.saved->empty()) std::filesystem::create_directories(saved);
        if (c.saved && !c.saved->empty()) test_support::put_file(saved, *c.saved);
        auto t = parse_menu_table(kOwnMenu);
        ASSERT_TRUE(t.ok());
        testing::internal::CaptureStdout();
        auto r = add_system_entries(tmp.dir(), test_support::sheng_systems(), {second()}, "macos-27.3", *t);
        testing::internal::GetCapturedStdout();
        // The 'Thiếu ' case: an edited image with no saved menu fails with the side file's path
        // and the system error.
        if (c.path_or_error == "Thiếu ") {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "Thiếu " + saved + " (No such file or directory (os error 2)); build lại payload");
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(entry_ids(*t), (std::vector<std::string>{"xnu", "reset", "ipados", "shutdown"}));
        // Index 2 is the new system's entry, placed before the action.
        EXPECT_EQ((*t)["entry"][2]["path"].value<std::string>(), c.path_or_error);
    }
}
