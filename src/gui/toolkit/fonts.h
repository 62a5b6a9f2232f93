#pragma once
// The window's fonts. The toolkit has no run-time sizes, so every (face,
// size) that the pages use is baked into the atlas at the display's scale;
// so are the corners of the shadows the pages draw.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/toolkit/shadows.h"

namespace velmo::gui {

enum class Face { Regular, Semibold, Mono };

// Text styles of the theme, in points.
inline constexpr float kSmall = 12.0f;
inline constexpr float kBody = 14.0f;
inline constexpr float kMonospace = 11.5f;
inline constexpr float kButton = 14.0f;
inline constexpr float kHeading = 22.0f;

class FontSet {
public:
    // Adds every font to `atlas` (emptied first) at `scale` pixels per point
    // and builds it. Touches no toolkit context, so it may run on another
    // thread while the window is being made. With a file to keep it in, a
    // baked atlas that this program kept there for this scale is read back
    // instead of baked again; a fresh bake is then ready to be kept.
    void build_atlas(ImFontAtlas* atlas, float scale);
    void keep_baked_in(std::optional<std::string> path) { cache_path_ = std::move(path); }
    const std::optional<std::string>& kept_in() const { return cache_path_; }
    // The file's content for the bake just made (once), to be written off
    // the frame; empty when there is nothing new to keep.
    std::string take_unsaved();
    // Makes the current toolkit context use the built fonts.
    void use() const;
    // Both, on the current context's own atlas.
    void build(float scale);
    float scale() const { return scale_; }
    // The baked font of that face and size; the nearest size when that one
    // was not baked.
    ImFont* get(Face face, float size) const;
    // The baked corner for that shadow look, if it has one.
    const ShadowPiece* shadow_piece(const Shadow& shadow, float radius) const;

private:
    struct Entry {
        Face face;
        float size;
        ImFont* font;
    };
    // A baked shadow corner: its look (index into the baked looks), its
    // rectangle in the atlas, its side in texels, inset and alpha.
    struct PieceRecord {
        int look = 0, rect = 0, side = 0;
        float inset = 0;
        uint8_t alpha = 0;
    };
    void bake(ImFontAtlas* atlas);
    void place_pieces(ImFontAtlas* atlas);
    std::string cache_key() const;
    std::string kept_form(const ImFontAtlas* atlas, const std::string& key) const;
    bool restore(ImFontAtlas* atlas, const std::string& key, std::string_view kept);
    std::vector<PieceRecord> pieces_;
    std::optional<std::string> cache_path_;
    std::string unsaved_;
    std::vector<Entry> fonts_;
    std::vector<ShadowPiece> shadows_;
    std::vector<ImWchar> ranges_;  // must outlive the atlas
    std::vector<ImWchar> mark_ranges_;
    float scale_ = 1.0f;
};

}  // namespace velmo::gui
