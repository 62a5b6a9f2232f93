#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "temp_dir.h"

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

// The file is the old one or the new one, never a mix, and nothing is left
// beside it: after a replacement, after a failed one, and over a link.
TEST(ReplaceFile, NewContentWholeOrTheOldFileAndNothingBesideIt) {
    test_support::TempDir tmp;
    const std::string path = tmp.write("index.toml", "old");
    ASSERT_TRUE(replace_file(path, "new content"));
    EXPECT_EQ(tmp.read("index.toml"), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A link is replaced by the file, its target left alone.
    const std::string target = tmp.write("target", "kept");
    std::filesystem::create_symlink(target, tmp.path("link"));
    ASSERT_TRUE(replace_file(tmp.path("link"), "own"));
    EXPECT_EQ(tmp.read("target"), "kept");
    EXPECT_FALSE(std::filesystem::is_symlink(tmp.path("link")));
    EXPECT_EQ(tmp.read("link"), "own");

    // A folder in the way: the rename fails, the folder and its file stay.
    std::filesystem::create_directories(tmp.path("busy"));
    tmp.write("busy/inner", "x");
    EXPECT_FALSE(replace_file(tmp.path("busy"), "data"));
    EXPECT_EQ(tmp.read("busy/inner"), "x");

    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path(".")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"busy", "index.toml", "link", "target"}));
    EXPECT_FALSE(replace_file(tmp.path("missing/file"), "x"));
}

// A clone is made whole with the source's bytes and mode, or not at all:
// where the volume cannot share blocks (ext4 here) nothing is left behind
// for the byte copy that follows, and a target that is there already is
// never touched.
TEST(CloneFile, WholeWithTheSourcesModeOrNothing) {
    test_support::TempDir tmp;
    const std::string source = tmp.write("boot.img", std::string(100'000, 'b'));
    ASSERT_EQ(::chmod(source.c_str(), 0750), 0);
    if (clone_file(source, tmp.path("copy.img"))) {
        EXPECT_EQ(tmp.read("copy.img"), std::string(100'000, 'b'));
        struct stat st {};
        ASSERT_EQ(::stat(tmp.path("copy.img").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
    } else {
        EXPECT_FALSE(std::filesystem::exists(tmp.path("copy.img")));
    }
    tmp.write("there.img", "kept");
    EXPECT_FALSE(clone_file(source, tmp.path("there.img")));
    EXPECT_EQ(tmp.read("there.img"), "kept");
    EXPECT_FALSE(clone_file(tmp.path("missing.img"), tmp.path("other.img")));
    EXPECT_FALSE(std::filesystem::exists(tmp.path("other.img")));
}

// Readers share a folder; a writer waits for every reader (and a reader for
// a writer), told once through on_busy.
TEST(LockFolder, SharedForReadersExclusiveForAWriter) {
    test_support::TempDir tmp;
    int busy = 0;
    auto count_busy = [&] { ++busy; };
    auto reader1 = lock_folder(tmp.dir(), LockMode::Shared, count_busy);
    auto reader2 = lock_folder(tmp.dir(), LockMode::Shared, count_busy);
    ASSERT_TRUE(reader1.ok() && reader2.ok());
    EXPECT_EQ(busy, 0);
    EXPECT_FALSE(reader1->unsupported);

    std::promise<void> told;
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        auto lock = lock_folder(tmp.dir(), LockMode::Exclusive, [&] { told.set_value(); });
        writing = lock.ok();
    });
    told.get_future().wait();  // it found the readers there
    EXPECT_FALSE(writing);
    reader1->fd.close();
    reader2->fd.close();
    writer.join();
    EXPECT_TRUE(writing);

    auto missing = lock_folder(tmp.path("gone"), LockMode::Shared, count_busy);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
