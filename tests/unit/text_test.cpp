#include <gtest/gtest.h>

#include "platform/text.h"

using namespace velmo;

TEST(Text, LossyDecodingAndWhiteSpace) {
    EXPECT_EQ(decode_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decode_lossy("\xE2\x82"), "\xEF\xBF\xBD");
    EXPECT_EQ(decode_lossy("h\xC3\xA9"), "h\xC3\xA9");
    EXPECT_EQ(trim("\u3000 x \r\n"), "x");
    auto w = split_whitespace("  a\tb\u00A0c  ");
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[2], "c");
    EXPECT_EQ(pad_right("Đ", 3), "Đ  ");
}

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
    EXPECT_EQ(controls_as_spaces("a\x1b\r\nb\n", true), "a  \nb\n");
    EXPECT_EQ(controls_as_spaces("a\x1b\r\nb\n"), "a   b ");
}
