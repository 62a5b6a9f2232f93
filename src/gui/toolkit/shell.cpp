#include "gui/toolkit/shell.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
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
#include "gui/toolkit/loop_report.h"
#include "gui/toolkit/presenter.h"
#include "gui/toolkit/settle_check.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/x_errors.h"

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
void on_size(GLFWwindow*, int, int) { mark_input(); }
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

// The toolkit's back-end, with the font atlas held as its one byte of
// coverage a texel, read as white of that alpha: the back-end would make
// and upload four bytes a texel, the same picture for four times the
// memory, and a start that much later.
void create_device_objects(ImFontAtlas* atlas) {
#ifdef GL_TEXTURE_SWIZZLE_RGBA
    if (has_swizzle()) {
        unsigned char* coverage = nullptr;
        int width = 0, height = 0;
        atlas->GetTexDataAsAlpha8(&coverage, &width, &height);
        // The back-end uploads what the atlas holds as RGBA: one white
        // texel here, for the texture it makes and names as the font's.
        static unsigned int white = 0xFFFFFFFFu;
        atlas->TexPixelsRGBA32 = &white;
        atlas->TexWidth = atlas->TexHeight = 1;
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        atlas->TexPixelsRGBA32 = nullptr;
        atlas->TexWidth = width;
        atlas->TexHeight = height;
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<intptr_t>(atlas->TexID)));
        const GLint white_alpha[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_alpha);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, coverage);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        return;
    }
#endif
    ImGui_ImplOpenGL3_CreateDeviceObjects();
}

void delete_texture(ImTextureID id) {
    GLuint tex = static_cast<GLuint>(reinterpret_cast<intptr_t>(id));
    if (tex) glDeleteTextures(1, &tex);
}

float content_scale(GLFWwindow* w) {
    int ww = 0, wh = 0, fw = 0, fh = 0;
    glfwGetWindowSize(w, &ww, &wh);
    glfwGetFramebufferSize(w, &fw, &fh);
    return ww > 0 ? static_cast<float>(fw) / static_cast<float>(ww) : 1.0f;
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

#ifdef VELMO_BENCH_FRAMES
// Bench builds only: the wall clock once the first frame is on the screen.
void write_shown_time(const char* path) {
    glFinish();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%lld.%06ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
        std::fclose(f);
    }
}
#endif

}  // namespace

Result<void> run_window(const GuiOptions& options, const MakeFrame& make_frame) {
    std::string_view logo_png = options.logo ? *options.logo : embedded_file_or_empty("window/logo.png");
    auto decode_logo = [logo_png] {
        return decode_picture(
            std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(logo_png.data()), logo_png.size()));
    };
    // The logo decodes while the window system starts; a logo that does not
    // decode still means no window.
    DecodeResult logo;
    std::thread decoder;
    try {
        decoder = std::thread([&logo, &decode_logo] { logo = decode_logo(); });
    } catch (const std::system_error&) {
        logo = decode_logo();
    }
    auto logo_ok = [&] {
        if (decoder.joinable()) decoder.join();
        return logo.image.has_value();
    };

    // A write to a child that already closed its input must not end the
    // window; children inherit the ignore so they outlive a closed window.
    std::signal(SIGPIPE, SIG_IGN);

    glfwSetErrorCallback(on_glfw_error);
    bool started = glfwInit();
    // From here on an X error is logged, not the end of the process.
    keep_x_errors_logged();
    if (!logo_ok()) {
        if (started) glfwTerminate();
        return fail("Logo hỏng: " + logo.error);
    }
    if (!started) return fail(glfw_error().empty() ? "không mở được cửa sổ" : glfw_error());

    // Baking the fonts takes about as long as making the window and its
    // OpenGL context; do both at once. The pixels per point are those of
    // the main monitor on macOS (its framebuffer is scaled), 1 elsewhere;
    // a window that lands elsewhere gets its fonts baked again.
    float guess = 1.0f;
#ifdef __APPLE__
    if (GLFWmonitor* m = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(m, &guess, nullptr);
#endif
    auto kit = std::make_unique<Toolkit>();
    // Owned for the whole run: the process ends before it would be freed.
    auto* atlas = new ImFontAtlas();
    std::thread baker;
    bool baking = false;
    try {
        baker = std::thread([&kit, atlas, guess] { kit->fonts.build_atlas(atlas, guess); });
        baking = true;
    } catch (const std::system_error&) {
        // No thread to be had: bake on this one when the fonts are needed.
    }
    auto join_baker = [&] {
        if (baker.joinable()) baker.join();
        else if (!baking) kit->fonts.build_atlas(atlas, guess);
        baking = true;
    };

#ifdef __APPLE__
    const char* glsl = "#version 150";
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
#else
    const char* glsl = "#version 130";
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
#endif
    auto [first_width, first_height] = first_size();
    GLFWwindow* window = glfwCreateWindow(first_width, first_height, "Velmo Tool", nullptr, nullptr);
    if (!window) {
        std::string why = glfw_error();
        join_baker();
        glfwTerminate();
        return fail(why.empty() ? "không mở được cửa sổ" : why);
    }
    glfwSetWindowSizeLimits(window, kSmallestWidth, kSmallestHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
    GLFWimage icon{logo.image->width, logo.image->height, logo.image->rgba.data()};
    int shown = 0;  // frames drawn, counted up to the icon's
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
    glfwSetWindowRefreshCallback(window, on_refresh);

    IMGUI_CHECKVERSION();
    join_baker();
    ImGui::CreateContext(atlas);
    // The toolkit's back-end chains to the callbacks above.
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init(glsl);
    create_device_objects(atlas);

    kit->ui = std::make_shared<RepaintHandle>([] { glfwPostEmptyEvent(); });
    kit->open_link = open_link;
    setup_toolkit_prebuilt(*kit);
    auto presenter = std::make_unique<Presenter>(window);
    kit->pictures = std::make_unique<PictureLoader>(presenter->watch(TextureMaker{make_texture, delete_texture}),
                                                    kit->ui);

    std::function<void()> frame = make_frame(kit->ui);

#ifdef VELMO_BENCH_FRAMES
    // Bench builds only: count frames into a file, and end after a number
    // of frames when asked.
    long frames = 0;
    const char* frame_file = std::getenv("VELMO_BENCH_FRAME_FILE");
    const char* exit_after = std::getenv("VELMO_BENCH_EXIT_AFTER_FRAMES");
    long exit_after_frames = exit_after ? std::atol(exit_after) : 0;
    FILE* frame_times = nullptr;
    if (const char* p = std::getenv("VELMO_BENCH_FRAME_TIMES")) frame_times = std::fopen(p, "w");
    const char* shown_file = std::getenv("VELMO_BENCH_SHOWN_FILE");
#endif
    LoopReport report;
    SettleCheck settled;
    int settle = kSettleFrames;
    while (!glfwWindowShouldClose(window)) {
        if (settle > 0) {
            glfwPollEvents();
        } else if (auto due = kit->ui->next_deadline()) {
            double wait = std::chrono::duration<double>(*due - RepaintHandle::Clock::now()).count();
            if (wait > 0) glfwWaitEventsTimeout(wait);
            else glfwPollEvents();
        } else {
            glfwWaitEvents();
        }
        bool input = g_input.exchange(false, std::memory_order_relaxed);
        bool asked = kit->ui->take_request();
        bool due = kit->ui->take_due(RepaintHandle::Clock::now());
        if (input || asked) settle = kSettleFrames;
        if (!(settle > 0 || due)) continue;
        if (settle > 0) --settle;

#ifdef VELMO_BENCH_FRAMES
        auto frame_start = std::chrono::steady_clock::now();
#endif
        float now_scale = content_scale(window);
        if (now_scale != kit->fonts.scale() && now_scale > 0) {
            // The font texture is made anew, maybe under its old name.
            presenter->texture_changed(atlas->TexID);
            kit->fonts.build(now_scale);
            ImGui_ImplOpenGL3_DestroyDeviceObjects();
            create_device_objects(atlas);
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        std::vector<int> tapped;
        ImGuiIO& io = ImGui::GetIO();
        for (int key : g_pressed) {
            if (key < IM_ARRAYSIZE(io.KeysDown) && !io.KeysDown[key]) {
                io.KeysDown[key] = true;
                tapped.push_back(key);
            }
        }
        g_pressed.clear();
        ImGui::NewFrame();
        frame();
        ImGui::Render();
        // Released again for the next frame, which the settling frames draw.
        for (int key : tapped) io.KeysDown[key] = false;
        if (!tapped.empty()) settle = std::max(settle, 1);
        if (g_exposed.exchange(false, std::memory_order_relaxed)) presenter->invalidate();
        report.before_swap();
        presenter->present(ImGui::GetDrawData());
        settle = settled.after_frame(settle, kit->ui->next_deadline().has_value(), ImGui::GetDrawData());
        if (report.on())
            report.after_swap(settle, g_input.load() || kit->ui->has_request(), kit->ui->next_deadline().has_value(),
                              kit->pictures->pending());
        if (shown < kSettleFrames && ++shown == kSettleFrames) {
            // A megabyte for the window system to take in: once the first
            // page and the frames that settle it are drawn, which then show
            // that much sooner.
            glfwSetWindowIcon(window, 1, &icon);
        }
#ifdef VELMO_BENCH_FRAMES
        ++frames;
        if (frames == 1 && shown_file) write_shown_time(shown_file);
        if (frame_times) {
            glFinish();
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frame_start).count();
            std::fprintf(frame_times, "%.3f\n", ms);
            std::fflush(frame_times);
        }
        if (frame_file) {
            if (FILE* f = std::fopen(frame_file, "w")) {
                std::fprintf(f, "%ld\n", frames);
                std::fclose(f);
            }
        }
        if (exit_after_frames > 0 && frames >= exit_after_frames) {
            glFinish();
            break;
        }
#endif
    }

    // Detached workers outlive the window: no wake-ups from here on.
    kit->ui->detach();
    presenter.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    // Workers may still be inside a request or a tool run; end the process
    // here rather than run static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

}  // namespace velmo::gui
