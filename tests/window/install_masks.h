#pragma once
// Where the install page's connection picture moves in a 1280 x 800
// window: the pulsing discs and the dots along the cable. Screenshots of a
// page that is waiting for a phone leave these out.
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

}  // namespace window_test
