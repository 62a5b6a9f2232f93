#pragma once
// A window of the test's own process on a private X server, with an OpenGL
// context under Mesa's software renderer and a toolkit context drawing into
// it: for what only a real renderer shows, such as pixels.
#include <cstdlib>
#include <memory>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/toolkit/toolkit.h"
#include "window_driver.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace window_test {

class GlWindow : public ::testing::Test {
protected:
    static constexpr int kWidth = 640, kHeight = 400;
    static constexpr const char* kTitle = "Velmo test window";

    // `velmo_fonts`: the window's own fonts (and shadow corners) instead of
    // the toolkit's default font.
    void open(bool velmo_fonts) {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's driver holds a few allocations of its context in its own
        // globals, which the leak check no longer sees once the driver is
        // unloaded: its, not ours to answer for. Ours are checked in the
        // window's own process by the other window tests.
        __lsan_disable();
        lsan_off_ = true;
#endif
        ASSERT_TRUE(x.ok());
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        ASSERT_TRUE(glfwInit());
        glfw_ = true;
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
        window = glfwCreateWindow(kWidth, kHeight, kTitle, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        glfwMakeContextCurrent(window);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 60.0f;
        if (velmo_fonts) velmo::gui::setup_toolkit(kit, 1.0f);
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));
    }
    void TearDown() override {
        if (ImGui::GetCurrentContext()) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui::DestroyContext();
        }
        if (window) glfwDestroyWindow(window);
        if (glfw_) glfwTerminate();
#if defined(__SANITIZE_ADDRESS__)
        if (lsan_off_) __lsan_enable();
#endif
    }

    void begin_frame() {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
    }
    // The back buffer after painting the frame whole over the clear colour,
    // rows from the top.
    Image paint_whole() {
        ImGui::Render();
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.949f, 0.949f, 0.969f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        return read_pixels(kWidth, kHeight);
    }
    // The bound framebuffer's w x h pixels from its corner, rows from the top.
    static Image read_pixels(int w, int h) {
        Image img;
        img.width = w;
        img.height = h;
        std::vector<unsigned char> up(static_cast<size_t>(w) * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
        img.rgba.resize(up.size());
        for (int y = 0; y < h; ++y)
            std::copy_n(up.data() + static_cast<size_t>(h - 1 - y) * w * 4, static_cast<size_t>(w) * 4,
                        img.rgba.data() + static_cast<size_t>(y) * w * 4);
        return img;
    }

    XServer x;
    GLFWwindow* window = nullptr;
    velmo::gui::Toolkit kit;

private:
    bool glfw_ = false;
    bool lsan_off_ = false;
};

}  // namespace window_test
