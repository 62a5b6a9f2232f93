#pragma once
// Soft shadows under rounded rectangles. The look is a stack of rings of
// thick outlines around the shape, fading out with a gaussian edge; drawn
// as such, a software renderer fills every pixel of the rim a dozen times.
// The rings' sum is the same all along an edge and (but for where the
// deepest rings fold up under the shape) alike at the four corners, so for
// the looks the pages use it is worked out once, for one corner, into the
// font atlas, and a shadow is then eight stretched pieces of that corner (the
// middle, where no ring reaches, lies under the shape): each pixel filled
// once, the same look. The corner is baked from the rings as the window
// draws them (their rounded corners are polygons), filled as the renderer
// fills them, so the pieces follow the rings to within the blending's
// rounding.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <imgui.h>

#include "gui/toolkit/palette.h"

namespace velmo::gui {

struct Shadow {
    float dx = 0, dy = 0, blur = 0, spread = 0;
    Rgba colour = TRANSPARENT;  // premultiplied
};

// One ring: its distance out from the shape's edge (negative: under it),
// its width and colour.
struct ShadowRing {
    float offset = 0, width = 0;
    Rgba colour;
};
// The rings of a shadow with a blur, from the innermost out.
std::vector<ShadowRing> shadow_rings(const Shadow& shadow);

// The top-left corner of a shadow of a large shape: from `reach` points
// outside the shape's edge in to `inset` points from the rectangle's
// corner both ways (the centre of its rounded corner, or deeper), `side`
// texels of coverage (rows from the top) that scale `alpha`.
struct ShadowCorner {
    int side = 0;
    float reach = 0, inset = 0;
    uint8_t alpha = 0;
    std::vector<uint8_t> coverage;
};
// How far in from the rectangle's corners the pieces must reach to hold
// every ring: the radius, or further (whole points) for a blur that
// reaches deeper under the shape.
float shadow_inset(const Shadow& shadow, float radius);
// The corner reaching `inset` in (at least the radius). Nothing when the
// rings reach deeper under the shape than that, which the pieces leave
// out, or are outlines the bake does not follow (too thin, or of whole
// widths, which the toolkit draws from a texture).
std::optional<ShadowCorner> shadow_corner(const Shadow& shadow, float radius, float scale, float inset = 0);

// A shadow and the radius of the shape it lies under.
struct ShadowLook {
    Shadow shadow;
    float radius = 0;
};

// The looks the window draws; their numbers live here alone, and the
// pages name them. Each lies under its own opaque shape.
// The section and device cards, the top bar.
inline constexpr ShadowLook kCardShadow{Shadow{0, 2, 16, 0, Rgba{0, 0, 0, 14}}, 18.0f};
// The chosen tab of the top bar.
inline constexpr ShadowLook kTabShadow{Shadow{0, 1, 6, 0, Rgba{0, 0, 0, 22}}, 9.0f};
// The style's window shadow (the erase dialog), for its window rounding.
inline constexpr ShadowLook kWindowShadow{Shadow{0, 8, 30, 0, Rgba{0, 0, 0, 40}}, 20.0f};
// The device details dialog. Its blur reaches deeper under the dialog
// than its radius, so its pieces reach further in (`shadow_inset`).
inline constexpr ShadowLook kDetailsShadow{Shadow{0, 12, 40, 0, Rgba{0, 0, 0, 40}}, 20.0f};

// The looks baked with the fonts, the cards' first: all of the above.
std::span<const ShadowLook> baked_shadow_looks();

// A baked corner in the font atlas.
struct ShadowPiece {
    ShadowLook look;
    float side = 0;   // points
    float inset = 0;  // points in from the rectangle's corners, as `ShadowCorner`
    uint8_t alpha = 0;
    ImVec2 uv_min, uv_max, texel;  // the corner in the atlas, one texel
};

// Paints `shadow` for the rectangle (a, b) of `radius` (the shape moved by
// the shadow's offset and grown by its spread) from the baked corner
// `piece`; false, painting nothing, without one or when the shape is too
// small for its corners.
bool paint_shadow_pieces(ImDrawList* list, ImVec2 a, ImVec2 b, float radius, const Shadow& shadow,
                         const ShadowPiece* piece);
// Paints it as its rings.
void paint_shadow_rings(ImDrawList* list, ImVec2 a, ImVec2 b, float radius, const Shadow& shadow);

}  // namespace velmo::gui
