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
