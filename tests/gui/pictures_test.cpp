// The picture loader: pictures scaled to the size they are drawn at,
// textures under a byte budget, bad pictures from a server, and web hosts
// that never answer while carried photos and files still show.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "build_server.h"
#include "env_var.h"
#include "frame_harness.h"
#include "gui/toolkit/pictures.h"
#include "gui/toolkit/widgets.h"
#include "platform/http.h"
#include "records/photos.h"
#include "temp_dir.h"
#include "wait.h"

using namespace velmo;
using namespace velmo::gui;
using namespace std::chrono_literals;
using test_support::wait_until;

namespace {

constexpr PixelSize kCard{44, 60};

// A PNG of one colour in 1 to 4 channels.
std::string solid_png(int width, int height, std::vector<unsigned char> colour) {
    const int n = static_cast<int>(colour.size());
    std::vector<unsigned char> px(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * colour.size());
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = colour[i % colour.size()];
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
        &out, width, height, n, px.data(), width * n);
    return out;
}

std::span<const unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

Picture carried_photo(const std::string& name) {
    auto bytes = embedded_picture(name);
    EXPECT_TRUE(bytes) << name;
    return Picture{"bytes://" + name, bytes ? *bytes : std::span<const unsigned char>()};
}

std::string photo_bytes(const std::string& name) {
    auto b = *embedded_picture(name);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Textures as numbers, with what was made and what was deleted.
struct FakeTextures {
    int next = 1;
    std::map<int, PixelSize> made;
    std::vector<int> deleted;
    TextureMaker maker() {
        return TextureMaker{
            [this](const Decoded& d) {
                made[next] = PixelSize{d.width, d.height};
                return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(next++));
            },
            [this](ImTextureID t) { deleted.push_back(static_cast<int>(reinterpret_cast<intptr_t>(t))); }};
    }
};

int id_of(const PictureLoader::View& v) { return static_cast<int>(reinterpret_cast<intptr_t>(v.texture)); }

// One frame as the window runs it: uploads first, then the pictures drawn.
std::vector<std::optional<PictureLoader::View>> frame(PictureLoader& loader, const std::vector<Picture>& drawn,
                                                      PixelSize size = kCard) {
    loader.upload_some();
    std::vector<std::optional<PictureLoader::View>> views;
    for (const Picture& p : drawn) views.push_back(loader.get(p, size));
    return views;
}

// Frames until every drawn picture is up or failed and nothing is left to do.
bool settle(PictureLoader& loader, const std::vector<Picture>& drawn, PixelSize size = kCard,
            std::chrono::milliseconds limit = 30s) {
    return wait_until(
        [&] {
            auto views = frame(loader, drawn, size);
            for (std::size_t i = 0; i < drawn.size(); ++i)
                if (!views[i] && !loader.failed(drawn[i])) return false;
            return loader.pending() == 0;
        },
        limit);
}

// A host that takes connections and never answers: the kernel accepts
// them into the queue of a socket nobody reads.
class SilentHost {
public:
    SilentHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 64) == 0)
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    // Closing the socket resets the waiting connections, which frees the
    // loader's threads before the test ends.
    ~SilentHost() {
        if (counter_.joinable()) {
            char b = 0;
            (void)!::write(wake_[1], &b, 1);
            counter_.join();
            hang_up();
            ::close(wake_[0]);
            ::close(wake_[1]);
        }
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

    // From now on the connections are taken (and still never answered), so
    // a test can count the requests that reached the host.
    void count_connections() {
        if (::pipe2(wake_, O_CLOEXEC) != 0) return;
        counter_ = std::thread([this] {
            for (;;) {
                pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) continue;
                if (fds[1].revents) return;
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                accepted_.push_back(c);
                ++connections_;
            }
        });
    }
    int connections() const { return connections_.load(); }

    // Closes the connections taken so far, their requests unread: each
    // client's request ends with a reset, while the host takes and holds
    // new ones as before.
    void hang_up() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : accepted_) ::close(fd);
        accepted_.clear();
    }

private:
    int fd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::thread counter_;
    std::mutex mutex_;
    std::vector<int> accepted_;  // under mutex_
    std::atomic<int> connections_{0};
};

struct NoProxy {
    test_support::EnvVar lower{"no_proxy", "127.0.0.1,localhost"};
    test_support::EnvVar upper{"NO_PROXY", "127.0.0.1,localhost"};
};

}  // namespace

TEST(PictureScaling, DecodedNoLargerThanDrawn) {
    struct Case {
        const char* what;
        int width, height;
        std::vector<unsigned char> colour;
        PixelSize fit;
        PixelSize want;
    } cases[] = {
        {"RGB shrunk on both axes", 1200, 1600, {200, 30, 60}, {44, 60}, {44, 60}},
        {"RGBA shrunk on one axis only", 40, 300, {10, 120, 250, 255}, {44, 60}, {40, 60}},
        {"grey, no limit", 64, 32, {90}, {}, {64, 32}},
        {"grey and alpha, smaller than its box", 20, 30, {90, 255}, {44, 60}, {20, 30}},
    };
    for (const Case& c : cases) {
        std::string png = solid_png(c.width, c.height, c.colour);
        DecodeResult r = decode_picture(bytes_of(png), c.fit);
        ASSERT_TRUE(r.image) << c.what << ": " << r.error;
        EXPECT_EQ(r.source, (PixelSize{c.width, c.height})) << c.what;
        EXPECT_EQ((PixelSize{r.image->width, r.image->height}), c.want) << c.what;
        ASSERT_EQ(r.image->rgba.size(), static_cast<std::size_t>(c.want.width * c.want.height * 4)) << c.what;
        // A solid colour stays that colour, opaque, whatever the filter.
        const auto& k = c.colour;
        const bool grey = k.size() <= 2;
        const unsigned char want[4] = {k[0], grey ? k[0] : k[1], grey ? k[0] : k[2],
                                       static_cast<unsigned char>(k.size() % 2 == 0 ? k.back() : 255)};
        for (std::size_t i = 0; i < r.image->rgba.size(); ++i)
            ASSERT_NEAR(r.image->rgba[i], want[i % 4], 1) << c.what << " byte " << i;
    }
}

TEST(PictureScaling, BigPictureFromAFileAtTheFramebufferScale) {
    test_support::TempDir dir;
    const std::string file = dir.path("big.png");
    test_support::put_file(file, solid_png(kPictureSideLimit, kPictureSideLimit, {30, 160, 90}));
    Picture big{"file://" + file, {}};

    harness::FrameHarness h;
    auto app = h.make_app({}, dir.dir());
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
    PictureLoader& loader = *h.kit().pictures;
    h.view = [&](ToolApp&) {
        loader.upload_some();
        ImGui::Begin("pictures");
        picture_box(big, 44, 60);
        ImGui::End();
    };
    ASSERT_TRUE(wait_until(
        [&] {
            h.frame(*app);
            return !loader.busy() && loader.texture_bytes() > 0;
        },
        60s));
    // 4096 x 4096 on the GPU would be 64 MiB; drawn at 44 x 60 points on a
    // framebuffer of two pixels a point it needs 88 x 120.
    EXPECT_EQ(loader.texture_bytes(), 88u * 120u * 4u);
    auto view = loader.get(big, PixelSize{88, 120});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->width, 88);
    EXPECT_EQ(view->height, 120);
}

TEST(PictureLoader, DrawnLargerLoadsAgainAndShowsTheSmallMeanwhile) {
    FakeTextures tex;
    PictureLoader loader(tex.maker(), std::make_shared<RepaintHandle>());
    Picture photo = carried_photo("ace6.jpg");  // 160 x 212
    ASSERT_TRUE(settle(loader, {photo}, kCard));
    auto small = loader.get(photo, kCard);
    ASSERT_TRUE(small);
    EXPECT_EQ(tex.made[id_of(*small)], kCard);

    // The details window draws it at 64 x 86: the card's texture shows
    // until the larger one is up, which then replaces it.
    auto meanwhile = frame(loader, {photo}, PixelSize{64, 86})[0];
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(id_of(*meanwhile), id_of(*small));
    ASSERT_TRUE(wait_until(
        [&] {
            auto v = frame(loader, {photo}, PixelSize{64, 86})[0];
            return v && id_of(*v) != id_of(*small) && loader.pending() == 0;
        },
        30s));
    EXPECT_EQ(tex.deleted, std::vector<int>{id_of(*small)});
    EXPECT_EQ(loader.get(photo, kCard)->width, 64);  // a smaller box keeps the larger
    EXPECT_EQ(loader.texture_bytes(), 64u * 86u * 4u);

    // A box larger than the picture itself: its own size, loaded once.
    ASSERT_TRUE(settle(loader, {photo}, PixelSize{400, 500}));
    auto whole = loader.get(photo, PixelSize{400, 500});
    EXPECT_EQ(tex.made[id_of(*whole)], (PixelSize{160, 212}));
    frame(loader, {photo}, PixelSize{400, 500});
    frame(loader, {photo}, PixelSize{400, 500});
    EXPECT_EQ(loader.pending(), 0u);
    EXPECT_EQ(tex.made.size(), 3u);
}

TEST(PictureLoader, EvictsLeastRecentlyDrawnAndLoadsItAgain) {
    FakeTextures tex;
    PictureLimits limits;
    const std::size_t one = static_cast<std::size_t>(kCard.width) * kCard.height * 4;
    limits.texture_bytes = 2 * one;
    PictureLoader loader(tex.maker(), std::make_shared<RepaintHandle>(), limits);
    Picture a = carried_photo("ace6.jpg"), b = carried_photo("alioth.jpg"), c = carried_photo("alphaplus.jpg");

    ASSERT_TRUE(settle(loader, {a}));
    ASSERT_TRUE(settle(loader, {b}));
    const int a_first = id_of(*loader.get(a, kCard));
    const int b_first = id_of(*loader.get(b, kCard));
    // Two frames that show only c: a was drawn least recently and goes.
    ASSERT_TRUE(settle(loader, {c}));
    frame(loader, {c});
    EXPECT_EQ(tex.deleted, std::vector<int>{a_first});
    EXPECT_EQ(loader.texture_bytes(), 2 * one);

    // Drawn again, a shows the placeholder, loads again, and b goes.
    EXPECT_FALSE(frame(loader, {a})[0]);
    ASSERT_TRUE(settle(loader, {a}));
    frame(loader, {a});
    EXPECT_NE(id_of(*loader.get(a, kCard)), a_first);
    EXPECT_EQ(tex.deleted, (std::vector<int>{a_first, b_first}));
    EXPECT_LE(loader.texture_bytes(), 2 * one);

    // A screen that holds more than the budget keeps what it shows rather
    // than loading it over and over.
    ASSERT_TRUE(settle(loader, {a, b, c}));
    const std::size_t made = tex.made.size(), deleted = tex.deleted.size();
    for (int i = 0; i < 5; ++i) {
        auto views = frame(loader, {a, b, c});
        for (const auto& v : views) EXPECT_TRUE(v);
    }
    EXPECT_EQ(tex.made.size(), made);
    EXPECT_EQ(tex.deleted.size(), deleted);
    EXPECT_EQ(loader.texture_bytes(), 3 * one);
}

TEST(PictureLoader, BadPicturesFromAServerGiveThePlaceholder) {
    NoProxy no_proxy;
    test_support::BuildServer server;
    const std::string jpeg = photo_bytes("ace6.jpg");
    // A real picture made too long: it would decode but for the limit.
    std::string over = solid_png(8, 8, {1, 2, 3});
    over.resize(kPictureByteLimit + 1, '\0');
    server.write("p/good.jpg", jpeg);
    server.write("p/over.png", over);
    server.write("p/cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    server.write("p/short.jpg", jpeg);
    server.write("p/page.jpg", "<!doctype html><html><body>Not Found</body></html>\n");
    server.set_faults({{"/p/short.jpg", "short:3000"}});
    test_support::TempDir dir;
    test_support::put_file(dir.path("over.png"), over);

    const std::string root = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* what;
        Picture picture;
        bool shows;
    } cases[] = {
        {"a photo", {root + "/p/good.jpg", {}}, true},
        {"over the byte limit", {root + "/p/over.png", {}}, false},
        {"a file over the byte limit", {"file://" + dir.path("over.png"), {}}, false},
        {"404", {root + "/p/missing.jpg", {}}, false},
        {"a truncated JPEG", {root + "/p/cut.jpg", {}}, false},
        {"a body cut short", {root + "/p/short.jpg", {}}, false},
        {"HTML served as a picture", {root + "/p/page.jpg", {}}, false},
        {"an address of no known kind", {"ftp://127.0.0.1/p.jpg", {}}, false},
    };
    std::vector<Picture> all;
    for (const Case& c : cases) all.push_back(c.picture);
    FakeTextures tex;
    PictureLoader loader(tex.maker(), std::make_shared<RepaintHandle>());
    ASSERT_TRUE(settle(loader, all));
    for (const Case& c : cases) {
        EXPECT_EQ(loader.get(c.picture, kCard).has_value(), c.shows) << c.what;
        EXPECT_EQ(loader.failed(c.picture), !c.shows) << c.what;
    }
    // What failed stays failed: drawing it again asks the server nothing.
    server.clear_log();
    for (int i = 0; i < 3; ++i) frame(loader, all);
    EXPECT_EQ(loader.pending(), 0u);
    EXPECT_TRUE(server.requested_paths().empty());
}

TEST(PictureLoader, SilentHostsHoldOnlyTheirOwnPictures) {
    NoProxy no_proxy;
    test_support::BuildServer server;
    server.write("p/live.jpg", photo_bytes("amethyst.jpg"));
    test_support::TempDir dir;
    test_support::put_file(dir.path("local.jpg"), photo_bytes("andromeda.jpg"));
    SilentHost silent[3];

    // The stall window stays a minute: every request to a silent host is
    // still out when the rest must be up.
    std::vector<Picture> stuck;
    for (const SilentHost& host : silent)
        for (int i = 0; i < 4; ++i) stuck.push_back(Picture{host.url("/p" + std::to_string(i) + ".jpg"), {}});
    const std::vector<Picture> local = {
        carried_photo("ace6.jpg"),
        carried_photo("alioth.jpg"),
        carried_photo("alphaplus.jpg"),
        Picture{"file://" + dir.path("local.jpg"), {}},
    };
    const Picture live{"http://127.0.0.1:" + std::to_string(server.port()) + "/p/live.jpg", {}};

    struct Case {
        const char* what;
        int web_threads;
        bool live_shows;  // a web picture of another host
    } cases[] = {
        {"the usual pool", PictureLimits{}.web_threads, true},
        // Even with every web thread held, carried photos and files show.
        {"a web pool the silent hosts fill", 2, false},
    };
    for (const Case& c : cases) {
        std::vector<Picture> drawn = stuck;
        drawn.insert(drawn.end(), local.begin(), local.end());
        if (c.live_shows) drawn.push_back(live);
        FakeTextures tex;
        PictureLimits limits;
        limits.web_threads = c.web_threads;
        limits.web_threads_max = c.web_threads;
        PictureLoader loader(tex.maker(), std::make_shared<RepaintHandle>(), limits);
        EXPECT_TRUE(wait_until(
            [&] {
                auto views = frame(loader, drawn);
                for (std::size_t i = stuck.size(); i < drawn.size(); ++i)
                    if (!views[i]) return false;
                return true;
            },
            // Under the stall window: what a silent host held would miss it.
            30s))
            << c.what;
        for (const Picture& p : stuck) {
            EXPECT_FALSE(loader.get(p, kCard)) << c.what << ": " << p.address;
            EXPECT_FALSE(loader.failed(p)) << c.what << ": " << p.address;
        }
        EXPECT_EQ(loader.pending(), stuck.size()) << c.what;
    }
}

TEST(PictureHost, TheHostAndPortAnAddressReaches) {
    struct Case {
        const char* address;
        const char* host;
    } cases[] = {
        {"http://127.0.0.1:8080/p.jpg", "127.0.0.1:8080"},
        {"http://u0@127.0.0.1:8080/p.jpg", "127.0.0.1:8080"},
        {"http://u1:secret@127.0.0.1:8080?x", "127.0.0.1:8080"},
        {"http://a@b@127.0.0.1:8080#top", "127.0.0.1:8080"},  // the last "@" ends the user part
        {"http://Example.ORG/p.jpg", "example.org:80"},
        {"http://example.org:80/p.jpg", "example.org:80"},
        {"http://example.org:0080/p.jpg", "example.org:80"},
        {"https://U@Example.org/p.jpg", "example.org:443"},
        {"https://example.org:443", "example.org:443"},
        {"http://example.org:/p.jpg", "example.org:80"},      // an empty port is the scheme's
        {"http://[::1]/p.jpg", "[::1]:80"},
        {"http://[::1]:8080/p.jpg", "[::1]:8080"},
        {"httpx://example.org/p.jpg", "example.org"},          // no port known for it
    };
    for (const Case& c : cases) EXPECT_EQ(picture_host(c.address), c.host) << c.address;
}

// Twelve pictures on six texts for one host that never answers, and more
// silent hosts than the pool has threads: a picture of a live host still
// comes at once, well inside the time the silent hosts hold their requests.
TEST(PictureLoader, SilentHostsUnderManyNamesLeaveTheLiveHostFree) {
    NoProxy no_proxy;
    // The silent hosts' requests outlast the test.
    test_support::EnvVar stall(kHttpStallSecondsVariable, "600");
    test_support::BuildServer server;
    server.write("p/live.jpg", photo_bytes("amethyst.jpg"));
    const Picture live{"http://127.0.0.1:" + std::to_string(server.port()) + "/p/live.jpg", {}};
    struct Case {
        const char* what;
        int other_hosts;  // silent hosts beside the one of six names, two pictures each
    } cases[] = {
        {"six texts of one silent host", 0},
        {"seven silent hosts, more requests out than the pool's size", 6},
    };
    for (const Case& c : cases) {
        SilentHost named;
        std::vector<SilentHost> others(static_cast<std::size_t>(c.other_hosts));
        std::vector<Picture> stuck;
        for (const char* user : {"u0@", "u1@", "U2@", "u3:pw@", "", "u5@"})
            for (int i = 0; i < 2; ++i)
                stuck.push_back(Picture{"http://" + std::string(user) + "127.0.0.1:" + std::to_string(named.port()) +
                                            "/p" + std::to_string(i) + ".jpg",
                                        {}});
        named.count_connections();
        for (SilentHost& h : others) {
            for (int i = 0; i < 2; ++i) stuck.push_back(Picture{h.url("/q" + std::to_string(i) + ".jpg"), {}});
            h.count_connections();
        }
        FakeTextures tex;
        PictureLoader loader(tex.maker(), std::make_shared<RepaintHandle>());
        // The silent requests out first: each host its share of two.
        auto shares_out = [&] {
            bool out = named.connections() == 2;
            for (const SilentHost& h : others) out = out && h.connections() == 2;
            return out;
        };
        ASSERT_TRUE(wait_until(
            [&] {
                frame(loader, stuck);
                return shares_out();
            },
            60s))
            << c.what << ": " << named.connections();
        std::vector<Picture> drawn = stuck;
        drawn.push_back(live);
        // Within a minute, where a thread held by a silent host would keep
        // it ten.
        EXPECT_TRUE(wait_until([&] { return frame(loader, drawn).back().has_value(); }, 60s)) << c.what;
        EXPECT_EQ(named.connections(), 2) << c.what;
        for (const Picture& p : stuck) EXPECT_FALSE(loader.failed(p)) << c.what << ": " << p.address;
        EXPECT_EQ(loader.pending(), stuck.size()) << c.what;
    }
}

TEST(PictureLoader, LoadsOfPicturesOutOfSightAreDropped) {
    SilentHost host;
    FakeTextures tex;
    PictureLimits limits;
    limits.per_host = 2;
    PictureLoader loader(tex.maker(), std::make_shared<RepaintHandle>(), limits);
    std::vector<Picture> page;
    for (int i = 0; i < 20; ++i) page.push_back(Picture{host.url("/p" + std::to_string(i) + ".jpg"), {}});
    frame(loader, page);
    EXPECT_EQ(loader.pending(), page.size());
    // Scrolled away: what had not started is forgotten, the two requests
    // out to the host stay theirs.
    ASSERT_TRUE(wait_until(
        [&] {
            frame(loader, {});
            return loader.pending() <= 2;
        },
        60s));
    for (const Picture& p : page) EXPECT_FALSE(loader.failed(p));
    // Scrolled back: asked for again.
    frame(loader, page);
    EXPECT_GT(loader.pending(), 2u);
}

TEST(PictureLoader, ALoadUnderWayForAPictureOutOfSightIsNotDecoded) {
    NoProxy no_proxy;
    test_support::BuildServer server;
    server.write("p/slow.jpg", photo_bytes("ace6.jpg"));
    // Its body comes once the test lets it.
    server.set_faults({{"/p/slow.jpg", "hold:0:go"}});
    const Picture slow{"http://127.0.0.1:" + std::to_string(server.port()) + "/p/slow.jpg", {}};
    FakeTextures tex;
    PictureLoader loader(tex.maker(), std::make_shared<RepaintHandle>());
    frame(loader, {slow});
    ASSERT_TRUE(wait_until([&] { return !server.requested_paths().empty(); }, 60s));
    // Out of sight for a few frames while its body is on its way, then it
    // comes: no decode, no texture.
    for (int i = 0; i < 3; ++i) frame(loader, {});
    server.write("go", "");
    ASSERT_TRUE(wait_until(
        [&] {
            frame(loader, {});
            return loader.pending() == 0;
        },
        60s));
    EXPECT_TRUE(tex.made.empty());
    EXPECT_FALSE(loader.failed(slow));
    // Drawn again, it loads again.
    ASSERT_TRUE(settle(loader, {slow}));
    EXPECT_TRUE(loader.get(slow, kCard));
    EXPECT_EQ(tex.made.size(), 1u);
}

namespace {

// The threads of this process now.
int thread_count() {
    int n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

// The window closes at once with a request to a silent host in flight: the
// loader's idle threads end with it, and the one in the request, left to
// it, ends once the request does without asking the gone window for frames.
TEST(PictureLoader, GoesAtOnceWhileASilentHostHoldsARequest) {
    NoProxy no_proxy;
    // The request outlasts the test unless the host hangs up.
    test_support::EnvVar stall(kHttpStallSecondsVariable, "600");
    SilentHost host;
    host.count_connections();
    const int before = thread_count();
    auto wakes = std::make_shared<std::atomic<int>>(0);
    auto ui = std::make_shared<RepaintHandle>([wakes] { ++*wakes; });
    FakeTextures tex;
    // A loader that waited for its web thread would wait out its whole
    // stop bound, here far past the deadline below.
    PictureLimits limits;
    limits.stop_wait = 120s;
    auto loader = std::make_unique<PictureLoader>(tex.maker(), ui, limits);
    const std::vector<Picture> local = {carried_photo("ace6.jpg"), carried_photo("alioth.jpg"),
                                        carried_photo("alphaplus.jpg")};
    std::vector<Picture> drawn = local;
    drawn.push_back(Picture{host.url("/p.jpg"), {}});
    ASSERT_TRUE(wait_until(
        [&] {
            auto views = frame(*loader, drawn);
            for (std::size_t i = 0; i < local.size(); ++i)
                if (!views[i]) return false;
            return host.connections() == 1;
        },
        30s));
    ASSERT_EQ(loader->pending(), 1u);
    ASSERT_GT(thread_count(), before + 1) << "the local threads and the web one";

    ui->take_request();  // so that any later request would wake the window
    auto gone = std::async(std::launch::async, [&loader] { loader.reset(); });
    const bool at_once = gone.wait_for(30s) == std::future_status::ready;
    if (!at_once) host.hang_up();  // lets a loader that waits for the request end
    gone.wait();
    ASSERT_TRUE(at_once) << "the loader waited for the request in flight";
    const int woken = wakes->load();
    // The local threads are gone; the web one is still in its request,
    // which the host holds until it hangs up.
    EXPECT_TRUE(wait_until([&] { return thread_count() == before + 1; }, 30s)) << thread_count() - before;
    // Then the request ends, and its thread with it.
    host.hang_up();
    EXPECT_TRUE(wait_until([&] { return thread_count() == before; }, 30s)) << thread_count() - before;
    EXPECT_EQ(wakes->load(), woken) << "a frame asked for after the loader went";
}
