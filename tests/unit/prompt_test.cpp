/*
 * Checks clean_answer against a table of typed lines: surrounding spaces and the line ending are
 * dropped, one pair of enclosing quotes is stripped, and case and a lone inner quote are kept.
 */
#include <gtest/gtest.h>

#include "engine/core/prompt.h"

using namespace velmo;

TEST(Prompt, AnswerRule) {
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {" 1 \n", "1"},          {"'1'\n", "1"},         {"\"1\"\r\n", "1"},
        {"'/a b/c d'\n", "/a b/c d"}, {" 'XOA' \n", "XOA"}, {"xoa\n", "xoa"},
        {"\"' x '\"\n", " x "},   {"", ""},               {"a'b\n", "a'b"},
        {"\xff\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_answer(c.line), c.answer) << c.line;
}
