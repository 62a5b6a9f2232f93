/*
 * Checks the name rules for downloads. local_file_name keeps the last path component after
 * dropping '.' parts and trailing slashes. It refuses an empty, dot-only or hidden result and a
 * path with a NUL byte. is_plain_folder_name accepts one non-hidden component that is valid UTF-8
 * and contains no forward or backward slash.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/server/download.h"

using namespace velmo;

TEST(DownloadNames, LocalFileNameAndProfile) {
    struct Case {
        std::string path;
        std::optional<std::string> name;
    } cases[] = {
        {"boot/boot.img", "boot.img"}, {"boot.img", "boot.img"}, {"a//b//", "b"}, {"a/b/.", "b"},
        {"./x", "x"}, {"a/../b", "b"}, {"/abs/tên file.img", "tên file.img"},
        {"", std::nullopt}, {"/", std::nullopt}, {"//", std::nullopt}, {".", std::nullopt},
        {"a/.", "a"}, {"..", std::nullopt}, {"a/..", std::nullopt}, {"a/../", std::nullopt},
        {"a/.hidden", std::nullopt}, {"a/.x.sha256", std::nullopt}, {std::string("a\0b", 3), std::nullopt},
    };
    // '..' is not resolved: 'a/../b' gives 'b', but 'a/..' gives nothing because its last
    // component is '..'.
    for (const auto& c : cases) EXPECT_EQ(local_file_name(c.path), c.name) << "path: " << c.path;

    // 'x..y' passes, because only a leading dot or a name made wholly of dots is refused.
    for (const char* good : {"ipados-27.0-a", "bản dựng", "a.b", "x..y"}) EXPECT_TRUE(is_plain_folder_name(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", ".hidden", "a/b", "../x", "a\\b", "..\\x", "/abs",
                                  std::string("a\0b", 3), std::string("\xff", 1)})
        EXPECT_FALSE(is_plain_folder_name(bad)) << bad;
}
