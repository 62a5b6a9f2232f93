#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "inherited.h"
#include "platform/process.h"
#include "temp_dir.h"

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

// The end of a child as the log shows it: a name only for a signal that has
// one, and the core flag when the system wrote a core.
TEST(Process, SignalEndsNameTheSignalAndTheCore) {
    test_support::TempDir tmp;
    {
        auto child = spawn_piped(Command{"sleep", {"30"}, {}, std::nullopt, false});
        ASSERT_TRUE(child.ok()) << child.error();
        for (int fd : {child->in_fd, child->out_fd, child->err_fd}) ::close(fd);
        const int unnamed = SIGRTMIN + 6;
        ASSERT_EQ(::kill(child->pid, unnamed), 0);
        EXPECT_EQ(wait_child(child->pid).text(), "signal: " + std::to_string(unnamed));
    }
    {
        auto r = run_captured(Command{"sh", {"-c", "kill -KILL $$"}, {}, std::nullopt, false});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->status.text(), "signal: 9 (SIGKILL)");
        EXPECT_FALSE(r->status.core_dumped);
    }
    // A core needs a core size limit above zero; the shell raises its own.
    auto r = run_captured(Command{"sh", {"-c", "ulimit -c unlimited 2>/dev/null; kill -ABRT $$"}, {}, tmp.dir(), false});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_FALSE(r->status.exited);
    EXPECT_EQ(r->status.signal, SIGABRT);
    // Where cores go to files, one in the folder shows the flag must be set.
    bool core_file = false;
    for (const auto& e : std::filesystem::directory_iterator(tmp.dir()))
        core_file = core_file || e.path().filename().string().starts_with("core");
    if (!r->status.core_dumped && !core_file) GTEST_SKIP() << "this system writes no core files";
    EXPECT_EQ(r->status.text(), "signal: 6 (SIGABRT) (core dumped)");
}

// A job whose reader went away (the window closed mid-job) must still finish
// its work; without the option the first write to the closed pipe ends it.
TEST(Process, ChildKeepingSigpipeIgnoredOutlivesItsReader) {
    // An ignore this test program was started with is passed on to every child.
    const bool inherited = test_support::sigpipe_ignored_at_start();
    test_support::TempDir tmp;
    struct Case {
        bool keep;
        bool finishes;
    } cases[] = {{true, true}, {false, inherited}};
    for (const auto& c : cases) {
        const std::string done = tmp.path(c.keep ? "kept" : "default");
        Command cmd{"sh", {"-c", "read go; echo printed; echo done > \"$1\"", "sh", done}, {}, std::nullopt, false};
        cmd.keep_sigpipe_ignored = c.keep;
        auto child = spawn_piped(cmd);
        ASSERT_TRUE(child.ok()) << child.error();
        ::close(child->out_fd);
        ::close(child->err_fd);
        ASSERT_EQ(::write(child->in_fd, "go\n", 3), 3);
        ::close(child->in_fd);
        const ExitStatus end = wait_child(child->pid);
        EXPECT_EQ(end.text(), c.finishes ? "exit status: 0" : "signal: 13 (SIGPIPE)") << c.keep;
        EXPECT_EQ(tmp.read(c.keep ? "kept" : "default"), c.finishes ? "done\n" : "") << c.keep;
    }
}

TEST(PathArgument, LeadingDashIsNeverAnOption) {
    EXPECT_EQ(path_argument("-eng/a.img"), "./-eng/a.img");
    EXPECT_EQ(path_argument("Engine/a.img"), "Engine/a.img");
    EXPECT_EQ(path_argument("/abs/-x"), "/abs/-x");
}
