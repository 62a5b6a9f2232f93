// The install page's per-frame values: which device the phone is, the
// connection status, the running job read back from the log, the rescan
// rule and the page's layout numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/pages/status.h"

using namespace velmo;
using namespace velmo::gui;

namespace {

// A catalogue device with only an id and the fastboot product names that identify it.
Device with_products(const std::string& id, std::vector<std::string> products) {
    Device d;
    d.id = id;
    d.fastboot_products = std::move(products);
    return d;
}

// A phone seen over adb with serial S1 and the given product and bootloader state.
WatchState adb(const std::string& product, BootloaderState bl) {
    return watch::Adb{DetectedDevice{"S1", product, "Brand Model", "14", bl}};
}

}  // namespace

TEST(IdentifyDevice, MatchesTheFirstDeviceListingTheProductExactly) {
    // "shared" is listed by both a and b, and b also lists an empty product, so order and the
    // empty case can be tested.
    std::vector<Device> devices = {with_products("a", {"x", "shared"}), with_products("b", {"shared", ""}),
                                   with_products("c", {"c"})};
    struct Case {
        const char* what;
        WatchState state;
        bool present;
        std::string product;
        BootloaderState bootloader;
        // present says whether any match comes back. index is the matched catalogue position, or
        // none when the product is read but no device lists it.
        std::optional<std::size_t> index;
    } cases[] = {
        {"catalogue order decides", adb("shared", BootloaderState::Locked), true, "shared", BootloaderState::Locked, 0},
        {"fastboot reports no bootloader state", watch::Fastboot{"F1", "c"}, true, "c", BootloaderState::Unknown, 2},
        {"an empty product matches an empty entry", adb("", BootloaderState::Unlocked), true, "",
         BootloaderState::Unlocked, 1},
        {"letter case counts", adb("SHARED", BootloaderState::Unlocked), true, "SHARED", BootloaderState::Unlocked,
         std::nullopt},
        {"a prefix is not a match", watch::Fastboot{"F1", "sha"}, true, "sha", BootloaderState::Unknown, std::nullopt},
        {"waiting", watch::Waiting{}, false, "", BootloaderState::Unknown, std::nullopt},
        {"no tools", watch::NoTools{"adb missing"}, false, "", BootloaderState::Unknown, std::nullopt},
        {"unauthorized", watch::Unauthorized{"S1"}, false, "", BootloaderState::Unknown, std::nullopt},
        {"not ready", watch::NotReady{"S1 đang ở trạng thái recovery"}, false, "", BootloaderState::Unknown,
         std::nullopt},
        {"another velmo has the phone", watch::Busy{}, false, "", BootloaderState::Unknown, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In these cases only the Adb and Fastboot states produce a match; the other states yield
        // nothing.
        auto m = identify_device(devices, c.state);
        ASSERT_EQ(m.has_value(), c.present);
        if (!m) continue;
        EXPECT_EQ(m->product, c.product);
        EXPECT_EQ(m->bootloader, c.bootloader);
        // Lookup is exact and case sensitive, and the first listing wins: "shared" gives a at 0,
        // "" gives b at 1, and "SHARED" and "sha" give none.
        EXPECT_EQ(m->device_index, c.index);
    }
}

TEST(IdentifyDevice, ReadyNeedsAMatchAndABootloaderNotLocked) {
    std::vector<Device> devices = {with_products("a", {"p"})};
    // is_ready needs a catalogue match and a bootloader other than Locked. Unknown, which fastboot
    // reports here, counts as ready.
    EXPECT_TRUE(is_ready(identify_device(devices, adb("p", BootloaderState::Unlocked))));
    EXPECT_TRUE(is_ready(identify_device(devices, adb("p", BootloaderState::Unknown))));
    EXPECT_TRUE(is_ready(identify_device(devices, watch::Fastboot{"F", "p"})));
    EXPECT_FALSE(is_ready(identify_device(devices, adb("p", BootloaderState::Locked))));
    // A product missing from the catalogue is not ready, even when unlocked.
    EXPECT_FALSE(is_ready(identify_device(devices, adb("q", BootloaderState::Unlocked))));
    // is_ready takes identify_device's optional result, and an empty one is not ready.
    EXPECT_FALSE(is_ready(identify_device(devices, watch::Waiting{})));
}

TEST(ConnectionStatus, OneRowPerWatchState) {
    struct Case {
        WatchState state;
        std::string title, text;
        Rgba colour;
        int step;
        // step is the step number the status reports, and steps says whether the step list is
        // shown at all. steps defaults to true.
        bool steps = true;
    } cases[] = {
        {watch::Waiting{}, "Đang chờ kết nối", "Cắm thiết bị vào máy tính bằng cáp USB.", ACCENT, 0},
        {watch::NoTools{"không chạy được adb"}, "Chưa có adb/fastboot", "không chạy được adb", DANGER, 0},
        {watch::Unauthorized{"S1"}, "Cho phép gỡ lỗi USB",
         "Trên máy, bấm \"Cho phép\" và tích \"Luôn cho phép từ máy tính này\".", WARNING, 2},
        {watch::NotReady{"S1 đang ở trạng thái offline"}, "Máy chưa sẵn sàng", "S1 đang ở trạng thái offline", WARNING,
         1},
        {watch::Adb{DetectedDevice{"S1", "p", "Xiaomi Pad 6", "13", BootloaderState::Unknown}}, "Đã kết nối",
         "Xiaomi Pad 6 · Android 13", SUCCESS, 4},
        {watch::Adb{DetectedDevice{"S1", "p", "", "", BootloaderState::Unknown}}, "Đã kết nối", " · Android ", SUCCESS,
         4},
        {watch::Fastboot{"SERIAL9", "sheng"}, "Đã kết nối ở chế độ fastboot", "Mã máy: sheng", SUCCESS, 4},
        // Nothing is known of the connection: no steps are listed.
        {watch::Busy{}, "Máy đang bận", "Một velmo khác đang dùng máy; đợi nó xong...", WARNING, 0, false},
    };
    // For adb the text is the model and Android version joined by " · ", with nothing put in place
    // of empty fields, so both empty give " · Android ".
    for (const Case& c : cases) {
        ConnectionStatus s = connection_status_of(c.state);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.colour, c.colour) << c.title;
        EXPECT_EQ(s.step, c.step) << c.title;
        EXPECT_EQ(s.steps, c.steps) << c.title;
    }
}

TEST(JobSummary, TitleFractionAndLastLineFromTheJobText) {
    // A job line starts with "» velmo " and its next word names the command that sets the title.
    const std::string job = "» velmo pull --os macos-26 --device sheng --dir /data\n";
    struct Case {
        const char* what;
        std::string log;
        std::string title;
        std::optional<float> fraction;
        std::string last_line;
    } cases[] = {
        {"a download line", job + "  boot.img: 45% (1 / 2)\n", "Đang tải bản dựng", 0.45f, "boot.img: 45% (1 / 2)"},
        {"only the digits right before the percent", job + "  a: 12.5% (x)\n", "Đang tải bản dựng", 0.05f,
         "a: 12.5% (x)"},
        {"clamped", job + "150%\n", "Đang tải bản dựng", 1.0f, "150%"},
        {"a long run of digits", job + "99999999999999999999999%\n", "Đang tải bản dựng", 1.0f,
         "99999999999999999999999%"},
        {"a letter before the first percent", job + "abc% then 30%\n", "Đang tải bản dựng", std::nullopt,
         "abc% then 30%"},
        {"four lines after the percent line", job + "60%\na\nb\nc\nd\n", "Đang tải bản dựng", 0.6f, "d"},
        {"five lines after it", job + "60%\na\nb\nc\nd\ne\n", "Đang tải bản dựng", std::nullopt, "e"},
        {"six lines after it", job + "60%\na\nb\nc\nd\ne\nf\n", "Đang tải bản dựng", std::nullopt, "f"},
        {"blank lines do not count", job + "60%\n\n   \n\t\n\n\n\n", "Đang tải bản dựng", 0.6f, "60%"},
        {"the newest fraction wins", job + "20%\n40%\r\n", "Đang tải bản dựng", 0.4f, "40%"},
        {"chunk 3 of 12", job + "Sending sparse 'userdata' 3/12 (262140 KB)\n", "Đang tải bản dựng", 2.0f / 12,
         "Sending sparse 'userdata' 3/12 (262140 KB)"},
        {"chunk 1 of 12", job + "  Sending sparse 'userdata' 1/12 (262140 KB)  \n", "Đang tải bản dựng", 0.0f,
         "Sending sparse 'userdata' 1/12 (262140 KB)"},
        {"decimal chunk numbers", job + "Sending sparse x 2.5/10\n", "Đang tải bản dựng", 0.15f,
         "Sending sparse x 2.5/10"},
        {"zero chunks", job + "Sending sparse 'userdata' 3/0\n", "Đang tải bản dựng", std::nullopt,
         "Sending sparse 'userdata' 3/0"},
        {"only the first slashed word is read", job + "Sending sparse a/b 3/12\n", "Đang tải bản dựng", std::nullopt,
         "Sending sparse a/b 3/12"},
        {"signs are not plain numbers", job + "Sending sparse x -3/12\n", "Đang tải bản dựng", std::nullopt,
         "Sending sparse x -3/12"},
        {"an old line before the job line", "x: 100%\n✓ Xong\n» velmo boot --image /i.img --device d --dir /e\n",
         "Đang khởi động", std::nullopt, "» velmo boot --image /i.img --device d --dir /e"},
        {"the last of two job lines", "» velmo doctor --device d --dir /e\n» velmo install --from /b --device d\n",
         "Đang cài đặt", std::nullopt, "» velmo install --from /b --device d"},
        {"doctor", "» velmo doctor --device d --dir /e\n", "Đang kiểm tra công cụ", std::nullopt,
         "» velmo doctor --device d --dir /e"},
        {"a cleared log: the third word of what came since", "Sending sparse 'userdata' 5/9 (1 KB)\n", "Đang chạy",
         4.0f / 9, "Sending sparse 'userdata' 5/9 (1 KB)"},
        {"a cleared log naming a command third", "one two install four\n", "Đang cài đặt", std::nullopt,
         "one two install four"},
        {"an empty log", "", "Đang chạy", std::nullopt, ""},
        {"letter case of the command word", "» velmo Pull --os x\n", "Đang chạy", std::nullopt, "» velmo Pull --os x"},
        // The last line is shown on one line: what would break it or show as boxes goes.
        {"tabs, escapes and direction marks", job + "\x1b[1mFlashing\tboot\u200e\x1b[0m\r\rdone\n", "Đang tải bản dựng",
         std::nullopt, "[1mFlashing boot [0m  done"},
        {"a newest line of direction marks alone", job + "ok\n\u200e\u200f\n", "Đang tải bản dựng", std::nullopt, ""},
    };
    // The fraction comes from the newest line holding a percent or a "Sending sparse" chunk count,
    // and only if at most four non-blank lines follow it. Only the digits right before % count, so
    // "12.5%" gives 5 and 0.05. Percents above 100 clamp to 1.0, as does a run of digits too long
    // for any integer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Chunk n of m gives (n - 1) / m, the chunks already sent: 3/12 gives 2/12, 1/12 gives 0
        // and 2.5/10 gives 0.15. A zero count, a non-numeric first slashed word, or a sign gives
        // no fraction.
        JobSummary s = job_summary_of(c.log);
        // The title comes from the last "» velmo" line, so earlier text is ignored. With no such
        // line it comes from the log's third word, so "one two install four" reads as install.
        // Unknown or differently cased words give the general running title.
        EXPECT_EQ(s.title, c.title);
        ASSERT_EQ(s.fraction.has_value(), c.fraction.has_value());
        if (c.fraction) {
            EXPECT_NEAR(*s.fraction, *c.fraction, 1e-6);
        }
        // last_line is the newest non-blank line, trimmed, with escape bytes dropped and tabs,
        // carriage returns and direction marks turned into spaces.
        EXPECT_EQ(s.last_line, c.last_line);
        // percent and fraction are always present together.
        EXPECT_EQ(s.percent.has_value(), s.fraction.has_value());
    }
    EXPECT_EQ(job_title("pull"), "Đang tải bản dựng");
    // Command words must match exactly, so "bootx" is not "boot".
    EXPECT_EQ(job_title("bootx"), "Đang chạy");
}

// The bar's text is the whole percent the line gave, not a float
// fraction times 100 cut down (0.53f * 100 is 52.99...).
TEST(JobSummary, ThePercentShownIsTheLinesOwn) {
    // Every whole percent from 0 to 100 comes back as the same integer and as k/100.
    for (int k = 0; k <= 100; ++k) {
        auto p = line_progress("  root.img: " + std::to_string(k) + "% (1 / 2)");
        ASSERT_TRUE(p) << k;
        EXPECT_EQ(p->percent, k);
        EXPECT_NEAR(p->fraction, k / 100.0, 1e-6) << k;
    }
    // A 400-digit number, far beyond any integer type.
    const std::string huge(400, '9');
    struct Case {
        std::string line;
        int percent;
        float fraction;
    } cases[] = {
        {"53%", 53, 0.53f},
        {"59%", 59, 0.59f},
        {"150%", 100, 1.0f},
        {"a: 12.5% (x)", 5, 0.05f},
        {"Sending sparse 'userdata' 1/12 (262140 KB)", 0, 0.0f},
        {"Sending sparse 'userdata' 3/12 (262140 KB)", 16, 2.0f / 12},
        {"Sending sparse 'userdata' 30/100 (262140 KB)", 29, 0.29f},
        {"Sending sparse 'userdata' 54/101 (262140 KB)", 52, 53.0f / 101},
        {"Sending sparse 'userdata' 13/13 (262140 KB)", 92, 12.0f / 13},
        {"Sending sparse 'userdata' 101/100 (262140 KB)", 100, 1.0f},
        {"Sending sparse x 2.5/10", 15, 0.15f},
        {"Sending sparse x " + huge + "/" + huge, 0, 0.0f},
    };
    // For chunk lines the percent is the whole part of (n - 1) * 100 / m. 30/100 gives 29, 54/101
    // gives 5300/101 ≈ 52.5 and so 52, and 13/13 gives 1200/13 ≈ 92.3 and so 92. 101/100 clamps to
    // 100, and 400-digit counts give 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto p = line_progress(c.line);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->percent, c.percent);
        EXPECT_NEAR(p->fraction, c.fraction, 1e-6);
    }
    JobSummary s = job_summary_of("» velmo pull --os x --device d --dir /e\n  root.img: 53% (53 / 100)\nx\n");
    // The summary carries the same percent as line_progress, even with a later non-percent line.
    EXPECT_EQ(s.percent, 53);
}

TEST(InstallPage, PeriodicRescanOncePerThreeSecondsWithoutAChild) {
    // Frames in order, each with whether a child runs and whether it
    // rescans: the first frame of each period's first second, or the first
    // of that second after a child ended; never while one runs.
    struct Frame {
        double t;
        bool running;
        bool due;
    } frames[] = {
        {0.0, false, true},  {0.4, false, false}, {0.95, false, false}, {2.999, false, false},
        {3.2, false, true},  {3.3, false, false}, {4.0, false, false},  {5.9, false, false},
        {6.0, true, false},  {6.5, true, false},  {6.6, false, true},   {6.7, false, false},
        {9.1, true, false},  {10.0, false, false}, {12.5, false, true}, {3000.0, false, true},
    };
    // scanned is the state kept between calls. It starts empty, so the frame at t = 0 is due.
    std::optional<std::int64_t> scanned;
    for (const Frame& f : frames)
        EXPECT_EQ(periodic_rescan_due(f.t, f.running, scanned), f.due) << f.t << " " << f.running;
}

TEST(InstallPage, ColumnsTileThePageAtEveryWidth) {
    // Side by side with a gap of 16, the left one two thirds as wide as the
    // right, together as wide as the page; nothing negative, however narrow.
    for (float width : {1280.0f, 1000.0f, 640.0f, 17.0f, 16.0f, 10.0f, 0.0f}) {
        SCOPED_TRACE(width);
        // install_columns(x, width) starts the left column at x = 20. For 1280 the left is (1280 -
        // 16) * 2/5 = 505.6 wide and the right 758.4, so left_max is 525.6, right_min 541.6 and
        // right_max 1300.
        InstallColumns c = install_columns(20, width);
        EXPECT_EQ(c.left_min, 20);
        EXPECT_GE(c.left_max, c.left_min);
        EXPECT_GE(c.right_max, c.right_min);
        EXPECT_NEAR(c.right_min - c.left_max, 16, 1e-3);
        // Below the gap's width only the gap and the non-negative widths are checked.
        if (width < 16) continue;
        EXPECT_NEAR(c.right_max, 20 + width, 1e-3);
        EXPECT_NEAR((c.left_max - c.left_min) * 3, (c.right_max - c.right_min) * 2, 1e-2);
    }
}

TEST(InstallPage, LeftColumnCentresItsPictureAndSteps) {
    // The picture between 196 and 300 high, 6 above the steps card; the
    // two centred in the column while they fit, else at its top, the
    // picture at its smallest and the column growing.
    for (float steps : {200.0f, 250.0f}) {
        // Heights start at -50, so negative and zero heights are covered too.
        for (float height = -50; height <= 1000; height += 1) {
            SCOPED_TRACE(std::to_string(height) + " " + std::to_string(steps));
            // Height 1000 with steps 200 gives a 300 picture and 1000 - 300 - 6 - 200 = 494 left
            // over, 247 above and 247 below. Height 450 gives a picture of 450 - 206 = 244 with no
            // space. At height 300, 196 + 6 + 200 = 402 does not fit, so the picture is 196,
            // placed at the top.
            LeftColumnLayout l = left_column_layout(height, steps);
            ASSERT_GE(l.picture_height, 196);
            ASSERT_LE(l.picture_height, 300);
            ASSERT_GE(l.space_above, 0);
            const float below = height - l.space_above - l.picture_height - 6 - steps;
            if (below >= 0) {
                ASSERT_NEAR(l.space_above, below, 1e-3);
                // The picture grows to 300 before any space is left.
                if (l.space_above > 0) {
                    ASSERT_EQ(l.picture_height, 300);
                }
            } else {
                ASSERT_EQ(l.space_above, 0);
                ASSERT_EQ(l.picture_height, 196);
            }
        }
    }
}
