#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "main/boot_commands.h"
#include "phone_test_util.h"

using namespace velmo;
using phone_test::TempDir;

TEST(ChooseList, AgeInWholeMinutesHoursOrDays) {
    struct Case {
        int64_t seconds;
        const char* want;
    } cases[] = {
        {-30, "0 phút trước"},     {0, "0 phút trước"},       {59, "0 phút trước"},    {119, "1 phút trước"},
        {3599, "59 phút trước"},   {3600, "1 giờ trước"},     {86399, "23 giờ trước"}, {86400, "1 ngày trước"},
        {1700000000, "19675 ngày trước"},
    };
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
    for (const auto& c : cases) EXPECT_EQ(path_below(c.folder, c.path), c.want) << c.folder << " " << c.path;
}

TEST(RequireFile, OnlyExistingRegularFilesLinksFollowed) {
    TempDir tmp;
    std::string file = tmp.write("boot.img", "x");
    std::filesystem::create_symlink(file, tmp.path("link.img"));
    std::filesystem::create_symlink(tmp.path("gone"), tmp.path("dangling.img"));
    std::filesystem::create_directories(tmp.path("folder.img"));
    EXPECT_EQ(*require_file(file), file);
    EXPECT_EQ(*require_file(tmp.path("link.img")), tmp.path("link.img"));
    for (const std::string& bad : {tmp.path("dangling.img"), tmp.path("folder.img"), tmp.path("missing"), std::string()})
        EXPECT_EQ(require_file(bad).error(), "Không thấy file " + bad);
}
