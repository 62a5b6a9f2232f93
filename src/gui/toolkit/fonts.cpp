#include "gui/toolkit/fonts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include <imgui_internal.h>

#include "assets/assets.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/time.h"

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
    unsaved_.clear();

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
        // The proportional faces keep their advances as the font gives them
        // at this size (a 12-point space is 2.2 pixels: rounded, words ran
        // together and letters spaced unevenly), their glyphs rasterised at
        // two places within a pixel so a letter at a fractional place stays
        // sharp. The log's monospaced face rounds its one advance: even
        // columns, each letter on whole pixels.
        const bool mono = b.face == Face::Mono;
        ImFontConfig cfg;
        cfg.OversampleH = mono ? 1 : 2;
        cfg.PixelSnapH = mono;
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
    // The toolkit's own rectangles (its white texel, its lines) first, then
    // the shadows': the same places in a bake and in a kept atlas.
    ImFontAtlasBuildInit(atlas);

    const std::string key = cache_key();
    if (!key.empty()) {
        if (auto kept = read_file(*cache_path_); kept && restore(atlas, key, *kept)) return;
    }
    bake(atlas);
    if (!key.empty()) unsaved_ = kept_form(atlas, key);
}

void FontSet::bake(ImFontAtlas* atlas) {
    std::vector<std::pair<int, ShadowCorner>> corners;
    shadows_.clear();
    pieces_.clear();
    const auto looks = baked_shadow_looks();
    for (std::size_t l = 0; l < looks.size(); ++l) {
        const ShadowLook& look = looks[l];
        auto corner = shadow_corner(look.shadow, look.radius, scale_, shadow_inset(look.shadow, look.radius));
        if (!corner) continue;
        // With a border of its own that repeats its edges: the atlas packs
        // such pieces edge to edge, and the texture's smoothing reads a
        // texel beyond where a piece ends between two pixels.
        int rect = atlas->AddCustomRectRegular(corner->side + 2, corner->side + 2);
        pieces_.push_back(PieceRecord{static_cast<int>(l), rect, corner->side, corner->inset, corner->alpha});
        corners.emplace_back(rect, std::move(*corner));
    }
    atlas->Build();
    for (const auto& [index, corner] : corners) {
        const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(index);
        const int n = corner.side;
        for (int j = 0; j < n + 2; ++j) {
            unsigned char* row =
                atlas->TexPixelsAlpha8 + static_cast<std::size_t>(rect->Y + j) * atlas->TexWidth + rect->X;
            const uint8_t* from = corner.coverage.data() + static_cast<std::size_t>(std::clamp(j - 1, 0, n - 1)) * n;
            for (int i = 0; i < n + 2; ++i) row[i] = from[std::clamp(i - 1, 0, n - 1)];
        }
    }
    place_pieces(atlas);
}

void FontSet::place_pieces(ImFontAtlas* atlas) {
    shadows_.clear();
    const auto looks = baked_shadow_looks();
    for (const PieceRecord& r : pieces_) {
        const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(r.rect);
        ShadowPiece piece{looks[static_cast<std::size_t>(r.look)], 0, 0, 0, {}, {}, {}};
        piece.side = static_cast<float>(r.side) / scale_;
        piece.inset = r.inset;
        piece.alpha = r.alpha;
        piece.texel = atlas->TexUvScale;
        piece.uv_min = ImVec2((rect->X + 1) * piece.texel.x, (rect->Y + 1) * piece.texel.y);
        piece.uv_max = ImVec2((rect->X + 1 + r.side) * piece.texel.x, (rect->Y + 1 + r.side) * piece.texel.y);
        shadows_.push_back(piece);
    }
}

// --- The baked atlas kept between starts -------------------------------------------

namespace {

constexpr std::string_view kKeptMagic = "velmo font atlas 1\n";
constexpr std::size_t kDigest = 32;
constexpr std::uint32_t kLargestSide = 16384;

struct Writer {
    std::string out;
    template <class T>
    void put(T v) {
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
};

struct Reader {
    std::string_view in;
    bool ok = true;
    template <class T>
    T get() {
        T v{};
        if (in.size() < sizeof v) {
            ok = false;
            return v;
        }
        std::memcpy(&v, in.data(), sizeof v);
        in.remove_prefix(sizeof v);
        return v;
    }
};

std::string digest_of(std::string_view bytes) {
    Sha256Hasher h;
    h.update(bytes);
    Sha256Digest d = sha256_finish(h);
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// What the cache is read back into, checked whole before the atlas is
// touched.
struct Glyph {
    std::uint32_t codepoint;
    float advance, x0, y0, x1, y1, u0, v0, u1, v1;
};
struct KeptFont {
    float ascent, descent;
    std::vector<Glyph> glyphs;
};
struct KeptAtlas {
    std::uint32_t width = 0, height = 0;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> rects;  // where each custom rectangle lies
    std::vector<KeptFont> fonts;
    std::string_view pixels;
};

// The atlas the toolkit's build call is to give, while one is restored:
// the build goes through this in place of the rasteriser.
thread_local const KeptAtlas* t_restoring = nullptr;

bool build_kept(ImFontAtlas* atlas) {
    const KeptAtlas& kept = *t_restoring;
    atlas->TexWidth = static_cast<int>(kept.width);
    atlas->TexHeight = static_cast<int>(kept.height);
    atlas->TexUvScale = ImVec2(1.0f / atlas->TexWidth, 1.0f / atlas->TexHeight);
    atlas->TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(kept.pixels.size()));
    std::memcpy(atlas->TexPixelsAlpha8, kept.pixels.data(), kept.pixels.size());
    for (int i = 0; i < atlas->CustomRects.Size; ++i) {
        atlas->CustomRects[i].X = kept.rects[static_cast<std::size_t>(i)].first;
        atlas->CustomRects[i].Y = kept.rects[static_cast<std::size_t>(i)].second;
    }
    for (ImFontConfig& cfg : atlas->ConfigData) {
        int f = atlas->Fonts.index_from_ptr(atlas->Fonts.find(cfg.DstFont));
        const KeptFont& kf = kept.fonts[static_cast<std::size_t>(f)];
        ImFontAtlasBuildSetupFont(atlas, cfg.DstFont, &cfg, kf.ascent, kf.descent);
    }
    for (int f = 0; f < atlas->Fonts.Size; ++f)
        for (const Glyph& g : kept.fonts[static_cast<std::size_t>(f)].glyphs)
            atlas->Fonts[f]->AddGlyph(nullptr, static_cast<ImWchar>(g.codepoint), g.x0, g.y0, g.x1, g.y1, g.u0, g.v0,
                                      g.u1, g.v1, g.advance);
    ImFontAtlasBuildFinish(atlas);
    atlas->TexReady = true;
    return true;
}

const ImFontBuilderIO kKeptBuilder{build_kept};

}  // namespace

std::string FontSet::cache_key() const {
    // The program's own file stands for everything the bake comes from (the
    // carried fonts, the sizes, the ranges, the rasteriser's settings, the
    // shadows' looks): a new build is a new file, and bakes afresh.
    if (!cache_path_) return {};
    std::optional<std::string> exe = executable_path();
    struct stat st {};
    if (!exe || ::stat(exe->c_str(), &st) != 0) return {};
    FileTime modified = modified_time(st);
    Writer w;
    w.put<std::int64_t>(static_cast<std::int64_t>(st.st_size));
    w.put<std::int64_t>(static_cast<std::int64_t>(st.st_ino));
    w.put<std::int64_t>(modified.seconds);
    w.put<std::uint32_t>(modified.nanos);
    w.put<float>(scale_);
    w.put<std::uint32_t>(IMGUI_VERSION_NUM);
    w.put<std::uint32_t>(static_cast<std::uint32_t>(sizeof(ImFontGlyph)));
    return digest_of(w.out);
}

std::string FontSet::kept_form(const ImFontAtlas* atlas, const std::string& key) const {
    Writer w;
    w.put<std::uint32_t>(static_cast<std::uint32_t>(atlas->TexWidth));
    w.put<std::uint32_t>(static_cast<std::uint32_t>(atlas->TexHeight));
    w.put<std::uint32_t>(static_cast<std::uint32_t>(atlas->CustomRects.Size));
    for (const ImFontAtlasCustomRect& r : atlas->CustomRects) {
        w.put<std::uint16_t>(r.X);
        w.put<std::uint16_t>(r.Y);
    }
    w.put<std::uint32_t>(static_cast<std::uint32_t>(atlas->Fonts.Size));
    for (const ImFont* f : atlas->Fonts) {
        w.put<float>(f->Ascent);
        w.put<float>(f->Descent);
        w.put<std::uint32_t>(static_cast<std::uint32_t>(f->Glyphs.Size));
        for (const ImFontGlyph& g : f->Glyphs) {
            w.put<std::uint32_t>(g.Codepoint);
            for (float v : {g.AdvanceX, g.X0, g.Y0, g.X1, g.Y1, g.U0, g.V0, g.U1, g.V1}) w.put<float>(v);
        }
    }
    w.put<std::uint32_t>(static_cast<std::uint32_t>(pieces_.size()));
    for (const PieceRecord& p : pieces_) {
        w.put<std::int32_t>(p.look);
        w.put<std::int32_t>(p.rect);
        w.put<std::int32_t>(p.side);
        w.put<float>(p.inset);
        w.put<std::uint8_t>(p.alpha);
    }
    w.out.append(reinterpret_cast<const char*>(atlas->TexPixelsAlpha8),
                 static_cast<std::size_t>(atlas->TexWidth) * static_cast<std::size_t>(atlas->TexHeight));
    return std::string(kKeptMagic) + key + digest_of(w.out) + w.out;
}

bool FontSet::restore(ImFontAtlas* atlas, const std::string& key, std::string_view kept_bytes) {
    // Only a whole file of this program's, for this scale, is taken.
    const std::size_t head = kKeptMagic.size() + 2 * kDigest;
    if (kept_bytes.size() < head || kept_bytes.substr(0, kKeptMagic.size()) != kKeptMagic ||
        kept_bytes.substr(kKeptMagic.size(), kDigest) != key)
        return false;
    std::string_view body = kept_bytes.substr(head);
    if (kept_bytes.substr(kKeptMagic.size() + kDigest, kDigest) != digest_of(body)) return false;

    Reader r{body};
    KeptAtlas kept;
    kept.width = r.get<std::uint32_t>();
    kept.height = r.get<std::uint32_t>();
    if (kept.width == 0 || kept.height == 0 || kept.width > kLargestSide || kept.height > kLargestSide) return false;
    std::uint32_t rects = r.get<std::uint32_t>();
    std::size_t own_rects = static_cast<std::size_t>(atlas->CustomRects.Size);
    std::vector<PieceRecord> pieces;
    for (std::uint32_t i = 0; i < rects && r.ok; ++i) {
        auto x = r.get<std::uint16_t>(), y = r.get<std::uint16_t>();
        kept.rects.emplace_back(x, y);
    }
    std::uint32_t fonts = r.get<std::uint32_t>();
    if (!r.ok || fonts != static_cast<std::uint32_t>(atlas->Fonts.Size)) return false;
    for (std::uint32_t f = 0; f < fonts && r.ok; ++f) {
        KeptFont kf;
        kf.ascent = r.get<float>();
        kf.descent = r.get<float>();
        std::uint32_t glyphs = r.get<std::uint32_t>();
        if (!r.ok || glyphs > r.in.size() / (10 * sizeof(float))) return false;
        kf.glyphs.resize(glyphs);
        for (Glyph& g : kf.glyphs) {
            g.codepoint = r.get<std::uint32_t>();
            for (float* v : {&g.advance, &g.x0, &g.y0, &g.x1, &g.y1, &g.u0, &g.v0, &g.u1, &g.v1}) *v = r.get<float>();
            if (g.codepoint > IM_UNICODE_CODEPOINT_MAX) return false;
        }
        kept.fonts.push_back(std::move(kf));
    }
    std::uint32_t piece_count = r.get<std::uint32_t>();
    for (std::uint32_t i = 0; i < piece_count && r.ok; ++i) {
        PieceRecord p;
        p.look = r.get<std::int32_t>();
        p.rect = r.get<std::int32_t>();
        p.side = r.get<std::int32_t>();
        p.inset = r.get<float>();
        p.alpha = r.get<std::uint8_t>();
        pieces.push_back(p);
    }
    if (!r.ok) return false;
    // Our pieces' rectangles come after the toolkit's own, as the bake adds them.
    if (rects != own_rects + pieces.size()) return false;
    const std::size_t looks = baked_shadow_looks().size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const PieceRecord& p = pieces[i];
        if (p.look < 0 || static_cast<std::size_t>(p.look) >= looks || p.rect != static_cast<int>(own_rects + i) ||
            p.side <= 0 || p.side > static_cast<int>(kLargestSide))
            return false;
    }
    for (std::size_t i = 0; i < rects; ++i) {
        const ImFontAtlasCustomRect* want = i < own_rects ? &atlas->CustomRects[static_cast<int>(i)] : nullptr;
        std::uint32_t w = want ? want->Width : static_cast<std::uint32_t>(pieces[i - own_rects].side + 2);
        std::uint32_t h = want ? want->Height : w;
        if (kept.rects[i].first + w > kept.width || kept.rects[i].second + h > kept.height) return false;
    }
    if (r.in.size() != static_cast<std::size_t>(kept.width) * kept.height) return false;
    kept.pixels = r.in;

    for (const PieceRecord& p : pieces) atlas->AddCustomRectRegular(p.side + 2, p.side + 2);
    pieces_ = std::move(pieces);
    t_restoring = &kept;
    const ImFontBuilderIO* was = atlas->FontBuilderIO;
    atlas->FontBuilderIO = &kKeptBuilder;
    atlas->Build();
    atlas->FontBuilderIO = was;
    t_restoring = nullptr;
    place_pieces(atlas);
    return true;
}

std::string FontSet::take_unsaved() { return std::exchange(unsaved_, std::string()); }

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
