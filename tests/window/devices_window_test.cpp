// The devices page and the details window in the real window: pictures
// from the program and from the build server, a search that finds nothing,
// the details of the program's own device, and the about line's link.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "build_server.h"
#include "harness.h"
#include "install_masks.h"
#include "window_driver.h"

using namespace window_test;

namespace {

constexpr int kBarMiddle = 16 + 10 + 22;
constexpr int kRowRight = 1280 - 16 - 18;
constexpr int kDevicesTabX = kRowRight - 308 + 154 + 75;
constexpr int kSearchX = kRowRight - 130;  // the search field, on the devices page

// Two devices only the server names, with pictures on the server; the
// program's own device is named too, but not `custom`, so its card stays.
const char* kCatalog = R"json({
  "sheng": {"systems": ["Linux"], "features": ["Không dùng"]},
  "srvone": {"name": "Nothing Phone (1)", "soc": "SM7325", "image": "/catalog/img/srvone.jpg",
             "status": "Sắp có", "systems": ["Android 15"], "features": ["Wi-Fi"]},
  "srvtwo": {"name": "Fairphone 5", "soc": "QCM6490", "image": "/catalog/img/srvtwo.jpg"}
})json";

bool near(Image::Px p, Image::Px q, int tolerance = 3) {
    return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance && std::abs(p.b - q.b) <= tolerance;
}

// The start of the first run of `run` pixels of the colour, row by row,
// inside the rectangle (single pixels of it occur in smoothed edges).
std::optional<std::pair<int, int>> find_colour(const Image& img, Image::Px colour, int x0, int y0, int x1, int y1,
                                               int run = 30) {
    for (int y = y0; y < std::min(y1, img.height); ++y) {
        int length = 0;
        for (int x = x0; x < std::min(x1, img.width); ++x) {
            length = near(img.at(x, y), colour) ? length + 1 : 0;
            if (length == run) return std::make_pair(x - run + 1, y);
        }
    }
    return std::nullopt;
}

// Whether the server was asked for both of the pictures only it names.
bool asked_for_both_server_pictures(const test_support::BuildServer& server) {
    auto paths = server.requested_paths();
    std::set<std::string> got(paths.begin(), paths.end());
    return got.count("/catalog/img/srvone.jpg") && got.count("/catalog/img/srvtwo.jpg");
}

// No picture box of the grid still shows the loading placeholder: a block
// of the separator colour as large as a card's picture (the cards' soft
// shadows hold that colour only in thin lines).
bool pictures_up(const Image& img) {
    if (img.width == 0) return false;
    const Image::Px placeholder{0xE5, 0xE5, 0xEA};
    auto row_run = [&](int x, int y) {
        for (int k = 0; k < 40; ++k)
            if (!near(img.at(x + k, y), placeholder, 1)) return false;
        return true;
    };
    for (int y = 140; y + 50 < std::min(760, img.height); ++y)
        for (int x = 16; x + 40 < std::min(1240, img.width); ++x)
            if (row_run(x, y) && row_run(x, y + 25) && row_run(x, y + 50)) return false;
    return true;
}

// The settled window against its reference (the conditions before each
// call make the picture the intended one).
Comparison reaches_reference(const VelmoWindow& w, const std::string& name) {
    Comparison c = matches_reference(w.settled_screenshot(), name);
    if (!c.same) c.detail += "; " + w.loop_text();
    return c;
}

// The window once it has settled: the devices page and the details window
// hold still; the install page, behind the top bar's tabs, moves only in
// its picture while no phone is connected.
Image settled(const VelmoWindow& w) {
    return w.settled_screenshot(VelmoWindow::Motion::Masked, picture_motion_masks()).value_or(Image{});
}

// Whether a grid cell holds no card: the panel's fill where a card's white
// would be (left part of a cell, a little below the card's top).
bool cell_empty(const Image& img, int column) {
    return img.width > 0 && near(img.at(16 + column * 313 + 150, 200), Image::Px{0xF2, 0xF2, 0xF7}, 1);
}

// The fill of a "Phần cứng" button: the accent tinted by 0.10 over white.
const Image::Px kHardwareFill{241, 237, 255};

struct DevicesWindow : ::testing::Test {
    XServer x;
    e2e::Sandbox box;
    std::string data = box.path("Engine");

    void SetUp() override {
        ASSERT_TRUE(x.ok());
        box.mkdir("Engine");
        box.write("Engine/catalog-cache.json", kCatalog);
    }

    std::unique_ptr<VelmoWindow> start(const std::map<std::string, std::string>& env = {}) {
        auto w = std::make_unique<VelmoWindow>(x, box.exe(), std::vector<std::string>{"--dir", data}, env);
        EXPECT_TRUE(w->wait_shown());
        return w;
    }

    void to_devices(VelmoWindow& w) {
        w.click(kDevicesTabX, kBarMiddle);
        EXPECT_TRUE(wait_for([&] {
            Image img = settled(w);
            return img.width > 0 && near(img.at(kSearchX, kBarMiddle), Image::Px{0xEF, 0xEF, 0xF4});
        }));
    }

    // Clicks the first card's "Phần cứng" and waits for the dimmed backdrop.
    void open_first_details(VelmoWindow& w) {
        auto at = find_colour(settled(w), kHardwareFill, 16, 100, 400, 500);
        ASSERT_TRUE(at);
        w.click(at->first + 20, at->second + 10);
        // The panels' fill under the veil: (242, 242, 247) with (228, 228, 236) at 216/255 over it.
        ASSERT_TRUE(wait_for([&] {
            Image img = settled(w);
            return img.width > 0 && near(img.at(4, 400), Image::Px{230, 230, 238}, 4);
        }));
    }

    void close(VelmoWindow& w) {
        w.request_close();
        auto end = w.wait_exit();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, 0);
        EXPECT_EQ(end->err, "");
    }
};

}  // namespace

TEST_F(DevicesWindow, PageWithPicturesAndASearchThatFindsNothing) {
    test_support::BuildServer server;
    server.write("catalog/catalog.json", kCatalog);
    std::ifstream a(e2e::source_dir() + "/assets/photos/nabu.jpg", std::ios::binary), b(e2e::source_dir() + "/assets/photos/zorn.jpg", std::ios::binary);
    server.write("catalog/img/srvone.jpg", std::string(std::istreambuf_iterator<char>(a), {}));
    server.write("catalog/img/srvtwo.jpg", std::string(std::istreambuf_iterator<char>(b), {}));
    box.write("Engine/config.toml", "server = \"" + server.url() + "\"\n");

    auto w = start();
    to_devices(*w);
    ASSERT_TRUE(wait_for([&] { return pictures_up(settled(*w)); }));
    Comparison top = reaches_reference(*w, "devices-page");
    EXPECT_TRUE(top.same) << top.detail;

    // The two cards only the server names, with its pictures.
    w->click(kSearchX, kBarMiddle);
    w->type("srv");
    ASSERT_TRUE(wait_for([&] { return asked_for_both_server_pictures(server); }));
    ASSERT_TRUE(wait_for([&] {
        Image img = settled(*w);
        return !cell_empty(img, 1) && cell_empty(img, 2) && pictures_up(img);
    }));
    Comparison found = reaches_reference(*w, "devices-search-server");
    EXPECT_TRUE(found.same) << found.detail;

    w->type("x");
    ASSERT_TRUE(wait_for([&] { return cell_empty(settled(*w), 0); }));
    Comparison none = reaches_reference(*w, "devices-search-none");
    EXPECT_TRUE(none.same) << none.detail;
    close(*w);
}

// Closed while the server holds back the pictures it was asked for: the
// window goes at once all the same, and ends cleanly.
TEST_F(DevicesWindow, ClosesAtOnceWhileItsPictureRequestsAreHeld) {
    test_support::BuildServer server;
    server.write("catalog/catalog.json", kCatalog);
    server.write("catalog/img/srvone.jpg", std::string(4096, 'x'));
    server.write("catalog/img/srvtwo.jpg", std::string(4096, 'x'));
    // The headers, then nothing (the file it waits for never comes).
    server.set_faults({{"/catalog/img/*", "hold:0:never"}});
    box.write("Engine/config.toml", "server = \"" + server.url() + "\"\n");
    // A request waits on a silent server for an hour: a close that waited
    // for one would not end within close's wait, however loaded the machine.
    auto w = start({{"VELMO_TEST_HTTP_STALL_SECONDS", "3600"}});
    w->click(kDevicesTabX, kBarMiddle);
    ASSERT_TRUE(wait_for([&] { return near(w->screenshot().at(kSearchX, kBarMiddle), Image::Px{0xEF, 0xEF, 0xF4}); }));
    w->click(kSearchX, kBarMiddle);
    w->type("srv");
    ASSERT_TRUE(wait_for([&] { return asked_for_both_server_pictures(server); }));
    // The window itself counts them as still on their way.
    ASSERT_TRUE(wait_for([&] {
        auto loop = w->loop();
        return loop && loop->shown && loop->pictures > 0;
    })) << w->loop_text();

    close(*w);
}

TEST_F(DevicesWindow, DetailsOfTheOwnDeviceWithAndWithoutAServer) {
    // The server knows nothing of the device: the window shows what the
    // program carries, the same as with no server at all.
    test_support::BuildServer server;
    server.write("catalog/catalog.json", kCatalog);
    for (bool with_server : {true, false}) {
        SCOPED_TRACE(with_server ? "with a server" : "without one");
        if (with_server)
            box.write("Engine/config.toml", "server = \"" + server.url() + "\"\n");
        else
            std::filesystem::remove(box.path("Engine/config.toml"));
        server.clear_log();
        auto w = start();
        to_devices(*w);
        open_first_details(*w);
        Comparison c = reaches_reference(*w, "details-sheng");
        EXPECT_TRUE(c.same) << c.detail;

        // Escape closes it; the page is as it was.
        w->key_down("Escape");
        // (Read off any frame: a key held down may repeat, and the window
        // draws for each repeat.)
        bool closed = wait_for([&] { return near(w->screenshot().at(4, 400), Image::Px{0xF2, 0xF2, 0xF7}, 1); });
        w->key_up("Escape");
        ASSERT_TRUE(closed);
        close(*w);
        if (!with_server) {
            EXPECT_EQ(server.requested_paths(), std::vector<std::string>{});
        }
    }
}

TEST_F(DevicesWindow, AboutLinkStartsTheSystemsOpener) {
    // A stand-in for the system's opener, first on the search path.
    box.mkdir("bin");
    std::string got = box.path("opened.txt");
    box.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + got + ".tmp' && mv '" + got + ".tmp' '" + got + "'\n");
    ::chmod(box.path("bin/xdg-open").c_str(), 0755);
    auto w = start({{"PATH", box.path("bin") + ":" + std::getenv("PATH")}});
    // The link is the accent-coloured text at the left of the about line.
    Image img = settled(*w);
    ASSERT_GT(img.width, 0) << w->loop_text();
    std::optional<std::pair<int, int>> link;
    for (int y = img.height - 30; y < img.height && !link; ++y)
        for (int x = 34; x < 400 && !link; ++x) {
            Image::Px p = img.at(x, y);
            if (p.b > 200 && p.r < 170 && p.g < 130) link = std::make_pair(x, y);
        }
    ASSERT_TRUE(link);
    w->click(link->first + 3, link->second);
    ASSERT_TRUE(wait_for([&] { return box.exists("opened.txt"); }));
    EXPECT_EQ(box.read("opened.txt"), "https://example.org/velmo/xnu\n");
    close(*w);
}

TEST_F(DevicesWindow, ServerInformationOnTheCardAndInTheDetails) {
    test_support::BuildServer server;
    server.write("catalog/catalog.json", kCatalog);
    server.write("dl/sheng/info.toml",
                 "status = \"Thử nghiệm công khai\"\n"
                 "features = [\"Màn hình\", \"Wi-Fi\"]\n"
                 "issues = [\"Loa ngoài\"]\n\n"
                 "[[versions]]\nversion = \"0.4\"\ndate = \"2026-12-10\"\n"
                 "changes = [\"Bản thử công khai đầu tiên\"]\n");
    box.write("Engine/config.toml", "server = \"" + server.url() + "\"\n");
    auto w = start();
    to_devices(*w);
    // The page asks for the device's information itself; the card then
    // shows the server's status in the colour it had, and its newest version.
    ASSERT_TRUE(wait_for([&] {
        auto paths = server.requested_paths();
        return std::find(paths.begin(), paths.end(), "/dl/sheng/info.toml") != paths.end();
    }));
    // The longer status makes the first card's status chip reach further.
    ASSERT_TRUE(wait_for([&] {
        Image img = settled(*w);
        return pictures_up(img) && near(img.at(250, 206), Image::Px{255, 240, 219}, 8);
    }));
    Comparison card = reaches_reference(*w, "devices-server-info");
    EXPECT_TRUE(card.same) << card.detail;

    open_first_details(*w);
    Comparison details = reaches_reference(*w, "details-sheng-server");
    EXPECT_TRUE(details.same) << details.detail;
    close(*w);
    // One fetch of the information for the page and the window together.
    auto paths = server.requested_paths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/dl/sheng/info.toml"), 1);
}
