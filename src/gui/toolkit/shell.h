#pragma once
// The window: the toolkit over GLFW and OpenGL, and the loop that draws a
// frame only when something asked for one.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/jobs/repaint.h"
#include "platform/result.h"

namespace velmo::gui {

// The smallest the window can be made: the pages are laid out for at least
// this much (four device cards across, the details window whole).
inline constexpr int kSmallestWidth = 1000;
inline constexpr int kSmallestHeight = 640;

struct GuiOptions {
    // The window icon's PNG bytes; the carried logo when absent.
    std::optional<std::string_view> logo;
    // Where the baked fonts are kept between starts; none: baked every time.
    std::optional<std::string> font_cache;
    // Work the window needs before it opens, done beside the window system's
    // start; its failure is run_window's, and no window opens.
    std::function<Result<void>()> before_opening;
};

// Builds one frame's content; made beside the toolkit's start (it must not
// touch the toolkit or the window), with the handle that asks for frames.
using MakeFrame = std::function<std::function<void()>(const UiContext& ui)>;

// Opens "Velmo Tool" and draws `make_frame`'s frames until the window is
// closed. Then it does not return: it lets the frame's maker go (and with it
// what that holds, the app and its device watcher), stops the picture
// loader, closes the window and ends the process with status 0. Returns
// only the failure text ("Logo hỏng: {}" or the window system's own) when
// no window could be had.
Result<void> run_window(const GuiOptions& options, const MakeFrame& make_frame);

}  // namespace velmo::gui
