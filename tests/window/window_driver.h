#pragma once
// Drives the real window: a private X server (Xvfb, with Mesa's software
// renderer for OpenGL), the built velmo in a sandbox, and the X side of the
// window: its title, size and icon, screenshots, clicks and keys through
// xdotool, and a close request as a window manager sends it.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace window_test {

using namespace std::chrono_literals;

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // row-major, 4 bytes a pixel
    struct Px {
        int r, g, b;
        bool operator==(const Px&) const = default;
    };
    Px at(int x, int y) const;
    bool save_png(const std::string& path) const;
    static std::optional<Image> load_png(const std::string& path);
};

// A rectangle of the window left out of a comparison (an animation).
struct Mask {
    int x, y, w, h;
};

struct Comparison {
    bool same = false;
    double differing = 0;  // share of pixels beyond the tolerance
    std::string detail;
};
// Pixels differ when a channel differs by more than `tolerance`; the images
// are the same when at most `share` of the pixels differ.
Comparison compare(const Image& actual, const Image& reference, const std::vector<Mask>& masks = {},
                   int tolerance = 24, double share = 0.002);

// Polls `ready` until it answers true or `limit` has passed.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s);

class XServer {
public:
    // Without the compositing extension a window keeps no picture of its
    // own: what covered it is gone once it is uncovered, until the window
    // paints itself again, as on a desktop without a compositor.
    explicit XServer(bool composite = true);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    bool ok() const { return display_ >= 0; }
    std::string display() const { return ":" + std::to_string(display_); }

private:
    pid_t pid_ = -1;
    int display_ = -1;
};

struct Exit {
    int status = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;
};

// The built velmo running as a window on `server`.
class VelmoWindow {
public:
    VelmoWindow(const XServer& server, const std::string& exe, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, const std::string& cwd = "");
    ~VelmoWindow();
    VelmoWindow(const VelmoWindow&) = delete;
    VelmoWindow& operator=(const VelmoWindow&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the top-level window named "Velmo Tool" and its first frame.
    bool wait_shown(std::chrono::milliseconds limit = 60s);
    unsigned long id() const { return window_; }

    std::string title() const;
    std::pair<int, int> inner_size() const;
    // The icon as the window announces it (_NET_WM_ICON): width, height and
    // the number of pixel values that follow.
    struct Icon {
        long width = 0, height = 0;
        size_t values = 0;
    };
    std::optional<Icon> icon() const;

    Image screenshot() const;
    // Waits until two screenshots a little apart agree outside `masks`.
    Image settled_screenshot(const std::vector<Mask>& masks = {}, std::chrono::milliseconds limit = 20s) const;
    // Lays a window of one colour over the rectangle (x, y, w, h) of the
    // window until the screenshots show it, then takes it away, as another
    // program's window would come and go. Whether it was seen.
    bool cover_for_a_while(int x, int y, int w, int h) const;

    void click(int x, int y) const;
    void move_mouse(int x, int y) const;
    void type(const std::string& text) const;
    void key(const std::string& keysym) const;
    // A key held down until `key_up`: the window sees a press that lasts
    // frames, where a tap's press and release may reach it in one batch.
    void key_down(const std::string& keysym) const;
    void key_up(const std::string& keysym) const;

    // As a window manager asks a window to close.
    void request_close() const;
    // The process's end, once it has ended within `limit`.
    std::optional<Exit> wait_exit(std::chrono::milliseconds limit = 30s);
    bool running();

private:
    void xdotool(const std::vector<std::string>& args) const;
    std::string display_;
    void* dpy_ = nullptr;  // Display*
    unsigned long window_ = 0;
    void drain();
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
    std::optional<Exit> exit_;
};

// The contents of `window` on the display `dpy` (a Display*).
Image screenshot_of(void* dpy, unsigned long window);
// The first window named `name` below the root of `dpy`, or 0.
unsigned long find_window(void* dpy, const std::string& name);

// Where screenshots of a failed comparison are written.
std::string shots_dir();
// Compares against tests/window/references/<name>.png; with
// VELMO_UPDATE_REFERENCES=1 the reference is written instead.
Comparison matches_reference(const Image& actual, const std::string& name, const std::vector<Mask>& masks = {});

}  // namespace window_test
