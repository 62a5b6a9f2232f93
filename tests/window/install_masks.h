#pragma once
// Where the install page's connection picture moves in a 1280 x 800
// window: the pulsing discs and the dots along the cable. Screenshots of a
// page that is waiting for a phone leave these out.
#include <algorithm>
#include <optional>
#include <vector>

#include "window_driver.h"

namespace window_test {

// The picture's centre: the left card's content is centred in the column,
// and the picture, 420 wide, in that.
constexpr int kPictureX = 262;
constexpr int kPictureY = 325;

inline std::vector<Mask> picture_motion_masks() {
    return {
        {kPictureX + 50 - 4, kPictureY - 56 - 4, 72, 72},  // the discs, radius 32 round (82, -24)
        {kPictureX + 2 - 4, kPictureY + 32 - 4, 93, 71},   // the dots, radius 5 along the cable
    };
}

// Where the picture is in `shot`, at any window size: the computer's
// screen (#26203D, 156 points wide, its centre (-100, -24) from the
// picture's) gives the picture's centre and its scale.
struct PicturePlace {
    double x, y, scale;
    // The rectangle (x, y, w, h) about the centre, in the picture's points,
    // with `pad` pixels more on every side.
    Mask box(double bx, double by, double bw, double bh, int pad) const {
        return Mask{static_cast<int>(x + bx * scale) - pad, static_cast<int>(y + by * scale) - pad,
                    static_cast<int>(bw * scale) + 2 * pad, static_cast<int>(bh * scale) + 2 * pad};
    }
};
inline std::optional<PicturePlace> picture_place_in(const Image& shot) {
    int x0 = shot.width, y0 = shot.height, x1 = -1, y1 = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (shot.at(x, y) == Image::Px{0x26, 0x20, 0x3D}) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0) return std::nullopt;
    double s = (x1 - x0 + 1) / 156.0;
    return PicturePlace{(x0 + x1 + 1) / 2.0 + 100 * s, (y0 + y1 + 1) / 2.0 + 24 * s, s};
}

// The moving parts as picture_motion_masks gives them, found in `shot`.
inline std::vector<Mask> picture_motion_masks_in(const Image& shot) {
    auto p = picture_place_in(shot);
    if (!p) return {};
    return {p->box(50, -56, 64, 64, 5), p->box(2, 32, 85, 63, 5)};
}

}  // namespace window_test
