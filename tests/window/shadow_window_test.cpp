// Shadows painted from their baked corner against the same shadows painted
// as rings, under Mesa's software renderer: the pixels must agree to within
// the blending's rounding, at whole and at fractional positions.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "gl_window.h"
#include "gui/toolkit/shadows.h"
#include "gui/toolkit/widgets.h"

using namespace window_test;
using namespace velmo::gui;

namespace {

class ShadowWindow : public GlWindow {
protected:
    void SetUp() override { open(true); }
};

// The largest difference of a channel between two areas of `img`.
int largest_difference(const Image& img, int ax, int ay, int bx, int by, int w, int h) {
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Image::Px p = img.at(ax + x, ay + y), q = img.at(bx + x, by + y);
            worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
        }
    return worst;
}

}  // namespace

TEST_F(ShadowWindow, PiecesOfTheBakedCornerLookLikeTheRings) {
    for (const ShadowLook& look : baked_shadow_looks()) {
        const ShadowPiece* piece = kit.fonts.shadow_piece(look.shadow, look.radius);
        ASSERT_NE(piece, nullptr) << "blur " << look.shadow.blur;
        for (float at : {0.0f, 0.4f}) {
            // A card 200 x 120 on the left painted from the corner, the same
            // card on the right as rings, both on the panels' fill.
            const ImVec2 size(200, 120);
            const ImVec2 left(60 + at, 100 + at), right(360 + at, 100 + at);
            begin_frame();
            ImDrawList* l = ImGui::GetBackgroundDrawList();
            const Shadow& sh = look.shadow;
            for (ImVec2 min : {left, right}) {
                ImVec2 max(min.x + size.x, min.y + size.y);
                ImVec2 a(min.x + sh.dx, min.y + sh.dy), b(max.x + sh.dx, max.y + sh.dy);
                if (min.x == left.x)
                    ASSERT_TRUE(paint_shadow_pieces(l, a, b, look.radius, sh, piece));
                else
                    paint_shadow_rings(l, a, b, look.radius, sh);
                l->AddRectFilled(min, max, IM_COL32(255, 255, 255, 255), look.radius);
            }
            Image img = paint_whole();
            // The pieces left something dark around the card...
            Image::Px below = img.at(60 + 100, 100 + 120 + static_cast<int>(sh.dy) + 1);
            EXPECT_LT(below.r, 242) << "blur " << sh.blur;
            // ... as dark as the rings along the edges (between pixels the
            // pieces are smoothed from their texels where the rings are drawn
            // anew, a level or two off the widest rings' bands); at the
            // corners the rings are polygons and the pieces round, a few
            // levels apart where the rings' bands cross.
            const int margin = static_cast<int>(sh.blur) + 12;
            const int w = static_cast<int>(size.x) + 2 * margin, h = static_cast<int>(size.y) + 2 * margin;
            const int x0 = 60 - margin, y0 = 100 - margin, shift = 300;
            int corner = static_cast<int>(look.radius) + margin;
            int along_top = largest_difference(img, x0 + corner, y0, x0 + corner + shift, y0, w - 2 * corner, h);
            int along_side = largest_difference(img, x0, y0 + corner, x0 + shift, y0 + corner, w, h - 2 * corner);
            int all = largest_difference(img, x0, y0, x0 + shift, y0, w, h);
            EXPECT_LE(std::max(along_top, along_side), at == 0 ? 3 : 5) << "blur " << sh.blur << " at +" << at;
            EXPECT_LE(all, 8) << "blur " << sh.blur << " at +" << at;
            if (std::max(along_top, along_side) > (at == 0 ? 3 : 5) || all > 8)
                img.save_png(shots_dir() + "/shadow-" + std::to_string(static_cast<int>(sh.blur)) + "-" +
                             std::to_string(static_cast<int>(at * 10)) + ".png");
        }
    }
}

TEST_F(ShadowWindow, ASmallShapeOrAnUnbakedLookIsPaintedAsRings) {
    const ShadowLook& card = baked_shadow_looks()[0];
    const ShadowPiece* piece = kit.fonts.shadow_piece(card.shadow, card.radius);
    ASSERT_NE(piece, nullptr);
    begin_frame();
    ImDrawList* l = ImGui::GetBackgroundDrawList();
    // Narrower than its two corners: the pieces would overlap.
    EXPECT_FALSE(paint_shadow_pieces(l, ImVec2(10, 10), ImVec2(40, 200), card.radius, card.shadow, piece));
    EXPECT_EQ(l->VtxBuffer.Size, 0);
    // Another radius or blur has no corner of its own.
    EXPECT_EQ(kit.fonts.shadow_piece(card.shadow, card.radius + 1), nullptr);
    Shadow wider = card.shadow;
    wider.blur += 2;
    EXPECT_EQ(kit.fonts.shadow_piece(wider, card.radius), nullptr);
    // A blur deeper under the shape than its corners: no corner at all.
    EXPECT_FALSE(shadow_corner(Shadow{0, 12, 40, 0, Rgba{0, 0, 0, 40}}, 20, 1.0f));
    ImGui::Render();
}

TEST_F(ShadowWindow, ThePiecesHoldTheRingsThatReachFurtherUnderTheShape) {
    // The details dialog's blur reaches deeper under it than its radius.
    // Painted bare, with no shape over them, the pieces darken the band
    // under the edges as the rings do, and leave the middle as clear. (In
    // the corners' squares the deepest rings fold up, not quite alike at
    // the four, where the pieces mirror one; the dialog hides that.)
    const ShadowLook& look = kDetailsShadow;
    const ShadowPiece* piece = kit.fonts.shadow_piece(look.shadow, look.radius);
    ASSERT_NE(piece, nullptr);
    for (float at : {0.0f, 0.4f}) {
        const ImVec2 size(200, 120);
        const ImVec2 left(60 + at, 100 + at), right(360 + at, 100 + at);
        begin_frame();
        ImDrawList* l = ImGui::GetBackgroundDrawList();
        ASSERT_TRUE(
            paint_shadow_pieces(l, left, ImVec2(left.x + size.x, left.y + size.y), look.radius, look.shadow, piece));
        paint_shadow_rings(l, right, ImVec2(right.x + size.x, right.y + size.y), look.radius, look.shadow);
        Image img = paint_whole();
        // A point further under the top edge than the radius: the rings
        // darken it, and so must the pieces.
        const int deep_y = 100 + static_cast<int>(look.radius);
        Image::Px clear = img.at(360 + 100, 100 + 60);
        EXPECT_LT(img.at(360 + 100, deep_y).r, clear.r);
        const int margin = static_cast<int>(look.shadow.blur) + 12;
        const int w = static_cast<int>(size.x) + 2 * margin, h = static_cast<int>(size.y) + 2 * margin;
        const int x0 = 60 - margin, y0 = 100 - margin, shift = 300;
        const int corner = static_cast<int>(piece->inset) + margin;
        int along_top = largest_difference(img, x0 + corner, y0, x0 + corner + shift, y0, w - 2 * corner, h);
        int along_side = largest_difference(img, x0, y0 + corner, x0 + shift, y0 + corner, w, h - 2 * corner);
        EXPECT_LE(std::max(along_top, along_side), at == 0 ? 3 : 5) << "at +" << at;
        Image::Px middle = img.at(60 + 100, 100 + 60);
        EXPECT_EQ(middle.r, clear.r);
        if (std::max(along_top, along_side) > (at == 0 ? 3 : 5))
            img.save_png(shots_dir() + "/shadow-deep-" + std::to_string(static_cast<int>(at * 10)) + ".png");
    }
}
