#include "harness.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/sigpipe.h"

namespace fs = std::filesystem;

namespace e2e {

Sandbox::Sandbox() : TempDir("velmo-e2e") {
    exe_ = path("velmo");
    fs::copy_file(VELMO_BINARY, exe_);
    fs::permissions(exe_, fs::perms::owner_all, fs::perm_options::add);
    // Keep the tests away from any proxy and any real phone tools.
    env["no_proxy"] = "127.0.0.1,localhost";
    env["NO_PROXY"] = "127.0.0.1,localhost";
    // The per-user phone lock lives here: sandboxes run side by side, and
    // only the runs of one sandbox share a phone.
    env["VELMO_TEST_LOCK_FOLDER"] = dir();
    // A phone on this machine's USB is never asked: a window's watcher
    // polls from its start, so the tools are the fake ones, with no phone
    // until a test puts one there.
    use_fake_phone();
}

void Sandbox::use_fake_phone() {
    const std::string fake = source_dir() + "/tests/fake/";
    env["VELMO_ADB"] = fake + "adb";
    env["VELMO_FASTBOOT"] = fake + "fastboot";
    env["FAKE_PHONE_STATE"] = path("phone.json");
}

std::vector<std::string> Sandbox::phone_calls() const {
    std::vector<std::string> out;
    std::istringstream in(read("phone.json.log"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        nlohmann::json rec = nlohmann::json::parse(line);
        std::string call = rec["tool"].get<std::string>();
        for (const auto& a : rec["argv"]) call += " " + a.get<std::string>();
        out.push_back(call);
    }
    return out;
}

Running::Running(int pid, int in_fd, int out_fd, int err_fd) : pid_(pid), in_fd_(in_fd) {
    pipes_.out_fd = out_fd;
    pipes_.err_fd = err_fd;
}

Running::~Running() {
    if (finished_) return;
    ::kill(pid_, SIGKILL);
    finish();
}

void Running::signal_group(int sig) const {
    if (!finished_) velmo::signal_group(pid_, sig);
}

void Running::pump(int ms) {
    velmo::serve_pipes(pipes_, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

bool Running::wait_for_output(const std::string& text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pipes_.out.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || (pipes_.out_fd < 0 && pipes_.err_fd < 0)) return false;
        pump(50);
    }
    return true;
}

void Running::send(const std::string& input) {
    // A program that no longer reads its input must not end the test.
    velmo::SigpipeGuard guard;
    if (in_fd_ >= 0) (void)velmo::write_all(in_fd_, input);
}

void Running::signal(int sig) const {
    if (!finished_) ::kill(pid_, sig);
}

RunResult Running::finish() {
    velmo::close_fd(in_fd_);
    velmo::serve_pipes(pipes_);
    velmo::close_fd(pipes_.out_fd);
    velmo::close_fd(pipes_.err_fd);
    const velmo::ExitStatus end = velmo::wait_child(pid_);
    result_.status = end.exited ? end.code : 128 + end.signal;
    result_.out = pipes_.out;
    result_.err = pipes_.err;
    finished_ = true;
    return result_;
}

// The run of velmo with these arguments: behind the prefix, in the sandbox's
// folder, with its environment.
velmo::Command Sandbox::command(const std::vector<std::string>& args) const {
    velmo::Command cmd{exe_, args, {}, cwd.empty() ? dir() : cwd, false};
    if (!prefix.empty()) {
        cmd.program = prefix.front();
        cmd.args.assign(prefix.begin() + 1, prefix.end());
        cmd.args.push_back(exe_);
        cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    }
    for (const auto& [k, v] : env) {
        if (v == "\x01")
            cmd.env_remove.push_back(k);
        else
            cmd.env.emplace_back(k, v);
    }
    cmd.keep_sigpipe_ignored = sigpipe_ignored;
    cmd.new_group = own_group;
    return cmd;
}

std::unique_ptr<Running> Sandbox::start(const std::vector<std::string>& args) const {
    auto child = velmo::spawn_piped(command(args));
    if (!child) throw std::runtime_error("cannot start " + exe_ + ": " + child.error());
    return std::make_unique<Running>(child->pid, child->in_fd, child->out_fd, child->err_fd);
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& input) const {
    auto child = velmo::spawn_piped(command(args));
    if (!child) throw std::runtime_error("cannot start " + exe_ + ": " + child.error());
    // The input written while both outputs are read, so neither side waits
    // for the other with a pipe full.
    velmo::ChildPipes pipes{child->in_fd, input, 0, child->out_fd, child->err_fd, {}, {}};
    velmo::serve_pipes(pipes);
    for (int* fd : {&pipes.in_fd, &pipes.out_fd, &pipes.err_fd}) velmo::close_fd(*fd);
    const velmo::ExitStatus end = velmo::wait_child(child->pid);
    return RunResult{end.exited ? end.code : 128 + end.signal, std::move(pipes.out), std::move(pipes.err)};
}

}  // namespace e2e
