/*
 * Checks three helpers for showing and picking from a list: age_text turns seconds into a
 * whole-unit age, parse_choice reads a typed number, and path_below shortens a path relative to a
 * folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/phone/choose.h"

using namespace velmo;

TEST(ChooseList, AgeInWholeMinutesHoursOrDays) {
    struct Case {
        int64_t seconds;
        const char* want;
    } cases[] = {
        {-30, "0 phút trước"},     {0, "0 phút trước"},       {59, "0 phút trước"},    {119, "1 phút trước"},
        {3599, "59 phút trước"},   {3600, "1 giờ trước"},     {86399, "23 giờ trước"}, {86400, "1 ngày trước"},
        {1700000000, "19675 ngày trước"},
    };
    // Ages round down to whole units and negatives count as 0. For example, 119 s gives 1 minute,
    // 86399 s gives 23 hours, and 1700000000 / 86400 = 19675.9 gives 19675 days.
    for (const auto& c : cases) EXPECT_EQ(age_text(c.seconds), c.want) << c.seconds;
}

TEST(ChooseList, ChoiceIsDigitsWithOneOptionalPlus) {
    struct Case {
        const char* answer;
        std::optional<uint64_t> want;
    } cases[] = {
        {"1", 1},  {"+2", 2}, {"007", 7}, {"0", 0}, {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt},
        {"-1", std::nullopt}, {"1.0", std::nullopt}, {"2 ", std::nullopt}, {"hai", std::nullopt}, {"١", std::nullopt},
        {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
    };
    // Only ASCII digits with at most one leading plus are accepted, and leading zeros are allowed.
    // 18446744073709551615 is the largest accepted value, since one more overflows uint64_t.
    for (const auto& c : cases) EXPECT_EQ(parse_choice(c.answer), c.want) << c.answer;
}

TEST(ChooseList, PathShownRelativeToTheFolderWhenBelowIt) {
    struct Case {
        const char* folder;
        const char* path;
        const char* want;
    } cases[] = {
        {"/e/images", "/e/images/27.1/boot.img", "27.1/boot.img"},
        {"/e/images/", "/e/images/boot.img", "boot.img"},
        {"Engine/sheng/images", "Engine/sheng/images/a/b/boot.img", "a/b/boot.img"},
        {"./imgs", "./imgs/x/boot.img", "x/boot.img"},
        {"/", "/a/boot.img", "a/boot.img"},
        {"/e/images", "/e/imagesX/boot.img", "/e/imagesX/boot.img"},
        {"/e/images", "/other/boot.img", "/other/boot.img"},
    };
    // A folder counts as a prefix only when it ends at a separator, so /e/imagesX is not below
    // /e/images and is returned unchanged. A trailing slash on the folder is allowed.
    for (const auto& c : cases) EXPECT_EQ(path_below(c.folder, c.path), c.want) << c.folder << " " << c.path;
}
