#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/process.h"

using namespace velmo;

namespace {

Captured sh(const std::string& script) {
    auto r = run_captured(Command{"sh", {"-c", script}, {}, std::nullopt, false});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Captured{};
}

}  // namespace

TEST(Process, StatusOutputAndStartFailures) {
    struct Case {
        const char* script;
        std::string status;
        std::string out;
        std::string err;
    } cases[] = {
        {"printf 'a\\377b'; printf e >&2", "exit status: 0", "a\xEF\xBF\xBD" "b", "e"},
        {"exit 3", "exit status: 3", "", ""},
        {"kill -TERM $$", "signal: 15 (SIGTERM)", "", ""},
        {"printf \"$VELMO_T\"; pwd", "exit status: 0", "v/\n", ""},
    };
    for (const auto& c : cases) {
        auto r = run_captured(Command{"sh", {"-c", c.script}, {{"VELMO_T", "v"}}, "/", false});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->status.text(), c.status) << c.script;
        EXPECT_EQ(r->out, c.out) << c.script;
        EXPECT_EQ(r->err, c.err) << c.script;
    }
    auto missing = run_captured(Command{"velmo-no-such-program", {}, {}, std::nullopt, false});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    auto bad_cwd = run_captured(Command{"true", {}, {}, "/velmo-no-such-folder", false});
    ASSERT_FALSE(bad_cwd.ok());
    EXPECT_EQ(bad_cwd.error(), "No such file or directory (os error 2)");
}

// The window starts children from several threads; nothing of ours but the
// three streams may reach them, and they start with no signal blocked.
TEST(Process, ChildGetsOnlyItsStreamsAndNoBlockedSignals) {
    int fd = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 200), 200);
    ::close(fd);
    EXPECT_EQ(sh("if [ -e /proc/self/fd/200 ]; then echo leaked; else echo clean; fi").out, "clean\n");
    ::close(200);

    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    // Not through a shell: the shell would clear its own mask.
    auto blocked = run_captured(Command{"grep", {"SigBlk", "/proc/self/status"}, {}, std::nullopt, false});
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(blocked.ok()) << blocked.error();
    EXPECT_EQ(blocked->out, "SigBlk:\t0000000000000000\n");
}

// With SIGCHLD ignored the system reaps children itself; a failed child must
// not come back as a success.
TEST(Process, UnknownEndIsNoSuccess) {
    auto old = ::signal(SIGCHLD, SIG_IGN);
    auto captured = run_captured(Command{"false", {}, {}, std::nullopt, false});
    auto inherited = run_inherited(Command{"false", {}, {}, std::nullopt, false});
    ::signal(SIGCHLD, old);
    EXPECT_TRUE(!captured.ok() || !captured->status.success());
    EXPECT_TRUE(!inherited.ok() || !inherited->success());
}
