#pragma once
// Where a frame paints differently from the one before. The toolkit lays
// out and tessellates the whole window every frame, which costs little; a
// software renderer's cost is in filling pixels. So each frame's draw lists
// are compared with the last frame's, triangle by triangle, and only the
// rectangles around what changed need painting again: the waiting page's
// moving dots repaint a few thousand pixels, not the whole window.
#include <optional>
#include <vector>

#include <imgui.h>

namespace velmo::gui {

// Whole framebuffer pixels, rows from the top; x1 and y1 are exclusive.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    long area() const { return empty() ? 0 : static_cast<long>(x1 - x0) * (y1 - y0); }
    bool operator==(const PixelRect&) const = default;
};

PixelRect overlap(const PixelRect& a, const PixelRect& b);

// The pixels a draw command may touch: the renderer's scissor for its clip
// rectangle, computed exactly as the toolkit's OpenGL back-end computes it
// (it truncates), so a redraw limited to a rectangle touches the same pixels
// a whole redraw would.
PixelRect scissor_of(const ImVec4& clip, const ImDrawData& frame);
// The clip rectangle that the back-end turns into exactly `pixels`.
ImVec4 clip_for(const PixelRect& pixels, const ImDrawData& frame);

// A run of a command's triangles, in indices from the command's first.
struct TriangleRun {
    unsigned first = 0, count = 0;
    bool operator==(const TriangleRun&) const = default;
};
// The runs of `cmd`'s triangles that may reach into `pixels`, short gaps
// bridged: what a redraw of those pixels needs to draw of it.
std::vector<TriangleRun> triangle_runs(const ImDrawList& list, const ImDrawCmd& cmd, const PixelRect& pixels,
                                       const ImDrawData& frame);

class DamageTracker {
public:
    // The disjoint rectangles where `frame` may paint differently from the
    // frame given last; none when it paints the same. Nothing (the whole
    // picture) for the first frame, after `forget`, when the size or the set
    // of draw commands changed, when a list holds a callback (it may paint
    // anything, which its command does not show), when a texture the last
    // frame drew changed since, or when most of the window changed anyway.
    // Keeps a copy of `frame` for the next call.
    std::optional<std::vector<PixelRect>> compare(const ImDrawData& frame);
    // The next comparison answers the whole picture: the window lost what it
    // showed.
    void forget() { valid_ = false; }
    // The texture under `id` was made, replaced or freed: a freed name comes
    // back for the next texture made, so commands that drew the same
    // triangles with it may show another picture.
    void texture_changed(ImTextureID id);

private:
    struct List {
        std::vector<ImDrawCmd> cmds;
        std::vector<ImDrawVert> vtx;
        std::vector<ImDrawIdx> idx;
    };
    bool diff(const ImDrawData& frame, std::vector<PixelRect>& rects) const;
    static bool same_list(const ImDrawList& now, const List& was);
    void keep(const ImDrawData& frame);

    std::vector<List> last_;
    // Every texture the kept frame draws with, each once.
    std::vector<ImTextureID> textures_;
    ImVec2 pos_, size_, scale_;
    bool valid_ = false;
};

}  // namespace velmo::gui
