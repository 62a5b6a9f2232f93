/*
 * Runs the program under test on a private X server and drives it as a user would. XServer starts
 * Xvfb and reads back the display it chose. VelmoWindow starts the program on that display with
 * software GL and a loop file where the program reports its frames, then finds its window by
 * title. Input goes through xdotool or Xlib. Each input call records the last reported frame, so
 * settled_screenshot only accepts a picture drawn after that input. Screenshots come straight from
 * the server and are compared pixel by pixel, outside masks and within a tolerance, against
 * another shot or a PNG reference.
 */
#include "window_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/process.h"
// After our own: their macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace window_test {

namespace {

// The display is held as a void pointer; this turns it back into Xlib's type.
Display* dpy_of(void* p) { return static_cast<Display*>(p); }

// A window that is not mapped yet, or already gone, is not a test failure
// by itself; the waits see it through their conditions.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Finds a top-level (or nested) window whose name is `name`.
Window find_named(Display* d, Window w, const char* name) {
    // XFetchName succeeds only for a window that has a name, and the name must be freed whether or
    // not it matches.
    char* wm = nullptr;
    if (XFetchName(d, w, &wm) && wm) {
        bool hit = std::strcmp(wm, name) == 0;
        XFree(wm);
        if (hit) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    // A window that vanished during the walk fails the query, and that branch gives 0 rather than
    // an error.
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    // Depth first, over children in the server's stacking order, stopping at the first subtree
    // that holds a match.
    for (unsigned int i = 0; i < n && !found; ++i) found = find_named(d, kids[i], name);
    if (kids) XFree(kids);
    return found;
}

}  // namespace

// Rows are packed at four bytes a pixel, so (2, 1) in a 10-wide image starts at byte (1 * 10 + 2)
// * 4 = 48. The point must lie inside the image, because nothing checks it. Alpha is dropped.
Image::Px Image::at(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return Px{rgba[i], rgba[i + 1], rgba[i + 2]};
}

bool Image::save_png(const std::string& path) const {
    // The stride is width * 4 because rows have no padding; stb returns nonzero on success.
    return stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4) != 0;
}

std::optional<Image> Image::load_png(const std::string& path) {
    int w = 0, h = 0, n = 0;
    // Asking for 4 channels makes stb expand grey or RGB files to RGBA, so n (the file's own
    // count) is not needed.
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!px) return std::nullopt;
    Image img;
    img.width = w;
    img.height = h;
    // The pixels are copied out before stb's buffer is freed, so the Image owns its data.
    img.rgba.assign(px, px + static_cast<size_t>(w) * h * 4);
    stbi_image_free(px);
    return img;
}

namespace {

// Half open: the mask {34, 26, 44, 44} covers x 34..77 and y 26..69.
bool inside(const Mask& m, int x, int y) { return x >= m.x && x < m.x + m.w && y >= m.y && y < m.y + m.h; }

bool masked(const std::vector<Mask>& masks, int x, int y) {
    for (const Mask& m : masks)
        if (inside(m, x, y)) return true;
    return false;
}

// Alpha is ignored, and the result is the largest of the three channel gaps.
int channel_gap(Image::Px p, Image::Px q) {
    return std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
}

}  // namespace

Comparison compare(const Image& a, const Image& b, const std::vector<Mask>& masks, int tolerance, long allowed) {
    Comparison c;
    // Images of different sizes are not compared; differing is set to -1 so callers can tell this
    // case from a count of pixels.
    if (a.width != b.width || a.height != b.height) {
        c.differing = -1;
        c.detail = "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " against " +
                   std::to_string(b.width) + "x" + std::to_string(b.height);
        return c;
    }
    long differing = 0, counted = 0;
    int widest = 0;
    // The bounding box starts inverted, so the first differing pixel sets all four edges.
    int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (masked(masks, x, y)) continue;
            ++counted;
            int gap = channel_gap(a.at(x, y), b.at(x, y));
            // A gap equal to the tolerance still counts as equal: with tolerance 2, a gap of 2
            // passes and a gap of 3 differs.
            if (gap <= tolerance) continue;
            ++differing;
            widest = std::max(widest, gap);
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    c.differing = differing;
    // Images that differ in some pixels still count as the same while no more than `allowed`
    // pixels differ.
    c.same = differing <= allowed;
    c.detail = std::to_string(differing) + " of " + std::to_string(counted) + " pixels differ";
    if (differing > 0)
        c.detail += " (by up to " + std::to_string(widest) + ", within x " + std::to_string(x0) + ".." +
                    std::to_string(x1) + ", y " + std::to_string(y0) + ".." + std::to_string(y1) + ")";
    return c;
}

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The condition is checked before the deadline each time, so a condition met on the poll
        // just after the limit still counts, and a zero limit still checks once.
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

XServer::XServer(bool composite, int width, int height) {
    // The server writes the display it took on its standard output, the
    // one descriptor a child of ours is given beyond its input.
    velmo::Command cmd;
    cmd.program = "Xvfb";
    // -displayfd makes Xvfb pick a free display and write its number to descriptor 1. -noreset
    // keeps the server from resetting each time its last client leaves, since each window test
    // connects and disconnects.
    cmd.args = {"-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                "-nolisten", "tcp", "-noreset"};
    if (!composite) {
        // Without composite, the Composite extension is turned off on the server.
        cmd.args.push_back("-extension");
        cmd.args.push_back("Composite");
    }
    // Its output is read no further: a line it writes later fails, and
    // does not end it.
    cmd.keep_sigpipe_ignored = true;
    auto child = velmo::spawn_piped(cmd);
    if (!child) return;
    pid_ = child->pid;
    velmo::close_fd(child->in_fd);
    velmo::close_fd(child->err_fd);
    std::string number;
    char ch;
    while (read(child->out_fd, &ch, 1) == 1 && ch != '\n') number += ch;
    velmo::close_fd(child->out_fd);
    // An empty number leaves display_ at its default.
    if (!number.empty()) display_ = std::atoi(number.c_str());
}

XServer::~XServer() {
    if (pid_ > 0) {
        // The server is asked to stop and then reaped, so no zombie remains between tests.
        kill(pid_, SIGTERM);
        velmo::wait_child(pid_);
    }
}

VelmoWindow::VelmoWindow(const XServer& server, const std::string& exe, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& cwd)
    : display_(server.display()) {
    std::string dir = (std::filesystem::temp_directory_path() / "velmo-loop-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed. On
    // failure no loop file is set, and loop() then always returns nothing.
    if (mkdtemp(dir.data())) {
        loop_dir_ = dir;
        loop_file_ = loop_dir_ + "/loop";
    }
    std::map<std::string, std::string> all = env;
    // DISPLAY and the loop file override the caller's env, while the emplace calls below only fill
    // in values the caller left unset.
    all["DISPLAY"] = display_;
    if (!loop_file_.empty()) all["VELMO_TEST_LOOP_FILE"] = loop_file_;
    all.emplace("LIBGL_ALWAYS_SOFTWARE", "1");
    all.emplace("GALLIUM_DRIVER", "llvmpipe");
    all.emplace("no_proxy", "127.0.0.1,localhost");

    velmo::Command cmd;
    cmd.program = exe;
    cmd.args = args;
    cmd.env.assign(all.begin(), all.end());
    if (!cwd.empty()) cmd.cwd = cwd;
    auto child = velmo::spawn_piped(cmd);
    if (!child) return;
    pid_ = child->pid;
    // Its input reads as empty at once, as /dev/null would.
    velmo::close_fd(child->in_fd);
    out_fd_ = child->out_fd;
    err_fd_ = child->err_fd;
    // Non-blocking pipes let drain() return at once when nothing is waiting.
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
    // The handler is process wide, so X errors from any connection in the test are ignored.
    XSetErrorHandler(ignore_x_errors);
    dpy_ = XOpenDisplay(display_.c_str());
}

VelmoWindow::~VelmoWindow() {
    // A window still running at the end is killed outright, so a hung program cannot outlive its
    // test.
    if (running()) {
        kill(pid_, SIGKILL);
        velmo::wait_child(pid_);
    }
    if (dpy_) XCloseDisplay(dpy_of(dpy_));
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
    if (!loop_dir_.empty()) {
        std::error_code ec;
        // The error code keeps a failed removal from throwing in a destructor.
        std::filesystem::remove_all(loop_dir_, ec);
    }
}

// Draining on every poll keeps the pipes from filling, which would stall the child on a write.
void VelmoWindow::drain() {
    char buf[4096];
    for (int fd : {out_fd_, err_fd_}) {
        if (fd < 0) continue;
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            // read returns 0 at end-of-file and -1 when a non-blocking pipe is empty; either ends
            // this pipe's turn.
            if (n <= 0) break;
            (fd == out_fd_ ? out_ : err_).append(buf, static_cast<size_t>(n));
        }
    }
}

bool VelmoWindow::running() {
    drain();
    // Once exit_ is set it stays set, so after the first reported end running() is false without
    // waiting again.
    if (exit_ || pid_ <= 0) return false;
    auto ended = velmo::try_wait(pid_);
    if (ended && *ended) {
        drain();
        Exit e;
        // A signal is reported as 128 + its number, as shells do: a SIGKILL (9) gives 137.
        e.status = (*ended)->exited ? (*ended)->code : 128 + (*ended)->signal;
        e.out = out_;
        e.err = err_;
        exit_ = e;
        return false;
    }
    return true;
}

std::optional<Exit> VelmoWindow::wait_exit(std::chrono::milliseconds limit) {
    // The result of the wait is not checked; exit_ alone tells whether the child ended within the
    // limit.
    wait_for([&] { return !running(); }, limit);
    if (exit_) {
        drain();
        // Output that arrived after running() first recorded the end is copied in again here.
        exit_->out = out_;
        exit_->err = err_;
    }
    return exit_;
}

bool VelmoWindow::wait_shown(std::chrono::milliseconds limit) {
    if (!dpy_) return false;
    Display* d = dpy_of(dpy_);
    // This runs in two stages: first the window with the title appears, then the loop file reports
    // a shown frame. Each stage stops early if the program exits, and the final running() turns
    // that into false.
    bool found = wait_for(
        [&] {
            if (!running()) return true;
            window_ = find_named(d, DefaultRootWindow(d), "Velmo Tool");
            return window_ != 0;
        },
        limit);
    if (!found || !window_) return false;
    return wait_for(
               [&] {
                   if (!running()) return true;
                   auto l = loop();
                   return l && l->frame >= 1 && l->shown;
               },
               limit) &&
           running();
}

std::string VelmoWindow::title() const {
    char* name = nullptr;
    std::string t;
    // An unnamed or unreadable window gives an empty title.
    if (XFetchName(dpy_of(dpy_), window_, &name) && name) {
        t = name;
        XFree(name);
    }
    return t;
}

std::pair<int, int> VelmoWindow::inner_size() const {
    XWindowAttributes a{};
    // Errors are ignored and the attributes start zeroed, so a failed query reads as 0 x 0.
    XGetWindowAttributes(dpy_of(dpy_), window_, &a);
    return {a.width, a.height};
}

std::optional<VelmoWindow::Icon> VelmoWindow::icon() const {
    Display* d = dpy_of(dpy_);
    // Passing True makes a missing atom come back as None instead of creating it; a window that
    // never set an icon gets nothing.
    Atom prop = XInternAtom(d, "_NET_WM_ICON", True);
    if (prop == None) return std::nullopt;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window_, prop, 0, 1 << 24, False, XA_CARDINAL, &type, &format, &n, &after, &data) !=
            Success ||
        !data || n < 2) {
        if (data) XFree(data);
        return std::nullopt;
    }
    // Xlib returns 32-bit format properties as longs. The layout is width, height, then the
    // pixels, which is why the count is n - 2.
    const long* v = reinterpret_cast<const long*>(data);
    Icon icon{v[0], v[1], n - 2};
    XFree(data);
    return icon;
}

Image screenshot_of(void* dpy, unsigned long window) {
    Image img;
    Display* d = dpy_of(dpy);
    XWindowAttributes a{};
    // A window that is unmapped or hidden gives an Image with no pixels instead of failing.
    if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) return img;
    XImage* x = XGetImage(d, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!x) return img;
    img.width = a.width;
    img.height = a.height;
    img.rgba.resize(static_cast<size_t>(a.width) * a.height * 4);
    // A 24-bit server hands 32-bit pixels in its own byte order; read them
    // straight, as XGetPixel would one call a pixel.
    bool direct = x->bits_per_pixel == 32 && x->red_mask == 0xFF0000 && x->green_mask == 0xFF00 &&
                  x->blue_mask == 0xFF && x->byte_order == LSBFirst;
    for (int y = 0; y < a.height; ++y) {
        const unsigned char* row =
            reinterpret_cast<const unsigned char*>(x->data) + static_cast<size_t>(y) * x->bytes_per_line;
        for (int xx = 0; xx < a.width; ++xx) {
            size_t i = (static_cast<size_t>(y) * a.width + xx) * 4;
            if (direct) {
                img.rgba[i] = row[xx * 4 + 2];
                img.rgba[i + 1] = row[xx * 4 + 1];
                img.rgba[i + 2] = row[xx * 4];
            } else {
                // Any other layout goes through XGetPixel, one call per pixel, and uses the same
                // 0xRRGGBB split.
                unsigned long p = XGetPixel(x, xx, y);
                img.rgba[i] = (p >> 16) & 255;
                img.rgba[i + 1] = (p >> 8) & 255;
                img.rgba[i + 2] = p & 255;
            }
            // Alpha is set to opaque so the shot compares and saves like a reference PNG.
            img.rgba[i + 3] = 255;
        }
    }
    XDestroyImage(x);
    return img;
}

unsigned long find_window(void* dpy, const std::string& name) {
    Display* d = dpy_of(dpy);
    return find_named(d, DefaultRootWindow(d), name.c_str());
}

Image VelmoWindow::screenshot() const { return screenshot_of(dpy_, window_); }

bool VelmoWindow::cover_for_a_while(int x, int y, int w, int h) const {
    Display* d = dpy_of(dpy_);
    Window child = 0;
    int sx = 0, sy = 0;
    // The window's point is moved to root coordinates, because the cover is a child of the root.
    XTranslateCoordinates(d, window_, DefaultRootWindow(d), x, y, &sx, &sy, &child);
    XSetWindowAttributes wa{};
    // With override_redirect set, no window manager moves or decorates the cover. Its magenta
    // background is painted by the server alone.
    wa.override_redirect = True;
    wa.background_pixel = 0xFF00FF;
    Window cover = XCreateWindow(d, DefaultRootWindow(d), sx, sy, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &wa);
    XMapRaised(d, cover);
    XSync(d, False);
    // On the screen, not in the window: a window may keep a picture of its
    // own under what covers it.
    bool seen = wait_for([&] {
        // One root pixel at the cover's centre is sampled; a 40 x 20 cover is checked at (sx + 20,
        // sy + 10).
        XImage* px = XGetImage(d, DefaultRootWindow(d), sx + w / 2, sy + h / 2, 1, 1, AllPlanes, ZPixmap);
        if (!px) return false;
        bool magenta = (XGetPixel(px, 0, 0) & 0xFFFFFF) == 0xFF00FF;
        XDestroyImage(px);
        return magenta;
    });
    // The cover is removed whether or not it was seen, and the sync makes sure it is gone before
    // the test goes on.
    XDestroyWindow(d, cover);
    XSync(d, False);
    return seen;
}

std::optional<VelmoWindow::Loop> VelmoWindow::loop() const {
    std::ifstream in(loop_file_);
    std::string line;
    if (loop_file_.empty() || !std::getline(in, line)) return std::nullopt;
    Loop l;
    int shown = 0, asked = 0, deadline = 0;
    // The first line must carry all six fields; a partial line written mid-update fails the count
    // and reads as no report.
    if (std::sscanf(line.c_str(), "frame %ld shown %d settle %d asked %d deadline %d pictures %ld", &l.frame, &shown,
                    &l.settle, &asked, &deadline, &l.pictures) != 6)
        return std::nullopt;
    l.shown = shown, l.asked = asked, l.deadline = deadline;
    return l;
}

std::string VelmoWindow::loop_text() const {
    std::ifstream in(loop_file_);
    std::string line;
    std::getline(in, line);
    // Used in assertion messages, so a missing report is spelled out instead of left blank.
    return "the window's loop: " + (line.empty() ? "nothing reported" : line);
}

std::optional<Image> VelmoWindow::settled_screenshot(Motion motion, const std::vector<Mask>& masks,
                                                     std::chrono::milliseconds limit) const {
    std::optional<Image> shot;
    auto end = std::chrono::steady_clock::now() + limit;
    // A picture only counts once the loop is quiet and has drawn a frame after the last input. If
    // input came at frame 40, frame 41 or later is needed.
    auto settled_from = [&](const Loop& l) { return l.quiet() && l.frame > input_frame_; };
    while (!shot && std::chrono::steady_clock::now() < end) {
        auto before = loop();
        // A pending deadline means more frames are coming; Still waits until there are none, while
        // Masked goes on to compare two frames.
        if (!before || !settled_from(*before) || (before->deadline && motion == Motion::Still)) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        Image first = screenshot();
        if (!before->deadline) {
            // Nothing will be drawn unless something new happens: the
            // picture holds if no frame began while it was taken.
            auto after = loop();
            // If a frame began or the window hid while the shot was taken, the shot may mix two
            // frames, so it is thrown away and tried again.
            if (after && after->frame == before->frame && after->shown)
                shot = std::move(first);
            else
                std::this_thread::sleep_for(10ms);
            continue;
        }
        // Only an animation draws: a later frame must agree outside it.
        bool later = wait_for(
            [&] {
                auto l = loop();
                return l && l->shown && l->frame > before->frame;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        // With no later frame before the limit, the result is nothing.
        if (!later) break;
        Image second = screenshot();
        auto after = loop();
        // Both frames must match exactly outside the masks; only the masked, moving parts may
        // change between them.
        if (after && settled_from(*after) && compare(second, first, masks, 0, 0).same) shot = std::move(second);
    }
    return shot;
}

void VelmoWindow::xdotool(const std::vector<std::string>& args) const {
    velmo::Command cmd;
    cmd.program = "xdotool";
    cmd.args = args;
    // DISPLAY is the only variable xdotool gets; its result is ignored, and the waits that follow
    // show whether the input took effect.
    cmd.env = {{"DISPLAY", display_}};
    (void)velmo::run_inherited(cmd);
}

void VelmoWindow::mark_input() const {
    // The max keeps the mark from moving back if the loop file can't be read or reports an older
    // frame.
    if (auto l = loop()) input_frame_ = std::max(input_frame_, l->frame);
}

void VelmoWindow::move_mouse(int x, int y) const {
    mark_input();
    xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y)});
}

void VelmoWindow::click(int x, int y) const {
    move_mouse(x, y);
    // Marking again after the move means frames drawn for the move alone are not taken as drawn
    // after the click.
    mark_input();
    xdotool({"click", "1"});
}

void VelmoWindow::type(const std::string& text) const {
    // Focus is set and synced first, so the keys reach this window and not whichever one had
    // focus.
    XSetInputFocus(dpy_of(dpy_), window_, RevertToParent, CurrentTime);
    XSync(dpy_of(dpy_), False);
    mark_input();
    // A 20 ms delay between keys is passed to xdotool.
    xdotool({"type", "--delay", "20", text});
}

void VelmoWindow::key(const std::string& keysym) const {
    XSetInputFocus(dpy_of(dpy_), window_, RevertToParent, CurrentTime);
    XSync(dpy_of(dpy_), False);
    mark_input();
    xdotool({"key", keysym});
}

void VelmoWindow::key_down(const std::string& keysym) const {
    XSetInputFocus(dpy_of(dpy_), window_, RevertToParent, CurrentTime);
    XSync(dpy_of(dpy_), False);
    mark_input();
    xdotool({"keydown", keysym});
}

void VelmoWindow::key_up(const std::string& keysym) const {
    mark_input();
    xdotool({"keyup", keysym});
}

void VelmoWindow::resize(int width, int height) const {
    mark_input();
    // The resize is asked of the window through xdotool; the caller waits for the new size itself.
    xdotool({"windowsize", std::to_string(window_), std::to_string(width), std::to_string(height)});
}

void VelmoWindow::drag(const std::vector<std::pair<int, int>>& sizes, std::chrono::milliseconds step) const {
    // Input is marked once, before the drag; frames drawn during the drag are earlier than the
    // final settled one.
    mark_input();
    Display* d = dpy_of(dpy_);
    for (auto [width, height] : sizes) {
        XResizeWindow(d, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        // Each size is flushed on its own, so the server sees every step and not only the last.
        XFlush(d);
        // The pace of a hand on the mouse, not a wait for the window.
        std::this_thread::sleep_for(step);
    }
}

void VelmoWindow::request_close() const {
    Display* d = dpy_of(dpy_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window_;
    // This is the close message a window manager sends when its close button is pressed. It is
    // sent straight to the window, so no window manager is needed.
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window_, False, NoEventMask, &ev);
    XFlush(d);
}

std::string shots_dir() {
    // Beside the tests of this build (CTest runs them in its folder), not
    // in a folder that other builds on the machine write to as well.
    std::string dir = (std::filesystem::current_path() / "window-shots").string();
    std::filesystem::create_directories(dir);
    return dir;
}

namespace {

// The reference with differing pixels in red and masked ones in blue.
Image diff_image(const Image& actual, const Image& reference, const std::vector<Mask>& masks) {
    // The copy keeps the reference's alpha, so only the colour channels are repainted.
    Image d = reference;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            size_t i = (static_cast<size_t>(y) * d.width + x) * 4;
            auto paint = [&](int r, int g, int b) { d.rgba[i] = r, d.rgba[i + 1] = g, d.rgba[i + 2] = b; };
            if (masked(masks, x, y))
                paint(d.rgba[i] / 2, d.rgba[i + 1] / 2, (d.rgba[i + 2] + 255) / 2);
            else if (channel_gap(actual.at(x, y), reference.at(x, y)) > kTolerance)
                paint(255, 0, 0);
        }
    return d;
}

}  // namespace

Comparison matches_reference(const Image& actual, const std::string& name, const std::vector<Mask>& masks) {
    std::string ref_path = std::string(VELMO_SOURCE_DIR) + "/tests/window/references/" + name + ".png";
    const char* update = std::getenv("VELMO_UPDATE_REFERENCES");
    // With VELMO_UPDATE_REFERENCES set to 1, the actual image becomes the reference and the check
    // passes.
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(std::filesystem::path(ref_path).parent_path());
        actual.save_png(ref_path);
        return Comparison{true, 0, "reference written"};
    }
    auto ref = Image::load_png(ref_path);
    Comparison c = ref ? compare(actual, *ref, masks) : Comparison{false, -1, "no reference " + ref_path};
    if (c.same) return c;
    actual.save_png(shots_dir() + "/" + name + ".actual.png");
    // A diff is written only when differing > 0. A missing reference or a size mismatch sets it to
    // -1, which keeps diff_image from reading a missing or differently sized image.
    if (c.differing > 0) diff_image(actual, *ref, masks).save_png(shots_dir() + "/" + name + ".diff.png");
    c.detail += " (actual in " + shots_dir() + ")";
    return c;
}

Comparison matches_reference(const std::optional<Image>& actual, const std::string& name,
                             const std::vector<Mask>& masks) {
    // A shot that never settled fails with -1, as a missing reference does.
    if (!actual) return Comparison{false, -1, name + ": the window never settled"};
    return matches_reference(*actual, name, masks);
}

}  // namespace window_test
