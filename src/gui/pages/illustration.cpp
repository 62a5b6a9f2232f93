/*
 * Draws the connection picture: `illustration_geometry` lays out rectangles, discs, a cable curve
 * and dots in picture units around an origin, with no drawing, and `connection_illustration`
 * paints them scaled around the centre of the space it reserves. Step 4 counts as connected: the
 * cable takes the status colour, the pulse stays steady and a tick badge is shown. At any other
 * step, four dots run along the cable and a repaint is requested so they keep moving.
 */
#include "gui/pages/illustration.h"

#include <algorithm>
#include <cmath>

#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/widgets.h"

namespace velmo::gui {

namespace {

constexpr Rgba kDark = rgb(0x1C, 0x1C, 0x1E);
constexpr Rgba kScreen = rgb(0x26, 0x20, 0x3D);
constexpr Rgba kDeviceScreen = rgb(0x2C, 0x2C, 0x2E);
constexpr Rgba kBase = rgb(0xC7, 0xC7, 0xCC);
constexpr Rgba kNotch = rgb(0xAE, 0xAE, 0xB2);
constexpr Rgba kConnector = rgb(0x8E, 0x8E, 0x93);
constexpr Rgba kOuterDisc = rgb(124, 77, 255);
constexpr Rgba kInnerDisc = rgb(94, 155, 255);

// Cubic Bézier control points of the cable; P0 and P3 are the centres of the two connector
// rectangles, so the cable ends in them.
const ImVec2 P0(7, 37), P1(41, 104), P2(82, 104), P3(82, 56);

IlluRect rect(float x0, float y0, float x1, float y1, float radius, Rgba colour) {
    return IlluRect{ImVec2(x0, y0), ImVec2(x1, y1), radius, colour};
}

// Where the picture's point `p` lands: `s` points a unit from the centre `c`.
ImVec2 at(ImVec2 c, ImVec2 p, float s) { return ImVec2(c.x + p.x * s, c.y + p.y * s); }

// The corner radius scales with the picture, keeping its shape at every size.
void paint(ImDrawList* list, ImVec2 c, float s, const IlluRect& r) {
    list->AddRectFilled(at(c, r.min, s), at(c, r.max, s), to_toolkit(r.colour), r.radius * s);
}

void paint(ImDrawList* list, ImVec2 c, float s, const IlluDisc& d) {
    list->AddCircleFilled(at(c, d.centre, s), d.radius * s, to_toolkit(d.colour), 0);
}

}  // namespace

// Scales all four channels, alpha included, so a factor both darkens and fades; e.g. 200 × 0.5 =
// 100, and factors above 1 clamp at 255.
Rgba times(Rgba c, float f) {
    auto m = [&](uint8_t ch) {
        float v = std::round(static_cast<float>(ch) * f);
        return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    };
    return Rgba{m(c.r), m(c.g), m(c.b), m(c.a)};
}

// Not connected: alpha swings between 0.35 and 0.5, repeating every π/2 seconds; connected: a
// steady 0.9.
float pulse_alpha(int step, float t) {
    if (step == 4) return 0.9f;
    return 0.35f + 0.15f * std::fabs(std::sin(2.0f * t));
}

// Bernstein weights of the cubic curve: u = 0 gives P0 and u = 1 gives P3; at u = 0.5 the weights
// are 0.125, 0.375, 0.375 and 0.125, giving x = 57.25.
ImVec2 cable_point(float u) {
    float v = 1.0f - u;
    float a = v * v * v, b = 3 * v * v * u, c = 3 * v * u * u, d = u * u * u;
    return ImVec2(a * P0.x + b * P1.x + c * P2.x + d * P3.x, a * P0.y + b * P1.y + c * P2.y + d * P3.y);
}

IlluGeometry illustration_geometry(Rgba status, int step, float t) {
    IlluGeometry g;
    g.under_logo = {rect(-184, -78, -16, 30, 12, kDark), rect(-178, -72, -22, 24, 7, kScreen)};
    g.logo = rect(-130, -54, -70, 6, 0, WHITE);
    g.base = {rect(-200, 31.5f, 0, 42.5f, 6, kBase), rect(-118, 31.5f, -82, 35.5f, 2, kNotch)};
    g.large_device = {rect(28, -97, 136, 49, 15, kDark), rect(34, -91, 130, 43, 10, kDeviceScreen)};
    float a = pulse_alpha(step, t);
    g.pulse = {IlluDisc{ImVec2(82, -24), 32, times(kOuterDisc, a)}, IlluDisc{ImVec2(82, -24), 19, times(kInnerDisc, a)}};
    g.small_device = {rect(133, -43, 191, 63, 14, WHITE), rect(136, -40, 188, 60, 12, kDark),
                      rect(140, -36, 184, 56, 9, kDeviceScreen), rect(154.5f, -33, 169.5f, -29, 2, kDark)};
    // The same points as `cable_point` uses, so the dots lie on the drawn curve.
    g.cable[0] = P0;
    g.cable[1] = P1;
    g.cable[2] = P2;
    g.cable[3] = P3;
    bool connected = step == 4;
    g.cable_colour = connected ? status : kBase;
    g.connectors = {rect(0, 32.5f, 14, 41.5f, 3, kConnector), rect(77.5f, 49, 86.5f, 63, 3, kConnector)};
    // Connected: the early return leaves no dots and `animate` false, so no repaints are
    // requested.
    if (connected) {
        g.badge = true;
        g.badge_disc = IlluDisc{ImVec2(132, -93), 14, status};
        return g;
    }
    // Four dots, a quarter of the cable apart, move 0.45 of its length per second and wrap at the
    // end; each brightens from 0.35 to full as it travels. Example: t = 1, i = 3 gives x = 1.2, so
    // u = 0.2.
    for (int i = 0; i < 4; ++i) {
        float x = 0.45f * t + static_cast<float>(i) / 4.0f;
        float u = x - std::floor(x);
        g.dot_u.push_back(u);
        g.dots.push_back(IlluDisc{cable_point(u), 5, times(status, 0.35f + 0.65f * u)});
    }
    g.animate = true;
    return g;
}

void connection_illustration(Rgba status, int step, float h, float scale) {
    // The scale is kept in [0.01, 1]; the reserved height grows to `h` but never below the
    // picture's, and the picture stays centred in it.
    const float s = std::clamp(scale, 0.01f, 1.0f);
    const float width = kIllustrationWidth * s, picture_height = kIllustrationHeight * s;
    float height = std::max(h, picture_height);
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, height));
    ImVec2 c(min.x + width * 0.5f, min.y + height * 0.5f);
    IlluGeometry g = illustration_geometry(status, step, static_cast<float>(ImGui::GetTime()));

    ImDrawList* list = ImGui::GetWindowDrawList();
    // Clipped to the picture itself, not to the taller reserved space.
    list->PushClipRect(ImVec2(c.x - width * 0.5f, c.y - picture_height * 0.5f),
                       ImVec2(c.x + width * 0.5f, c.y + picture_height * 0.5f), true);
    for (const IlluRect& r : g.under_logo) paint(list, c, s, r);
    // The logo appears only when the picture is carried and a view of it is available; otherwise
    // its dark backing shows alone.
    if (auto logo = carried_picture("logo.png")) {
        ImVec2 size((g.logo.max.x - g.logo.min.x) * s, (g.logo.max.y - g.logo.min.y) * s);
        if (auto view = picture_view(*logo, size)) list->AddImage(view->texture, at(c, g.logo.min, s), at(c, g.logo.max, s));
    }
    for (const IlluRect& r : g.base) paint(list, c, s, r);
    for (const IlluRect& r : g.large_device) paint(list, c, s, r);
    for (const IlluDisc& d : g.pulse) paint(list, c, s, d);
    for (const IlluRect& r : g.small_device) paint(list, c, s, r);
    // The cable's width scales with the picture, like every other part.
    list->AddBezierCubic(at(c, g.cable[0], s), at(c, g.cable[1], s), at(c, g.cable[2], s), at(c, g.cable[3], s),
                         to_toolkit(g.cable_colour), g.cable_width * s, 0);
    for (const IlluRect& r : g.connectors) paint(list, c, s, r);
    for (const IlluDisc& d : g.dots) paint(list, c, s, d);
    list->PopClipRect();
    // The badge reaches 9 points above the picture's 196; clipped there it
    // would lose its top, so it is painted whole.
    if (g.badge) {
        // Painted after the clip is popped, as the comment above explains.
        paint(list, c, s, g.badge_disc);
        ImFont* f = font(Face::Regular, 15);
        const char* tick = "✓";
        // The tick's size follows the global font scale and the picture's scale, so it stays
        // centred in the disc.
        float size = f->FontSize * ImGui::GetIO().FontGlobalScale * s;
        ImVec2 ts = f->CalcTextSizeA(size, FLT_MAX, 0, tick);
        ImVec2 centre = at(c, g.badge_disc.centre, s);
        ImVec2 pos(centre.x - ts.x * 0.5f, centre.y - ts.y * 0.5f);
        list->AddText(f, size, pos, to_toolkit(WHITE), tick);
        note_drawn(tick, pos, ImVec2(pos.x + ts.x, pos.y + ts.y), WHITE);
    }
    // About sixty repaints a second, only while dots are moving and a UI is present.
    if (g.animate && toolkit().ui) toolkit().ui->request_repaint_after(0.016);
}

}  // namespace velmo::gui
