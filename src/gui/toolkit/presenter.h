#pragma once
// Puts each frame on the screen. A graphics card paints a whole frame for
// next to nothing, so there every frame is painted whole and swapped in. A
// software renderer pays for every pixel: there the picture stays in the
// back buffer, which is never swapped, each frame repaints only the
// rectangles where it differs from the last (see damage.h), and only those
// are copied to the window. Such a back buffer takes the window's size only
// on a swap, so a frame of a new size is swapped in whole, and partial
// copies resume on the buffer that follows.
#include <functional>
#include <memory>

#include <imgui.h>

#include "gui/toolkit/damage.h"
#include "gui/toolkit/palette.h"

struct GLFWwindow;

namespace velmo::gui {

// What the window is cleared to before a frame: the panels' fill.
inline constexpr Rgba kClearColour = PANEL_FILL;

class Presenter {
public:
    // With the window's OpenGL context current.
    explicit Presenter(GLFWwindow* window);
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // Paints `data` (after ImGui::Render) over the clear colour and shows it.
    void present(ImDrawData* data);
    // Paint and show the next frame whole: textures may have changed under
    // names in use, or the window lost what it showed.
    void invalidate() { whole_ = true; }
    // Whether frames are painted in part.
    bool partial() const { return static_cast<bool>(show_rect_); }
    // The pixels the last frame painted: all of them for a whole frame.
    long painted() const { return painted_; }

private:
    void paint_rects(ImDrawData* data, const std::vector<PixelRect>& rects);

    // Swaps in a frame painted whole; first lets the back buffer take the
    // window's new size.
    void present_resized(ImDrawData* data, int width, int height);

    GLFWwindow* window_;
    // Copies a rectangle of the back buffer to the window (rows from the
    // top, framebuffer height); empty where frames are swapped in whole.
    std::function<void(const PixelRect&, int)> show_rect_;
    DamageTracker damage_;
    std::unique_ptr<ImDrawList> clear_list_;
    bool whole_ = true;
    long painted_ = 0;
    // The size of the frame last swapped in, which the back buffer has
    // since taken; 0 before the first frame.
    int buffer_width_ = 0, buffer_height_ = 0;
    // X errors seen when the last frame went out: a new one may have been
    // a copy the buffer could not hold.
    unsigned long x_errors_ = 0;
};

}  // namespace velmo::gui
