// The overlay writer and patch applier over small fixtures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "assets/assets.h"
#include "engine/build/overlay.h"
#include "env_var.h"
#include "platform/process.h"
#include "temp_dir.h"

using namespace velmo;
using test_support::EnvVar;
using test_support::file_text;
using test_support::put_file;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {

bool git_ok(const std::vector<std::string>& args) {
    auto r = run_captured(Command{"git", args, {}, std::nullopt, false});
    return r.ok() && r->status.success();
}

const std::string kAddHello =
    "diff --git a/hello.txt b/hello.txt\n"
    "new file mode 100644\n"
    "--- /dev/null\n"
    "+++ b/hello.txt\n"
    "@@ -0,0 +1 @@\n"
    "+hello\n";

struct Applied {
    Result<void> result;
    std::string out;
};

Applied apply(const std::string& folder, const std::string& id, const std::vector<OverlayEntry>& table) {
    testing::internal::CaptureStdout();
    auto r = apply_overlay_entries(folder, id, table);
    std::fflush(stdout);
    return {r, testing::internal::GetCapturedStdout()};
}

}  // namespace

TEST(OverlayPatchTarget, NamingRule) {
    struct Case {
        const char* path;
        std::optional<std::string> target;
    } cases[] = {
        {"patches/Tarvik.patch", "Tarvik"},
        {"patches/Tarvik-sheng__drivers__touch.patch", "Tarvik-sheng/drivers/touch"},
        {"patches/a__b__c__d.patch", "a/b/c/d"},
        {"patches/odd___three.patch", "odd/_three"},
        {"sheng.py", std::nullopt},
        {"patches/readme.txt", std::nullopt},
        {"other/Tarvik.patch", std::nullopt},
        {"patches.patch", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(patch_target(c.path), c.target) << c.path;
}

TEST(Overlay, WritesFilesAndAppliesEachPatchOnce) {
    TempDir dev;
    const std::vector<OverlayEntry> table = {
        {"d", "tool.py", "print('v1')\n"},
        {"other", "not-mine.txt", "x"},
        {"d", "patches/repo__sub.patch", kAddHello},
        {"d", "patches/absent.patch", kAddHello},
    };
    fs::create_directories(dev.path("repo/sub"));
    ASSERT_TRUE(git_ok({"-C", dev.path("repo/sub"), "init", "-q"}));

    auto first = apply(dev.dir(), "d", table);
    ASSERT_TRUE(first.result.ok()) << first.result.error();
    EXPECT_EQ(first.out, "✓ đã áp bản vá patches/repo__sub.patch\n");
    EXPECT_EQ(file_text(dev.path("velmo/tool.py")), "print('v1')\n");
    EXPECT_EQ(file_text(dev.path("velmo/patches/repo__sub.patch")), kAddHello);
    EXPECT_EQ(file_text(dev.path("repo/sub/hello.txt")), "hello\n");
    EXPECT_FALSE(fs::exists(dev.path("velmo/not-mine.txt")));
    EXPECT_FALSE(fs::exists(dev.path("absent")));

    // Recognised the second time; a changed overlay file is written again.
    put_file(dev.path("velmo/tool.py"), "edited");
    auto second = apply(dev.dir(), "d", table);
    ASSERT_TRUE(second.result.ok()) << second.result.error();
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(file_text(dev.path("velmo/tool.py")), "print('v1')\n");
    EXPECT_EQ(file_text(dev.path("repo/sub/hello.txt")), "hello\n");

    // An id without entries gets nothing.
    TempDir empty;
    auto none = apply(empty.dir(), "nobody", table);
    EXPECT_TRUE(none.result.ok());
    EXPECT_TRUE(fs::is_empty(empty.dir()));
}

TEST(Overlay, Failures) {
    const std::vector<OverlayEntry> table = {{"d", "patches/repo.patch", kAddHello}};
    {
        // The tree already holds another file of that name.
        TempDir dev;
        put_file(dev.path("repo/hello.txt"), "mine\n");
        ASSERT_TRUE(git_ok({"-C", dev.path("repo"), "init", "-q"}));
        auto r = apply(dev.dir(), "d", table);
        ASSERT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.error(),
                  "Không áp được bản vá patches/repo.patch vào " + dev.path("repo") + " (mã nguồn đã bị sửa khác?)");
        EXPECT_EQ(file_text(dev.path("repo/hello.txt")), "mine\n");
    }
    {
        TempDir dev;
        put_file(dev.path("velmo"), "a file where the folder goes");
        auto r = apply(dev.dir(), "d", table);
        ASSERT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.error(), "Not a directory (os error 20)");
    }
    {
        TempDir dev;
        fs::create_directories(dev.path("velmo/patches/repo.patch"));
        auto r = apply(dev.dir(), "d", table);
        ASSERT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.error(), "Không ghi được " + dev.path("velmo/patches/repo.patch") + ": Is a directory (os error 21)");
    }
    {
        // No git: nothing to do while no target exists, then the system's reason.
        TempDir dev;
        EnvVar path("PATH", dev.path("nothing-here"));
        EXPECT_TRUE(apply(dev.dir(), "d", table).result.ok());
        fs::create_directories(dev.path("repo"));
        auto r = apply(dev.dir(), "d", table);
        ASSERT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.error(), "Không chạy được git: No such file or directory (os error 2)");
    }
}

TEST(Overlay, CarriedShengFilesFollowTheNamingRule) {
    auto table = overlay_table();
    std::vector<std::string> sheng;
    for (const auto& e : table)
        if (e.id == "sheng") sheng.push_back(e.path);
    ASSERT_EQ(sheng.size(), 8u);
    EXPECT_EQ(sheng.front(), "sheng.py");
    int patches = 0;
    for (const auto& e : table) {
        if (e.id != "sheng" || !patch_target(e.path)) continue;
        ++patches;
        EXPECT_GE(e.bytes.size(), 1700u) << e.path;
        EXPECT_LE(e.bytes.size(), 222572u) << e.path;
        EXPECT_TRUE(e.bytes.starts_with("diff --git ") || e.bytes.starts_with("--- ")) << e.path;
        EXPECT_NE(e.bytes.find("\n+++ b/"), std::string_view::npos) << e.path;
    }
    EXPECT_EQ(patches, 7);
}
