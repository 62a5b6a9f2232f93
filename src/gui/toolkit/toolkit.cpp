/*
 * Hangs a Toolkit on the toolkit context's user data and themes that context, so every widget
 * reaches the fonts, the picture loader and the repaint handle through toolkit(). setup_toolkit
 * bakes the fonts before styling, while setup_toolkit_prebuilt reuses a font set that is already
 * built and takes its scale from it. One of the two must run on a context before anything calls
 * toolkit() or font() there.
 */
#include "gui/toolkit/toolkit.h"

#include "gui/toolkit/palette.h"
#include "gui/toolkit/shadows.h"

namespace velmo::gui {

// Valid only after setup_io has stored a Toolkit pointer in the current context's user data; the
// pointer is read back as it is, with no check.
Toolkit& toolkit() { return *static_cast<Toolkit*>(ImGui::GetIO().UserData); }

ImFont* font(Face face, float size) { return toolkit().fonts.get(face, size); }

void note_drawn(const std::string& text, ImVec2 min, ImVec2 max, Rgba colour, bool clickable, bool enabled) {
    Toolkit& kit = toolkit();
    // Costs one flag test per call unless a test turned recording on; this only appends and never
    // empties the list.
    if (kit.record) kit.drawn.push_back(DrawnItem{text, min, max, colour, clickable, enabled});
}

namespace {
void setup_io(Toolkit& kit) {
    ImGuiIO& io = ImGui::GetIO();
    // Only a pointer is stored, so `kit` must outlive the context.
    io.UserData = &kit;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;
    // Dragging inside a card or a list does not move the window; only the title bar does.
    io.ConfigWindowsMoveFromTitleBarOnly = true;
}
}  // namespace

void setup_toolkit(Toolkit& kit, float scale) {
    setup_io(kit);
    kit.fonts.build(scale);
    apply_style(scale);
}

void setup_toolkit_prebuilt(Toolkit& kit) {
    setup_io(kit);
    // The scale comes from the font set already built, not from the caller.
    kit.fonts.use();
    apply_style(kit.fonts.scale());
}

void apply_style(float /*scale*/) {
    ImGuiStyle& st = ImGui::GetStyle();
    // Starts from the default style on every call, so a repeated call does not stack on what an
    // earlier call set.
    st = ImGuiStyle();
    ImGui::StyleColorsLight(&st);
    ImVec4* c = st.Colors;
    auto v = [](Rgba x) { return to_toolkit_vec(x); };
    c[ImGuiCol_Text] = v(TEXT_PRIMARY);
    c[ImGuiCol_TextDisabled] = v(TEXT_SECONDARY);
    c[ImGuiCol_WindowBg] = v(WHITE);
    // Child areas are transparent so that the fills Frame paints behind them show through.
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = v(WHITE);
    c[ImGuiCol_Border] = v(SEPARATOR);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = v(CARD_FILL);  // text fields: the extreme background
    c[ImGuiCol_FrameBgHovered] = v(CARD_FILL);
    c[ImGuiCol_FrameBgActive] = v(CARD_FILL);
    c[ImGuiCol_Button] = v(CARD_FILL);
    c[ImGuiCol_ButtonHovered] = v(SEPARATOR);
    c[ImGuiCol_ButtonActive] = v(ACCENT);
    c[ImGuiCol_Header] = v(CARD_FILL);
    c[ImGuiCol_HeaderHovered] = v(SEPARATOR);
    c[ImGuiCol_HeaderActive] = v(ACCENT);
    c[ImGuiCol_TextSelectedBg] = v(ACCENT);
    c[ImGuiCol_CheckMark] = v(ACCENT);
    c[ImGuiCol_SliderGrab] = v(ACCENT);
    c[ImGuiCol_SliderGrabActive] = v(ACCENT);
    c[ImGuiCol_PlotHistogram] = v(ACCENT);
    c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_TableRowBgAlt] = v(PANEL_FILL);  // striped rows: the faint background
    c[ImGuiCol_ModalWindowDimBg] = to_toolkit_vec(Rgba{193, 193, 200, 216});
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_NavHighlight] = v(ACCENT);

    // The windows' shadow look is baked for their rounding.
    st.WindowRounding = kWindowShadow.radius;
    // No toolkit borders; outlines come from Frame's stroke and the shadows.
    st.WindowBorderSize = 0.0f;
    st.ChildBorderSize = 0.0f;
    st.PopupBorderSize = 0.0f;
    st.FrameBorderSize = 0.0f;
    st.FrameRounding = 10.0f;
    st.GrabRounding = 10.0f;
    st.PopupRounding = 10.0f;
    st.ChildRounding = 0.0f;
    st.ScrollbarRounding = 10.0f;
    st.ItemSpacing = ImVec2(10.0f, 8.0f);
    st.ItemInnerSpacing = ImVec2(10.0f, 8.0f);
    st.FramePadding = ImVec2(14.0f, 7.0f);  // around button content
    // Windows add no inner margin; spacing comes from Frame margins and space().
    st.WindowPadding = ImVec2(0.0f, 0.0f);
    st.ScrollbarSize = 10.0f;
    st.AntiAliasedFill = true;
    st.AntiAliasedLines = true;
}

}  // namespace velmo::gui
