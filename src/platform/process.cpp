#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/sigpipe.h"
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

// The folders of a search path in order; an empty element stands for the
// current folder, ".".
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

enum class StdinMode { Null, Inherit, Pipe };
enum class OutMode { Inherit, Pipe, Null };

struct Prepared {
    std::vector<std::string> candidates;  // paths to try, in order
    bool searched = false;                // candidates come from a search path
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

    // Search the child's own PATH, as a shell would for it.
    const std::string path = env.count("PATH") ? env["PATH"] : "/usr/local/bin:/usr/bin:/bin";
    p.candidates = program_candidates(cmd.program, path);
    p.searched = cmd.program.find('/') == std::string::npos && !cmd.program.empty();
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

// The attributes and file actions of one start, released with the scope.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    int init_error = 0;
    SpawnSetup() {
        init_error = posix_spawnattr_init(&attr);
        if (init_error != 0) return;
        init_error = posix_spawn_file_actions_init(&actions);
        if (init_error != 0) posix_spawnattr_destroy(&attr);
    }
    ~SpawnSetup() {
        if (init_error != 0) return;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The child's signals: each one we handle back at its default (the C library
// resets them in the child too, which shares our memory until its exec),
// SIGCHLD at its default, SIGPIPE too unless it stays ignored; none blocked.
int set_signals(posix_spawnattr_t* attr, bool sigpipe_ignored) {
    sigset_t to_default;
    sigemptyset(&to_default);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        // The C library's two own signals refuse sigaction; its posix_spawn
        // leaves them ignored in the child, whose C library cannot use them.
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) sigaddset(&to_default, sig);
    }
    sigaddset(&to_default, SIGCHLD);
    // Ignored by us so that a size limit is a write error; not by the child.
    sigaddset(&to_default, SIGXFSZ);
    if (sigpipe_ignored)
        sigdelset(&to_default, SIGPIPE);
    else
        sigaddset(&to_default, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    if (const int e = posix_spawnattr_setsigdefault(attr, &to_default)) return e;
    return posix_spawnattr_setsigmask(attr, &none);
}

// posix_spawn can put a signal back to its default but cannot make one
// ignored: a child that keeps SIGPIPE ignored is started while we ignore it
// ourselves (meanwhile a write of ours to a closed pipe fails with EPIPE
// instead of ending us). Starts that overlap share one such stretch: the
// first saves our handling, the last one out puts it back.
class SigpipeIgnoredMeanwhile {
public:
    explicit SigpipeIgnoredMeanwhile(bool wanted) : wanted_(wanted) {
        if (!wanted_) return;
        std::lock_guard<std::mutex> lock(shared().lock);
        if (shared().starts++ > 0) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        shared().restore = ::sigaction(SIGPIPE, &ignore, &shared().saved) == 0;
    }
    ~SigpipeIgnoredMeanwhile() {
        if (!wanted_) return;
        std::lock_guard<std::mutex> lock(shared().lock);
        if (--shared().starts == 0 && shared().restore) ::sigaction(SIGPIPE, &shared().saved, nullptr);
    }
    SigpipeIgnoredMeanwhile(const SigpipeIgnoredMeanwhile&) = delete;
    SigpipeIgnoredMeanwhile& operator=(const SigpipeIgnoredMeanwhile&) = delete;

private:
    struct Shared {
        std::mutex lock;
        int starts = 0;
        struct sigaction saved {};
        bool restore = false;
    };
    static Shared& shared() {
        static Shared s;
        return s;
    }
    bool wanted_;
};

// The standard streams, working folder and descriptors of the child.
int set_file_actions(posix_spawn_file_actions_t* fa, StdinMode in_mode, OutMode out_mode, int in_read,
                     int out_write, int err_write, const char* cwd) {
    int e = 0;
    auto act = [&](int rc) {
        if (e == 0) e = rc;
    };
    switch (in_mode) {
        case StdinMode::Null:
            act(posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0));
            break;
        case StdinMode::Pipe:
            act(posix_spawn_file_actions_adddup2(fa, in_read, 0));
            break;
        case StdinMode::Inherit:
#if defined(__APPLE__)
            act(posix_spawn_file_actions_addinherit_np(fa, 0));
#endif
            break;
    }
    switch (out_mode) {
        case OutMode::Pipe:
            act(posix_spawn_file_actions_adddup2(fa, out_write, 1));
            act(posix_spawn_file_actions_adddup2(fa, err_write, 2));
            break;
        case OutMode::Null:
            act(posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0));
            act(posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0));
            break;
        case OutMode::Inherit:
#if defined(__APPLE__)
            act(posix_spawn_file_actions_addinherit_np(fa, 1));
            act(posix_spawn_file_actions_addinherit_np(fa, 2));
#endif
            break;
    }
    if (cwd) {
#if defined(__APPLE__) || (defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 29))
        act(posix_spawn_file_actions_addchdir_np(fa, cwd));
#else
        act(ENOSYS);
#endif
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    // Nothing but the three streams reaches the program, whoever opened a
    // descriptor without close-on-exec (on macOS: POSIX_SPAWN_CLOEXEC_DEFAULT).
    act(posix_spawn_file_actions_addclosefrom_np(fa, 3));
#endif
    return e;
}

// A candidate of a search that surely does not exist is passed over here
// rather than by a start that fails; a relative one is looked up from the
// child's working folder. Gives the error the start would give, or 0.
int missing_candidate(const std::string& candidate, const std::optional<std::string>& cwd) {
    const std::string where = cwd && !starts_with(candidate, "/") ? *cwd + "/" + candidate : candidate;
    struct stat st;
    if (::stat(where.c_str(), &st) == 0) return 0;
    return errno == ENOENT || errno == ENOTDIR ? errno : 0;
}

Result<Spawned> spawn(const Command& cmd, StdinMode in_mode, OutMode out_mode) {
    // Here as well as at start, for whoever hosts the runner and whatever
    // closed a standard stream since: a pipe end on 0, 1 or 2 would be
    // overwritten in the child as its streams are set or keep its
    // close-on-exec mark (a dup2 onto itself does nothing), and our own
    // output would go into the pipe.
    TRY_VOID(make_standard_streams_valid());
    Prepared p = prepare(cmd);
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* fds : {in_pipe, out_pipe, err_pipe}) {
            close_fd(fds[0]);
            close_fd(fds[1]);
        }
    };
    auto mkpipe = [](int fds[2]) {
#if defined(__linux__)
        // Atomically: a child that another thread starts in between must not
        // inherit these ends, or our reads would wait for that child to end.
        return ::pipe2(fds, O_CLOEXEC) == 0;
#else
        // Our own children get no descriptor but their streams anyway
        // (POSIX_SPAWN_CLOEXEC_DEFAULT).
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
    if ((in_mode == StdinMode::Pipe && !mkpipe(in_pipe)) ||
        (out_mode == OutMode::Pipe && (!mkpipe(out_pipe) || !mkpipe(err_pipe)))) {
        int e = errno;
        cleanup();
        return fail(os_error_text(e));
    }

    SpawnSetup setup;
    int e = setup.init_error;
    const bool sigpipe_ignored = cmd.keep_sigpipe_ignored || kSigpipeIgnoredAtStart;
    if (e == 0) e = set_signals(&setup.attr, sigpipe_ignored);
    if (e == 0 && cmd.new_group) e = posix_spawnattr_setpgroup(&setup.attr, 0);
    if (e == 0) {
        int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (cmd.new_group) flags |= POSIX_SPAWN_SETPGROUP;
#if defined(__APPLE__)
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
        e = posix_spawnattr_setflags(&setup.attr, static_cast<short>(flags));
    }
    if (e == 0)
        e = set_file_actions(&setup.actions, in_mode, out_mode, in_pipe[0], out_pipe[1], err_pipe[1],
                             cmd.cwd ? cmd.cwd->c_str() : nullptr);
    if (e != 0) {
        cleanup();
        return fail(os_error_text(e));
    }

    // Each candidate in turn, as a shell's search would: one that is missing
    // or not a program (ENOENT, ENOTDIR, EACCES) gives way to the next, and
    // a search that met one it may not run says so. The start answers the
    // failure of the program's exec itself.
    pid_t pid = -1;
    int last = ENOENT;
    bool saw_eacces = false;
    {
        SigpipeIgnoredMeanwhile ignore(sigpipe_ignored);
        for (const auto& candidate : p.candidates) {
            if (p.searched) {
                if (const int missing = missing_candidate(candidate, cmd.cwd)) {
                    last = missing;
                    continue;
                }
            }
            last = posix_spawn(&pid, candidate.c_str(), &setup.actions, &setup.attr, p.argv.data(), p.envp.data());
            if (last == 0) break;
            if (last == EACCES) saw_eacces = true;
            if (last != ENOENT && last != ENOTDIR && last != EACCES) break;
        }
    }
    if (last != 0) {
        cleanup();
        return fail(os_error_text(saw_eacces && (last == ENOENT || last == ENOTDIR) ? EACCES : last));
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

// An id of 0 or below would have waitpid take any child (of a group): only
// the one asked for is ever reaped here.
Result<ExitStatus> wait_for(pid_t pid) {
    if (pid <= 0) return fail(os_error_text(ECHILD));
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

Result<std::optional<ExitStatus>> try_wait(pid_t pid) {
    if (pid <= 0) return fail(os_error_text(ECHILD));
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(os_error_text(errno));
    if (r == 0) return std::optional<ExitStatus>{};
    return std::optional<ExitStatus>(from_wait_status(st));
}

void signal_group(pid_t leader, int sig) {
    if (leader > 1) ::kill(-leader, sig);
}

namespace {

// The groups of bounded runs still going, for the handler below; a slot
// holds a leader's id, 0 when free. The leader is taken out before it is
// reaped, so the handler never signals a group id that was given anew.
std::array<std::atomic<pid_t>, 64> g_bounded_groups{};

void end_bounded_groups(int sig) {
    for (auto& slot : g_bounded_groups) {
        const pid_t leader = slot.load();
        if (leader > 1) ::kill(-leader, SIGKILL);
    }
    // Then the end the signal would have given us (the handler was reset to
    // the default on entry; the signal is blocked until we return).
    ::kill(::getpid(), sig);
}

// SIGINT, SIGTERM and SIGHUP end their bounded runs with us, where they are
// at their default action; an ignored one (nohup) or a handler of someone
// else's stays as it is.
void handle_end_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction ours {};
            ours.sa_handler = end_bounded_groups;
            sigemptyset(&ours.sa_mask);
            ours.sa_flags = SA_RESTART | SA_RESETHAND;
            ::sigaction(sig, &ours, nullptr);
        }
    });
}

// One bounded run's place among the groups ended with us, for its scope.
class BoundedGroup {
public:
    explicit BoundedGroup(pid_t leader) {
        for (auto& s : g_bounded_groups) {
            pid_t free_slot = 0;
            if (s.compare_exchange_strong(free_slot, leader)) {
                slot_ = &s;
                break;
            }
        }
    }
    ~BoundedGroup() { release(); }
    BoundedGroup(const BoundedGroup&) = delete;
    BoundedGroup& operator=(const BoundedGroup&) = delete;
    // Before the leader is reaped.
    void release() {
        if (slot_) slot_->store(0);
        slot_ = nullptr;
    }

private:
    std::atomic<pid_t>* slot_ = nullptr;
};

using Clock = std::chrono::steady_clock;

// Milliseconds to `deadline` for poll, rounded up so the wait never ends
// early; -1 (no limit) without one.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

}  // namespace

Result<std::optional<ExitStatus>> wait_child_until(pid_t pid, Clock::time_point deadline,
                                                   const std::function<void()>& before_reap) {
    if (pid <= 0) return fail(os_error_text(ECHILD));
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        // Seen to end without reaping it, so the caller can forget its id
        // while it still stands for nobody else.
        siginfo_t info{};
        const int seen = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (seen < 0 && errno != EINTR) return fail(os_error_text(errno));
        if (seen == 0 && info.si_pid == pid) {
            if (before_reap) before_reap();
            TRY_ASSIGN(ExitStatus status, wait_for(pid));
            return std::optional<ExitStatus>(status);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::optional<ExitStatus>{};
        std::this_thread::sleep_for(std::min(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

bool serve_pipes(ChildPipes& p, std::optional<Clock::time_point> deadline) {
    std::optional<SigpipeGuard> guard;
    if (p.in_fd >= 0) guard.emplace();
    if (p.written >= p.input.size()) close_fd(p.in_fd);
    int* outputs[2] = {&p.out_fd, &p.err_fd};
    std::string* bufs[2] = {&p.out, &p.err};
    char buf[65536];
    while (p.out_fd >= 0 || p.err_fd >= 0) {
        pollfd fds[3] = {{p.out_fd, POLLIN, 0}, {p.err_fd, POLLIN, 0}, {p.in_fd, POLLOUT, 0}};
        const int r = ::poll(fds, 3, poll_timeout(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0 && deadline && Clock::now() >= *deadline) return false;
        for (int i = 0; i < 2; ++i) {
            if (*outputs[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(*outputs[i], buf, sizeof buf);
            if (n > 0)
                bufs[i]->append(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                close_fd(*outputs[i]);
        }
        if (p.in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLHUP | POLLERR))) {
            // No more than a pipe takes at once, so the write never blocks.
            const size_t size = std::min<size_t>(p.input.size() - p.written, PIPE_BUF);
            const ssize_t n = ::write(p.in_fd, p.input.data() + p.written, size);
            if (n > 0) p.written += static_cast<size_t>(n);
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || p.written >= p.input.size()) close_fd(p.in_fd);
        }
    }
    // Both outputs ended: whatever input is left, nobody will read it.
    close_fd(p.in_fd);
    return true;
}

Result<Captured> run_captured(const Command& cmd) {
    // A bounded run leads its own group, so the kill at its limit reaches
    // every tool it started that still holds its output.
    std::optional<Command> grouped;
    if (cmd.time_limit && !cmd.new_group && !cmd.limit_in_our_group) {
        grouped = cmd;
        grouped->new_group = true;
    }
    const Command& run = grouped ? *grouped : cmd;
    std::optional<Clock::time_point> deadline;
    if (cmd.time_limit) deadline = Clock::now() + *cmd.time_limit;
    // The ending signals wait while the run starts and takes its place among
    // the groups ended with us, so none can end us in between.
    std::optional<BoundedGroup> group;
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
    const bool ends_with_us = deadline && run.new_group;
    if (ends_with_us) {
        handle_end_signals();
        pthread_sigmask(SIG_BLOCK, &ending, &before);
    }
    auto started = spawn(run, StdinMode::Null, OutMode::Pipe);
    if (ends_with_us) {
        if (started) group.emplace(started->pid);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    TRY_ASSIGN(Spawned s, std::move(started));
    ChildPipes pipes;
    pipes.out_fd = s.out_fd;
    pipes.err_fd = s.err_fd;
    auto close_outputs = [&] {
        close_fd(pipes.out_fd);
        close_fd(pipes.err_fd);
    };
    auto leave_group = [&] {
        if (group) group->release();
    };
    const bool ended_output = serve_pipes(pipes, deadline);
    bool timed_out = !ended_output && deadline && Clock::now() >= *deadline;
    Captured c;
    bool ended = false;
    if (deadline && !timed_out) {
        // It closed its output but may not end.
        auto reaped = wait_child_until(s.pid, *deadline, leave_group);
        if (!reaped) {
            close_outputs();
            return fail(reaped.error());
        }
        if (*reaped) {
            c.status = **reaped;
            ended = true;
        } else {
            timed_out = true;
        }
    }
    // Nothing of its group may outlive the limit. Its leader is not reaped
    // yet, so the group id cannot have gone to anyone else.
    if (timed_out) {
        if (run.new_group)
            signal_group(s.pid, SIGKILL);
        else
            ::kill(s.pid, SIGKILL);
    }
    close_outputs();
    leave_group();
    if (!ended) {
        TRY_ASSIGN(c.status, wait_for(s.pid));
    }
    c.timed_out = timed_out;
    c.out = decode_lossy(pipes.out);
    c.err = decode_lossy(pipes.err);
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

Result<pid_t> spawn_without_streams(const Command& cmd) {
    TRY_ASSIGN(Spawned s, spawn(cmd, StdinMode::Null, OutMode::Null));
    return s.pid;
}

std::vector<std::string> program_candidates(const std::string& program, std::string_view path) {
    if (program.find('/') != std::string::npos || program.empty()) return {program};
    std::vector<std::string> candidates;
    for (const std::string& dir : search_path_folders(path)) candidates.push_back(dir + "/" + program);
    return candidates;
}

std::string path_argument(const std::string& path) {
    if (starts_with(path, "/")) return path;
    const std::string_view first = std::string_view(path).substr(0, path.find('/'));
    return starts_with(path, "-") || first.find(':') != std::string_view::npos ? "./" + path : path;
}

}  // namespace velmo
