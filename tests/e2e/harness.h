#pragma once
// Runs a private copy of the built velmo in a fresh temporary folder, so a
// devices.toml can lie beside it and its data folder is its own.
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
    int status = -1;  // exit code; 128 + signal when killed
    std::string out;
    std::string err;
};

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& dir() const { return dir_; }
    const std::string& exe() const { return exe_; }
    std::string path(const std::string& rel) const { return dir_ + "/" + rel; }

    void write(const std::string& rel, const std::string& content) const;
    std::string read(const std::string& rel) const;
    bool exists(const std::string& rel) const;
    void mkdir(const std::string& rel) const;

    // Environment added on top of the test's own (a value of "\x01" unsets).
    std::map<std::string, std::string> env;
    // Folder the program runs in; the sandbox itself when empty.
    std::string cwd;

    RunResult run(const std::vector<std::string>& args, const std::string& input = "") const;

    // Points adb and fastboot at the fake phone, whose state is phone.json here.
    void use_fake_phone();
    // What the fake phone saw, one "tool arg arg ..." line per call, in order.
    std::vector<std::string> phone_calls() const;

private:
    std::string dir_;
    std::string exe_;
};

std::string source_dir();

}  // namespace e2e
