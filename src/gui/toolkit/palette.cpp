/*
 * Converts the premultiplied palette colours: tint and scaled multiply every channel, alpha
 * included, and straight divides colour by alpha for the toolkit conversions.
 */
#include "gui/toolkit/palette.h"

#include <algorithm>
#include <cmath>

namespace velmo::gui {

namespace {
// Clamping before narrowing makes overflowing products saturate at 255 instead of wrapping.
uint8_t cap(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v))); }
}  // namespace

Rgba tint(Rgba c, float f) {
    auto m = [&](uint8_t ch) { return cap(std::floor(static_cast<double>(ch) * static_cast<double>(f) + 0.5)); };
    return Rgba{m(c.r), m(c.g), m(c.b), m(c.a)};
}

Rgba scaled(Rgba c, float f) {
    auto m = [&](uint8_t ch) { return cap(std::round(static_cast<double>(ch) * static_cast<double>(f))); };
    return Rgba{m(c.r), m(c.g), m(c.b), m(c.a)};
}

Rgba straight(Rgba c) {
    if (c.a == 0) return Rgba{0, 0, 0, 0};
    if (c.a == 255) return c;
    // For example, channel 64 at alpha 128 gives floor(127.5 + 0.5) = 128.
    auto un = [&](uint8_t ch) { return cap(std::floor(ch * 255.0 / c.a + 0.5)); };
    return Rgba{un(c.r), un(c.g), un(c.b), c.a};
}

ImU32 to_toolkit(Rgba c) {
    Rgba s = straight(c);
    return IM_COL32(s.r, s.g, s.b, s.a);
}

ImVec4 to_toolkit_vec(Rgba c) {
    Rgba s = straight(c);
    return ImVec4(s.r / 255.0f, s.g / 255.0f, s.b / 255.0f, s.a / 255.0f);
}

}  // namespace velmo::gui
