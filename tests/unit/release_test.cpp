#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/server/release.h"
#include "temp_dir.h"

using namespace velmo;

TEST(ReleaseNames, DateText) {
    struct DateCase {
        int64_t seconds;
        const char* text;
    } dates[] = {
        {0, "1970-01-01"},          {-1, "1970-01-01"},        {-86'400 * 400, "1970-01-01"},
        {86'399, "1970-01-01"},     {86'400, "1970-01-02"},    {951'782'400, "2000-02-29"},
        {1'735'687'800, "2024-12-31"},  // 23:30 UTC on the last day of the year
        {1'735'689'600, "2025-01-01"},  {253'402'300'799, "9999-12-31"},
    };
    for (const auto& d : dates) EXPECT_EQ(utc_date_text(d.seconds), d.text) << d.seconds;
}

TEST(ReleaseNames, BootImageWithoutThirdAncestorStopsTheWholeRelease) {
    namespace fs = std::filesystem;
    const fs::path start = fs::current_path();
    test_support::TempDir holder;
    const fs::path dir = holder.dir();
    fs::create_directories(dir / "o" / "ipados-27.0-a" / "x" / "y");
    std::ofstream(dir / "o" / "ipados-27.0-a" / "x" / "y" / "boot.img") << "good";
    std::ofstream(dir / "o" / "boot.img") << "too shallow";
    fs::current_path(dir);
    Device device;
    device.id = "sheng";
    device.os = {"27"};
    device.boot_image = "boot.img";
    device.root_image = "root.img";
    // The shallow one met first (newest) or last (oldest): either way no
    // build is written, not even the good one.
    for (int hours : {1, -1}) {
        fs::remove_all(dir / "dev");
        fs::last_write_time(dir / "o" / "boot.img", fs::file_time_type::clock::now() + std::chrono::hours(hours));
        auto r = package_release("dev", device, "o");
        EXPECT_FALSE(r.ok()) << hours;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), "đường dẫn boot.img lạ");
        }
        EXPECT_FALSE(fs::exists(dir / "dev" / "release" / "sheng")) << hours;
    }
    fs::current_path(start);
}
