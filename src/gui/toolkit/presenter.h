#pragma once
// Puts each frame on the screen. A graphics card paints a whole frame for
// next to nothing, so there every frame is painted whole and swapped in. A
// software renderer pays for every pixel: there the picture stays in the
// back buffer, which is never swapped, each frame repaints only the
// rectangles where it differs from the last (see damage.h), and only those
// are copied to the window. Such a back buffer takes the window's size only
// on a swap, so a frame of a new size is swapped in whole, and partial
// copies resume on the buffer that follows.
//
// What a frame's commands do not show is the presenter's to know, not each
// producer's to remember: a frame with a callback is painted whole (the
// damage tracker sees to it), and so is one after a texture it drew was
// replaced, which the textures made through `watch` and `texture_changed`
// tell it.
#include <functional>
#include <memory>

#include <imgui.h>

#include "gui/toolkit/damage.h"
#include "gui/toolkit/pictures.h"

struct GLFWwindow;

namespace velmo::gui {

class Presenter {
public:
    // With the window's OpenGL context current.
    explicit Presenter(GLFWwindow* window);
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // Paints `data` (after ImGui::Render) over the clear colour and shows it.
    void present(ImDrawData* data);
    // Paint and show the next frame whole: the window lost what it showed.
    void invalidate() { damage_->forget(); }
    // `maker`, telling the presenter of every texture it makes or frees: a
    // name the last frame drew that comes to hold another picture paints
    // the next frame whole. May outlive the presenter.
    TextureMaker watch(TextureMaker maker) const;
    // The same for a texture made elsewhere (the toolkit's font atlas).
    void texture_changed(ImTextureID id) { damage_->texture_changed(id); }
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
    // Shared with the makers from `watch`.
    std::shared_ptr<DamageTracker> damage_ = std::make_shared<DamageTracker>();
    std::unique_ptr<ImDrawList> clear_list_;
    long painted_ = 0;
    // The size of the frame last swapped in, which the back buffer has
    // since taken; 0 before the first frame.
    int buffer_width_ = 0, buffer_height_ = 0;
    // X errors seen when the last frame went out: a new one may have been
    // a copy the buffer could not hold.
    unsigned long x_errors_ = 0;
};

}  // namespace velmo::gui
