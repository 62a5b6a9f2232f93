/*
 * Checks menu_display_name against one device. A build folder matching a system that has an entry
 * in os_names shows that name, and every other folder, matched or not, is shown unchanged.
 */
#include <gtest/gtest.h>

#include "engine/bootmenu/command.h"

using namespace velmo;

TEST(MenuDisplayName, OsNamesOfTheMatchingSystemElseTheFolder) {
    Device d;
    d.os = {"27", "26", "macos-27"};
    d.os_names = {{"27", "iPadOS 27.0.1"}, {"macos-27", "macOS 27.3"}};
    struct Case {
        const char* folder;
        const char* shown;
    } cases[] = {
        {"ipados-27.0.1-beta", "iPadOS 27.0.1"},
        {"macos-27.3", "macOS 27.3"},
        {"ipados-26.5", "ipados-26.5"},    // matches 26, which has no display name
        {"ipados-270.1", "ipados-270.1"},  // no system matches
        {"linux", "linux"},
    };
    for (const auto& c : cases) EXPECT_EQ(menu_display_name(d, c.folder), c.shown) << c.folder;
}
