// The builds card: which local folders are listed and which belong to a
// server build, the size and chip texts, and what each action button runs.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_server.h"
#include "fake_phone.h"
#include "frame_harness.h"
#include "gui/jobs/runner.h"
#include "gui/pages/builds_card.h"
#include "gui/pages/local_builds.h"
#include "gui_fixtures.h"
#include "sha256sum.h"
#include "wait.h"

using namespace velmo;
using namespace velmo::gui;
using namespace gui_fixtures;
using test_support::TempDir;
using test_support::wait_until;

namespace {

// 2025-03-09 23:30 UTC.
constexpr std::time_t kMarch9Late = 1741563000;

Build server_build(const std::string& os, const std::string& profile, std::vector<uint64_t> sizes = {1}) {
    Build b;
    b.os = os;
    b.profile = profile;
    b.date = "2025-04-01";
    for (uint64_t s : sizes) b.files.push_back(FileEntry{"boot", "x", s, ""});
    return b;
}

// The job lines the runner wrote, without the "» velmo " in front.
std::vector<std::string> jobs(const ToolApp& app) {
    std::vector<std::string> out;
    std::string log = whole_log(app.log);
    std::size_t at = 0;
    while ((at = log.find("» velmo ", at)) != std::string::npos) {
        std::size_t end = log.find('\n', at);
        at += std::string("» velmo ").size();
        out.push_back(log.substr(at, end - at));
        at = end;
    }
    return out;
}

std::vector<DrawnItem> all_drawn(const harness::FrameHarness& h, const std::string& text) {
    std::vector<DrawnItem> out;
    for (const DrawnItem& d : h.drawn())
        if (d.text == text) out.push_back(d);
    return out;
}

ImVec2 centre(const DrawnItem& d) { return ImVec2((d.min.x + d.max.x) / 2, (d.min.y + d.max.y) / 2); }

// A connected, unlocked phone of the test device with local builds.
struct BuildsPage {
    TempDir dir;
    harness::FrameHarness h;
    std::unique_ptr<ToolApp> app;
    fs::path images, out;

    explicit BuildsPage(BootloaderState bl = BootloaderState::Unlocked) {
        images = fs::path(dir.dir()) / "tab" / "images";
        out = fs::path(dir.dir()) / "tab" / "Tarvik" / "out" / "tab";
        touch(images / "ipados-27.1" / "boot.img", 3000);
        touch(out / "build7" / "a" / "b" / "boot.img", 1000);
        touch(out / "build7" / "c" / "d" / "boot.img", 2000);  // the newer of the two
        app = h.make_app({tablet()}, dir.dir());
        app->services.executable = [exe = recording_child(dir)] { return std::optional<std::string>(exe); };
        connect(*app, adb_phone("tabp", bl));
        h.frames(*app, 3);
    }
    std::string folder(const fs::path& p) const { return p.string(); }
    std::string tail() const { return " --device tab --dir " + dir.dir(); }
    // Clicks the item and waits for the job it started to end.
    void run(const DrawnItem& button) {
        h.click(*app, centre(button));
        ASSERT_TRUE(wait_until_idle(h, *app));
    }
};

}  // namespace

TEST(BuildsCard, LocalRowsAndDownloadedFoldersAgainstProfiles) {
    LocalBuild old_macos{"old", "/d/tab/images/old-macos-26"};
    LocalBuild macos{"macOS 26", "/d/tab/images/macos-26"};
    LocalBuild build7{"build7", "/d/tab/Tarvik/out/tab/build7"};
    std::vector<LocalBuild> local = {old_macos, macos, build7};
    std::vector<std::string> profiles = {"macos-26", "ipados-26"};

    // Containing a profile anywhere in the path hides a folder from the
    // local rows; only a folder named like the profile is its download.
    EXPECT_EQ(local_rows(local, profiles), (std::vector<LocalBuild>{build7}));
    EXPECT_EQ(downloaded_folder(local, "macos-26"), macos);
    EXPECT_EQ(downloaded_folder(local, "ipados-26"), std::nullopt);
    EXPECT_EQ(downloaded_folder(local, "26"), std::nullopt);
    // Without a loaded index every local build is a local row; an empty
    // profile is in every path.
    EXPECT_EQ(local_rows(local, {}), local);
    EXPECT_TRUE(local_rows(local, {"ipados-26", ""}).empty());
    // A profile with several components matches them all from the end.
    std::vector<LocalBuild> nested = {{"x", "/d/images/xa/b"}, {"y", "/d/images/a/b/"}};
    EXPECT_EQ(downloaded_folder(nested, "a/b"), nested[1]);
}

TEST(BuildsCard, SizeAndNameTexts) {
    struct Case {
        std::vector<uint64_t> sizes;
        const char* want;
    } cases[] = {
        {{1'200'000'000, 300'000'000, 49'999'999}, "1.5 GB"},
        {{12'300'000'000}, "12.3 GB"},
        {{1'550'000'000}, "1.6 GB"},
        {{}, "0.0 GB"},
        {{18'000'000'000'000'000'000u, 400'000'000'000'000'000u}, "18400000000.0 GB"},
        // Past 64 bits together: the sum does not wrap around to "0.0 GB".
        {{UINT64_MAX, 1}, "18446744073.7 GB"},
        {{UINT64_MAX, UINT64_MAX, UINT64_MAX}, "55340232221.1 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(size_text(server_build("27", "p", c.sizes).files), c.want);

    Device d = tablet();
    EXPECT_EQ(build_display_name(d, server_build("27", "ipados-27")), "iPadOS 27");
    EXPECT_EQ(build_display_name(d, server_build("28", "ipados-28")), "28");
}

TEST(BuildsCard, ChipFromVersionAndDateOfARealFolder) {
    TempDir dir;
    fs::path f = fs::path(dir.dir()) / "build";
    touch(f / "version.txt", 1000, "1.2.3\n");
    touch(f / "boot.img", kMarch9Late);
    EXPECT_EQ(local_build_chip(f.string()), "v1.2.3 · 2025-03-09");

    // The manifest answers first, then boot/boot.img, then boot.img.
    touch(f / "boot" / "boot.img", kMarch9Late + 86400);
    EXPECT_EQ(local_build_chip(f.string()), "v1.2.3 · 2025-03-10");
    touch(f / "package.manifest.json", kMarch9Late + 2 * 86400);
    EXPECT_EQ(local_build_chip(f.string()), "v1.2.3 · 2025-03-11");
    fs::remove(f / "package.manifest.json");
    fs::remove_all(f / "boot");

    touch(f / "version.txt", 1000, " \n\t");
    EXPECT_EQ(local_build_chip(f.string()), "bản 2025-03-09");
    touch(f / "version.txt", 1000, "\xff\xfe");  // not UTF-8
    EXPECT_EQ(local_build_chip(f.string()), "bản 2025-03-09");
    // Shown on one line; a version of direction marks alone is no version.
    touch(f / "version.txt", 1000, "1.2\n3\t\n");
    EXPECT_EQ(local_build_chip(f.string()), "v1.2 3 · 2025-03-09");
    touch(f / "version.txt", 1000, "\u200e\u202e\n\xcc\x81");
    EXPECT_EQ(local_build_chip(f.string()), "bản 2025-03-09");
    touch(f / "boot.img", -86400 * 400);  // before 1970: day 0
    EXPECT_EQ(local_build_chip(f.string()), "bản 1970-01-01");
    fs::remove(f / "boot.img");
    EXPECT_EQ(local_build_chip(f.string()), "chưa rõ phiên bản");
    touch(f / "version.txt", 1000, "2.0");
    EXPECT_EQ(local_build_chip(f.string()), "v2.0");
    EXPECT_EQ(local_build_chip(dir.path("missing")), "chưa rõ phiên bản");
}

TEST(BuildsCard, FolderFilesAreReadOncePerChangeAScanSees) {
    BuildsPage p;
    ToolApp& app = *p.app;
    auto until = [&](double t) {
        while (p.h.time() < t) p.h.frame(app, 0.05f);
    };
    // The first frame of second 0 rescanned and worked the two rows' chips
    // out; the later frames of that period rescan nothing and read nothing.
    EXPECT_EQ(app.local_facts.worked_out, 2u);
    const std::size_t scans = app.local_facts.scans;
    fs::path ipados = p.images / "ipados-27.1";
    touch(ipados / "version.txt", 1000, "1.2.3\n");
    touch(ipados / "boot.img", kMarch9Late);
    until(2.95);
    EXPECT_FALSE(p.h.shows("v1.2.3 · 2025-03-09"));
    EXPECT_EQ(app.local_facts.scans, scans);
    EXPECT_EQ(app.local_facts.worked_out, 2u);

    // The first frame of second 3 sees the change, once.
    until(3.0);
    p.h.frame(app);
    EXPECT_TRUE(p.h.shows("v1.2.3 · 2025-03-09"));
    EXPECT_EQ(app.local_facts.worked_out, 3u);
    until(5.95);
    EXPECT_EQ(app.local_facts.scans, scans + 1);
    EXPECT_EQ(app.local_facts.worked_out, 3u);

    // A changed version.txt waits for the next period's first frame.
    touch(ipados / "version.txt", 2000, "1.2.4\n");
    until(6.0);
    p.h.frame(app);
    EXPECT_TRUE(p.h.shows("v1.2.4 · 2025-03-09"));
    EXPECT_EQ(app.local_facts.worked_out, 4u);
    until(6.95);
    EXPECT_EQ(app.local_facts.scans, scans + 2);
    EXPECT_EQ(app.local_facts.worked_out, 4u);

    // SingleBoot looks for each row's boot image once; a newer one is
    // booted once a scan (here the end of the job) has seen it.
    app.singleboot = true;
    until(7.2);
    EXPECT_EQ(app.local_facts.worked_out, 6u);
    touch(p.out / "build7" / "e" / "f" / "boot.img", 5000);
    auto boots = all_drawn(p.h, "Khởi động");
    ASSERT_EQ(boots.size(), 2u);
    p.run(boots[1]);
    EXPECT_EQ(jobs(app).back(), "boot --image " + p.folder(p.out / "build7" / "c" / "d" / "boot.img") + p.tail());
    p.h.frame(app);
    p.run(all_drawn(p.h, "Khởi động")[1]);
    EXPECT_EQ(jobs(app).back(), "boot --image " + p.folder(p.out / "build7" / "e" / "f" / "boot.img") + p.tail());
}

TEST(BuildsCard, EachButtonRunsItsCommand) {
    BuildsPage p;
    ToolApp& app = *p.app;
    std::string ipados = p.folder(p.images / "ipados-27.1");
    std::string build7 = p.folder(p.out / "build7");
    ASSERT_EQ(app.local_builds.size(), 2u);

    // Neither mode: install without writing the root partition; each row's
    // button installs its own folder.
    app.multiboot = false;
    p.h.frame(app);
    auto installs = all_drawn(p.h, "Cài");
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_TRUE(installs[0].enabled && installs[1].enabled);
    p.run(installs[1]);
    EXPECT_EQ(jobs(app), (std::vector<std::string>{"install --from " + build7 + " --skip-root" + p.tail()}));
    p.run(installs[0]);
    EXPECT_EQ(jobs(app).back(), "install --from " + ipados + " --skip-root" + p.tail());
    // The child got those arguments, and nothing on its standard input.
    EXPECT_EQ(p.dir.read("child/calls"), "install --from " + build7 + " --skip-root" + p.tail() + "\n" +
                                             "install --from " + ipados + " --skip-root" + p.tail() + "\n");
    EXPECT_EQ(p.dir.read("child/stdin"), "");

    // SingleBoot: boot the newest boot image within three levels.
    app.singleboot = true;
    p.h.frame(app);
    auto boots = all_drawn(p.h, "Khởi động");
    ASSERT_EQ(boots.size(), 2u);
    p.run(boots[1]);
    EXPECT_EQ(jobs(app).back(), "boot --image " + p.folder(p.out / "build7" / "c" / "d" / "boot.img") + p.tail());

    // MultiBoot: nothing runs; the install waits for the typed confirmation.
    app.singleboot = false;
    app.multiboot = true;
    clear_log(app.log);
    p.h.frame(app);
    ASSERT_TRUE(p.h.click_text(app, "Cài"));
    ASSERT_TRUE(app.pending_install);
    EXPECT_EQ(app.pending_install->args, (std::vector<std::string>{"install", "--from", ipados}));
    EXPECT_EQ(app.pending_install->typed, "");
    EXPECT_TRUE(jobs(app).empty());
    app.pending_install.reset();

    // A server build without its folder offers the download; one whose
    // folder is on disk offers the build actions instead.
    store(app.index, IndexSlot{index_state::Loaded{{server_build("macos-27", "macos-27.2"),
                                                    server_build("27", "ipados-27.1", {2'000'000'000})}},
                               "tab"});
    p.h.frame(app);
    EXPECT_TRUE(p.h.shows("macOS 27"));
    EXPECT_TRUE(p.h.shows("2025-04-01 · 2.0 GB"));
    EXPECT_TRUE(p.h.shows("build7"));
    EXPECT_EQ(all_drawn(p.h, "Cài").size(), 2u);  // build7's row and the downloaded ipados one
    EXPECT_EQ(all_drawn(p.h, "Có sẵn trên máy này").size(), 1u);
    ASSERT_TRUE(p.h.click_text(app, "Tải về"));
    ASSERT_TRUE(wait_until_idle(p.h, app));
    EXPECT_EQ(jobs(app).back(), "pull --os macos-27.2" + p.tail());
}

TEST(BuildsCard, ActionsNeedAReadyPhoneAndNoChild) {
    struct Case {
        const char* what;
        WatchState state;
        bool running;
    } cases[] = {
        {"no phone", watch::Waiting{}, false},
        {"locked bootloader", adb_phone("tabp", BootloaderState::Locked), false},
        {"unknown product", adb_phone("other"), false},
        {"a child runs", adb_phone("tabp"), true},
        {"another velmo has the phone", watch::Busy{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildsPage p;
        ToolApp& app = *p.app;
        connect(app, c.state);
        if (c.running) store(app.child, std::optional<ChildRecord>(ChildRecord{}));
        store(app.index, IndexSlot{index_state::Loaded{{server_build("macos-27", "macos-27.2")}}, "tab"});
        for (bool single : {false, true}) {
            app.singleboot = single;
            app.multiboot = !single;
            p.h.frames(app, 2);
            for (const char* text : {"Tải về", single ? "Khởi động" : "Cài"}) {
                auto items = all_drawn(p.h, text);
                ASSERT_FALSE(items.empty()) << text;
                for (const DrawnItem& d : items) EXPECT_FALSE(d.enabled) << text;
                p.h.click(app, centre(items[0]));
            }
        }
        EXPECT_FALSE(app.pending_install);
        EXPECT_TRUE(jobs(app).empty());
    }
}

// Texts of the server's index and of folder names: each row's texts on one
// line, cut before its button.
TEST(BuildsCard, OutsideTextsStayOnOneLineBeforeTheButtons) {
    const std::string long_date(300, '9');
    Build two_lines = server_build("27\nSECOND LINE", "p1");
    two_lines.date = "2025\t" + long_date;
    Build marks = server_build("\u200e\u202e", "p2");
    marks.date = "\xcc\x81" "2025-05-06";

    struct Case {
        const char* what;
        bool server;  // the index's rows, else a local folder's
        std::vector<std::string> shown;
    } cases[] = {
        {"the server's index", true,
         {"27 SECOND LINE", "2025 " + long_date + " · 0.0 GB", "" /* nothing left of the name */,
          "2025-05-06 · 0.0 GB"}},
        {"a folder's name and version.txt", false,
         {"build " + std::string(200, 'L'), "bản 2025-03-09", "Có sẵn trên máy này"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        harness::FrameHarness h;
        auto app = h.make_app({tablet()}, dir.dir());
        connect(*app, adb_phone("tabp"));
        if (c.server) {
            store(app->index, IndexSlot{index_state::Loaded{{two_lines, marks}}, "tab"});
        } else {
            const fs::path hostile =
                fs::path(dir.dir()) / "tab" / "Tarvik" / "out" / "tab" / ("build\n\u200e" + std::string(200, 'L'));
            touch(hostile / "a" / "b" / "boot.img", kMarch9Late);
            touch(hostile / "boot.img", kMarch9Late);
            touch(hostile / "version.txt", 1000, "\u200e\n");  // no version: the chip's date form
            scan_local_builds(*app);
        }
        h.frames(*app, 3);

        float buttons = 1e9f;
        for (const char* b : {"Tải về", "Cài"})
            for (const DrawnItem& d : all_drawn(h, b)) buttons = std::min(buttons, d.min.x);
        ASSERT_LT(buttons, 1e9f);
        for (const std::string& t : c.shown) {
            auto d = h.find(t);
            ASSERT_TRUE(d) << t;
            EXPECT_LE(d->max.x, buttons) << t;
            EXPECT_LT(d->max.y - d->min.y, 30.0f) << t;
        }
        for (const DrawnItem& d : h.drawn()) {
            EXPECT_EQ(d.text.find_first_of("\n\t"), std::string::npos) << d.text;
            EXPECT_EQ(d.text.find("\u200e"), std::string::npos) << d.text;
        }
    }
}

TEST(BuildsCard, WhatTheCardSaysForEachIndexState) {
    TempDir dir;
    harness::FrameHarness h;
    auto app = h.make_app({tablet()}, dir.dir());
    h.frames(*app, 2);
    EXPECT_TRUE(h.shows("Bản dựng"));
    EXPECT_TRUE(h.shows("Chưa cấu hình máy chủ bản dựng."));

    store(app->index, IndexSlot{index_state::Loading{}, "tab"});
    h.frame(*app);
    EXPECT_TRUE(h.shows("Đang tải danh sách…"));
    EXPECT_FALSE(h.shows("Chưa cấu hình máy chủ bản dựng."));

    store(app->index, IndexSlot{index_state::Loaded{}, "tab"});
    h.frame(*app);
    EXPECT_TRUE(h.shows("Máy chủ chưa có bản dựng cho máy này."));

    store(app->index, IndexSlot{index_state::Failed{"Không tải được http://127.0.0.1:9/x: refused"}, "tab"});
    h.frame(*app);
    auto failure = h.find("Không tải được http://127.0.0.1:9/x: refused");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->colour, DANGER);
    EXPECT_TRUE(h.shows("Thử lại"));

    // A local build is listed with its chip, and the no-server text goes.
    touch(fs::path(dir.dir()) / "tab" / "images" / "macos-27.1" / "boot.img", kMarch9Late);
    store(app->index, IndexSlot{index_state::NotLoaded{}, "tab"});
    scan_local_builds(*app);
    h.frame(*app);
    EXPECT_TRUE(h.shows("macOS 27"));
    EXPECT_TRUE(h.shows("bản 2025-03-09"));
    EXPECT_TRUE(h.shows("Có sẵn trên máy này"));
    EXPECT_FALSE(h.shows("Chưa cấu hình máy chủ bản dựng."));
}

TEST(BuildsCard, TheIndexIsFetchedForTheSelectedDeviceAndRetriedOnFailure) {
    test_support::BuildServer server;
    server.write("dl/a/index.toml", "[[build]]\nos = \"27\"\nprofile = \"ipados-27.1\"\ndate = \"2025-01-02\"\nfiles = []\n");
    server.write("dl/b/index.toml", "[[build]]\nos = \"macos-27\"\nprofile = \"macos-27.1\"\ndate = \"2025-02-03\"\nfiles = []\n");
    server.set_faults({{"/dl/a/index.toml", "status:503@1"}});
    TempDir dir;
    harness::FrameHarness h;
    auto app = h.make_app({tablet("a", "ap"), tablet("b", "bp")}, dir.dir());
    app->server = server.url();
    auto frames_until = [&](const std::string& text) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!h.shows(text) && std::chrono::steady_clock::now() < end) h.frame(*app);
        return h.shows(text);
    };

    // The first frame starts the fetch; the failure is shown with "Thử lại".
    h.frame(*app);
    EXPECT_FALSE(std::holds_alternative<index_state::NotLoaded>(copy_of(app->index).state));
    ASSERT_TRUE(frames_until("Thử lại"));
    EXPECT_EQ(h.texts_containing("http status: 503").size(), 1u);
    h.frames(*app, 5);
    // Not fetched again: no fetch started (it would show as loading at once)
    // and none reached the server.
    EXPECT_TRUE(std::holds_alternative<index_state::Failed>(copy_of(app->index).state));
    EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{"/dl/a/index.toml"}));

    ASSERT_TRUE(h.click_text(*app, "Thử lại"));
    ASSERT_TRUE(frames_until("iPadOS 27"));
    EXPECT_TRUE(h.shows("2025-01-02 · 0.0 GB"));
    EXPECT_FALSE(h.shows("Thử lại"));

    // Another device's phone: its own index, fetched once.
    connect(*app, adb_phone("bp"));
    ASSERT_TRUE(frames_until("macOS 27"));
    EXPECT_FALSE(h.shows("iPadOS 27"));
    h.frames(*app, 5);
    EXPECT_TRUE(std::holds_alternative<index_state::Loaded>(copy_of(app->index).state));
    EXPECT_EQ(server.requested_paths(),
              (std::vector<std::string>{"/dl/a/index.toml", "/dl/a/index.toml", "/dl/b/index.toml"}));
}

// --- Folders a pull left unfinished ----------------------------------------------------

TEST(BuildsCard, AnUnfinishedFolderIsNeitherBootedNorInstalledAndHidesNoWholeBuild) {
    BuildsPage p;
    ToolApp& app = *p.app;
    const fs::path newer = p.images / "ipados-27.1", older = p.images / "ipados-27.0";
    const fs::path mark = newer / ".velmo-unfinished";
    touch(mark, 3000, "");
    touch(older / "boot.img", 2000);

    // The unfinished folder is the newest of its system, but the whole one
    // stands for it.
    scan_local_builds(app);
    EXPECT_EQ(app.local_builds, (std::vector<LocalBuild>{{"iPadOS 27", older.string(), false},
                                                         {"build7", p.folder(p.out / "build7"), false}}));
    // Alone, it is listed as what it is.
    fs::remove_all(older);
    scan_local_builds(app);
    EXPECT_EQ(app.local_builds, (std::vector<LocalBuild>{{"iPadOS 27", newer.string(), true},
                                                         {"build7", p.folder(p.out / "build7"), false}}));

    // A local row: it says so, and its button stays disabled in each mode.
    struct Mode {
        bool single, multi;
        const char* button;
    } modes[] = {{false, true, "Cài"}, {false, false, "Cài"}, {true, false, "Khởi động"}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.button);
        app.singleboot = m.single;
        app.multiboot = m.multi;
        p.h.frames(app, 2);
        auto unfinished = p.h.find("Chưa tải xong");
        ASSERT_TRUE(unfinished);
        EXPECT_EQ(unfinished->colour, WARNING);
        EXPECT_EQ(all_drawn(p.h, "Có sẵn trên máy này").size(), 1u);  // build7's
        auto buttons = all_drawn(p.h, m.button);
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_FALSE(buttons[0].enabled);
        EXPECT_TRUE(buttons[1].enabled);
        p.h.click(app, centre(buttons[0]));
        p.h.frames(app, 2);
        EXPECT_FALSE(app.pending_install);
        EXPECT_TRUE(jobs(app).empty());
    }

    // Its server build's row offers the download again.
    app.singleboot = false;
    app.multiboot = true;
    store(app.index, IndexSlot{index_state::Loaded{{server_build("27", "ipados-27.1")}}, "tab"});
    p.h.frames(app, 2);
    EXPECT_TRUE(p.h.shows("2025-04-01 · 0.0 GB · chưa tải xong"));
    EXPECT_FALSE(p.h.shows("Chưa tải xong"));
    EXPECT_EQ(all_drawn(p.h, "Cài").size(), 1u);  // build7's
    auto download = p.h.find("Tải về");
    ASSERT_TRUE(download);
    EXPECT_TRUE(download->enabled);

    // Once whole (its mark gone), the next scan gives it its actions.
    fs::remove(mark);
    scan_local_builds(app);
    p.h.frames(app, 2);
    EXPECT_FALSE(p.h.shows("Tải về"));
    EXPECT_TRUE(p.h.shows("2025-04-01 · 0.0 GB"));
    EXPECT_EQ(all_drawn(p.h, "Cài").size(), 2u);
}

namespace {

// As the window runs a download: our velmo as the child, against the local
// build server, whose root image stops after its first MiB until the test
// lets it go on.
class StoppedPull : public ::testing::Test {
protected:
    static constexpr int kMiB = 1 << 20;
    const std::string kProfile = "ipados-27.1", kRoot = "userdata-root.sparse.img";
    test_support::BuildServer server;
    TempDir dir;
    Environment env;
    harness::FrameHarness h;
    std::unique_ptr<ToolApp> app;
    fs::path folder;

    void SetUp() override {
        // The download would give up on a server silent for the usual minute.
        env.set("VELMO_TEST_HTTP_STALL_SECONDS", "600");
        std::string boot(4096, 'b'), root(4 * kMiB, 'r');
        server.write("dl/sheng/" + kProfile + "/boot.img", boot);
        server.write("dl/sheng/" + kProfile + "/" + kRoot, root);
        auto entry = [](const std::string& kind, const std::string& path, const std::string& content) {
            return "\n[[build.files]]\nkind = \"" + kind + "\"\npath = \"" + path +
                   "\"\nsize = " + std::to_string(content.size()) + "\nsha256 = \"" +
                   test_support::sha256sum_of(content) + "\"\n";
        };
        server.write("dl/sheng/index.toml",
                     "[[build]]\nos = \"27\"\nprofile = \"" + kProfile + "\"\ndate = \"2025-03-09\"\n" +
                         entry("boot", kProfile + "/boot.img", boot) + entry("root", kProfile + "/" + kRoot, root));
        server.set_faults({{"/dl/sheng/" + kProfile + "/" + kRoot, "hold:" + std::to_string(kMiB) + ":go"}});
        dir.write("Engine/config.toml", "server = \"" + server.url() + "\"\n");
        folder = fs::path(dir.path("Engine")) / "sheng" / "images" / kProfile;
        app = h.make_app({}, dir.path("Engine"));
        ASSERT_EQ(app->selected_device().id, "sheng");
        app->services.executable = [] { return std::optional<std::string>(velmo_program()); };
        connect(*app, WatchState{watch::Fastboot{"FAKE0001", "sheng"}});
    }
    void TearDown() override {
        server.write("go", "");
        if (!app) return;
        if (is_running(app->child)) stop_child(app->child, app->log);
        wait_until_idle(h, *app);
    }
    bool frames_until(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < end) h.frame(*app);
        return done();
    }
    std::uintmax_t part_size() const {
        std::error_code ec;
        auto n = fs::file_size(folder / (kRoot + ".part"), ec);
        return ec ? 0 : n;
    }
};

}  // namespace

TEST_F(StoppedPull, TheRowOffersTheDownloadAgainAndNoInstallUntilItIsWhole) {
    ASSERT_TRUE(frames_until([&] { return h.shows("Tải về"); })) << whole_log(app->log);
    ASSERT_TRUE(h.click_text(*app, "Tải về"));
    // "Dừng" while the root image comes in.
    ASSERT_TRUE(wait_until([&] { return part_size() >= static_cast<std::uintmax_t>(kMiB); })) << whole_log(app->log);
    h.frame(*app);
    ASSERT_TRUE(h.click_text(*app, "Dừng"));
    ASSERT_TRUE(wait_until_idle(h, *app));
    h.frames(*app, 2);
    ASSERT_NE(whole_log(app->log).find("✗ Kết thúc lỗi (signal: 15 (SIGTERM))"), std::string::npos)
        << whole_log(app->log);
    // What such a stop leaves: the boot image and its side file, the root's
    // part file, and the unfinished mark.
    EXPECT_TRUE(fs::exists(folder / "boot.img"));
    EXPECT_TRUE(fs::exists(folder / ".boot.img.sha256"));
    EXPECT_TRUE(fs::exists(folder / (kRoot + ".part")));
    EXPECT_TRUE(fs::exists(folder / ".velmo-unfinished"));

    // The row offers the download again and says why, in every mode; no
    // button boots or installs the folder.
    for (bool single : {false, true}) {
        app->singleboot = single;
        app->multiboot = !single;
        h.frames(*app, 2);
        EXPECT_TRUE(h.shows("2025-03-09 · 0.0 GB · chưa tải xong")) << single;
        auto download = h.find("Tải về");
        ASSERT_TRUE(download) << single;
        EXPECT_TRUE(download->enabled);
        EXPECT_FALSE(h.shows("Cài"));
        EXPECT_FALSE(h.shows("Khởi động"));
    }
    // Without the server's index it is a local row whose button does nothing.
    app->singleboot = false;
    app->multiboot = true;
    app->server.clear();
    store(app->index, IndexSlot{index_state::NotLoaded{}, "sheng"});
    h.frames(*app, 2);
    EXPECT_TRUE(h.shows("Chưa tải xong"));
    auto install = h.find("Cài");
    ASSERT_TRUE(install);
    EXPECT_FALSE(install->enabled);
    clear_log(app->log);
    h.click(*app, centre(*install));
    h.frames(*app, 3);
    EXPECT_FALSE(app->pending_install);
    EXPECT_FALSE(is_running(app->child));
    EXPECT_EQ(whole_log(app->log), "");

    // Downloaded again, whole: the row installs.
    app->server = server.url();
    server.write("go", "");
    ASSERT_TRUE(frames_until([&] { return h.shows("Tải về"); }));
    ASSERT_TRUE(h.click_text(*app, "Tải về"));
    ASSERT_TRUE(wait_until_idle(h, *app));
    ASSERT_NE(whole_log(app->log).find("✓ Xong"), std::string::npos) << whole_log(app->log);
    h.frames(*app, 2);
    EXPECT_FALSE(fs::exists(folder / ".velmo-unfinished"));
    EXPECT_FALSE(h.shows("Tải về"));
    EXPECT_TRUE(h.shows("2025-03-09 · 0.0 GB"));
    install = h.find("Cài");
    ASSERT_TRUE(install);
    EXPECT_TRUE(install->enabled);
}
