#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/text.h"

extern char** environ;

namespace velmo {

std::optional<std::string> signal_name(int sig) {
    static const std::map<int, const char*> names = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
        {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGCHLD, "SIGCHLD"},
        {SIGCONT, "SIGCONT"}, {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"}, {SIGTTIN, "SIGTTIN"},
        {SIGTTOU, "SIGTTOU"}, {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
        {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGIO, "SIGIO"},
        {SIGSYS, "SIGSYS"},
#if defined(SIGSTKFLT)
        {SIGSTKFLT, "SIGSTKFLT"},
#endif
#if defined(SIGPWR)
        {SIGPWR, "SIGPWR"},
#endif
#if defined(SIGEMT)
        {SIGEMT, "SIGEMT"},
#endif
#if defined(SIGINFO)
        {SIGINFO, "SIGINFO"},
#endif
    };
    auto it = names.find(sig);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

std::string ExitStatus::text() const {
    if (exited) return fmt::format("exit status: {}", code);
    std::string text = fmt::format("signal: {}", signal);
    if (auto name = signal_name(signal)) text += fmt::format(" ({})", *name);
    if (core_dumped) text += " (core dumped)";
    return text;
}

ExitStatus from_wait_status(int st) {
    ExitStatus s;
    if (WIFEXITED(st)) {
        s.exited = true;
        s.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        s.exited = false;
        s.signal = WTERMSIG(st);
#if defined(WCOREDUMP)
        s.core_dumped = WCOREDUMP(st);
#endif
    }
    return s;
}

namespace {

// Read before main, before anything of ours could change it.
const bool kSigpipeIgnoredAtStart = [] {
    struct sigaction current {};
    return ::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}();

#if !defined(__linux__)
// Without pipe2 a pipe is made and marked close-on-exec in two steps. One
// lock over making the pipes and forking keeps another thread's child from
// inheriting an end in between: it would hold a job's input open, and the
// job's prompt would never see the end of its input.
std::mutex& pipe_and_fork_lock() {
    static std::mutex lock;
    return lock;
}
#endif


bool is_executable_file(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

enum class StdinMode { Null, Inherit, Pipe };
enum class OutMode { Inherit, Pipe };

struct Prepared {
    std::vector<std::string> candidates;  // paths to try with execve, in order
    std::vector<std::string> argv_store;
    std::vector<std::string> env_store;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

Prepared prepare(const Command& cmd) {
    Prepared p;
    std::map<std::string, std::string> env;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string kv(*e);
        size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        std::string k = kv.substr(0, eq);
        if (std::find(cmd.env_remove.begin(), cmd.env_remove.end(), k) != cmd.env_remove.end()) continue;
        if (!env.count(k)) order.push_back(k);
        env[k] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : cmd.env) {
        if (!env.count(k)) order.push_back(k);
        env[k] = v;
    }
    for (const auto& k : order) p.env_store.push_back(k + "=" + env[k]);

    if (cmd.program.find('/') != std::string::npos || cmd.program.empty()) {
        p.candidates.push_back(cmd.program);
    } else {
        // Search the child's own PATH, as a shell would for it.
        const std::string path = env.count("PATH") ? env["PATH"] : "/usr/local/bin:/usr/bin:/bin";
        for (const std::string& dir : search_path_folders(path)) p.candidates.push_back(dir + "/" + cmd.program);
    }
    p.argv_store.push_back(cmd.program);
    for (const auto& a : cmd.args) p.argv_store.push_back(a);
    for (auto& s : p.argv_store) p.argv.push_back(s.data());
    p.argv.push_back(nullptr);
    for (auto& s : p.env_store) p.envp.push_back(s.data());
    p.envp.push_back(nullptr);
    return p;
}

struct Spawned {
    pid_t pid;
    int in_fd = -1, out_fd = -1, err_fd = -1;
};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct ChildPlan {
    const Prepared* prepared = nullptr;
    StdinMode in_mode = StdinMode::Null;
    OutMode out_mode = OutMode::Pipe;
    int null_fd = -1;
    int in_read = -1;
    int out_write = -1;
    int err_write = -1;
    int report_write = -1;
    const char* cwd = nullptr;
    bool new_group = false;
    bool sigpipe_ignored = false;
};

// Tells the parent why the child could not become the program.
[[noreturn]] void child_failed(int report_fd, int e) {
    ssize_t r = ::write(report_fd, &e, sizeof e);
    (void)r;
    ::_exit(127);
}

// The child's side, up to its exec: only async-signal-safe calls. It starts
// with every signal blocked (the parent blocks them around the fork).
[[noreturn]] __attribute__((noinline)) void run_child(const ChildPlan& c) {
    auto die = [&](int e) { child_failed(c.report_write, e); };
    if (c.new_group) ::setpgid(0, 0);
    // No handler of ours may run here, on our stack and in our memory: each
    // signal we handle goes back to its default before anything is unblocked
    // (the exec would reset it too, but only at the end). Ignored signals stay
    // ignored for the program. The C library's two internal signals refuse
    // sigaction; it sends them only to our own threads, never to a child.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) ::sigaction(sig, &dfl, nullptr);
    }
    // SIGPIPE as the command and our own start asked.
    struct sigaction pipe_action = dfl;
    pipe_action.sa_handler = c.sigpipe_ignored ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGPIPE, &pipe_action, nullptr);
    ::sigaction(SIGCHLD, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (c.in_mode == StdinMode::Null && ::dup2(c.null_fd, 0) < 0) die(errno);
    if (c.in_mode == StdinMode::Pipe && ::dup2(c.in_read, 0) < 0) die(errno);
    if (c.out_mode == OutMode::Pipe) {
        if (::dup2(c.out_write, 1) < 0) die(errno);
        if (::dup2(c.err_write, 2) < 0) die(errno);
    }
    if (c.cwd && ::chdir(c.cwd) != 0) die(errno);
#if defined(SYS_close_range)
    // Nothing but the three streams reaches the program, whoever opened
    // a descriptor without close-on-exec; the report pipe closes on exec.
    {
        unsigned rep = static_cast<unsigned>(c.report_write);
        if (rep > 3) ::syscall(SYS_close_range, 3u, rep - 1, 0u);
        ::syscall(SYS_close_range, rep >= 3 ? rep + 1 : 3u, ~0u, 0u);
    }
#endif
    int last = ENOENT;
    bool saw_eacces = false;
    for (const auto& cand : c.prepared->candidates) {
        ::execve(cand.c_str(), c.prepared->argv.data(), c.prepared->envp.data());
        last = errno;
        if (last == EACCES) saw_eacces = true;
        if (last != ENOENT && last != ENOTDIR && last != EACCES) break;
    }
    child_failed(c.report_write, saw_eacces && (last == ENOENT || last == ENOTDIR) ? EACCES : last);
}

Result<Spawned> spawn(const Command& cmd, StdinMode in_mode, OutMode out_mode) {
    // Here as well as at start, for whoever hosts the runner and whatever
    // closed a standard stream since: a pipe end on 0, 1 or 2 would be
    // overwritten in the child as its streams are set (the report of a failed
    // start was lost that way) or keep its close-on-exec mark (a dup2 onto
    // itself does nothing), and our own output would go into the pipe.
    TRY_VOID(make_standard_streams_valid());
    Prepared p = prepare(cmd);
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* fds : {in_pipe, out_pipe, err_pipe, report}) {
            close_fd(fds[0]);
            close_fd(fds[1]);
        }
    };
#if !defined(__linux__)
    // Held until the fork is done, in the parent; the child only execs.
    std::unique_lock<std::mutex> pipes_lock(pipe_and_fork_lock());
#endif
    auto mkpipe = [](int fds[2]) {
#if defined(__linux__)
        // Atomically: a child that another thread forks in between must not
        // inherit these ends, or our reads would wait for that child to end.
        return ::pipe2(fds, O_CLOEXEC) == 0;
#else
        if (::pipe(fds) != 0) return false;
        if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0) return true;
        const int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        fds[0] = fds[1] = -1;
        errno = e;
        return false;
#endif
    };
    if (!mkpipe(report) || (in_mode == StdinMode::Pipe && !mkpipe(in_pipe)) ||
        (out_mode == OutMode::Pipe && (!mkpipe(out_pipe) || !mkpipe(err_pipe)))) {
        int e = errno;
        cleanup();
        return fail(os_error_text(e));
    }
    int null_fd = -1;
    if (in_mode == StdinMode::Null) {
        null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0) {
            int e = errno;
            cleanup();
            return fail(os_error_text(e));
        }
    }
    // Everything the child needs, in memory the child can read: after a
    // vfork it runs on our stack until its exec.
    ChildPlan plan;
    plan.prepared = &p;
    plan.in_mode = in_mode;
    plan.out_mode = out_mode;
    plan.null_fd = null_fd;
    plan.in_read = in_pipe[0];
    plan.out_write = out_pipe[1];
    plan.err_write = err_pipe[1];
    plan.report_write = report[1];
    plan.cwd = cmd.cwd ? cmd.cwd->c_str() : nullptr;
    plan.new_group = cmd.new_group;
    plan.sigpipe_ignored = cmd.keep_sigpipe_ignored || kSigpipeIgnoredAtStart;

    // Every signal blocked in this thread until the child has exec'd or
    // ended: one arriving in the child before it reset its handling would run
    // our handler there. The child resets before it unblocks; other threads
    // still take the signals meant for this process meanwhile.
    sigset_t all, old_mask;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
#if defined(__linux__)
    // The child makes only async-signal-safe calls up to its exec, so it may
    // share our memory until then: vfork copies no page tables, and a big
    // process (the window, with its renderer's buffers) that starts a tool
    // from a worker thread does not stall the threads that keep drawing.
    pid_t pid = ::vfork();
#else
    pid_t pid = ::fork();
#endif
    if (pid == 0) run_child(plan);
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (pid < 0) {
        int e = fork_errno;
        cleanup();
        if (plan.null_fd >= 0) ::close(plan.null_fd);
        return fail(os_error_text(e));
    }
#if !defined(__linux__)
    pipes_lock.unlock();
#endif
    // Also from this side, so a group kill right after the start finds the group.
    if (plan.new_group) ::setpgid(pid, pid);
    if (plan.null_fd >= 0) ::close(plan.null_fd);
    close_fd(report[1]);
    int child_err = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_err, sizeof child_err);
    } while (n < 0 && errno == EINTR);
    close_fd(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_err)) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        cleanup();
        return fail(os_error_text(child_err));
    }
    Spawned s{pid};
    if (in_mode == StdinMode::Pipe) {
        close_fd(in_pipe[0]);
        s.in_fd = in_pipe[1];
        in_pipe[1] = -1;
    }
    if (out_mode == OutMode::Pipe) {
        close_fd(out_pipe[1]);
        close_fd(err_pipe[1]);
        s.out_fd = out_pipe[0];
        s.err_fd = err_pipe[0];
        out_pipe[0] = err_pipe[0] = -1;
    }
    return s;
}

}  // namespace

Result<void> make_standard_streams_valid() {
    bool closed = false;
    for (int fd = 0; fd <= 2; ++fd) closed = closed || (::fcntl(fd, F_GETFD) < 0 && errno == EBADF);
    if (!closed) return ok();
    // A new descriptor takes the lowest free number: open until one lands
    // above the three. Inherited by children, as standard streams are.
    while (true) {
        const int fd = ::open("/dev/null", O_RDWR);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0) return fail(os_error_text(errno));
        if (fd > 2) {
            ::close(fd);
            return ok();
        }
    }
}

namespace {

// A child whose end cannot be learnt (already reaped elsewhere) has not
// succeeded.
constexpr ExitStatus kUnknownEnd{true, -1, 0};

Result<ExitStatus> wait_for(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    return from_wait_status(st);
}

}  // namespace

ExitStatus wait_child(pid_t pid) {
    auto r = wait_for(pid);
    return r ? *r : kUnknownEnd;
}

std::optional<ExitStatus> try_wait(pid_t pid) {
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;
    if (r < 0) return kUnknownEnd;
    return from_wait_status(st);
}

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds to `deadline` for poll, rounded up so the wait never ends
// early; -1 (no limit) without one.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// A bounded run's end: nothing of its group may outlive the limit. Its
// leader is not reaped yet, so the group id cannot have gone to anyone else.
void kill_group(pid_t leader) {
    if (leader > 1) ::kill(-leader, SIGKILL);
}

enum class Reaped { Ended, Running, NotOurs };

// Waits for a leader that closed its output but may not end, up to the
// deadline; its status in `st` once it ended.
Reaped reap_by(pid_t pid, Clock::time_point deadline, int& st) {
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) return Reaped::Ended;
        if (r < 0 && errno != EINTR) return Reaped::NotOurs;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Reaped::Running;
        std::this_thread::sleep_for(std::min(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

}  // namespace

Result<Captured> run_captured(const Command& cmd) {
    // A bounded run leads its own group, so the kill at its limit reaches
    // every tool it started that still holds its output.
    std::optional<Command> grouped;
    if (cmd.time_limit && !cmd.new_group) {
        grouped = cmd;
        grouped->new_group = true;
    }
    const Command& run = grouped ? *grouped : cmd;
    std::optional<Clock::time_point> deadline;
    if (cmd.time_limit) deadline = Clock::now() + *cmd.time_limit;
    TRY_ASSIGN(Spawned s, spawn(run, StdinMode::Null, OutMode::Pipe));
    std::string out, err;
    pollfd fds[2] = {{s.out_fd, POLLIN, 0}, {s.err_fd, POLLIN, 0}};
    std::string* bufs[2] = {&out, &err};
    int open_count = 2;
    bool timed_out = false;
    char buf[65536];
    while (open_count > 0) {
        int r = ::poll(fds, 2, poll_timeout(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0 && deadline && Clock::now() >= *deadline) {
            timed_out = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                bufs[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    Captured c;
    bool ended = false;
    if (deadline && !timed_out) {
        int st = 0;
        switch (reap_by(s.pid, *deadline, st)) {
            case Reaped::Ended:
                c.status = from_wait_status(st);
                ended = true;
                break;
            case Reaped::Running:
                timed_out = true;
                break;
            case Reaped::NotOurs: {
                const int e = errno;
                for (auto& f : fds)
                    if (f.fd >= 0) ::close(f.fd);
                return fail(os_error_text(e));
            }
        }
    }
    if (timed_out) kill_group(s.pid);
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (!ended) {
        TRY_ASSIGN(c.status, wait_for(s.pid));
    }
    c.timed_out = timed_out;
    c.out = decode_lossy(out);
    c.err = decode_lossy(err);
    return c;
}

Result<ExitStatus> run_inherited(const Command& cmd) {
    std::fflush(stdout);
    std::fflush(stderr);
    TRY_ASSIGN(Spawned s, spawn(cmd, StdinMode::Inherit, OutMode::Inherit));
    return wait_for(s.pid);
}

Result<PipedChild> spawn_piped(const Command& cmd) {
    TRY_ASSIGN(Spawned s, spawn(cmd, StdinMode::Pipe, OutMode::Pipe));
    return PipedChild{s.pid, s.in_fd, s.out_fd, s.err_fd};
}

std::optional<std::string> find_on_path(const std::string& program, const std::string& path) {
    for (const std::string& dir : search_path_folders(path)) {
        std::string cand = dir + "/" + program;
        if (is_executable_file(cand)) return cand;
    }
    return std::nullopt;
}

std::vector<std::string> search_path_folders(std::string_view path) {
    std::vector<std::string> folders;
    while (true) {
        const size_t colon = path.find(':');
        const std::string_view dir = path.substr(0, colon);
        folders.emplace_back(dir.empty() ? std::string_view(".") : dir);
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
    }
    return folders;
}

std::string path_argument(const std::string& path) { return starts_with(path, "-") ? "./" + path : path; }

}  // namespace velmo
