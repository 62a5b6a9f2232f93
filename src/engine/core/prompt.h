#pragma once
#include <optional>
#include <string>

namespace velmo {

// Prints the prompt, reads one line, trims white space and the quotes a
// terminal adds around a dragged path. End of input gives "".
std::string prompt_line(const std::string& prompt);
// The same, but a line that is not valid UTF-8 gives none rather than "", so
// a caller for which "" means "the default" can tell the two apart.
std::optional<std::string> prompt_text(const std::string& prompt);
// The answer rule alone, for a line already read.
std::string clean_answer(const std::string& line);

}  // namespace velmo
