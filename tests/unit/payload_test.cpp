#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "engine/core/file_search.h"
#include "engine/core/payload.h"
#include "env_var.h"
#include "fat_image.h"
#include "temp_dir.h"

using namespace velmo;
using test_support::EnvVar;
using test_support::TempDir;

namespace {

// Sets both the access and the modification time to `sec` seconds; find_payload picks the newest
// image, so these times decide which one wins.
void set_mtime(const std::string& path, int64_t sec) {
    timespec times[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Reads four bytes at offset `at` in host byte order; memcpy avoids an unaligned read from the
// byte view.
uint32_t u32(std::string_view b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
int32_t i32(std::string_view b, size_t at) { return static_cast<int32_t>(u32(b, at)); }
uint16_t u16(std::string_view b, size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

}  // namespace

TEST(RunMtools, ReportsMissingProgramsFailuresAndOutput) {
    TempDir tmp;
    {
        // PATH holds only the empty temporary folder, so mtype cannot be found and the error
        // suggests installing mtools.
        EnvVar path("PATH", tmp.dir());
        auto r = run_mtools("mtype", {"-i", "x.img", kImageMenuFile});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Không chạy được mtype (No such file or directory (os error 2)); cài mtools");
    }
    std::string image = tmp.path("p.img");
    test_support::make_payload(image, "a = 1\n\n  ");
    auto menu = run_mtools("mtype", {"-i", image, kImageMenuFile});
    ASSERT_TRUE(menu.ok()) << menu.error();
    EXPECT_EQ(*menu, "a = 1\n\n  ");  // not trimmed

    // Making the folder again fails; the error repeats the command line and then whatever the tool
    // wrote as its reason, which is empty here.
    auto again = run_mtools("mmd", {"-i", image, "::/EFI/Tarvik"});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "mmd -i " + image + " ::/EFI/Tarvik thất bại: ");
    auto missing = run_mtools("mtype", {"-i", image, "::/EFI/none.toml"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "mtype -i " + image + " ::/EFI/none.toml thất bại: mtype: File \"::/EFI/none.toml\" not found");
}

TEST(RunMtools, SetsSkipCheckAndGivesNoInput) {
    TempDir tmp;
    // The script prints the MTOOLS_SKIP_CHECK value and its arguments, then copies its input;
    // "end" directly after the first line shows that the input was empty and closed. The variable
    // is unset first, so the 1 can only come from run_mtools.
    tmp.script("bin/mtype", "echo \"skip=$MTOOLS_SKIP_CHECK args=$*\"\ncat\necho end\n");
    EnvVar path("PATH", tmp.path("bin"));
    EnvVar skip("MTOOLS_SKIP_CHECK", std::nullopt);
    auto r = run_mtools("mtype", {"-i", "a b.img", "::/x"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "skip=1 args=-i a b.img ::/x\nend\n");
}

// With "27", ipados-27.1 (time 200) beats ipados-27.0 (time 100), while ipados-270.1 is passed
// over despite time 900, so the match is on the version's leading part, not on a prefix of the
// text.
TEST(FindPayload, NewestImageOfTheWantedSystem) {
    TempDir tmp;
    struct Image {
        const char* folder;
        int64_t mtime;
    } images[] = {
        {"ipados-27.0", 100}, {"ipados-27.1", 200}, {"ipados-270.1", 900},
        {"ipados-26.5", 300}, {"macos-27.3", 50},   {"other-27.1", 999},
    };
    for (const auto& i : images) {
        std::string p = test_support::payload_at(tmp.dir(), i.folder);
        tmp.write(p.substr(tmp.dir().size() + 1), i.folder);
        set_mtime(p, i.mtime);
    }
    // Only two folders above it inside the tree: too shallow to name a system.
    std::string shallow = device_out_folder(tmp.dir(), "sheng") + "/ipados-27.9/payload.img";
    tmp.write(shallow.substr(tmp.dir().size() + 1), "x");
    set_mtime(shallow, 5000);

    struct Case {
        const char* os;
        std::optional<std::string> folder;
    } cases[] = {{"27", "ipados-27.1"}, {"26", "ipados-26.5"}, {"macos-27", "macos-27.3"}, {"17", std::nullopt}};
    for (const auto& c : cases) {
        auto found = find_payload(tmp.dir(), test_support::sheng_systems(), c.os);
        if (!c.folder) {
            EXPECT_FALSE(found) << c.os;
            continue;
        }
        ASSERT_TRUE(found) << c.os;
        EXPECT_EQ(found->system_folder, *c.folder);
        EXPECT_EQ(found->path, test_support::payload_at(tmp.dir(), *c.folder));
    }
}

TEST(MenuAssets, CarriedInTheirForms) {
    struct Form {
        std::string_view name;
        size_t bytes;
        int side;  // 0: font file
    } forms[] = {
        {"logo.bmp", 705738, 420},         {"font-semibold.bin", 1070925, 0}, {"font-regular.bin", 472361, 0},
        {"icons/macos.bmp", 262282, 256}, {"icons/hyperos.bmp", 262282, 256}, {"icons/ipados.bmp", 262282, 256},
    };
    // MENU_ASSETS lists the assets in the same order as `forms`.
    ASSERT_EQ(MENU_ASSETS.size(), std::size(forms));
    for (size_t i = 0; i < MENU_ASSETS.size(); ++i) {
        const Form& f = forms[i];
        EXPECT_EQ(MENU_ASSETS[i], f.name);
        std::string_view b = menu_asset_bytes(f.name);
        ASSERT_EQ(b.size(), f.bytes) << f.name;
        if (f.side == 0) {
            EXPECT_EQ(b.substr(0, 8), "QZFONT01") << f.name;
            continue;
        }
        EXPECT_EQ(b.substr(0, 2), "BM") << f.name;
        EXPECT_EQ(u32(b, 2), f.bytes) << f.name;
        // Every bitmap is a 14-byte file header, a 124-byte info header, then 4 bytes per pixel: a
        // 256-pixel icon is 138 + 256·256·4 = 262282 bytes, and the 420-pixel logo is 138 +
        // 420·420·4 = 705738.
        EXPECT_EQ(u32(b, 10), 14u + 124u) << f.name;  // pixels right after the headers
        EXPECT_EQ(u32(b, 14), 124u) << f.name;        // version 5 header
        EXPECT_EQ(i32(b, 18), f.side) << f.name;
        EXPECT_EQ(i32(b, 22), -f.side) << f.name;  // negative height: rows top down
        EXPECT_EQ(u16(b, 28), 32) << f.name;
        EXPECT_EQ(u32(b, 30), 3u) << f.name;  // bit fields
        EXPECT_EQ(u32(b, 54), 0x00FF0000u) << f.name;
        EXPECT_EQ(u32(b, 58), 0x0000FF00u) << f.name;
        EXPECT_EQ(u32(b, 62), 0x000000FFu) << f.name;
        EXPECT_EQ(u32(b, 66), 0xFF000000u) << f.name;
    }
    // The side name puts a dash where the folder's slash was; names without a folder stay as they
    // are.
    EXPECT_EQ(menu_asset_side_name("icons/macos.bmp"), "icons-macos.bmp");
    EXPECT_EQ(menu_asset_side_name("logo.bmp"), "logo.bmp");
}
