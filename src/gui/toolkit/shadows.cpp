#include "gui/toolkit/shadows.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <imgui_internal.h>

namespace velmo::gui {

namespace {

ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }

constexpr ShadowLook kLooks[] = {kCardShadow, kTabShadow, kWindowShadow, kDetailsShadow};

// What is left clear of a grid of pixel centres (spaced a pixel apart,
// from (x0, y0)) under the triangles of a draw list.
struct RingGrid {
    float x0 = 0, y0 = 0;
    int w = 0, h = 0;
    std::vector<float> clear;
    float at(int i, int j) const { return clear[static_cast<std::size_t>(j) * w + i]; }
};

// Fills the grid as the renderer fills the list at `scale` pixels per
// point: each triangle holding a centre (an edge through it counts for one
// of its two sides) covers it by its vertices' alpha interpolated there,
// and blends over what was there.
void fill_rings(const ImDrawList& list, float scale, RingGrid& g) {
    g.clear.assign(static_cast<std::size_t>(g.w) * g.h, 1.0f);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        for (unsigned t = 0; t + 2 < cmd.ElemCount; t += 3) {
            double x[3], y[3], a[3];
            for (int k = 0; k < 3; ++k) {
                const ImDrawVert& v = list.VtxBuffer[static_cast<int>(
                    cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + t) + k])];
                x[k] = static_cast<double>(v.pos.x) * scale;
                y[k] = static_cast<double>(v.pos.y) * scale;
                a[k] = static_cast<double>((v.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0;
            }
            double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
            if (area == 0) continue;
            if (area < 0) {
                std::swap(x[1], x[2]);
                std::swap(y[1], y[2]);
                std::swap(a[1], a[2]);
                area = -area;
            }
            const double lo_x = std::min({x[0], x[1], x[2]}), hi_x = std::max({x[0], x[1], x[2]});
            const double lo_y = std::min({y[0], y[1], y[2]}), hi_y = std::max({y[0], y[1], y[2]});
            const int i0 = std::max(0, static_cast<int>(std::ceil(lo_x - g.x0)));
            const int i1 = std::min(g.w - 1, static_cast<int>(std::floor(hi_x - g.x0)));
            const int j0 = std::max(0, static_cast<int>(std::ceil(lo_y - g.y0)));
            const int j1 = std::min(g.h - 1, static_cast<int>(std::floor(hi_y - g.y0)));
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) {
                    const double px = g.x0 + i, py = g.y0 + j;
                    double w[3];  // weight of the vertex facing edge k
                    bool inside = true;
                    for (int k = 0; k < 3 && inside; ++k) {
                        const int u = (k + 1) % 3, v = (k + 2) % 3;
                        const double dx = x[v] - x[u], dy = y[v] - y[u];
                        w[k] = dx * (py - y[u]) - dy * (px - x[u]);
                        inside = w[k] > 0 || (w[k] == 0 && (dy < 0 || (dy == 0 && dx > 0)));
                    }
                    if (!inside) continue;
                    const double cover = (w[0] * a[0] + w[1] * a[1] + w[2] * a[2]) / area;
                    g.clear[static_cast<std::size_t>(j) * g.w + i] *= static_cast<float>(1.0 - cover);
                }
        }
    }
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

float shadow_inset(const Shadow& sh, float radius) {
    float depth = 0;
    for (const ShadowRing& r : shadow_rings(sh)) depth = std::max(depth, r.width * 0.5f + 0.5f - r.offset);
    // Whole points past the radius, so the corners' texels stay on pixels.
    return radius + std::max(0.0f, std::ceil(depth + 0.5f - radius));
}

std::optional<ShadowCorner> shadow_corner(const Shadow& sh, float radius, float scale, float inset) {
    if (sh.blur <= 0 || scale <= 0) return std::nullopt;
    std::vector<ShadowRing> rings = shadow_rings(sh);
    if (rings.empty()) return std::nullopt;
    inset = std::max(inset, radius);
    float reach = 0, depth = 0;
    for (const ShadowRing& r : rings) {
        if (r.width <= 1.0f) return std::nullopt;  // thin outlines fade another way
        // The toolkit draws outlines of whole widths from the atlas's own
        // line texture, which the bake below does not follow.
        if (r.width == std::floor(r.width)) return std::nullopt;
        reach = std::max(reach, r.offset + r.width * 0.5f + 0.5f);
        depth = std::max(depth, -(r.offset - r.width * 0.5f - 0.5f));
    }
    // The rings' outlines lie half a point inside the rectangle they are
    // drawn for: that is their shape. The corner runs from `reach` outside
    // that shape to `inset` in from the rectangle's corner, a whole number
    // of points at scale 1, so its texels fall on pixels; the middle beyond
    // is left out, so the rings must end before it.
    if (depth > inset - 0.5f) return std::nullopt;

    ShadowCorner c;
    c.side = static_cast<int>(std::ceil((reach + inset - 0.5f) * scale));
    c.inset = inset;
    const float span = static_cast<float>(c.side) / scale;
    c.reach = span - inset + 0.5f;

    // The rings drawn as the window draws them, for a rectangle large
    // enough that its corners lie apart, with the toolkit's tessellation
    // of the rounded corners (the style keeps its default), and filled
    // below pixel by pixel as the renderer fills them.
    ImDrawListSharedData shared;
    shared.SetCircleTessellationMaxError(ImGuiStyle().CircleTessellationMaxError);
    shared.InitialFlags = ImDrawListFlags_AntiAliasedLines;
    ImDrawList list(&shared);
    list._ResetForNewFrame();
    const float whole = 4.0f * (span + inset);
    paint_shadow_rings(&list, ImVec2(0, 0), ImVec2(whole, whole), radius, sh);

    // The corner's texels, and (for its last column and row, which stretch
    // along the straight edges) the same texels halfway along the edges.
    const float first = (inset - span) * scale + 0.5f;  // pixels
    const float along = std::round(whole * 0.5f * scale) - static_cast<float>(c.side);
    const int last = c.side - 1;
    RingGrid corner{first, first, c.side, c.side, {}};
    RingGrid top{first + along + static_cast<float>(last), first, 1, c.side, {}};
    RingGrid side{first, first + along + static_cast<float>(last), c.side, 1, {}};
    for (RingGrid* g : {&corner, &top, &side}) fill_rings(list, scale, *g);

    std::vector<float> alpha(static_cast<std::size_t>(c.side) * c.side);
    for (int j = 0; j < c.side; ++j)
        for (int i = 0; i < c.side; ++i) {
            float clear = j == last ? side.at(i, 0) : i == last ? top.at(0, j) : corner.at(i, j);
            alpha[static_cast<std::size_t>(j) * c.side + i] = 1.0f - clear;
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
    // The corners end their inset (the radius, or more for a blur that
    // reaches deeper) in from the rectangle's corners.
    const float in = piece->inset;
    ImVec2 c0 = a + ImVec2(in, in);
    ImVec2 c1 = b - ImVec2(in, in);
    // Smaller shapes round their corners less, or would have the corners
    // overlap.
    if (b.x - a.x < 2 * std::max(radius, in) + 2 || b.y - a.y < 2 * std::max(radius, in) + 2) return false;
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
