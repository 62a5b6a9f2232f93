// Frames painted in part against the same frames painted whole, in a real
// window under Mesa's software renderer: every pixel must agree, whatever
// moved, faded, changed its clip, came or went between two frames.
#include <memory>
#include <string>

#include "gl_window.h"
#include "gui/toolkit/presenter.h"
// Last: its X11 macros would break the headers above.
#include <GL/glx.h>

using namespace window_test;

namespace {

// Frame k of a picture that changes in every way a frame can.
void scene(int k) {
    const float f = static_cast<float>(k);
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    // A card with a soft rim; the strip on the right keeps the clear colour.
    bg->AddRectFilled(ImVec2(20, 20), ImVec2(500, 380), IM_COL32(255, 255, 255, 255), 18);
    for (int r = 1; r <= 6; ++r) {
        float d = static_cast<float>(r) * 1.5f;
        bg->AddRect(ImVec2(20 - d, 20 - d), ImVec2(500 + d, 380 + d), IM_COL32(0, 0, 0, 24 - 3 * r), 18 + d, 0, 1.5f);
    }
    // A disc that moves and fades.
    bg->AddCircleFilled(ImVec2(60 + 4 * f, 100 + static_cast<float>(k % 5) * 3.5f), 14,
                        IM_COL32(124, 77, 255, 80 + (k * 37) % 170));
    // A square that only changes its colour.
    bg->AddRectFilled(ImVec2(300, 50), ImVec2(340, 90), IM_COL32((k * 53) % 256, 120, 200, 255));
    // Words that change.
    std::string words = "frame " + std::to_string(k);
    bg->AddText(ImVec2(40, 300), IM_COL32(28, 28, 30, 255), words.c_str());
    // A curve that bends.
    bg->AddBezierCubic(ImVec2(40, 200), ImVec2(100, 200 + 4 * f), ImVec2(200, 260 - 3 * f), ImVec2(260, 210),
                       IM_COL32(52, 199, 89, 255), 4);
    // A clip that grows over a shape that stays.
    bg->PushClipRect(ImVec2(360, 150), ImVec2(361 + 3 * f, 260), true);
    bg->AddCircleFilled(ImVec2(420, 205), 50, IM_COL32(255, 149, 0, 255));
    bg->PopClipRect();
    // Specks over the clear colour, in more places than a frame repaints
    // apart.
    for (int i = 0; i < 12; ++i) {
        float x = static_cast<float>(560 + (i * 37 + k * 13) % 40), y = static_cast<float>(8 + i * 32 + (k % 3) * 5);
        bg->AddRectFilled(ImVec2(x, y), ImVec2(x + 3.5f, y + 3.5f), IM_COL32(255, 59, 48, 255));
    }
    // Now and then a ring of its own clip: the frame's set of commands changes.
    if (k % 7 == 3) {
        bg->PushClipRect(ImVec2(0, 0), ImVec2(200, 200), true);
        bg->AddCircle(ImVec2(120, 120), 40, IM_COL32(0, 0, 0, 255), 0, 3);
        bg->PopClipRect();
    }
    // A toolkit window that moves over the rest.
    ImGui::SetNextWindowPos(ImVec2(100 + 4 * f, 240));
    ImGui::SetNextWindowSize(ImVec2(160, 80));
    ImGui::Begin("moving", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Velmo Tool");
    ImGui::End();
}

class PresenterWindow : public GlWindow {
protected:
    void SetUp() override {
        open(false);
        presenter = std::make_unique<velmo::gui::Presenter>(window);
        dpy = XOpenDisplay(x.display().c_str());
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override {
        presenter.reset();
        if (dpy) XCloseDisplay(static_cast<Display*>(dpy));
        GlWindow::TearDown();
    }

    void present(int k) {
        begin_frame();
        scene(k);
        ImGui::Render();
        presenter->present(ImGui::GetDrawData());
    }
    // What the window shows once the server has taken all we sent.
    Image shown() {
        glFinish();
        XSync(glXGetCurrentDisplay(), False);
        return screenshot_of(dpy, find_window(dpy, kTitle));
    }

    std::unique_ptr<velmo::gui::Presenter> presenter;
    void* dpy = nullptr;
};

}  // namespace

TEST_F(PresenterWindow, FramesPaintedInPartShowWhatWholeFramesShow) {
    // Mesa's software renderer is where frames are painted in part.
    ASSERT_TRUE(presenter->partial());
    present(0);
    ASSERT_TRUE(wait_for([&] { return shown().width == kWidth; }));
    Image first = shown();

    int in_part = 0;
    for (int k = 1; k <= 44; ++k) {
        present(k);
        EXPECT_GT(presenter->painted(), 0) << "frame " << k;
        if (presenter->painted() < kWidth * kHeight) ++in_part;
        if (k % 11 != 0) continue;
        // The same frame again paints nothing and shows the same.
        Image part = shown();
        present(k);
        EXPECT_EQ(presenter->painted(), 0) << "frame " << k << " again";
        EXPECT_TRUE(compare(shown(), part, {}, 0, 0.0).same) << "frame " << k << " again";
        // The same frame painted whole.
        presenter->invalidate();
        present(k);
        Image whole = shown();
        Comparison c = compare(part, whole, {}, 0, 0.0);
        EXPECT_TRUE(c.same) << "frame " << k << ": " << c.detail;
        if (!c.same) {
            part.save_png(shots_dir() + "/presenter-part-" + std::to_string(k) + ".png");
            whole.save_png(shots_dir() + "/presenter-whole-" + std::to_string(k) + ".png");
        }
        EXPECT_FALSE(compare(whole, first, {}, 0, 0.0).same) << "frame " << k << " shows what frame 0 showed";
    }
    // Most frames repainted around what changed; those where the ring came
    // or went had other commands and were painted whole, and so were a few
    // where the changes together reached over most of the window.
    EXPECT_GE(in_part, 22);
}
