// The window on macOS (Cocoa through GLFW). Its X11 counterpart is
// window_host_x11.cpp.
#include "gui/toolkit/window_host.h"

#include "gui/toolkit/gl.h"

namespace velmo::gui {

void hint_gl_context() {
    // The only modern contexts macOS makes: 3.2 and up, core profile,
    // forward-compatible.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
}

const char* glsl_version() { return "#version 150"; }

float first_content_scale() {
    float scale = 1.0f;
    if (GLFWmonitor* m = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(m, &scale, nullptr);
    return scale;
}

// Every frame is painted whole and swapped: a graphics card does that for
// next to nothing.
std::function<void(const PixelRect&, int)> software_part_copy() { return {}; }

// No X.
void keep_x_errors_logged() {}
unsigned long x_errors_logged() { return 0; }

}  // namespace velmo::gui
