#include "gui/jobs/runner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "gui/jobs/workers.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace velmo::gui {

namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr auto kWaitInterval = std::chrono::milliseconds(200);
// How a child ended by the terminate signal ends: what a job stopped
// before it was started ends with.
constexpr ExitStatus kStopped{false, 0, SIGTERM};

// A child we cannot follow: the terminate signal to its group, then its
// status. One that ignores the signal gets the kill signal after a while,
// so the window never waits on it for long.
void end_and_reap(pid_t pid) {
    if (pid <= 1) return;
    signal_group(pid, SIGTERM);
    auto ended = wait_child_until(pid, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (!ended || *ended) return;
    signal_group(pid, SIGKILL);
    wait_child(pid);
}

}  // namespace

void append_log(const LogSlot& log, std::string_view line) {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->value.append(line);
}

void clear_log(const LogSlot& log) {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->value.clear();
}

std::string whole_log(const LogSlot& log) {
    std::lock_guard<std::mutex> lock(log->mutex);
    return log->value.text();
}

std::size_t log_lines(const LogSlot& log) {
    std::lock_guard<std::mutex> lock(log->mutex);
    return log->value.size();
}

std::vector<std::string> log_lines(const LogSlot& log, std::size_t from, std::size_t to) {
    std::lock_guard<std::mutex> lock(log->mutex);
    return log->value.copy(from, to);
}

std::string job_excerpt(const LogSlot& log) {
    std::lock_guard<std::mutex> lock(log->mutex);
    return log->value.job_excerpt();
}

bool is_running(const ChildSlot& child) {
    std::lock_guard<std::mutex> lock(child->mutex);
    return child->value.has_value();
}

std::string end_line(const ExitStatus& end) {
    if (end.success()) return "✓ Xong";
    return fmt::format("✗ Kết thúc lỗi ({})", end.text());
}

void read_child_output(int fd, LogSlot log, UiContext ui) {
    char buf[kReadBuffer];
    // The start of a line that did not fit in the buffer; kept between reads.
    std::string pending;
    auto emit = [&](std::string_view line) {
        append_log(log, line);
        repaint(ui);
    };
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            std::size_t nl = chunk.find('\n');
            if (nl == std::string_view::npos) {
                pending.append(chunk);
                break;
            }
            std::string_view line = chunk.substr(0, nl);
            if (!pending.empty()) {
                pending.append(line);
                line = pending;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            emit(line);
            pending.clear();
            chunk.remove_prefix(nl + 1);
        }
    }
    // A last line without "\n" counts as it is, "\r" included.
    if (!pending.empty()) emit(pending);
    ::close(fd);
}

bool poll_child(const ChildSlot& child, const LogSlot& log, const UiContext& ui) {
    std::lock_guard<std::mutex> lock(child->mutex);
    if (!child->value) return true;
    ChildRecord& rec = *child->value;
    // Not a process yet (and asking for pid -1 would reap any child of ours).
    if (rec.starting) return false;
    auto ended = try_wait(rec.pid);
    if (ended && !*ended) return false;
    // Not ours to ask any more (no such child): the job is over all the same.
    append_log(log, ended ? end_line(**ended) : fmt::format("✗ Kết thúc lỗi ({})", ended.error()));
    child->value.reset();
    repaint(ui);
    return true;
}

void follow_child(ChildSlot child, LogSlot log, UiContext ui) {
    do {
        std::this_thread::sleep_for(kWaitInterval);
    } while (!poll_child(child, log, ui));
}

void stop_child(const ChildSlot& child, const LogSlot& log) {
    std::lock_guard<std::mutex> lock(child->mutex);
    if (!child->value) return;
    ChildRecord& rec = *child->value;
    if (rec.starting && !rec.spawning) {
        // Still waiting for the phone: there is nothing to signal, and the
        // starter, once it gets the phone, finds its job gone and starts
        // nothing. The job ends here as a stopped child would.
        append_log(log, "Đã yêu cầu dừng.");
        append_log(log, end_line(kStopped));
        child->value.reset();
        return;
    }
    // The group the child leads: the child and every tool it started.
    // The system call itself; no outside program is run for this. A child
    // being spawned gets it as soon as it is recorded.
    if (rec.starting)
        rec.stop_requested = true;
    else
        signal_group(rec.pid, SIGTERM);
    append_log(log, "Đã yêu cầu dừng.");
}

namespace {

// The starter is done without a child: its error line, then the slot is
// empty again and the next request is taken.
void give_up(const JobSlots& job, const std::string& error) {
    append_log(job.log, "Lỗi: " + error);
    {
        std::lock_guard<std::mutex> lock(job.child->mutex);
        job.child->value.reset();
    }
    repaint(job.ui);
}

// Takes the phone's turn for job `number`: false when "Dừng" ended that job
// while it waited. From here on the job is the starter's until its child
// is recorded.
bool begin_spawning(const ChildSlot& child, std::uint64_t number) {
    std::lock_guard<std::mutex> lock(child->mutex);
    if (!child->value || child->value->job != number) return false;
    child->value->spawning = true;
    return true;
}

// The starter thread's body: waits for the phone (a watcher call in flight
// ends first), starts the child, and records it before the phone is free
// again.
void launch_job(const JobSlots& job, const ExecutableLookup& executable, std::uint64_t number,
                std::vector<std::string> args, std::optional<std::string> stdin_text) {
    std::unique_lock<std::mutex> phone(job.child->phone);
    if (!begin_spawning(job.child, number)) return;

    errno = 0;
    std::optional<std::string> exe = executable ? executable() : executable_path();
    if (!exe) return give_up(job, os_error_text(errno ? errno : ENOENT));

    Command cmd;
    cmd.program = std::move(*exe);
    cmd.args = std::move(args);
    cmd.env = {{"NO_COLOR", "1"}, {"PYTHONUNBUFFERED", "1"}};
    cmd.new_group = true;
    // When the window closes mid-job nobody reads the pipes any more; the
    // job (a flash half-way through a partition) must not die of that.
    cmd.keep_sigpipe_ignored = true;
    auto spawned = spawn_piped(cmd);
    if (!spawned) return give_up(job, "không chạy được: " + spawned.error());
    PipedChild pc = *spawned;

    // A few bytes at most: written here, before anyone reads the output. A
    // child that closed its input early only makes the write fail (the
    // window ignores SIGPIPE): what came of it is the child's to say, in its
    // output and its end line.
    if (stdin_text) (void)write_all(pc.in_fd, *stdin_text);
    close_fd(pc.in_fd);

    LogSlot log = job.log;
    UiContext ui = job.ui;
    auto refused = [&](const std::string& error, std::initializer_list<int> fds) {
        for (int fd : fds) ::close(fd);
        end_and_reap(pc.pid);
        give_up(job, error);
    };
    int out_fd = pc.out_fd, err_fd = pc.err_fd;
    if (auto r = start_detached([out_fd, log, ui] { read_child_output(out_fd, log, ui); }); !r) {
        refused(r.error(), {out_fd, err_fd});
        return;
    }
    if (auto r = start_detached([err_fd, log, ui] { read_child_output(err_fd, log, ui); }); !r) {
        // The first reader sees the end of its pipe once the child is gone.
        refused(r.error(), {err_fd});
        return;
    }

    ChildSlot child = job.child;
    {
        std::lock_guard<std::mutex> lock(child->mutex);
        // "Dừng" while it was being spawned: it stops the child now, as it
        // would have a moment later. The same lock as stop_child's, so no
        // press falls between the look and the record.
        bool stop = child->value && child->value->stop_requested;
        ChildRecord rec;
        rec.pid = pc.pid;
        rec.job = number;
        child->value = rec;
        if (stop) signal_group(pc.pid, SIGTERM);
    }
    phone.unlock();
    repaint(ui);

    if (auto r = start_detached([child, log, ui] { follow_child(child, log, ui); }); !r) {
        // Nobody would ever report or empty it: stop it here, reaped before
        // the slot says that no child runs.
        end_and_reap(pc.pid);
        give_up(job, r.error());
    }
}

}  // namespace

void start_job(const JobSlots& job, const ExecutableLookup& executable, std::vector<std::string> args,
               std::optional<std::string> stdin_text) {
    std::uint64_t number;
    {
        std::lock_guard<std::mutex> lock(job.child->mutex);
        if (job.child->value) return;
        ChildRecord starting;
        starting.starting = true;
        starting.job = number = ++job.child->jobs;
        job.child->value = starting;
    }
    append_log(job.log, "» velmo " + join(args, " "));
    // The phone may be busy with a watcher call for a while: the UI thread
    // does not wait for it.
    auto started = start_detached(
        [job, executable, number, args = std::move(args), stdin_text = std::move(stdin_text)] {
            launch_job(job, executable, number, args, stdin_text);
        });
    if (!started) give_up(job, started.error());
}

}  // namespace velmo::gui
