#pragma once
// The picture at the top of the install page: a computer cabled to a
// device. While no phone is connected, dots run along the cable and discs
// pulse on the screen; once connected the cable takes the status colour and
// a tick badge sits on the device.
#include <vector>

#include <imgui.h>

#include "gui/toolkit/palette.h"

namespace velmo::gui {

// The picture is 420 x 196 points; positions are relative to its centre.
inline constexpr float kIllustrationWidth = 420.0f;
inline constexpr float kIllustrationHeight = 196.0f;

struct IlluRect {
    ImVec2 min, max;
    float radius;
    Rgba colour;
};
struct IlluDisc {
    ImVec2 centre;
    float radius;
    Rgba colour;
};

// Everything painted for one frame, in painting order: the rectangles up
// to the logo, the logo, the rest of the rectangles and discs, the cable,
// its two connectors, then the dots or the badge.
struct IlluGeometry {
    std::vector<IlluRect> under_logo;      // bezel, screen
    IlluRect logo;                         // the logo's rectangle (colour unused)
    std::vector<IlluRect> base;            // base and notch
    std::vector<IlluRect> large_device;    // body and screen
    std::vector<IlluDisc> pulse;           // the two discs
    std::vector<IlluRect> small_device;    // outline, body, screen, slot
    ImVec2 cable[4];                       // the curve's control points
    float cable_width = 5.0f;
    Rgba cable_colour;
    std::vector<IlluRect> connectors;
    std::vector<IlluDisc> dots;            // while not connected
    std::vector<float> dot_u;              // where each dot is on the curve
    bool badge = false;                    // connected: a tick on a disc
    IlluDisc badge_disc{};
    bool animate = false;                  // ask for the next frame in 16 ms
};

// The shapes for the status colour, the connection step (4 = connected)
// and the toolkit clock `t` in seconds.
IlluGeometry illustration_geometry(Rgba status_colour, int step, float t);
// A point of the cable's cubic curve, 0 <= u <= 1.
ImVec2 cable_point(float u);
// The discs' opacity: steady when connected, pulsing otherwise.
float pulse_alpha(int step, float t);
// Each premultiplied channel times `f`, rounded, capped at 255 (in 32-bit
// floats, as the painter's colours are worked out).
Rgba times(Rgba colour, float f);

// Reserves 420 x max(h, 196) at the cursor and paints the picture in its
// middle 420 x 196, clipped to it; only the connected badge, which sits on
// the upper edge, is painted whole. A `scale` below 1 (a column narrower
// than the picture) shrinks all of it, the reserved area included, about
// the same centre.
void connection_illustration(Rgba status_colour, int step, float h, float scale = 1.0f);

}  // namespace velmo::gui
