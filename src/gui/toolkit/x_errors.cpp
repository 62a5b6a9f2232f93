#include "gui/toolkit/x_errors.h"

#include <atomic>

#ifndef __APPLE__
#include <X11/Xlib.h>

#include <cstdio>
#endif

namespace velmo::gui {

namespace {

std::atomic<unsigned long> g_errors{0};

#ifndef __APPLE__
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
#endif

}  // namespace

void keep_x_errors_logged() {
#ifndef __APPLE__
    XSetErrorHandler(log_x_error);
#endif
}

unsigned long x_errors_logged() { return g_errors.load(std::memory_order_relaxed); }

}  // namespace velmo::gui
