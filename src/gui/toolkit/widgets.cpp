/*
 * Immediate-mode widgets over the toolkit: labels that wrap or end in an ellipsis, Frame, chips
 * that share a row, stat cards, custom-painted buttons, a spinner, links and device pictures.
 * Frame lets its content draw first and then paints the background behind it on a lower draw
 * channel. Widgets that show text or take clicks call note_drawn after drawing, so a recording
 * test sees their final rectangle. Fonts, the picture loader and the link opener are all reached
 * through toolkit(), so the current context must have been set up with a Toolkit first.
 */
#include "gui/toolkit/widgets.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "assets/assets.h"
#include "gui/toolkit/right_edge.h"
#include "gui/toolkit/toolkit.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "records/photos.h"

namespace velmo::gui {

namespace {

ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }

// Each push is undone in the destructor, so an early return cannot leave a font or colour pushed.
struct FontScope {
    explicit FontScope(Face face, float size) { ImGui::PushFont(font(face, size)); }
    ~FontScope() { ImGui::PopFont(); }
};

struct ColourScope {
    explicit ColourScope(Rgba c) { ImGui::PushStyleColor(ImGuiCol_Text, to_toolkit(c)); }
    ~ColourScope() { ImGui::PopStyleColor(); }
};

}  // namespace

// --- Text --------------------------------------------------------------------

void label(const std::string& text, Rgba colour, Face face, float size) {
    FontScope f(face, size);
    ColourScope c(colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    note_drawn(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), colour);
}

void label_wrapped(const std::string& text, Rgba colour, Face face, float size, float wrap_width) {
    FontScope f(face, size);
    ColourScope c(colour);
    // PushTextWrapPos takes a window-local x, so the width is added to the cursor's x; 0 wraps at
    // the window's edge.
    float wrap = wrap_width > 0 ? ImGui::GetCursorPosX() + wrap_width : 0.0f;
    ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    note_drawn(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), colour);
}

void label_ellipsis(const std::string& text, Rgba colour, Face face, float size, float max_width) {
    FontScope f(face, size);
    // A max_width of 0 or less means the width still free on the line.
    float w = max_width > 0 ? max_width : avail_width();
    ImVec2 full = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    ImVec2 pos = ImGui::GetCursorScreenPos();
    // Reserves only the width the text needs, up to w, so a short text takes no more room than
    // itself.
    ImVec2 box(std::min(full.x, w), full.y);
    ImGui::Dummy(ImVec2(at_least_1(box.x), at_least_1(box.y)));
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImGui::PushStyleColor(ImGuiCol_Text, to_toolkit(colour));
    // Clips at pos.x + w and ends a text wider than w with an ellipsis; passing `full` avoids
    // measuring the text again.
    ImGui::RenderTextEllipsis(list, pos, ImVec2(pos.x + w, pos.y + full.y), pos.x + w, pos.x + w, text.data(),
                              text.data() + text.size(), &full);
    ImGui::PopStyleColor();
    note_drawn(text, pos, ImVec2(pos.x + box.x, pos.y + box.y), colour);
}

void label_line(const std::string& text, Rgba colour, Face face, float size, float max_width) {
    const float w = max_width > 0 ? max_width : avail_width();
    const ImVec2 full = text_size(text, face, size);
    // A text that fits is a plain label; otherwise the whole width w is reserved and the text is
    // cut.
    if (full.x <= w) {
        label(text, colour, face, size);
        return;
    }
    FontScope f(face, size);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(at_least_1(w), at_least_1(full.y)));
    ImGui::PushStyleColor(ImGuiCol_Text, to_toolkit(colour));
    // The clip's bottom a half line lower: a "g" or "y" keeps its tail.
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), pos, ImVec2(pos.x + w, pos.y + full.y * 1.5f), pos.x + w,
                              pos.x + w, text.data(), text.data() + text.size(), &full);
    ImGui::PopStyleColor();
    // The whole text is noted even though only part of it shows.
    note_drawn(text, pos, ImVec2(pos.x + w, pos.y + full.y), colour);
}

ImVec2 text_size(const std::string& text, Face face, float size) {
    FontScope f(face, size);
    return ImGui::CalcTextSize(text.data(), text.data() + text.size());
}

void space(float points) {
    if (points <= 0) return;
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // Move the cursor without adding the item spacing a Dummy would.
    w->DC.CursorPos.y += points;
    // Raising CursorMaxPos makes the window's content size, and so its scrolling, include the gap.
    w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, w->DC.CursorPos.y);
}

float avail_width() { return at_least_1(ImGui::GetContentRegionAvail().x); }
float avail_height() { return at_least_1(ImGui::GetContentRegionAvail().y); }

// --- Frames ------------------------------------------------------------------

FrameStyle card_frame(float margin) {
    FrameStyle s;
    // Same margin on all four sides, a white fill and the card shadow.
    s.left = s.right = s.top = s.bottom = margin;
    s.fill = WHITE;
    s.radius = kCardShadow.radius;
    s.shadow = kCardShadow.shadow;
    return s;
}

void paint_shadow(ImDrawList* list, ImVec2 min, ImVec2 max, const ShadowLook& look) {
    const Shadow& sh = look.shadow;
    const float radius = look.radius;
    // A fully transparent shadow draws nothing.
    if (sh.colour.a == 0) return;
    // Offset by dx, dy and grown by spread on each side: min (10,10) with dx 0, dy 2, spread 1
    // gives (9,11).
    ImVec2 a = min + ImVec2(sh.dx - sh.spread, sh.dy - sh.spread);
    ImVec2 b = max + ImVec2(sh.dx + sh.spread, sh.dy + sh.spread);
    // No blur: one sharp rounded rectangle.
    if (sh.blur <= 0) {
        list->AddRectFilled(a, b, to_toolkit(sh.colour), radius);
        return;
    }
    // Uses the cached pieces from the font set when paint_shadow_pieces succeeds; when it answers
    // false, concentric rings are drawn instead.
    if (paint_shadow_pieces(list, a, b, radius, sh, toolkit().fonts.shadow_piece(sh, radius))) return;
    paint_shadow_rings(list, a, b, radius, sh);
}

Frame::Frame(const FrameStyle& style, float min_width, float min_height)
    : style_(style), min_(min_width, min_height), list_(ImGui::GetWindowDrawList()) {
    // Content goes to channel 1 while the frame's size is still unknown; end() paints on channel
    // 0, which Merge puts behind it.
    splitter_.Split(list_, 2);
    splitter_.SetCurrentChannel(list_, 1);
    start_ = ImGui::GetCursorScreenPos();
    // Outer group spans the whole frame; the inner group starts past the left and top margins and
    // measures only the content.
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(start_ + ImVec2(style_.left, style_.top));
    ImGui::BeginGroup();
}

Box Frame::end() {
    // Runs once; the destructor calls it again and gets the same box back.
    if (ended_) return box_;
    ended_ = true;
    ImGui::EndGroup();
    ImVec2 inner_min = start_ + ImVec2(style_.left, style_.top);
    ImVec2 content = ImGui::GetItemRectMax() - inner_min;
    // Content is at least the minimum size and never negative.
    content.x = std::max({content.x, min_.x, 0.0f});
    content.y = std::max({content.y, min_.y, 0.0f});
    // Margins added back: card_frame(12) around 200 by 80 of content gives 224 by 104.
    ImVec2 outer = content + ImVec2(style_.left + style_.right, style_.top + style_.bottom);
    // Returning to the start and reserving the outer size makes the outer group, and the layout
    // after it, include the margins.
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(ImVec2(at_least_1(outer.x), at_least_1(outer.y)));
    ImGui::EndGroup();
    box_ = Box{start_, start_ + outer};
    splitter_.SetCurrentChannel(list_, 0);
    paint_shadow(list_, box_.min, box_.max, ShadowLook{style_.shadow, style_.radius});
    if (style_.fill.a) list_->AddRectFilled(box_.min, box_.max, to_toolkit(style_.fill), style_.radius);
    if (style_.stroke_width > 0 && style_.stroke.a)
        list_->AddRect(box_.min, box_.max, to_toolkit(style_.stroke), style_.radius, 0, style_.stroke_width);
    splitter_.Merge(list_);
    splitter_.ClearFreeMemory();
    return box_;
}

// Ending in the destructor closes the groups and the draw channels even when end() was not called.
Frame::~Frame() { end(); }

// --- Widgets -------------------------------------------------------------------

void chip(const std::string& text, Rgba colour, float max_width) {
    FrameStyle s;
    s.left = s.right = 9;
    s.top = s.bottom = 3;
    s.fill = tint(colour, 0.14f);
    // A radius this large rounds each end fully, giving a pill at any chip height.
    s.radius = 255;
    Frame f(s);
    // Room is what the line has left, less the right margin, and no more than max_width less both
    // margins.
    float room = ImGui::GetContentRegionAvail().x - s.right;
    if (max_width > 0) room = std::min(room, max_width - s.left - s.right);
    ImVec2 full = text_size(text, Face::Semibold, kSmall);
    // Never wider than the text itself, so a short chip does not stretch to its share.
    label_ellipsis(text, colour, Face::Semibold, kSmall, std::max(1.0f, std::min(full.x, room)));
}

// Fits widths into room by capping the widest ones: wanted {50,200,300} with room 400 and gap 10
// leaves 380; shares give 50, then min(200, 330/2) = 165, then 165.
std::vector<float> share_width(const std::vector<float>& wanted, float room, float gap) {
    std::vector<float> out = wanted;
    if (wanted.empty()) return out;
    // n items need n - 1 gaps, taken out before sharing.
    float left = room - gap * static_cast<float>(wanted.size() - 1);
    float total = 0;
    for (float w : wanted) total += w;
    // Everything fits: each keeps its own width.
    if (total <= left) return out;
    // The narrowest first: each takes its own width while that is no more
    // than an equal share of what is left; the rest take equal shares.
    std::vector<std::size_t> order(wanted.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Ties keep their order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return wanted[a] < wanted[b]; });
    // If the gaps alone exceed the room, every width becomes 0.
    left = std::max(left, 0.0f);
    for (std::size_t k = 0; k < order.size(); ++k) {
        float share = left / static_cast<float>(order.size() - k);
        // Floored so the widths given out never add up to more than left.
        float w = std::min(wanted[order[k]], std::floor(share));
        out[order[k]] = w;
        left -= w;
    }
    return out;
}

void chip_row(const std::vector<ChipText>& chips, float gap) {
    std::vector<float> wanted;
    // 18 is the chip's two 9-point side margins.
    for (const ChipText& c : chips) wanted.push_back(text_size(c.text, Face::Semibold, kSmall).x + 18.0f);
    std::vector<float> widths = share_width(wanted, ImGui::GetContentRegionAvail().x, gap);
    for (std::size_t i = 0; i < chips.size(); ++i) {
        if (i > 0) ImGui::SameLine(0, gap);
        chip(chips[i].text, chips[i].colour, widths[i]);
    }
}

OutlineRects phone_outline(ImVec2 min, float width, float height) {
    // Phone shape 88% of the box wide and 92% tall, centred; the inner rectangle sits 3 points in,
    // leaving a 3-point rim.
    float ow = 0.88f * width, oh = 0.92f * height;
    ImVec2 c(min.x + width * 0.5f, min.y + height * 0.5f);
    OutlineRects r;
    r.outer_min = ImVec2(c.x - ow * 0.5f, c.y - oh * 0.5f);
    r.outer_max = ImVec2(c.x + ow * 0.5f, c.y + oh * 0.5f);
    r.inner_min = r.outer_min + ImVec2(3, 3);
    r.inner_max = r.outer_max - ImVec2(3, 3);
    return r;
}

std::optional<PictureLoader::View> picture_view(const Picture& picture, ImVec2 points) {
    // Without a picture loader no picture is ever shown.
    if (!toolkit().pictures) return std::nullopt;
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    // Asks for framebuffer pixels so the picture stays sharp on scaled displays: 100 points at
    // scale 2 gives 200 pixels, rounded up; a scale of 0 or less counts as 1.
    auto pixels = [](float v, float s) { return static_cast<int>(std::ceil(v * (s > 0 ? s : 1.0f))); };
    return toolkit().pictures->get(picture, PixelSize{pixels(points.x, scale.x), pixels(points.y, scale.y)});
}

void picture_box(const std::optional<Picture>& picture, float width, float height) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(at_least_1(width), at_least_1(height)));
    ImVec2 max(min.x + width, min.y + height);
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (picture) {
        auto view = picture_view(*picture, ImVec2(width, height));
        if (view) {
            list->AddImage(view->texture, min, max);
        } else {
            // The placeholder while a picture loads or after it failed.
            list->AddRectFilled(min, max, to_toolkit(SEPARATOR), 4.0f);
        }
        return;
    }
    // No picture at all: a drawn phone outline stands in.
    OutlineRects r = phone_outline(min, width, height);
    list->AddRectFilled(r.outer_min, r.outer_max, to_toolkit(TEXT_PRIMARY), 8.0f);
    list->AddRectFilled(r.inner_min, r.inner_max, to_toolkit(PHONE_FRAME), 6.0f);
}

void stat_card(const std::string& title, std::size_t count, Rgba colour, float width, float height, bool fresh,
               const std::function<void()>& rows) {
    FrameStyle s;
    s.left = s.right = s.top = s.bottom = 14;
    // The tint's alpha is then replaced with a fixed 18.
    Rgba fill = tint(colour, 0.07f);
    fill.a = 18;
    s.fill = fill;
    s.radius = 14;
    // 28 is the 14-point margins on both sides.
    const float inner = at_least_1(width - 28);
    ImVec2 top = ImGui::GetCursorScreenPos();
    // The content area is held to `inner` wide and `height` tall at least.
    Frame frame(s, inner, height);
    RightEdge edge(top.x + 14 + inner);
    ImGui::BeginGroup();
    label(title, TEXT_PRIMARY, Face::Semibold, kBody);
    float title_h = ImGui::GetItemRectSize().y;
    ImGui::SameLine();
    std::string count_text = std::to_string(count);
    float count_h = text_size(count_text, Face::Regular, kSmall).y;
    // Centres the count against the title: a title 20 tall and a count 16 tall move the count down
    // 2.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (title_h - count_h) * 0.5f));
    label(count_text, TEXT_SECONDARY, Face::Regular, kSmall);
    ImGui::EndGroup();
    space(4);
    // The list takes what is left of the card's content height below the title; top.y + 14 is
    // where the content starts.
    float list_h = top.y + 14 + height - ImGui::GetCursorScreenPos().y;
    ImGui::BeginChild("##rows", ImVec2(inner, at_least_1(list_h)), false, ImGuiWindowFlags_NoBackground);
    // The area outlives the card it showed: another card starts at its top.
    if (fresh) ImGui::SetScrollY(0.0f);
    rows();
    ImGui::EndChild();
}

void stat_card_rows(const std::string& mark, Rgba colour, const std::vector<std::string>& items,
                    const std::string& empty_text) {
    // An empty list shows empty_text instead of rows.
    if (items.empty()) {
        label_wrapped(empty_text, TEXT_SECONDARY, Face::Regular, kSmall);
        return;
    }
    for (const std::string& item : items) {
        ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(18, 18));
        ImDrawList* list = ImGui::GetWindowDrawList();
        // An 18-point badge: a circle of radius 9 with `mark` centred in it in white.
        ImVec2 c(at.x + 9, at.y + 9);
        list->AddCircleFilled(c, 9, to_toolkit(colour), 24);
        {
            FontScope fs(Face::Regular, 11);
            ImVec2 ms = ImGui::CalcTextSize(mark.c_str());
            list->AddText(ImVec2(c.x - ms.x * 0.5f, c.y - ms.y * 0.5f), to_toolkit(WHITE), mark.c_str());
        }
        // Each item's text wraps to the right of its badge.
        ImGui::SameLine();
        label_wrapped(item, TEXT_PRIMARY, Face::Regular, kBody);
    }
}

ButtonLook primary_button(std::string text, Rgba colour) {
    ButtonLook b;
    b.text = std::move(text);
    b.text_colour = WHITE;
    b.fill = colour;
    // Hover keeps the same fill, so a primary button does not change colour under the mouse.
    b.hover_fill = colour;
    b.face = Face::Semibold;
    b.radius = 12;
    b.min_height = 36;
    return b;
}

ButtonLook tinted_button(std::string text, Rgba colour, float share) {
    ButtonLook b;
    b.text = std::move(text);
    b.text_colour = colour;
    b.fill = tint(colour, share);
    b.hover_fill = b.fill;
    return b;
}

ButtonLook secondary_button(std::string text) {
    ButtonLook b = tinted_button(std::move(text), ACCENT, 0.12f);
    b.radius = 12;
    b.min_height = 36;
    return b;
}

ImVec2 button_size(const ButtonLook& look) {
    const ImGuiStyle& st = ImGui::GetStyle();
    ImVec2 ts = text_size(look.text, look.face, look.size);
    // A negative min_width takes the whole free width; otherwise the text plus padding, but at
    // least min_width.
    float w = look.min_width < 0 ? avail_width() : std::max(ts.x + st.FramePadding.x * 2, look.min_width);
    return ImVec2(w, std::max(ts.y + st.FramePadding.y * 2, look.min_height));
}

bool add_button(const ButtonLook& look, bool enabled, const char* id) {
    const ImVec2 ts = text_size(look.text, look.face, look.size);
    const ImVec2 size = button_size(look);
    const float w = size.x, h = size.y;
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::BeginDisabled(!enabled);
    // The text is the button's ID unless `id` is given, so two buttons with the same text in one
    // ID scope need their own IDs.
    bool clicked = ImGui::InvisibleButton(id ? id : look.text.c_str(), ImVec2(at_least_1(w), at_least_1(h)));
    bool hovered = ImGui::IsItemHovered();
    ImGui::EndDisabled();
    ImVec2 max(min.x + w, min.y + h);
    ImDrawList* list = ImGui::GetWindowDrawList();
    Rgba fill = hovered && enabled ? look.hover_fill : look.fill;
    Rgba text = look.text_colour;
    if (!enabled) {
        // A disabled button is drawn with its fill and text passed through scaled(…, 0.5f).
        fill = scaled(fill, 0.5f);
        text = scaled(text, 0.5f);
    }
    if (fill.a) list->AddRectFilled(min, max, to_toolkit(fill), look.radius);
    if (look.outline) list->AddRect(min, max, to_toolkit(SEPARATOR), look.radius, 0, 1.0f);
    {
        FontScope fs(look.face, look.size);
        ImVec2 at(min.x + (w - ts.x) * 0.5f, min.y + (h - ts.y) * 0.5f);
        // Text clipped to the button, so a button narrower than its text does not spill.
        list->PushClipRect(min, max, true);
        list->AddText(at, to_toolkit(text), look.text.data(), look.text.data() + look.text.size());
        list->PopClipRect();
    }
    note_drawn(look.text, min, max, look.text_colour, true, enabled);
    // A click on a disabled button is never reported.
    return clicked && enabled;
}

void spinner(float radius) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(radius * 2, radius * 2));
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImVec2 c(min.x + radius, min.y + radius);
    float t = static_cast<float>(ImGui::GetTime());
    // The arc turns 6 radians a second and is 4.2 radians long.
    float start = t * 6.0f;
    list->PathClear();
    list->PathArcTo(c, radius - 1.5f, start, start + 4.2f, 24);
    list->PathStroke(to_toolkit(TEXT_SECONDARY), 0, 2.0f);
    // Asks for another frame 1/60 s later, so the spinner keeps moving while the loop otherwise
    // draws only on request.
    if (toolkit().ui) toolkit().ui->request_repaint_after(1.0 / 60.0);
}

void hyperlink(const std::string& text, const std::string& url, float size) {
    ImVec2 ts = text_size(text, Face::Regular, size);
    ImVec2 min = ImGui::GetCursorScreenPos();
    // The URL is the ID, so two links to the same URL in one ID scope share it.
    bool clicked = ImGui::InvisibleButton(url.c_str(), ImVec2(at_least_1(ts.x), at_least_1(ts.y)));
    bool hovered = ImGui::IsItemHovered();
    ImDrawList* list = ImGui::GetWindowDrawList();
    {
        FontScope fs(Face::Regular, size);
        list->AddText(min, to_toolkit(ACCENT), text.data(), text.data() + text.size());
    }
    if (hovered) {
        list->AddLine(ImVec2(min.x, min.y + ts.y), ImVec2(min.x + ts.x, min.y + ts.y), to_toolkit(ACCENT), 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    note_drawn(text, min, ImVec2(min.x + ts.x, min.y + ts.y), ACCENT, true);
    // Does nothing when no opener was set.
    if (clicked && toolkit().open_link) toolkit().open_link(url);
}

// --- Pictures of devices ---------------------------------------------------------

std::optional<Picture> picture_source_of(const std::string& image) {
    // Tried in order: pictures carried in the program, web addresses starting with "http", then a
    // regular file on disk; anything else has no picture.
    if (auto bytes = embedded_picture(image)) return Picture{"bytes://" + image, *bytes};
    if (image.size() >= 4 && starts_with(image, "http")) return Picture{image, {}};
    if (image.empty()) return std::nullopt;
    if (is_regular_file(image)) return Picture{"file://" + image, {}};
    return std::nullopt;
}

std::optional<Picture> picture_source(const Device& device) { return picture_source_of(device.image); }

std::optional<Picture> carried_picture(const std::string& name) {
    // Carried window pictures are looked up under "window/".
    auto data = embedded_file("window/" + name);
    if (!data) return std::nullopt;
    auto bytes = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data->data()), data->size());
    return Picture{"bytes://" + name, bytes};
}

}  // namespace velmo::gui
