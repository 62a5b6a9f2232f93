#include "gui/toolkit/shadows.h"

#include <algorithm>
#include <cmath>

namespace velmo::gui {

namespace {

ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }

constexpr ShadowLook kLooks[] = {kCardShadow, kTabShadow, kWindowShadow};

// How much of a thick outline with smoothed sides covers a point `e` from
// its middle line: the toolkit's outline is solid but for one point on
// each side, where it fades to nothing.
float outline_coverage(float width, float e) {
    float core = (width - 1.0f) * 0.5f;
    float out = std::fabs(e) - core;
    return out <= 0 ? 1.0f : std::max(0.0f, 1.0f - out);
}

}  // namespace

std::vector<ShadowRing> shadow_rings(const Shadow& sh) {
    // A gaussian edge of `blur` points: rings from half the blur under the
    // shape to the blur outside, each as dark as the share of the edge
    // beyond it.
    std::vector<ShadowRing> rings;
    const int count = std::clamp(static_cast<int>(sh.blur * 0.5f), 8, 24);
    const float sigma = sh.blur * 0.5f;
    const float from = -0.5f * sh.blur, to = sh.blur;
    const float width = (to - from) / static_cast<float>(count);
    for (int k = 0; k < count; ++k) {
        float d = from + (static_cast<float>(k) + 0.5f) * width;
        float share = 0.5f * std::erfc(d / (sigma * 1.41421356f));
        Rgba c = scaled(sh.colour, share);
        if (c.a == 0) continue;
        rings.push_back(ShadowRing{d, width + 0.5f, c});
    }
    return rings;
}

std::optional<ShadowCorner> shadow_corner(const Shadow& sh, float radius, float scale) {
    if (sh.blur <= 0 || scale <= 0) return std::nullopt;
    std::vector<ShadowRing> rings = shadow_rings(sh);
    if (rings.empty()) return std::nullopt;
    float reach = 0, depth = 0;
    for (const ShadowRing& r : rings) {
        if (r.width <= 1.0f) return std::nullopt;  // thin outlines fade another way
        reach = std::max(reach, r.offset + r.width * 0.5f + 0.5f);
        depth = std::max(depth, -(r.offset - r.width * 0.5f - 0.5f));
    }
    // The rings' outlines lie half a point inside the rectangle they are
    // drawn for: that is their shape, and its corners' centres lie half a
    // point beyond the radius. The corner runs from `reach` outside that
    // shape to the radius from the rectangle's corner, a whole number of
    // points at scale 1, so its texels fall on pixels.
    if (depth > radius - 0.5f) return std::nullopt;

    // The darkness the rings leave at a distance from the edge, one over
    // the other as the renderer blends them.
    auto alpha_at = [&](float d) {
        float clear = 1.0f;
        for (const ShadowRing& r : rings)
            clear *= 1.0f - static_cast<float>(r.colour.a) / 255.0f * outline_coverage(r.width, d - r.offset);
        return 1.0f - clear;
    };
    ShadowCorner c;
    c.side = static_cast<int>(std::ceil((reach + radius - 0.5f) * scale));
    const float span = static_cast<float>(c.side) / scale;
    c.reach = span - radius + 0.5f;
    std::vector<float> alpha(static_cast<std::size_t>(c.side) * c.side);
    for (int j = 0; j < c.side; ++j) {
        for (int i = 0; i < c.side; ++i) {
            // From the corner's centre, across and down.
            float dx = 0.5f + span - (static_cast<float>(i) + 0.5f) / scale;
            float dy = 0.5f + span - (static_cast<float>(j) + 0.5f) / scale;
            // The last row and column stretch along the straight edges:
            // there the distance runs straight across.
            float d = j == c.side - 1 ? dx - radius : i == c.side - 1 ? dy - radius : std::hypot(dx, dy) - radius;
            alpha[static_cast<std::size_t>(j) * c.side + i] = alpha_at(d);
        }
    }
    float most = *std::max_element(alpha.begin(), alpha.end());
    if (most <= 0) return std::nullopt;
    // The coverage scales the vertex alpha, which holds the darkest point.
    c.alpha = static_cast<uint8_t>(std::min(255.0f, std::ceil(most * 255.0f)));
    float unit = static_cast<float>(c.alpha) / 255.0f;
    c.coverage.resize(alpha.size());
    for (std::size_t k = 0; k < alpha.size(); ++k)
        c.coverage[k] = static_cast<uint8_t>(std::clamp(std::round(alpha[k] / unit * 255.0f), 0.0f, 255.0f));
    return c;
}

std::span<const ShadowLook> baked_shadow_looks() { return kLooks; }

bool paint_shadow_pieces(ImDrawList* list, ImVec2 a, ImVec2 b, float radius, const Shadow& sh,
                         const ShadowPiece* piece) {
    if (!piece) return false;
    // The corners end the radius in from the rectangle's corners.
    ImVec2 c0 = a + ImVec2(radius, radius);
    ImVec2 c1 = b - ImVec2(radius, radius);
    // Smaller shapes round their corners less.
    if (b.x - a.x < 2 * radius + 2 || b.y - a.y < 2 * radius + 2) return false;
    const float s = piece->side;
    const ImVec2 u0 = piece->uv_min, u1 = piece->uv_max;
    // The corner's inner row and column, as the straight edges take them.
    const float u_edge = u1.x - piece->texel.x * 0.5f, v_edge = u1.y - piece->texel.y * 0.5f;
    // The shadow's colour, as dark as the darkest point of the corner.
    const Rgba hue = straight(sh.colour);
    const ImU32 col = IM_COL32(hue.r, hue.g, hue.b, piece->alpha);
    list->PushTextureID(ImGui::GetIO().Fonts->TexID);
    list->PrimReserve(8 * 6, 8 * 4);
    // Corners, each a mirror of the baked one.
    list->PrimRectUV(c0 - ImVec2(s, s), c0, u0, u1, col);
    list->PrimRectUV(ImVec2(c1.x, c0.y - s), ImVec2(c1.x + s, c0.y), ImVec2(u1.x, u0.y), ImVec2(u0.x, u1.y), col);
    list->PrimRectUV(ImVec2(c0.x - s, c1.y), ImVec2(c0.x, c1.y + s), ImVec2(u0.x, u1.y), ImVec2(u1.x, u0.y), col);
    list->PrimRectUV(c1, c1 + ImVec2(s, s), u1, u0, col);
    // Edges: the corner's inner column (or row) stretched along them.
    list->PrimRectUV(ImVec2(c0.x, c0.y - s), ImVec2(c1.x, c0.y), ImVec2(u_edge, u0.y), ImVec2(u_edge, u1.y), col);
    list->PrimRectUV(ImVec2(c0.x, c1.y), ImVec2(c1.x, c1.y + s), ImVec2(u_edge, u1.y), ImVec2(u_edge, u0.y), col);
    list->PrimRectUV(ImVec2(c0.x - s, c0.y), ImVec2(c0.x, c1.y), ImVec2(u0.x, v_edge), ImVec2(u1.x, v_edge), col);
    list->PrimRectUV(ImVec2(c1.x, c0.y), ImVec2(c1.x + s, c1.y), ImVec2(u1.x, v_edge), ImVec2(u0.x, v_edge), col);
    list->PopTextureID();
    return true;
}

void paint_shadow_rings(ImDrawList* list, ImVec2 a, ImVec2 b, float radius, const Shadow& sh) {
    // Shadows lie under opaque cards, so only their rim shows, and the rim
    // is all that is painted (whole stacked rectangles cost a software
    // renderer several full-card fills each).
    for (const ShadowRing& r : shadow_rings(sh)) {
        ImVec2 g(r.offset, r.offset);
        ImVec2 ra = a - g, rb = b + g;
        if (rb.x - ra.x < 1.0f || rb.y - ra.y < 1.0f) continue;
        list->AddRect(ra, rb, to_toolkit(r.colour), std::max(0.0f, radius + r.offset), 0, r.width);
    }
}

}  // namespace velmo::gui
