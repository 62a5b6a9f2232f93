#include "gui/toolkit/presenter.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "gui/toolkit/gl.h"
#include "gui/toolkit/palette.h"
#include "gui/toolkit/window_host.h"

#include <backends/imgui_impl_opengl3.h>

namespace velmo::gui {

namespace {

void clear_whole(int width, int height) {
    glViewport(0, 0, width, height);
    ImVec4 c = to_toolkit_vec(kClearColour);
    glClearColor(c.x, c.y, c.z, c.w);
    glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace

Presenter::Presenter(GLFWwindow* window) : window_(window) {
    show_rect_ = software_part_copy();
    keep_x_errors_logged();
    x_errors_ = x_errors_logged();
}

TextureMaker Presenter::watch(TextureMaker maker) const {
    std::weak_ptr<DamageTracker> damage = damage_;
    auto tell = [damage](ImTextureID id) {
        if (auto d = damage.lock()) d->texture_changed(id);
    };
    TextureMaker watched;
    if (maker.create)
        watched.create = [create = std::move(maker.create), tell](const Decoded& image) {
            ImTextureID id = create(image);
            tell(id);
            return id;
        };
    if (maker.destroy)
        watched.destroy = [destroy = std::move(maker.destroy), tell](ImTextureID id) {
            tell(id);
            destroy(id);
        };
    return watched;
}

void Presenter::present(ImDrawData* data) {
    int width = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
    int height = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
    painted_ = static_cast<long>(std::max(width, 0)) * std::max(height, 0);
    // GLFW may have put Xlib's fatal default back since the last frame.
    keep_x_errors_logged();
    if (!show_rect_) {
        clear_whole(width, height);
        ImGui_ImplOpenGL3_RenderDrawData(data);
        glfwSwapBuffers(window_);
        return;
    }
    if (width <= 0 || height <= 0) return;
    // Compared every frame, so the tracker always knows the picture that the
    // back buffer holds.
    std::optional<std::vector<PixelRect>> rects = damage_->compare(*data);
    unsigned long errors = x_errors_logged();
    if (width != buffer_width_ || height != buffer_height_ || errors != x_errors_) {
        x_errors_ = errors;
        present_resized(data, width, height);
        return;
    }
    if (!rects) {
        clear_whole(width, height);
        ImGui_ImplOpenGL3_RenderDrawData(data);
        show_rect_(PixelRect{0, 0, width, height}, height);
        return;
    }
    painted_ = 0;
    for (const PixelRect& r : *rects) painted_ += r.area();
    if (rects->empty()) return;
    paint_rects(data, *rects);
    for (const PixelRect& r : *rects) show_rect_(r, height);
}

void Presenter::present_resized(ImDrawData* data, int width, int height) {
    // The buffer still has the size of the last swap: a copy of the new
    // size would reach past it (an X error), a smaller frame would land at
    // its foot. A swap of what it holds, which the window shows already,
    // lets the first drawing below make it anew at the window's size.
    if (buffer_width_ > 0) glfwSwapBuffers(window_);
    clear_whole(width, height);
    ImGui_ImplOpenGL3_RenderDrawData(data);
    // Swapped rather than copied: a swap shows the buffer at whatever size
    // it took, even when the window moved on again meanwhile (the next
    // frame then has another size and comes here again).
    glfwSwapBuffers(window_);
    buffer_width_ = width;
    buffer_height_ = height;
}

void Presenter::paint_rects(ImDrawData* data, const std::vector<PixelRect>& rects) {
    // The clear colour first, drawn rather than cleared: a software
    // renderer clears a part of the buffer by drawing anyway, at a higher
    // cost of its own per call.
    if (!clear_list_) clear_list_ = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
    ImDrawList* clear = clear_list_.get();
    clear->_ResetForNewFrame();
    clear->PushTextureID(ImGui::GetIO().Fonts->TexID);
    ImVec2 all_min = data->DisplayPos;
    ImVec2 all_max(all_min.x + data->DisplaySize.x, all_min.y + data->DisplaySize.y);
    for (const PixelRect& r : rects) {
        ImVec4 c = clip_for(r, *data);
        clear->PushClipRect(ImVec2(c.x, c.y), ImVec2(c.z, c.w));
        clear->AddRectFilled(all_min, all_max, to_toolkit(kClearColour));
        clear->PopClipRect();
    }

    // Each command once for every rectangle it meets, cut to it and to the
    // runs of its triangles that reach into it. The rectangles are
    // disjoint, so each pixel still gets the triangles that cover it in
    // their order, once each, as a whole redraw would give.
    std::vector<ImDrawList*> lists{clear};
    std::vector<ImVector<ImDrawCmd>> originals(static_cast<std::size_t>(data->CmdListsCount));
    for (int n = 0; n < data->CmdListsCount; ++n) {
        ImDrawList* list = data->CmdLists[n];
        ImVector<ImDrawCmd>& cut = originals[lists.size() - 1];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            PixelRect s = scissor_of(cmd.ClipRect, *data);
            for (const PixelRect& r : rects) {
                PixelRect part = overlap(s, r);
                if (part.empty()) continue;
                ImDrawCmd c = cmd;
                c.ClipRect = clip_for(part, *data);
                for (const TriangleRun& run : triangle_runs(*list, cmd, part, *data)) {
                    c.IdxOffset = cmd.IdxOffset + run.first;
                    c.ElemCount = run.count;
                    cut.push_back(c);
                }
            }
        }
        if (cut.empty()) continue;
        cut.swap(list->CmdBuffer);  // `cut` keeps the list's own commands
        lists.push_back(list);
    }
    ImDrawData part = *data;
    part.CmdLists = lists.data();
    part.CmdListsCount = static_cast<int>(lists.size());
    ImGui_ImplOpenGL3_RenderDrawData(&part);
    for (std::size_t i = 1; i < lists.size(); ++i) originals[i - 1].swap(lists[i]->CmdBuffer);
}

}  // namespace velmo::gui
