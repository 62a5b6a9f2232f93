// The names of builds on disk: the folder three levels above an image, and
// the system a build name belongs to.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/core/build_names.h"

using namespace velmo;

// A payload image's build name is the path component three levels up. Too few levels, a "." or
// ".." component, or a name holding byte 0xff gives nothing.
TEST(BuildNameOfImage, PayloadImages) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    } cases[] = {
        {"out/ipados-27.1/efi/build/payload.img", "ipados-27.1"},
        {"ipados-27.1/efi/build/payload.img", "ipados-27.1"},
        {"/abs/macos-27.3/a/b/payload.img", "macos-27.3"},
        {"efi/build/payload.img", std::nullopt},
        {"/efi/build/payload.img", std::nullopt},
        {"./efi/build/payload.img", std::nullopt},
        {"../efi/build/payload.img", std::nullopt},
        {"payload.img", std::nullopt},
        {"bad\xff/a/b/payload.img", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(build_name_of_image(c.path), c.name) << c.path;
}

// Boot images follow the same rule: /B/x/y/boot.img gives B, while /x/y/boot.img gives nothing
// because the root is no name.
TEST(BuildNameOfImage, BootImages) {
    struct Case {
        std::string path;
        std::optional<std::string> name;
    } cases[] = {
        {"/e/sheng/Tarvik/out/sheng/ipados-27.0-a/x/y/boot.img", "ipados-27.0-a"},
        {"out/B/x/y/boot.img", "B"},
        {"B/x/y/boot.img", "B"},
        {"x/y/boot.img", std::nullopt},
        {"y/boot.img", std::nullopt},
        {"/x/y/boot.img", std::nullopt},
        {"/B/x/y/boot.img", "B"},
        {"../x/y/boot.img", std::nullopt},
        {std::string("o/\xff/x/y/boot.img"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(build_name_of_image(c.path), c.name) << c.path;
}

// Plain numbers match after "ipados-" and macos systems match as written, each only when a dot
// follows. So ipados-270.1 and ipados-27 fail, and 27.0 has no prefix to match.
TEST(OsMatchesBuild, SystemPrefixWithItsDot) {
    const std::vector<std::string> os = {"27", "26", "17", "macos-27"};
    struct Case {
        std::string name;
        std::optional<std::string> os;
    } cases[] = {
        {"ipados-27.0-x", "27"}, {"macos-27.1", "macos-27"}, {"ipados-17.7", "17"},
        {"ipados-270.1", std::nullopt}, {"macos-26.0", std::nullopt}, {"ipados-27", std::nullopt},
        {"27.0", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(os_matches_build(os, c.name), c.os) << c.name;
}

// A build of 27.1 begins with the prefix of 27 too: whichever the catalogue
// lists first, the longer name is the build's system.
TEST(OsMatchesBuild, TheLongerOfTwoMatchingNamesWins) {
    // Both catalogue orders must give the same answers. 27.1 beats 27 for ipados-27.1.2-a, while
    // ipados-27.10 matches only 27, since 27.1 would need a dot after it.
    for (const std::vector<std::string>& os : {std::vector<std::string>{"27", "27.1", "macos-27", "macos-27.1"},
                                               std::vector<std::string>{"27.1", "27", "macos-27.1", "macos-27"}}) {
        EXPECT_EQ(os_matches_build(os, "ipados-27.1.2-a"), "27.1");
        EXPECT_EQ(os_matches_build(os, "ipados-27.10"), "27");
        EXPECT_EQ(os_matches_build(os, "macos-27.1.0"), "macos-27.1");
        EXPECT_EQ(os_matches_build(os, "macos-27.2"), "macos-27");
    }
}
