#include "gui/toolkit/unicode_text.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <utf8proc.h>

#include "platform/text.h"

namespace velmo::gui {

namespace {

enum class Controls { ToSpace, KeepLineFeed, Keep };

bool stays(int32_t c, Controls controls) {
    if (!is_control_character(static_cast<char32_t>(c))) return true;
    return controls == Controls::Keep || (controls == Controls::KeepLineFeed && c == '\n');
}

// Code points that composition leaves as they are, whatever stands beside
// them: everything before the combining marks, and the precomposed Latin
// letters Vietnamese is written with. A text of these alone is already NFC,
// and the install page cleans its texts anew every frame, so the library is
// asked only for the rest.
bool composed_alone(int32_t c) { return c < 0x300 || (c >= 0x1E00 && c <= 0x1EFF); }

const utf8proc_uint8_t* bytes(std::string_view s) { return reinterpret_cast<const utf8proc_uint8_t*>(s.data()); }

// The code point at the start of `s` as the library takes it, and its
// length; a length of 0 when the bytes there are not valid UTF-8.
std::size_t next_code_point(std::string_view s, int32_t& cp) {
    char32_t c = 0;
    const std::size_t n = velmo::next_code_point(s, c);
    cp = static_cast<int32_t>(c);
    return n;
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool unchanged(std::string_view s, Controls controls) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = p[i];
        if (b < 0x80) {
            if (!stays(b, controls)) return false;
            ++i;
            continue;
        }
        // The two sequences Vietnamese text is made of, read here: U+00A0
        // to U+02FF in two bytes, U+1E00 to U+1EFF in three.
        if (b >= 0xC2 && b <= 0xCB && i + 1 < s.size() && continuation(p[i + 1]) && !(b == 0xC2 && p[i + 1] < 0xA0)) {
            i += 2;
            continue;
        }
        if (b == 0xE1 && i + 2 < s.size() && (p[i + 1] & 0xFC) == 0xB8 && continuation(p[i + 2])) {
            i += 3;
            continue;
        }
        int32_t cp = 0;
        std::size_t n = next_code_point(s.substr(i), cp);
        if (n == 0 || !stays(cp, controls) || !composed_alone(cp)) return false;
        i += n;
    }
    return true;
}

utf8proc_int32_t control_to_space(utf8proc_int32_t c, void* data) {
    return stays(c, *static_cast<const Controls*>(data)) ? c : ' ';
}

// The marks that set the direction of the text around them: the fonts
// have no glyph for them, and we lay out left to right anyway.
bool is_direction_mark(int32_t c) {
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_mark(int32_t c) {
    utf8proc_category_t k = utf8proc_category(c);
    return k == UTF8PROC_CATEGORY_MN || k == UTF8PROC_CATEGORY_MC || k == UTF8PROC_CATEGORY_ME;
}

bool is_letter(int32_t c) {
    utf8proc_category_t k = utf8proc_category(c);
    return k >= UTF8PROC_CATEGORY_LU && k <= UTF8PROC_CATEGORY_LO;
}

// Keeps the code points of valid UTF-8 `s` that `keep` accepts.
template <class Keep>
std::string filtered(std::string_view s, Keep keep) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        int32_t cp = 0;
        std::size_t n = next_code_point(s.substr(i), cp);
        if (n == 0) n = 1;  // cannot happen on valid text; never loop
        if (keep(cp)) out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

// Only for a text that is not `unchanged`. Direction marks go before
// composing, so a mark behind one still joins its letter; a combining mark
// that follows no letter (at the start, after a space or a symbol) would
// only show as the font's box, and goes too.
std::string cleaned_copy(std::string_view text, Controls controls) {
    std::string valid = decode_lossy(text);
    if (controls != Controls::Keep) valid = filtered(valid, [](int32_t c) { return !is_direction_mark(c); });
    utf8proc_uint8_t* out = nullptr;
    utf8proc_ssize_t n = utf8proc_map_custom(bytes(valid), static_cast<utf8proc_ssize_t>(valid.size()), &out,
                                             static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE),
                                             control_to_space, &controls);
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    if (n < 0) return valid;  // only on memory exhaustion: the text as it came
    std::string composed(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    if (controls == Controls::Keep) return composed;
    bool after_letter = false;  // the last code point kept is a letter or a mark on one
    return filtered(composed, [&](int32_t c) {
        if (is_mark(c)) return after_letter;
        after_letter = is_letter(c);
        return true;
    });
}

std::string cleaned(std::string_view text, Controls controls) {
    return unchanged(text, controls) ? std::string(text) : cleaned_copy(text, controls);
}

void clean_in_place(std::string& text, Controls controls) {
    if (!unchanged(text, controls)) text = cleaned_copy(text, controls);
}

void append(std::string& out, int32_t cp) {
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Maps the first `limit` characters; a stray byte counts as one and stays.
template <class Map>
std::string map_text(std::string_view s, std::size_t limit, Map map) {
    std::string out;
    out.reserve(s.size());
    std::size_t mapped = 0;
    for (std::size_t i = 0; i < s.size();) {
        int32_t cp = 0;
        std::size_t n = next_code_point(s.substr(i), cp);
        if (n == 0) {
            out += s[i++];
            ++mapped;
            continue;
        }
        if (mapped < limit) {
            append(out, map(cp));
            ++mapped;
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

int32_t lower(int32_t c) { return utf8proc_tolower(c); }
int32_t upper(int32_t c) { return utf8proc_toupper(c); }

}  // namespace

std::string one_line(std::string_view text) { return cleaned(text, Controls::ToSpace); }
std::string wrapped_text(std::string_view text) { return cleaned(text, Controls::KeepLineFeed); }
std::string nfc(std::string_view text) { return cleaned(text, Controls::Keep); }
void make_one_line(std::string& text) { clean_in_place(text, Controls::ToSpace); }
void make_wrapped_text(std::string& text) { clean_in_place(text, Controls::KeepLineFeed); }

std::string to_lower(std::string_view utf8) { return map_text(utf8, SIZE_MAX, lower); }
std::string to_upper(std::string_view utf8) { return map_text(utf8, SIZE_MAX, upper); }
std::string upper_first(std::string_view utf8) { return map_text(utf8, 1, upper); }

}  // namespace velmo::gui
