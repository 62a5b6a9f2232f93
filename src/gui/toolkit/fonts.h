#pragma once
// The window's fonts. The toolkit has no run-time sizes, so every (face,
// size) that the pages use is baked into the atlas at the display's scale;
// so are the corners of the shadows the pages draw.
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
    // thread while the window is being made.
    void build_atlas(ImFontAtlas* atlas, float scale);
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
    std::vector<Entry> fonts_;
    std::vector<ShadowPiece> shadows_;
    std::vector<ImWchar> ranges_;  // must outlive the atlas
    std::vector<ImWchar> mark_ranges_;
    float scale_ = 1.0f;
};

}  // namespace velmo::gui
