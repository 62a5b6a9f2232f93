#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "inherited.h"
#include "platform/process.h"
#include "platform/text.h"
#include "process_state.h"
#include "temp_dir.h"
#include "wait.h"

using namespace velmo;

namespace {

Captured sh(const std::string& script) {
    auto r = run_captured(Command{"sh", {"-c", script}, {}, std::nullopt, false});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Captured{};
}

// What this process does with SIGPIPE now.
void (*sigpipe_handler())(int) {
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler;
}

std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// What `body` answers when run in a forked copy of this test program, for
// states of the whole process that must not outlive the test (closed
// standard streams, a system call filter); how the copy ended if it failed.
std::string in_forked_copy(const std::function<std::string()>& body) {
    int report[2];
    if (::pipe(report) != 0) return "no pipe";
    // The runner's children must not hold it open.
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        const std::string text = report[1] > 2 ? body() : "the report pipe is a standard stream";
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(report[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text = pid > 0 ? read_all(report[0]) : "no fork";
    ::close(report[0]);
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid && !(WIFEXITED(st) && WEXITSTATUS(st) == 0))
        text += "[the copy ended: " + from_wait_status(st).text() + "]";
    return text;
}

#if defined(__linux__)
pid_t g_copy_pid = -1;
int g_mark_fd = -1;

void mark_if_in_child(int) {
    if (::getpid() != g_copy_pid) {
        ssize_t n = ::write(g_mark_fd, "!", 1);
        (void)n;
    }
}
#endif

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

// Which program runs, or how the start fails, as the search meets each kind
// of candidate: a missing one gives way to the next, so does one that may
// not be run, but a search that found nothing else then says so; a relative
// folder of the search path is taken from the child's working folder.
TEST(Process, SearchPathCandidatesAndStartFailures) {
    test_support::TempDir tmp;
    tmp.script("run/prog", "echo ran\n");
    tmp.write("plain/prog", "echo plain\n");  // not executable
    tmp.mkdir("empty");
    const std::string not_found = "No such file or directory (os error 2)";
    const std::string denied = "Permission denied (os error 13)";
    struct Case {
        const char* what;
        std::string program;
        std::string path;
        std::optional<std::string> cwd;
        std::string seen;
    } cases[] = {
        {"missing, by path", tmp.path("run/none"), "/usr/bin:/bin", std::nullopt, not_found},
        {"not executable, by path", tmp.path("plain/prog"), "/usr/bin:/bin", std::nullopt, denied},
        {"a folder, by path", tmp.path("empty"), "/usr/bin:/bin", std::nullopt, denied},
        {"nowhere on the path", "prog", tmp.path("empty") + ":" + tmp.path("none"), std::nullopt, not_found},
        {"not executable, then the program", "prog", tmp.path("plain") + ":" + tmp.path("run"), std::nullopt, "ran\n"},
        {"not executable, then nothing", "prog", tmp.path("plain") + ":" + tmp.path("empty"), std::nullopt, denied},
        {"a file as a folder, then the program", "prog", tmp.path("run/prog") + ":" + tmp.path("run"), std::nullopt,
         "ran\n"},
        {"a relative folder", "prog", "empty:run", tmp.dir(), "ran\n"},
        {"a relative folder, from a missing working folder", "prog", "run", tmp.path("none"), not_found},
    };
    for (const auto& c : cases) {
        auto r = run_captured(Command{c.program, {}, {{"PATH", c.path}}, c.cwd, false});
        EXPECT_EQ(r.ok() ? r->out : r.error(), c.seen) << c.what;
    }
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
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, &old, &after);
    ASSERT_TRUE(blocked.ok()) << blocked.error();
    EXPECT_EQ(blocked->out, "SigBlk:\t0000000000000000\n");
    // Our own mask is as it was: the runner blocks everything only around its start.
    EXPECT_TRUE(sigismember(&after, SIGTERM));
    EXPECT_FALSE(sigismember(&after, SIGINT));
}

// Started with its standard streams closed (by a careless launcher), the
// program must not give a pipe end out as one: a start failure is still
// reported, output is still captured, and a piped child reads our input.
TEST(Process, ClosedStandardStreamsNeverCarryPipeEnds) {
    const std::string seen = in_forked_copy([] {
        for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        std::string r;
        auto missing = run_captured(Command{"velmo-no-such-program", {}, {}, std::nullopt, false});
        r += "missing: " + (missing.ok() ? missing->status.text() : missing.error()) + "\n";
        auto c = run_captured(Command{"sh", {"-c", "readlink /proc/self/fd/0; printf e >&2"}, {}, std::nullopt, false});
        r += "captured: " + (c.ok() ? c->status.text() + " [" + c->out + "|" + c->err + "]" : c.error()) + "\n";
        auto p = spawn_piped(Command{"sh", {"-c", "cat; printf e >&2"}, {}, std::nullopt, false});
        if (!p.ok()) return r + "piped: " + p.error();
        r += std::string("piped ends: ") + (p->in_fd > 2 && p->out_fd > 2 && p->err_fd > 2 ? "above 2" : "standard") + "\n";
        const bool wrote = ::write(p->in_fd, "in", 2) == 2;
        ::close(p->in_fd);
        const std::string out = read_all(p->out_fd), err = read_all(p->err_fd);
        ::close(p->out_fd);
        ::close(p->err_fd);
        r += "piped: " + wait_child(p->pid).text() + (wrote ? " [" : " [unwritten ") + out + "|" + err + "]\n";
        r += "ours:";
        for (const char* fd : {"/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"}) {
            char target[64] = {};
            r += " " + std::string(target, std::max<ssize_t>(0, ::readlink(fd, target, sizeof target - 1)));
        }
        return r;
    });
    EXPECT_EQ(seen,
              "missing: No such file or directory (os error 2)\n"
              "captured: exit status: 0 [/dev/null\n|e]\n"
              "piped ends: above 2\n"
              "piped: exit status: 0 [in|e]\n"
              "ours: /dev/null /dev/null /dev/null");
}

#if defined(__linux__)
// A child shares our memory until its exec, so none of our signal handlers
// may run in it. In a forked copy a filter makes one system call of the
// child's raise SIGSYS, which the copy handles with a handler that leaves a
// mark when it runs in another process: the child must instead end by the
// signal's default action, whichever step of its start raises it (setpgid,
// for a new group; chdir, for a working folder).
TEST(Process, ChildNeverRunsOurSignalHandlers) {
    struct Case {
        const char* when;
        int call;
        bool new_group;
        std::optional<std::string> cwd;
    } cases[] = {{"before the reset", SYS_setpgid, true, std::nullopt}, {"after it", SYS_chdir, false, "/"}};
    for (const auto& c : cases) {
        const std::string seen = in_forked_copy([&c]() -> std::string {
            int mark[2];
            if (::pipe2(mark, O_CLOEXEC | O_NONBLOCK) != 0) return "no pipe";
            g_copy_pid = ::getpid();
            g_mark_fd = mark[1];
            struct sigaction sa {};
            sa.sa_handler = mark_if_in_child;
            ::sigaction(SIGSYS, &sa, nullptr);
            // The child's default end writes no core of our memory.
            ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(c.call), 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
                return "no filter";
            Command cmd{"true", {}, {}, c.cwd, c.new_group};
            auto r = run_captured(cmd);
            char byte;
            const bool marked = ::read(mark[0], &byte, 1) == 1;
            ExitStatus end = r.ok() ? r->status : ExitStatus{};
            end.core_dumped = false;
            return (r.ok() ? end.text() : r.error()) + (marked ? ", our handler ran in the child" : "");
        });
        if (seen == "no filter") GTEST_SKIP() << "this system filters no system calls";
        EXPECT_EQ(seen, "signal: 31 (SIGSYS)") << c.when;
    }
}
#endif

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
    // Our own handling is as it was.
    EXPECT_EQ(sigpipe_handler(), inherited ? SIG_IGN : SIG_DFL);
}

// Starts from several threads at once, each child asking for SIGPIPE kept
// ignored or not, while we ignore it or not: every child gets what it asked
// for (or the ignore we were started with), and ours is as it was after.
TEST(Process, SigpipeOfConcurrentStarts) {
    const bool inherited = test_support::sigpipe_ignored_at_start();
    for (auto ours : {SIG_DFL, SIG_IGN}) {
        const auto old = ::signal(SIGPIPE, ours);
        std::atomic<int> wrong{0}, done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 8; ++i) {
                    Command cmd{"grep", {"SigIgn", "/proc/self/status"}, {}, std::nullopt, false};
                    cmd.keep_sigpipe_ignored = (t + i) % 2 == 0;
                    auto r = run_captured(cmd);
                    if (!r.ok() || r->out.size() < 9) {
                        ++wrong;
                        continue;
                    }
                    const unsigned long long mask = std::stoull(r->out.substr(8), nullptr, 16);
                    const bool ignored = (mask >> (SIGPIPE - 1)) & 1;
                    if (ignored != (cmd.keep_sigpipe_ignored || inherited)) ++wrong;
                    ++done;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(wrong.load(), 0) << (ours == SIG_IGN ? "ours ignored" : "ours default");
        EXPECT_EQ(done.load(), 48);
        EXPECT_EQ(sigpipe_handler(), ours);
        ::signal(SIGPIPE, old);
    }
}

// The link opener's kind of child: every standard stream on /dev/null, and
// SIGPIPE at its default even while we ignore it (as the window does).
TEST(Process, ChildWithoutStreams) {
    test_support::TempDir tmp;
    const std::string seen = tmp.path("seen");
    const auto old = ::signal(SIGPIPE, SIG_IGN);
    auto child = spawn_without_streams(Command{
        "sh",
        {"-c", "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); mask=$(grep SigIgn /proc/$$/status)\n"
               "printf '%s\\n' \"$streams\" \"$mask\" > \"$1\"",
         "sh", seen},
        {},
        std::nullopt,
        false});
    ::signal(SIGPIPE, old);
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ(wait_child(*child).text(), "exit status: 0");
    const std::string text = tmp.read("seen");
    ASSERT_EQ(text.rfind("/dev/null\n/dev/null\n/dev/null\nSigIgn:\t", 0), 0u) << text;
    const unsigned long long mask = std::stoull(text.substr(text.find('\t') + 1), nullptr, 16);
    EXPECT_EQ((mask >> (SIGPIPE - 1)) & 1, test_support::sigpipe_ignored_at_start() ? 1u : 0u) << text;
    auto missing = spawn_without_streams(Command{"velmo-no-such-program", {}, {}, std::nullopt, false});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The polling wait the window's waiter uses: nothing while the child runs,
// its end once it ended (and no id reaps it as "any child" first), then
// the system's error: asking by that id again never takes another's status.
TEST(Process, PollingWaitFollowsOneChild) {
    auto child = spawn_piped(Command{"sh", {"-c", "read line; exit 3"}, {}, std::nullopt, false});
    ASSERT_TRUE(child.ok()) << child.error();
    ::close(child->out_fd);
    ::close(child->err_fd);
    auto running = try_wait(child->pid);
    ASSERT_TRUE(running.ok()) << running.error();
    EXPECT_FALSE(running->has_value());
    ASSERT_EQ(::write(child->in_fd, "go\n", 3), 3);
    ::close(child->in_fd);
    // Ended and not reaped yet.
    ASSERT_TRUE(test_support::wait_until([&] { return test_support::process_ended(child->pid); }));
    for (pid_t any : {0, -1}) {
        auto r = try_wait(any);
        EXPECT_FALSE(r.ok() && r->has_value()) << any;
    }
    auto end = try_wait(child->pid);
    ASSERT_TRUE(end.ok()) << end.error();
    ASSERT_TRUE(end->has_value());
    EXPECT_EQ((*end)->text(), "exit status: 3");
    auto again = try_wait(child->pid);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "No child processes (os error 10)");
    EXPECT_FALSE(wait_child(child->pid).success()) << "the blocking wait neither hangs on it nor succeeds";
}

TEST(PathArgument, NeitherAnOptionNorADriveNorAHost) {
    struct Case {
        const char* path;
        const char* given;
    } cases[] = {
        {"-eng/a.img", "./-eng/a.img"},
        {"-E", "./-E"},
        {"-", "./-"},
        {"E:x", "./E:x"},
        {"E:x/Tarvik/out/payload.img", "./E:x/Tarvik/out/payload.img"},
        {"host:dir", "./host:dir"},
        {":", "./:"},
        {"Engine/a.img", "Engine/a.img"},
        {"Engine/a:b.img", "Engine/a:b.img"},  // only the first component is read so
        {"Engine/-x", "Engine/-x"},
        {"./-x", "./-x"},
        {"/abs/-x", "/abs/-x"},
        {"/E:x/a", "/E:x/a"},
        {"a.img", "a.img"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(path_argument(c.path), c.given) << c.path;
}

// We ignore SIGXFSZ to report a write past the size limit; a child must
// still start with the default (it may depend on ending there).
TEST(ProcessSignals, ChildStartsWithDefaultSigxfsz) {
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    auto r = run_captured(Command{"sh", {"-c", "grep '^SigIgn:' /proc/self/status"}, {}, std::nullopt, false});
    ::sigaction(SIGXFSZ, &old, nullptr);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->status.success());
    const std::string mask(velmo::trim(r->out.substr(r->out.find(':') + 1)));
    const unsigned long long bits = std::stoull(mask, nullptr, 16);
    EXPECT_EQ(bits & (1ULL << (SIGXFSZ - 1)), 0u) << r->out;
}

TEST(Process, TimeLimitEndsTheRunAndEverythingInItsGroup) {
    // Each script prints the process ids it leaves behind, one a line.
    struct Case {
        const char* what;
        std::string script;
        bool timed_out;
        std::string status;
    } cases[] = {
        {"answers in time", "echo $$", false, "exit status: 0"},
        {"hangs holding a grandchild", "sleep 600 & echo $!; echo $$; wait", true, "signal: 9 (SIGKILL)"},
        {"ends, a grandchild keeps its output", "sleep 600 & echo $!", true, "exit status: 0"},
        {"closes its output and hangs", "echo $$; exec sleep 600 >/dev/null 2>&1", true, "signal: 9 (SIGKILL)"},
    };
    for (const Case& c : cases) {
        Command cmd{"sh", {"-c", c.script}, {}, std::nullopt, false};
        // Room for the shell to start and print on a loaded machine; the
        // sleeps are what the limit ends.
        cmd.time_limit = std::chrono::milliseconds(c.timed_out ? 2000 : 60'000);
        auto began = std::chrono::steady_clock::now();
        auto r = run_captured(cmd);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60)) << c.what;
        EXPECT_EQ(r->timed_out, c.timed_out) << c.what;
        EXPECT_EQ(r->status.text(), c.status) << c.what;
        ASSERT_FALSE(r->out.empty()) << c.what << ": what came before the limit is kept";
        std::istringstream ids(r->out);
        for (pid_t pid; ids >> pid;)
            EXPECT_TRUE(test_support::wait_until([&] { return test_support::process_ended(pid); })) << c.what;
    }
    // Without a limit nothing changes: a grandchild's output is read to its end.
    auto whole = sh("(sleep 0.2; echo late) & echo early");
    EXPECT_FALSE(whole.timed_out);
    EXPECT_EQ(whole.out, "early\nlate\n");
}

TEST(Process, TimeLimitStillEndsARunWhoseGrandchildLeftItsGroup) {
    // What left the group cannot be ended with it, but the run is over at
    // its limit all the same.
    Command cmd{"sh", {"-c", "setsid sleep 600 & echo $!; wait"}, {}, std::nullopt, false};
    // Room for the shell to print on a loaded machine; the wait is what the limit ends.
    cmd.time_limit = std::chrono::milliseconds(2000);
    auto r = run_captured(cmd);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->timed_out);
    pid_t stray = static_cast<pid_t>(std::stol(r->out));
    if (stray > 1) ::kill(stray, SIGKILL);
}

TEST(Process, ABoundedRunCanStayInOurGroup) {
    // Its group is ours, so what signals our group signals it; the limit
    // ends the program itself.
    Command cmd{"sh", {"-c", "ps -o pgid= -p $$; exec sleep 600"}, {}, std::nullopt, false};
    // Room for ps on a loaded machine; the sleep is what the limit ends.
    cmd.time_limit = std::chrono::milliseconds(2000);
    cmd.limit_in_our_group = true;
    auto r = run_captured(cmd);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->status.text(), "signal: 9 (SIGKILL)");
    EXPECT_EQ(std::stol(r->out), static_cast<long>(::getpgrp()));
}

TEST(PathArgument, LeadingDashIsNeverAnOption) {
    EXPECT_EQ(path_argument("-eng/a.img"), "./-eng/a.img");
    EXPECT_EQ(path_argument("Engine/a.img"), "Engine/a.img");
    EXPECT_EQ(path_argument("/abs/-x"), "/abs/-x");
}
