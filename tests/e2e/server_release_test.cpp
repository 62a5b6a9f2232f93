// release: a device's local builds laid out for the build server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "build_server.h"
#include "harness.h"
#include "sha256sum.h"

using e2e::Sandbox;
using test_support::sha256sum_of_file;
namespace fs = std::filesystem;

namespace {

// kOut is the build output tree that release reads, and kRelease is where it lays out the
// per-build folders and index.toml; both are relative to the sandbox root.
const std::string kOut = "Engine/sheng/Tarvik/out/sheng";
const std::string kRelease = "Engine/sheng/release/sheng";

// Sets both the access and modification times to whole seconds. An ASSERT inside a void helper
// returns only from the helper, so the test goes on but is marked failed.
void set_mtime(const std::string& path, long long seconds) {
    timespec t[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

// Used to tell a hard link from a copy; the stat result is not checked, so a missing path gives
// the zero from the value-initialised struct.
ino_t inode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// Each test gets a fresh Sandbox, and SetUp gives it an Engine folder before any build is added.
class ReleaseTest : public ::testing::Test {
protected:
    Sandbox box;

    void SetUp() override { box.mkdir("Engine"); }

    // A build B: <out>/B/<sub>/y/boot.img and, when root is given,
    // <out>/B/<sub>/userdata/userdata-root.sparse.img.
    void add_build(const std::string& name, const std::string& boot, const std::string& root, long long mtime,
                   const std::string& sub = "x") {
        // Passing sub lets two folders sit under one build name, which the duplicate test needs.
        const std::string folder = kOut + "/" + name + "/" + sub;
        box.write(folder + "/y/boot.img", boot);
        // The mtime is set after the write, because writing stamps the current time; only boot.img
        // gets it, and the expectations below follow that boot.img time.
        set_mtime(box.path(folder + "/y/boot.img"), mtime);
        // An empty root writes no root image, so a build can lack its userdata file.
        if (!root.empty()) box.write(folder + "/userdata/userdata-root.sparse.img", root);
    }

    // Runs release for device sheng and returns once the process has ended.
    e2e::RunResult release() { return box.run({"release", "--device", "sheng"}); }

    // Builds the index.toml text expected for one file. The digest is read from the released file,
    // so call this only after release has run.
    std::string file_block(const std::string& kind, const std::string& name, const std::string& file,
                           size_t size) {
        return "\n[[build.files]]\nkind = \"" + kind + "\"\npath = \"" + name + "/" + file +
               "\"\nsize = " + std::to_string(size) + "\nsha256 = \"" +
               sha256sum_of_file(box.path(kRelease + "/" + name + "/" + file)) + "\"\n";
    }
};

}  // namespace

// Worked dates: 1,735,687,800 s is 20,088 days plus 84,600 s, which gives 2024-12-31, while
// -259,200 s (three days before the epoch) is expected to print as 1970-01-01.
TEST_F(ReleaseTest, TwoBuildsNewestFirstWithRootImagesFromUserdata) {
    const std::string boot_a = "boot A", root_a = std::string(300'000, 'r');
    const std::string boot_b = "boot B!", root_b = "root B";
    // 23:30 UTC on the last day of 2024, and a time before 1970.
    add_build("ipados-27.0-a", boot_a, root_a, 1'735'687'800);
    add_build("macos-27.1-b", boot_b, root_b, -3 * 86'400);

    auto r = release();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each file gets one SHA-256 progress line in build order before any summary line; 300,000
    // bytes still shows as 0.00 GB.
    EXPECT_EQ(r.out,
              "» SHA-256 ipados-27.0-a/boot.img...\n"
              "» SHA-256 ipados-27.0-a/userdata-root.sparse.img...\n"
              "» SHA-256 macos-27.1-b/boot.img...\n"
              "» SHA-256 macos-27.1-b/userdata-root.sparse.img...\n"
              "✓ ipados-27.0-a (27): 2 file, 0.00 GB\n"
              "✓ macos-27.1-b (macos-27): 2 file, 0.00 GB\n"
              "Xong. Chép thư mục " + kRelease + " lên máy chủ, thành <máy chủ>/sheng/\n");

    // Build sections come in the same order as the summary lines, newest boot.img first, with boot
    // before root inside each.
    const std::string expected =
        "[[build]]\nos = \"27\"\nprofile = \"ipados-27.0-a\"\ndate = \"2024-12-31\"\n" +
        file_block("boot", "ipados-27.0-a", "boot.img", boot_a.size()) +
        file_block("root", "ipados-27.0-a", "userdata-root.sparse.img", root_a.size()) +
        "\n[[build]]\nos = \"macos-27\"\nprofile = \"macos-27.1-b\"\ndate = \"1970-01-01\"\n" +
        file_block("boot", "macos-27.1-b", "boot.img", boot_b.size()) +
        file_block("root", "macos-27.1-b", "userdata-root.sparse.img", root_b.size());
    EXPECT_EQ(box.read(kRelease + "/index.toml"), expected);
    // The digests are those of the build output itself.
    EXPECT_EQ(sha256sum_of_file(box.path(kRelease + "/ipados-27.0-a/userdata-root.sparse.img")),
              sha256sum_of_file(box.path(kOut + "/ipados-27.0-a/x/userdata/userdata-root.sparse.img")));
    // Same volume: hard links, no copies.
    EXPECT_EQ(inode(box.path(kRelease + "/ipados-27.0-a/boot.img")),
              inode(box.path(kOut + "/ipados-27.0-a/x/y/boot.img")));
}

TEST_F(ReleaseTest, SkipsUnmatchedNamesMissingRootsAndOlderDuplicates) {
    // The newer folder "a" (mtime 2,000,000,000) has no root image and the older one has, so this
    // checks that the newer folder wins and its missing root is skipped rather than taken from
    // "old".
    add_build("ipados-26.1-c", "newer boot", "", 2'000'000'000, "a");
    add_build("ipados-26.1-c", "older boot", "older root", 1'000'000'000, "old");
    // This name is expected to match no OS of sheng, so it gets a skip line and no folder or index
    // entry.
    add_build("weird-build", "w", "w", 1'500'000'000);

    auto r = release();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "» SHA-256 ipados-26.1-c/boot.img...\n"
              "ipados-26.1-c: chưa có " + kOut + "/ipados-26.1-c/a/userdata/userdata-root.sparse.img, bỏ qua file này\n"
              "Bỏ qua weird-build: không khớp hệ điều hành nào của sheng\n"
              "✓ ipados-26.1-c (26): 1 file, 0.00 GB\n"
              "Xong. Chép thư mục " + kRelease + " lên máy chủ, thành <máy chủ>/sheng/\n");
    // The boot contents prove which of the two duplicate folders was used.
    EXPECT_EQ(box.read(kRelease + "/ipados-26.1-c/boot.img"), "newer boot");
    const std::string index = box.read(kRelease + "/index.toml");
    EXPECT_EQ(index.find("weird"), std::string::npos);
    EXPECT_EQ(index.find("kind = \"root\""), std::string::npos);
    EXPECT_FALSE(box.exists(kRelease + "/weird-build"));
}

// With no builds at all, and again with only unmatched ones, release exits with status 1 and the
// same error, and writes no index.
TEST_F(ReleaseTest, NothingToRelease) {
    auto empty = release();
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "Lỗi: Chưa có bản build nào trong " + kOut + "\n");

    // This name is expected not to match, so the second run reaches the same empty outcome.
    add_build("ipados-99.0", "b", "r", 5);
    auto unmatched = release();
    EXPECT_EQ(unmatched.status, 1);
    EXPECT_EQ(unmatched.out, "Bỏ qua ipados-99.0: không khớp hệ điều hành nào của sheng\n");
    EXPECT_EQ(unmatched.err, empty.err);
    EXPECT_FALSE(box.exists(kRelease + "/index.toml"));
}

// A second run must restore each target as the build's file and rewrite the index from the current
// build contents.
TEST_F(ReleaseTest, RunningAgainReplacesTargetsAndIndex) {
    add_build("ipados-27.0-a", "boot one", "root one", 100);
    ASSERT_EQ(release().status, 0);
    // A target that no longer is the build's file is replaced by a new link.
    const std::string target = box.path(kRelease + "/ipados-27.0-a/boot.img");
    // Removing first makes the write create a new inode; writing through the existing hard link
    // would change the build's own boot.img.
    fs::remove(target);
    box.write(kRelease + "/ipados-27.0-a/boot.img", "stale copy");
    // "root two, longer" is 16 bytes, the size the rewritten index must now carry.
    box.write(kOut + "/ipados-27.0-a/x/userdata/userdata-root.sparse.img", "root two, longer");
    auto r = release();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read(kRelease + "/ipados-27.0-a/boot.img"), "boot one");
    EXPECT_EQ(inode(target), inode(box.path(kOut + "/ipados-27.0-a/x/y/boot.img")));
    EXPECT_NE(box.read(kRelease + "/index.toml").find("size = 16\n"), std::string::npos);
}

// The relative symlink resolves inside the userdata folder, and release must place a regular file
// holding the target's bytes.
TEST_F(ReleaseTest, RootImageBehindASymbolicLinkIsReleasedAsTheFile) {
    add_build("ipados-27.0-a", "boot bytes", "", 100);
    const std::string userdata = kOut + "/ipados-27.0-a/x/userdata";
    box.write(userdata + "/real-root.img", "root bytes");
    fs::create_symlink("real-root.img", box.path(userdata + "/userdata-root.sparse.img"));

    auto r = release();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string target = box.path(kRelease + "/ipados-27.0-a/userdata-root.sparse.img");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(box.read(kRelease + "/ipados-27.0-a/userdata-root.sparse.img"), "root bytes");
    // "root bytes" is 10 bytes, and the digest must match the placed file.
    EXPECT_NE(box.read(kRelease + "/index.toml").find("size = 10\nsha256 = \"" + sha256sum_of_file(target)), std::string::npos);
}

TEST_F(ReleaseTest, CopiesWithPermissionsWhenLinksCannotCrossVolumes) {
    // The out folder lives on another file system (tmpfs), so link() fails.
    struct stat tmp_st {}, shm_st {};
    // The test skips when the sandbox and /dev/shm are on the same device, because then a hard
    // link would succeed.
    if (::stat(box.dir().c_str(), &tmp_st) != 0 || ::stat("/dev/shm", &shm_st) != 0 || tmp_st.st_dev == shm_st.st_dev)
        GTEST_SKIP() << "no second file system";
    const test_support::TempDir other_volume("velmo-out", "/dev/shm");
    const std::string other = other_volume.dir();
    // The parent must exist before create_directory_symlink, which points kOut at the other volume
    // so add_build writes there.
    fs::create_directories(box.path("Engine/sheng/Tarvik/out"));
    fs::create_directory_symlink(other, box.path(kOut));
    add_build("ipados-27.0-a", "boot bytes", "root bytes", 100);
    ::chmod(box.path(kOut + "/ipados-27.0-a/x/y/boot.img").c_str(), 0640);

    auto r = release();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string target = box.path(kRelease + "/ipados-27.0-a/boot.img");
    EXPECT_EQ(box.read(kRelease + "/ipados-27.0-a/boot.img"), "boot bytes");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Only the permission bits are compared; the differing inode on the next line shows a copy was
    // made rather than a link.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(st.st_ino, inode(box.path(kOut + "/ipados-27.0-a/x/y/boot.img")));
    EXPECT_NE(box.read(kRelease + "/index.toml").find(sha256sum_of_file(target)), std::string::npos);
}

// What release writes, pull reads back: a build folder whose name holds a
// space and a character past ASCII, served as the release left it.
TEST_F(ReleaseTest, PullReadsBackWhatReleaseWrote) {
    const std::string boot = "boot of the beta", root = std::string(200'000, 'q');
    // The name carries a space and non-ASCII text, which are written into the index path as-is.
    const std::string name = "ipados-27.1 bản beta";
    add_build(name, boot, root, 1'735'687'800);
    auto r = release();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(box.read(kRelease + "/index.toml").find("path = \"" + name + "/boot.img\""), std::string::npos);

    test_support::BuildServer server;
    fs::create_directories(server.root() + "/dl");
    // The release tree is copied to dl/sheng under the server root, which is where pull fetches
    // from for this device.
    fs::copy(box.path(kRelease), server.root() + "/dl/sheng", fs::copy_options::recursive);
    auto pulled = box.run({"pull", "--device", "sheng", "--os", name, "--server", server.url()});
    ASSERT_EQ(pulled.status, 0) << pulled.err;
    const std::string images = "Engine/sheng/images/" + name;
    EXPECT_EQ(box.read(images + "/boot.img"), boot);
    EXPECT_EQ(box.read(images + "/userdata-root.sparse.img"), root);
    // The sidecar file beside boot.img holds the same digest string that sha256sum_of_file
    // produces.
    EXPECT_EQ(box.read(images + "/.boot.img.sha256"), sha256sum_of_file(box.path(images + "/boot.img")));
    // The server was asked for the names as written, each once.
    EXPECT_EQ(server.requested_paths(),
              (std::vector<std::string>{"/dl/sheng/index.toml", "/dl/sheng/" + name + "/boot.img",
                                        "/dl/sheng/" + name + "/userdata-root.sparse.img"}));
}

// While another process holds the device's release tree (as a running
// release does), a release waits and places nothing; then it does its work.
TEST_F(ReleaseTest, WaitsWhileTheTreeIsHeld) {
    // A prior index lets the test show it stays untouched while release waits.
    add_build("ipados-27.0-a", "boot A", "root A", 1'735'687'800);
    box.write(kRelease + "/index.toml", "# the release before\n");
    // O_CLOEXEC keeps the started child from inheriting this descriptor; a shared open file would
    // keep the flock held after close below.
    int held = ::open(box.path(kRelease).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    auto run = box.start({"release", "--device", "sheng"});
    const std::string busy = "» Một velmo khác đang ghi " + kRelease + "; đợi nó xong...\n";
    // The checks below are made only once the busy line has appeared, so the run is known to be
    // waiting.
    const bool waited = run->wait_for_output(busy, 120);
    EXPECT_TRUE(waited) << run->out() << run->err();
    // Nothing beyond the busy line may be printed while the lock is held.
    EXPECT_EQ(run->out(), busy);
    EXPECT_FALSE(box.exists(kRelease + "/ipados-27.0-a"));
    EXPECT_EQ(box.read(kRelease + "/index.toml"), "# the release before\n");

    ::close(held);
    // Closing the descriptor releases the lock, letting the waiting run continue; finish collects
    // its result.
    auto r = run->finish();
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 checks that the output starts with the busy line followed directly by
    // the first progress line.
    EXPECT_EQ(r.out.rfind(busy + "» SHA-256 ipados-27.0-a/boot.img...\n", 0), 0u) << r.out;
    EXPECT_EQ(box.read(kRelease + "/ipados-27.0-a/boot.img"), "boot A");
    EXPECT_NE(box.read(kRelease + "/index.toml").find("profile = \"ipados-27.0-a\""), std::string::npos);
}
