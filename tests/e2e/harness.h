#pragma once
// Runs a private copy of the built velmo in a fresh temporary folder, so a
// devices.toml can lie beside it and its data folder is its own.
#include <map>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace e2e {

using test_support::source_dir;

struct RunResult {
    int status = -1;  // exit code; 128 + signal when killed
    std::string out;  // the bytes as written
    std::string err;
};

class Sandbox : public test_support::TempDir {
public:
    Sandbox();

    const std::string& exe() const { return exe_; }

    // Environment added on top of the test's own (a value of "\x01" unsets).
    std::map<std::string, std::string> env;
    // Folder the program runs in; the sandbox itself when empty.
    std::string cwd;
    // Start the program with SIGPIPE ignored, as the window starts its jobs.
    bool sigpipe_ignored = false;
    // Words run in front of the program, e.g. {"prlimit", "--fsize=1000"}: a
    // wrapper that ends by running the program with the arguments.
    std::vector<std::string> prefix;

    RunResult run(const std::vector<std::string>& args, const std::string& input = "") const;

    // Points adb and fastboot at the fake phone, whose state is phone.json here.
    void use_fake_phone();
    // What the fake phone saw, one "tool arg arg ..." line per call, in order.
    std::vector<std::string> phone_calls() const;

private:
    std::string exe_;
};

}  // namespace e2e
