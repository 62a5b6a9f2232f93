#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"

using namespace velmo;

TEST(PathComponents, RootFirstEmptyAndDotLeftOutDotDotKept) {
    using Names = std::vector<std::string>;
    struct Case {
        std::string path;
        Names names;
    } cases[] = {
        {"", {}},
        {".", {}},
        {"./", {}},
        {"a", {"a"}},
        {"a/b", {"a", "b"}},
        {"a//b", {"a", "b"}},
        {"a/b/", {"a", "b"}},
        {"./a/./b/.", {"a", "b"}},
        {"/", {"/"}},
        {"//", {"/"}},
        {"/.", {"/"}},
        {"/a/b", {"/", "a", "b"}},
        {"//a", {"/", "a"}},
        {"a/../b", {"a", "..", "b"}},
        {"..", {".."}},
        {".hidden/..x/...", {".hidden", "..x", "..."}},
        {"a\\b", {"a\\b"}},
        {"bản dựng/ảnh.img", {"bản dựng", "ảnh.img"}},
        {std::string("a\0b/c", 5), {std::string("a\0b", 3), "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(path_components(c.path), c.names) << "path: " << c.path;
}
