#pragma once
// The small building blocks every page is drawn from: text in the theme's
// faces, framed areas with shadows, chips, picture boxes, statistics cards,
// buttons, a spinner and a hyperlink; and the rule that turns a device's
// `image` into a picture address.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/toolkit/fonts.h"
#include "gui/toolkit/palette.h"
#include "gui/toolkit/pictures.h"
#include "gui/toolkit/shadows.h"
#include "records/device.h"

namespace velmo::gui {

// --- Text ----------------------------------------------------------------

// One label; never a format string.
void label(const std::string& text, Rgba colour = TEXT_PRIMARY, Face face = Face::Regular, float size = kBody);
// Wrapped at the area's right edge (or at `wrap_width` when above 0).
void label_wrapped(const std::string& text, Rgba colour = TEXT_PRIMARY, Face face = Face::Regular,
                   float size = kBody, float wrap_width = 0.0f);
// On one line, cut with "…" to `max_width` (the rest of the row when 0).
void label_ellipsis(const std::string& text, Rgba colour, Face face, float size, float max_width = 0.0f);
// A text that must keep to one line: drawn as `label` when it fits in
// `max_width` (the rest of the row when 0), else cut with "…" there, the
// descenders left whole.
void label_line(const std::string& text, Rgba colour, Face face, float size, float max_width = 0.0f);
// The size of a one-line text in that face.
ImVec2 text_size(const std::string& text, Face face, float size);
// Exactly `points` of vertical space (the item spacing is not added).
void space(float points);

// --- Framed areas ----------------------------------------------------------

struct FrameStyle {
    float left = 0, right = 0, top = 0, bottom = 0;  // inner margin
    Rgba fill = TRANSPARENT;
    float radius = 0;
    Shadow shadow;
    float stroke_width = 0;
    Rgba stroke = TRANSPARENT;
};

// The white section cards and device cards: margin 18 (or as given), the
// radius and shadow of `kCardShadow`.
FrameStyle card_frame(float margin = 18.0f);

struct Box {
    ImVec2 min, max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
};

// A frame around content: the background is painted after the content is
// measured, under it. The content is at least min_width x min_height (inner
// size; 0 = no minimum). Frames nest. The frame ends at `end` or when it
// goes out of scope.
class Frame {
public:
    explicit Frame(const FrameStyle& style, float min_width = 0.0f, float min_height = 0.0f);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    // Ends the frame; its outer rectangle.
    Box end();

private:
    FrameStyle style_;
    ImVec2 min_;
    ImVec2 start_;
    ImDrawListSplitter splitter_;
    ImDrawList* list_;
    bool ended_ = false;
    Box box_;
};

// The width left in the current area from the cursor (never below 1).
float avail_width();
float avail_height();
// Clamps a size so the toolkit never sees zero or a negative value.
inline float at_least_1(float v) { return v < 1.0f ? 1.0f : v; }

// Paints a soft shadow under a rounded rectangle: from its baked corner
// when `look` is one of the table's (shadows.h) and the shape is large
// enough, else as rings.
void paint_shadow(ImDrawList* list, ImVec2 min, ImVec2 max, const ShadowLook& look);

// --- Widgets -----------------------------------------------------------------

// A pill: tint 0.14 fill, margins 9 x 3, small semibold text in the colour,
// one line cut with "…" to the rest of the row (or to `max_width`, margins
// included, when above 0).
void chip(const std::string& text, Rgba colour, float max_width = 0.0f);
// Chips side by side `gap` apart that share the rest of the row: all at
// their width when they fit, else the room shared out (`share_width`).
struct ChipText {
    std::string text;
    Rgba colour;
};
void chip_row(const std::vector<ChipText>& chips, float gap);
// Widths for items side by side in `room`, gaps included: each item's own
// width when all fit; else the narrow ones keep theirs and the others
// share what is left equally, so no item pushes another out.
std::vector<float> share_width(const std::vector<float>& wanted, float room, float gap);

// Exactly width x height: the picture stretched over it (the toolkit's
// placeholder while it loads or when it failed), or without a picture the
// drawn phone outline. Reacts to no input.
void picture_box(const std::optional<Picture>& picture, float width, float height);
// The two rounded rectangles of the phone outline for a box at `min`.
struct OutlineRects {
    ImVec2 outer_min, outer_max, inner_min, inner_max;
};
OutlineRects phone_outline(ImVec2 min, float width, float height);
// A picture's texture for drawing it over `points` (in the framebuffer's
// pixels, so the loader keeps it no larger); nothing while it loads.
std::optional<PictureLoader::View> picture_view(const Picture& picture, ImVec2 points);

// A tinted card: its title and the count beside it fixed at the top, and
// `rows` under them in a scroll area, so a long list scrolls instead of
// stretching the card. `width` across, exactly `height` tall inside its
// margins; `fresh`: the card shows something new, its rows start at the top.
void stat_card(const std::string& title, std::size_t count, Rgba colour, float width, float height, bool fresh,
               const std::function<void()>& rows);
// Rows for it: each text in a disc with `mark`, or the empty text.
void stat_card_rows(const std::string& mark, Rgba colour, const std::vector<std::string>& items,
                    const std::string& empty_text);

// A button's look; `add_button` draws it and answers whether it was clicked
// (never when disabled). `id` keeps repeated buttons apart.
struct ButtonLook {
    std::string text;
    Rgba text_colour = TEXT_PRIMARY;
    Rgba fill = CARD_FILL;
    Rgba hover_fill = SEPARATOR;
    Face face = Face::Regular;
    float size = kButton;
    float radius = 10.0f;
    float min_height = 32.0f;
    float min_width = 0.0f;  // -1: the whole available width
    bool outline = false;    // the style's button outline
};
// White semibold text on `colour`: the action of a row or a dialog.
ButtonLook primary_button(std::string text, Rgba colour = ACCENT);
// Text in `colour` on a light tint of it (`share`), the default size.
ButtonLook tinted_button(std::string text, Rgba colour, float share);
// The tinted accent button at the primary's size: retry, cancel.
ButtonLook secondary_button(std::string text = "Thử lại");
// The size `add_button` gives a button of this look, to place it first.
ImVec2 button_size(const ButtonLook& look);
bool add_button(const ButtonLook& look, bool enabled = true, const char* id = nullptr);

// The toolkit's busy mark, `radius` points.
void spinner(float radius = 8.0f);
// A link in the theme's link colour; a click opens `url`.
void hyperlink(const std::string& text, const std::string& url, float size = kSmall);

// --- Pictures of devices -------------------------------------------------

// From a device's `image`: a carried photo ("bytes://{}"), a web address
// (from "http"), a regular file ("file://{}", links followed), or nothing.
std::optional<Picture> picture_source(const Device& device);
std::optional<Picture> picture_source_of(const std::string& image);
// A carried picture by its name ("logo.png" for the window's logo).
std::optional<Picture> carried_picture(const std::string& name);

}  // namespace velmo::gui
