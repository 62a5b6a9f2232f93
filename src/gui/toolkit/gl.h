#pragma once
// GLFW, which includes the host's own OpenGL header (OpenGL/gl.h on macOS,
// GL/gl.h elsewhere).
#include <GLFW/glfw3.h>
