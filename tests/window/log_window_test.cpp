// The log card in the real window: "Kiểm tra công cụ" runs the tool check
// as a child whose lines fill the log; "Xoá" empties it again.
#include <gtest/gtest.h>

#include "harness.h"
#include "install_masks.h"
#include "window_driver.h"

using namespace window_test;

namespace {

// The log card of a 1280 x 800 window: its two tool buttons in the header
// and the text area below.
constexpr int kToolsY = 382;
constexpr int kCheckToolsX = 1184;
constexpr int kClearX = 1088;
constexpr Mask kLogText{540, 400, 700, 340};
// The spinner beside the log card's title while the check runs.
constexpr Mask kLogSpinner{598, 366, 34, 34};

// Pixels of the log's text colour (#48484A, anti-aliased) in the area;
// -1 for no picture.
int log_ink(const Image& img) {
    if (img.width == 0) return -1;
    int n = 0;
    for (int y = kLogText.y; y < kLogText.y + kLogText.h; ++y)
        for (int x = kLogText.x; x < kLogText.x + kLogText.w; ++x) {
            Image::Px p = img.at(x, y);
            if (p.r < 140 && p.g < 140 && p.b < 140) ++n;
        }
    return n;
}

}  // namespace

TEST(LogWindow, CheckToolsFillsTheLogAndClearEmptiesIt) {
    XServer x;
    ASSERT_TRUE(x.ok());
    e2e::Sandbox box;
    box.use_fake_phone();
    box.write("phone.json", R"({"phones": []})");
    VelmoWindow w(x, box.exe(), {"--dir", box.path("Engine")}, box.env);
    ASSERT_TRUE(w.wait_shown());
    // The picture moves while no phone is connected, the spinner while the
    // check runs; the log is read once the rest holds still.
    std::vector<Mask> moving = picture_motion_masks();
    moving.push_back(kLogSpinner);
    auto ink = [&] { return log_ink(w.settled_screenshot(VelmoWindow::Motion::Masked, moving).value_or(Image{})); };
    const int empty = ink();  // "Chưa có gì."
    ASSERT_GT(empty, 0) << w.loop_text();

    w.click(kCheckToolsX, kToolsY);
    // The job line, the tool check's lines and the end line: many times the
    // ink of the empty log.
    int seen = 0;
    EXPECT_TRUE(wait_for([&] { return (seen = ink()) > empty * 8; }, 120s)) << seen;

    w.click(kClearX, kToolsY);
    EXPECT_TRUE(wait_for([&] { return (seen = ink()) == empty; })) << seen;

    w.request_close();
    auto end = w.wait_exit();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 0);
    EXPECT_EQ(end->err, "");
}
