// The connection picture's moving parts: the pulse, the dots along the
// cable and what changes once the phone is connected.
#include <algorithm>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "frame_harness.h"
#include "gui/pages/illustration.h"
#include "gui/toolkit/widgets.h"

using namespace velmo::gui;

namespace {

// Positions come from float arithmetic, so each axis is compared within 0.001.
void expect_at(ImVec2 got, float x, float y) {
    EXPECT_NEAR(got.x, x, 1e-3);
    EXPECT_NEAR(got.y, y, 1e-3);
}

}  // namespace

TEST(Illustration, WaitingAtTimeZero) {
    // Step 0 at time 0 is the waiting picture at its first instant.
    IlluGeometry g = illustration_geometry(ACCENT, 0, 0.0f);
    EXPECT_FLOAT_EQ(pulse_alpha(0, 0.0f), 0.35f);
    ASSERT_EQ(g.pulse.size(), 2u);
    // The outer ring's alpha of 89 is 0.35 × 255 rounded down, matching pulse_alpha at time 0.
    EXPECT_EQ(g.pulse[0].colour, (Rgba{43, 27, 89, 89}));
    EXPECT_EQ(g.pulse[0].radius, 32);
    EXPECT_EQ(g.pulse[1].radius, 19);
    EXPECT_EQ(g.cable_colour, rgb(0xC7, 0xC7, 0xCC));
    ASSERT_EQ(g.dots.size(), 4u);
    // The four dots start a quarter apart along the cable.
    const float want_u[] = {0.0f, 0.25f, 0.5f, 0.75f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(g.dot_u[i], want_u[i], 1e-6);
    // The dot at u = 0 sits on the cable's start, the same point cable_point(0) gives.
    expect_at(g.dots[0].centre, 7, 37);
    EXPECT_EQ(g.dots[0].colour, times(ACCENT, 0.35f));
    EXPECT_EQ(g.dots[0].radius, 5);
    EXPECT_FALSE(g.badge);
    EXPECT_TRUE(g.animate);
}

TEST(Illustration, DotsFollowTheCableAndBrighten) {
    // u = 0.5: the middle of the curve, well inside the 196-point clip.
    expect_at(cable_point(0.5f), 57.25f, 89.625f);
    expect_at(cable_point(0.0f), 7, 37);
    expect_at(cable_point(1.0f), 82, 56);
    float lowest = 0;
    // Screen y grows downward, so the largest y over 1001 samples is the curve's lowest point. It
    // lies near 89.9 and must stay in the picture's top half.
    for (int i = 0; i <= 1000; ++i) lowest = std::max(lowest, cable_point(i / 1000.0f).y);
    EXPECT_NEAR(lowest, 89.9, 0.1);
    EXPECT_LT(lowest, kIllustrationHeight / 2);

    // One second later every dot has moved 0.45 along and wrapped round.
    IlluGeometry g = illustration_geometry(DANGER, 0, 1.0f);
    // Each u is (start + 0.45) wrapped to [0, 1). For example, 0.75 + 0.45 = 1.2 becomes 0.20.
    const float want_u[] = {0.45f, 0.70f, 0.95f, 0.20f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(g.dot_u[i], want_u[i], 1e-5);
        expect_at(g.dots[i].centre, cable_point(want_u[i]).x, cable_point(want_u[i]).y);
        // Brightness grows with u, from 0.35 at the cable's start to 1.0 at its end. So dot 2 at u
        // = 0.95 outshines dot 3 at u = 0.20.
        EXPECT_EQ(g.dots[i].colour, times(DANGER, 0.35f + 0.65f * g.dot_u[i]));
    }
    EXPECT_GT(g.dots[2].colour.a, g.dots[3].colour.a);
    // The pulse stays within its range.
    for (float t = 0; t < 4; t += 0.1f) {
        float a = pulse_alpha(1, t);
        EXPECT_GE(a, 0.35f);
        EXPECT_LE(a, 0.5f + 1e-6f);
    }
}

TEST(Illustration, ConnectedStopsAndShowsTheTick) {
    // Step 4 is the connected picture. Its time is arbitrary, because nothing moves once
    // connected.
    IlluGeometry g = illustration_geometry(SUCCESS, 4, 123.4f);
    EXPECT_TRUE(g.dots.empty());
    EXPECT_FALSE(g.animate);
    // The pulse is no longer dimmed to 0.35: the alpha is 230, about 0.9 of full.
    EXPECT_EQ(g.pulse[0].colour, (Rgba{112, 69, 230, 230}));
    EXPECT_EQ(g.cable_colour, SUCCESS);
    ASSERT_TRUE(g.badge);
    EXPECT_EQ(g.badge_disc.colour, SUCCESS);
    EXPECT_EQ(g.badge_disc.radius, 14);
    // The badge centre is an offset from the picture's centre. The next test checks it scaled
    // down.
    expect_at(g.badge_disc.centre, 132, -93);
}

TEST(Illustration, ReservesItsHeightAndAsksForFramesOnlyWhileWaiting) {
    harness::FrameHarness h;
    // Draws only the illustration, in a fixed 600 × 600 window for one frame. It checks the item
    // starts at the cursor's x and returns the item's size.
    auto draw = [&](int step, float height) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 600));
        ImGui::Begin("test");
        ImVec2 at = ImGui::GetCursorScreenPos();
        connection_illustration(ACCENT, step, height);
        ImVec2 size = ImGui::GetItemRectSize();
        ImVec2 min = ImGui::GetItemRectMin();
        ImGui::End();
        ImGui::Render();
        EXPECT_EQ(min.x, at.x);
        return size;
    };
    auto ui = h.kit().ui;
    // Deadlines up to an hour ahead are taken first, so a deadline seen after the draw was asked
    // for by that draw.
    ui->take_due(RepaintHandle::Clock::now() + std::chrono::hours(1));
    ImVec2 s = draw(0, 300);
    // The width is fixed at 420, while the height follows the 300 asked for.
    EXPECT_EQ(s.x, 420);
    EXPECT_EQ(s.y, 300);
    EXPECT_TRUE(ui->next_deadline().has_value());

    ui->take_due(RepaintHandle::Clock::now() + std::chrono::hours(1));
    s = draw(4, 150);
    // Asked for 150, the area is still 196: never lower than the picture itself at scale 1.
    EXPECT_EQ(s.y, 196);
    EXPECT_FALSE(ui->next_deadline().has_value());
    // The tick glyph is drawn only as the connected picture's badge.
    EXPECT_TRUE(std::any_of(h.drawn().begin(), h.drawn().end(), [](const DrawnItem& d) { return d.text == "✓"; }));
}

TEST(Illustration, NarrowedToAColumnItShrinksAboutItsCentre) {
    harness::FrameHarness h;
    struct Drawn {
        ImVec2 min, size;
        std::optional<DrawnItem> tick;
    };
    // As above, but this also keeps the drawn tick so its position and size can be checked.
    auto draw = [&](float height, float scale) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 600));
        ImGui::Begin("test");
        connection_illustration(SUCCESS, 4, height, scale);
        Drawn d{ImGui::GetItemRectMin(), ImGui::GetItemRectSize(), std::nullopt};
        ImGui::End();
        ImGui::Render();
        for (const DrawnItem& item : h.drawn())
            if (item.text == "✓") d.tick = item;
        return d;
    };
    Drawn whole = draw(196, 1.0f);
    EXPECT_EQ(whole.size.x, 420);
    EXPECT_EQ(whole.size.y, 196);
    ASSERT_TRUE(whole.tick);
    // At 0.8 the area is 336 wide and, asked for less, as low as the picture.
    Drawn narrow = draw(100, 0.8f);
    // 420 × 0.8 = 336.
    EXPECT_FLOAT_EQ(narrow.size.x, 336);
    EXPECT_FLOAT_EQ(narrow.size.y, 196 * 0.8f);
    ASSERT_TRUE(narrow.tick);
    // The badge's centre at (132, -93) from the picture's centre, scaled.
    ImVec2 centre(narrow.min.x + 168, narrow.min.y + 196 * 0.4f);
    EXPECT_NEAR((narrow.tick->min.x + narrow.tick->max.x) / 2, centre.x + 132 * 0.8f, 0.5f);
    EXPECT_NEAR((narrow.tick->min.y + narrow.tick->max.y) / 2, centre.y - 93 * 0.8f, 0.5f);
    // The tick glyph shrinks with the picture.
    EXPECT_LT(narrow.tick->max.x - narrow.tick->min.x, whole.tick->max.x - whole.tick->min.x);
    // Given more height, it stays centred in it.
    EXPECT_EQ(draw(300, 0.8f).size.y, 300);
}
