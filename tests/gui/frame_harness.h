#pragma once
// Runs the window's `update` without a window or renderer: a toolkit
// context with the real fonts, input fed in by the test, and a record of
// every text and clickable area each frame drew.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/pages/app.h"
#include "gui/toolkit/toolkit.h"

namespace velmo::gui::harness {

class FrameHarness {
public:
    explicit FrameHarness(ImVec2 display = ImVec2(1280, 800));
    ~FrameHarness();
    FrameHarness(const FrameHarness&) = delete;
    FrameHarness& operator=(const FrameHarness&) = delete;

    // An application over `devices` (the carried catalogue when empty) and
    // `data_dir`, with no background workers.
    std::unique_ptr<ToolApp> make_app(std::vector<Device> devices, const std::string& data_dir);

    // One frame of `update`, `dt` seconds after the last.
    void frame(ToolApp& app, float dt = 1.0f / 60.0f);
    void frames(ToolApp& app, int n);

    // Input, applied from the next frame on.
    void move_mouse(ImVec2 at);
    // Press, then release, a frame each, at `at`; then a settling frame.
    void click(ToolApp& app, ImVec2 at);
    // Clicks the centre of the first clickable item drawn with this text.
    bool click_text(ToolApp& app, const std::string& text);
    // With `ctrl`, the key is pressed while Control is held (Ctrl+Z and the like).
    void press_key(ToolApp& app, ImGuiKey key, bool ctrl = false);
    void type_text(ToolApp& app, const std::string& utf8);

    // What the last frame drew.
    const std::vector<DrawnItem>& drawn() const { return kit_.drawn; }
    std::optional<DrawnItem> find(const std::string& text) const;
    bool shows(const std::string& text) const { return find(text).has_value(); }
    // Every text of the last frame that contains `part`.
    std::vector<std::string> texts_containing(const std::string& part) const;

    // When set, frames draw this instead of the whole window (a piece of
    // the window inside a window of the test's own).
    std::function<void(ToolApp&)> view;

    Toolkit& kit() { return kit_; }
    double time() const;

private:
    Toolkit kit_;
    ImGuiContext* ctx_ = nullptr;
    int next_texture_ = 1;
};

}  // namespace velmo::gui::harness
