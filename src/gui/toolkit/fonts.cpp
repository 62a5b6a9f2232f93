#include "gui/toolkit/fonts.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "assets/assets.h"

namespace velmo::gui {

namespace {

// (face, size) pairs the pages draw with.
struct Baked {
    Face face;
    float size;
};
constexpr Baked kBaked[] = {
    {Face::Regular, 14},  {Face::Regular, 11},  {Face::Regular, 12},  {Face::Regular, 15},  {Face::Semibold, 12},
    {Face::Semibold, 14}, {Face::Semibold, 17}, {Face::Semibold, 18}, {Face::Semibold, 20},
    {Face::Semibold, 22}, {Face::Mono, 11.5f},
};

void add_range(std::vector<ImWchar>& out, ImWchar from, ImWchar to) {
    out.push_back(from);
    out.push_back(to);
}

// Adds the carried font bytes to the atlas as they are. This version of
// the toolkit copies a font's bytes it is not to own (eleven faces, each
// with the marks font merged in: nearly ten megabytes at every start), so
// it is handed a single byte to copy, and its entry then gets the bytes
// themselves, which it neither owns nor frees.
ImFont* add_font(ImFontAtlas* atlas, std::string_view data, float px, ImFontConfig cfg, const ImWchar* ranges) {
    void* bytes = const_cast<char*>(data.data());
    cfg.FontData = bytes;
    cfg.FontDataSize = 1;
    cfg.FontDataOwnedByAtlas = false;
    cfg.SizePixels = px;
    cfg.GlyphRanges = ranges;
    ImFont* font = atlas->AddFont(&cfg);
    ImFontConfig& added = atlas->ConfigData.back();
    if (added.FontData != bytes && added.FontDataOwnedByAtlas) IM_FREE(added.FontData);
    added.FontData = bytes;
    added.FontDataSize = static_cast<int>(data.size());
    added.FontDataOwnedByAtlas = false;
    return font;
}

}  // namespace

void FontSet::build(float scale) {
    build_atlas(ImGui::GetIO().Fonts, scale);
    use();
}

void FontSet::use() const {
    ImGuiIO& io = ImGui::GetIO();
    io.FontDefault = fonts_.empty() ? nullptr : fonts_.front().font;  // regular 14
    io.FontGlobalScale = 1.0f / scale_;
}

void FontSet::build_atlas(ImFontAtlas* atlas, float scale) {
    scale_ = scale > 0 ? scale : 1.0f;
    atlas->Clear();
    // No rows beyond the last glyph: the texture is uploaded at every start.
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    fonts_.clear();

    // The toolkit's Vietnamese range, plus the punctuation and marks the
    // texts use: general punctuation (… • › and friends), arrows, ✓ ✗ ●
    // and the replacement character that stands in for broken output.
    ranges_.clear();
    for (const ImWchar* r = atlas->GetGlyphRangesVietnamese(); r[0]; r += 2) add_range(ranges_, r[0], r[1]);
    add_range(ranges_, 0x2000, 0x206F);
    add_range(ranges_, 0x2190, 0x2193);
    add_range(ranges_, 0x25CF, 0x25CF);
    add_range(ranges_, 0x2713, 0x2713);
    add_range(ranges_, 0x2717, 0x2717);
    add_range(ranges_, 0xFFFD, 0xFFFD);
    ranges_.push_back(0);
    // Be Vietnam Pro lacks these; DejaVu Sans fills them in.
    mark_ranges_ = {0x2190, 0x2193, 0x25CF, 0x25CF, 0x2713, 0x2713, 0x2717, 0x2717, 0xFFFD, 0xFFFD, 0};

    std::string_view regular = embedded_file_or_empty("fonts/regular.ttf");
    std::string_view semibold = embedded_file_or_empty("fonts/semibold.ttf");
    std::string_view marks = embedded_file_or_empty("fonts/marks.ttf");
    std::string_view mono = embedded_file_or_empty("fonts/mono.ttf");

    for (const Baked& b : kBaked) {
        std::string_view data = b.face == Face::Regular ? regular : b.face == Face::Semibold ? semibold : mono;
        ImFontConfig cfg;
        cfg.OversampleH = 1;
        cfg.PixelSnapH = true;
        cfg.OversampleV = 1;
        float px = std::round(b.size * scale_ * 2.0f) / 2.0f;
        ImFont* f = add_font(atlas, data, px, cfg, ranges_.data());
        // The marks come from DejaVu Sans; so do the few Vietnamese letters
        // that DejaVu Sans Mono lacks (a log line keeps its letters).
        ImFontConfig merge = cfg;
        merge.MergeMode = true;
        add_font(atlas, marks, px, merge, b.face == Face::Mono ? ranges_.data() : mark_ranges_.data());
        fonts_.push_back({b.face, b.size, f});
    }
    std::vector<std::pair<int, ShadowCorner>> corners;
    shadows_.clear();
    for (const ShadowLook& look : baked_shadow_looks()) {
        auto corner = shadow_corner(look.shadow, look.radius, scale_, shadow_inset(look.shadow, look.radius));
        if (!corner) continue;
        // With a border of its own that repeats its edges: the atlas packs
        // such pieces edge to edge, and the texture's smoothing reads a
        // texel beyond where a piece ends between two pixels.
        corners.emplace_back(atlas->AddCustomRectRegular(corner->side + 2, corner->side + 2), std::move(*corner));
        shadows_.push_back(ShadowPiece{look, 0, 0, 0, {}, {}, {}});
    }
    atlas->Build();
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const auto& [index, corner] = corners[k];
        const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(index);
        const int n = corner.side;
        for (int j = 0; j < n + 2; ++j) {
            unsigned char* row =
                atlas->TexPixelsAlpha8 + static_cast<std::size_t>(rect->Y + j) * atlas->TexWidth + rect->X;
            const uint8_t* from = corner.coverage.data() + static_cast<std::size_t>(std::clamp(j - 1, 0, n - 1)) * n;
            for (int i = 0; i < n + 2; ++i) row[i] = from[std::clamp(i - 1, 0, n - 1)];
        }
        ShadowPiece& piece = shadows_[k];
        piece.side = static_cast<float>(n) / scale_;
        piece.inset = corner.inset;
        piece.alpha = corner.alpha;
        piece.texel = atlas->TexUvScale;
        piece.uv_min = ImVec2((rect->X + 1) * piece.texel.x, (rect->Y + 1) * piece.texel.y);
        piece.uv_max = ImVec2((rect->X + 1 + n) * piece.texel.x, (rect->Y + 1 + n) * piece.texel.y);
    }
}

const ShadowPiece* FontSet::shadow_piece(const Shadow& sh, float radius) const {
    for (const ShadowPiece& p : shadows_) {
        const Shadow& l = p.look.shadow;
        if (l.blur == sh.blur && l.colour == sh.colour && p.look.radius == radius) return &p;
    }
    return nullptr;
}

ImFont* FontSet::get(Face face, float size) const {
    const Entry* best = nullptr;
    for (const Entry& e : fonts_) {
        if (e.face != face) continue;
        if (!best || std::fabs(e.size - size) < std::fabs(best->size - size)) best = &e;
    }
    if (!best) return fonts_.empty() ? nullptr : fonts_.front().font;
    return best->font;
}

}  // namespace velmo::gui
