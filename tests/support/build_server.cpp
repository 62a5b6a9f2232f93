/*
 * Runs the fake build server script as a child process over its own temporary folder and learns
 * the port from the first line the script prints. The faults file and the request log sit in that
 * same folder: set_faults rewrites the faults file while the server runs, and requested_paths and
 * clear_log read or empty the log. Stopping sends SIGTERM and waits. It may be called early, and
 * the destructor calls it again.
 */
#include "build_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/process.h"

namespace test_support {

BuildServer::BuildServer(const std::vector<std::string>& extra_args) {
    std::filesystem::create_directories(root());
    // Writes "{}" to the faults file before the script starts, so the path given with --faults
    // already exists.
    set_faults({});
    if (std::find(extra_args.begin(), extra_args.end(), "--tls") != extra_args.end()) scheme_ = "https";

    // "--port 0" leaves the choice of port to the system; the script reports the port it got.
    std::vector<std::string> args = {"-B",      source_dir() + "/tests/fake/build_server.py",
                                     root(),    "--port",
                                     "0",       "--faults",
                                     dir_.path("faults.json"), "--log",
                                     dir_.path("requests.jsonl"), "--idle-timeout",
                                     "300"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    auto child = velmo::spawn_piped(velmo::Command{"/usr/bin/python3", args, {}, std::nullopt, false});
    if (!child) throw std::runtime_error("build server did not start: " + child.error());
    pid_ = child->pid;
    // It prints nothing after the port line, so the pipes can close.
    ::close(child->in_fd);
    ::close(child->err_fd);
    std::string line;
    // Reads one byte at a time up to the first newline or end of output, so nothing past the port
    // line is consumed.
    char c;
    while (::read(child->out_fd, &c, 1) == 1 && c != '\n') line += c;
    ::close(child->out_fd);
    // If the script exits or prints anything else first, the child is stopped before the throw,
    // because the destructor does not run for a failed constructor.
    if (line.rfind("PORT ", 0) != 0) {
        stop();
        throw std::runtime_error("build server did not start: " + line);
    }
    // For example, "PORT 40123" gives 40123.
    port_ = std::stoi(line.substr(5));
}

BuildServer::~BuildServer() { stop(); }

void BuildServer::write(const std::string& rel, const std::string& content) const {
    put_file(root() + "/" + rel, content);
}

void BuildServer::set_faults(const std::map<std::string, std::string>& faults) {
    std::string json = "{";
    for (const auto& [path, fault] : faults) {
        if (json.size() > 1) json += ", ";
        // Paths and faults go in as given, without escaping. For example, {"/a": "short:10"}
        // becomes {"/a": "short:10"}.
        json += "\"" + path + "\": \"" + fault + "\"";
    }
    json += "}";
    const std::string file = dir_.path("faults.json");
    const std::string tmp = file + ".tmp";
    put_file(tmp, json);
    // The server reloads on a changed time stamp: make each one distinct
    // even when two changes fall within the clock's granularity.
    ++generation_;
    // The first call, made from the constructor, stamps 1000001 seconds, and the next call stamps
    // 1000002.
    timespec times[2] = {{1'000'000 + generation_, 0}, {1'000'000 + generation_, 0}};
    ::utimensat(AT_FDCWD, tmp.c_str(), times, 0);
    // The rename replaces the file in one step, keeping the stamped time, so the server never
    // reads a half-written file.
    std::filesystem::rename(tmp, file);
}

std::vector<std::string> BuildServer::requested_paths() const {
    std::vector<std::string> paths;
    std::ifstream f(dir_.path("requests.jsonl"));
    std::string line;
    const std::string key = "\"path\": \"";
    while (std::getline(f, line)) {
        auto at = line.find(key);
        if (at == std::string::npos) continue;
        at += key.size();
        // Takes the text after the key up to the next quote; lines without the key are skipped.
        paths.push_back(line.substr(at, line.find('"', at) - at));
    }
    return paths;
}

void BuildServer::clear_log() const { std::ofstream(dir_.path("requests.jsonl"), std::ios::trunc); }

void BuildServer::stop() {
    // A pid of -1 makes repeated calls do nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    velmo::wait_child(pid_);
    pid_ = -1;
}

}  // namespace test_support
