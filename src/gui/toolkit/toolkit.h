#pragma once
// What the window adds to the toolkit's context: the baked fonts, the
// picture loader and the repaint handle. It hangs off the context's user
// data, so every widget reaches it the way it reaches the context itself.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/jobs/repaint.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/palette.h"
#include "gui/toolkit/pictures.h"

namespace velmo::gui {

// What a frame drew, for tests: every text and clickable area, in order.
struct DrawnItem {
    std::string text;
    ImVec2 min, max;
    Rgba colour;
    bool clickable = false;
    bool enabled = true;
};

struct Toolkit {
    FontSet fonts;
    std::unique_ptr<PictureLoader> pictures;
    UiContext ui;
    // Opens a web address with the system's opener, off the frame.
    std::function<void(const std::string&)> open_link;
    // Tests turn this on to see what each frame drew.
    bool record = false;
    std::vector<DrawnItem> drawn;
};

// Notes a drawn text or clickable area while recording.
void note_drawn(const std::string& text, ImVec2 min, ImVec2 max, Rgba colour, bool clickable = false,
                bool enabled = true);

// The Toolkit of the current toolkit context.
Toolkit& toolkit();
ImFont* font(Face face, float size);

// For a fresh toolkit context: hang `kit` on it, bake the fonts at `scale`,
// apply the theme, keep the toolkit's state off the disk, and stop the caret
// from blinking (a blinking caret would draw frames while idle).
void setup_toolkit(Toolkit& kit, float scale);
// The same, for a context made over an atlas that `kit.fonts` already built.
void setup_toolkit_prebuilt(Toolkit& kit);
void apply_style(float scale);

}  // namespace velmo::gui
