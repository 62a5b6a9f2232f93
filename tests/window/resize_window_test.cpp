// The real window resized as a window manager maximising it or a dragged
// edge would: larger, much larger, smaller, to the smallest size and back.
// Mesa's software renderer, where frames are painted in part, lets the back
// buffer follow the window only on a swap. At every size the window shows
// what a window opened at that size shows, clicks land where things are
// drawn, and nothing reaches standard error.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "install_masks.h"
#include "window_driver.h"

using namespace window_test;

namespace {

using Size = std::pair<int, int>;
const Size kDefault{1280, 800};
const Size kSizes[] = {{1300, 820}, {1920, 1200}, {1100, 700}, {1000, 640}, kDefault};

std::string name_of(Size s) { return std::to_string(s.first) + "x" + std::to_string(s.second); }

class ResizeWindowTest : public ::testing::Test {
protected:
    // Room on the screen for the largest size.
    XServer x{true, 2000, 1300};
    e2e::Sandbox box;

    ResizeWindowTest() {
        box.use_fake_phone();
        box.env["VELMO_TEST_NO_WAIT"] = "1";
    }

    void phone(bool connected) {
        box.write("phone.json", connected ? R"({"phones": [{"serial": "FAKE0001", "mode": "device", "product": "sheng",
            "brand": "Xiaomi", "model": "Pad 6S Pro", "android": "14", "flash_locked": "0", "unlocked": "yes",
            "bootloader_prefix": true, "partitions": {"userdata": 68719476736}}]})"
                                          : R"({"phones": []})");
    }

    // A window opened at `size` (1280 x 800 when none).
    std::unique_ptr<VelmoWindow> open(std::optional<Size> size = std::nullopt) {
        auto env = box.env;
        if (size) env["VELMO_TEST_WINDOW_SIZE"] = name_of(*size);
        auto w = std::make_unique<VelmoWindow>(x, box.exe(), std::vector<std::string>{"--dir", "Engine"}, env,
                                               box.dir());
        EXPECT_TRUE(w->wait_shown());
        return w;
    }

    static void close(VelmoWindow& w) {
        w.request_close();
        auto end = w.wait_exit();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, 0);
        EXPECT_EQ(end->err, "");
    }

    static void resize(VelmoWindow& w, Size s) {
        w.resize(s.first, s.second);
        ASSERT_TRUE(wait_for([&] { return w.inner_size() == s || !w.running(); })) << name_of(s);
        ASSERT_TRUE(w.running()) << name_of(s) << ": " << (w.wait_exit(1s) ? w.wait_exit(1s)->err : "");
    }

    // The logo is one picture, kept at the largest size it has been drawn
    // at: a window that was larger drew it from a finer texture.
    static std::vector<Mask> logos(const std::optional<Image>& shot) {
        std::vector<Mask> m{{34, 26, 44, 44}};  // the top bar's
        if (shot)
            if (auto p = picture_place_in(*shot)) m.push_back(p->box(-130, -54, 60, 60, 2));
        return m;
    }

    // Only one colour from corner to corner: nothing but the clear colour.
    static bool flat(const Image& shot) {
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (!(shot.at(x, y) == shot.at(0, 0))) return false;
        return true;
    }

    static void expect_same(const std::optional<Image>& resized, const std::optional<Image>& opened,
                            const std::string& what, const std::vector<Mask>& masks = {}) {
        ASSERT_TRUE(resized) << what << ": the resized window never settled";
        ASSERT_TRUE(opened) << what << ": the opened window never settled";
        Comparison c = compare(*resized, *opened, masks);
        EXPECT_TRUE(c.same) << what << ": " << c.detail;
        if (!c.same) {
            resized->save_png(shots_dir() + "/resized-" + what + ".png");
            opened->save_png(shots_dir() + "/opened-" + what + ".png");
        }
    }
};

}  // namespace

TEST_F(ResizeWindowTest, TheConnectedPageAtEverySizeIsWhatAWindowOpenedThereShows) {
    ASSERT_TRUE(x.ok());
    phone(true);
    // Connected, the page holds still: each window is taken once it has
    // nothing left to do.
    std::map<Size, std::optional<Image>> opened;
    for (Size s : kSizes) {
        auto w = open(s);
        ASSERT_EQ(w->inner_size(), s);
        opened[s] = w->settled_screenshot();
        close(*w);
    }

    auto w = open();
    ASSERT_TRUE(w->settled_screenshot());
    for (Size s : kSizes) {
        resize(*w, s);
        expect_same(w->settled_screenshot(), opened[s], name_of(s), logos(opened[s]));
    }

    // At the smallest size a click lands on the tab drawn there: the devices
    // page brings the search field into the top bar.
    resize(*w, {1000, 640});
    const int bar_middle = 16 + 10 + 22, row_right = 1000 - 16 - 18;
    w->click(row_right - 308 + 154 + 75, bar_middle);
    auto devices = w->settled_screenshot();
    ASSERT_TRUE(devices) << w->loop_text();
    EXPECT_EQ(devices->at(row_right - 130, bar_middle), (Image::Px{0xEF, 0xEF, 0xF4}));
    close(*w);
}

TEST_F(ResizeWindowTest, WhileThePictureMovesEveryResizeKeepsTheWindow) {
    ASSERT_TRUE(x.ok());
    phone(false);
    auto smallest = open(Size{1000, 640});
    // The first frames centre the column on a guess of its height; the
    // picture's place is read once it has moved to where it stays.
    ASSERT_TRUE(wait_for([&] {
        auto l = smallest->loop();
        return l && l->frame >= 20 && l->shown;
    }));
    std::optional<Image> first = smallest->screenshot();
    std::vector<Mask> masks = picture_motion_masks_in(*first);
    ASSERT_EQ(masks.size(), 2u);
    auto opened = smallest->settled_screenshot(VelmoWindow::Motion::Masked, masks);
    close(*smallest);
    std::vector<Mask> left_out = masks;
    for (const Mask& m : logos(opened)) left_out.push_back(m);

    // The dots keep the window drawing in part all along; a 4K size reaches
    // past the screen.
    auto w = open();
    for (Size s : {Size{1281, 800}, Size{3840, 2160}, Size{1300, 820}, Size{1000, 640}}) resize(*w, s);
    expect_same(w->settled_screenshot(VelmoWindow::Motion::Masked, masks), opened, "waiting-1000x640", left_out);
    resize(*w, kDefault);
    auto back = w->settled_screenshot(VelmoWindow::Motion::Masked, picture_motion_masks());
    ASSERT_TRUE(back) << w->loop_text();
    // Whether the logos were drawn at 4K before the next resize, and so kept
    // finer, depends on timing: they are left out here too.
    std::vector<Mask> back_masks = picture_motion_masks();
    for (const Mask& m : logos(back)) back_masks.push_back(m);
    Comparison c = matches_reference(back, "install-waiting", back_masks);
    EXPECT_TRUE(c.same) << c.detail;
    close(*w);
}

TEST_F(ResizeWindowTest, ACornerDraggedToAndFroNeverLeavesAFlatWindow) {
    ASSERT_TRUE(x.ok());
    phone(true);
    auto fresh = open();
    auto opened = fresh->settled_screenshot();
    close(*fresh);

    // About 80 sizes between 1280 x 800 and 1920 x 1200, 10 ms apart, as a
    // hand drags the corner out and back: a size read half before and half
    // after a step once left the window blank for good.
    std::vector<Size> out, back;
    for (int i = 0; i <= 80; ++i) out.push_back({1280 + 8 * i, 800 + 5 * i});
    back.assign(out.rbegin(), out.rend());
    auto w = open();
    ASSERT_TRUE(w->settled_screenshot());
    for (int drag = 0; drag < 20; ++drag) {
        const std::vector<Size>& sizes = drag % 2 == 0 ? out : back;
        w->drag(sizes, 10ms);
        ASSERT_TRUE(wait_for([&] { return w->inner_size() == sizes.back() || !w->running(); }));
        ASSERT_TRUE(w->running());
        auto shot = w->settled_screenshot();
        ASSERT_TRUE(shot) << "drag " << drag << ": " << w->loop_text();
        ASSERT_FALSE(flat(*shot)) << "drag " << drag << " left the window blank";
    }
    expect_same(w->settled_screenshot(), opened, "dragged-back", logos(opened));
    close(*w);
}

TEST_F(ResizeWindowTest, AChangeOfScaleShowsWhatAWindowOpenedAtThatScaleShows) {
    ASSERT_TRUE(x.ok());
    phone(true);
    // The scale as the window reads it, forced: as a window moved to a
    // screen of another scale sees it. The fonts are baked anew for it.
    box.env["VELMO_TEST_PIXEL_SCALE_FILE"] = box.path("scale");
    auto settled_at = [&](VelmoWindow& w, int x_at) {
        // Input makes a frame, which reads the scale.
        w.move_mouse(x_at, 790);
        return w.settled_screenshot();
    };
    std::map<std::string, std::optional<Image>> opened;
    for (const char* scale : {"1.5", "1"}) {
        box.write("scale", scale);
        auto w = open();
        opened[scale] = settled_at(*w, 5);
        close(*w);
    }
    ASSERT_TRUE(opened["1.5"]);
    EXPECT_FALSE(compare(*opened["1.5"], *opened["1"]).same);

    auto w = open();
    ASSERT_TRUE(settled_at(*w, 5));
    int x_at = 5;
    for (const char* scale : {"1.5", "1", "1.5"}) {
        box.write("scale", scale);
        x_at = x_at == 5 ? 6 : 5;
        expect_same(settled_at(*w, x_at), opened[scale], std::string("scale-") + scale);
    }
    close(*w);
}
