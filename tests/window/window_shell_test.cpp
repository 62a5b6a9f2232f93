// The real window under a private X server: what the window system sees,
// the first frame against its reviewed picture, a tab click, and a close.
#include <chrono>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "harness.h"
#include "install_masks.h"
#include "window_driver.h"

using namespace window_test;

namespace {

// Where the top bar's tabs sit in a 1280-point window: the card spans the
// width less 16 on each side, the row less 18 more, the tabs end at its
// right edge (on the devices page the search field and 8 points come first).
constexpr int kBarMiddle = 16 + 10 + 22;
constexpr int kRowRight = 1280 - 16 - 18;
constexpr int kDevicesTabX = kRowRight - 308 + 154 + 75;

}  // namespace

TEST(WindowShell, OpensAsVelmoToolAndClosesCleanly) {
    XServer x;
    ASSERT_TRUE(x.ok());
    e2e::Sandbox box;
    std::string data = box.path("Engine");
    VelmoWindow w(x, box.exe(), {"--dir", data});
    ASSERT_TRUE(w.wait_shown()) << (w.wait_exit(1s) ? w.wait_exit(1s)->err : "");
    EXPECT_EQ(w.title(), "Velmo Tool");
    EXPECT_EQ(w.inner_size(), (std::pair<int, int>{1280, 800}));
    // The icon follows the first page.
    std::optional<VelmoWindow::Icon> icon;
    ASSERT_TRUE(wait_for([&] { return (icon = w.icon()).has_value(); }));
    EXPECT_EQ(icon->width, 512);
    EXPECT_EQ(icon->height, 512);
    EXPECT_EQ(icon->values, 512u * 512u);

    // The install page waits for a phone: its picture moves.
    auto first = w.settled_screenshot(VelmoWindow::Motion::Masked, picture_motion_masks());
    ASSERT_TRUE(first) << w.loop_text();
    // The logo in the top bar is purple: its picture is up.
    Image::Px logo = first->at(34 + 5, kBarMiddle);
    EXPECT_TRUE(logo.b > 200 && logo.r < 180) << logo.r << " " << logo.g << " " << logo.b;
    Comparison c = matches_reference(first, "first-frame", picture_motion_masks());
    EXPECT_TRUE(c.same) << c.detail;

    // The devices tab brings the search field, which moves the tabs left.
    w.click(kDevicesTabX, kBarMiddle);
    auto devices = w.settled_screenshot();
    ASSERT_TRUE(devices) << w.loop_text();
    EXPECT_EQ(devices->at(kRowRight - 130, kBarMiddle), (Image::Px{0xEF, 0xEF, 0xF4}));

    // Its workers stopped and waited for, the window is gone within seconds
    // (a loaded machine takes several over the window's own end), never
    // held for the minute a worker's request may last; the workers' own
    // tests stop them with a request and a call in flight.
    w.request_close();
    auto end = w.wait_exit(30s);
    ASSERT_TRUE(end) << "still open 30 s after the close";
    EXPECT_EQ(end->status, 0);
    EXPECT_EQ(end->err, "");
    // Nothing of the window's state goes to disk.
    EXPECT_FALSE(std::filesystem::exists(data));
}

TEST(WindowShell, NoDisplayIsAFailureWithTheWindowSystemsText) {
    e2e::Sandbox box;
    box.env["DISPLAY"] = "\x01";
    box.env["WAYLAND_DISPLAY"] = "\x01";
    e2e::RunResult r = box.run({"--dir", box.path("Engine")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Lỗi: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}
