#include "gui/toolkit/shell.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "gui/toolkit/gl.h"

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "assets/assets.h"
#include "gui/jobs/link_opener.h"
#include "gui/toolkit/bench_hooks.h"
#include "gui/toolkit/loop_report.h"
#include "gui/toolkit/presenter.h"
#include "gui/toolkit/settle_check.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/window_host.h"
#include "platform/fs.h"

namespace velmo::gui {

namespace {

// After input the toolkit needs a few frames to show its result (a click
// is a press and a release; new windows appear a frame late).
constexpr int kSettleFrames = 3;

// The window system's last error text, for the failure message.
std::string& glfw_error() {
    thread_local std::string text;
    return text;
}

void on_glfw_error(int, const char* description) { glfw_error() = description ? description : ""; }

// Input of any kind means the picture may change.
std::atomic<bool> g_input{false};
void mark_input() { g_input.store(true, std::memory_order_relaxed); }
// Keys pressed since the last frame. The toolkit keeps only whether a key
// is down, so a press and its release that arrive between two frames would
// never be seen; such a key is held down for one frame.
std::vector<int> g_pressed;
void on_key(GLFWwindow*, int key, int, int action, int) {
    mark_input();
    if (action == GLFW_PRESS && key >= 0) g_pressed.push_back(key);
}
void on_char(GLFWwindow*, unsigned int) { mark_input(); }
void on_button(GLFWwindow*, int, int, int) { mark_input(); }
void on_scroll(GLFWwindow*, double, double) { mark_input(); }
void on_cursor(GLFWwindow*, double, double) { mark_input(); }
void on_enter(GLFWwindow*, int) { mark_input(); }
void on_focus(GLFWwindow*, int) { mark_input(); }
// The window's size and its framebuffer's as the window system last
// reported them. Both come from the one event that changed them; read
// apart from the window system (as the toolkit's back-end does), a resize
// falling between the two reads gives a ratio like 0.99 that no screen has.
struct Sizes {
    int width = 0, height = 0;              // points
    int frame_width = 0, frame_height = 0;  // pixels
};
Sizes g_sizes;
void on_size(GLFWwindow*, int width, int height) {
    g_sizes.width = width;
    g_sizes.height = height;
    mark_input();
}
void on_framebuffer_size(GLFWwindow*, int width, int height) {
    g_sizes.frame_width = width;
    g_sizes.frame_height = height;
    mark_input();
}
// The window system lost what the window showed (it was covered, say).
std::atomic<bool> g_exposed{false};
void on_refresh(GLFWwindow*) {
    g_exposed.store(true, std::memory_order_relaxed);
    mark_input();
}

ImTextureID make_texture(const Decoded& image) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex));
}

// Whether textures can read one channel as any of the four.
bool has_swizzle() {
#ifdef GL_TEXTURE_SWIZZLE_RGBA
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    return major > 3 || (major == 3 && minor >= 3);
#else
    return false;
#endif
}

// The font atlas's pixels into `texture`: its one byte of coverage a texel,
// read as white of that alpha where textures can do that (four bytes a
// texel would be the same picture for four times the memory, and a start
// that much later), else as the toolkit's white RGBA.
void upload_font_texture(ImFontAtlas* atlas, GLuint texture) {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
#ifdef GL_TEXTURE_SWIZZLE_RGBA
    if (has_swizzle()) {
        atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
        const GLint white_alpha[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_alpha);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)));
        return;
    }
#endif
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)));
}

// The toolkit's back-end (its shaders and buffers) and the font texture,
// which is ours to fill: the back-end is handed one white texel to upload
// as the font's, not the four-byte copy of the whole atlas it would make.
// Answers the texture's name.
GLuint create_device_objects(ImFontAtlas* atlas) {
    static unsigned int white = 0xFFFFFFFFu;
    unsigned char* coverage = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsAlpha8(&coverage, &width, &height);
    atlas->TexPixelsRGBA32 = &white;
    atlas->TexWidth = atlas->TexHeight = 1;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    atlas->TexPixelsRGBA32 = nullptr;
    atlas->TexWidth = width;
    atlas->TexHeight = height;
    GLuint texture = static_cast<GLuint>(reinterpret_cast<intptr_t>(atlas->TexID));
    upload_font_texture(atlas, texture);
    return texture;
}

void delete_texture(ImTextureID id) {
    GLuint tex = static_cast<GLuint>(reinterpret_cast<intptr_t>(id));
    if (tex) glDeleteTextures(1, &tex);
}

// For the window tests: the pixels per point to take as the window's own,
// from the file VELMO_TEST_PIXEL_SCALE_FILE names while it holds a number
// above 0, so a test can change the scale at will (a window moved to a
// screen of another scale) or open a window at one.
std::optional<float> forced_scale() {
    static const char* path = std::getenv("VELMO_TEST_PIXEL_SCALE_FILE");
    if (!path) return std::nullopt;
    std::FILE* f = std::fopen(path, "r");
    if (!f) return std::nullopt;
    float scale = 0;
    bool read = std::fscanf(f, "%f", &scale) == 1;
    std::fclose(f);
    if (!read || !(scale > 0)) return std::nullopt;
    return scale;
}

// Pixels per point across and down, from one report of the window system
// (see on_size); none while the window has no area (minimised).
std::optional<ImVec2> framebuffer_scale() {
    if (g_sizes.width <= 0 || g_sizes.height <= 0) return std::nullopt;
    return ImVec2(static_cast<float>(g_sizes.frame_width) / static_cast<float>(g_sizes.width),
                  static_cast<float>(g_sizes.frame_height) / static_cast<float>(g_sizes.height));
}

// The pixels per point the fonts are baked at.
float content_scale() {
    if (auto forced = forced_scale()) return *forced;
    auto scale = framebuffer_scale();
    return scale && scale->x > 0 ? scale->x : 1.0f;
}

// 1280 x 800, or for the window tests the size VELMO_TEST_WINDOW_SIZE gives
// ("1000x640"): a window opened at a size, to hold one resized to it against.
std::pair<int, int> first_size() {
    int width = 1280, height = 800;
    if (const char* s = std::getenv("VELMO_TEST_WINDOW_SIZE")) {
        int w = 0, h = 0;
        if (std::sscanf(s, "%dx%d", &w, &h) == 2 && w >= kSmallestWidth && h >= kSmallestHeight) {
            width = w;
            height = h;
        }
    }
    return {width, height};
}

// Runs `work` on a thread of its own, beside what the caller does next; on
// this one at once when the system has no thread to give. `wait` joins it.
class Beside {
public:
    explicit Beside(const std::function<void()>& work) {
        try {
            thread_ = std::thread(work);
        } catch (const std::system_error&) {
            work();
        }
    }
    ~Beside() { wait(); }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    void wait() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// Everything the window holds from its opening to its close.
struct Window {
    GLFWwindow* handle = nullptr;
    DecodeResult logo;  // its pixels are the icon's
    GLFWimage icon{};
    std::unique_ptr<Toolkit> kit = std::make_unique<Toolkit>();
    ImFontAtlas* atlas = nullptr;  // the process ends before it would be freed
    GLuint font_texture = 0;
    std::thread keeper;  // writes a fresh bake to its file
    std::unique_ptr<Presenter> presenter;
    std::function<void()> frame;  // holds the app
    int shown = 0;                // frames drawn, counted up to the icon's
    int settle = kSettleFrames;
    LoopReport report;
    SettleCheck settled;
    FrameBench bench;
};

// --- Open ------------------------------------------------------------------------

// A fresh bake goes to its file on a thread of its own (the write waits for
// the disk); one still writing is waited for first.
void keep_fresh_bake(Window& w) {
    std::string bytes = w.kit->fonts.take_unsaved();
    const std::optional<std::string>& path = w.kit->fonts.kept_in();
    if (bytes.empty() || !path) return;
    if (w.keeper.joinable()) w.keeper.join();
    try {
        // A failed write only means the next start bakes again.
        w.keeper = std::thread([path = *path, bytes = std::move(bytes)] { (void)replace_file(path, bytes); });
    } catch (const std::system_error&) {
    }
}

// The window system, with the logo decoded and the options' work done
// while it starts; a failure of that work, or a logo that does not decode,
// still means no window.
Result<void> start_window_system(const GuiOptions& options, DecodeResult& logo) {
    std::string_view png = options.logo ? *options.logo : embedded_file_or_empty("window/logo.png");
    Beside decoder([&logo, png] {
        logo = decode_picture(
            std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(png.data()), png.size()));
    });
    Result<void> before = ok();
    Beside before_opening([&before, &options] {
        if (options.before_opening) before = options.before_opening();
    });
    // A write to a child that already closed its input must not end the
    // window; children inherit the ignore so they outlive a closed window.
    std::signal(SIGPIPE, SIG_IGN);
    glfwSetErrorCallback(on_glfw_error);
    bool started = glfwInit();
    // From here on an X error is logged, not the end of the process.
    keep_x_errors_logged();
    decoder.wait();
    before_opening.wait();
    if (!before) {
        if (started) glfwTerminate();
        return before;
    }
    if (!logo.image) {
        if (started) glfwTerminate();
        return fail("Logo hỏng: " + logo.error);
    }
    if (!started) return fail(glfw_error().empty() ? "không mở được cửa sổ" : glfw_error());
    return ok();
}

// The GLFW window with its OpenGL context current and our input callbacks;
// nothing when the window system gives none.
GLFWwindow* make_glfw_window() {
    hint_gl_context();
    auto [width, height] = first_size();
    GLFWwindow* window = glfwCreateWindow(width, height, "Velmo Tool", nullptr, nullptr);
    if (!window) return nullptr;
    glfwSetWindowSizeLimits(window, kSmallestWidth, kSmallestHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetMouseButtonCallback(window, on_button);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetCursorPosCallback(window, on_cursor);
    glfwSetCursorEnterCallback(window, on_enter);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetWindowSizeCallback(window, on_size);
    glfwSetFramebufferSizeCallback(window, on_framebuffer_size);
    // The sizes it was made at; from here on the callbacks keep them.
    glfwGetWindowSize(window, &g_sizes.width, &g_sizes.height);
    glfwGetFramebufferSize(window, &g_sizes.frame_width, &g_sizes.frame_height);
    glfwSetWindowRefreshCallback(window, on_refresh);
    return window;
}

// The toolkit over the window, once the fonts are baked: its back-ends, the
// repaint handle, the presenter and the picture loader.
void start_toolkit(Window& w) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext(w.atlas);
    // The toolkit's back-end chains to our callbacks.
    ImGui_ImplGlfw_InitForOpenGL(w.handle, true);
    ImGui_ImplOpenGL3_Init(glsl_version());
    w.font_texture = create_device_objects(w.atlas);
    Toolkit& kit = *w.kit;
    kit.open_link = open_link;
    setup_toolkit_prebuilt(kit);
    w.presenter = std::make_unique<Presenter>(w.handle);
    // The presenter sees every texture the loader makes or frees. The loader
    // goes before the presenter (close_window).
    kit.pictures = std::make_unique<PictureLoader>(w.presenter->watch(TextureMaker{make_texture, delete_texture}),
                                                   kit.ui);
}

Result<std::unique_ptr<Window>> open_window(const GuiOptions& options, const MakeFrame& make_frame) {
    auto w = std::make_unique<Window>();
    TRY_VOID(start_window_system(options, w->logo));
    // Baking the fonts takes about as long as making the window and its
    // OpenGL context; do both at once, at the host's first guess of the
    // pixels per point; a window that lands elsewhere gets its fonts baked
    // again.
    float guess = first_content_scale();
    if (auto forced = forced_scale()) guess = *forced;
    w->atlas = new ImFontAtlas();
    w->kit->fonts.keep_baked_in(options.font_cache);
    Beside baker([kit = w->kit.get(), atlas = w->atlas, guess] { kit->fonts.build_atlas(atlas, guess); });
    w->handle = make_glfw_window();
    std::string why = w->handle ? std::string() : glfw_error();
    baker.wait();
    if (!w->handle) {
        glfwTerminate();
        return fail(why.empty() ? "không mở được cửa sổ" : why);
    }
    w->icon = GLFWimage{w->logo.image->width, w->logo.image->height, w->logo.image->rgba.data()};
    keep_fresh_bake(*w);
    // The app reads its files and starts its workers while the toolkit's
    // back-end starts (its shaders are compiled then).
    w->kit->ui = std::make_shared<RepaintHandle>([] { glfwPostEmptyEvent(); });
    std::function<void()> frame;
    Beside app_maker([&frame, &make_frame, ui = w->kit->ui] { frame = make_frame(ui); });
    start_toolkit(*w);
    app_maker.wait();
    w->frame = std::move(frame);
    return w;
}

// --- A frame -----------------------------------------------------------------------

// Waits for input, a repaint request or a deadline; answers whether to draw.
bool frame_due(Window& w) {
    RepaintHandle& ui = *w.kit->ui;
    if (w.settle > 0) {
        glfwPollEvents();
    } else if (auto due = ui.next_deadline()) {
        double wait = std::chrono::duration<double>(*due - RepaintHandle::Clock::now()).count();
        if (wait > 0) glfwWaitEventsTimeout(wait);
        else glfwPollEvents();
    } else {
        glfwWaitEvents();
    }
    bool input = g_input.exchange(false, std::memory_order_relaxed);
    bool asked = ui.take_request();
    bool due = ui.take_due(RepaintHandle::Clock::now());
    if (input || asked) w.settle = kSettleFrames;
    if (!(w.settle > 0 || due)) return false;
    if (w.settle > 0) --w.settle;
    return true;
}

// Holds each key pressed since the last frame down for this one, when the
// toolkit does not see it down already; the keys so held.
std::vector<int> hold_tapped_keys() {
    std::vector<int> tapped;
    ImGuiIO& io = ImGui::GetIO();
    for (int key : g_pressed) {
        if (key < IM_ARRAYSIZE(io.KeysDown) && !io.KeysDown[key]) {
            io.KeysDown[key] = true;
            tapped.push_back(key);
        }
    }
    g_pressed.clear();
    return tapped;
}

void draw_frame(Window& w) {
    w.bench.frame_started();
    float now_scale = content_scale();
    if (now_scale != w.kit->fonts.scale()) {
        // Only the font texture is made anew, under its old name: the
        // back-end's buffers and shaders stay as they are (this version of
        // it, made afresh, would go on believing its old buffers' sizes and
        // draw nothing).
        w.presenter->texture_changed(w.atlas->TexID);
        w.kit->fonts.build(now_scale);
        upload_font_texture(w.atlas, w.font_texture);
        keep_fresh_bake(w);
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // The frame's size and scale from one report, in place of the back-end's
    // two reads: the presenter and the pictures take their pixels from them.
    if (auto scale = framebuffer_scale()) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(static_cast<float>(g_sizes.width), static_cast<float>(g_sizes.height));
        io.DisplayFramebufferScale = *scale;
    }
    std::vector<int> tapped = hold_tapped_keys();
    ImGui::NewFrame();
    w.frame();
    ImGui::Render();
    // Released again for the next frame, which the settling frames draw.
    for (int key : tapped) ImGui::GetIO().KeysDown[key] = false;
    if (!tapped.empty()) w.settle = std::max(w.settle, 1);
    if (g_exposed.exchange(false, std::memory_order_relaxed)) w.presenter->invalidate();
    RepaintHandle& ui = *w.kit->ui;
    w.report.before_swap();
    w.presenter->present(ImGui::GetDrawData());
    w.settle = w.settled.after_frame(w.settle, ui.next_deadline().has_value(), ImGui::GetDrawData());
    if (w.report.on())
        w.report.after_swap(w.settle, g_input.load() || ui.has_request(), ui.next_deadline().has_value(),
                            w.kit->pictures->pending());
    if (w.shown < kSettleFrames && ++w.shown == kSettleFrames) {
        // A megabyte for the window system to take in: once the first
        // page and the frames that settle it are drawn, which then show
        // that much sooner.
        glfwSetWindowIcon(w.handle, 1, &w.icon);
    }
}

// --- Close -------------------------------------------------------------------------

[[noreturn]] void close_window(Window& w) {
    // No wake-ups from here on: a fetch still in flight holds the handle.
    w.kit->ui->detach();
    // The app goes first, and with it the device watcher, stopped; then the
    // picture loader, stopped, so no texture is made once the presenter and
    // the context are gone.
    w.frame = nullptr;
    w.kit->pictures.reset();
    if (w.keeper.joinable()) w.keeper.join();
    w.presenter.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(w.handle);
    glfwTerminate();
    // A fetch, a web picture's request or a job's threads may still be
    // running, each holding what it uses; end the process here rather than
    // run static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

}  // namespace

Result<void> run_window(const GuiOptions& options, const MakeFrame& make_frame) {
    TRY_ASSIGN(std::unique_ptr<Window> w, open_window(options, make_frame));
    while (!glfwWindowShouldClose(w->handle)) {
        if (!frame_due(*w)) continue;
        draw_frame(*w);
        if (w->bench.frame_done()) break;
    }
    close_window(*w);
}

}  // namespace velmo::gui
