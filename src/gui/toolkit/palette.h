#pragma once
// The window's fixed palette. Colours are 8-bit RGBA with premultiplied
// alpha; the toolkit's renderer blends straight alpha, so every colour goes
// through `to_toolkit` on its way to a draw call.
#include <cstdint>

#include <imgui.h>

namespace velmo::gui {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba TEXT_PRIMARY{0x1C, 0x1C, 0x1E, 255};
inline constexpr Rgba TEXT_SECONDARY{0x8E, 0x8E, 0x93, 255};
inline constexpr Rgba ACCENT{0x7C, 0x4D, 0xFF, 255};
inline constexpr Rgba SUCCESS{0x34, 0xC7, 0x59, 255};
inline constexpr Rgba WARNING{0xFF, 0x95, 0x00, 255};
inline constexpr Rgba DANGER{0xFF, 0x3B, 0x30, 255};
inline constexpr Rgba PANEL_FILL{0xF2, 0xF2, 0xF7, 255};
inline constexpr Rgba SEPARATOR{0xE5, 0xE5, 0xEA, 255};
inline constexpr Rgba CARD_FILL{0xEF, 0xEF, 0xF4, 255};
inline constexpr Rgba PHONE_FRAME{0x3A, 0x3A, 0x3C, 255};
inline constexpr Rgba LOG_TEXT{0x48, 0x48, 0x4A, 255};
inline constexpr Rgba WHITE{0xFF, 0xFF, 0xFF, 255};
inline constexpr Rgba TRANSPARENT{0, 0, 0, 0};

// What the window is cleared to before a frame: the panels' fill.
inline constexpr Rgba kClearColour = PANEL_FILL;

// A colour from "#RRGGBB" parts, opaque.
constexpr Rgba rgb(uint8_t r, uint8_t g, uint8_t b) { return Rgba{r, g, b, 255}; }

// Each premultiplied channel c becomes floor(c * f + 0.5), capped at 255.
Rgba tint(Rgba colour, float factor);
// Each premultiplied channel multiplied by f, rounded to nearest, capped.
Rgba scaled(Rgba colour, float factor);

// Premultiplied to the straight alpha the renderer blends with.
Rgba straight(Rgba premultiplied);
ImU32 to_toolkit(Rgba premultiplied);
ImVec4 to_toolkit_vec(Rgba premultiplied);

}  // namespace velmo::gui
