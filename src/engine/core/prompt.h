#pragma once
#include <string>

namespace velmo {

// Prints the prompt, reads one line, trims white space and the quotes a
// terminal adds around a dragged path. End of input gives "".
std::string prompt_line(const std::string& prompt);
// The answer rule alone, for a line already read.
std::string clean_answer(const std::string& line);

}  // namespace velmo
