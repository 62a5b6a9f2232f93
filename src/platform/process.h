#pragma once
// The one way this program starts another program: an argument vector,
// never a shell.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace velmo {

struct ExitStatus {
    bool exited = true;  // false: ended by a signal
    int code = 0;
    int signal = 0;
    bool core_dumped = false;  // ended by a signal and the system wrote a core
    bool success() const { return exited && code == 0; }
    // "exit status: {}", or "signal: {}" followed by " ({})" with the
    // signal's conventional name when it has one and " (core dumped)".
    std::string text() const;
};

// What a raw status word of the system's wait says.
ExitStatus from_wait_status(int wait_status);

// The conventional name ("SIGTERM" for 15); none for a number without one.
std::optional<std::string> signal_name(int sig);

// Children start with nothing blocked and no handler of ours: a signal we
// handle is at its default in the child from its first instruction on (it
// runs in our memory until its exec), and a signal we ignore stays ignored.
// SIGCHLD is always at its default. SIGPIPE is at its default too unless the
// command asks to keep it ignored, or this program itself was started with
// it ignored (as read once before main), so an ignore given to us reaches
// our tools.
struct Command {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // set on top of ours
    std::optional<std::string> cwd;
    bool new_group = false;
    // A child whose output may outlive its reader (the window's jobs): with
    // SIGPIPE ignored a write nobody reads fails instead of killing it.
    bool keep_sigpipe_ignored = false;
    std::vector<std::string> env_remove{};  // taken out of ours before `env`
    // run_captured only: a run still going this long after its start is
    // ended with the kill signal to its process group (a bounded run always
    // leads a group of its own), so whatever it started goes with it. Its
    // group is ended too when we are (SIGINT, SIGTERM or SIGHUP at their
    // default action): in a group of its own it would not see the
    // terminal's Ctrl+C or hang-up, and would outlive us.
    std::optional<std::chrono::milliseconds> time_limit{};
    // With time_limit: the run stays in our own process group instead, so a
    // signal to that group (Ctrl+C at the terminal, the window's "Dừng" for
    // its job) reaches it too, and the limit ends the program alone.
    bool limit_in_our_group = false;
};

struct Captured {
    ExitStatus status;
    std::string out;  // decoded as UTF-8 with U+FFFD
    std::string err;
    bool timed_out = false;  // ended at its time limit; `out` and `err` hold what came before
};

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no file, socket or pipe opened later lands on one and is
// taken for a standard stream, by our own output or by a child. Called first
// thing at start, and by the runner before it makes its pipes.
Result<void> make_standard_streams_valid();

// Failures carry the system error alone: "{} (os error {})".
// No input; output collected, until the program and everything that holds
// its output have ended (or its time limit).
Result<Captured> run_captured(const Command& cmd);
// The engine's own standard streams.
Result<ExitStatus> run_inherited(const Command& cmd);

// A child with pipes for all three standard streams (the window's runner).
struct PipedChild {
    pid_t pid = -1;
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
};
Result<PipedChild> spawn_piped(const Command& cmd);
// A child whose three standard streams are /dev/null (the window's link
// opener), left running; whoever started it reaps it with wait_child.
Result<pid_t> spawn_without_streams(const Command& cmd);

// The two ways to reap a child started here, by its own id (never any
// child, so the statuses of others stay theirs to take).
// Waits for its end; one that cannot be learnt (reaped elsewhere) has not
// succeeded.
ExitStatus wait_child(pid_t pid);
// Looks without waiting: none while it runs; the system error once the id
// is no child of ours to ask (asking again would not change that).
Result<std::optional<ExitStatus>> try_wait(pid_t pid);
// Waits for its end until `deadline`, looking at shortening intervals of up
// to 20 ms: none when it still runs then; the system error as try_wait's.
// `before_reap` runs once it is seen to have ended and before it is reaped,
// while its id can still name nobody else.
Result<std::optional<ExitStatus>> wait_child_until(pid_t pid, std::chrono::steady_clock::time_point deadline,
                                                   const std::function<void()>& before_reap = {});

// A child's pipes served side by side, so that neither of us waits for the
// other with a pipe full: `input` is written into `in_fd`, which is closed
// once all is written (or the child refuses it), and both outputs are read
// into `out` and `err`, each closed at its end. A descriptor of -1 is done.
struct ChildPipes {
    int in_fd = -1;
    std::string input;
    std::size_t written = 0;
    int out_fd = -1;
    int err_fd = -1;
    std::string out;  // the bytes as they came
    std::string err;
};
// Serves them until both outputs have ended (true), or until `deadline`
// passes or the system refuses to wait (false: what is open stays open).
// A write into an input nobody reads fails quietly: SIGPIPE is kept off
// this thread meanwhile.
bool serve_pipes(ChildPipes& pipes, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// `sig` to the process group that `leader` leads (a child started with
// `new_group`): the child and every tool it started. Nothing for an id of 1
// or below, which as a group would reach far more.
void signal_group(pid_t leader, int sig);

// Where a start looks for `program`, in order: the name as it stands when it
// holds a "/" (or is empty), else each folder of the search path `path_var`
// (PATH's value; an empty element is the current folder, ".") joined with it.
std::vector<std::string> program_candidates(const std::string& program, std::string_view path_var);

// The host's program that opens an address as the user chose ("open" on
// macOS, "xdg-open" elsewhere).
const char* link_opener_program();

// A local path as a program argument: a relative one that begins with "-",
// or whose first component holds ":", gets "./" in front, so that no program
// reads it as something else: an option (fastboot reads options anywhere on
// its line: a file named "-w" would become the wipe option; git's clone would
// take "-E" as a switch) or a DOS drive ("E:x" is drive E: to mtools) or a
// host ("host:dir" to git).
std::string path_argument(const std::string& path);

}  // namespace velmo
