#pragma once
// Xlib's own answer to an X error is to print it and end the process: a
// window that a renderer's copy upset (or a request that raced a resize)
// would close in the middle of a job. The window logs the error on standard
// error instead and paints its next frame whole.
//
// GLFW sets a handler of its own around some of its calls and then puts
// back Xlib's default, so the handler is put back before every frame.
namespace velmo::gui {

// Makes X errors on any connection of the process logged, not fatal. Cheap:
// call it before every frame. Nothing where there is no X.
void keep_x_errors_logged();
// How many X errors have been logged since the process started.
unsigned long x_errors_logged();

}  // namespace velmo::gui
