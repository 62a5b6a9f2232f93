/*
 * Checks that package_release refuses the whole release, writing no build at all, when any boot
 * image found lies too shallow to have a third ancestor folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/server/release.h"
#include "temp_dir.h"

using namespace velmo;

TEST(ReleaseNames, BootImageWithoutThirdAncestorStopsTheWholeRelease) {
    namespace fs = std::filesystem;
    const fs::path start = fs::current_path();
    test_support::TempDir holder;
    const fs::path dir = holder.dir();
    fs::create_directories(dir / "o" / "ipados-27.0-a" / "x" / "y");
    std::ofstream(dir / "o" / "ipados-27.0-a" / "x" / "y" / "boot.img") << "good";
    std::ofstream(dir / "o" / "boot.img") << "too shallow";
    // The release paths are taken relative to the working folder, so the test works inside the
    // temporary one.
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
        // An hour ahead or behind makes the shallow image newest or oldest, so both search orders
        // are tried.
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
