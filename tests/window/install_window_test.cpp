// The install page in the real window, with the fake phone and the local
// build server: the picture that moves while no phone is connected; a
// phone found, its build listed, downloaded with the bar following, and
// installed after "XOA"; cancelling sends nothing; MultiBoot off skips the
// root; a locked phone gets no action; a phone swapped for another of the
// same model closes the dialog.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_server.h"
#include "harness.h"
#include "install_masks.h"
#include "sha256sum.h"
#include "window_driver.h"

using namespace window_test;

namespace {

constexpr Image::Px kAccent{0x7C, 0x4D, 0xFF};
constexpr Image::Px kDanger{0xFF, 0x3B, 0x30};
// Disabled buttons are drawn at half strength: the primary one over a row's
// fill, the erase one over the dialog's white.
constexpr Image::Px kAccentDisabled{183, 159, 251};
constexpr Image::Px kDangerDisabled{255, 157, 151};
// Where things sit in a 1280 x 800 window.
constexpr Mask kBuildsCard{524, 96, 434, 236};
constexpr Mask kDialogArea{330, 180, 620, 440};
constexpr int kMultiBootSwitchX = 1013, kMultiBootSwitchY = 154;
// The log card's spinner, beside its title, while a job runs.
constexpr Mask kLogSpinner{598, 366, 34, 34};
// What moves on the page by itself: the picture while no phone is
// connected, the spinner while a job runs.
std::vector<Mask> moving() {
    std::vector<Mask> m = picture_motion_masks();
    m.push_back(kLogSpinner);
    return m;
}
// The steps card under the picture, and its progress bar's full width.
constexpr Mask kStepsCard{16, 450, 492, 300};
constexpr double kBarLeft = 34, kBarWidth = 448.8;

const std::string kProfile = "ipados-27.1";
const std::string kRootName = "userdata-root.sparse.img";
// The download reads a MiB at a time and prints its percentage after each
// read; the server holds back the rest after the third MiB, so the bar
// stands at 30 % until the test has seen it there.
constexpr int kMiB = 1 << 20;
constexpr int kRootSize = 10 * kMiB;
constexpr int kHeldAt = 3 * kMiB;

// The bounding box of the pixels of one colour inside a region.
struct Blob {
    int x0, y0, x1, y1, count;
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
    int width() const { return x1 - x0 + 1; }
};

std::optional<Blob> find_colour(const Image& img, Image::Px c, Mask r, int min_count = 60) {
    Blob b{r.x + r.w, r.y + r.h, -1, -1, 0};
    for (int y = r.y; y < r.y + r.h && y < img.height; ++y) {
        for (int x = r.x; x < r.x + r.w && x < img.width; ++x) {
            Image::Px p = img.at(x, y);
            if (std::abs(p.r - c.r) > 6 || std::abs(p.g - c.g) > 6 || std::abs(p.b - c.b) > 6) continue;
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
            ++b.count;
        }
    }
    if (b.count < min_count) return std::nullopt;
    return b;
}

// `more`: further fields of the phone, each followed by a comma.
std::string phone_json(const std::string& locked, const std::string& more = "") {
    return R"({"phones": [{"serial": "FAKE0001", "mode": "device", "product": "sheng",
        "brand": "Xiaomi", "model": "Pad 6S Pro", "android": "14", )" +
           more + R"("flash_locked": ")" + locked + R"(", "unlocked": "yes", "bootloader_prefix": true,
        "partitions": {"ipados": 8589934592, "tarvik": 4294967296, "userdata": 68719476736}}]})";
}

// Whether the fake phone's state lists a write in progress.
bool phone_writing(const std::string& state) {
    std::size_t at = state.find("\"writing\"");
    if (at == std::string::npos) return false;
    std::size_t open = state.find('[', at);
    std::size_t first = open == std::string::npos ? open : state.find_first_not_of(" \n\t", open + 1);
    return first != std::string::npos && state[first] >= '0' && state[first] <= '9';
}

class InstallWindowTest : public ::testing::Test {
protected:
    XServer x;
    e2e::Sandbox box;
    test_support::BuildServer server;
    std::optional<VelmoWindow> window;

    InstallWindowTest() {
        box.use_fake_phone();
        box.env["VELMO_TEST_NO_WAIT"] = "1";
    }

    // The window runs in the sandbox with its data folder named relatively:
    // the log's lines that name it (the job line, the download's last) read
    // the same wherever the sandbox is, however long TMPDIR's path.
    static constexpr const char* kData = "Engine";
    std::string build_folder() const { return std::string(kData) + "/sheng/images/" + kProfile; }

    // The server lists one build of the phone's device.
    void publish() {
        std::string boot(4096, 'b'), root(kRootSize, 'r');
        server.write("dl/sheng/" + kProfile + "/boot.img", boot);
        server.write("dl/sheng/" + kProfile + "/" + kRootName, root);
        auto entry = [](const std::string& kind, const std::string& path, const std::string& content) {
            return "\n[[build.files]]\nkind = \"" + kind + "\"\npath = \"" + path + "\"\nsize = " +
                   std::to_string(content.size()) + "\nsha256 = \"" + test_support::sha256sum_of(content) + "\"\n";
        };
        server.write("dl/sheng/index.toml", "[[build]]\nos = \"27\"\nprofile = \"" + kProfile +
                                                "\"\ndate = \"2025-03-09\"\n" + entry("boot", kProfile + "/boot.img", boot) +
                                                entry("root", kProfile + "/" + kRootName, root));
        box.write("Engine/config.toml", "server = \"" + server.url() + "\"\n");
    }

    // A build already on disk, without a server, its boot image dated
    // 2025-03-09 (the row's chip shows the date).
    void local_build() const {
        box.write("Engine/sheng/images/" + kProfile + "/boot.img", std::string(4096, 'b'));
        box.write("Engine/sheng/images/" + kProfile + "/" + kRootName, std::string(8192, 'r'));
        struct timespec t[2] = {{1741563000, 0}, {1741563000, 0}};
        ::utimensat(AT_FDCWD, box.path(build_folder() + "/boot.img").c_str(), t, 0);
    }

    void open(const std::string& locked = "0") {
        box.write("phone.json", phone_json(locked));
        open_window();
    }
    // Another window over the same phone and data folder.
    void open_window() {
        window.emplace(x, box.exe(), std::vector<std::string>{"--dir", kData}, box.env, box.dir());
        ASSERT_TRUE(window->wait_shown());
    }

    // The page once it has settled (an empty picture when it does not):
    // where buttons are is read off it, never off a frame on the way there.
    Image settled() const {
        return window->settled_screenshot(VelmoWindow::Motion::Masked, moving()).value_or(Image{});
    }
    // The primary button of the builds card once it is enabled.
    std::optional<Blob> action() const { return find_colour(settled(), kAccent, kBuildsCard); }
    std::optional<Blob> wait_action(const std::function<bool(const Blob&)>& ok = [](const Blob&) { return true; }) {
        std::optional<Blob> b;
        wait_for([&] { return (b = action()) && ok(*b); });
        return b && ok(*b) ? b : std::nullopt;
    }
    std::optional<Blob> confirm_button(Image::Px colour = kDanger) const {
        return find_colour(settled(), colour, kDialogArea);
    }
    // Clicks "Cài" and waits for the dialog, whose confirm button starts disabled.
    void open_dialog(const Blob& install) {
        window->click(install.cx(), install.cy());
        ASSERT_TRUE(wait_for([&] { return confirm_button(kDangerDisabled).has_value(); })) << "no dialog";
    }
    // The dialog for the local build, with "XOA" typed: the build's "Cài"
    // and the enabled confirm button, or none when a step failed (the
    // step's failure is recorded).
    struct TypedDialog {
        Blob install, confirm;
    };
    std::optional<TypedDialog> local_dialog_with_the_word() {
        local_build();
        open();
        auto install = wait_action();
        if (!install) {
            ADD_FAILURE() << "no build action";
            return std::nullopt;
        }
        open_dialog(*install);
        window->type("XOA");
        std::optional<Blob> confirm;
        if (!wait_for([&] { return (confirm = confirm_button()).has_value(); })) {
            ADD_FAILURE() << "confirm never enabled";
            return std::nullopt;
        }
        return TypedDialog{*install, *confirm};
    }
    // Whether the job's bar stands at `fraction` in this picture.
    static bool bar_at(const Image& img, double fraction) {
        auto bar = find_colour(img, kAccent, kStepsCard, 10);
        return bar && std::abs(bar->x1 - (kBarLeft + fraction * kBarWidth)) <= 3 && bar->x0 <= kBarLeft + 2;
    }

    std::vector<std::string> writes_and_boots() const {
        std::vector<std::string> out;
        for (const auto& c : box.phone_calls())
            if (c.rfind("fastboot ", 0) == 0 &&
                (c.find(" flash ") != std::string::npos || c.find(" boot ") != std::string::npos))
                out.push_back(c);
        return out;
    }
    bool phone_called(const std::string& prefix) const {
        auto calls = box.phone_calls();
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }

    void close_cleanly() {
        window->request_close();
        auto end = window->wait_exit();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, 0);
        EXPECT_EQ(end->err, "");
    }
};

}  // namespace

TEST(InstallWindow, WaitingForAPhoneTheCableDotsMove) {
    XServer x(false);
    ASSERT_TRUE(x.ok());
    e2e::Sandbox box;
    box.use_fake_phone();
    box.write("phone.json", "{\"phones\": []}\n");
    VelmoWindow w(x, box.exe(), {"--dir", box.path("Engine")}, box.env);
    ASSERT_TRUE(w.wait_shown());

    // Everything but the picture holds still.
    auto still = w.settled_screenshot(VelmoWindow::Motion::Masked, picture_motion_masks());
    ASSERT_TRUE(still) << w.loop_text();
    Comparison c = matches_reference(still, "install-waiting", picture_motion_masks());
    EXPECT_TRUE(c.same) << c.detail;
    // The page keeps drawing on its own: the dots move with no input.
    ASSERT_TRUE(wait_for([&] { return !compare(w.screenshot(), *still, {}, 0, 0).same; }));

    // The frames that move the dots repaint only around them: a window that
    // comes over the page and goes again must not leave its mark.
    ASSERT_TRUE(w.cover_for_a_while(0, 0, 700, 460));
    // The window hears that it was uncovered a little later, on its own time.
    auto covered_pixels = [](const Image& shot) {
        long n = 0;
        for (int y = 0; y < 460 && y < shot.height; ++y)
            for (int x = 0; x < 700 && x < shot.width; ++x) n += shot.at(x, y) == Image::Px{255, 0, 255};
        return n;
    };
    ASSERT_TRUE(wait_for([&] { return covered_pixels(w.screenshot()) == 0; })) << "what was covered was not painted again";
    auto uncovered = w.settled_screenshot(VelmoWindow::Motion::Masked, picture_motion_masks());
    ASSERT_TRUE(uncovered) << w.loop_text();
    Comparison again = matches_reference(uncovered, "install-waiting", picture_motion_masks());
    EXPECT_TRUE(again.same) << again.detail;

    w.request_close();
    auto end = w.wait_exit();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 0);
    EXPECT_EQ(end->err, "");
}

TEST_F(InstallWindowTest, DownloadThenInstallAfterTheTypedWord) {
    ASSERT_TRUE(x.ok());
    publish();
    // The root image stops at 30 percent until the test lets it go on (the
    // download would give up on a server silent for the usual minute).
    server.set_faults({{"/dl/sheng/" + kProfile + "/" + kRootName, "hold:" + std::to_string(kHeldAt) + ":go"}});
    box.env["VELMO_TEST_HTTP_STALL_SECONDS"] = "600";
    open();

    // Found, identified and its build listed with "Tải về".
    auto download = wait_action();
    ASSERT_TRUE(download) << "no enabled download button";
    Comparison connected = matches_reference(window->settled_screenshot(), "install-connected");
    EXPECT_TRUE(connected.same) << connected.detail << "; " << window->loop_text();
    // A window at rest has its icon.
    EXPECT_TRUE(window->icon().has_value());

    window->click(download->cx(), download->cy());
    // The bar holds at the held percentage (a bar sweeping without one
    // never settles there).
    const std::vector<Mask> job_masks = {kLogSpinner};
    std::optional<Image> held;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!bar_at(window->screenshot(), 0.3)) return false;
            held = window->settled_screenshot(VelmoWindow::Motion::Masked, job_masks);
            return held && bar_at(*held, 0.3);
        },
        60s))
        << "the bar never held at 30 %; " << window->loop_text();
    Comparison downloading = matches_reference(held, "install-download", job_masks);
    EXPECT_TRUE(downloading.same) << downloading.detail;
    server.write("go", "");

    // Downloaded: the same row now offers "Cài", narrower than "Tải về".
    auto install = wait_action([&](const Blob& b) { return b.width() < download->width() - 8; });
    ASSERT_TRUE(install) << "the row did not turn into the build actions";
    EXPECT_TRUE(box.exists("Engine/sheng/images/" + kProfile + "/" + kRootName));
    EXPECT_TRUE(writes_and_boots().empty());

    // MultiBoot (on from the start): the dialog, and "XOA" enables the install.
    open_dialog(*install);
    window->type("XOA");
    std::optional<Blob> confirm;
    ASSERT_TRUE(wait_for([&] { return (confirm = confirm_button()).has_value(); })) << "confirm never enabled";
    Comparison dialog = matches_reference(window->settled_screenshot(), "install-dialog-xoa");
    EXPECT_TRUE(dialog.same) << dialog.detail << "; " << window->loop_text();
    EXPECT_TRUE(writes_and_boots().empty());

    window->click(confirm->cx(), confirm->cy());
    ASSERT_TRUE(wait_for([&] { return phone_called("fastboot -s FAKE0001 boot "); }, 120s)) << "nothing was booted";
    // The partition the dialog named is written, then the build is booted.
    EXPECT_EQ(writes_and_boots(),
              (std::vector<std::string>{"fastboot -s FAKE0001 -S 256M flash ipados " + build_folder() + "/" + kRootName,
                                        "fastboot -s FAKE0001 boot " + build_folder() + "/boot.img"}));
    close_cleanly();
}

TEST_F(InstallWindowTest, CancelSendsNothingAndWithoutMultiBootTheRootIsSkipped) {
    ASSERT_TRUE(x.ok());
    auto dialog = local_dialog_with_the_word();
    ASSERT_TRUE(dialog);
    const Blob& install = dialog->install;
    // "Huỷ" sits just left of the confirm button.
    window->click(dialog->confirm.x0 - 10 - 20, dialog->confirm.cy());
    ASSERT_TRUE(wait_for([&] { return !confirm_button() && !confirm_button(kDangerDisabled); })) << "the dialog stayed";
    // No install ran: the phone was not even asked to restart.
    EXPECT_FALSE(phone_called("adb -s FAKE0001 reboot"));

    // MultiBoot off: "Cài" installs at once, without writing the root.
    window->click(kMultiBootSwitchX, kMultiBootSwitchY);
    // Off: the grey track shows where the knob stood.
    ASSERT_TRUE(wait_for([&] {
        Image page = settled();
        return page.width > 0 && page.at(kMultiBootSwitchX + 13, kMultiBootSwitchY) == (Image::Px{0xE5, 0xE5, 0xEA});
    }));
    EXPECT_TRUE(writes_and_boots().empty());
    window->click(install.cx(), install.cy());
    ASSERT_TRUE(wait_for([&] { return phone_called("fastboot -s FAKE0001 boot "); }, 120s));
    EXPECT_EQ(writes_and_boots(),
              (std::vector<std::string>{"fastboot -s FAKE0001 boot " + build_folder() + "/boot.img"}));
    close_cleanly();
}

TEST_F(InstallWindowTest, ALockedPhoneGetsNoAction) {
    ASSERT_TRUE(x.ok());
    local_build();
    open("1");
    // Identified (its card says so) but the build's button stays disabled.
    ASSERT_TRUE(wait_for([&] { return phone_called("adb -s FAKE0001 shell getprop ro.build.version.release"); }));
    auto shot = window->settled_screenshot();
    ASSERT_TRUE(shot) << window->loop_text();
    const Image& page = *shot;
    EXPECT_FALSE(find_colour(page, kAccent, kBuildsCard));
    auto disabled = find_colour(page, kAccentDisabled, kBuildsCard);
    ASSERT_TRUE(disabled) << "no disabled install button";
    Comparison locked = matches_reference(page, "install-locked");
    EXPECT_TRUE(locked.same) << locked.detail;
    // Clicks on it do nothing.
    window->click(disabled->cx(), disabled->cy());
    window->click(disabled->cx(), disabled->cy());
    auto after = window->settled_screenshot();
    ASSERT_TRUE(after) << window->loop_text();
    Comparison unchanged = compare(*after, page);
    EXPECT_TRUE(unchanged.same) << unchanged.detail;
    EXPECT_TRUE(writes_and_boots().empty());
    EXPECT_FALSE(phone_called("adb -s FAKE0001 reboot"));
    close_cleanly();
}

TEST_F(InstallWindowTest, AnotherPhoneOfTheSameModelClosesTheDialog) {
    ASSERT_TRUE(x.ok());
    auto dialog = local_dialog_with_the_word();
    ASSERT_TRUE(dialog);
    const Blob* confirm = &dialog->confirm;

    // The phone is swapped for another of the same model: only its serial differs.
    std::string other = phone_json("0");
    other.replace(other.find("FAKE0001"), 8, "FAKE0002");
    box.write("phone.json", other);
    ASSERT_TRUE(wait_for([&] { return phone_called("adb -s FAKE0002 shell getprop ro.build.version.release"); }));
    ASSERT_TRUE(wait_for([&] { return !confirm_button() && !confirm_button(kDangerDisabled); })) << "the dialog stayed";
    // Where "Xoá và cài" was, a click writes nothing to either phone.
    window->click(confirm->cx(), confirm->cy());
    ASSERT_TRUE(window->settled_screenshot(VelmoWindow::Motion::Masked, moving())) << window->loop_text();
    EXPECT_FALSE(phone_called("adb -s FAKE0001 reboot"));
    EXPECT_FALSE(phone_called("adb -s FAKE0002 reboot"));
    EXPECT_TRUE(writes_and_boots().empty());
    close_cleanly();
}

// A window closed during an install leaves its job running; a window opened
// meanwhile leaves the phone to that job: it asks the phone nothing, says
// that another velmo is using it, and starts no job of its own until the
// phone is free.
TEST_F(InstallWindowTest, AWindowOpenedDuringAnotherWindowsInstallLeavesThePhoneToIt) {
    ASSERT_TRUE(x.ok());
    local_build();
    // The root's write holds until "release" exists; the booted build comes
    // back as an Android phone.
    box.write("phone.json", phone_json("0", R"("flash_hold": "release", "after_boot": "device", )"));
    struct Release {
        const e2e::Sandbox& box;
        ~Release() { box.write("release", ""); }
    } release{box};
    open_window();
    auto install = wait_action();
    ASSERT_TRUE(install) << "no build action";
    open_dialog(*install);
    window->type("XOA");
    std::optional<Blob> confirm;
    ASSERT_TRUE(wait_for([&] { return (confirm = confirm_button()).has_value(); })) << "confirm never enabled";
    window->click(confirm->cx(), confirm->cy());
    ASSERT_TRUE(wait_for([&] { return phone_writing(box.read("phone.json")); }, 120s)) << "nothing is written";
    close_cleanly();
    const std::size_t calls = box.phone_calls().size();

    open_window();
    // The first look at the phone finds it taken: the steps go, and the
    // page says so.
    // The page is shorter without them, and its picture lower, a frame
    // after the text (the column is centred on the last frame's height):
    // where the picture moves is read off the page once two looks agree.
    constexpr Mask kFirstStep{24, 548, 40, 30};
    auto same_place = [](const std::vector<Mask>& a, const std::vector<Mask>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Mask& p, const Mask& q) {
                   return p.x == q.x && p.y == q.y && p.w == q.w && p.h == q.h;
               });
    };
    std::vector<Mask> masks;
    std::optional<Image> busy;
    Image now;
    bool found = wait_for([&] {
        now = window->screenshot();
        if (find_colour(now, kAccent, kFirstStep, 30)) return false;
        std::vector<Mask> here = picture_motion_masks_in(now);
        if (!same_place(here, masks)) {
            masks = here;
            return false;
        }
        busy = window->settled_screenshot(VelmoWindow::Motion::Masked, masks, 20s);
        return busy && same_place(picture_motion_masks_in(*busy), masks);
    });
    if (!found) now.save_png(shots_dir() + "/install-busy-last.png");
    ASSERT_TRUE(found) << window->loop_text();
    ASSERT_EQ(masks.size(), 2u);
    Comparison look = matches_reference(busy, "install-busy", masks);
    EXPECT_TRUE(look.same) << look.detail;
    // Nothing to start a job with, and no call of this window on the phone.
    EXPECT_FALSE(find_colour(*busy, kAccent, kBuildsCard));
    auto disabled = find_colour(*busy, kAccentDisabled, kBuildsCard);
    ASSERT_TRUE(disabled) << "no disabled install button";
    window->click(disabled->cx(), disabled->cy());
    auto after = window->settled_screenshot(VelmoWindow::Motion::Masked, masks);
    ASSERT_TRUE(after) << window->loop_text();
    EXPECT_FALSE(find_colour(*after, kDangerDisabled, kDialogArea)) << "a dialog opened";
    EXPECT_EQ(box.phone_calls().size(), calls);
    EXPECT_TRUE(phone_writing(box.read("phone.json")));

    // The other job ends: the page comes back with the phone as it now is.
    box.write("release", "");
    auto again = wait_action();
    ASSERT_TRUE(again) << "the page did not come back; " << window->loop_text();
    // One write and one boot, both the first window's job's.
    EXPECT_EQ(writes_and_boots(),
              (std::vector<std::string>{"fastboot -s FAKE0001 -S 256M flash ipados " + build_folder() + "/" + kRootName,
                                        "fastboot -s FAKE0001 boot " + build_folder() + "/boot.img"}));
    close_cleanly();
}
