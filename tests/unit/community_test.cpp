/*
 * Checks the embedded COMMUNITY_DEVICES text and its reader parse_community_list, which turns a
 * TOML device list into Community records of id, name, soc and port count. The text itself is
 * pinned by byte size, its opening lines, its generic TOML structure and a sorted id list, so any
 * edit to it must update these figures. Reader cases check defaults, the array form, and that one
 * bad entry refuses the whole text. The coverage tests check that an entry is dropped only when a
 * device id or fastboot product equals its id exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "records/community.h"
#include "records/node.h"

using namespace velmo;

namespace {

// The ids the text must yield, in their expected order, which is also sorted order; the test below
// splits them on white space.
const char* kIds =
    "a04br3 ace6 alioth alphaplus amethyst andromeda apollo asteroids aston babylon bbk bluejay braveark caihong "
    "camellia cas cepheus cheeseburger chiron clover cmi cupid d1x d2xq dada dada2 dagu dali dandelion dby dipper "
    "diting dizi dodge droidvm dumpling e5 elden elish enchilada enuma erhai evb10 fairlady fajita flashlm fuxi "
    "g0245d g0345d garnet gauguin giulia grus gta4l gtaxllte gts7xlwifi gts9u gts9uwifi guacamole guamp hawaii "
    "haydn hero2lte hotdog houji hummer instantnoodlep ishtar j716f judyp kebab kenzo komodo lafa lavender "
    "lemonades liuqin lmipro lumia950 luming m2381 malachite marble meizu15 meizu21 merlinx mh2lm miatoll miro "
    "mondrian munch muyu myron nabu nash negroni nio nuwa nx721j nx729j nx769j odin odin3 onclite oneplus13t onyx "
    "opd2515 opi5plus orangepi5 pandora panther pclm10 pd1936 pd2049 pdx203 peridot phy120 piano picasso pipa "
    "pje110 pma120 polaris pong pudding pyxis q2q qemu r11 r8q raphael rmx1971 rmx3551 rmx3823 rodin rothko ruby "
    "ruyi sagit shennong sirius sm songyuan starlte sweet t610yp tb128fu tb365fc tb371fc tb375fc tb710fu thor "
    "thyme tundra udon uke umi unicorn unisoc venus vermeer vili vince wayne whyred x9 xun yunluo zeta zeus "
    "zizhan zorn";

// Reads the embedded text. On failure it records the error and returns an empty list, so later
// checks fail on counts instead of reading an error value.
std::vector<Community> carried() {
    auto r = parse_community_list(COMMUNITY_DEVICES);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::vector<Community>{};
}

std::vector<std::string> ids_of(const std::vector<Community>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id);
    return out;
}

// A Device with only the two fields that coverage compares; all other fields keep their defaults.
Device device(std::string id, std::vector<std::string> products) {
    Device d;
    d.id = std::move(id);
    d.fastboot_products = std::move(products);
    return d;
}

}  // namespace

TEST(CommunityText, OpensWithTheTwoCommentLines) {
    // The byte size of the embedded text, so a change of even one character must update this
    // figure.
    EXPECT_EQ(COMMUNITY_DEVICES.size(), 26238u);
    auto lines = split_lines(COMMUNITY_DEVICES);
    ASSERT_GT(lines.size(), 3u);
    // rfind with position 0 tests that the first line begins with "# ".
    EXPECT_EQ(lines[0].rfind("# ", 0), 0u);
    EXPECT_NE(lines[0].find("Tarvik"), std::string_view::npos);
    EXPECT_EQ(lines[1],
              "# Chỉ để hiển thị \"Đang phát triển\": máy mở cài khi có hồ sơ đầy đủ trong devices.toml và bản "
              "dựng trên máy chủ.");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "[[device]]");
}

// The carried text itself: five keys in order in every table, addresses
// under example.org (the records never keep them).
TEST(CommunityText, EveryTableHoldsTheFiveKeys) {
    // Read as a plain TOML document rather than through the record reader, so keys the records
    // drop, such as repository, can be inspected.
    auto doc = parse_toml_document(COMMUNITY_DEVICES);
    ASSERT_TRUE(doc.ok()) << doc.error();
    // The only top-level entry is the device array of tables.
    ASSERT_EQ(doc->entries.size(), 1u);
    const Node& list = doc->entries[0].value;
    ASSERT_EQ(list.items.size(), 172u);
    std::set<std::string> repositories;
    for (const Node& table : list.items) {
        std::vector<std::string> keys;
        for (const auto& e : table.entries) keys.push_back(e.key);
        // Each table must list exactly these keys, in this order.
        ASSERT_EQ(keys, (std::vector<std::string>{"id", "name", "soc", "repository", "ports"}));
        const std::string& repo = table.entries[3].value.text;
        EXPECT_EQ(repo.rfind("https://example.org/", 0), 0u) << repo;
        repositories.insert(repo);
    }
    // No two tables share a repository address.
    EXPECT_EQ(repositories.size(), 172u);
}

TEST(CommunityText, ReadsAllEntriesInIdOrder) {
    auto list = carried();
    auto words = split_whitespace(kIds);
    EXPECT_EQ(ids_of(list), std::vector<std::string>(words.begin(), words.end()));
    auto ids = ids_of(list);
    // Besides matching kIds, the ids must be sorted, distinct and made only of lowercase ASCII
    // letters and digits.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 172u);
    for (const auto& c : list) {
        EXPECT_TRUE(std::all_of(c.id.begin(), c.id.end(), [](char ch) {
            return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        })) << c.id;
        EXPECT_FALSE(c.name.empty()) << c.id;
        // The repository address must not appear in any name.
        EXPECT_EQ(c.name.find("example.org"), std::string::npos) << c.id;
    }
}

TEST(CommunityText, FixedRowsAndFigures) {
    auto list = carried();
    std::map<std::string, Community> by_id;
    for (const auto& c : list) by_id[c.id] = c;
    // Fields are in the order id, name, soc, ports, taken from three rows spread across the list.
    EXPECT_EQ(by_id["alioth"], (Community{"alioth", "Redmi K40 (alioth)", "SM8250", 6}));
    EXPECT_EQ(by_id["nabu"], (Community{"nabu", "Xiaomi Pad 5 (nabu)", "SM8150", 9}));
    EXPECT_EQ(by_id["zorn"], (Community{"zorn", "Redmi K80 (zorn)", "SM8650", 1}));

    std::set<std::string> chips;
    std::vector<std::string> without_chip;
    std::map<uint32_t, int> ports;
    for (const auto& c : list) {
        if (c.soc.empty())
            without_chip.push_back(c.id);
        else
            chips.insert(c.soc);
        ports[c.ports]++;
    }
    // pje110 is the only entry without a soc, and an absent soc reads as empty.
    EXPECT_EQ(without_chip, std::vector<std::string>{"pje110"});
    EXPECT_EQ(chips.size(), 64u);
    // Port counts range from 1 to 19, and 98 of the 172 entries have exactly 1.
    EXPECT_EQ(ports.begin()->first, 1u);
    EXPECT_EQ(ports.rbegin()->first, 19u);
    EXPECT_EQ(ports[1], 98);
}

TEST(CommunityReader, FieldRules) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<Community> want;
    };
    // An absent soc reads as empty and absent ports as 0. The array form may stop after two
    // values. 4294967295, the top of u32, is accepted as a port count.
    const Case cases[] = {
        {"soc and ports absent", "[[device]]\nid = \"x\"\nname = \"X\"\n", {{"x", "X", "", 0}}},
        {"unlisted key ignored", "[[device]]\nid = \"x\"\nname = \"X\"\nrepository = \"https://example.org/x\"\n",
         {{"x", "X", "", 0}}},
        {"array form of two", "device = [[\"x\", \"X\"]]\n", {{"x", "X", "", 0}}},
        {"array form of four", "device = [[\"x\", \"X\", \"S\", 4294967295]]\n", {{"x", "X", "S", 4294967295u}}},
        {"empty list", "device = []\n", {}},
    };
    for (const auto& c : cases) {
        auto r = parse_community_list(c.text);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_EQ(*r, c.want) << c.what;
    }
}

TEST(CommunityReader, RefusesTheWholeText) {
    struct Case {
        const char* text;  // follows one good entry
        const char* last_line;
    };
    const std::string good = "[[device]]\nid = \"a\"\nname = \"A\"\n\n";
    // Each bad table follows a good one, showing that a single bad entry fails the whole text
    // rather than being skipped.
    const Case cases[] = {
        {"[[device]]\nid = \"x\"\nname = \"X\"\nports = -1\n", "invalid value: integer `-1`, expected u32"},
        {"[[device]]\nid = \"x\"\nname = \"X\"\nports = 4294967296\n",
         "invalid value: integer `4294967296`, expected u32"},
        {"[[device]]\nid = \"x\"\nname = \"X\"\nports = \"1\"\n", "invalid type: string \"1\", expected u32"},
        {"[[device]]\nid = \"x\"\nname = \"X\"\nports = 1.0\n", "invalid type: floating point `1`, expected u32"},
        {"[[device]]\nname = \"X\"\n", "missing field `id`"},
        {"[[device]]\nid = \"x\"\n", "missing field `name`"},
        {"[[device]]\nid = \"x\"\nid = \"y\"\nname = \"X\"\n", "duplicate key: `id`"},
        {"[[device]]\nid = \"x\"\nname = \"X\"\nsoc = 8150\n", "invalid type: integer `8150`, expected a string"},
    };
    // If the error has no newline, rfind gives npos and npos + 1 wraps to 0, so the whole message
    // is taken.
    auto last_line = [](std::string_view err) { return err.substr(err.rfind('\n') + 1); };
    for (const auto& c : cases) {
        auto r = parse_community_list(good + c.text);
        ASSERT_FALSE(r.ok()) << c.text << " read " << r->size() << " entries";
        EXPECT_EQ(last_line(r.error()), c.last_line) << r.error();
    }
    // Whole-document forms.
    const Case documents[] = {
        {"device = [[\"a\", \"A\"], [\"x\"]]\n", "invalid length 1, expected struct Community with 4 elements"},
        {"device = [[\"a\", \"A\"], 1]\n", "invalid type: integer `1`, expected struct Community"},
        {"title = \"list\"\n", "missing field `device`"},
    };
    // These texts stand alone. A text without the device key is refused rather than read as an
    // empty list.
    for (const auto& c : documents) {
        auto r = parse_community_list(c.text);
        ASSERT_FALSE(r.ok()) << c.text << " read " << r->size() << " entries";
        EXPECT_EQ(last_line(r.error()), c.last_line) << r.error();
    }
    // An unclosed table header is a syntax error.
    EXPECT_FALSE(parse_community_list(good + "[[device]\n").ok());
}

TEST(CommunityCoverage, DropsOnlyExactIdsAndProducts) {
    auto list = carried();
    ASSERT_EQ(list.size(), 172u);

    // A device whose fastboot product is zorn covers the zorn entry although its own id differs:
    // 172 − 1 = 171.
    auto by_product = uncovered_community(list, {device("other", {"zorn"})});
    auto product_ids = ids_of(by_product);
    EXPECT_EQ(product_ids.size(), 171u);
    EXPECT_EQ(std::count(product_ids.begin(), product_ids.end(), "zorn"), 0);

    // Matching is exact, so a different case or a trailing space covers nothing.
    EXPECT_EQ(uncovered_community(list, {device("Zorn", {"ZORN", "zorn "})}).size(), 172u);

    // nabu is covered by device id, and alioth and a04br3 by product, leaving 172 − 3 = 169. With
    // a04br3 gone, ace6 becomes first.
    auto by_id = uncovered_community(list, {device("nabu", {}), device("x", {"alioth", "a04br3"})});
    auto ids = ids_of(by_id);
    ASSERT_EQ(ids.size(), 169u);
    EXPECT_EQ(ids.front(), "ace6");  // text order kept
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "nabu"), 0);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

    // An empty community list stays empty whatever devices are given.
    EXPECT_EQ(uncovered_community({}, {device("nabu", {})}).size(), 0u);
}

TEST(CommunityCoverage, CarriedCatalogueCoversNothing) {
    // The built-in device catalogue covers no community id, so the list for the window equals the
    // whole carried list.
    auto devices = parse_device_catalog(builtin_catalog(), kBuiltinCatalogLabel);
    ASSERT_TRUE(devices.ok()) << devices.error();
    auto shown = community_for_window(*devices);
    EXPECT_EQ(shown, carried());
    EXPECT_EQ(shown.size(), 172u);
}
