#include "engine/core/prompt.h"

#include <unistd.h>

#include <cerrno>

#include "engine/core/output.h"
#include "platform/text.h"

namespace velmo {

std::string clean_answer(const std::string& line) {
    if (!is_valid_utf8(line)) return "";
    std::string_view s = trim(line);
    while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
    return std::string(s);
}

std::string prompt_line(const std::string& prompt) { return prompt_text(prompt).value_or(""); }

std::optional<std::string> prompt_text(const std::string& prompt) {
    print_line(prompt);
    // Read byte by byte from the descriptor so nothing past the line is
    // swallowed by a buffer (a child process may get more answers later).
    std::string line;
    char c;
    while (true) {
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.push_back(c);
        if (c == '\n') break;
    }
    if (!is_valid_utf8(line)) return std::nullopt;
    return clean_answer(line);
}

}  // namespace velmo
