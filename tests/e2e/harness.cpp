#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

extern char** environ;

namespace fs = std::filesystem;

namespace e2e {

std::string source_dir() { return VELMO_SOURCE_DIR; }

Sandbox::Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "velmo-e2e-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    exe_ = dir_ + "/velmo";
    fs::copy_file(VELMO_BINARY, exe_);
    fs::permissions(exe_, fs::perms::owner_all, fs::perm_options::add);
    // Keep the tests away from any proxy and any real phone tools.
    env["no_proxy"] = "127.0.0.1,localhost";
    env["NO_PROXY"] = "127.0.0.1,localhost";
}

Sandbox::~Sandbox() {
    std::error_code ec;
    if (!std::getenv("VELMO_KEEP_SANDBOX")) fs::remove_all(dir_, ec);
}

void Sandbox::write(const std::string& rel, const std::string& content) const {
    fs::path p = path(rel);
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << content;
}

std::string Sandbox::read(const std::string& rel) const {
    std::ifstream f(path(rel), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool Sandbox::exists(const std::string& rel) const { return fs::exists(fs::symlink_status(path(rel))); }

void Sandbox::mkdir(const std::string& rel) const { fs::create_directories(path(rel)); }

void Sandbox::use_fake_phone() {
    const std::string fake = source_dir() + "/tests/fake/";
    env["VELMO_ADB"] = fake + "adb";
    env["VELMO_FASTBOOT"] = fake + "fastboot";
    env["FAKE_PHONE_STATE"] = path("phone.json");
}

std::vector<std::string> Sandbox::phone_calls() const {
    std::vector<std::string> out;
    std::istringstream in(exists("phone.json.log") ? read("phone.json.log") : "");
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        nlohmann::json rec = nlohmann::json::parse(line);
        std::string call = rec["tool"].get<std::string>();
        for (const auto& a : rec["argv"]) call += " " + a.get<std::string>();
        out.push_back(call);
    }
    return out;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& input) const {
    std::string in_path = dir_ + "/.stdin";
    {
        std::ofstream f(in_path, std::ios::binary);
        f << input;
    }
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        std::string k = kv.substr(0, kv.find('='));
        if (env.count(k)) continue;
        envs.push_back(kv);
    }
    for (const auto& [k, v] : env)
        if (v != "\x01") envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s = {exe_};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out_p[2], err_p[2];
    if (::pipe(out_p) || ::pipe(err_p)) throw std::runtime_error("pipe");
    std::string run_dir = cwd.empty() ? dir_ : cwd;
    pid_t pid = ::fork();
    if (pid == 0) {
        int in_fd = ::open(in_path.c_str(), O_RDONLY);
        ::dup2(in_fd, 0);
        ::dup2(out_p[1], 1);
        ::dup2(err_p[1], 2);
        ::close(out_p[0]);
        ::close(err_p[0]);
        if (::chdir(run_dir.c_str()) != 0) ::_exit(126);
        ::execve(exe_.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_p[1]);
    ::close(err_p[1]);
    RunResult r;
    pollfd fds[2] = {{out_p[0], POLLIN, 0}, {err_p[0], POLLIN, 0}};
    std::string* bufs[2] = {&r.out, &r.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                bufs[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

}  // namespace e2e
