// The log card in the headless harness, drawn inside a window of the test's
// own: its title row, the stop button while a job runs, the tools, and the
// text that follows new lines.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "frame_harness.h"
#include "gui_fixtures.h"
#include "process_state.h"
#include "wait.h"
#include "gui/toolkit/palette.h"
#include "gui/jobs/runner.h"
#include "gui/pages/app_jobs.h"
#include "gui/pages/log_panel.h"

namespace fs = std::filesystem;
using namespace velmo;
using namespace velmo::gui;

namespace {

using test_support::TempDir;
using test_support::wait_until;

std::string numbered_lines(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += "dòng " + std::to_string(i) + "\n";
    return s;
}

class LogPanelTest : public ::testing::Test {
protected:
    TempDir dir;
    harness::FrameHarness h{ImVec2(1000, 700)};
    std::unique_ptr<ToolApp> app;

    void SetUp() override {
        app = h.make_app({}, dir.path("Engine"));
        h.view = [](ToolApp& a) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 420));
            ImGui::Begin("log card", nullptr, ImGuiWindowFlags_NoDecoration);
            log_panel(a, 300);
            ImGui::End();
        };
    }

    ImGuiWindow* scroll_area() const {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string(w->Name).find("log_scroll") != std::string::npos) return w;
        return nullptr;
    }
};

}  // namespace

TEST_F(LogPanelTest, IdleCardShowsTitleToolsAndText) {
    h.frames(*app, 3);
    auto title = h.find("Nhật ký");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->colour, TEXT_PRIMARY);
    auto empty = h.find("Chưa có gì.");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->colour, LOG_TEXT);
    EXPECT_FALSE(h.shows("Dừng"));
    for (const char* tool : {"Xoá", "Kiểm tra công cụ"}) {
        auto b = h.find(tool);
        ASSERT_TRUE(b) << tool;
        EXPECT_TRUE(b->clickable && b->enabled) << tool;
        EXPECT_EQ(b->colour, ACCENT) << tool;
        // On the title's row, right of it.
        EXPECT_GT(b->min.x, title->max.x) << tool;
        EXPECT_LT(b->min.y, title->max.y) << tool;
        EXPECT_GT(b->max.y, title->min.y) << tool;
    }
    // The text area reaches down to the minimum height.
    ASSERT_TRUE(scroll_area());
    EXPECT_GE(scroll_area()->Rect().Max.y - title->min.y, 300.0f - 1.0f);

    store(app->log, LogText::of("» velmo doctor\nmột\n"));
    h.frames(*app, 2);
    auto first = h.find("» velmo doctor"), second = h.find("một");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->colour, LOG_TEXT);
    // One line of the log's font below the other.
    EXPECT_NEAR(second->min.y - first->min.y, 11.5f, 1.0f);
    EXPECT_EQ(second->min.x, first->min.x);
    EXPECT_FALSE(h.shows("Chưa có gì."));
    ASSERT_TRUE(h.click_text(*app, "Xoá"));
    EXPECT_EQ(whole_log(app->log), "");
    EXPECT_TRUE(h.shows("Chưa có gì."));
}

TEST_F(LogPanelTest, CheckToolsRunsDoctorForTheSelectedDevice) {
    app->services.executable = [] {
        errno = ENOENT;
        return std::optional<std::string>();
    };
    h.frames(*app, 2);
    ASSERT_TRUE(h.click_text(*app, "Kiểm tra công cụ"));
    ASSERT_TRUE(gui_fixtures::wait_until_idle(h, *app));
    EXPECT_EQ(whole_log(app->log), "» velmo doctor --device sheng --dir " + app->data_dir +
                                     "\nLỗi: No such file or directory (os error 2)\n");
}

TEST_F(LogPanelTest, WhileAJobRunsStopSignalsItsGroup) {
    // A job of our own: a child leading its own process group, with a tool
    // of its own in that group, which tells us its process id.
    int ids[2];
    ASSERT_EQ(::pipe(ids), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        pid_t tool = ::fork();
        if (tool == 0) {
            ::pause();
            ::_exit(0);
        }
        ssize_t n = ::write(ids[1], &tool, sizeof tool);
        (void)n;
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(pid, 1);
    ::setpgid(pid, pid);
    ::close(ids[1]);
    pid_t tool = -1;
    ASSERT_EQ(::read(ids[0], &tool, sizeof tool), static_cast<ssize_t>(sizeof tool));
    ::close(ids[0]);
    ASSERT_GT(tool, 1);
    ASSERT_EQ(::getpgid(tool), pid);
    store(app->child, std::optional<ChildRecord>(ChildRecord{pid}));
    store(app->log, LogText::of("» velmo boot\n"));
    h.frames(*app, 2);

    auto stop = h.find("Dừng");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->colour, DANGER);
    EXPECT_LT(stop->min.x, h.find("Xoá")->min.x);
    // Checking the tools does nothing while a job runs.
    ASSERT_TRUE(h.click_text(*app, "Kiểm tra công cụ"));
    EXPECT_EQ(whole_log(app->log), "» velmo boot\n");
    // Clearing works all the same.
    ASSERT_TRUE(h.click_text(*app, "Xoá"));
    EXPECT_EQ(whole_log(app->log), "");

    ASSERT_TRUE(h.click_text(*app, "Dừng"));
    EXPECT_EQ(whole_log(app->log), "Đã yêu cầu dừng.\n");
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
    // The tool went with it, not only the child.
    bool tool_ended = wait_until([&] { return test_support::process_ended(tool); }, std::chrono::seconds(60));
    EXPECT_TRUE(tool_ended);
    if (!tool_ended) ::kill(tool, SIGKILL);
    store(app->child, std::optional<ChildRecord>());
    h.frames(*app, 2);
    EXPECT_FALSE(h.shows("Dừng"));
}

TEST_F(LogPanelTest, FollowsNewLinesOnlyWhileAtTheBottom) {
    store(app->log, LogText::of(numbered_lines(0, 300)));
    h.frames(*app, 3);
    ImGuiWindow* area = scroll_area();
    ASSERT_TRUE(area);
    ASSERT_GT(area->ScrollMax.y, 0.0f);
    EXPECT_FLOAT_EQ(area->Scroll.y, area->ScrollMax.y);

    // Lines arrive: the view moves with them, and then asks for no more frames.
    store(app->log, LogText::of(numbered_lines(0, 400)));
    h.kit().ui->take_request();
    h.frame(*app);
    EXPECT_TRUE(h.kit().ui->take_request()) << "one more frame to show the new bottom";
    h.frames(*app, 2);
    float bottom = area->ScrollMax.y;
    EXPECT_FLOAT_EQ(area->Scroll.y, bottom);
    h.kit().ui->take_request();
    h.frame(*app);
    EXPECT_FALSE(h.kit().ui->take_request()) << "settled: no repaint of its own";

    // Scrolled up by the user: new lines leave the view where it is.
    h.move_mouse(ImVec2(400, 250));
    ImGui::GetIO().MouseWheel = 5.0f;
    h.frame(*app);
    ImGui::GetIO().MouseWheel = 0.0f;
    h.frames(*app, 2);
    float where = area->Scroll.y;
    ASSERT_LT(where, bottom);
    store(app->log, LogText::of(numbered_lines(0, 500)));
    h.frames(*app, 3);
    EXPECT_FLOAT_EQ(area->Scroll.y, where);
    EXPECT_GT(area->ScrollMax.y, bottom);
}

TEST_F(LogPanelTest, ALongLogDrawsOnlyTheLinesInView) {
    LogText log;
    for (int i = 0; i < 200000; ++i) log.append("dòng " + std::to_string(i));
    store(app->log, std::move(log));
    h.frames(*app, 3);
    ImGuiWindow* area = scroll_area();
    ASSERT_TRUE(area);
    // At the bottom: the last line shows, and the area scrolls over all of them.
    EXPECT_FLOAT_EQ(area->Scroll.y, area->ScrollMax.y);
    EXPECT_GT(area->ScrollMax.y, 200000 * 11.0f);
    auto last = h.find("dòng 199999");
    ASSERT_TRUE(last);
    EXPECT_LE(last->max.y, area->InnerRect.Max.y + 1.0f);
    int drawn = 0;
    for (const DrawnItem& d : h.kit().drawn) drawn += d.text.rfind("dòng ", 0) == 0;
    EXPECT_GT(drawn, 10);
    EXPECT_LT(drawn, 60) << "lines out of view were laid out";

    // Scrolled to the top, the first lines show, and the last no more.
    ImGui::SetScrollY(area, 0);
    h.frames(*app, 2);
    EXPECT_TRUE(h.shows("dòng 0"));
    EXPECT_FALSE(h.shows("dòng 199999"));
}
