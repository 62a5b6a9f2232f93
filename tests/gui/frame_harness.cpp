/*
 * Runs the window's update on an ImGui context that has no platform window and no renderer. The
 * constructor creates and selects the context and gives the toolkit a repaint handle with
 * recording on. It also adds a picture loader whose textures are only counting ids. Each frame
 * sets the time step, clears the drawn record, then runs NewFrame, update (or `view`) and Render.
 * The input helpers change IO fields between frames. find, click_text and texts_containing read
 * only the record the last frame left.
 */
#include "frame_harness.h"

#include "gui/pages/frame.h"
#include "records/device.h"

namespace velmo::gui::harness {

FrameHarness::FrameHarness(ImVec2 display) {
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    // An identity key map, so press_key can index KeysDown directly by the ImGuiKey value.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    kit_.ui = std::make_shared<RepaintHandle>();
    kit_.record = true;
    setup_toolkit(kit_, 1.0f);
    // Each decoded picture gets the next id from next_texture_ (1, 2, 3, ...), and releasing one
    // does nothing, so pictures load without a GPU.
    kit_.pictures = std::make_unique<PictureLoader>(
        TextureMaker{[this](const Decoded&) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(next_texture_++)); },
                     [](ImTextureID) {}},
        kit_.ui);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    // The font atlas must be built and given a texture id before the first NewFrame. The id -1
    // cannot clash with picture ids, which start at 1.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(-1)));
}

FrameHarness::~FrameHarness() {
    // Made current first, since another harness may have been current since this one was built.
    ImGui::SetCurrentContext(ctx_);
    ImGui::DestroyContext(ctx_);
}

std::unique_ptr<ToolApp> FrameHarness::make_app(std::vector<Device> devices, const std::string& data_dir) {
    if (devices.empty()) {
        // An empty list means the built-in catalogue.
        auto parsed = parse_device_catalog(builtin_catalog(), kBuiltinCatalogLabel);
        devices = std::move(*parsed);
    }
    AppServices services;
    // With no workers, the app's slots change only through what the test stores into them.
    services.start_workers = false;
    return new_app(std::move(devices), data_dir, kit_.ui, services);
}

void FrameHarness::frame(ToolApp& app, float dt) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // ImGui requires a positive DeltaTime, so a zero or negative dt becomes 0.0001 s.
    io.DeltaTime = dt > 0 ? dt : 1e-4f;
    // Cleared before NewFrame, so drawn() holds only this frame's items.
    kit_.drawn.clear();
    ImGui::NewFrame();
    if (view)
        view(app);
    else
        update(app);
    ImGui::Render();
}

void FrameHarness::frames(ToolApp& app, int n) {
    for (int i = 0; i < n; ++i) frame(app);
}

void FrameHarness::move_mouse(ImVec2 at) { ImGui::GetIO().MousePos = at; }

void FrameHarness::click(ToolApp& app, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(app);
    io.MouseDown[0] = true;
    // Press and release fall in separate frames so ImGui sees a down edge, then an up edge. The
    // last frame draws what the click changed.
    frame(app);
    io.MouseDown[0] = false;
    frame(app);
    frame(app);
}

bool FrameHarness::click_text(ToolApp& app, const std::string& text) {
    for (const DrawnItem& d : kit_.drawn) {
        if (d.clickable && d.text == text) {
            // For example, an item from (100, 40) to (180, 60) is clicked at (140, 50).
            ImVec2 at((d.min.x + d.max.x) * 0.5f, (d.min.y + d.max.y) * 0.5f);
            click(app, at);  // the click's frames replace the record
            return true;
        }
    }
    return false;
}

void FrameHarness::press_key(ToolApp& app, ImGuiKey key, bool ctrl) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    // Indexing by KeyMap[key] gives the key itself, because the constructor made the map an
    // identity.
    io.KeysDown[io.KeyMap[key]] = true;
    frame(app);
    io.KeysDown[io.KeyMap[key]] = false;
    io.KeyCtrl = false;
    frame(app);
}

void FrameHarness::type_text(ToolApp& app, const std::string& utf8) {
    // The characters wait in IO until the next frame takes them.
    ImGui::GetIO().AddInputCharactersUTF8(utf8.c_str());
    frame(app);
}

std::optional<DrawnItem> FrameHarness::find(const std::string& text) const {
    for (const DrawnItem& d : kit_.drawn)
        if (d.text == text) return d;
    return std::nullopt;
}

std::vector<std::string> FrameHarness::texts_containing(const std::string& part) const {
    std::vector<std::string> out;
    for (const DrawnItem& d : kit_.drawn)
        if (d.text.find(part) != std::string::npos) out.push_back(d.text);
    return out;
}

double FrameHarness::time() const { return ImGui::GetTime(); }

}  // namespace velmo::gui::harness
