#pragma once
// What the tests of the window's work off the frame share when they run real
// programs: a fresh folder, environment variables put back after the test,
// the fake phone of tests/fake over a state file in that folder, and the
// built velmo.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "env_var.h"
#include "temp_dir.h"

namespace gui_fixtures {

// Environment variables set for one test; each gets back its old value (or
// its absence) when the guard ends. Names are string literals.
class Environment {
public:
    void set(const char* name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::unique_ptr<test_support::EnvVar>> vars_;
};

// The fake phone's tools, tests/fake/adb and tests/fake/fastboot.
std::string fake_tool(const std::string& name);
// The velmo this build made, which the window starts for its jobs.
std::string velmo_program();

// A test whose adb and fastboot are the fake phone's, with its state in
// phone.json of the test's folder and its calls logged beside it.
class FakePhoneTest : public ::testing::Test {
protected:
    FakePhoneTest();

    // The whole state file (schema at the top of tests/fake/phone.py).
    void phone_state(const nlohmann::json& state) const;
    // The calls logged so far, one "tool arg arg ..." each; a line still
    // being written is left out.
    std::vector<std::string> calls() const;

    test_support::TempDir dir;
    Environment env;
};

}  // namespace gui_fixtures
