// The install modes: the two switches keep each other apart, the label
// flips like the switch, the knob moves and then stops asking for frames,
// and the erase warning follows in the same frame.
#include <gtest/gtest.h>

#include "frame_harness.h"
#include "gui/pages/options_card.h"
#include "gui_fixtures.h"

using namespace velmo;
using namespace velmo::gui;
using namespace gui_fixtures;
using test_support::TempDir;

namespace {

const std::string kMulti = "MultiBoot: Dễ dàng chuyển đổi giữa các hệ điều hành (Cần root Android).";
const std::string kSingle = "SingleBoot: Cài tạm, mỗi lần mở lại cần boot bằng PC.";
const std::string kWarning = "Lần đầu cài: ghi root vào userdata, dữ liệu Android sẽ mất.";

// Press and release on `text`'s item; what was drawn stays that of the
// frame in which the click took effect.
void click_now(harness::FrameHarness& h, ToolApp& app, const std::string& text) {
    auto item = h.find(text);
    ASSERT_TRUE(item) << text;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((item->min.x + item->max.x) / 2, (item->min.y + item->max.y) / 2);
    h.frame(app);
    io.MouseDown[0] = true;
    h.frame(app);
    io.MouseDown[0] = false;
    h.frame(app);
}

// A connected, idle install page (its picture asks for no frames), so
// every frame asked for is the switches'.
class OptionsCardConnected : public ::testing::Test {
protected:
    void SetUp() override {
        connect(*app, adb_phone("tabp"));
        h.frames(*app, 3);
    }
    TempDir dir;
    harness::FrameHarness h;
    std::unique_ptr<ToolApp> app = h.make_app({tablet()}, dir.dir());
    UiContext ui = h.kit().ui;
    RepaintHandle::Clock::time_point later = RepaintHandle::Clock::now() + std::chrono::hours(1);
};

}  // namespace

TEST(OptionsCard, ModeExclusion) {
    struct Case {
        bool multi_before, single_before, multi, single;
        bool want_multi, want_single, warning_allowed;
    } cases[] = {
        {false, true, true, true, true, false, true},     // MultiBoot on: SingleBoot off
        {true, false, true, true, false, true, false},    // SingleBoot on: MultiBoot off, no warning
        {true, false, false, false, false, false, true},  // off never turns the other on
        {false, true, false, false, false, false, true},
        {true, false, true, false, true, false, true},    // nothing changed
    };
    for (const Case& c : cases) {
        bool m = c.multi, s = c.single;
        EXPECT_EQ(exclude_modes(c.multi_before, c.single_before, m, s), c.warning_allowed);
        EXPECT_EQ(m, c.want_multi);
        EXPECT_EQ(s, c.want_single);
    }
    Device d = tablet();
    EXPECT_TRUE(shows_userdata_warning(true, false, d));
    EXPECT_FALSE(shows_userdata_warning(true, true, d));
    EXPECT_FALSE(shows_userdata_warning(false, false, d));
    d.root_partition = "tarvik";
    d.root_partitions = {{"27", "userdata"}};  // only root_partition counts here
    EXPECT_FALSE(shows_userdata_warning(true, false, d));
}

TEST(OptionsCard, SwitchesAndLabelsFlipTheModesInTheSameFrame) {
    TempDir dir;
    harness::FrameHarness h;
    auto app = h.make_app({tablet()}, dir.dir());
    h.frames(*app, 2);
    EXPECT_TRUE(h.shows("Tuỳ chọn"));
    EXPECT_TRUE(h.shows(kWarning));

    click_now(h, *app, kSingle);  // the label
    EXPECT_TRUE(app->singleboot);
    EXPECT_FALSE(app->multiboot);
    EXPECT_FALSE(h.shows(kWarning));

    click_now(h, *app, "switch: " + kMulti);  // the switch itself
    EXPECT_TRUE(app->multiboot);
    EXPECT_FALSE(app->singleboot);
    EXPECT_TRUE(h.shows(kWarning));

    click_now(h, *app, kMulti);
    EXPECT_FALSE(app->multiboot);
    EXPECT_FALSE(app->singleboot);
    EXPECT_FALSE(h.shows(kWarning));

    // Another root partition: no warning.
    Device other = tablet();
    other.root_partition = "tarvik";
    auto app2 = h.make_app({other}, dir.dir());
    h.frames(*app2, 2);
    EXPECT_TRUE(app2->multiboot);
    EXPECT_FALSE(h.shows(kWarning));
}

TEST_F(OptionsCardConnected, KnobMovesForAShortTimeThenAsksForNoFrames) {
    ui->take_due(later);
    h.frame(*app);
    ASSERT_FALSE(ui->next_deadline()) << "idle page asks for frames";

    click_now(h, *app, kSingle);
    int animating = 0;
    for (int i = 0; i < 20; ++i) {
        ui->take_due(later);
        h.frame(*app, 0.02f);
        if (ui->next_deadline()) ++animating;
    }
    // 0.1 s at 0.02 s a frame: a handful of frames, then quiet.
    EXPECT_GE(animating, 3);
    EXPECT_LE(animating, 6);
    ui->take_due(later);
    h.frame(*app, 0.02f);
    EXPECT_FALSE(ui->next_deadline());
}

// The knob follows the clock from the click: the frame a click fires in
// may come after a long wait (the button held, the window idle), and that
// wait must not move the knob. The switch turned off by the other one
// moves with it; a click mid-way turns the knob back from where it is.
TEST_F(OptionsCardConnected, TheKnobMovesOnTheClockFromTheClick) {
    // Where each knob stands, 0 (off end) to 1 (on end), and whether the
    // frame asked for another.
    auto position = [&](const std::string& text) {
        auto track = h.find("switch: " + text);
        auto knob = h.find("knob: " + text);
        EXPECT_TRUE(track && knob) << text;
        if (!track || !knob) return -1.0f;
        float centre = (knob->min.x + knob->max.x) / 2;
        return (centre - (track->min.x + 13)) / (track->max.x - track->min.x - 26);
    };
    auto frame = [&](float dt) {
        ui->take_due(later);
        h.frame(*app, dt);
        return ui->next_deadline().has_value();
    };
    // A press, in a frame after `idle` seconds; the caller's next frame
    // releases it, and the click fires in that frame.
    auto press = [&](const std::string& item, float idle) {
        auto d = h.find(item);
        ASSERT_TRUE(d) << item;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((d->min.x + d->max.x) / 2, (d->min.y + d->max.y) / 2);
        io.MouseDown[0] = true;
        frame(idle);
        io.MouseDown[0] = false;
    };
    ASSERT_FALSE(frame(1.0f / 60));
    EXPECT_FLOAT_EQ(position(kSingle), 0.0f);
    EXPECT_FLOAT_EQ(position(kMulti), 1.0f);

    press("switch: " + kSingle, 5.0f);
    EXPECT_TRUE(frame(2.0f));  // the release after two seconds held
    EXPECT_TRUE(app->singleboot);
    EXPECT_NEAR(position(kSingle), 0.0f, 1e-4);
    EXPECT_TRUE(frame(0.05f));
    EXPECT_NEAR(position(kSingle), 0.5f, 1e-4);
    EXPECT_NEAR(position(kMulti), 0.5f, 1e-4);  // turned off by the click, moving since
    EXPECT_TRUE(frame(0.03f));
    EXPECT_NEAR(position(kSingle), 0.8f, 1e-4);
    EXPECT_FALSE(frame(0.03f));  // there: no more frames asked for
    EXPECT_FLOAT_EQ(position(kSingle), 1.0f);
    EXPECT_FLOAT_EQ(position(kMulti), 0.0f);
    EXPECT_FALSE(frame(3.0f));
    EXPECT_FLOAT_EQ(position(kSingle), 1.0f);

    // The label after a wait, then the switch again half-way back.
    press(kSingle, 4.0f);
    EXPECT_TRUE(frame(1.5f));
    EXPECT_FALSE(app->singleboot);
    EXPECT_NEAR(position(kSingle), 1.0f, 1e-4);
    EXPECT_TRUE(frame(0.04f));
    EXPECT_NEAR(position(kSingle), 0.6f, 1e-4);
    press("switch: " + kSingle, 0.02f);  // pressed: the knob goes on
    EXPECT_NEAR(position(kSingle), 0.4f, 1e-4);
    EXPECT_TRUE(frame(0.5f));  // released: it turns back from there
    EXPECT_TRUE(app->singleboot);
    EXPECT_NEAR(position(kSingle), 0.4f, 1e-4);
    EXPECT_TRUE(frame(0.03f));
    EXPECT_NEAR(position(kSingle), 0.7f, 1e-4);
    EXPECT_FALSE(frame(0.03f));
    EXPECT_FLOAT_EQ(position(kSingle), 1.0f);
}
