#pragma once
// Every device action of the window runs our own command line as a child
// whose output streams into the log; and the log card that shows it.
//
// One child at a time. Its record lives in the child slot, its output in
// the log slot; two reader threads (standard output, standard error) and a
// waiter thread follow it, all detached. Lock order: the child slot before
// the log, never the other way round.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app.h"

namespace velmo::gui {

// Starts `args` (then "--device", the selected id, "--dir", the data
// folder) as the one child; silently refused while a child runs.
void run_tool(ToolApp& app, std::vector<std::string> args, std::optional<std::string> stdin_text);
void append_log(const LogSlot& log, const std::string& line);
bool is_running(const ChildSlot& child);

// How a child ended, from the raw status word of the system's wait:
// "exit status: 3", "signal: 15 (SIGTERM)", "signal: 40" for a signal
// without a conventional name, with " (core dumped)" when the system says so.
std::string exit_status_text(int wait_status);
// "✓ Xong" for exit status 0, else "✗ Kết thúc lỗi ({})".
std::string end_line(int wait_status);

// A reader thread's body: the pipe's lines into the log, one lock per line,
// until end of input or a read error; then the pipe is closed.
void read_child_output(int fd, LogSlot log, UiContext ui);
// The waiter thread's body: every 200 ms, whether the child has ended; then
// the end line, and the slot is emptied.
void wait_child(ChildSlot child, LogSlot log, UiContext ui);
// One look of the waiter: answers whether it is done (the child ended and
// was reported, or the slot is empty).
bool poll_child(const ChildSlot& child, const LogSlot& log, const UiContext& ui);
// "Dừng": the terminate signal to the running child's whole process group,
// then "Đã yêu cầu dừng."; nothing when no child runs.
void stop_child(const ChildSlot& child, const LogSlot& log);

// The log card's content, at least `min_height` tall.
void log_panel(ToolApp& app, float min_height);
// Its pieces: the title row, the tool buttons, and the text itself.
void log_header(ToolApp& app);
void log_tools(ToolApp& app);
void log_text(const std::string& text);

}  // namespace velmo::gui
