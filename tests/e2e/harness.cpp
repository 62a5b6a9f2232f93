#include "harness.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace e2e {

namespace {

// Writes the input while reading both outputs, so neither side can fill a
// pipe and wait for the other. SIGPIPE is blocked meanwhile: a program that
// never reads its input must not end the test, and a signal raised for our
// write is taken off this thread's queue afterwards.
void exchange(const velmo::PipedChild& child, const std::string& input, RunResult& r) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);

    int in_fd = child.in_fd;
    size_t written = 0;
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    pollfd fds[3] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    std::string* bufs[2] = {&r.out, &r.err};
    char buf[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 3, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                bufs[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLHUP | POLLERR))) {
            // No more than the pipe takes at once, so the write never blocks.
            const size_t size = std::min<size_t>(input.size() - written, PIPE_BUF);
            ssize_t n = ::write(fds[2].fd, input.data() + written, size);
            if (n > 0) written += static_cast<size_t>(n);
            if ((n < 0 && errno != EINTR) || written == input.size()) {
                ::close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    if (fds[2].fd >= 0) ::close(fds[2].fd);

    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

Sandbox::Sandbox() : TempDir("velmo-e2e") {
    exe_ = path("velmo");
    fs::copy_file(VELMO_BINARY, exe_);
    fs::permissions(exe_, fs::perms::owner_all, fs::perm_options::add);
    // Keep the tests away from any proxy and any real phone tools.
    env["no_proxy"] = "127.0.0.1,localhost";
    env["NO_PROXY"] = "127.0.0.1,localhost";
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

Running::Running(int pid, int in_fd, int out_fd, int err_fd) : pid_(pid), in_fd_(in_fd), fds_{out_fd, err_fd} {}

Running::~Running() {
    if (finished_) return;
    ::kill(pid_, SIGKILL);
    finish();
}

void Running::signal(int sig) const { ::kill(pid_, sig); }

void Running::signal_group(int sig) const { velmo::signal_group(pid_, sig); }

void Running::pump(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string* bufs[2] = {&result_.out, &result_.err};
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now());
        pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
        if (fds_[0] < 0 && fds_[1] < 0) return;
        int n = ::poll(fds, 2, static_cast<int>(std::max<long>(0, left.count())));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds_[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds_[i], buf, sizeof buf);
            if (got > 0) {
                bufs[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds_[i]);
                fds_[i] = -1;
            }
        }
    }
}

bool Running::wait_for_output(const std::string& text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (result_.out.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || (fds_[0] < 0 && fds_[1] < 0)) return false;
        pump(50);
    }
    return true;
}

void Running::send(const std::string& input) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    size_t written = 0;
    while (in_fd_ >= 0 && written < input.size()) {
        ssize_t n = ::write(in_fd_, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        else if (errno != EINTR) break;
    }
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

RunResult Running::finish() {
    if (in_fd_ >= 0) ::close(in_fd_);
    in_fd_ = -1;
    while (fds_[0] >= 0 || fds_[1] >= 0) pump(1000);
    const velmo::ExitStatus end = velmo::wait_child(pid_);
    result_.status = end.exited ? end.code : 128 + end.signal;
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
    RunResult r;
    exchange(*child, input, r);
    const velmo::ExitStatus end = velmo::wait_child(child->pid);
    r.status = end.exited ? end.code : 128 + end.signal;
    return r;
}

}  // namespace e2e
