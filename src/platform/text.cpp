/*
 * UTF-8 work rests on utf8_seq, which checks one sequence and, on failure, reports how many bytes
 * make up the invalid prefix. decode_at turns that into a code point or U+FFFD with a length of at
 * least one, so the validating, replacing, trimming, splitting and counting loops always advance.
 * The remaining helpers work byte by byte: URL escaping, line splitting, joining, replacing,
 * decimal parsing and system error wording.
 */
#include "platform/text.h"

#include <cstring>

#include <fmt/format.h>

namespace velmo {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
// On failure *bad gets the length of the maximal invalid prefix to replace.
size_t utf8_seq(std::string_view s, size_t i, size_t* bad, char32_t* out) {
    auto b = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
    unsigned c = b(i);
    size_t n = s.size();
    if (c < 0x80) {
        if (out) *out = c;
        return 1;
    }
    size_t len;
    // This is the range allowed for the first continuation byte. It is narrowed for E0, ED, F0 and
    // F4 to refuse overlong forms, surrogates U+D800 to U+DFFF, and values above U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        *bad = 1;
        // Stray continuation bytes, C0, C1 (which could only be overlong) and F5 to FF fail here,
        // one byte at a time.
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        // A truncated or broken sequence reports the k bytes seen so far as the invalid prefix: E2
        // 82 at the end of the text gives bad = 2, so one U+FFFD replaces both bytes.
        if (i + k >= n) {
            *bad = k;
            return 0;
        }
        unsigned d = b(i + k);
        // Only the second byte gets the narrowed bounds; later bytes use the plain 80..BF range.
        unsigned l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
        if (d < l || d > h) {
            *bad = k;
            return 0;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    if (out) *out = cp;
    return len;
}

char32_t decode_at(std::string_view s, size_t i, size_t* len) {
    size_t bad = 0;
    char32_t cp = 0xFFFD;
    size_t l = utf8_seq(s, i, &bad, &cp);
    // On failure, bad is at least 1, so callers that step by *len always move forward.
    if (l == 0) {
        *len = bad;
        return 0xFFFD;
    }
    *len = l;
    return cp;
}

}  // namespace

size_t next_code_point(std::string_view s, char32_t& cp) {
    if (s.empty()) return 0;
    size_t bad = 0;
    return utf8_seq(s, 0, &bad, &cp);
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0, bad = 0;
    while (i < s.size()) {
        size_t l = utf8_seq(s, i, &bad, nullptr);
        if (l == 0) return false;
        i += l;
    }
    return true;
}

std::string decode_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    size_t i = 0;
    while (i < s.size()) {
        size_t bad = 0;
        size_t l = utf8_seq(s, i, &bad, nullptr);
        if (l) {
            out.append(s.substr(i, l));
            i += l;
        } else {
            // This is U+FFFD as its three UTF-8 bytes; the whole invalid prefix that utf8_seq
            // reported becomes one such character.
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control_character(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t len;
        if (is_control_character(decode_at(s, i, &len))) return true;
        i += len;
    }
    return false;
}

std::string controls_as_spaces(std::string_view s, bool keep_line_feeds) {
    // The text is made valid first so every decode_at below yields a real code point, and a
    // replacement character is copied rather than turned into a space. A two-byte C1 control such
    // as U+0085 shrinks to one space.
    const std::string text = decode_lossy(s);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t len;
        const char32_t c = decode_at(text, i, &len);
        if (is_control_character(c) && !(keep_line_feeds && c == '\n'))
            out.push_back(' ');
        else
            out.append(text, i, len);
        i += len;
    }
    return out;
}

std::string url_path_encode(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kUnsafe = " \"<>\\^`{|}";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        const auto b = static_cast<unsigned char>(ch);
        // Escaping is per byte, so the two-byte character C3 A9 becomes "%C3%A9". '%', '#' and '/'
        // are not in kUnsafe and pass through unchanged.
        if (b < 0x20 || b >= 0x7F || kUnsafe.find(ch) != std::string_view::npos) {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t len;
        char32_t c = decode_at(s, i, &len);
        if (!is_unicode_space(c)) break;
        i += len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    // Walk forward remembering where the last non-space character ended.
    size_t i = 0, end = 0;
    while (i < s.size()) {
        size_t len;
        char32_t c = decode_at(s, i, &len);
        i += len;
        // end moves only past non-space characters, so trailing space of any length is cut.
        // Invalid bytes decode as U+FFFD and count as text.
        if (!is_unicode_space(c)) end = i;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> words;
    size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        size_t len;
        char32_t c = decode_at(s, i, &len);
        if (is_unicode_space(c)) {
            if (start != std::string_view::npos) {
                words.push_back(s.substr(start, i - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) words.push_back(s.substr(start));
    return words;
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        size_t nl = s.find('\n', start);
        std::string_view line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (nl == std::string_view::npos) {
            // A text ending in a line feed gets no empty last line ("a\n" gives one line, "a"),
            // and empty input gives no lines at all. A lone "\r" still gives one empty line.
            if (!line.empty() || start < s.size()) lines.push_back(line);
            break;
        }
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out(text);
    if (from.empty()) return out;
    // The search resumes after the inserted text. Replacing "a" with "aa" in "aa" therefore ends
    // at "aaaa" instead of looping.
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
        out.replace(at, from.size(), to);
    return out;
}

std::optional<uint64_t> parse_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // The check comes before multiplying: value * 10 + digit fits only while value is at most
        // (UINT64_MAX - digit) / 10. So "18446744073709551615" parses, and "18446744073709551616"
        // gives nullopt.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

size_t char_count(std::string_view s) {
    size_t n = 0, i = 0;
    while (i < s.size()) {
        size_t len;
        // Each maximal invalid prefix counts as one character, matching the single U+FFFD that
        // decode_lossy would put in its place.
        decode_at(s, i, &len);
        i += len;
        ++n;
    }
    return n;
}

std::string pad_right(std::string_view s, size_t width) {
    std::string out(s);
    size_t n = char_count(s);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string os_error_description(int err) {
    char buf[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // The GNU variant returns a pointer that need not point into buf, so its result is used rather
    // than buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return std::string(msg);
#else
    // The XSI variant fills buf and returns nonzero when it fails.
    if (strerror_r(err, buf, sizeof buf) != 0) return fmt::format("Unknown error {}", err);
    return std::string(buf);
#endif
}

std::string os_error_text(int err) { return fmt::format("{} (os error {})", os_error_description(err), err); }

}  // namespace velmo
