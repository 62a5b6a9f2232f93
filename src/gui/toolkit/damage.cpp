#include "gui/toolkit/damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmo::gui {

namespace {

// A few rectangles at most: each costs a pass over the commands it meets.
constexpr std::size_t kMaxRects = 6;
// Rectangles closer than this become one: a pass costs more than the
// pixels between them.
constexpr int kJoinGap = 16;
// Triangles skipped between two runs: fewer cost less to draw than a
// draw call of their own.
constexpr unsigned kRunGap = 32;
// Beyond this share of the window a whole redraw costs no more.
constexpr double kWholeShare = 0.5;

int fb_width(const ImDrawData& f) { return static_cast<int>(f.DisplaySize.x * f.FramebufferScale.x); }
int fb_height(const ImDrawData& f) { return static_cast<int>(f.DisplaySize.y * f.FramebufferScale.y); }

PixelRect unite(const PixelRect& a, const PixelRect& b) {
    return PixelRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool near(const PixelRect& a, const PixelRect& b) {
    return a.x0 < b.x1 + kJoinGap && b.x0 < a.x1 + kJoinGap && a.y0 < b.y1 + kJoinGap && b.y0 < a.y1 + kJoinGap;
}

// Disjoint rectangles, none near another, at most kMaxRects.
class RectSet {
public:
    void add(PixelRect r) {
        if (r.empty()) return;
        absorb(r);
        while (rects_.size() > kMaxRects) {
            // Too many: join the two whose union grows least.
            std::size_t bi = 0, bj = 1;
            long best = -1;
            for (std::size_t i = 0; i < rects_.size(); ++i) {
                for (std::size_t j = i + 1; j < rects_.size(); ++j) {
                    long growth = unite(rects_[i], rects_[j]).area() - rects_[i].area() - rects_[j].area();
                    if (best < 0 || growth < best) {
                        best = growth;
                        bi = i;
                        bj = j;
                    }
                }
            }
            PixelRect joined = unite(rects_[bi], rects_[bj]);
            rects_.erase(rects_.begin() + static_cast<long>(bj));
            rects_.erase(rects_.begin() + static_cast<long>(bi));
            absorb(joined);
        }
    }
    long area() const {
        long a = 0;
        for (const PixelRect& r : rects_) a += r.area();
        return a;
    }
    std::vector<PixelRect> take() { return std::move(rects_); }

private:
    // Adds `r`, first taking in every rectangle near it.
    void absorb(PixelRect r) {
        for (;;) {
            auto it = std::find_if(rects_.begin(), rects_.end(), [&](const PixelRect& o) { return near(o, r); });
            if (it == rects_.end()) break;
            r = unite(r, *it);
            rects_.erase(it);
        }
        rects_.push_back(r);
    }

    std::vector<PixelRect> rects_;
};

// The pixels that triangles with these corners may cover: every pixel whose
// centre they could hold, and one more on each side.
struct Bounds {
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    void add(const ImVec2& p) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    PixelRect pixels(const ImDrawData& f) const {
        if (x1 < x0 || y1 < y0) return {};
        const ImVec2 off = f.DisplayPos, s = f.FramebufferScale;
        return PixelRect{
            static_cast<int>(std::floor((x0 - off.x) * s.x)) - 1, static_cast<int>(std::floor((y0 - off.y) * s.y)) - 1,
            static_cast<int>(std::ceil((x1 - off.x) * s.x)) + 1, static_cast<int>(std::ceil((y1 - off.y) * s.y)) + 1};
    }
};

bool same_vertex(const ImDrawVert& a, const ImDrawVert& b) { return std::memcmp(&a, &b, sizeof(ImDrawVert)) == 0; }

bool same_clip(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

bool same_cmd(const ImDrawCmd& a, const ImDrawCmd& b) {
    return same_clip(a.ClipRect, b.ClipRect) && a.TextureId == b.TextureId && a.VtxOffset == b.VtxOffset &&
           a.IdxOffset == b.IdxOffset && a.ElemCount == b.ElemCount && a.UserCallback == b.UserCallback &&
           a.UserCallbackData == b.UserCallbackData;
}

// Every index of the command names a vertex of its list.
bool in_range(const ImDrawCmd& c, std::size_t idx_count, std::size_t vtx_count, const ImDrawIdx* idx) {
    if (static_cast<std::size_t>(c.IdxOffset) + c.ElemCount > idx_count) return false;
    for (unsigned k = 0; k < c.ElemCount; ++k)
        if (static_cast<std::size_t>(c.VtxOffset) + idx[c.IdxOffset + k] >= vtx_count) return false;
    return true;
}

}  // namespace

PixelRect overlap(const PixelRect& a, const PixelRect& b) {
    PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    return r.empty() ? PixelRect{} : r;
}

PixelRect scissor_of(const ImVec4& clip, const ImDrawData& f) {
    // The back-end's own arithmetic, in its order and types.
    const ImVec2 off = f.DisplayPos, s = f.FramebufferScale;
    const int h = fb_height(f);
    ImVec2 cmin((clip.x - off.x) * s.x, (clip.y - off.y) * s.y);
    ImVec2 cmax((clip.z - off.x) * s.x, (clip.w - off.y) * s.y);
    if (cmax.x <= cmin.x || cmax.y <= cmin.y) return {};
    int gx = static_cast<int>(cmin.x);
    int gy = static_cast<int>(static_cast<float>(h) - cmax.y);
    int gw = static_cast<int>(cmax.x - cmin.x);
    int gh = static_cast<int>(cmax.y - cmin.y);
    // OpenGL counts rows from the bottom.
    return overlap(PixelRect{gx, h - gy - gh, gx + gw, h - gy}, PixelRect{0, 0, fb_width(f), h});
}

ImVec4 clip_for(const PixelRect& r, const ImDrawData& f) {
    // Off the pixel edges by a quarter or a half, so that the back-end's
    // truncations land on them whatever the rounding of the division.
    const ImVec2 off = f.DisplayPos, s = f.FramebufferScale;
    return ImVec4((static_cast<float>(r.x0) + 0.25f) / s.x + off.x, (static_cast<float>(r.y0) - 0.5f) / s.y + off.y,
                  (static_cast<float>(r.x1) + 0.5f) / s.x + off.x, (static_cast<float>(r.y1) - 0.25f) / s.y + off.y);
}

std::vector<TriangleRun> triangle_runs(const ImDrawList& list, const ImDrawCmd& cmd, const PixelRect& pixels,
                                       const ImDrawData& frame) {
    std::vector<TriangleRun> runs;
    const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
    const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
    const ImVec2 off = frame.DisplayPos, s = frame.FramebufferScale;
    // Bounds::pixels meets `pixels` exactly when these hold, without the
    // rounding for every triangle.
    const float left = static_cast<float>(pixels.x0 - 1), right = static_cast<float>(pixels.x1 + 1);
    const float top = static_cast<float>(pixels.y0 - 1), bottom = static_cast<float>(pixels.y1 + 1);
    unsigned gap = 0;
    for (unsigned k = 0; k + 2 < cmd.ElemCount; k += 3) {
        const ImVec2 &a = vtx[idx[k]].pos, &b = vtx[idx[k + 1]].pos, &c = vtx[idx[k + 2]].pos;
        float x0 = (std::min({a.x, b.x, c.x}) - off.x) * s.x, x1 = (std::max({a.x, b.x, c.x}) - off.x) * s.x;
        float y0 = (std::min({a.y, b.y, c.y}) - off.y) * s.y, y1 = (std::max({a.y, b.y, c.y}) - off.y) * s.y;
        if (!(x0 < right && x1 > left && y0 < bottom && y1 > top)) {
            ++gap;
            continue;
        }
        if (!runs.empty() && gap < kRunGap)
            runs.back().count = k + 3 - runs.back().first;
        else
            runs.push_back(TriangleRun{k, 3});
        gap = 0;
    }
    return runs;
}

std::optional<std::vector<PixelRect>> DamageTracker::compare(const ImDrawData& frame) {
    std::vector<PixelRect> rects;
    bool partial = diff(frame, rects);
    keep(frame);
    if (!partial) return std::nullopt;
    return rects;
}

void DamageTracker::texture_changed(ImTextureID id) {
    if (std::find(textures_.begin(), textures_.end(), id) != textures_.end()) valid_ = false;
}

bool DamageTracker::diff(const ImDrawData& frame, std::vector<PixelRect>& out) const {
    if (!valid_ || static_cast<std::size_t>(frame.CmdListsCount) != last_.size()) return false;
    // A callback's command says nothing of what it paints: the same command
    // may paint anew. Checked before the lists are compared, which would
    // take a list that repeats itself as painting the same.
    for (int n = 0; n < frame.CmdListsCount; ++n)
        for (const ImDrawCmd& cmd : frame.CmdLists[n]->CmdBuffer)
            if (cmd.UserCallback) return false;
    if (frame.DisplayPos.x != pos_.x || frame.DisplayPos.y != pos_.y || frame.DisplaySize.x != size_.x ||
        frame.DisplaySize.y != size_.y || frame.FramebufferScale.x != scale_.x || frame.FramebufferScale.y != scale_.y)
        return false;
    const long limit = static_cast<long>(kWholeShare * fb_width(frame) * static_cast<double>(fb_height(frame)));
    RectSet set;
    for (int n = 0; n < frame.CmdListsCount; ++n) {
        const ImDrawList& now = *frame.CmdLists[n];
        const List& was = last_[n];
        if (static_cast<std::size_t>(now.CmdBuffer.Size) != was.cmds.size()) return false;
        if (same_list(now, was)) continue;
        for (int j = 0; j < now.CmdBuffer.Size; ++j) {
            const ImDrawCmd& a = was.cmds[j];
            const ImDrawCmd& b = now.CmdBuffer[j];
            if (a.UserCallback) return false;
            if (!in_range(a, was.idx.size(), was.vtx.size(), was.idx.data()) ||
                !in_range(b, now.IdxBuffer.Size, now.VtxBuffer.Size, now.IdxBuffer.Data))
                return false;
            const PixelRect sa = scissor_of(a.ClipRect, frame), sb = scissor_of(b.ClipRect, frame);
            auto corner_a = [&](unsigned k) -> const ImDrawVert& {
                return was.vtx[a.VtxOffset + was.idx[a.IdxOffset + k]];
            };
            auto corner_b = [&](unsigned k) -> const ImDrawVert& {
                return now.VtxBuffer[b.VtxOffset + now.IdxBuffer[b.IdxOffset + k]];
            };
            auto same_triangle = [&](unsigned ka, unsigned kb) {
                return same_vertex(corner_a(ka), corner_b(kb)) && same_vertex(corner_a(ka + 1), corner_b(kb + 1)) &&
                       same_vertex(corner_a(ka + 2), corner_b(kb + 2));
            };
            if (!same_clip(a.ClipRect, b.ClipRect) || a.TextureId != b.TextureId) {
                // Changed as a whole: all it covered and all it covers.
                Bounds ba, bb;
                for (unsigned k = 0; k < a.ElemCount; ++k) ba.add(corner_a(k).pos);
                for (unsigned k = 0; k < b.ElemCount; ++k) bb.add(corner_b(k).pos);
                set.add(overlap(ba.pixels(frame), sa));
                set.add(overlap(bb.pixels(frame), sb));
            } else if (a.ElemCount != b.ElemCount) {
                // Something in it took more or fewer triangles (a longer
                // text, a curve cut finer): what comes before and after it
                // stays the same, only shifted in the buffers.
                unsigned na = a.ElemCount / 3, nb = b.ElemCount / 3, head = 0, tail = 0;
                while (head < na && head < nb && same_triangle(head * 3, head * 3)) ++head;
                while (tail < na - head && tail < nb - head && same_triangle((na - 1 - tail) * 3, (nb - 1 - tail) * 3))
                    ++tail;
                Bounds ba, bb;
                for (unsigned k = head * 3; k < (na - tail) * 3; ++k) ba.add(corner_a(k).pos);
                for (unsigned k = head * 3; k < (nb - tail) * 3; ++k) bb.add(corner_b(k).pos);
                set.add(overlap(ba.pixels(frame), sa));
                set.add(overlap(bb.pixels(frame), sb));
            } else {
                for (unsigned k = 0; k + 2 < b.ElemCount; k += 3) {
                    if (same_triangle(k, k)) continue;
                    Bounds ta, tb;
                    for (unsigned c = k; c < k + 3; ++c) {
                        ta.add(corner_a(c).pos);
                        tb.add(corner_b(c).pos);
                    }
                    set.add(overlap(ta.pixels(frame), sa));
                    set.add(overlap(tb.pixels(frame), sb));
                }
            }
            if (set.area() > limit) return false;
        }
    }
    out = set.take();
    return true;
}

bool DamageTracker::same_list(const ImDrawList& now, const List& was) {
    // Most lists repeat themselves byte for byte: one sweep each.
    if (static_cast<std::size_t>(now.VtxBuffer.Size) != was.vtx.size() ||
        static_cast<std::size_t>(now.IdxBuffer.Size) != was.idx.size())
        return false;
    for (int j = 0; j < now.CmdBuffer.Size; ++j)
        if (!same_cmd(now.CmdBuffer[j], was.cmds[j])) return false;
    return (was.vtx.empty() ||
            std::memcmp(now.VtxBuffer.Data, was.vtx.data(), was.vtx.size() * sizeof(ImDrawVert)) == 0) &&
           (was.idx.empty() ||
            std::memcmp(now.IdxBuffer.Data, was.idx.data(), was.idx.size() * sizeof(ImDrawIdx)) == 0);
}

void DamageTracker::keep(const ImDrawData& frame) {
    last_.resize(static_cast<std::size_t>(std::max(frame.CmdListsCount, 0)));
    textures_.clear();
    for (int n = 0; n < frame.CmdListsCount; ++n) {
        const ImDrawList& l = *frame.CmdLists[n];
        List& k = last_[n];
        k.cmds.assign(l.CmdBuffer.Data, l.CmdBuffer.Data + l.CmdBuffer.Size);
        for (const ImDrawCmd& cmd : l.CmdBuffer)
            if (std::find(textures_.begin(), textures_.end(), cmd.TextureId) == textures_.end())
                textures_.push_back(cmd.TextureId);
        k.vtx.assign(l.VtxBuffer.Data, l.VtxBuffer.Data + l.VtxBuffer.Size);
        k.idx.assign(l.IdxBuffer.Data, l.IdxBuffer.Data + l.IdxBuffer.Size);
    }
    pos_ = frame.DisplayPos;
    size_ = frame.DisplaySize;
    scale_ = frame.FramebufferScale;
    valid_ = true;
}

}  // namespace velmo::gui
