// The user's locks: their folder comes from the user id alone, never from a
// variable one session has and another lacks, and the lock file is never
// one that a link or another user put in its place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "env_var.h"
#include "platform/text.h"
#include "platform/user_lock.h"
#include "temp_dir.h"

using namespace velmo;
using test_support::EnvVar;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {

// create_directories is subject to the umask, so chmod then sets the exact mode. An ASSERT failure
// here returns only from this helper.
void folder_with_mode(const std::string& path, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

}  // namespace

// The Linux rule over a root of the test's own, standing for /run/user.
TEST(UserLockFolder, ARuntimeFolderCountsWhenItIsThisUsersAndNoOneElseWritesThere) {
    TempDir root("velmo-run-user");
    const uid_t uid = ::geteuid();
    // The candidate folder is named by the uid inside this test's own root.
    const std::string folder = root.path(std::to_string(uid));
    // Only root can chown the folder to another uid. Otherwise the folder stays ours and that case
    // expects it chosen.
    const bool can_give_away = uid == 0;
    struct Case {
        const char* what;
        std::function<void()> make;
        bool chosen;
    } cases[] = {
        {"missing", [] {}, false},
        {"ours, 0700", [&] { folder_with_mode(folder, 0700); }, true},
        {"ours, others may read", [&] { folder_with_mode(folder, 0755); }, true},
        {"the group may write", [&] { folder_with_mode(folder, 0770); }, false},
        {"others may write", [&] { folder_with_mode(folder, 0703); }, false},
        {"the shared temporary folder's mode", [&] { folder_with_mode(folder, 01777); }, false},
        {"a file", [&] { root.write(std::to_string(uid), "x"); }, false},
        {"a link to a folder of ours",
         [&] {
             folder_with_mode(root.path("elsewhere"), 0700);
             fs::create_directory_symlink(root.path("elsewhere"), folder);
         },
         false},
        {"another user's",
         [&] {
             folder_with_mode(folder, 0700);
             if (can_give_away) {
                 ASSERT_EQ(::chown(folder.c_str(), uid + 1, static_cast<gid_t>(-1)), 0);
             }
         },
         !can_give_away},
    };
    // A folder under the root is chosen only if it is a real directory, not a file or a link,
    // owned by uid and not writable by group or others; others may read. Both the folder and the
    // link's target are removed before each case, since remove_all on a link removes only the
    // link.
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::remove_all(root.path("elsewhere"));
        c.make();
        EXPECT_EQ(user_folder_under(root.dir(), uid), c.chosen ? std::optional(folder) : std::nullopt) << c.what;
    }
}

// A desktop's shell has XDG_RUNTIME_DIR and its own TMPDIR, an SSH one may
// have neither: both find the one lock.
TEST(UserLockFolder, NoVariableOfASessionMovesIt) {
    // The test-only folder variable is cleared so the host rule is what gets checked until it is
    // set at the end.
    EnvVar seam("VELMO_TEST_LOCK_FOLDER", std::nullopt);
    TempDir a("velmo-session-a"), b("velmo-session-b");
    // /tmp stands for the case where the host has no runtime folder.
    const std::string host = host_user_lock_folder().value_or("/tmp");
#if defined(__linux__)
    // On Linux the host folder must be the one picked from /run/user for this uid.
    EXPECT_EQ(host, user_folder_under("/run/user", ::geteuid()).value_or("/tmp"));
#endif
    // The lock path is the folder plus velmo-<euid>-<name>.lock.
    const std::string lock = host + "/velmo-" + std::to_string(::geteuid()) + "-phone.lock";
    using Maybe = std::optional<std::string>;
    struct Session {
        Maybe runtime, temporary;
    } sessions[] = {{}, {a.dir(), b.dir()}, {b.dir(), a.dir()}, {a.dir(), {}}, {{}, b.dir()}};
    for (const auto& s : sessions) {
        EnvVar runtime("XDG_RUNTIME_DIR", s.runtime);
        EnvVar temporary("TMPDIR", s.temporary);
        EXPECT_EQ(user_lock_folder(), host) << s.runtime.value_or("-") << " " << s.temporary.value_or("-");
        EXPECT_EQ(fs::path(user_lock_path("phone")), fs::path(lock));
    }
    // The tests' own folder, for them alone.
    seam.set(a.dir());
    EXPECT_EQ(user_lock_folder(), a.dir());
}

TEST(UserLockFile, ALinkOrAnotherUsersFileIsRefused) {
    TempDir dir("velmo-user-lock");
    const std::string path = dir.path("velmo-phone.lock");
    // A new lock file must be created with mode 0600 (masked with 0777 below).
    auto made = open_user_lock(path);
    ASSERT_TRUE(made) << made.error();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    made->close();

    const std::string refused = os_error_text(EPERM);
    // The link points at a name that does not exist, so following it would create a file.
    fs::create_symlink(dir.path("elsewhere"), dir.path("link.lock"));
    auto linked = open_user_lock(dir.path("link.lock"));
    // A link is refused with ELOOP, and nothing may appear at its target.
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), os_error_text(ELOOP));
    EXPECT_FALSE(fs::exists(dir.path("elsewhere"))) << "made through the link";
    fs::create_directory(dir.path("folder.lock"));
    // A folder in the lock's place is refused with EISDIR.
    EXPECT_EQ(open_user_lock(dir.path("folder.lock")).error(), os_error_text(EISDIR));
    // Only root can hand the file to uid 12345, after which opening is refused with EPERM's text.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 12345, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(open_user_lock(path).error(), refused);
    }
}

// Two holders of one file: exclusive against shared and the other way.
TEST(UserLockFile, ExclusiveAndSharedHoldersKeepEachOtherOut) {
    TempDir dir("velmo-user-lock");
    const std::string path = dir.path("velmo-phone.lock");
    auto first = open_user_lock(path);
    auto second = open_user_lock(path);
    ASSERT_TRUE(first && second);
    // Two shared holds on separate handles coexist.
    EXPECT_EQ(try_lock_user_file(*first, LockMode::Shared).value(), true);
    EXPECT_EQ(try_lock_user_file(*second, LockMode::Shared).value(), true);
    first->close();
    // A fresh handle's exclusive try reports false, not an error, while the second shared hold
    // remains. That handle is dropped at the end of the statement.
    EXPECT_EQ(try_lock_user_file(*open_user_lock(path), LockMode::Exclusive).value(), false);
    second->close();
    auto third = open_user_lock(path);
    // Once both shared holders have closed, an exclusive hold succeeds and then shuts out a shared
    // one on another handle.
    EXPECT_EQ(try_lock_user_file(*third, LockMode::Exclusive).value(), true);
    EXPECT_EQ(try_lock_user_file(*open_user_lock(path), LockMode::Shared).value(), false);
}
