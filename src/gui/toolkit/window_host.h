#pragma once
// What the window needs of its host's window system and OpenGL, one file
// per host chosen by CMake: window_host_x11.cpp (X11 and GLX) and
// window_host_macos.cpp. They live in the toolkit, not in the platform
// library, which links neither a window system nor OpenGL.
#include <functional>

#include "gui/toolkit/damage.h"

namespace velmo::gui {

// The window hints for the OpenGL context GLFW is to make, and the GLSL
// version the toolkit's shaders are then written for.
void hint_gl_context();
const char* glsl_version();

// Pixels per point to bake the fonts at before the window is made: the
// main screen's on macOS (its framebuffer is scaled), 1 elsewhere. A window
// that lands elsewhere gets its fonts baked again.
float first_content_scale();

// Copies a rectangle of the back buffer (rows counted from the top of a
// framebuffer `height` high) to the window without a swap, leaving the back
// buffer as it was. Only a software renderer that can (Mesa's GLX) has
// one; empty otherwise. Call with the window's context current.
std::function<void(const PixelRect&, int height)> software_part_copy();

// Xlib's own answer to an X error is to print it and end the process: a
// window that a renderer's copy upset (or a request that raced a resize)
// would close in the middle of a job. The window logs the error on
// standard error instead and paints its next frame whole. GLFW sets a
// handler of its own around some of its calls and then puts back Xlib's
// default, so this is called before every frame: cheap. Nothing where
// there is no X.
void keep_x_errors_logged();
// How many X errors have been logged since the process started.
unsigned long x_errors_logged();

}  // namespace velmo::gui
