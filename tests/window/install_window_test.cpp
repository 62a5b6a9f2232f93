// The install page in the real window: the picture that moves while no
// phone is connected.
#include <gtest/gtest.h>

#include "harness.h"
#include "install_masks.h"
#include "window_driver.h"

using namespace window_test;

TEST(InstallWindow, WaitingForAPhoneTheCableDotsMove) {
    XServer x;
    ASSERT_TRUE(x.ok());
    e2e::Sandbox box;
    box.use_fake_phone();
    box.write("phone.json", "{\"phones\": []}\n");
    VelmoWindow w(x, box.exe(), {"--dir", box.path("Engine")}, box.env);
    ASSERT_TRUE(w.wait_shown());

    // The page keeps drawing on its own: the dots move with no input.
    Image first = w.screenshot();
    ASSERT_TRUE(wait_for([&] { return !compare(w.screenshot(), first, {}, 0, 0.0).same; }, 5s));
    // Everything else holds still.
    Image still = w.settled_screenshot(picture_motion_masks());
    Comparison c = matches_reference(still, "install-waiting", picture_motion_masks());
    EXPECT_TRUE(c.same) << c.detail;

    w.request_close();
    auto end = w.wait_exit();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 0);
    EXPECT_EQ(end->err, "");
}
