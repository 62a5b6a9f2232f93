#pragma once
// Some layouts take more frames than the loop's few settling ones: a window
// that shows a frame after it opens, a scroll bar sized from the content of
// the frame before, text wrapped to a width that a scroll bar then narrows.
// On a busy machine an animation that would have drawn those frames ends in
// one or two, and the window would stop on a half-settled picture until the
// next input. So the loop does not go idle on a frame that differs from the
// one before it (a few more frames at most).
#include <cstdint>
#include <optional>

struct ImDrawData;

namespace velmo::gui {

class SettleCheck {
public:
    // After each frame, given the settling frames still to draw and whether
    // an animation asked for a later one: the settling frames to draw.
    int after_frame(int settle, bool deadline, const ImDrawData* drawn);

private:
    std::optional<std::uint64_t> last_;  // the frame before, when it was compared
    int extra_ = 0;
};

// A digest of what a frame draws: vertices, indices, clip rectangles and
// textures of every command list.
std::uint64_t draw_digest(const ImDrawData* drawn);

}  // namespace velmo::gui
