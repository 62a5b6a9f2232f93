/*
 * Changes letter case one code point at a time: ASCII by arithmetic, every other code point by a
 * binary search in the pair tables. map_text walks the UTF-8, decodes each valid sequence, maps it
 * and encodes it again. It copies invalid bytes unchanged but still counts each one as a
 * character. Its limit lets upper_first map only the first character and copy the rest byte for
 * byte.
 */
#include "gui/toolkit/unicode_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace velmo::gui {

namespace {

struct CasePair {
    char32_t from;
    char32_t to;
};

#include "gui/toolkit/unicode_case_table.inc"

template <std::size_t N>
char32_t look_up(const CasePair (&pairs)[N], char32_t c) {
    // Binary search on `from`, so each pair table must be sorted by it; a code point with no pair
    // maps to itself.
    auto it = std::lower_bound(std::begin(pairs), std::end(pairs), c,
                               [](const CasePair& p, char32_t v) { return p.from < v; });
    return it != std::end(pairs) && it->from == c ? it->to : c;
}

// The code point at `i` and its length, or 0 when the bytes there are not a
// valid (shortest-form, non-surrogate) UTF-8 sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c0 = b(i);
    if (c0 < 0x80) {
        out = c0;
        return 1;
    }
    // Lead byte gives the length: 0xC0-0xDF two, 0xE0-0xEF three, 0xF0 and up four; a bare
    // continuation byte (0x80-0xBF) gives 0.
    std::size_t len = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : c0 >= 0xC0 ? 2 : 0;
    if (len == 0 || c0 > 0xF4 || i + len > s.size()) return 0;
    // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t cp = c0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms: C0 80 decodes to 0, below kMin[2] = 0x80, so it is not read as a
    // character.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

// Same ranges as decode; U+00E9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

template <class Map>
std::string map_text(std::string_view s, std::size_t limit, Map map) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0, mapped = 0;
    while (i < s.size()) {
        char32_t c = 0;
        std::size_t len = decode(s, i, c);
        if (len == 0) {
            out += s[i++];
            ++mapped;  // a stray byte still counts as a character
            continue;
        }
        // Past the limit the original bytes are copied, so upper_first("élan") gives "Élan".
        if (mapped < limit) {
            encode(map(c), out);
            ++mapped;
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace

char32_t simple_lower(char32_t c) {
    // ASCII letters are 32 apart between cases.
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return look_up(kLowerPairs, c);
}

char32_t simple_upper(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    return look_up(kUpperPairs, c);
}

std::string to_lower(std::string_view utf8) { return map_text(utf8, SIZE_MAX, simple_lower); }
std::string to_upper(std::string_view utf8) { return map_text(utf8, SIZE_MAX, simple_upper); }
std::string upper_first(std::string_view utf8) { return map_text(utf8, 1, simple_upper); }

}  // namespace velmo::gui
