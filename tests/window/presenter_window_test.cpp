// Frames painted in part against the same frames painted whole, in a real
// window under Mesa's software renderer: every pixel must agree, whatever
// moved, faded, changed its clip, came or went between two frames, and
// whatever size the window was given meanwhile. An X error is logged, not
// the end of the process, and the frame after it is painted whole; so is a
// frame with a callback, and one after a texture it drew was replaced.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gl_window.h"
#include "gui/toolkit/presenter.h"
#include "gui/toolkit/window_host.h"
// Last: their X11 macros would break the headers above.
#include <GL/glext.h>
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
    // A rim along the display's edges: a picture of another size, or one
    // that lands off its place, shows in it.
    ImVec2 size = ImGui::GetIO().DisplaySize;
    bg->AddRect(ImVec2(2, 2), ImVec2(size.x - 2, size.y - 2), IM_COL32(0, 122, 255, 255), 0, 0, 3);
    bg->AddRectFilled(ImVec2(size.x - 40, size.y - 30), ImVec2(size.x - 10 - static_cast<float>(k % 4), size.y - 10),
                      IM_COL32(88, 86, 214, 255));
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

    // The window's size as the toolkit's back-end would take it.
    std::pair<int, int> size() const {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        return {w, h};
    }
    void build(int k) {
        auto [w, h] = size();
        ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
        begin_frame();
        scene(k);
        ImGui::Render();
    }
    void present(int k) {
        build(k);
        presenter->present(ImGui::GetDrawData());
    }
    // Frame k and then `extra`'s drawing above it.
    void build_with(int k, const std::function<void()>& extra) {
        auto [w, h] = size();
        ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
        begin_frame();
        scene(k);
        extra();
        ImGui::Render();
    }
    // Frame k painted whole over the clear colour into a picture of the
    // window's size that no window system stands behind.
    Image offscreen(int k) {
        auto [w, h] = size();
        auto get = [](const char* name) { return glfwGetProcAddress(name); };
        auto gen_fb = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(get("glGenFramebuffers"));
        auto bind_fb = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(get("glBindFramebuffer"));
        auto attach = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(get("glFramebufferTexture2D"));
        auto delete_fb = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(get("glDeleteFramebuffers"));
        GLuint tex = 0, fb = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gen_fb(1, &fb);
        bind_fb(GL_FRAMEBUFFER, fb);
        attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        if (extra_) build_with(k, extra_);
        else build(k);
        glViewport(0, 0, w, h);
        ImVec4 c = velmo::gui::to_toolkit_vec(velmo::gui::kClearColour);
        glClearColor(c.x, c.y, c.z, c.w);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        Image img = read_pixels(w, h);
        bind_fb(GL_FRAMEBUFFER, 0);
        delete_fb(1, &fb);
        glDeleteTextures(1, &tex);
        return img;
    }
    // Resizes the window as a window manager or a dragged edge would.
    void resize(int w, int h) {
        glfwSetWindowSize(window, w, h);
        ASSERT_TRUE(wait_for([&] {
            glfwPollEvents();
            return size() == std::pair<int, int>(w, h);
        }));
    }
    // What the window shows once the server has taken all we sent.
    Image shown() {
        glFinish();
        XSync(glXGetCurrentDisplay(), False);
        return screenshot_of(dpy, find_window(dpy, kTitle));
    }

    std::unique_ptr<velmo::gui::Presenter> presenter;
    void* dpy = nullptr;
    // Drawn over every frame `offscreen` paints, when set.
    std::function<void()> extra_;
};

// A texture of one colour, 8 x 8.
ImTextureID solid_texture(const velmo::gui::TextureMaker& maker, unsigned char r, unsigned char g, unsigned char b) {
    velmo::gui::Decoded image;
    image.width = image.height = 8;
    for (int i = 0; i < 64; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, 255});
    return maker.create(image);
}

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

TEST_F(PresenterWindow, AResizedWindowShowsWhatAWholeFrameOfItsSizeShows) {
    ASSERT_TRUE(presenter->partial());
    const unsigned long errors = velmo::gui::x_errors_logged();
    present(0);
    ASSERT_TRUE(wait_for([&] { return shown().width == kWidth; }));
    // Larger, much larger, smaller than at the start, and back.
    const std::pair<int, int> sizes[] = {{kWidth + 61, kHeight + 40}, {1500, 950}, {500, 300}, {kWidth, kHeight}};
    int k = 1;
    // Frames without the ring, which would make a frame of its own whole.
    auto next = [&k] {
        if (++k % 7 == 3) ++k;
        return k;
    };
    for (auto [w, h] : sizes) {
        resize(w, h);
        // The frame of the new size, whole, then frames painted in part on
        // the buffer that took that size.
        present(next());
        EXPECT_EQ(presenter->painted(), static_cast<long>(w) * h) << w << "x" << h;
        int in_part = 0;
        for (int i = 0; i < 3; ++i) {
            present(next());
            in_part += presenter->painted() < static_cast<long>(w) * h;
        }
        // (In a small window a frame's changes may reach over half of it.)
        EXPECT_GE(in_part, 2) << w << "x" << h;
        Image part = shown();
        Image whole = offscreen(k);
        Comparison c = compare(part, whole);
        EXPECT_TRUE(c.same) << w << "x" << h << ": " << c.detail;
        if (!c.same) {
            std::string name = std::to_string(w) + "x" + std::to_string(h);
            part.save_png(shots_dir() + "/presenter-resized-" + name + ".png");
            whole.save_png(shots_dir() + "/presenter-whole-" + name + ".png");
        }
    }
    EXPECT_EQ(velmo::gui::x_errors_logged(), errors);
}

TEST_F(PresenterWindow, AnXErrorIsLoggedAndTheNextFrameIsPaintedWhole) {
    ASSERT_TRUE(presenter->partial());
    present(0);
    present(1);
    ASSERT_LT(presenter->painted(), kWidth * kHeight);
    // GLFW puts Xlib's fatal default back around some of its own calls; the
    // presenter puts its handler back before each frame.
    XSetErrorHandler(nullptr);
    present(2);
    const unsigned long errors = velmo::gui::x_errors_logged();
    ::testing::internal::CaptureStderr();
    // No client made this window: the server answers BadWindow.
    XMapWindow(static_cast<Display*>(dpy), 0x3FFFFFFF);
    XSync(static_cast<Display*>(dpy), False);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("BadWindow"), std::string::npos) << err;
    EXPECT_EQ(velmo::gui::x_errors_logged(), errors + 1);

    // Frames 4 and 5 share their commands with frame 2 (the ring of frame
    // 3 is not in them): only the error makes frame 4 whole.
    present(4);
    EXPECT_EQ(presenter->painted(), kWidth * kHeight);
    Comparison c = compare(shown(), offscreen(4));
    EXPECT_TRUE(c.same) << c.detail;
    present(5);
    EXPECT_LT(presenter->painted(), kWidth * kHeight);
    c = compare(shown(), offscreen(5));
    EXPECT_TRUE(c.same) << c.detail;
}

TEST_F(PresenterWindow, AFrameWithACallbackIsPaintedWhole) {
    ASSERT_TRUE(presenter->partial());
    // A callback that clears a square to a colour its command does not
    // show: the same frame again paints another colour.
    static unsigned char red = 0;
    extra_ = [] {
        ImGui::GetBackgroundDrawList()->AddCallback(
            [](const ImDrawList*, const ImDrawCmd*) {
                glScissor(420, kHeight - 140, 60, 60);
                glClearColor(static_cast<float>(red) / 255.0f, 0.5f, 0.2f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
            },
            nullptr);
        ImGui::GetBackgroundDrawList()->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    };
    present(0);
    ASSERT_TRUE(wait_for([&] { return shown().width == kWidth; }));
    for (int k = 1; k <= 4; ++k) {
        red = static_cast<unsigned char>(60 * k);
        build_with(1, extra_);
        presenter->present(ImGui::GetDrawData());
        EXPECT_EQ(presenter->painted(), kWidth * kHeight) << "frame " << k;
        Comparison c = compare(shown(), offscreen(1));
        EXPECT_TRUE(c.same) << "frame " << k << ": " << c.detail;
    }
}

TEST_F(PresenterWindow, ATextureReplacedUnderItsNameIsPaintedWhole) {
    ASSERT_TRUE(presenter->partial());
    // Made and freed as the picture loader does, through the presenter, by
    // a renderer that hands a freed name to the next texture made (as
    // drivers may; this one would not so soon).
    static std::vector<GLuint> freed;
    velmo::gui::TextureMaker maker = presenter->watch(velmo::gui::TextureMaker{
        [](const velmo::gui::Decoded& image) {
            GLuint tex = 0;
            if (freed.empty()) {
                glGenTextures(1, &tex);
            } else {
                tex = freed.back();
                freed.pop_back();
            }
            glBindTexture(GL_TEXTURE_2D, tex);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         image.rgba.data());
            return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex));
        },
        [](ImTextureID id) { freed.push_back(static_cast<GLuint>(reinterpret_cast<intptr_t>(id))); }});
    ImTextureID photo = solid_texture(maker, 255, 0, 0);
    extra_ = [&photo] { ImGui::GetBackgroundDrawList()->AddImage(photo, ImVec2(420, 150), ImVec2(484, 236)); };
    build_with(1, extra_);
    presenter->present(ImGui::GetDrawData());
    ASSERT_TRUE(wait_for([&] { return shown().width == kWidth; }));
    build_with(1, extra_);
    presenter->present(ImGui::GetDrawData());
    EXPECT_EQ(presenter->painted(), 0);

    // A larger load of the same picture: the old texture goes first and
    // the new one takes its name.
    const ImTextureID was = photo;
    maker.destroy(photo);
    photo = solid_texture(maker, 0, 0, 255);
    ASSERT_EQ(photo, was);
    build_with(1, extra_);
    presenter->present(ImGui::GetDrawData());
    EXPECT_EQ(presenter->painted(), kWidth * kHeight);
    Comparison c = compare(shown(), offscreen(1));
    EXPECT_TRUE(c.same) << c.detail;
    // And the frames after it paint in part again.
    build_with(1, extra_);
    presenter->present(ImGui::GetDrawData());
    EXPECT_EQ(presenter->painted(), 0);
    maker.destroy(photo);
    glDeleteTextures(static_cast<GLsizei>(freed.size()), freed.data());
    freed.clear();
}
