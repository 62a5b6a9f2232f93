#include "window_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

extern char** environ;

namespace window_test {

namespace {

std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

std::vector<std::string> env_with(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        std::string key = kv.substr(0, kv.find('='));
        if (!extra.count(key)) out.push_back(kv);
    }
    for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
    return out;
}

Display* dpy_of(void* p) { return static_cast<Display*>(p); }

// A window that is not mapped yet, or already gone, is not a test failure
// by itself; the waits see it through their conditions.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Finds a top-level (or nested) window whose name is `name`.
Window find_named(Display* d, Window w, const char* name) {
    char* wm = nullptr;
    if (XFetchName(d, w, &wm) && wm) {
        bool hit = std::strcmp(wm, name) == 0;
        XFree(wm);
        if (hit) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) found = find_named(d, kids[i], name);
    if (kids) XFree(kids);
    return found;
}

}  // namespace

Image::Px Image::at(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return Px{rgba[i], rgba[i + 1], rgba[i + 2]};
}

bool Image::save_png(const std::string& path) const {
    return stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4) != 0;
}

std::optional<Image> Image::load_png(const std::string& path) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!px) return std::nullopt;
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.assign(px, px + static_cast<size_t>(w) * h * 4);
    stbi_image_free(px);
    return img;
}

Comparison compare(const Image& a, const Image& b, const std::vector<Mask>& masks, int tolerance, double share) {
    Comparison c;
    if (a.width != b.width || a.height != b.height) {
        c.detail = "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " against " +
                   std::to_string(b.width) + "x" + std::to_string(b.height);
        return c;
    }
    size_t differing = 0, counted = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            bool masked = false;
            for (const Mask& m : masks)
                if (x >= m.x && x < m.x + m.w && y >= m.y && y < m.y + m.h) masked = true;
            if (masked) continue;
            ++counted;
            Image::Px p = a.at(x, y), q = b.at(x, y);
            if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance || std::abs(p.b - q.b) > tolerance)
                ++differing;
        }
    }
    c.differing = counted ? static_cast<double>(differing) / counted : 0;
    c.same = c.differing <= share;
    c.detail = std::to_string(differing) + " of " + std::to_string(counted) + " pixels differ";
    return c;
}

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

XServer::XServer(bool composite) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                                     "-noreset"};
    if (!composite) {
        args.push_back("-extension");
        args.push_back("Composite");
    }
    auto argv = argv_of(args);
    int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        pid_ = -1;
        return;
    }
    std::string number;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    if (!number.empty()) display_ = std::atoi(number.c_str());
}

XServer::~XServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st;
        waitpid(pid_, &st, 0);
    }
}

VelmoWindow::VelmoWindow(const XServer& server, const std::string& exe, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& cwd)
    : display_(server.display()) {
    std::map<std::string, std::string> all = env;
    all["DISPLAY"] = display_;
    all.emplace("LIBGL_ALWAYS_SOFTWARE", "1");
    all.emplace("GALLIUM_DRIVER", "llvmpipe");
    all.emplace("no_proxy", "127.0.0.1,localhost");
    auto envs = env_with(all);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::string old_cwd = std::filesystem::current_path().string();
    if (!cwd.empty()) std::filesystem::current_path(cwd);
    std::vector<std::string> full = {exe};
    full.insert(full.end(), args.begin(), args.end());
    auto argv = argv_of(full);
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    if (!cwd.empty()) std::filesystem::current_path(old_cwd);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
    XSetErrorHandler(ignore_x_errors);
    dpy_ = XOpenDisplay(display_.c_str());
}

VelmoWindow::~VelmoWindow() {
    if (running()) {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    if (dpy_) XCloseDisplay(dpy_of(dpy_));
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

void VelmoWindow::drain() {
    char buf[4096];
    for (int fd : {out_fd_, err_fd_}) {
        if (fd < 0) continue;
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            (fd == out_fd_ ? out_ : err_).append(buf, static_cast<size_t>(n));
        }
    }
}

bool VelmoWindow::running() {
    drain();
    if (exit_ || pid_ <= 0) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        drain();
        Exit e;
        e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        e.out = out_;
        e.err = err_;
        exit_ = e;
        return false;
    }
    return true;
}

std::optional<Exit> VelmoWindow::wait_exit(std::chrono::milliseconds limit) {
    wait_for([&] { return !running(); }, limit);
    if (exit_) {
        drain();
        exit_->out = out_;
        exit_->err = err_;
    }
    return exit_;
}

bool VelmoWindow::wait_shown(std::chrono::milliseconds limit) {
    if (!dpy_) return false;
    Display* d = dpy_of(dpy_);
    bool found = wait_for(
        [&] {
            if (!running()) return true;
            window_ = find_named(d, DefaultRootWindow(d), "Velmo Tool");
            return window_ != 0;
        },
        limit);
    if (!found || !window_) return false;
    // The first frame paints the panels' fill at the top left corner.
    return wait_for(
        [&] {
            if (!running()) return true;
            Image img = screenshot();
            return img.width > 0 && img.at(2, 2) == (Image::Px{0xF2, 0xF2, 0xF7});
        },
        limit) &&
           running();
}

std::string VelmoWindow::title() const {
    char* name = nullptr;
    std::string t;
    if (XFetchName(dpy_of(dpy_), window_, &name) && name) {
        t = name;
        XFree(name);
    }
    return t;
}

std::pair<int, int> VelmoWindow::inner_size() const {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy_of(dpy_), window_, &a);
    return {a.width, a.height};
}

std::optional<VelmoWindow::Icon> VelmoWindow::icon() const {
    Display* d = dpy_of(dpy_);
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
    const long* v = reinterpret_cast<const long*>(data);
    Icon icon{v[0], v[1], n - 2};
    XFree(data);
    return icon;
}

Image screenshot_of(void* dpy, unsigned long window) {
    Image img;
    Display* d = dpy_of(dpy);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) return img;
    XImage* x = XGetImage(d, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!x) return img;
    img.width = a.width;
    img.height = a.height;
    img.rgba.resize(static_cast<size_t>(a.width) * a.height * 4);
    for (int y = 0; y < a.height; ++y) {
        for (int xx = 0; xx < a.width; ++xx) {
            unsigned long p = XGetPixel(x, xx, y);
            size_t i = (static_cast<size_t>(y) * a.width + xx) * 4;
            img.rgba[i] = (p >> 16) & 255;
            img.rgba[i + 1] = (p >> 8) & 255;
            img.rgba[i + 2] = p & 255;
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
    XTranslateCoordinates(d, window_, DefaultRootWindow(d), x, y, &sx, &sy, &child);
    XSetWindowAttributes wa{};
    wa.override_redirect = True;
    wa.background_pixel = 0xFF00FF;
    Window cover = XCreateWindow(d, DefaultRootWindow(d), sx, sy, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &wa);
    XMapRaised(d, cover);
    XSync(d, False);
    // On the screen, not in the window: a window may keep a picture of its
    // own under what covers it.
    bool seen = wait_for([&] {
        XImage* px = XGetImage(d, DefaultRootWindow(d), sx + w / 2, sy + h / 2, 1, 1, AllPlanes, ZPixmap);
        if (!px) return false;
        bool magenta = (XGetPixel(px, 0, 0) & 0xFFFFFF) == 0xFF00FF;
        XDestroyImage(px);
        return magenta;
    });
    XDestroyWindow(d, cover);
    XSync(d, False);
    return seen;
}

Image VelmoWindow::settled_screenshot(const std::vector<Mask>& masks, std::chrono::milliseconds limit) const {
    Image last = screenshot();
    Image now;
    wait_for(
        [&] {
            std::this_thread::sleep_for(150ms);
            now = screenshot();
            bool same = compare(now, last, masks, 0, 0.0).same;
            last = now;
            return same;
        },
        limit);
    return last;
}

void VelmoWindow::xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> full = {"xdotool"};
    full.insert(full.end(), args.begin(), args.end());
    auto argv = argv_of(full);
    auto envs = env_with({{"DISPLAY", display_}});
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), envp.data()) == 0) {
        int st;
        waitpid(pid, &st, 0);
    }
}

void VelmoWindow::move_mouse(int x, int y) const {
    xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y)});
}

void VelmoWindow::click(int x, int y) const {
    move_mouse(x, y);
    xdotool({"click", "1"});
}

void VelmoWindow::type(const std::string& text) const {
    XSetInputFocus(dpy_of(dpy_), window_, RevertToParent, CurrentTime);
    XSync(dpy_of(dpy_), False);
    xdotool({"type", "--delay", "20", text});
}

void VelmoWindow::key(const std::string& keysym) const {
    XSetInputFocus(dpy_of(dpy_), window_, RevertToParent, CurrentTime);
    XSync(dpy_of(dpy_), False);
    xdotool({"key", keysym});
}

void VelmoWindow::key_down(const std::string& keysym) const {
    XSetInputFocus(dpy_of(dpy_), window_, RevertToParent, CurrentTime);
    XSync(dpy_of(dpy_), False);
    xdotool({"keydown", keysym});
}

void VelmoWindow::key_up(const std::string& keysym) const { xdotool({"keyup", keysym}); }

void VelmoWindow::request_close() const {
    Display* d = dpy_of(dpy_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window_;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window_, False, NoEventMask, &ev);
    XFlush(d);
}

std::string shots_dir() {
    std::string dir = std::filesystem::temp_directory_path().string() + "/velmo-window-shots";
    std::filesystem::create_directories(dir);
    return dir;
}

Comparison matches_reference(const Image& actual, const std::string& name, const std::vector<Mask>& masks) {
    std::string ref_path = std::string(VELMO_SOURCE_DIR) + "/tests/window/references/" + name + ".png";
    const char* update = std::getenv("VELMO_UPDATE_REFERENCES");
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(std::filesystem::path(ref_path).parent_path());
        actual.save_png(ref_path);
        return Comparison{true, 0, "reference written"};
    }
    actual.save_png(shots_dir() + "/" + name + ".actual.png");
    auto ref = Image::load_png(ref_path);
    if (!ref) return Comparison{false, 1, "no reference " + ref_path};
    Comparison c = compare(actual, *ref, masks);
    c.detail += " (actual in " + shots_dir() + ")";
    return c;
}

}  // namespace window_test
