// The window on X11 with GLX (Linux). Its macOS counterpart is
// window_host_macos.cpp.
#include "gui/toolkit/window_host.h"

#include <atomic>
#include <cstdio>
#include <string_view>

#include "gui/toolkit/gl.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

namespace velmo::gui {

void hint_gl_context() {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
}

const char* glsl_version() { return "#version 130"; }

float first_content_scale() { return 1.0f; }

namespace {

bool has_word(const char* list, std::string_view word) {
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
        std::size_t end = rest.find(' ');
        if (rest.substr(0, end) == word) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

std::atomic<unsigned long> g_errors{0};

int log_x_error(Display* dpy, XErrorEvent* e) {
    // Only what the connection knows without asking the server: the
    // handler may make no request of its own.
    char text[256] = "";
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    std::fprintf(stderr, "Lỗi X: %s (yêu cầu %u.%u)\n", text, static_cast<unsigned>(e->request_code),
                 static_cast<unsigned>(e->minor_code));
    std::fflush(stderr);
    g_errors.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

}  // namespace

// Mesa's GLX says whether the renderer is a software one and can copy a
// part of the back buffer to the window without a swap.
std::function<void(const PixelRect&, int)> software_part_copy() {
    Display* dpy = glXGetCurrentDisplay();
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (!dpy || !drawable) return {};
    const char* extensions = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
    if (!has_word(extensions, "GLX_MESA_copy_sub_buffer") || !has_word(extensions, "GLX_MESA_query_renderer"))
        return {};
    using Query = Bool (*)(int, unsigned int*);
    using Copy = void (*)(Display*, GLXDrawable, int, int, int, int);
    auto query = reinterpret_cast<Query>(
        glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXQueryCurrentRendererIntegerMESA")));
    auto copy = reinterpret_cast<Copy>(glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    if (!query || !copy) return {};
    unsigned int accelerated = 1;
    if (!query(GLX_RENDERER_ACCELERATED_MESA, &accelerated) || accelerated) return {};
    return [dpy, drawable, copy](const PixelRect& r, int fb_height) {
        // OpenGL counts rows from the bottom.
        copy(dpy, drawable, r.x0, fb_height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
    };
}

void keep_x_errors_logged() { XSetErrorHandler(log_x_error); }

unsigned long x_errors_logged() { return g_errors.load(std::memory_order_relaxed); }

}  // namespace velmo::gui
