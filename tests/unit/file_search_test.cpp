/*
 * Tests the folder walk that finds files by exact name, the search for the newest of those files,
 * and three smaller lookups: which folder holds a device's images, the `--os` filter, and the
 * existing-file check. Each test builds its own tree in a fresh TempDir, so no state is shared
 * between tests. Walk results are compared as plain path lists in the order find_files_named
 * returns them. find_newest_file is checked against that same order when modification times tie.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/file_search.h"
#include "temp_dir.h"

using namespace velmo;
using test_support::TempDir;

namespace {

// Sets access and modification time to the same value on the path itself, not on a link's target.
// The ASSERT only ends this helper, so callers go on after a failure.
void set_mtime(const std::string& path, int64_t sec, long nsec) {
    timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Builds a relative folder chain, for example nested(3) gives "d0/d1/d2/". nested(0) gives "",
// which puts the file directly in the start folder.
std::string nested(int levels) {
    std::string rel;
    for (int i = 0; i < levels; ++i) rel += "d" + std::to_string(i) + "/";
    return rel;
}

// Keeps only the paths, in the walk's own order; the tie case below depends on that order.
std::vector<std::string> found_paths(const std::string& folder, const std::string& name, int depth) {
    std::vector<FoundFile> found;
    find_files_named(folder, name, depth, found);
    std::vector<std::string> out;
    for (const auto& f : found) out.push_back(f.path);
    return out;
}

}  // namespace

TEST(FindFilesNamed, DepthLimitCountsFolderLevelsBelowTheStart) {
    struct Case {
        int levels;
        int depth;
        // levels is how many folders lie between the start and the file; depth is the limit passed
        // in. {0,0,true} shows that depth 0 still searches the start folder itself. {5,4,false}
        // shows that a file under d0..d4 sits 5 levels down, one past the limit.
        bool found;
    } cases[] = {{0, 0, true}, {1, 0, false}, {2, 5, true}, {5, 5, true}, {5, 4, false}, {6, 5, false}};
    for (const auto& c : cases) {
        // A fresh folder per case keeps files from earlier cases out of the result.
        TempDir tmp;
        std::string want = tmp.write(nested(c.levels) + "boot.img", "x");
        auto got = found_paths(tmp.dir(), "boot.img", c.depth);
        EXPECT_EQ(got, c.found ? std::vector<std::string>{want} : std::vector<std::string>{})
            << "levels " << c.levels << " depth " << c.depth;
    }
}

// Folders named tree, feeds and ipsw are skipped at any level, but the match is case-sensitive, so
// Tree is searched. Names must match exactly: boot.img.bak and BOOT.IMG do not count, and neither
// does a folder named boot.img. The link to a file, the link to a folder and the dangling link are
// all passed over.
TEST(FindFilesNamed, SkipsFeedsTreeIpswAndNeverFollowsLinks) {
    TempDir tmp;
    tmp.write("s/tree/boot.img", "x");
    tmp.write("s/a/feeds/boot.img", "x");
    tmp.write("s/a/b/ipsw/boot.img", "x");
    tmp.write("elsewhere/boot.img", "x");  // outside the search, reached only through links
    tmp.write("s/Tree/boot.img", "x");
    tmp.write("s/boot.img.bak", "x");
    tmp.write("s/BOOT.IMG", "x");
    std::filesystem::create_directories(tmp.path("s/boot.img.d/boot.img"));  // a folder by that name
    std::filesystem::create_symlink(tmp.path("elsewhere/boot.img"), tmp.path("s/boot.img"));
    std::filesystem::create_symlink(tmp.path("elsewhere"), tmp.path("s/linked"));
    std::filesystem::create_symlink(tmp.path("nothing"), tmp.path("s/dangling"));
    // The deepest planted file is 3 levels below s, so a depth of 5 reaches all of them. Every
    // exclusion therefore comes from the skip rules, not from the limit.
    auto got = found_paths(tmp.path("s"), "boot.img", 5);
    EXPECT_EQ(got, std::vector<std::string>{tmp.path("s/Tree/boot.img")});
}

// A missing start folder, or a start that is a regular file, yields an empty result rather than a
// failure.
TEST(FindFilesNamed, MissingOrNonFolderStartFindsNothing) {
    TempDir tmp;
    std::string file = tmp.write("boot.img", "x");
    EXPECT_TRUE(found_paths(tmp.path("missing"), "boot.img", 5).empty());
    EXPECT_TRUE(found_paths(file, "boot.img", 5).empty());
}

TEST(FindFilesNamed, ReadsModificationTimeWithNanoseconds) {
    TempDir tmp;
    std::string p = tmp.write("boot.img", "x");
    set_mtime(p, 1700000000, 123456789);
    std::vector<FoundFile> found;
    // Depth 0 is enough because the file sits in the start folder.
    find_files_named(tmp.dir(), "boot.img", 0, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].modified.seconds, 1700000000);
    EXPECT_EQ(found[0].modified.nanos, 123456789u);
}

// Seconds are compared first: 1001.0 beats 1000.999999999. Equal seconds are decided by
// nanoseconds: 2 beats 1. On a full tie the first file in walk order is kept, and an empty tree
// gives nullopt.
TEST(FindNewestFile, LaterTimeWinsNanosecondsCountAndTiesKeepWalkOrder) {
    {
        TempDir tmp;
        set_mtime(tmp.write("old/boot.img", "x"), 1000, 999999999);
        set_mtime(tmp.write("new/boot.img", "x"), 1001, 0);
        EXPECT_EQ(find_newest_file(tmp.dir(), "boot.img", 5), tmp.path("new/boot.img"));
    }
    {
        TempDir tmp;
        set_mtime(tmp.write("a/boot.img", "x"), 1000, 1);
        set_mtime(tmp.write("b/boot.img", "x"), 1000, 2);
        EXPECT_EQ(find_newest_file(tmp.dir(), "boot.img", 5), tmp.path("b/boot.img"));
    }
    {
        TempDir tmp;
        for (const char* d : {"a", "b", "c", "d"}) set_mtime(tmp.write(std::string(d) + "/boot.img", "x"), 1000, 5);
        auto walk = found_paths(tmp.dir(), "boot.img", 5);
        ASSERT_EQ(walk.size(), 4u);
        // Comparing with walk.front() rather than "a" avoids assuming the order in which the
        // folder lists its entries.
        EXPECT_EQ(find_newest_file(tmp.dir(), "boot.img", 5), walk.front());
    }
    TempDir empty;
    EXPECT_EQ(find_newest_file(empty.dir(), "boot.img", 5), std::nullopt);
}

// A `--from` option wins; otherwise a folder (or a link to one) named images under the device's
// engine folder is used; otherwise the output tree.
TEST(ImagesFolder, FromThenDownloadFolderThenOutputTree) {
    TempDir tmp;
    CliContext ctx;
    ctx.engine_dir = tmp.path("Engine");
    // The output tree is the engine folder, the device, Tarvik/out, then the device again.
    EXPECT_EQ(device_out_folder("Engine", "sheng"), "Engine/sheng/Tarvik/out/sheng");
    EXPECT_EQ(images_folder(ctx, "sheng"), tmp.path("Engine/sheng/Tarvik/out/sheng"));
    // A file named images is not the download folder.
    tmp.write("Engine/sheng/images", "");
    EXPECT_EQ(images_folder(ctx, "sheng"), tmp.path("Engine/sheng/Tarvik/out/sheng"));
    std::filesystem::remove(tmp.path("Engine/sheng/images"));
    std::filesystem::create_directories(tmp.path("real-images"));
    // A link to a folder is accepted, and the link's own path is returned, not its target.
    std::filesystem::create_directory_symlink(tmp.path("real-images"), tmp.path("Engine/sheng/images"));
    EXPECT_EQ(images_folder(ctx, "sheng"), tmp.path("Engine/sheng/images"));
    // `--from` is returned exactly as given, even though no such path exists.
    ctx.options["--from"] = "does/not/exist";
    EXPECT_EQ(images_folder(ctx, "sheng"), "does/not/exist");
}

// Without `--os` every value matches, even an empty one. With it only the whole, identical string
// matches, so neither "macos-27" nor the prefix "2" does.
TEST(OsFilter, MatchesEverySystemWithoutOsAndExactlyOneWithIt) {
    OptionMap none;
    EXPECT_TRUE(os_filter_matches(none, "27"));
    EXPECT_TRUE(os_filter_matches(none, ""));
    OptionMap with{{"--os", "27"}};
    EXPECT_TRUE(os_filter_matches(with, "27"));
    EXPECT_FALSE(os_filter_matches(with, "macos-27"));
    EXPECT_FALSE(os_filter_matches(with, "2"));
}

TEST(RequireFile, OnlyExistingRegularFilesLinksFollowed) {
    TempDir tmp;
    std::string file = tmp.write("boot.img", "x");
    std::filesystem::create_symlink(file, tmp.path("link.img"));
    std::filesystem::create_symlink(tmp.path("gone"), tmp.path("dangling.img"));
    std::filesystem::create_directories(tmp.path("folder.img"));
    // The path comes back as given; a link is followed to check the file but is not resolved in
    // the result.
    EXPECT_EQ(*require_file(file), file);
    EXPECT_EQ(*require_file(tmp.path("link.img")), tmp.path("link.img"));
    // A dangling link, a folder, a missing path and the empty string all fail with the same
    // message, ending in the path that was asked for.
    for (const std::string& bad : {tmp.path("dangling.img"), tmp.path("folder.img"), tmp.path("missing"), std::string()})
        EXPECT_EQ(require_file(bad).error(), "Không thấy file " + bad);
}
