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
    auto app = h.make_app({tablet()}, dir.str());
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
    auto app2 = h.make_app({other}, dir.str());
    h.frames(*app2, 2);
    EXPECT_TRUE(app2->multiboot);
    EXPECT_FALSE(h.shows(kWarning));
}

TEST(OptionsCard, KnobMovesForAShortTimeThenAsksForNoFrames) {
    TempDir dir;
    harness::FrameHarness h;
    auto app = h.make_app({tablet()}, dir.str());
    connect(*app, adb_phone("tabp"));  // connected: the picture asks for no frames
    h.frames(*app, 3);
    auto ui = h.kit().ui;
    auto later = RepaintHandle::Clock::now() + std::chrono::hours(1);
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
