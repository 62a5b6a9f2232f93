/*
 * Checks the boot-menu writer by turning TOML into text with menu_to_text and toml_key_text and
 * comparing the results with expected strings. The helper parse records a parse error as a test
 * failure, and body removes the header line that every output must start with. Fixed cases pin
 * down the order of sections, how arrays are laid out and when keys are quoted. TableGen builds
 * random nested tables from fixed seeds. For each one, writing, reading back and writing again
 * must give the same text and, when no NaN was drawn, an equal table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "engine/bootmenu/writer.h"

using namespace velmo;

namespace {

// A parse error is reported with the text that failed, and an empty table is returned so the
// remaining cases still run and report.
toml::table parse(const std::string& text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        ADD_FAILURE() << e.description() << "\n" << text;
        return {};
    }
}

std::string body(const toml::table& t) {
    std::string text = menu_to_text(t);
    // rfind with start position 0 can only match at offset 0, so this checks that the header is a
    // prefix and not merely somewhere in the text.
    EXPECT_EQ(text.rfind("# velmo boot-menu\n", 0), 0u) << text;
    return text.substr(std::string("# velmo boot-menu\n").size());
}

}  // namespace

TEST(MenuWriter, LaysOutSectionsInKeyOrder) {
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    };
    // Plain keys come first in byte order, then sections sorted by key. Each element of an array
    // of tables gets its own [[...]] header, in array order. An empty array, or one that holds
    // anything other than tables, stays an inline value.
    const Case cases[] = {
        {"top-level sections sorted, arrays repeat their header",
         R"(
            [ui]
            theme = "velmo"
            [[entry]]
            id = "xnu"
            title = "macOS"
            [[entry]]
            id = "reset"
            [boot]
            timeout = -1
            [[block_slice]]
            name = "ipados"
            length = 5
         )",
         "[[block_slice]]\nlength = 5\nname = \"ipados\"\n"
         "[boot]\ntimeout = -1\n"
         "[[entry]]\nid = \"xnu\"\ntitle = \"macOS\"\n"
         "[[entry]]\nid = \"reset\"\n"
         "[ui]\ntheme = \"velmo\"\n"},
        {"plain keys in byte order, upper case first, before sub-sections",
         R"(
            title = "t"
            id = "i"
            enabled = true
            args = "a"
            Zed = 0
            [a]
            x = 1
         )",
         "Zed = 0\nargs = \"a\"\nenabled = true\nid = \"i\"\ntitle = \"t\"\n[a]\nx = 1\n"},
        {"table and array of tables inside an entry",
         R"(
            [[entry]]
            id = "a"
            [entry.extra]
            k = 1
            [[entry.parts]]
            n = 1
            [[entry.parts]]
            n = 2
            [[entry]]
            id = "b"
         )",
         "[[entry]]\nid = \"a\"\n[entry.extra]\nk = 1\n[[entry.parts]]\nn = 1\n[[entry.parts]]\nn = 2\n"
         "[[entry]]\nid = \"b\"\n"},
        {"empty and mixed arrays are plain values",
         R"(
            empty = []
            mixed = [{ a = 1, "it's" = "x" }, 2]
            nested = [[{ a = 1 }]]
         )",
         "empty = []\nmixed = [ { a = 1, \"it's\" = \"x\" }, 2 ]\nnested = [ [ { a = 1 } ] ]\n"},
        {"empty table is its header alone", "[a]\n[b]\nx = 1\n", "[a]\n[b]\nx = 1\n"},
        {"keys that need quotes, plain and in section paths",
         R"(
            "a b" = 1
            "a.b" = 2
            "ý" = 3
            "" = 4
            plain-key_9 = 5
            [" s"]
            [" s"."t.u"]
            v = 6
         )",
         R"("" = 4
"a b" = 1
"a.b" = 2
plain-key_9 = 5
"ý" = 3
[" s"]
[" s"."t.u"]
v = 6
)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body(parse(c.input)), c.expected) << c.name;
    }
}

TEST(MenuWriter, KeyText) {
    struct Case {
        const char* key;
        const char* expected;
    };
    // Keys made only of ASCII letters, digits, '-' and '_' stay bare. The empty key, spaces, dots,
    // quotes, control characters and non-ASCII letters all take the quoted, escaped form.
    const Case cases[] = {
        {"timeout", "timeout"}, {"A-z_0", "A-z_0"},   {"", R"("")"},
        {"a b", R"("a b")"},    {"a.b", R"("a.b")"},  {"ệ", R"("ệ")"},
        {"it's", R"("it's")"},  {"q\"", R"("q\"")"}, {"new\nline", R"("new\nline")"},
    };
    for (const auto& c : cases) EXPECT_EQ(toml_key_text(c.key), c.expected) << c.key;
}

TEST(MenuWriter, StringsWithLeadingNewlineReadBack) {
    // The multi-line form would lose a newline right after the opening quotes.
    for (const char* s : {"\nstart", "\n", "\n\nx", "a\nb", "'''", "x\r\ny"}) {
        toml::table t;
        t.insert("k", s);
        toml::table back = parse(menu_to_text(t));
        ASSERT_TRUE(back["k"].is_string()) << s;
        EXPECT_EQ(*back["k"].value<std::string>(), s);
    }
}

// Tables of every shape the menu file can hold, to check that writing,
// reading back and writing again gives the same text and the same table.
class TableGen {
public:
    explicit TableGen(unsigned seed) : rng_(seed) {}

    // Draws 0 to 5 keys. At depth 0 only kinds 0 and 1 (scalars) can occur, so nesting stops
    // there. insert_or_assign overwrites a repeated key, so a table can end up with fewer than n
    // keys.
    toml::table table(int depth) {
        toml::table t;
        int n = pick(0, 5);
        for (int i = 0; i < n; ++i) {
            std::string k = key();
            int kind = pick(0, depth > 0 ? 4 : 1);
            switch (kind) {
                case 0:
                case 1: scalar([&](auto v) { t.insert_or_assign(k, std::move(v)); }); break;
                case 2: t.insert_or_assign(k, table(depth - 1)); break;
                case 3: t.insert_or_assign(k, tables(depth - 1)); break;
                default: t.insert_or_assign(k, array(depth - 1)); break;
            }
        }
        return t;
    }

    // Set once any NaN has been drawn, because NaN makes table equality fail even on an exact
    // copy.
    bool saw_nan = false;

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string key() {
        static const char* keys[] = {"id",  "title", "args",  "a b", "a.b", "",  "ý", "Z",   "z",
                                     "x-y", "_",     "it's", "\"q", "1",   "é.è", "tab\tk", "entry"};
        // sizeof keys / sizeof *keys - 1 is the last index: 16 for these 17 keys.
        return keys[pick(0, sizeof keys / sizeof *keys - 1)];
    }

    std::string text() {
        static const char* texts[] = {"", "plain", "\nleading", "trail\n", "a'b", "a\"b", "'''", "\"\"\"",
                                      "back\\slash", "tab\tin", "ctl\x01\x7f", "Tiếng Việt", "emoji 🙂", "x\r\ny"};
        return texts[pick(0, sizeof texts / sizeof *texts - 1)];
    }

    toml::array array(int depth) {
        toml::array a;
        int n = pick(0, 4);
        for (int i = 0; i < n; ++i) {
            int kind = pick(0, depth > 0 ? 3 : 1);
            if (kind <= 1) scalar([&](auto v) { a.push_back(std::move(v)); });
            else if (kind == 2) a.push_back(table(depth - 1));
            else a.push_back(array(depth - 1));
        }
        return a;
    }

    // Holds 1 to 3 tables, never 0. An empty array is written as the plain value [] rather than as
    // an array of tables.
    toml::array tables(int depth) {
        toml::array a;
        int n = pick(1, 3);
        for (int i = 0; i < n; ++i) a.push_back(table(depth));
        return a;
    }

    // One value of every scalar kind (or an empty array), edge values included.
    template <class Sink>
    void scalar(Sink&& push) {
        // Values 0 to 7 choose one kind of scalar each; 8 falls through to default and gives an
        // empty array.
        switch (pick(0, 8)) {
            case 0: push(text()); break;
            case 1: {
                static const int64_t ints[] = {0, -1, 42, std::numeric_limits<int64_t>::min(),
                                               std::numeric_limits<int64_t>::max()};
                push(ints[pick(0, 4)]);
                break;
            }
            case 2: {
                static const double floats[] = {0.0, -0.0, 0.1, 1e300, 5e-324, -2.5,
                                                std::numeric_limits<double>::infinity(),
                                                -std::numeric_limits<double>::infinity(),
                                                std::numeric_limits<double>::quiet_NaN()};
                // Index 8 is the quiet NaN, the last of the nine floats.
                int i = pick(0, 8);
                if (i == 8) saw_nan = true;
                push(floats[i]);
                break;
            }
            case 3: push(pick(0, 1) == 1); break;
            case 4: push(toml::date{2026, 12, 3}); break;
            case 5: push(toml::time{7, 32, 0, 123456789}); break;
            case 6: push(toml::date_time{toml::date{1979, 5, 27}, toml::time{7, 32, 0}}); break;
            case 7:
                push(
                    toml::date_time{toml::date{1979, 5, 27}, toml::time{0, 32, 0, 999999000}, toml::time_offset{-7, 0}});
                break;
            default: push(toml::array{}); break;
        }
    }

    std::mt19937 rng_;
};

TEST(MenuWriter, WriteReadWriteIsStable) {
    // Fixed seeds make every run draw the same 400 tables, and a failure names its seed so it can
    // be rerun.
    for (unsigned seed = 1; seed <= 400; ++seed) {
        TableGen gen(seed);
        toml::table t = gen.table(3);
        std::string first = menu_to_text(t);
        toml::table back = parse(first);
        std::string second = menu_to_text(back);
        // Equal texts show that the written form is a fixed point: reading it back loses nothing
        // that writing would show.
        ASSERT_EQ(first, second) << "seed " << seed;
        // NaN never equals itself; the text comparison above covers it.
        if (!gen.saw_nan) {
            ASSERT_TRUE(back == t) << "seed " << seed << "\n" << first;
        }
    }
}
