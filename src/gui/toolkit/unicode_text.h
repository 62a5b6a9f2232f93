#pragma once
// Text from outside as the window shows and searches it: composed (NFC), so
// a name written decomposed (as macOS writes file names) shows and matches
// as the same letters; control characters as spaces where a text must stay
// on its line; and letter case by code point, the same on every machine
// (Unicode's simple case mapping, never the locale): "Đ" lower-cases to "đ".
#include <string>
#include <string_view>

namespace velmo::gui {

// NFC; every control character (C0, DEL, C1) a space; the direction marks
// (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and combining marks
// that follow no letter left out, as they would show as the font's box.
// For texts shown on one line: names, SoCs, statuses, chips, build rows.
// Invalid UTF-8 shows as U+FFFD. The result can be empty or blank: the
// caller shows what it shows for a missing value.
std::string one_line(std::string_view text);
// The same, but the line feed stays. For texts that wrap anyway: features,
// issues, release notes.
std::string wrapped_text(std::string_view text);
// NFC alone (the search text as typed).
std::string nfc(std::string_view text);
// The same in place; a text that is already clean is left as it is, so
// the common case costs no copy.
void make_one_line(std::string& text);
void make_wrapped_text(std::string& text);

// Every code point mapped; bytes that are not valid UTF-8 stay as they are.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);
// Only the first code point upper-cased.
std::string upper_first(std::string_view utf8);

}  // namespace velmo::gui
