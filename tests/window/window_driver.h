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
#include <utility>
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
    long differing = 0;  // pixels beyond the tolerance; -1: nothing to compare
    std::string detail;
};
// Software rendering gives the same pixels for the same program and input,
// so pictures are compared closely: a pixel differs when a channel is off
// by more than `tolerance` (room for rounding on another processor), and
// the images are the same when at most `allowed` pixels differ. A shadow of
// another depth, a missing picture or a text moved by a point fail.
inline constexpr int kTolerance = 2;
inline constexpr long kAllowed = 0;
Comparison compare(const Image& actual, const Image& reference, const std::vector<Mask>& masks = {},
                   int tolerance = kTolerance, long allowed = kAllowed);

// Polls `ready` until it answers true or `limit` has passed.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 60s);

class XServer {
public:
    // Without the compositing extension a window keeps no picture of its
    // own: what covered it is gone once it is uncovered, until the window
    // paints itself again, as on a desktop without a compositor.
    // The screen is `width` x `height`: a screenshot needs all of the
    // window on it.
    explicit XServer(bool composite = true, int width = 1600, int height = 1000);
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
    bool wait_shown(std::chrono::milliseconds limit = 120s);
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
    // Lays a window of one colour over the rectangle (x, y, w, h) of the
    // window until the screenshots show it, then takes it away, as another
    // program's window would come and go. Whether it was seen.
    bool cover_for_a_while(int x, int y, int w, int h) const;

    // What the window's loop last reported (the velmo side writes it when
    // VELMO_TEST_LOOP_FILE is set, which this driver does).
    struct Loop {
        long frame = 0;
        bool shown = false;     // frame `frame` is on the screen
        int settle = 0;         // frames it will draw without being asked again
        bool asked = false;     // input or a repaint request not yet drawn
        bool deadline = false;  // an animation asked for a later frame
        long pictures = 0;      // pictures asked for, not yet on a texture
        // Nothing left to draw but what animations ask for.
        bool quiet() const { return shown && settle == 0 && !asked && pictures == 0; }
    };
    std::optional<Loop> loop() const;
    std::string loop_text() const;

    // Whether the page moves on its own: a still page is taken once nothing
    // at all is pending; a moving page once nothing but its animation is,
    // and two of its frames agree outside the masks.
    enum class Motion { Still, Masked };
    // A screenshot of the window once it has nothing left to do: every
    // picture on a texture, no input or request waiting, its settling frames
    // drawn (after the last input this driver sent) and no frame drawn while
    // the screenshot was taken. Empty when that is not reached in `limit`.
    std::optional<Image> settled_screenshot(Motion motion = Motion::Still, const std::vector<Mask>& masks = {},
                                            std::chrono::milliseconds limit = 60s) const;

    void click(int x, int y) const;
    void move_mouse(int x, int y) const;
    void type(const std::string& text) const;
    void key(const std::string& keysym) const;
    // A key held down until `key_up`: the window sees a press that lasts
    // frames, where a tap's press and release may reach it in one batch.
    void key_down(const std::string& keysym) const;
    void key_up(const std::string& keysym) const;

    // As a window manager (maximising it) or a dragged edge resizes it.
    void resize(int width, int height) const;
    // As a corner dragged by hand: each size in turn, `step` apart, without
    // waiting for the window to follow.
    void drag(const std::vector<std::pair<int, int>>& sizes, std::chrono::milliseconds step) const;

    // As a window manager asks a window to close.
    void request_close() const;
    // The process's end, once it has ended within `limit`.
    std::optional<Exit> wait_exit(std::chrono::milliseconds limit = 60s);
    bool running();

private:
    void xdotool(const std::vector<std::string>& args) const;
    // Input always makes the window draw: a screenshot counts as settled
    // only from a frame after the one on the screen when input was sent.
    void mark_input() const;
    mutable long input_frame_ = 0;
    std::string loop_dir_, loop_file_;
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
// Compares against tests/window/references/<name>.png (masked pixels left
// out); a failure leaves <name>.actual.png and <name>.diff.png (differing
// pixels red, masks blue) in shots_dir(). With VELMO_UPDATE_REFERENCES=1
// the reference is written instead.
Comparison matches_reference(const Image& actual, const std::string& name, const std::vector<Mask>& masks = {});
// The same for a screenshot that may not have been had.
Comparison matches_reference(const std::optional<Image>& actual, const std::string& name,
                             const std::vector<Mask>& masks = {});

}  // namespace window_test
