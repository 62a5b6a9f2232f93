// The smallest window of the same toolkit: GLFW, Dear ImGui with its
// default font, one text. It ends after its first frame, like a bench build
// of velmo asked to, so the two start-ups can be timed side by side; with
// VELMO_BENCH_SHOWN_FILE set it writes there the wall clock once its frame
// is on the screen, as velmo's bench build does.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

int main() {
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* w = glfwCreateWindow(1280, 800, "Bare", nullptr, nullptr);
    if (!w) return 1;
    glfwMakeContextCurrent(w);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(w, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    // Placed and sized here: the toolkit keeps a new window that sizes
    // itself to what it holds hidden for its first frame, which would leave
    // that frame nothing to draw but the clear.
    ImGui::SetNextWindowPos(ImVec2(24, 24));
    ImGui::SetNextWindowSize(ImVec2(240, 80));
    ImGui::Begin("bare");
    ImGui::TextUnformatted("Velmo Tool");
    ImGui::End();
    ImGui::Render();
    glViewport(0, 0, 1280, 800);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(w);
    glFinish();
    if (const char* path = std::getenv("VELMO_BENCH_SHOWN_FILE")) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%lld.%06ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
            std::fclose(f);
        }
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(w);
    glfwTerminate();
    return 0;
}
