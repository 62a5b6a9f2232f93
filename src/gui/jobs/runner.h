#pragma once
// Every device action of the window runs our own command line as a child
// whose output streams into the log.
//
// One child at a time. Its record lives in the child slot, its output in
// the log slot; a starter thread starts it once the phone is free, two
// reader threads (standard output, standard error) and a waiter thread
// follow it, all detached. Lock order: the phone, then the child slot, then
// the log, never the other way round.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/jobs/repaint.h"
#include "gui/jobs/slots.h"
#include "platform/process.h"

namespace velmo::gui {

// What a job reports to: the one child, the log, and the window's repaint.
struct JobSlots {
    ChildSlot child;
    LogSlot log;
    UiContext ui;
};

// The program started as the child; empty means our own executable.
using ExecutableLookup = std::function<std::optional<std::string>()>;

// Starts our command line with `args` as the one child, after the job line
// "» velmo ..."; silently refused while a child runs. `stdin_text` is the
// child's whole input (none: its input is closed at once). Returns at once:
// the slot holds a starting record, and a starter thread spawns the child
// when no watcher call is in flight (or logs why it could not).
void start_job(const JobSlots& job, const ExecutableLookup& executable, std::vector<std::string> args,
               std::optional<std::string> stdin_text);
// The log slot's own: one line appended (invalid UTF-8 as U+FFFD, a text
// of several lines as that many), all emptied, the whole text, the count of
// lines, copies of lines [from, to), and what the job summary reads.
void append_log(const LogSlot& log, std::string_view line);
void clear_log(const LogSlot& log);
std::string whole_log(const LogSlot& log);
std::size_t log_lines(const LogSlot& log);
std::vector<std::string> log_lines(const LogSlot& log, std::size_t from, std::size_t to);
std::string job_excerpt(const LogSlot& log);
bool is_running(const ChildSlot& child);

// "✓ Xong" for exit status 0, else "✗ Kết thúc lỗi ({})" with how it ended
// (ExitStatus::text: "exit status: 3", "signal: 15 (SIGTERM)", ...).
std::string end_line(const ExitStatus& end);

// A reader thread's body: the pipe's lines into the log, one lock per line,
// until end of input or a read error; then the pipe is closed.
void read_child_output(int fd, LogSlot log, UiContext ui);
// The waiter thread's body: every 200 ms, whether the child has ended; then
// the end line, and the slot is emptied.
void follow_child(ChildSlot child, LogSlot log, UiContext ui);
// One look of the waiter: answers whether it is done (the child ended and
// was reported, or the slot is empty).
bool poll_child(const ChildSlot& child, const LogSlot& log, const UiContext& ui);
// "Dừng": the terminate signal to the running child's whole process group,
// then "Đã yêu cầu dừng."; nothing when no child runs. A job still waiting
// for the phone is never started: it ends at once with the stopped child's
// end line. One being spawned gets the signal as soon as it is recorded.
void stop_child(const ChildSlot& child, const LogSlot& log);

}  // namespace velmo::gui
