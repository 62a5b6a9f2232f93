/*
 * Checks the device catalogue reader. The carried catalogue must load with its expected record,
 * and malformed catalogues must fail with a message whose last line names the fault. A device may
 * be written as a table or as a positional array of 32 values. Optional fields left out come back
 * empty or unset, and keys the reader does not know are ignored inside a device, though the menu
 * table rejects them. Every failure message starts with the label passed to parse_device_catalog
 * followed by ' lỗi: '.
 */
#include <gtest/gtest.h>

#include "device_toml.h"
#include "records/device.h"

using namespace velmo;

namespace {

// Every key a device needs, for the cases to add to or cut from.
const std::string kRequired = test_support::device_keys({.fastboot_products = {"x"}});

// Returns the text after the last newline, or the whole text when there is none.
std::string last_line(const std::string& s) {
    auto pos = s.rfind('\n');
    return pos == std::string::npos ? s : s.substr(pos + 1);
}

// Expects the parse to fail, checks that the message begins with label 'L' and ' lỗi: ', and
// returns only the last line. On an unexpected success it records a failure and returns an empty
// string, which then mismatches any expected text.
std::string catalog_error(const std::string& text) {
    auto r = parse_device_catalog(text, "L");
    EXPECT_FALSE(r.ok()) << text;
    if (r.ok()) return "";
    EXPECT_EQ(r.error().rfind("L lỗi: ", 0), 0u) << r.error();
    return last_line(r.error());
}

}  // namespace

// The counts and values are pinned to the catalogue text carried in the program, so changing that
// text means updating them, including the catalogue's size checked at the end.
TEST(Records, CarriedCatalogueLoads) {
    auto r = parse_device_catalog(builtin_catalog(), kBuiltinCatalogLabel);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const Device& d = r->front();
    EXPECT_EQ(d.id, "sheng");
    EXPECT_EQ(d.name, "Xiaomi Pad 6S Pro 12.4");
    EXPECT_EQ(d.soc, "SM8550");
    EXPECT_EQ(d.os, (std::vector<std::string>{"27", "26", "17", "macos-27"}));
    EXPECT_EQ(d.default_os, "27");
    EXPECT_EQ(d.features.size(), 9u);
    EXPECT_EQ(d.issues.size(), 2u);
    EXPECT_EQ(d.host_tools.size(), 18u);
    EXPECT_EQ(d.repos.size(), 3u);
    for (const auto& repo : d.repos) {
        // Every repo of the carried device has a rev, and each is 40 characters long.
        ASSERT_TRUE(repo.rev);
        EXPECT_EQ(repo.rev->size(), 40u);
    }
    EXPECT_EQ(d.prepare.size(), 3u);
    EXPECT_EQ(d.build.cmd.back(), "sh");
    ASSERT_EQ(d.versions.size(), 3u);
    EXPECT_EQ(d.versions[0].version, "0.3");
    EXPECT_EQ(d.root_partitions.at("27"), "ipados");
    EXPECT_EQ(d.env.at("TARVIK_UEFI"), "{engine}/uefi-sheng");
    ASSERT_TRUE(d.menu);
    EXPECT_EQ(d.menu->timeout, -1);
    EXPECT_EQ(d.menu->theme, "velmo");
    ASSERT_EQ(d.menu->system.size(), 1u);
    EXPECT_EQ(d.menu->system[0].offset, -1073741824);
    EXPECT_EQ(d.menu->system[0].after, "reset");
    ASSERT_EQ(d.menu->extra.size(), 1u);
    EXPECT_EQ(d.menu->extra[0].action, "bootloader");
    EXPECT_FALSE(d.menu->extra[0].confirm);
    EXPECT_EQ(builtin_catalog().size(), 6429u);
}

// Each case breaks one thing. An array where a device or repo stands is checked by its length
// before its fields. A date-time where a device stands reads as a table without id. Required
// fields are reported in order, so id comes before name. A key given twice is refused.
TEST(Records, CatalogueFailures) {
    struct Case {
        std::string text;
        std::string last;
    } cases[] = {
        {"", "missing field `device`"},
        {"[[device]]\nname = \"x\"\n", "missing field `id`"},
        {"[[device]]\nid = \"x\"\nsoc = \"s\"\n", "missing field `name`"},
        {"[[device]]\nid = 5\n", "invalid type: integer `5`, expected a string"},
        {"device = [[\"x\", \"X\", \"S\"]]\n", "invalid length 10, expected struct Device with 32 elements"},
        {"device = [1979-05-27]\n", "missing field `id`"},
        {"device = [\"x\"]\n", "invalid type: string \"x\", expected struct Device"},
        {"device = 3\n", "invalid type: integer `3`, expected a sequence"},
        {std::string("[[device]]\n") + kRequired + "[device.menu]\nrepository = 1\n",
         "unknown field `repository`, expected one of `timeout`, `default`, `theme`, `rename`, `hide`, `icon`, "
         "`extra`, `system`"},
        {std::string("[[device]]\n") + kRequired + "[device.os_names]\na = 1\n",
         "invalid type: integer `1`, expected a string"},
        {"[[device]]\nrepos = [{ name = \"a\" }]\n", "missing field `url`"},
        {std::string("[[device]]\n") + "id = \"x\"\nid = \"y\"\n", "duplicate key: `id`"},
        {std::string("[[device]]\n") + kRequired + "[device.menu]\nhide = \"a\"\n",
         "invalid type: string \"a\", expected a sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(catalog_error(c.text), c.last) << c.text;
}

// Keys outside [[device]] and the unknown 'repository' key inside it are ignored, and the optional
// fields left out are empty or unset. An empty device array is a valid, empty catalogue.
TEST(Records, DeviceReadingRules) {
    std::string text = std::string("top = 1\n[other]\nz = 2\n[[device]]\n") + kRequired + "repository = \"ignored\"\n";
    auto r = parse_device_catalog(text, "L");
    ASSERT_TRUE(r.ok()) << r.error();
    const Device& d = r->front();
    EXPECT_EQ(d.docs, "");
    EXPECT_TRUE(d.features.empty());
    EXPECT_TRUE(d.os_names.empty());
    EXPECT_FALSE(d.seed_env);
    EXPECT_FALSE(d.menu);

    auto empty = parse_device_catalog("device = []\n", "L");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(Records, DeviceArrayForm) {
    // All 32 values, optional ones included, read like the table form; a
    // longer array reads the same.
    std::string values =
        "\"x\", \"X\", \"S\", \"d\", \"i\", \"st\", [\"f\"], [], [], {}, [\"x\"], \"p\", {}, \"b\", \"r\", \"1\", "
        "[\"1\"], \"SEED\", \"IPSW\", {}, {}, [], \"\", [], \"\", [], [], {cwd = \".\", cmd = [\"true\"]}, "
        "{cwd = \".\", cmd = [\"a\"]}, {cwd = \".\", cmd = [\"b\"]}, {cwd = \".\", cmd = [\"c\"]}, {timeout = 3}";
    // Runs once with exactly 32 values and once with two surplus values, which are dropped.
    for (const std::string& extra : {std::string(""), std::string(", \"beyond\", 7")}) {
        auto r = parse_device_catalog("device = [[" + values + extra + "]]\n", "L");
        ASSERT_TRUE(r.ok()) << r.error();
        const Device& d = r->front();
        EXPECT_EQ(d.id, "x");
        EXPECT_EQ(d.seed_env, "SEED");
        ASSERT_TRUE(d.menu);
        EXPECT_EQ(d.menu->timeout, 3);
        ASSERT_TRUE(d.logs);
        EXPECT_EQ(d.logs->cmd[0], "c");
    }
}

// A repo without rev gets none, and its unknown key 'note' is accepted. A version needs only its
// version string, and date and changes stay empty.
TEST(Records, RecipeRecords) {
    std::string base = std::string("[[device]]\n") + kRequired;
    std::string with_repo = base;
    // 10 is the length of 'repos = []', the text that replace overwrites.
    with_repo.replace(with_repo.find("repos = []"), 10, "repos = [{ name = \"a\", url = \"u\", note = 1 }]");
    auto r = parse_device_catalog(with_repo + "[[device.versions]]\nversion = \"0.1\"\n", "L");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->front().repos[0].rev);
    EXPECT_EQ(r->front().versions[0].date, "");
    EXPECT_TRUE(r->front().versions[0].changes.empty());

    std::string no_build(kRequired);
    // Cuts kRequired at 'build =', dropping that line and everything after it, so a separate
    // [device.build] table can stand in.
    no_build = no_build.substr(0, no_build.find("build ="));
    EXPECT_EQ(catalog_error("[[device]]\n" + no_build + "[device.build]\ncwd = \".\"\n"), "missing field `cmd`");
    std::string arr = base;
    arr.replace(arr.find("repos = []"), 10, "repos = [[\"a\", \"u\"]]");
    // A repo in array form must carry all three values.
    EXPECT_EQ(catalog_error(arr), "invalid length 2, expected struct Repo with 3 elements");
    std::string empty_cmd = base;
    // 14 is the length of 'cmd = ["true"]'. An empty command list still parses.
    empty_cmd.replace(empty_cmd.find("cmd = [\"true\"]"), 14, "cmd = []");
    EXPECT_TRUE(parse_device_catalog(empty_cmd, "L").ok());
}

// A menu in array form needs at least three values, and fewer fail with the full length of 8 in
// the message. A date-time where the menu stands reads as a table with an internal key, which the
// menu refuses as unknown.
TEST(Records, MenuForms) {
    std::string base = std::string("[[device]]\n") + kRequired;
    struct Case {
        std::string menu;
        std::string last;  // empty: reads
    } cases[] = {
        {"menu = []\n", "invalid length 0, expected struct Menu with 8 elements"},
        {"menu = [5, \"d\"]\n", "invalid length 2, expected struct Menu with 8 elements"},
        {"menu = [5, \"d\", \"velmo\"]\n", ""},
        {"menu = 1979-05-27\n", "unknown field `$__datetime`, expected one of `timeout`, `default`, `theme`, "
                                "`rename`, `hide`, `icon`, `extra`, `system`"},
        {"menu = { system = [[\"s\", \"S\", \"27\", \"p\", -1]] }\n",
         "invalid length 5, expected struct MenuSystem with 6 elements"},
        {"menu = { system = [{ id = \"s\", title = \"S\", os = \"27\", partition = \"p\", offset = \"1\" }] }\n",
         "invalid type: string \"1\", expected i64"},
    };
    for (const auto& c : cases) {
        if (c.last.empty()) {
            auto r = parse_device_catalog(base + c.menu, "L");
            ASSERT_TRUE(r.ok()) << r.error();
            ASSERT_TRUE(r->front().menu);
            // The three-value form sets timeout and theme, and the rest stay empty.
            EXPECT_EQ(r->front().menu->timeout, 5);
            EXPECT_EQ(r->front().menu->theme, "velmo");
            EXPECT_TRUE(r->front().menu->rename.empty());
            EXPECT_TRUE(r->front().menu->system.empty());
        } else {
            EXPECT_EQ(catalog_error(base + c.menu), c.last) << c.menu;
        }
    }
    // A date-time where a Step stands: Step ignores unlisted keys, so its
    // first required field is the one named.
    std::string no_build(kRequired);
    no_build = no_build.substr(0, no_build.find("build ="));
    EXPECT_EQ(catalog_error("[[device]]\n" + no_build + "build = 1979-05-27\n"), "missing field `cwd`");
}
