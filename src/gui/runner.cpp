/*
 * Records a job's command line in the shared log and checks for a running child, each under its
 * slot's mutex; the log card is an empty box of the asked height.
 */
#include "gui/runner.h"

#include "gui/widgets.h"
#include "platform/text.h"

// Placeholder bodies; the runner comes next.

namespace velmo::gui {

// The selected device and data folder go after the caller's arguments.
void run_tool(ToolApp& app, std::vector<std::string> args, std::optional<std::string>) {
    if (is_running(app.child)) return;
    args.push_back("--device");
    args.push_back(app.selected_device().id);
    args.push_back("--dir");
    args.push_back(app.data_dir);
    append_log(app.log, "» velmo " + join(args, " "));
}

void append_log(const LogSlot& log, const std::string& line) {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->value += line;
    log->value += '\n';
}

bool is_running(const ChildSlot& child) {
    std::lock_guard<std::mutex> lock(child->mutex);
    return child->value.has_value();
}

void log_panel(ToolApp&, float min_height) { ImGui::Dummy(ImVec2(avail_width(), at_least_1(min_height))); }

}  // namespace velmo::gui
