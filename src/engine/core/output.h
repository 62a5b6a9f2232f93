#pragma once
// The engine's standard output: every text it prints goes through
// print_line, into the stream set up at start, so a write that fails is
// seen at exit.
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// Writes the text whole (a NUL in a catalogue text too) and flushes it, so
// progress reaches a parent process at once.
void print_line(std::string_view text);

// Puts a stream of our own over descriptor 1 in place of `stdout`, keeping
// the system's reason of the first write that failed. Called once at start.
void track_standard_output();
// Flushes and closes standard output at exit: the failure text when some
// output never reached its file (a full disk, a size limit), else nothing.
std::optional<std::string> close_standard_output();

}  // namespace velmo
