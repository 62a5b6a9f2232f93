// Where a frame paints differently from the last: the rectangles a partial
// repaint covers, the scissors it shares with the renderer, and the runs of
// triangles it draws.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/toolkit/damage.h"

using namespace velmo::gui;

namespace {

// A toolkit context of its own, with no renderer: the frames' draw data is
// what the tests compare.
class Damage : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 300);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(ctx_); }

    // One frame drawn on the background list; the tracker's answer for it.
    std::optional<std::vector<PixelRect>> frame(const std::function<void(ImDrawList*)>& draw) {
        ImGui::NewFrame();
        draw(ImGui::GetBackgroundDrawList());
        ImGui::Render();
        return tracker.compare(*ImGui::GetDrawData());
    }

    DamageTracker tracker;

private:
    ImGuiContext* ctx_ = nullptr;
};

bool contains(const PixelRect& outer, const PixelRect& inner) {
    return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 && outer.y1 >= inner.y1;
}

// Some rectangle holds all of `box`.
bool covered(const std::vector<PixelRect>& rects, const PixelRect& box) {
    for (const PixelRect& r : rects)
        if (contains(r, box)) return true;
    return false;
}

bool touches(const std::vector<PixelRect>& rects, const PixelRect& box) {
    for (const PixelRect& r : rects)
        if (!overlap(r, box).empty()) return true;
    return false;
}

long area(const std::vector<PixelRect>& rects) {
    long a = 0;
    for (const PixelRect& r : rects) a += r.area();
    return a;
}

// The pixels of a disc and its smoothed rim.
PixelRect disc_box(ImVec2 c, float r) {
    return PixelRect{static_cast<int>(std::floor(c.x - r)), static_cast<int>(std::floor(c.y - r)),
                     static_cast<int>(std::ceil(c.x + r)), static_cast<int>(std::ceil(c.y + r))};
}

ImDrawData frame_of(ImVec2 size, ImVec2 pos = ImVec2(0, 0), ImVec2 scale = ImVec2(1, 1)) {
    ImDrawData d;
    d.DisplayPos = pos;
    d.DisplaySize = size;
    d.FramebufferScale = scale;
    return d;
}

}  // namespace

TEST(DamageScissor, TheBackEndsTruncationsAndTheWayBack) {
    // Framebuffer 400 x 300 at scale 1: OpenGL's rows count from the
    // bottom, (int) truncates, and the height is truncated on its own.
    struct Case {
        ImVec4 clip;
        PixelRect want;
    };
    const Case cases[] = {
        {ImVec4(10, 20, 100, 50), PixelRect{10, 20, 100, 50}},
        {ImVec4(10.6f, 20.2f, 100.9f, 50.5f), PixelRect{10, 21, 100, 51}},
        // -5.5 truncates to -5, and the width 35.7 to 35: up to 30 (flooring
        // would end at 29); then cut to the buffer.
        {ImVec4(-5.5f, 0, 30.2f, 30), PixelRect{0, 0, 30, 30}},
        {ImVec4(380, 280, 450, 350), PixelRect{380, 280, 400, 300}},
        {ImVec4(50, 50, 50, 80), PixelRect{}},  // empty
    };
    ImDrawData f = frame_of(ImVec2(400, 300));
    for (const Case& c : cases) EXPECT_EQ(scissor_of(c.clip, f), c.want) << c.clip.x << "," << c.clip.y;

    // clip_for gives back the very pixels, at any scale and origin.
    struct Space {
        ImVec2 size, pos, scale;
    };
    const Space spaces[] = {{ImVec2(400, 300), ImVec2(0, 0), ImVec2(1, 1)},
                            {ImVec2(640, 400), ImVec2(0, 0), ImVec2(2, 2)},
                            {ImVec2(1024, 768), ImVec2(0, 0), ImVec2(1.25f, 1.25f)},
                            {ImVec2(853.5f, 533.5f), ImVec2(12.5f, 7), ImVec2(1.5f, 1.5f)}};
    for (const Space& s : spaces) {
        ImDrawData g = frame_of(s.size, s.pos, s.scale);
        int w = static_cast<int>(s.size.x * s.scale.x), h = static_cast<int>(s.size.y * s.scale.y);
        for (int x0 = 0; x0 < w - 40; x0 += 37)
            for (int y0 = 0; y0 < h - 40; y0 += 29) {
                PixelRect r{x0, y0, x0 + 1 + (x0 * 7) % 39, y0 + 1 + (y0 * 5) % 39};
                ASSERT_EQ(scissor_of(clip_for(r, g), g), r) << "scale " << s.scale.x << " at " << x0 << "," << y0;
            }
    }
}

TEST_F(Damage, TheFirstFrameIsWholeTheSameFrameRepaintsNothing) {
    auto draw = [](ImDrawList* l) {
        l->AddRectFilled(ImVec2(20, 20), ImVec2(200, 120), IM_COL32(255, 255, 255, 255), 12);
        l->AddText(ImVec2(30, 30), IM_COL32(28, 28, 30, 255), "Đang chờ kết nối");
    };
    EXPECT_FALSE(frame(draw));
    auto again = frame(draw);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    tracker.forget();
    EXPECT_FALSE(frame(draw));
}

TEST_F(Damage, AChangeRepaintsWhereItWasAndWhereItIsAndNothingElse) {
    const PixelRect still_box{300, 200, 380, 280};
    auto scene = [&](ImVec2 disc, ImU32 square) {
        return [=](ImDrawList* l) {
            l->AddRectFilled(ImVec2(300, 200), ImVec2(380, 280), IM_COL32(255, 255, 255, 255), 10);
            l->AddCircleFilled(disc, 10, IM_COL32(124, 77, 255, 255));
            l->AddRectFilled(ImVec2(200, 20), ImVec2(230, 50), square);
        };
    };
    frame(scene(ImVec2(50, 50), IM_COL32(0, 0, 0, 255)));

    // Moved: both places, the shapes that stayed are left alone.
    auto moved = frame(scene(ImVec2(90, 60), IM_COL32(0, 0, 0, 255)));
    ASSERT_TRUE(moved);
    EXPECT_TRUE(covered(*moved, disc_box(ImVec2(50, 50), 10)));
    EXPECT_TRUE(covered(*moved, disc_box(ImVec2(90, 60), 10)));
    EXPECT_FALSE(touches(*moved, still_box));
    EXPECT_FALSE(touches(*moved, PixelRect{200, 20, 230, 50}));
    EXPECT_LT(area(*moved), 80 * 40);

    // Only a colour: the square alone.
    auto recoloured = frame(scene(ImVec2(90, 60), IM_COL32(255, 59, 48, 255)));
    ASSERT_TRUE(recoloured);
    EXPECT_TRUE(covered(*recoloured, PixelRect{200, 20, 230, 50}));
    EXPECT_FALSE(touches(*recoloured, disc_box(ImVec2(90, 60), 10)));
    EXPECT_FALSE(touches(*recoloured, still_box));
}

TEST_F(Damage, AShorterTextRepaintsAllItCoveredNotWhatComesAfter) {
    // A text that takes fewer triangles shifts all that follows it in the
    // buffers; what follows is the same and stays.
    auto scene = [](const char* text) {
        return [=](ImDrawList* l) {
            l->AddRectFilled(ImVec2(10, 10), ImVec2(390, 60), IM_COL32(255, 255, 255, 255), 8);
            l->AddText(ImVec2(20, 20), IM_COL32(28, 28, 30, 255), text);
            l->AddRectFilled(ImVec2(10, 200), ImVec2(390, 290), IM_COL32(242, 242, 247, 255), 8);
        };
    };
    frame(scene("Downloading the build... 100%"));
    ImVec2 long_size = ImGui::CalcTextSize("Downloading the build... 100%");
    auto shorter = frame(scene("9%"));
    ASSERT_TRUE(shorter);
    // Its glyphs sit a little inside the text's box.
    EXPECT_TRUE(covered(
        *shorter, PixelRect{22, 22, 20 + static_cast<int>(long_size.x) - 2, 20 + static_cast<int>(long_size.y) - 2}));
    EXPECT_FALSE(touches(*shorter, PixelRect{10, 200, 390, 290}));
    EXPECT_FALSE(touches(*shorter, PixelRect{10, 10, 19, 19}));
}

TEST_F(Damage, AChangeUnderAClipStaysInsideIt) {
    auto scene = [](float x) {
        return [=](ImDrawList* l) {
            l->PushClipRect(ImVec2(100, 100), ImVec2(160, 140), true);
            l->AddCircleFilled(ImVec2(x, 120), 80, IM_COL32(255, 149, 0, 255));
            l->PopClipRect();
        };
    };
    frame(scene(120));
    auto moved = frame(scene(135));
    ASSERT_TRUE(moved);
    ASSERT_FALSE(moved->empty());
    for (const PixelRect& r : *moved) EXPECT_TRUE(contains(PixelRect{100, 100, 160, 140}, r));
}

TEST_F(Damage, ManyScatteredChangesBecomeAFewDisjointRectangles) {
    auto specks = [](int k) {
        return [=](ImDrawList* l) {
            for (int i = 0; i < 20; ++i) {
                float x = static_cast<float>(10 + (i * 83) % 370), y = static_cast<float>(10 + (i * 47 + k * 3) % 270);
                l->AddRectFilled(ImVec2(x, y), ImVec2(x + 3, y + 3), IM_COL32(255, 59, 48, 255));
            }
        };
    };
    frame(specks(0));
    auto moved = frame(specks(1));
    ASSERT_TRUE(moved);
    EXPECT_LE(moved->size(), 6u);
    for (std::size_t i = 0; i < moved->size(); ++i)
        for (std::size_t j = i + 1; j < moved->size(); ++j)
            EXPECT_TRUE(overlap((*moved)[i], (*moved)[j]).empty()) << i << " and " << j << " overlap";
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 20; ++i) {
            int x = 10 + (i * 83) % 370, y = 10 + (i * 47 + k * 3) % 270;
            EXPECT_TRUE(covered(*moved, PixelRect{x, y, x + 3, y + 3})) << "speck " << i << " of frame " << k;
        }
}

TEST_F(Damage, OtherCommandsAnotherSizeOrMostOfTheWindowPaintWhole) {
    auto card = [](float x) {
        return
            [=](ImDrawList* l) { l->AddRectFilled(ImVec2(x, 0), ImVec2(x + 300, 300), IM_COL32(255, 255, 255, 255)); };
    };
    frame(card(0));
    ASSERT_TRUE(frame(card(0)));
    // A clip of its own makes another command.
    EXPECT_FALSE(frame([](ImDrawList* l) {
        l->AddRectFilled(ImVec2(0, 0), ImVec2(300, 300), IM_COL32(255, 255, 255, 255));
        l->PushClipRect(ImVec2(0, 0), ImVec2(50, 50), true);
        l->AddRectFilled(ImVec2(0, 0), ImVec2(40, 40), IM_COL32(0, 0, 0, 255));
        l->PopClipRect();
    }));
    frame(card(0));
    // The card moved over most of the window.
    EXPECT_FALSE(frame(card(100)));
    // A new size.
    ImGui::GetIO().DisplaySize = ImVec2(500, 300);
    EXPECT_FALSE(frame(card(100)));
}

TEST_F(Damage, AListWithACallbackPaintsWhole) {
    // The callback paints what its command does not show: the same list
    // may paint anew.
    static int calls = 0;
    auto scene = [](ImDrawList* l) {
        l->AddRectFilled(ImVec2(20, 20), ImVec2(60, 60), IM_COL32(255, 255, 255, 255));
        l->AddCallback([](const ImDrawList*, const ImDrawCmd*) { ++calls; }, nullptr);
        l->AddRectFilled(ImVec2(100, 20), ImVec2(140, 60), IM_COL32(0, 0, 0, 255));
    };
    frame(scene);
    EXPECT_FALSE(frame(scene));
    EXPECT_FALSE(frame(scene));
    // Without it the same frame repaints nothing.
    auto plain = [](ImDrawList* l) { l->AddRectFilled(ImVec2(20, 20), ImVec2(60, 60), IM_COL32(255, 255, 255, 255)); };
    frame(plain);
    auto again = frame(plain);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

TEST_F(Damage, ATextureReplacedUnderANameInUsePaintsWhole) {
    const ImTextureID photo = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7));
    const ImTextureID other = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(8));
    auto scene = [&](ImDrawList* l) {
        l->AddRectFilled(ImVec2(20, 20), ImVec2(380, 280), IM_COL32(255, 255, 255, 255), 18);
        l->AddImage(photo, ImVec2(40, 40), ImVec2(104, 126));
    };
    frame(scene);
    auto same = frame(scene);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->empty());
    // Another picture under the same name: the same triangles show it.
    tracker.texture_changed(photo);
    EXPECT_FALSE(frame(scene));
    // So does a change of the font atlas, which every text and shape draws with.
    tracker.texture_changed(ImGui::GetIO().Fonts->TexID);
    EXPECT_FALSE(frame(scene));
    // A name the last frame did not draw with changes nothing shown.
    tracker.texture_changed(other);
    auto untouched = frame(scene);
    ASSERT_TRUE(untouched);
    EXPECT_TRUE(untouched->empty());
}

TEST_F(Damage, TriangleRunsKeepWhatReachesThePixelsAndBridgeShortGaps) {
    // Squares of 2 x 2 points, square i being triangles 2i and 2i + 1, laid
    // out by `at`; the runs for the pixels `where`, in whole squares.
    auto runs_for = [&](const std::function<ImVec2(int)>& at, int count, PixelRect where) {
        ImGui::NewFrame();
        ImDrawList* l = ImGui::GetBackgroundDrawList();
        for (int i = 0; i < count; ++i) {
            ImVec2 p = at(i);
            l->AddRectFilled(p, ImVec2(p.x + 2, p.y + 2), IM_COL32(0, 0, 0, 255));
        }
        ImGui::Render();
        const ImDrawData& f = *ImGui::GetDrawData();
        EXPECT_EQ(f.CmdLists[0]->CmdBuffer.Size, 1);
        std::vector<std::pair<unsigned, unsigned>> squares;  // first square, past the last
        for (const TriangleRun& r : triangle_runs(*f.CmdLists[0], f.CmdLists[0]->CmdBuffer[0], where, f))
            squares.emplace_back(r.first / 6, (r.first + r.count) / 6);
        return squares;
    };
    using Runs = std::vector<std::pair<unsigned, unsigned>>;

    // Two rows of 50: a column through both meets squares 10 and 60, with 49
    // squares between: two runs.
    auto two_rows = [](int i) { return ImVec2(static_cast<float>((i % 50) * 8), i < 50 ? 10.0f : 100.0f); };
    EXPECT_EQ(runs_for(two_rows, 100, PixelRect{80, 0, 82, 120}), (Runs{{10, 11}, {60, 61}}));
    // Rows of 10: a column meets every tenth square; gaps of 9 are bridged.
    auto rows_of_ten = [](int i) {
        return ImVec2(static_cast<float>((i % 10) * 20), static_cast<float>((i / 10) * 20));
    };
    EXPECT_EQ(runs_for(rows_of_ten, 50, PixelRect{0, 0, 2, 100}), (Runs{{0, 41}}));
    // Nothing there: no run.
    EXPECT_TRUE(runs_for(two_rows, 100, PixelRect{0, 200, 400, 300}).empty());
}
