#include "gui/toolkit/settle_check.h"

#include <cstddef>
#include <cstring>

#include <imgui.h>

namespace velmo::gui {

namespace {

// Enough for layouts that settle; a picture that never does (which would
// be a fault of its own) costs no more than this.
constexpr int kMostExtraFrames = 8;

std::uint64_t mix(std::uint64_t h, const void* data, std::size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0x100000001b3ULL;
        h ^= h >> 29;
    }
    for (; n > 0; ++p, --n) h = (h ^ *p) * 0x100000001b3ULL;
    return h;
}

}  // namespace

std::uint64_t draw_digest(const ImDrawData* drawn) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    if (!drawn) return h;
    for (int i = 0; i < drawn->CmdListsCount; ++i) {
        const ImDrawList* list = drawn->CmdLists[i];
        h = mix(h, list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        h = mix(h, list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            h = mix(h, &cmd.ClipRect, sizeof cmd.ClipRect);
            h = mix(h, &cmd.TextureId, sizeof cmd.TextureId);
            h = mix(h, &cmd.ElemCount, sizeof cmd.ElemCount);
        }
    }
    return h;
}

int SettleCheck::after_frame(int settle, bool deadline, const ImDrawData* drawn) {
    // Only the last two frames before the loop would go idle are compared;
    // frames in between cost nothing.
    if (deadline || settle > 1) {
        last_.reset();
        return settle;
    }
    std::uint64_t now = draw_digest(drawn);
    if (settle == 1) {
        last_ = now;
        extra_ = 0;
        return settle;
    }
    bool changed = !last_ || *last_ != now;
    last_ = now;
    if (!changed || extra_ >= kMostExtraFrames) {
        extra_ = 0;
        return 0;
    }
    ++extra_;
    return 1;
}

}  // namespace velmo::gui
