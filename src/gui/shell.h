#pragma once
// The window face: opens "Velmo Tool" and runs it until it is closed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/device.h"

namespace velmo::gui {

struct GuiOptions {
    // The window icon's PNG bytes; the carried logo when absent.
    std::optional<std::string_view> logo;
};

// Returns when the window has been closed, or the failure text ("Logo hỏng:
// {}" or the window system's own) when no window could be had.
Result<void> run_gui(std::vector<Device> devices, const std::string& data_dir, const GuiOptions& options = {});

// Opens a web address with the system's opener: one argument, no shell, no
// standard streams, reaped off the frame; a missing opener is silent.
void open_link(const std::string& url);

}  // namespace velmo::gui
