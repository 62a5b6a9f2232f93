// The window's jobs: the pipe readers, the end lines, and the runner driving
// the built velmo against the fake phone (start, input, stop, failures).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_phone.h"
#include "frame_harness.h"
#include "gui/jobs/runner.h"
#include "gui/jobs/workers.h"
#include "gui/pages/app_jobs.h"
#include "gui/pages/log_panel.h"
#include "gui_fixtures.h"
#include "platform/process.h"
#include "process_state.h"
#include "platform/text.h"
#include "wait.h"

namespace fs = std::filesystem;
using namespace velmo;
using namespace velmo::gui;
using nlohmann::json;

namespace {

using test_support::TempDir;
using test_support::wait_until;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// What the reader makes of these bytes arriving on a pipe.
std::string read_through_pipe(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            ssize_t n = ::write(fds[1], rest.data(), std::min<size_t>(rest.size(), 3000));
            if (n <= 0) break;
            rest.remove_prefix(static_cast<size_t>(n));
        }
        ::close(fds[1]);
    });
    LogSlot log = make_slot<LogText>();
    auto ui = std::make_shared<RepaintHandle>();
    read_child_output(fds[0], log, ui);
    writer.join();
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "the reader closes its pipe";
    if (!bytes.empty()) {
        EXPECT_TRUE(ui->take_request());
    }
    return whole_log(log);
}

// The raw wait status of a child that does `body` (async-signal-safe only).
int status_of(const std::function<void()>& body, int send_signal = 0) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    if (send_signal) ::kill(pid, send_signal);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return st;
}

// The command lines of the live (not zombie) processes of a process group.
std::vector<std::string> live_in_group(pid_t group) {
    std::vector<std::string> found;
    for (const test_support::ProcessStat& p : test_support::all_processes()) {
        if (p.group != group || p.state == 'Z') continue;
        std::string argv = test_support::read_proc("/proc/" + std::to_string(p.pid) + "/cmdline");
        for (char& c : argv)
            if (c == '\0') c = ' ';
        found.push_back(argv);
    }
    return found;
}

// Children of this process, zombies included.
std::set<pid_t> my_children() {
    std::set<pid_t> out;
    for (const test_support::ProcessStat& p : test_support::all_processes())
        if (p.parent == ::getpid()) out.insert(p.pid);
    return out;
}

}  // namespace

// --- The readers ----------------------------------------------------------------------

TEST(ChildOutput, LinesAsTheyArrive) {
    const std::string long_line(20000, 'x');
    // A two-byte letter cut by the reader's buffer boundary stays one letter.
    const std::string straddling = std::string(8191, 'a') + "é";
    struct Case {
        const char* what;
        std::string bytes;
        std::string log;
    } cases[] = {
        {"CR LF", "abc\r\n", "abc\n"},
        {"CR inside a line", "a\rb\n", "a\rb\n"},
        {"no final newline", "one\ntwo", "one\ntwo\n"},
        {"no final newline keeps its CR", "last\r", "last\r\n"},
        {"empty lines count", "\n\r\nz\n", "\n\nz\n"},
        {"nothing at all", "", ""},
        {"a line longer than the buffer", long_line + "\nafter\n", long_line + "\nafter\n"},
        {"a letter across the buffer boundary", straddling + "\n", straddling + "\n"},
        {"bad bytes, then more lines", "ok\n\xff\xfe bad\nafter\n", "ok\n\xEF\xBF\xBD\xEF\xBF\xBD bad\nafter\n"},
        {"a bad last line without newline", "x\n\xc3", "x\n\xEF\xBF\xBD\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_through_pipe(c.bytes), c.log) << c.what;
}

// --- End lines ------------------------------------------------------------------------------

TEST(ChildEnd, EndLinesFromRealStatuses) {
    int rt = SIGRTMIN + 2;
    struct Case {
        const char* what;
        int status;
        std::string line;
    } cases[] = {
        {"success", status_of([] {}), "✓ Xong"},
        {"exit code 3", status_of([] { ::_exit(3); }), "✗ Kết thúc lỗi (exit status: 3)"},
        {"terminated", status_of([] { ::pause(); }, SIGTERM), "✗ Kết thúc lỗi (signal: 15 (SIGTERM))"},
        {"killed", status_of([] { ::pause(); }, SIGKILL), "✗ Kết thúc lỗi (signal: 9 (SIGKILL))"},
        {"a signal without a name", status_of([] { ::pause(); }, rt),
         "✗ Kết thúc lỗi (signal: " + std::to_string(rt) + ")"},
    };
    for (const Case& c : cases) EXPECT_EQ(end_line(from_wait_status(c.status)), c.line) << c.what;
    EXPECT_FALSE(signal_name(rt).has_value());
    EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
}

TEST(ChildEnd, CoreDumpIsSaid) {
    TempDir dir;
    std::string where = dir.dir();
    int st = status_of([&] {
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        rlimit current{};
        ::getrlimit(RLIMIT_CORE, &current);
        unlimited.rlim_max = current.rlim_max;
        unlimited.rlim_cur = current.rlim_max;
        ::setrlimit(RLIMIT_CORE, &unlimited);
        if (::chdir(where.c_str()) != 0) ::_exit(1);
        ::signal(SIGABRT, SIG_DFL);
        ::abort();
    });
    ASSERT_TRUE(WIFSIGNALED(st));
    if (!WCOREDUMP(st)) GTEST_SKIP() << "this system writes no core dump";
    EXPECT_EQ(from_wait_status(st).text(), "signal: 6 (SIGABRT) (core dumped)");
}

// --- The runner against the built program ------------------------------------------------

namespace {

class RunnerTest : public gui_fixtures::FakePhoneTest {
protected:
    harness::FrameHarness h;
    std::unique_ptr<ToolApp> app;

    void SetUp() override {
        // As the window does: a child that closed its input cannot end us.
        ::signal(SIGPIPE, SIG_IGN);
        env.set("VELMO_TEST_NO_WAIT", "1");
        fs::create_directories(dir.path("Engine"));
        app = h.make_app({}, dir.path("Engine"));
        ASSERT_EQ(app->selected_device().id, "sheng");
        app->services.executable = [] { return std::optional<std::string>(gui_fixtures::velmo_program()); };
    }

    void TearDown() override {
        // No job of this test outlives it.
        if (auto rec = copy_of(app->child)) {
            stop_child(app->child, app->log);
            wait_until([&] { return !is_running(app->child); });
        }
        set_thread_starter({});
    }

    std::string log() const { return whole_log(app->log); }
    bool log_has(const std::string& line) const {
        for (const auto& l : lines_of(log()))
            if (l == line) return true;
        return false;
    }
    // The job is over: the slot is empty and the end line is in.
    bool finished(const std::string& end) const { return !is_running(app->child) && log_has(end); }
    std::string job_line(const std::string& args) const {
        return "» velmo " + args + " --device sheng --dir " + app->data_dir;
    }
    std::string image(const std::string& rel, size_t size) const {
        fs::create_directories(fs::path(dir.path(rel)).parent_path());
        std::ofstream(dir.path(rel), std::ios::binary) << std::string(size, 'i');
        return dir.path(rel);
    }
    static json sheng_phone() {
        return {{"serial", "FAKE0001"},
                {"mode", "fastboot"},
                {"product", "sheng"},
                {"unlocked", "yes"},
                {"partitions", {{"ipados", 8LL << 30}, {"tarvik", 4LL << 30}, {"userdata", 64LL << 30}}}};
    }
};

}  // namespace

TEST_F(RunnerTest, DoctorStreamsItsLinesThenDone) {
    phone_state({{"phones", json::array()}});
    run_tool(*app, {"doctor"}, std::nullopt);
    // The job line comes first, before the child has printed anything.
    EXPECT_EQ(lines_of(log()).at(0), job_line("doctor"));
    EXPECT_TRUE(is_running(app->child));
    // A second request while it runs is dropped without a word.
    run_tool(*app, {"doctor"}, std::nullopt);

    // The same program run directly says what the log must hold.
    Command direct{gui_fixtures::velmo_program(),
                   {"doctor", "--device", "sheng", "--dir", app->data_dir},
                   {},
                   std::nullopt,
                   false};
    auto want = run_captured(direct);
    ASSERT_TRUE(want.ok()) << want.error();
    std::vector<std::string> expected = lines_of(want->out);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.at(0), "✓ fastboot: " + gui_fixtures::fake_tool("fastboot") + " (fastboot version 35.0.2-fake)");

    // The end line may overtake output still in the pipes: wait for both.
    ASSERT_TRUE(wait_until([&] { return finished("✓ Xong") && lines_of(log()).size() == expected.size() + 2; }))
        << log();
    std::vector<std::string> got = lines_of(log());
    EXPECT_EQ(got.front(), job_line("doctor"));
    got.erase(got.begin());
    auto done = std::find(got.begin(), got.end(), "✓ Xong");
    ASSERT_NE(done, got.end());
    got.erase(done);
    EXPECT_EQ(got, expected);
}

TEST_F(RunnerTest, ChildSeesNoColourAndUnbufferedOutput) {
    // A fastboot that notes the two variables, then is the fake one.
    env.set("NO_COLOR", std::nullopt);
    env.set("PYTHONUNBUFFERED", std::nullopt);
    const std::string wrapper = dir.path("fastboot-env");
    std::ofstream(wrapper) << "#!/bin/sh\nprintf '%s|%s\\n' \"$NO_COLOR\" \"$PYTHONUNBUFFERED\" >> '"
                           << dir.path("env.txt") << "'\nexec '" << gui_fixtures::fake_tool("fastboot") << "' \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    env.set("VELMO_FASTBOOT", wrapper);
    phone_state({{"phones", json::array()}});

    run_tool(*app, {"doctor"}, std::nullopt);
    ASSERT_TRUE(wait_until([&] { return finished("✓ Xong"); })) << log();
    std::ifstream seen(dir.path("env.txt"));
    std::string first;
    std::getline(seen, first);
    EXPECT_EQ(first, "1|1");
    // Our own environment is left as it was.
    EXPECT_EQ(std::getenv("NO_COLOR"), nullptr);
}

TEST_F(RunnerTest, StopEndsTheJobAndEveryToolOfItsGroup) {
    // fastboot lists a phone that then never answers: `getvar` waits on.
    phone_state(
        {{"phones", json::array()}, {"fastboot_devices_text", "FAKE0001\tfastboot\n"}, {"fastboot_wait_seconds", 600}});
    // Only "Dừng" ends the wait here, not the job's own bound on a query.
    env.set("VELMO_TEST_QUERY_LIMIT_MS", "600000");
    std::string img = image("boot.img", 4096);
    h.view = [](ToolApp& a) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 500));
        ImGui::Begin("log card", nullptr, ImGuiWindowFlags_NoDecoration);
        log_panel(a, 300);
        ImGui::End();
    };
    run_tool(*app, {"boot", "--image", img}, std::nullopt);
    std::optional<ChildRecord> rec;
    ASSERT_TRUE(wait_until([&] { return (rec = copy_of(app->child)) && !rec->starting; })) << log();
    pid_t group = rec->pid;
    // The fake logs a call before it prints and then waits: once logged, it
    // has nothing more to write that could end it on a closed pipe.
    auto waiting_fastboot = [&] {
        std::vector<std::string> logged = calls();
        if (std::find(logged.begin(), logged.end(), "fastboot -s FAKE0001 getvar product") == logged.end())
            return false;
        for (const auto& cmd : live_in_group(group))
            if (cmd.find("tests/fake/fastboot -s FAKE0001 getvar product") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(wait_until(waiting_fastboot)) << log();

    h.frames(*app, 2);
    ASSERT_TRUE(h.click_text(*app, "Dừng"));
    ASSERT_TRUE(wait_until([&] { return finished("✗ Kết thúc lỗi (signal: 15 (SIGTERM))"); })) << log();
    std::vector<std::string> got = lines_of(log());
    EXPECT_EQ(got.at(0), job_line("boot --image " + img));
    EXPECT_TRUE(log_has("Đã yêu cầu dừng.")) << log();
    // The waiting fastboot went with it, not only the child.
    bool gone = wait_until([&] { return live_in_group(group).empty(); }, std::chrono::seconds(120));
    EXPECT_TRUE(gone);
    if (!gone) ::kill(-group, SIGKILL);  // leave no stray behind a failure
    // A finished job shows no stop button.
    h.frames(*app, 2);
    EXPECT_FALSE(h.shows("Dừng"));
}

TEST(RunnerStop, StopBetweenTheSpawnAndTheRecordIsApplied) {
    // The starter writes the child's input before it records the child: an
    // input larger than a pipe holds it there until the child reads. The
    // child says it runs, then reads only once the test has pressed "Dừng".
    ::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const std::string child_program =
        dir.script("job", "echo $$ > '" + dir.path("announce.tmp") + "'\nmv '" + dir.path("announce.tmp") + "' '" +
                              dir.path("announce") + "'\nwhile [ ! -e '" + dir.path("go") +
                              "' ]; do sleep 0.01; done\ncat > /dev/null\nexec sleep 600\n");
    ChildSlot child = make_slot<std::optional<ChildRecord>>();
    LogSlot log = make_slot<LogText>();
    UiContext ui = std::make_shared<RepaintHandle>();
    start_job(JobSlots{child, log, ui}, [&] { return std::optional<std::string>(child_program); }, {"job"},
              std::string(4 << 20, 'x'));
    ASSERT_TRUE(wait_until([&] { return dir.exists("announce"); }));
    pid_t pid = static_cast<pid_t>(std::stol(dir.read("announce")));
    // The child exists and the job has not recorded it yet.
    std::optional<ChildRecord> rec = copy_of(child);
    ASSERT_TRUE(rec && rec->starting && rec->spawning);

    stop_child(child, log);
    EXPECT_EQ(whole_log(log), "» velmo job\nĐã yêu cầu dừng.\n");
    EXPECT_TRUE(is_running(child)) << "it runs until it is seen to end";
    dir.write("go", "");
    bool ended = wait_until([&] {
        return !is_running(child) &&
               whole_log(log) == "» velmo job\nĐã yêu cầu dừng.\n✗ Kết thúc lỗi (signal: 15 (SIGTERM))\n";
    });
    EXPECT_TRUE(ended) << whole_log(log);
    if (!ended && pid > 1) ::kill(-pid, SIGKILL);  // leave no stray behind a failure
}

TEST_F(RunnerTest, InstallInputDecidesTheWrite) {
    image("imgs/boot.img", 100);
    std::string root = image("imgs/27/userdata-root.sparse.img", 300);
    struct Case {
        const char* what;
        std::optional<std::string> input;
        std::string end;
        bool flashed;
    } cases[] = {
        {"input closed", std::nullopt, "✗ Kết thúc lỗi (exit status: 1)", false},
        {"confirmed", std::string("XOA\n"), "✓ Xong", true},
    };
    for (const Case& c : cases) {
        clear_log(app->log);
        fs::remove(dir.path("phone.json.log"));
        phone_state({{"phones", json::array({sheng_phone()})}});
        run_tool(*app, {"install", "--from", dir.path("imgs")}, c.input);
        ASSERT_TRUE(wait_until([&] { return finished(c.end); })) << c.what << "\n" << log();
        std::vector<std::string> all = calls();
        bool flashed =
            std::find(all.begin(), all.end(), "fastboot -s FAKE0001 -S 256M flash ipados " + root) != all.end();
        EXPECT_EQ(flashed, c.flashed) << c.what;
        if (!c.flashed) {
            EXPECT_TRUE(wait_until([&] { return log_has("Lỗi: Đã huỷ, không ghi gì."); })) << log();
            for (const auto& call : all) EXPECT_EQ(call.find(" flash "), std::string::npos) << call;
        }
    }
}

TEST_F(RunnerTest, FailuresToStartAreLoggedAndTheNextRequestIsTaken) {
    struct Case {
        const char* what;
        std::function<std::optional<std::string>()> exe;
        std::string error;
    } cases[] = {
        {"own path unknown",
         [] {
             errno = EACCES;
             return std::optional<std::string>();
         },
         "Lỗi: Permission denied (os error 13)"},
        {"program missing", [this] { return std::optional<std::string>(dir.path("no-such-velmo")); },
         "Lỗi: không chạy được: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        clear_log(app->log);
        app->services.executable = c.exe;
        run_tool(*app, {"doctor"}, std::nullopt);
        ASSERT_TRUE(wait_until([&] { return !is_running(app->child); })) << c.what;
        EXPECT_EQ(log(), job_line("doctor") + "\n" + c.error + "\n") << c.what;
    }
}

TEST_F(RunnerTest, RefusedThreadStopsAndReapsTheChild) {
    phone_state(
        {{"phones", json::array()}, {"fastboot_devices_text", "FAKE0001\tfastboot\n"}, {"fastboot_wait_seconds", 600}});
    // Only "Dừng" ends the wait here, not the job's own bound on a query.
    env.set("VELMO_TEST_QUERY_LIMIT_MS", "600000");
    std::string img = image("boot.img", 4096);
    // The first, second, third or fourth thread of a job: the starter, a
    // reader, the other reader, the waiter.
    for (int refused : {1, 2, 3, 4}) {
        clear_log(app->log);
        int starts = 0;
        set_thread_starter([&](std::function<void()>& body) -> Result<void> {
            if (++starts == refused) return fail(os_error_text(EAGAIN));
            std::thread(std::move(body)).detach();
            return ok();
        });
        std::set<pid_t> before = my_children();
        run_tool(*app, {"boot", "--image", img}, std::nullopt);
        ASSERT_TRUE(wait_until([&] { return !is_running(app->child); })) << refused;
        EXPECT_EQ(my_children(), before) << "reaped, thread " << refused;
        EXPECT_EQ(log(), job_line("boot --image " + img) + "\nLỗi: Resource temporarily unavailable (os error 11)\n")
            << refused;
        set_thread_starter({});
    }
    // Nothing stands in the way of the next job.
    phone_state({{"phones", json::array()}});
    clear_log(app->log);
    run_tool(*app, {"doctor"}, std::nullopt);
    EXPECT_TRUE(wait_until([&] { return finished("✓ Xong"); })) << log();
}

TEST_F(RunnerTest, AJobOutlivesAWindowThatStopsReadingIt) {
    // The window closes mid-job: nobody reads the job's output any more.
    // The job must finish its work, not die on its next write.
    const std::string go = dir.path("go"), done = dir.path("done"), script = dir.path("job.sh");
    std::ofstream(script) << "#!/bin/sh\necho started\nwhile [ ! -e '" << go
                          << "' ]; do sleep 0.05; done\n"
                             "i=0; while [ $i -lt 2000 ]; do echo line $i; echo err $i >&2; i=$((i+1)); done\n"
                             "echo finished > '"
                          << done << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    pid_t window = fork();
    ASSERT_GE(window, 0);
    if (window == 0) {
        app->services.executable = [script] { return std::optional<std::string>(script); };
        run_tool(*app, {"doctor"}, std::nullopt);
        bool started = wait_until([&] { return log_has("started"); }, std::chrono::seconds(120));
        _exit(started ? 0 : 3);
    }
    int st = 0;
    ASSERT_EQ(waitpid(window, &st, 0), window);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    std::ofstream(go) << "";
    EXPECT_TRUE(wait_until([&] { return fs::exists(done); }));
}
