#include <gtest/gtest.h>

#include <string>

#include "records/menu.h"
#include "records/node.h"

using namespace velmo;

TEST(Records, ErrorDisplayPointsAtTheValue) {
    auto r = parse_menu_file("# menu\ntimeout = \"soon\"\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "TOML parse error at line 2, column 11\n  |\n2 | timeout = \"soon\"\n  |           ^^^^^^\n"
              "invalid type: string \"soon\", expected i64");
}

TEST(Records, ErrorDisplayForms) {
    struct Case {
        const char* what;
        ReadError err;
        std::string source;
        std::string want;
    } cases[] = {
        {"no position: the key path instead", {"missing field `cwd`", {}, {"build", "0", "device"}}, "x = 1\n",
         "missing field `cwd`\nin `device.0.build`"},
        {"no position, no path", {"missing field `device`", {}, {}}, "", "missing field `device`"},
        {"marks stop at the line's last character, not byte",
         {"m", {{2, 9}, {2, 20}}, {}},
         "[a]\nname = \"Đường\"\n",
         "TOML parse error at line 2, column 9\n  |\n2 | name = \"Đường\"\n  |         ^^^^^^\nm"},
        {"a span running past its line stops at the line's end",
         {"m", {{1, 5}, {3, 1}}, {}},
         "a = [ 1,\n 2,\n]\n",
         "TOML parse error at line 1, column 5\n  |\n1 | a = [ 1,\n  |     ^^^^\nm"},
        {"gutter as wide as the line number",
         {"m", {{10, 1}, {10, 1}}, {}},
         "\n\n\n\n\n\n\n\n\nz\n",
         "TOML parse error at line 10, column 1\n   |\n10 | z\n   | ^\nm"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_toml_error(c.err, c.source), c.want) << c.what;
}
