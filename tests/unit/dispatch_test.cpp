#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/dispatch.h"

TEST(UsageText, ThirtyLinesAndFixedColumns) {
    std::string u = velmo::kUsageText;
    EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 29);
    EXPECT_NE(u.back(), '\n');
    EXPECT_NE(u.find("\n  remote   [--server URL]   Liệt kê bản dựng trên máy chủ\n"), std::string::npos);
    EXPECT_NE(u.find("\n  devices                    Liệt kê"), std::string::npos);
}
