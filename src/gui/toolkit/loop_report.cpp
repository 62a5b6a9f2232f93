#include "gui/toolkit/loop_report.h"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/fs.h"

namespace velmo::gui {

LoopReport::LoopReport() {
    if (const char* p = std::getenv("VELMO_TEST_LOOP_FILE"); p && *p) path_ = p;
}

void LoopReport::before_swap() {
    if (!on()) return;
    ++frame_;
    write(false, 0, false, false, 0);
}

void LoopReport::after_swap(int settle, bool asked, bool deadline, std::size_t pictures) {
    if (on()) write(true, settle, asked, deadline, pictures);
}

void LoopReport::write(bool shown, int settle, bool asked, bool deadline, std::size_t pictures) {
    // Replaced whole, so a reader never sees half a line; twice a frame and
    // read only while the window runs, so not waited on to reach the disk.
    (void)replace_file(path_,
                       fmt::format("frame {} shown {} settle {} asked {} deadline {} pictures {}\n", frame_,
                                   shown ? 1 : 0, settle, asked ? 1 : 0, deadline ? 1 : 0, pictures),
                       Flush::Skip);
}

}  // namespace velmo::gui
