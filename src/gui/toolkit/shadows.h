#pragma once
// Soft shadows under rounded rectangles. The look is a stack of rings of
// thick outlines around the shape, fading out with a gaussian edge; drawn
// as such, a software renderer fills every pixel of the rim a dozen times.
// The rings' sum depends only on the distance to the shape, so for the
// looks the pages use it is worked out once, for one corner, into the font
// atlas, and a shadow is then eight stretched pieces of that corner (the
// middle lies under the shape): each pixel filled once, the same look.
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
// outside the shape's edge in to the centre of its corner, `side` texels
// of coverage (rows from the top) that scale `alpha`.
struct ShadowCorner {
    int side = 0;
    float reach = 0;
    uint8_t alpha = 0;
    std::vector<uint8_t> coverage;
};
// Nothing when the rings reach deeper under the shape than the corner's
// radius, which the pieces leave out, or are too thin for the model.
std::optional<ShadowCorner> shadow_corner(const Shadow& shadow, float radius, float scale);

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
// The device details dialog: painted as rings. Its blur reaches deeper
// under the dialog than the corner's radius, which the pieces leave out;
// and its offset brings its corners' rings, polygons where the pieces are
// round, some levels off them along the edges.
inline constexpr ShadowLook kDetailsShadow{Shadow{0, 12, 40, 0, Rgba{0, 0, 0, 40}}, 20.0f};

// The looks baked with the fonts, the cards' first: all but the details
// dialog's.
std::span<const ShadowLook> baked_shadow_looks();

// A baked corner in the font atlas.
struct ShadowPiece {
    ShadowLook look;
    float side = 0;  // points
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
