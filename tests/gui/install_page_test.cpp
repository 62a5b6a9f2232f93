// The install page as a whole: the connection steps, the connected
// phone's card, following the connected device, the running job, the
// periodic rescan, the left column in the smallest window, and windows too
// small for the layout.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "frame_harness.h"
#include "gui/pages/install_page.h"
#include "gui/toolkit/widgets.h"
#include "gui_fixtures.h"

using namespace velmo;
using namespace velmo::gui;
using namespace gui_fixtures;
using test_support::TempDir;

namespace {

// The grey of steps not reached yet. The illustration tests expect the same value for the waiting
// cable.
constexpr Rgba kGrey = rgb(0xC7, 0xC7, 0xCC);

// Counts items of the last frame whose text matches exactly, not as a substring.
int count(const harness::FrameHarness& h, const std::string& text) {
    return static_cast<int>(
        std::count_if(h.drawn().begin(), h.drawn().end(), [&](const DrawnItem& d) { return d.text == text; }));
}

// A missing text fails the test, non-fatally, with the text named. TRANSPARENT is returned so the
// caller's comparison fails too, instead of reading an empty optional.
Rgba colour_of(const harness::FrameHarness& h, const std::string& text) {
    auto d = h.find(text);
    EXPECT_TRUE(d) << text;
    return d ? d->colour : TRANSPARENT;
}

// The left column's area (a child window of the page).
ImGuiWindow* left_area() {
    // ImGui names a child window after its parent with a "/" between, so the first window whose
    // name contains "/##left" is the left column.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find("/##left") != std::string::npos) return w;
    return nullptr;
}

}  // namespace

TEST(InstallPage, TheLeftColumnFitsTheSmallestWindow) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void(ToolApp&)> state;
    };
    // Each case puts the app in one state the left column can show. In "job", an empty ChildRecord
    // stands as the running job, and the log carries a command line and a progress line.
    const Case cases[] = {
        {"waiting", [](ToolApp& app) { connect(app, watch::Waiting{}); }},
        {"connected", [](ToolApp& app) { connect(app, adb_phone("tabp")); }},
        {"locked", [](ToolApp& app) { connect(app, adb_phone("tabp", BootloaderState::Locked)); }},
        {"job",
         [](ToolApp& app) {
             connect(app, adb_phone("tabp"));
             store(app.child, std::optional<ChildRecord>(ChildRecord{}));
             store(app.log, LogText::of("» velmo pull --os x --device tab --dir /e\n 3%\n"));
         }},
        {"another velmo has the phone", [](ToolApp& app) { connect(app, watch::Busy{}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 1000 × 640 is the smallest window this test covers.
        harness::FrameHarness h(ImVec2(1000, 640));
        auto app = h.make_app({tablet()}, dir.dir());
        c.state(*app);
        // Several frames, so sizes that ImGui and the page measure in one frame are in effect by
        // the last.
        h.frames(*app, 4);
        ImGuiWindow* left = left_area();
        ASSERT_TRUE(left);
        // No scroll bar: everything of the column is inside its card.
        EXPECT_EQ(left->ScrollMax.y, 0.0f);
        EXPECT_FALSE(left->ScrollbarY);
        // The picture is drawn to the column's width, not cut at its edge:
        // nothing drawn in the column passes its card's inner edge, a card
        // margin inside the column's own.
        const float column_right = left->Pos.x + left->Size.x - left->WindowPadding.x;
        // For example, a column at x 20, 400 wide, with padding 8 gives column_right 412.
        // inner_right is that minus the card's right margin.
        const float inner_right = column_right - card_frame().right;
        // The content width plus padding, from the column's left edge, must end within half a
        // point of the padded right edge.
        EXPECT_LE(left->ContentSize.x + left->WindowPadding.x + left->Pos.x, column_right + 0.5f);
        for (const DrawnItem& d : h.drawn()) {
            // Only items that start left of the column's right edge belong to it; the right
            // column's items are skipped.
            if (d.min.x < column_right) {
                EXPECT_LE(d.max.x, inner_right + 0.5f) << d.text;
            }
        }
    }
}

TEST(InstallPage, ConnectionStepsFollowTheWatchState) {
    TempDir dir;
    harness::FrameHarness h;
    auto app = h.make_app({tablet()}, dir.dir());

    h.frames(*app, 2);
    EXPECT_TRUE(h.shows("Đang chờ kết nối"));
    EXPECT_TRUE(h.shows("Cắm thiết bị vào máy tính bằng cáp USB."));
    // While waiting, step 1's number takes the status colour ACCENT and its title the primary text
    // colour. Step 2's title is secondary and its number grey.
    EXPECT_EQ(colour_of(h, "1"), ACCENT);  // the current step in the status colour
    EXPECT_EQ(colour_of(h, "Cắm cáp USB vào thiết bị"), TEXT_PRIMARY);
    EXPECT_EQ(colour_of(h, "Bật Gỡ lỗi USB"), TEXT_SECONDARY);
    EXPECT_EQ(colour_of(h, "2"), kGrey);
    EXPECT_TRUE(h.shows("Tùy chọn nhà phát triển › Gỡ lỗi USB"));
    // No step is done yet, so no tick is drawn.
    EXPECT_EQ(count(h, "✓"), 0);

    // With no tools, the status shows the error text as given, and step 1's number turns DANGER.
    connect(*app, watch::NoTools{"không chạy được adb: No such file or directory (os error 2)"});
    h.frame(*app);
    EXPECT_TRUE(h.shows("Chưa có adb/fastboot"));
    EXPECT_TRUE(h.shows("không chạy được adb: No such file or directory (os error 2)"));
    EXPECT_EQ(colour_of(h, "1"), DANGER);

    // Unauthorized ticks steps 1 and 2, so their numbers and step 2's hint disappear. Step 3
    // becomes current, in WARNING.
    connect(*app, watch::Unauthorized{"S1"});
    h.frame(*app);
    EXPECT_TRUE(h.shows("Cho phép gỡ lỗi USB"));
    EXPECT_EQ(count(h, "✓"), 2);
    EXPECT_FALSE(h.shows("1"));
    EXPECT_FALSE(h.shows("Tùy chọn nhà phát triển › Gỡ lỗi USB"));  // step 2 is done
    EXPECT_EQ(colour_of(h, "3"), WARNING);
    EXPECT_EQ(colour_of(h, "Bấm Cho phép trên máy"), TEXT_PRIMARY);
    EXPECT_EQ(colour_of(h, "4"), kGrey);
    EXPECT_EQ(colour_of(h, "Nhận diện máy"), TEXT_SECONDARY);

    // NotReady ticks only step 1, so step 2's hint shows again.
    connect(*app, watch::NotReady{"S1 đang ở trạng thái recovery"});
    h.frame(*app);
    EXPECT_TRUE(h.shows("Máy chưa sẵn sàng"));
    EXPECT_TRUE(h.shows("S1 đang ở trạng thái recovery"));
    EXPECT_EQ(count(h, "✓"), 1);
    EXPECT_TRUE(h.shows("Tùy chọn nhà phát triển › Gỡ lỗi USB"));
}

TEST(InstallPage, AnotherVelmoOnThePhoneIsOneLineWithoutSteps) {
    // One line says so, in the window's smallest width too, and no step is
    // listed, since nothing is known of the connection.
    TempDir dir;
    // The default width and the smallest one, since a narrow line is the likeliest to wrap.
    for (float width : {1280.0f, 1000.0f}) {
        harness::FrameHarness small(ImVec2(width, 640));
        auto busy_app = small.make_app({tablet()}, dir.dir());
        connect(*busy_app, watch::Busy{});
        small.frames(*busy_app, 2);
        EXPECT_EQ(colour_of(small, "Máy đang bận"), TEXT_PRIMARY);
        auto line = small.find("Một velmo khác đang dùng máy; đợi nó xong...");
        ASSERT_TRUE(line) << width;
        EXPECT_EQ(line->colour, TEXT_SECONDARY);
        // A line of the body size is less than twice the size tall; two are more.
        EXPECT_LT(line->max.y - line->min.y, 2.0f * kBody) << width;
        // "1" and the tick cover both numbered steps and done steps.
        for (const char* step : {"Cắm cáp USB vào thiết bị", "Bật Gỡ lỗi USB", "Nhận diện máy", "1", "✓"})
            EXPECT_FALSE(small.shows(step)) << step;
    }
}

TEST(InstallPage, TheConnectedPhonesCard) {
    TempDir dir;
    harness::FrameHarness h;
    // A second catalogue device with an empty name checks that the phone's own name does not fill
    // the gap.
    Device named = tablet("tab", "tabp");
    Device nameless = tablet("bare", "barep");
    nameless.name = "";
    auto app = h.make_app({named, nameless}, dir.dir());
    // Product "commp" is known only to this community list, not to the catalogue.
    app->community = {Community{"commp", "Community Phone", "SM1", 1}};

    struct Case {
        const char* what;
        WatchState state;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"locked, in the catalogue", adb_phone("tabp", BootloaderState::Locked, "Xiaomi Pad", "13"),
         {"Đã kết nối", "Xiaomi Pad · Android 13", "Tab tab", "Được hỗ trợ", "Bootloader đang khoá", "Mã máy", "tabp",
          "Android", "13", "Chế độ", "Android (ADB)", "SoC", "SM8250", "Cần mở khoá bootloader trước khi cài."},
         {"Fastboot", "Nhận diện máy"}},
        {"fastboot, in the catalogue", watch::Fastboot{"F1", "tabp"},
         {"Đã kết nối ở chế độ fastboot", "Mã máy: tabp", "Được hỗ trợ", "Bootloader: kiểm tra khi cài", "Fastboot",
          "SoC"},
         {"Android", "Cần mở khoá bootloader trước khi cài."}},
        {"unlocked", adb_phone("tabp", BootloaderState::Unlocked), {"Bootloader đã mở khoá"}, {}},
        {"only the community knows it", adb_phone("commp", BootloaderState::Unknown, "Brand X"),
         {"Community Phone", "Đang phát triển", "commp"},
         {"Được hỗ trợ", "SoC", "Brand X"}},
        {"nobody knows it, over adb", adb_phone("zzz", BootloaderState::Locked, "Brand Y"),
         {"Brand Y", "Chưa hỗ trợ", "Bootloader đang khoá"},
         {"Cần mở khoá bootloader trước khi cài."}},
        {"nobody knows it, in fastboot", watch::Fastboot{"F1", "zzz"}, {"zzz", "Chưa hỗ trợ"}, {}},
        {"an empty device name stays empty", adb_phone("barep", BootloaderState::Unlocked, "Brand Z"),
         {"Được hỗ trợ"},
         {"Brand Z"}},
    };
    // Each case checks that its shown texts are drawn and its hidden texts are not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connect(*app, c.state);
        // Two frames after each change, so the card is drawn from the new state.
        h.frames(*app, 2);
        for (const std::string& t : c.shown) EXPECT_TRUE(h.shows(t)) << t;
        for (const std::string& t : c.hidden) EXPECT_FALSE(h.shows(t)) << t;
    }
}

// What a phone reports is shown on one line each, in the card and the
// grid and the status line, and cut at the left column's edge.
TEST(InstallPage, ThePhonesOwnTextsStayOnOneLineInsideTheColumn) {
    TempDir dir;
    harness::FrameHarness h;
    auto app = h.make_app({tablet()}, dir.dir());
    // The name holds a newline, a tab and 300 W's. The Android string holds direction marks, and
    // the product a tab, so the cleaning and cutting are all exercised.
    const std::string wide(300, 'W');
    const std::string name = "Brand\nSECOND\t" + wide;
    const std::string android = "14\n\u200ebeta\u202e";
    const std::string product = "zz\tzz" + std::string(300, 'p');

    struct Case {
        const char* what;
        WatchState state;
        std::vector<std::string> shown;  // as drawn
    } cases[] = {
        {"over adb", watch::Adb{DetectedDevice{"SER1", product, name, android, BootloaderState::Unknown}},
         {"Brand SECOND " + wide, "Brand SECOND " + wide + " · Android 14 beta", "14 beta",
          "zz zz" + std::string(300, 'p')}},
        {"in fastboot", watch::Fastboot{"F1", product},
         {"zz zz" + std::string(300, 'p'), "Mã máy: zz zz" + std::string(300, 'p')}},
        // Nothing left of the name: it shows empty, as a name the phone does not give.
        {"a name of direction marks", watch::Adb{DetectedDevice{"SER1", "zz", "\u200e\u200f", "\xcc\x81" "14",
                                                                BootloaderState::Unknown}},
         {"", " · Android 14", "14"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connect(*app, c.state);
        h.frames(*app, 3);
        // This text's item marks where the right column starts. Each phone text must end more than
        // 16 points left of it.
        auto right_column = h.find("Bản dựng");
        ASSERT_TRUE(right_column);
        for (const std::string& t : c.shown) {
            auto d = h.find(t);
            ASSERT_TRUE(d) << t;
            EXPECT_LT(d->max.x, right_column->min.x - 16) << t;
            EXPECT_LT(d->max.y - d->min.y, 40.0f) << t;  // one line, even of the 20-point name
        }
        for (const DrawnItem& d : h.drawn()) {
            // No drawn text anywhere may keep a newline, a tab or a left-to-right mark.
            EXPECT_EQ(d.text.find_first_of("\n\t"), std::string::npos) << d.text;
            EXPECT_EQ(d.text.find("\u200e"), std::string::npos) << d.text;
        }
    }
}

// The grid's key column is laid out from the frame the grid first shows:
// no value moves once the toolkit has seen the keys, and none overlaps its key.
TEST(InstallPage, TheGridsKeyColumnIsRightFromItsFirstFrame) {
    TempDir dir;
    struct Case {
        const char* what;
        WatchState state;
        std::vector<std::pair<std::string, std::string>> rows;
    } cases[] = {
        {"over adb", adb_phone("tabp", BootloaderState::Unlocked, "Brand Model", "14"),
         {{"Mã máy", "tabp"}, {"Android", "14"}, {"Chế độ", "Android (ADB)"}, {"SoC", "SM8250"}}},
        {"in fastboot", watch::Fastboot{"F1", "tabp"}, {{"Mã máy", "tabp"}, {"Chế độ", "Fastboot"}, {"SoC", "SM8250"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        harness::FrameHarness h;
        auto app = h.make_app({tablet()}, dir.dir());
        // Two waiting frames first, so the grid appears on a later frame than the app's first.
        h.frames(*app, 2);
        connect(*app, c.state);
        // The grid's first frame; value positions recorded here must not move afterwards.
        h.frame(*app);
        std::vector<float> first;
        for (const auto& [key, value] : c.rows) {
            auto k = h.find(key);
            auto v = h.find(value);
            ASSERT_TRUE(k && v) << key;
            // Each key must end at or before its value starts, so none overlaps.
            EXPECT_LE(k->max.x, v->min.x) << key;
            first.push_back(v->min.x);
        }
        // Four more frames, after which every value's x must equal its first-frame x.
        h.frames(*app, 4);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            auto v = h.find(c.rows[i].second);
            ASSERT_TRUE(v);
            EXPECT_FLOAT_EQ(v->min.x, first[i]) << c.rows[i].first;
        }
    }
}

TEST(InstallPage, FollowsTheConnectedDevice) {
    TempDir dir;
    // Only device b has a local build, whose folder name starts with its system id "macos-27".
    touch(fs::path(dir.dir()) / "b" / "images" / "macos-27.1" / "boot.img", 1000);
    harness::FrameHarness h;
    auto app = h.make_app({tablet("a", "ap"), tablet("b", "bp")}, dir.dir());
    // The index is marked loaded for a, so a reset on switching would show.
    store(app->index, IndexSlot{index_state::Loaded{}, "a"});
    h.frames(*app, 2);
    // With no phone connected, the first device stays selected, and it has no builds.
    EXPECT_EQ(app->selected, 0u);
    EXPECT_TRUE(app->local_builds.empty());

    // A phone of another device: selected, index reset and builds rescanned,
    // all within the one frame.
    connect(*app, adb_phone("bp"));
    h.frame(*app);
    EXPECT_EQ(app->selected, 1u);
    IndexSlot slot = copy_of(app->index);
    EXPECT_TRUE(std::holds_alternative<index_state::NotLoaded>(slot.state));
    EXPECT_EQ(slot.device, "b");
    ASSERT_EQ(app->local_builds.size(), 1u);
    // The title comes from b's os_names entry for the "macos-27" system.
    EXPECT_EQ(app->local_builds[0].title, "macOS 27");

    // The same device again changes nothing; an unknown phone neither.
    store(app->index, IndexSlot{index_state::Loaded{}, "b"});
    h.frame(*app);
    // An unknown product, then no phone at all, must leave the selection on b.
    connect(*app, adb_phone("unknown"));
    h.frame(*app);
    connect(*app, watch::Waiting{});
    h.frame(*app);
    EXPECT_EQ(app->selected, 1u);
    EXPECT_TRUE(std::holds_alternative<index_state::Loaded>(copy_of(app->index).state));
}

TEST(InstallPage, TheRunningJobReplacesTheSteps) {
    TempDir dir;
    harness::FrameHarness h;
    auto app = h.make_app({tablet()}, dir.dir());
    connect(*app, adb_phone("tabp"));
    // A stored ChildRecord, even an empty one, counts as a running job.
    store(app->child, std::optional<ChildRecord>(ChildRecord{}));
    // The log's first line names the command, which picks the job's title. The last line gives the
    // progress, 45%.
    store(app->log, LogText::of("» velmo pull --os macos-27 --device tab --dir /e\n  boot.img: 45% (450 / 1000)\n"));
    auto ui = h.kit().ui;
    // Earlier deadlines are taken, so the deadline read below comes from these frames.
    ui->take_due(RepaintHandle::Clock::now() + std::chrono::hours(1));
    h.frames(*app, 2);
    EXPECT_TRUE(h.shows("Đang tải bản dựng…"));
    EXPECT_TRUE(h.shows("45%"));
    EXPECT_TRUE(h.shows("boot.img: 45% (450 / 1000)"));
    EXPECT_FALSE(h.shows("Đã kết nối"));
    EXPECT_FALSE(h.shows("Được hỗ trợ"));
    auto due = ui->next_deadline();
    ASSERT_TRUE(due);
    // While a job runs, the page asks to be drawn again within 100 ms, so progress moves without
    // input.
    EXPECT_LE(*due - RepaintHandle::Clock::now(), std::chrono::milliseconds(100));
    store(app->log, LogText::of("» velmo pull --os macos-27 --device tab --dir /e\n  boot.img: 53% (530 / 1000)\n"));
    h.frame(*app);
    EXPECT_TRUE(h.shows("53%"));

    // An install command changes the title. Its progress has no percentage, so the bar shows no
    // figure.
    store(app->log, LogText::of("» velmo install --from /b --device tab --dir /e\nWaiting for device\n"));
    h.frame(*app);
    EXPECT_TRUE(h.shows("Đang cài đặt…"));
    EXPECT_TRUE(h.texts_containing("%").empty());  // a sweeping bar has no text

    // An empty optional means no job, so the connected card comes back.
    store(app->child, std::optional<ChildRecord>());
    h.frame(*app);
    EXPECT_FALSE(h.shows("Đang cài đặt…"));
    EXPECT_TRUE(h.shows("Đã kết nối"));
}

TEST(InstallPage, TheWaitingPageWalksTheBuildFoldersOncePerPeriod) {
    // It draws 60 frames a second: 10 s of them walk the folders once in
    // each period of three seconds (at 0, 3, 6 and 9).
    TempDir dir;
    // Five build folders give each walk real work to count.
    for (const char* b : {"macos-27.1", "ipados-27.1", "a", "b", "c"})
        touch(fs::path(dir.dir()) / "tab" / "images" / b / "boot.img", 1000);
    harness::FrameHarness h;
    auto app = h.make_app({tablet()}, dir.dir());
    // make_app may already have scanned, so only scans made after this point are counted.
    const std::size_t made = app->local_facts.scans;
    while (h.time() < 10.0) h.frame(*app);
    // Four walks: at 0, 3, 6 and 9 seconds.
    EXPECT_EQ(app->local_facts.scans - made, 4u);
}

TEST(InstallPage, RescansInEveryThirdSecondAndWhenAJobEndsButNotDuringIt) {
    TempDir dir;
    harness::FrameHarness h;
    auto app = h.make_app({tablet()}, dir.dir());
    connect(*app, adb_phone("tabp"));
    // Time advances in 0.1 s frames up to `t`.
    auto advance_to = [&](double t) {
        while (h.time() < t) h.frame(*app, 0.1f);
    };
    // A folder made at 1.2 s waits for the rescan at 3 s.
    advance_to(1.2);
    touch(fs::path(dir.dir()) / "tab" / "images" / "macos-27.1" / "boot.img", 1000);
    advance_to(2.9);
    EXPECT_TRUE(app->local_builds.empty());
    advance_to(3.1);
    EXPECT_EQ(app->local_builds.size(), 1u);

    touch(fs::path(dir.dir()) / "tab" / "images" / "ipados-27.1" / "boot.img", 2000);
    // The job runs from about 3.1 s to 6.5 s, so the rescan due at 6 s is skipped.
    store(app->child, std::optional<ChildRecord>(ChildRecord{}));
    advance_to(6.5);
    EXPECT_EQ(app->local_builds.size(), 1u);
    // The job's end rescans on the next frame, not at the next multiple of three.
    store(app->child, std::optional<ChildRecord>());
    h.frame(*app, 0.1f);
    EXPECT_EQ(app->local_builds.size(), 2u);

    // A job that ends outside those seconds: its first frame after rescans,
    // once (a folder made later waits for the next such second).
    advance_to(7.2);
    touch(fs::path(dir.dir()) / "tab" / "images" / "extra" / "boot.img", 3000);
    store(app->child, std::optional<ChildRecord>(ChildRecord{}));
    h.frame(*app, 0.1f);
    EXPECT_EQ(app->local_builds.size(), 2u);
    store(app->child, std::optional<ChildRecord>());
    h.frame(*app, 0.1f);
    ASSERT_EQ(app->local_builds.size(), 3u);
    // The build with the latest modification time, 3000, comes first.
    EXPECT_EQ(app->local_builds[0].path, (fs::path(dir.dir()) / "tab" / "images" / "extra").string());
    // A folder made after the job-end rescan waits until 9 s, so one more frame finds nothing new.
    touch(fs::path(dir.dir()) / "tab" / "images" / "later" / "boot.img", 4000);
    h.frame(*app, 0.1f);
    EXPECT_EQ(app->local_builds.size(), 3u);
}

TEST(InstallPage, SmallWindowsStillDraw) {
    TempDir dir;
    touch(fs::path(dir.dir()) / "tab" / "images" / "macos-27.1" / "boot.img", 1000);
    // From the default size down to 1 × 1, including extremes of width and height. The test passes
    // if nothing asserts or crashes.
    const ImVec2 sizes[] = {{1280, 800}, {640, 400}, {200, 150}, {30, 900}, {900, 30}, {1, 1}};
    for (ImVec2 size : sizes) {
        SCOPED_TRACE(std::to_string(size.x) + " x " + std::to_string(size.y));
        harness::FrameHarness h(size);
        auto app = h.make_app({tablet()}, dir.dir());
        connect(*app, adb_phone("tabp"));
        // One remote build for the tab device, so the right column has something to list.
        store(app->index, IndexSlot{index_state::Loaded{{Build{"27", "ipados-27.1", "2025-01-01", {}}}}, "tab"});
        h.frames(*app, 3);
        // Setting pending_install directly opens the install dialog for the first local build, the
        // one made by touch above.
        app->pending_install = PendingInstall{{"install", "--from", app->local_builds[0].path}, "", "tab", "SER1"};
        h.frames(*app, 3);
        // The dialog keeps pending_install set while it is showing.
        EXPECT_TRUE(app->pending_install) << "the dialog draws at this size too";
        // Then a running job, and finally the waiting state, all at the same size.
        store(app->child, std::optional<ChildRecord>(ChildRecord{}));
        store(app->log, LogText::of("» velmo pull --os x --device tab --dir /e\n 3%\n"));
        h.frames(*app, 3);
        connect(*app, watch::Waiting{});
        h.frames(*app, 3);
    }
}

TEST(InstallPage, LeftColumnCentresWithTheMeasuredStepsHeight) {
    TempDir dir;
    harness::FrameHarness h;
    auto app = h.make_app({tablet()}, dir.dir());
    h.frames(*app, 3);
    // left_height is the column content's measured height, used to centre it.
    float waiting = app->left_height;
    EXPECT_GT(waiting, 100.0f);
    // It must not be a constant: 220 is ruled out as a fixed value.
    EXPECT_NE(waiting, 220.0f);
    connect(*app, adb_phone("tabp"));
    h.frames(*app, 3);
    // The connected card has different content, so its measured height must differ.
    EXPECT_NE(app->left_height, waiting);
    // The title sits below the picture, as high as the centring allows.
    auto title = h.find("Đã kết nối");
    ASSERT_TRUE(title);
    auto mark = h.find("✓");  // the picture's badge
    ASSERT_TRUE(mark);
    // The badge's bottom lies above the title's top.
    EXPECT_LT(mark->max.y, title->min.y);
}
