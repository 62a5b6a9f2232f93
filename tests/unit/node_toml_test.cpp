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

namespace {

std::string dotted(size_t parts) {
    std::string s;
    for (size_t i = 0; i < parts; ++i) s += i ? ".a" : "a";
    return s;
}

// The display's first and last lines, where the position and the message stand.
std::pair<std::string, std::string> ends(const std::string& display) {
    return {display.substr(0, display.find('\n')), display.substr(display.rfind('\n') + 1)};
}

}  // namespace

// Nesting is refused at 257 levels, whichever way a document reaches them,
// and deep documents of any size are refused the same way, never a crash.
TEST(Records, NestingDeeperThanTheLimitIsRefused) {
    const std::string too_deep = "nested more than 256 levels deep";
    struct Case {
        const char* what;
        std::string text;
        bool read;
        std::string first_line;  // of the display, when refused
    } cases[] = {
        {"dotted key of 256 parts", dotted(256) + " = 1\n", true, ""},
        {"dotted key of 257 parts", dotted(257) + " = 1\n", false, "TOML parse error at line 1, column 513"},
        {"dotted key of 20,000 parts", dotted(20000) + " = 1\n", false, "TOML parse error at line 1, column 513"},
        {"dotted key of a million parts", dotted(1000000) + " = 1\n", false, "TOML parse error at line 1, column 513"},
        {"header of 256 parts", "[" + dotted(256) + "]\n", true, ""},
        {"header of 257 parts", "x = 1\n[" + dotted(257) + "]\n", false, "TOML parse error at line 2, column 514"},
        {"header of a million parts", "[" + dotted(1000000) + "]\n", false, "TOML parse error at line 1, column 514"},
        {"array-of-tables header: its element is one level more", "[[" + dotted(256) + "]]\n", false,
         "TOML parse error at line 1, column 513"},
        {"header and key add up", "[" + dotted(200) + "]\n" + dotted(57) + " = 1\n", false,
         "TOML parse error at line 2, column 113"},
        {"dotted keys inside inline tables", "x = {" + dotted(200) + " = {" + dotted(60) + " = 1}}\n", false,
         "TOML parse error at line 1, column 519"},
        {"quoted parts count too", "\"a\".'b'." + dotted(255) + " = 1\n", false,
         "TOML parse error at line 1, column 517"},
        // Each header part below passes an array of tables: only the readers'
        // own walk sees those levels.
        {"arrays of tables inside each other", [] {
             std::string s;
             for (size_t i = 1; i <= 129; ++i) s += "[[" + dotted(i) + "]]\n";
             return s;
         }(),
         false, "TOML parse error at line 129, column 1"},
    };
    for (const auto& c : cases) {
        auto r = parse_toml_document(c.text);
        EXPECT_EQ(r.ok(), c.read) << c.what;
        if (c.read || r.ok()) continue;
        auto [first, last] = ends(r.error());
        EXPECT_EQ(first, c.first_line) << c.what;
        EXPECT_EQ(last, too_deep) << c.what;
    }
}

// Brackets, dots and quotes inside strings and comments open nothing; a deep
// key after them is still found.
TEST(Records, NestingCountsOnlyWhatTheDocumentOpens) {
    const std::string tricky = R"(# [[[[ a.b.c.d ]]]] {{{{
title = "[[[[ {{{{ \" ]]]] a.b.c"
lit = 'C:\[[[[ a.b'
multi = """
[[[[ "" {{{{ ""\""" a.b.c
"""
lit_multi = '''[[[[ '' a.b '''
list = [ "[", '{', [1, 2.5, [3]], { x.y = "]" }, # ]]] a.b
  1979-05-27 07:32:00Z, ] # a.b.c
"k.e.y" = { 'q' = 1, r.s = [ ] }
[ s . t ]
[[ u.v ]]
)";
    std::string many_brackets = "x = \"" + std::string(100000, '[') + "\"\n";
    for (const std::string& text : {tricky, many_brackets}) {
        auto r = parse_toml_document(text);
        EXPECT_TRUE(r.ok()) << r.error();
    }
    auto deep = parse_toml_document(tricky + dotted(20000) + " = 1\n");
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(ends(deep.error()).second, "nested more than 256 levels deep");
}

namespace {

// Line `n` (from 0) of a display, and its text after the gutter and bar.
std::string display_line(const std::string& display, size_t n) {
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) at = display.find('\n', at) + 1;
    std::string line = display.substr(at, display.find('\n', at) - at);
    return line.substr(line.find("| ") + 2);
}

// Characters (not bytes) before `needle` (all of them when it is absent).
size_t chars_before(const std::string& text, const std::string& needle) {
    std::string head = text.substr(0, text.find(needle));
    size_t n = 0;
    for (unsigned char c : head) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

// A line of thousands of characters is quoted as a readable window around
// the error, cut with "…", and the caret stays under its character.
TEST(Records, LongQuotedLinesAreCutAroundTheCaret) {
    auto filler = [](size_t n, const std::string& unit) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += unit;
        return s;
    };
    struct Case {
        const char* what;
        std::string line;
        int column;  // of the "X", from 1
        bool cut_before, cut_after;
    } cases[] = {
        {"in the middle", filler(3000, "ab") + "X" + filler(3000, "cd"), 6001, true, true},
        {"near the start", "aaaX" + filler(5000, "b"), 4, false, true},
        {"near the end", filler(5000, "b") + "Xcc", 5001, true, false},
        {"letters of several bytes count as one", filler(400, "Đ") + "X" + filler(400, "ư"), 401, true, true},
    };
    for (const auto& c : cases) {
        ReadError err{"m", {{1, c.column}, {1, c.column + 1}}, {}};
        std::string display = display_toml_error(err, c.line + "\n");
        std::string quoted = display_line(display, 2);
        std::string caret = display_line(display, 3);
        EXPECT_LE(chars_before(quoted, "\x01"), 102u) << c.what << ": " << quoted;
        EXPECT_EQ(quoted.rfind("…", 0) == 0, c.cut_before) << c.what << ": " << quoted;
        EXPECT_EQ(quoted.size() >= 3 && quoted.compare(quoted.size() - 3, 3, "…") == 0, c.cut_after) << c.what;
        EXPECT_EQ(caret.find('^'), chars_before(quoted, "X")) << c.what << "\n" << quoted << "\n" << caret;
        EXPECT_EQ(caret.substr(caret.find('^')), "^") << c.what;
        EXPECT_EQ(display.substr(0, display.find('\n')),
                  "TOML parse error at line 1, column " + std::to_string(c.column));
    }
    // The deep header of a million parts: its line quoted short.
    auto deep = parse_toml_document("[" + dotted(1000000) + "]\n");
    ASSERT_FALSE(deep.ok());
    EXPECT_LT(deep.error().size(), 400u) << deep.error().substr(0, 400);
}
