#pragma once
// Starts tests/fake/build_server.py on 127.0.0.1 (port chosen by the system)
// over a folder of its own, and stops it again. Faults are given per path
// and can change while the server runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

class BuildServer {
public:
    BuildServer() {
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / "velmo-server-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        fs::create_directories(root());
        set_faults({});

        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        const std::string script = source_dir() + "/tests/fake/build_server.py";
        const std::string faults = dir_ + "/faults.json";
        const std::string log = dir_ + "/requests.jsonl";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 2);
            ::execl("/usr/bin/python3", "python3", "-B", script.c_str(), root().c_str(), "--port", "0",
                    "--faults", faults.c_str(), "--log", log.c_str(), "--idle-timeout", "300",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line.rfind("PORT ", 0) != 0) {
            stop();
            throw std::runtime_error("build server did not start: " + line);
        }
        port_ = std::stoi(line.substr(5));
    }

    ~BuildServer() {
        stop();
        std::error_code ec;
        if (!std::getenv("VELMO_KEEP_SANDBOX")) std::filesystem::remove_all(dir_, ec);
    }

    BuildServer(const BuildServer&) = delete;
    BuildServer& operator=(const BuildServer&) = delete;

    std::string root() const { return dir_ + "/root"; }
    int port() const { return port_; }
    // The server address a user would configure ("…/dl").
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/dl"; }

    void write(const std::string& rel, const std::string& content) const {
        std::filesystem::path p = root() + "/" + rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary);
        f << content;
    }

    // {"/dl/sheng/p/boot.img": "short:10", ...}; replaces every earlier fault.
    void set_faults(const std::map<std::string, std::string>& faults) {
        std::string json = "{";
        for (const auto& [path, fault] : faults) {
            if (json.size() > 1) json += ", ";
            json += "\"" + path + "\": \"" + fault + "\"";
        }
        json += "}";
        const std::string file = dir_ + "/faults.json";
        const std::string tmp = file + ".tmp";
        {
            std::ofstream f(tmp);
            f << json;
        }
        // The server reloads on a changed time stamp: make each one distinct
        // even when two changes fall within the clock's granularity.
        ++generation_;
        timespec times[2] = {{1'000'000 + generation_, 0}, {1'000'000 + generation_, 0}};
        ::utimensat(AT_FDCWD, tmp.c_str(), times, 0);
        std::filesystem::rename(tmp, file);
    }

    // Request paths in arrival order.
    std::vector<std::string> requested_paths() const {
        std::vector<std::string> paths;
        std::ifstream f(dir_ + "/requests.jsonl");
        std::string line;
        const std::string key = "\"path\": \"";
        while (std::getline(f, line)) {
            auto at = line.find(key);
            if (at == std::string::npos) continue;
            at += key.size();
            paths.push_back(line.substr(at, line.find('"', at) - at));
        }
        return paths;
    }
    void clear_log() const { std::ofstream(dir_ + "/requests.jsonl", std::ios::trunc); }

    // Stops the server; later requests find nothing listening on the port.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    long generation_ = 0;
};

}  // namespace e2e
