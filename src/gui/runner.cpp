#include "gui/runner.h"

#include "gui/widgets.h"

// Placeholder bodies; the runner comes next.

namespace velmo::gui {

void run_tool(ToolApp&, std::vector<std::string>, std::optional<std::string>) {}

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
