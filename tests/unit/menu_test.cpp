// The boot-menu settings: the menu file (--menu), and the array forms of a
// device's `menu`.
#include <gtest/gtest.h>

#include "device_toml.h"
#include "records/device.h"
#include "records/menu.h"

using namespace velmo;

namespace {

// Returns the text after the final newline, or the whole string when there is none.
std::string last_line(const std::string& s) {
    auto pos = s.rfind('\n');
    return pos == std::string::npos ? s : s.substr(pos + 1);
}

// Records a failure when the text parses, and then returns "" so that the caller's comparison
// fails too.
std::string menu_error(const std::string& text) {
    auto r = parse_menu_file(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? "" : last_line(r.error());
}

// Places the menu value after an unknown key outside the menu, so only the menu's own fields
// decide the outcome.
Result<std::vector<Device>> catalog_with_menu(const std::string& menu) {
    return parse_device_catalog(
        test_support::device_toml(
            {.fastboot_products = {"x"}, .more = "unknown_outside_menu = 1\nmenu = " + menu + "\n"}),
        "L");
}

}  // namespace

TEST(Records, MenuFile) {
    // Empty text is a valid menu file and gives a default Menu.
    auto empty = parse_menu_file("");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, Menu{});

    auto full = parse_menu_file(
        "timeout = -1\ndefault = \"xnu\"\n[rename]\nb = \"B\"\na = \"A\"\n[[extra]]\nfrom = \"a\"\nid = \"b\"\n"
        "title = \"T\"\n[[system]]\nid = \"s\"\ntitle = \"S\"\nos = \"27\"\npartition = \"p\"\noffset = "
        "-1073741824\n");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->timeout, -1);
    // "b" is written before "a", yet iteration starts at "a", so rename is kept ordered by key,
    // not by file order.
    EXPECT_EQ(full->rename.begin()->first, "a");
    // An extra entry with args and confirm left out gets an empty args string and confirm false.
    EXPECT_EQ(full->extra[0].args, "");
    EXPECT_FALSE(full->extra[0].confirm);
    EXPECT_FALSE(full->system[0].after);
    // A large negative offset, minus 1073741824, survives as a signed value.
    EXPECT_EQ(full->system[0].offset, -1073741824);

    // Each case keeps only the last line of the parser's message: unknown fields at top level and
    // inside extra, missing required fields, a string given for an integer, a short positional
    // extra, and a non-string value under icon.
    struct Case {
        std::string text;
        std::string last;
    } cases[] = {
        {"title = \"x\"\n",
         "unknown field `title`, expected one of `timeout`, `default`, `theme`, `rename`, `hide`, `icon`, `extra`, "
         "`system`"},
        {"[[extra]]\ntitle = \"t\"\n", "missing field `from`"},
        {"[[system]]\nid = \"s\"\ntitle = \"S\"\nos = \"27\"\n", "missing field `partition`"},
        {"[[extra]]\nfrom = \"a\"\nid = \"b\"\ntitle = \"T\"\nicon = \"x\"\n",
         "unknown field `icon`, expected one of `from`, `id`, `title`, `args`, `confirm`, `action`"},
        {"timeout = \"5\"\n", "invalid type: string \"5\", expected i64"},
        {"extra = [[\"a\", \"b\", \"c\"]]\n", "invalid length 4, expected struct Extra with 6 elements"},
        {"[icon]\nx = true\n", "invalid type: boolean `true`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(menu_error(c.text), c.last) << c.text;
}

// The same array-form cases as in the device catalog test, checked against a catalog built the
// same way.
TEST(MenuRecords, ArrayForms) {
    struct Case {
        const char* menu;
        const char* error;  // nullptr: reads
    } cases[] = {
        {"[]", "invalid length 0, expected struct Menu with 8 elements"},
        {"[-1, \"xnu\"]", "invalid length 2, expected struct Menu with 8 elements"},
        {"[-1, \"xnu\", \"velmo\"]", nullptr},
        {"{ extra = [[\"a\", \"b\", \"c\"]] }", "invalid length 4, expected struct Extra with 6 elements"},
        {"{ system = [[\"s\", \"S\", \"1\", \"p\", 0]] }", "invalid length 5, expected struct MenuSystem with 6 elements"},
        {"{ title = 1 }", "unknown field `title`, expected one of `timeout`, `default`, `theme`, `rename`, `hide`, "
                          "`icon`, `extra`, `system`"},
    };
    for (const auto& c : cases) {
        auto r = catalog_with_menu(c.menu);
        // A null error means the value must parse into timeout -1, default "xnu" and theme
        // "velmo", with every other field empty.
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << c.menu << ": " << r.error();
            const auto& menu = r->front().menu;
            ASSERT_TRUE(menu) << c.menu;
            EXPECT_EQ(menu->timeout, -1);
            EXPECT_EQ(menu->default_, "xnu");
            EXPECT_EQ(menu->theme, "velmo");
            EXPECT_TRUE(menu->rename.empty() && menu->hide.empty() && menu->icon.empty() && menu->extra.empty() &&
                        menu->system.empty());
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.menu;
        // As in last_line, a message with no newline is compared whole, because npos + 1 wraps to
        // 0.
        std::string last = r.error().substr(r.error().rfind('\n') + 1);
        EXPECT_EQ(last, c.error) << c.menu;
    }
}
