// Boot-menu settings given in array form inside a device block.
#include <gtest/gtest.h>

#include "records/device.h"
#include "records/menu.h"
#include "device_toml.h"

using namespace velmo;

namespace {

// Wraps the menu value in a one-device catalog. It also places an unknown key outside the menu,
// which the passing case shows does not break parsing.
Result<std::vector<Device>> catalog_with_menu(const std::string& menu) {
    return parse_device_catalog(
        test_support::device_toml(
            {.fastboot_products = {"x"}, .more = "unknown_outside_menu = 1\nmenu = " + menu + "\n"}),
        "L");
}

}  // namespace

// In array form the elements fill Menu fields by position. Three elements set timeout, default and
// theme, leaving the rest empty; 0 or 2 elements are rejected.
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
        // A null error marks the one case expected to parse.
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
        // Only the last line of the error is compared. If there is no newline, rfind gives npos,
        // npos + 1 wraps to 0, and the whole message is used.
        std::string last = r.error().substr(r.error().rfind('\n') + 1);
        EXPECT_EQ(last, c.error) << c.menu;
    }
}
