#pragma once
// Runs a private copy of the built velmo in a fresh temporary folder, so a
// devices.toml can lie beside it and its data folder is its own.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "temp_dir.h"

namespace e2e {

using test_support::source_dir;

struct RunResult {
    int status = -1;  // exit code; 128 + signal when killed
    std::string out;  // the bytes as written
    std::string err;
};

// A run the test talks to while it goes on: it waits for a prompt or a
// line, changes the world (a phone, a file), then answers.
class Running {
public:
    Running(int pid, int in_fd, int out_fd, int err_fd);
    ~Running();  // a run the test did not finish is killed
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    // Reads what the program writes, for up to `ms` milliseconds.
    void pump(int ms);
    // Reads until standard output holds `text`; false once `seconds` pass.
    bool wait_for_output(const std::string& text, double seconds);
    void send(const std::string& input);
    // A signal to the program alone, as a terminal's Ctrl+C would send it
    // (or a kill, or the window's stop).
    void signal(int sig) const;
    // Closes the input, reads both outputs to their end and waits.
    RunResult finish();
    const std::string& out() const { return pipes_.out; }
    const std::string& err() const { return pipes_.err; }
    int pid() const { return pid_; }
    // `sig` to the group the program leads (started with Sandbox::own_group),
    // as the terminal sends Ctrl+C or a hang-up to everything in the
    // foreground.
    void signal_group(int sig) const;

private:
    int pid_;
    int in_fd_;
    velmo::ChildPipes pipes_;
    RunResult result_;
    bool finished_ = false;
};

class Sandbox : public test_support::TempDir {
public:
    Sandbox();

    const std::string& exe() const { return exe_; }

    // Environment added on top of the test's own (a value of "\x01" unsets);
    // VELMO_TEST_LOCK_FOLDER is the sandbox, which holds the phone lock.
    std::map<std::string, std::string> env;
    // Folder the program runs in; the sandbox itself when empty.
    std::string cwd;
    // Start the program with SIGPIPE ignored, as the window starts its jobs.
    bool sigpipe_ignored = false;
    // Start it as the leader of a process group of its own, so a test can
    // signal it and everything it runs in its group, as a terminal would.
    bool own_group = false;
    // Words run in front of the program, e.g. {"prlimit", "--fsize=1000"}: a
    // wrapper that ends by running the program with the arguments.
    std::vector<std::string> prefix;

    RunResult run(const std::vector<std::string>& args, const std::string& input = "") const;
    // Starts the program and hands it over to the test.
    std::unique_ptr<Running> start(const std::vector<std::string>& args) const;

    // Points adb and fastboot at the fake phone, whose state is phone.json here.
    void use_fake_phone();
    // What the fake phone saw, one "tool arg arg ..." line per call, in order.
    std::vector<std::string> phone_calls() const;

private:
    velmo::Command command(const std::vector<std::string>& args) const;

    std::string exe_;
};

}  // namespace e2e
