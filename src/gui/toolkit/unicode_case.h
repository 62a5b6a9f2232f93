#pragma once
// Letter case by code point, the same on every machine: Unicode's simple
// case mapping, never the locale. "Đ" lower-cases to "đ", "É" to "é".
#include <string>
#include <string_view>

namespace velmo::gui {

char32_t simple_lower(char32_t c);
char32_t simple_upper(char32_t c);

// Every code point mapped; bytes that are not valid UTF-8 stay as they are.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);
// Only the first code point upper-cased.
std::string upper_first(std::string_view utf8);

}  // namespace velmo::gui
