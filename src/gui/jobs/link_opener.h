#pragma once
#include <string>

namespace velmo::gui {

// Opens a web address with the system's opener: one argument, no shell, no
// standard streams, reaped off the frame; a missing opener is silent.
void open_link(const std::string& url);

}  // namespace velmo::gui
