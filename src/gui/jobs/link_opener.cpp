#include "gui/jobs/link_opener.h"

#include <thread>

#include "platform/process.h"

namespace velmo::gui {

void open_link(const std::string& url) {
    // Through the runner, so the browser gets the default signals (the window
    // itself ignores SIGPIPE) and none of our descriptors.
    Command cmd;
    cmd.program = link_opener_program();
    cmd.args = {url};
    auto pid = spawn_without_streams(cmd);
    if (!pid) return;
    // Reaped by its own id, never by waiting for any child, so the runner's
    // children keep their statuses.
    try {
        std::thread([pid = *pid] { wait_child(pid); }).detach();
    } catch (...) {
    }
}

}  // namespace velmo::gui
