/*
 * Tests the UTF-8 helpers in platform/text.h: lossy decoding, trimming and splitting on Unicode
 * spaces, padding by characters, reading one code point, percent-encoding URL paths, and showing
 * control characters as spaces.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

using namespace velmo;

TEST(Text, LossyDecodingAndWhiteSpace) {
    // A bad byte becomes one U+FFFD. A cut-short sequence, here two bytes of a three-byte one,
    // also yields a single U+FFFD.
    EXPECT_EQ(decode_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decode_lossy("\xE2\x82"), "\xEF\xBF\xBD");
    EXPECT_EQ(decode_lossy("h\xC3\xA9"), "h\xC3\xA9");
    // U+3000 is trimmed like the ASCII space, CR and LF.
    EXPECT_EQ(trim("\u3000 x \r\n"), "x");
    // Tab and U+00A0 both separate words, giving a, b and c.
    auto w = split_whitespace("  a\tb\u00A0c  ");
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[2], "c");
    // Width counts characters: "Đ" is two bytes but one character, so it gets two spaces to reach
    // 3.
    EXPECT_EQ(pad_right("Đ", 3), "Đ  ");
}

// The result is the byte length of the first code point, which is also stored in cp, or 0 when the
// text does not start with a valid sequence. Bytes after a valid one are not looked at, so "a\xff"
// gives 1.
TEST(Text, CodePointAtTheStartOfValidUtf8Only) {
    struct Case {
        std::string bytes;
        size_t length;
        char32_t cp;
    } cases[] = {
        {"a\xff", 1, U'a'},
        {"\xC3\xA9x", 2, U'\u00E9'},
        {"\xE1\xBB\x87", 3, U'\u1EC7'},
        {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
        {"", 0, 0},
        {"\xC0\x80", 0, 0},          // an overlong NUL
        {"\xE2\x82", 0, 0},          // cut short
        {"\xED\xA0\x80", 0, 0},      // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(next_code_point(c.bytes, cp), c.length) << c.bytes;
        // cp is only checked when a code point was read.
        if (c.length > 0) {
            EXPECT_EQ(cp, c.cp) << c.bytes;
        }
    }
}

// Each byte outside the allowed set becomes %XX in uppercase hex. A multi-byte character is
// therefore escaped byte by byte: "ả" gives %E1%BA%A3. "/" stays, so segments and repeated slashes
// are kept. The NUL case needs the explicit length 5, or the literal would end at the NUL.
TEST(Text, UrlPathEncoding) {
    struct Case {
        std::string path;
        std::string url;
    } cases[] = {
        {"ipados-27.1 beta/boot.img", "ipados-27.1%20beta/boot.img"},
        {"a\"b<c>d\\e^f`g{h|i}j", "a%22b%3Cc%3Ed%5Ce%5Ef%60g%7Bh%7Ci%7Dj"},
        {"tab\there\nnl\x7f", "tab%09here%0Anl%7F"},
        {std::string("nul\0x", 5), "nul%00x"},
        {"bản/ảnh.img", "b%E1%BA%A3n/%E1%BA%A3nh.img"},
        {"\xff\xfe", "%FF%FE"},
        // What a URL already allows stays, "%" and "#" as the server meant them.
        {"p/a%20b.img", "p/a%20b.img"},
        {"p/a#1.img", "p/a#1.img"},
        {"p/a?x=1&y=~_-.!$'()*+,;=:@", "p/a?x=1&y=~_-.!$'()*+,;=:@"},
        {"//a//", "//a//"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(url_path_encode(c.path), c.url) << c.path;
}

// Each C0 control, DEL and C1 character (U+0080–U+009F) becomes one space. Printable text after an
// ESC, such as "[2K", stays. Invalid bytes become U+FFFD and do not count as controls.
// has_control_character reports whether anything would be replaced.
TEST(Text, ControlCharactersShownAsSpaces) {
    struct Case {
        std::string text;
        std::string shown;
        bool has_control;
    } cases[] = {
        {"\x1b[2K\r\xe2\x9c\x93 fake", " [2K \xe2\x9c\x93 fake", true},
        {"a\tb\nc\x7f", "a b c ", true},
        {"\xc2\x80x\xc2\x9f", " x ", true},          // C1: U+0080, U+009F
        {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9", false},  // U+00A0, U+00A9 are letters' kin, not controls
        {"ipados-27.1 bản", "ipados-27.1 bản", false},
        {std::string("a\0b", 3), "a b", true},
        {"\xff", "\xef\xbf\xbd", false},  // invalid: the replacement character
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(controls_as_spaces(c.text), c.shown) << c.text;
        EXPECT_EQ(has_control_character(c.text), c.has_control) << c.text;
    }
    // Passing true keeps "\n" while ESC and CR still become spaces. Without it, the newlines turn
    // into spaces too.
    EXPECT_EQ(controls_as_spaces("a\x1b\r\nb\n", true), "a  \nb\n");
    EXPECT_EQ(controls_as_spaces("a\x1b\r\nb\n"), "a   b ");
}
