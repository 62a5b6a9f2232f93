// The yardstick for a window that animates while it waits: GLFW and Dear
// ImGui, the same 1280 x 800 window, one text and four dots running along a
// line, and a frame asked for 16 ms after the dots were placed, as velmo's
// waiting page asks for its cable's dots. It runs until it is closed or
// killed; with BARE_FRAME_FILE it writes its frame count there, and with
// BARE_EXIT_AFTER_FRAMES it ends after that many frames (for a profile).
#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

int main() {
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* w = glfwCreateWindow(1280, 800, "Bare animating", nullptr, nullptr);
    if (!w) return 1;
    glfwMakeContextCurrent(w);
    glfwSwapInterval(1);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(w, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    const char* frame_file = std::getenv("BARE_FRAME_FILE");
    const char* exit_after = std::getenv("BARE_EXIT_AFTER_FRAMES");
    long exit_after_frames = exit_after ? std::atol(exit_after) : 0;

    using Clock = std::chrono::steady_clock;
    long frames = 0;
    Clock::time_point due = Clock::now();
    while (!glfwWindowShouldClose(w)) {
        double wait = std::chrono::duration<double>(due - Clock::now()).count();
        if (wait > 0)
            glfwWaitEventsTimeout(wait);
        else
            glfwPollEvents();
        if (Clock::now() < due) continue;

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::Begin("bare");
        ImGui::TextUnformatted("Velmo Tool");
        ImGui::End();
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        float t = static_cast<float>(ImGui::GetTime());
        for (int i = 0; i < 4; ++i) {
            float x = 0.45f * t + static_cast<float>(i) / 4.0f;
            float u = x - std::floor(x);
            list->AddCircleFilled(ImVec2(300.0f + 200.0f * u, 400.0f + 40.0f * u), 5.0f, IM_COL32(124, 77, 255, 255),
                                  0);
        }
        due = Clock::now() + std::chrono::milliseconds(16);
        ImGui::Render();
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(w, &fw, &fh);
        glViewport(0, 0, fw, fh);
        glClearColor(0.949f, 0.949f, 0.969f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(w);
        ++frames;
        if (frame_file) {
            if (FILE* f = std::fopen(frame_file, "w")) {
                std::fprintf(f, "%ld\n", frames);
                std::fclose(f);
            }
        }
        if (exit_after_frames > 0 && frames >= exit_after_frames) break;
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(w);
    glfwTerminate();
    return 0;
}
