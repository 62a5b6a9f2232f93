#pragma once
// What the window's loop has still to do, for the window tests: they take a
// screenshot as the reference's picture only once nothing is pending. The
// file named by VELMO_TEST_LOOP_FILE gets one line, replaced whole around
// each frame's swap:
//
//   frame 12 shown 1 settle 0 asked 0 deadline 0 pictures 0
//
// `shown` 0 while frame 12 goes to the screen (a screenshot may still show
// frame 11), 1 once it is there; `settle` the frames the loop will draw
// without being asked again; `asked` whether input or a repaint request
// came in since the frame began; `deadline` whether a widget asked for a
// frame at a later time (an animation); `pictures` those asked for that are
// not on a texture yet. Without the variable nothing is written.
#include <cstddef>
#include <string>

namespace velmo::gui {

class LoopReport {
public:
    LoopReport();
    bool on() const { return !path_.empty(); }
    void before_swap();
    void after_swap(int settle, bool asked, bool deadline, std::size_t pictures);

private:
    void write(bool shown, int settle, bool asked, bool deadline, std::size_t pictures);
    std::string path_;
    long frame_ = 0;
};

}  // namespace velmo::gui
