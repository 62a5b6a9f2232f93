#pragma once
// Text helpers shared by every layer: UTF-8 checks and lossy decoding,
// Unicode white space, system error wording.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

bool is_valid_utf8(std::string_view bytes);
// The code point that begins `bytes` and the length of its sequence; 0 when
// `bytes` is empty or does not begin with valid UTF-8.
size_t next_code_point(std::string_view bytes, char32_t& cp);
// Every invalid sequence becomes U+FFFD; valid parts are kept as they are.
std::string decode_lossy(std::string_view bytes);

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
bool is_control_character(char32_t c);
bool has_control_character(std::string_view s);
// For the terminal: invalid sequences as U+FFFD, every control character as
// a space, so a text from outside cannot move the cursor or rewrite a line;
// line feeds stay when asked (a message of several lines).
std::string controls_as_spaces(std::string_view s, bool keep_line_feeds = false);

// A server path as the path of a URL: every byte that may not stand there
// ("%XX"): space, '"', '<', '>', '\\', '^', '`', '{', '|', '}', controls and
// bytes over 127. "/" and what a URL already allows ("%" and "#" too) are
// kept, so an address the server wrote encoded keeps its meaning.
std::string url_path_encode(std::string_view path);

bool is_unicode_space(char32_t c);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Words separated by runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view s);
// Lines split at "\n", with one "\r" before it (or at the very end) removed.
std::vector<std::string_view> split_lines(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Every occurrence of `from`, left to right, without looking again inside
// what was put in; an empty `from` changes nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Decimal digits with at most one leading "+", fitting 64 bits; nothing
// else (no spaces, no sign "-").
std::optional<uint64_t> parse_decimal(std::string_view text);

// Number of Unicode scalar values (for padding by characters).
size_t char_count(std::string_view s);
std::string pad_right(std::string_view s, size_t width);

// "{description} (os error {n})"
std::string os_error_text(int err);
// The system's description alone.
std::string os_error_description(int err);

}  // namespace velmo
