// Letter case by code point: the table must cover every script the names
// and the search text can hold, in every UTF-8 length, without the locale.
#include <gtest/gtest.h>

#include "gui/toolkit/unicode_case.h"

using namespace velmo::gui;

TEST(UnicodeCase, LowerAndUpperByCodePoint) {
    struct Case {
        const char* text;
        const char* lower;
        const char* upper;
    } cases[] = {
        {"Đ", "đ", "Đ"},
        {"ĐIỆN THOẠI Đời", "điện thoại đời", "ĐIỆN THOẠI ĐỜI"},
        {"Éclair", "éclair", "ÉCLAIR"},
        {"ΣΊΓΜΑ", "σίγμα", "ΣΊΓΜΑ"},      // no final-sigma context rule
        {"Жук", "жук", "ЖУК"},
        {"İ", "i", "İ"},                  // simple mapping: one code point
        {"ß", "ß", "ß"},                  // its upper case is two letters: none
        {"ǅ", "ǆ", "Ǆ"},                  // title-case digraph
        {"ᾀ", "ᾀ", "ᾈ"},                  // upper case through the title case
        {"𐐀𐐨", "𐐨𐐨", "𐐀𐐀"},              // four-byte letters (Deseret)
        {"SM8550 · 1/2", "sm8550 · 1/2", "SM8550 · 1/2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
        EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
    }
    EXPECT_EQ(simple_lower(U'Z'), U'z');
    EXPECT_EQ(simple_upper(U'ÿ'), U'Ÿ');  // upper case outside Latin-1
    EXPECT_EQ(simple_upper(U'\x10FFFF'), U'\x10FFFF');
}

TEST(UnicodeCase, UpperFirstAndBrokenBytes) {
    EXPECT_EQ(upper_first("đà nẵng"), "Đà nẵng");
    EXPECT_EQ(upper_first("xiaomi"), "Xiaomi");
    EXPECT_EQ(upper_first(""), "");
    // Bytes that are not UTF-8 pass through and count as a character.
    EXPECT_EQ(to_lower("A\xff" "B\xc3"), "a\xff" "b\xc3");
    EXPECT_EQ(upper_first("\xff" "abc"), "\xff" "abc");
    // An overlong "A" is not a letter.
    EXPECT_EQ(to_lower("\xc1\x81"), "\xc1\x81");
}
