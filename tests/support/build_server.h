#pragma once
// Starts tests/fake/build_server.py on 127.0.0.1 (port chosen by the system)
// over a folder of its own, and stops it again. Faults are given per path
// and can change while the server runs.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace test_support {

class BuildServer {
public:
    // Extra arguments for the script, e.g. {"--tls", cert, key}.
    explicit BuildServer(const std::vector<std::string>& extra_args = {});
    ~BuildServer();
    BuildServer(const BuildServer&) = delete;
    BuildServer& operator=(const BuildServer&) = delete;

    std::string root() const { return dir_.path("root"); }
    int port() const { return port_; }
    // The server address a user would configure ("…/dl").
    std::string url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/dl"; }

    void write(const std::string& rel, const std::string& content) const;

    // {"/dl/sheng/p/boot.img": "short:10", ...}; replaces every earlier fault.
    void set_faults(const std::map<std::string, std::string>& faults);

    // Request paths in arrival order.
    std::vector<std::string> requested_paths() const;
    void clear_log() const;

    // Stops the server; later requests find nothing listening on the port.
    void stop();

private:
    TempDir dir_{"velmo-server"};
    std::string scheme_ = "http";
    pid_t pid_ = -1;
    int port_ = 0;
    long generation_ = 0;
};

}  // namespace test_support
