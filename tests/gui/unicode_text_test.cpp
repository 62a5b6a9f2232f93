// Text from outside as the window shows and searches it: composed, control
// characters as spaces where a text keeps to its line, and letter case by
// code point in every script and UTF-8 length, without the locale.
#include <gtest/gtest.h>

#include <string>

#include <utf8proc.h>

#include "gui/toolkit/unicode_text.h"

using namespace velmo::gui;

namespace {

// "Điện thoại Ảnh" as macOS writes it in a file name: every mark apart.
// ("Đ" is a letter of its own: it has no marks to take apart.)
const char* const kDecomposed = "\xc4\x90ie\xcc\xa3\xcc\x82n thoa\xcc\xa3i A\xcc\x89nh";

std::string utf8(char32_t c) {
    utf8proc_uint8_t b[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), b);
    return std::string(reinterpret_cast<const char*>(b), static_cast<std::size_t>(n));
}

}  // namespace

TEST(UnicodeText, OneLineAndWrappedTexts) {
    struct Case {
        std::string text;
        std::string line;     // one_line
        std::string wrapped;  // wrapped_text
    } cases[] = {
        {"Redmi K40", "Redmi K40", "Redmi K40"},
        {"Redmi\nK40", "Redmi K40", "Redmi\nK40"},
        {"Redmi\r\nK40", "Redmi  K40", "Redmi \nK40"},
        {std::string("a\0b", 3), "a b", "a b"},                 // NUL from a JSON "\u0000"
        {"\ttab\x1b[31m", " tab [31m", " tab [31m"},           // C0: tab, escape
        {"DEL\x7f", "DEL ", "DEL "},
        {"C1\xc2\x80\xc2\x85\xc2\x9f", "C1   ", "C1   "},         // U+0080, NEL, U+009F
        {"\xc2\xa0no-break", "\xc2\xa0no-break", "\xc2\xa0no-break"},  // U+00A0 is no control
        {kDecomposed, "Điện thoại Ảnh", "Điện thoại Ảnh"},
        {"Đang phát triển", "Đang phát triển", "Đang phát triển"},
        {"e\xcc\x82\xcc\xa3", "ệ", "ệ"},                          // marks in either order
        {"e\xcc\x81\ne\xcc\x81", "é é", "é\né"},               // composed across the break too
        {"\xff" "bad\xc3", "\xef\xbf\xbd" "bad\xef\xbf\xbd", "\xef\xbf\xbd" "bad\xef\xbf\xbd"},  // U+FFFD
        {"", "", ""},
        // Direction marks and marks with no letter to sit on show as nothing.
        {"\u200eRedmi\u200f K40", "Redmi K40", "Redmi K40"},
        {"\u202aA\u202bB\u202cC\u202dD\u202eE", "ABCDE", "ABCDE"},
        {"\u2066x\u2067y\u2068z\u2069", "xyz", "xyz"},
        {"\u200e\u200f\u202e", "", ""},                         // nothing left
        {"\xcc\x81Pixel", "Pixel", "Pixel"},                      // U+0301 first
        {"Pixel \xcc\x81\xcc\xa3 7", "Pixel  7", "Pixel  7"},    // after a blank
        {"a\n\xcc\x81" "b", "a b", "a\nb"},                          // after a line break
        {"1\xcc\x82 \xe2\x80\xa2\xcc\x80", "1 \xe2\x80\xa2", "1 \xe2\x80\xa2"},  // after a digit, a symbol
        {"e\u200e\xcc\x81", "é", "é"},                            // a direction mark between
        {"q\xcc\x81", "q\xcc\x81", "q\xcc\x81"},                  // on a letter it stays
        {"\xe1\xba\xbf\xcc\xa3", "\xe1\xbb\x87\xcc\x81", "\xe1\xbb\x87\xcc\x81"},  // "ế" with a dot: "ệ" with the acute on it
        {"\u200b\u200d\u2060", "\u200b\u200d\u2060", "\u200b\u200d\u2060"},  // other format characters stay
    };
    for (const Case& c : cases) {
        EXPECT_EQ(one_line(c.text), c.line) << c.text;
        EXPECT_EQ(wrapped_text(c.text), c.wrapped) << c.text;
        EXPECT_EQ(one_line(one_line(c.text)), one_line(c.text)) << c.text;
    }
    EXPECT_EQ(nfc(kDecomposed), "Điện thoại Ảnh");
    EXPECT_EQ(nfc("a\nb\x7f"), "a\nb\x7f");  // nfc alone keeps every character
    EXPECT_EQ(nfc("\u200e\xcc\x81x"), "\u200e\xcc\x81x");
}

// Texts of these code points alone are taken as composed without asking
// the library: it must agree, for each of them alone and beside any other.
TEST(UnicodeText, ComposedWithoutTheLibraryAgrees) {
    std::vector<std::string> safe;
    for (char32_t c = 0x20; c < 0x300; ++c)
        if (!(c >= 0x7F && c <= 0x9F)) safe.push_back(utf8(c));
    for (char32_t c = 0x1E00; c <= 0x1EFF; ++c) safe.push_back(utf8(c));
    auto library_nfc = [](const std::string& s) {
        utf8proc_uint8_t* out = nullptr;
        auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                              &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
        std::string r = n < 0 ? std::string("error") : std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
        std::free(out);
        return r;
    };
    int differ = 0;
    for (const std::string& a : safe) {
        if (library_nfc(a) != a) ++differ;
        for (const std::string& b : safe)
            if (library_nfc(a + b) != a + b && ++differ < 5) ADD_FAILURE() << a << b;
    }
    EXPECT_EQ(differ, 0);
    // One mark after them is enough to compose.
    EXPECT_EQ(one_line("A\xcc\x89"), "Ả");
}

TEST(UnicodeText, LowerAndUpperByCodePoint) {
    struct Case {
        const char* text;
        const char* lower;
        const char* upper;
    } cases[] = {
        {"Đ", "đ", "Đ"},
        {"Ả", "ả", "Ả"},
        {"ĐIỆN THOẠI Đời", "điện thoại đời", "ĐIỆN THOẠI ĐỜI"},
        {"Éclair", "éclair", "ÉCLAIR"},
        {"ΣΊΓΜΑ", "σίγμα", "ΣΊΓΜΑ"},      // no final-sigma context rule
        {"Жук", "жук", "ЖУК"},
        {"İ", "i", "İ"},                  // simple mapping: one code point
        {"ß", "ß", "ẞ"},                  // the library gives it the capital sharp s
        {"ǅ", "ǆ", "Ǆ"},                  // title-case digraph
        {"ᾀ", "ᾀ", "ᾈ"},                  // upper case through the title case
        {"𐐀𐐨", "𐐨𐐨", "𐐀𐐀"},              // four-byte letters (Deseret)
        {"ÿ", "ÿ", "Ÿ"},                  // upper case outside Latin-1
        {"SM8550 · 1/2", "sm8550 · 1/2", "SM8550 · 1/2"},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
        EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
    }
}

TEST(UnicodeText, UpperFirstAndBrokenBytes) {
    EXPECT_EQ(upper_first("đà nẵng"), "Đà nẵng");
    EXPECT_EQ(upper_first("xiaomi"), "Xiaomi");
    EXPECT_EQ(upper_first(""), "");
    // Bytes that are not UTF-8 pass through and count as a character.
    EXPECT_EQ(to_lower("A\xff" "B\xc3"), "a\xff" "b\xc3");
    EXPECT_EQ(upper_first("\xff" "abc"), "\xff" "abc");
    // An overlong "A" and a surrogate are not letters.
    EXPECT_EQ(to_lower("\xc1\x81"), "\xc1\x81");
    EXPECT_EQ(to_upper("\xed\xa0\x80"), "\xed\xa0\x80");
}
