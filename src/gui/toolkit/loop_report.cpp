#include "gui/toolkit/loop_report.h"

#include <cstdio>
#include <cstdlib>

namespace velmo::gui {

LoopReport::LoopReport() {
    if (const char* p = std::getenv("VELMO_TEST_LOOP_FILE"); p && *p) {
        path_ = p;
        temporary_ = path_ + ".new";
    }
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
    // Through a rename, so a reader never sees half a line.
    FILE* f = std::fopen(temporary_.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "frame %ld shown %d settle %d asked %d deadline %d pictures %zu\n", frame_, shown ? 1 : 0, settle,
                 asked ? 1 : 0, deadline ? 1 : 0, pictures);
    if (std::fclose(f) == 0) std::rename(temporary_.c_str(), path_.c_str());
}

}  // namespace velmo::gui
