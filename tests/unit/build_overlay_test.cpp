// The overlay writer and patch applier over small fixtures, and the
// search-path lookup behind the host tools check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "assets/assets.h"
#include "helpers/overlay.h"
#include "helpers/path_lookup.h"
#include "platform/process.h"

using namespace velmo;
namespace fs = std::filesystem;

namespace {

// A sandbox folder removed recursively when the scope ends. operator/ joins a relative path onto
// it and gives a string, so tests can write dev / "repo/sub".
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "velmo-overlay-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& rel) const { return (path / rel).string(); }
};

// Restores PATH (or its absence) when the test is done.
struct PathGuard {
    // Empty when PATH was unset, so the destructor unsets it again instead of setting it empty.
    std::optional<std::string> saved;
    PathGuard() {
        if (const char* p = std::getenv("PATH")) saved = p;
    }
    ~PathGuard() {
        if (saved)
            ::setenv("PATH", saved->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
};

void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// True only when git ran and exited successfully.
bool git_ok(const std::vector<std::string>& args) {
    auto r = run_captured(Command{"git", args, {}, std::nullopt, false});
    return r.ok() && r->status.success();
}

// A git patch creating hello.txt with one line, so applying it twice, or over an existing file, is
// detectable.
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

// Captures what the overlay applier prints; stdout is flushed before the capture ends so that
// buffered output is included.
Applied apply(const std::string& folder, const std::string& id, const std::vector<OverlayEntry>& table) {
    testing::internal::CaptureStdout();
    auto r = apply_overlay_entries(folder, id, table);
    std::fflush(stdout);
    return {r, testing::internal::GetCapturedStdout()};
}

}  // namespace

// A patch's target is its name under patches/ without .patch, with each double underscore read as
// a slash. a__b gives a/b, and three underscores give a slash and then an underscore. Files
// elsewhere, or not ending in .patch, have no target.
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
    // Only entries for id d apply. The entry aimed at absent has no repository to patch and is
    // skipped without error.
    const std::vector<OverlayEntry> table = {
        {"d", "tool.py", "print('v1')\n"},
        {"other", "not-mine.txt", "x"},
        {"d", "patches/repo__sub.patch", kAddHello},
        {"d", "patches/absent.patch", kAddHello},
    };
    fs::create_directories(dev / "repo/sub");
    // The patch target repo/sub is made a git repository so the patch can be applied into it.
    ASSERT_TRUE(git_ok({"-C", dev / "repo/sub", "init", "-q"}));

    auto first = apply(dev.path.string(), "d", table);
    ASSERT_TRUE(first.result.ok()) << first.result.error();
    // Overlay files are written under velmo/, and one line is printed for each patch applied.
    EXPECT_EQ(first.out, "✓ đã áp bản vá patches/repo__sub.patch\n");
    EXPECT_EQ(slurp(dev / "velmo/tool.py"), "print('v1')\n");
    EXPECT_EQ(slurp(dev / "velmo/patches/repo__sub.patch"), kAddHello);
    EXPECT_EQ(slurp(dev / "repo/sub/hello.txt"), "hello\n");
    EXPECT_FALSE(fs::exists(dev / "velmo/not-mine.txt"));
    EXPECT_FALSE(fs::exists(dev / "absent"));

    // Recognised the second time; a changed overlay file is written again.
    put(dev / "velmo/tool.py", "edited");
    auto second = apply(dev.path.string(), "d", table);
    ASSERT_TRUE(second.result.ok()) << second.result.error();
    // On the second run the applied patch is recognised, so nothing is printed and hello.txt is
    // not duplicated.
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(slurp(dev / "velmo/tool.py"), "print('v1')\n");
    EXPECT_EQ(slurp(dev / "repo/sub/hello.txt"), "hello\n");

    // An id without entries gets nothing.
    TempDir empty;
    auto none = apply(empty.path.string(), "nobody", table);
    EXPECT_TRUE(none.result.ok());
    // Nothing is created, not even the velmo folder.
    EXPECT_TRUE(fs::is_empty(empty.path));
}

TEST(Overlay, Failures) {
    const std::vector<OverlayEntry> table = {{"d", "patches/repo.patch", kAddHello}};
    {
        // The tree already holds another file of that name.
        TempDir dev;
        // The existing hello.txt makes git refuse the patch, and the file keeps its content.
        put(dev / "repo/hello.txt", "mine\n");
        ASSERT_TRUE(git_ok({"-C", dev / "repo", "init", "-q"}));
        auto r = apply(dev.path.string(), "d", table);
        ASSERT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.error(),
                  "Không áp được bản vá patches/repo.patch vào " + (dev / "repo") + " (mã nguồn đã bị sửa khác?)");
        EXPECT_EQ(slurp(dev / "repo/hello.txt"), "mine\n");
    }
    {
        TempDir dev;
        // A file named velmo blocks the overlay folder, and the system error is returned as it
        // comes.
        put(dev / "velmo", "a file where the folder goes");
        auto r = apply(dev.path.string(), "d", table);
        ASSERT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.error(), "Not a directory (os error 20)");
    }
    {
        TempDir dev;
        // A folder in the place of the patch file makes writing its overlay copy fail, with the
        // path named.
        fs::create_directories(dev / "velmo/patches/repo.patch");
        auto r = apply(dev.path.string(), "d", table);
        ASSERT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.error(), "Không ghi được " + (dev / "velmo/patches/repo.patch") + ": Is a directory (os error 21)");
    }
    {
        // No git: nothing to do while no target exists, then the system's reason.
        PathGuard guard;
        TempDir dev;
        ::setenv("PATH", (dev / "nothing-here").c_str(), 1);
        // Without the repo folder no patch has a target, so git is never run and the call
        // succeeds.
        EXPECT_TRUE(apply(dev.path.string(), "d", table).result.ok());
        fs::create_directories(dev / "repo");
        auto r = apply(dev.path.string(), "d", table);
        ASSERT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.error(), "Không chạy được git: No such file or directory (os error 2)");
    }
}

TEST(Overlay, CarriedShengFilesFollowTheNamingRule) {
    auto table = overlay_table();
    std::vector<std::string> sheng;
    for (const auto& e : table)
        if (e.id == "sheng") sheng.push_back(e.path);
    // Eight sheng entries are expected, with sheng.py first and seven of them patches.
    ASSERT_EQ(sheng.size(), 8u);
    EXPECT_EQ(sheng.front(), "sheng.py");
    int patches = 0;
    for (const auto& e : table) {
        if (e.id != "sheng" || !patch_target(e.path)) continue;
        ++patches;
        // Each carried patch must fall within a size range and look like a diff with a "+++ b/"
        // header.
        EXPECT_GE(e.bytes.size(), 1700u) << e.path;
        EXPECT_LE(e.bytes.size(), 222572u) << e.path;
        EXPECT_TRUE(e.bytes.starts_with("diff --git ") || e.bytes.starts_with("--- ")) << e.path;
        EXPECT_NE(e.bytes.find("\n+++ b/"), std::string_view::npos) << e.path;
    }
    EXPECT_EQ(patches, 7);
}

TEST(SearchPath, WhatCountsAsPresent) {
    PathGuard guard;
    TempDir t;
    // Presence needs no execute bit: a regular file, or a link to one, counts, while folders and
    // dangling links do not.
    put(t / "bin/plain", "not executable, still counts");
    put(t / "bin/win.exe", "");
    put(t / "other/late", "");
    fs::create_directories(t / "bin/folder");
    fs::create_symlink(t / "bin/plain", t / "bin/linked");
    fs::create_symlink(t / "bin/nothing", t / "bin/dangling");
    ::setenv("PATH", (t / "bin" + ":" + t / "other").c_str(), 1);

    struct Case {
        std::string name;
        bool present;
    } cases[] = {{"plain", true},    {"linked", true},   {"win", true},      {"late", true},
                 {"folder", false},  {"dangling", false}, {"missing", false}, {t / "other/late", true},
                 {t / "bin/folder", false}};
    // win.exe counts for the name win, and a name holding a slash is checked as a path itself
    // instead of being searched for.
    for (const auto& c : cases) EXPECT_EQ(on_search_path(c.name), c.present) << c.name;

    std::vector<std::string> names = {"plain", "missing", "folder", "late", "dangling"};
    std::vector<size_t> missing;
    // next_missing_tool gives the index of the first missing name at or after its start index.
    // Stepping past each result gives 1, 2 and 4 (missing, folder, dangling).
    for (auto i = next_missing_tool(names); i; i = next_missing_tool(names, *i + 1)) missing.push_back(*i);
    EXPECT_EQ(missing, (std::vector<size_t>{1, 2, 4}));

    // An empty element is the current folder.
    fs::path old = fs::current_path();
    fs::current_path(t / "other");
    ::setenv("PATH", (t / "bin:").c_str(), 1);
    EXPECT_TRUE(on_search_path("late"));
    fs::current_path(old);

    ::unsetenv("PATH");
    // With PATH unset even a full path counts as absent, and the first name is reported missing.
    EXPECT_FALSE(on_search_path("plain"));
    EXPECT_FALSE(on_search_path(t / "other/late"));
    EXPECT_EQ(next_missing_tool(names), 0u);
}
