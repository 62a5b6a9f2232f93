/*
 * Sets up the fake-phone test fixture. The constructor points velmo's adb and fastboot variables
 * at the fake tools, and the state variable at phone.json in the test's folder. It also unsets
 * FAKE_PHONE_LOG. All four go through `env`, which keeps one guard per variable. phone_state
 * writes the JSON the fake reads. calls reads the fake's log back: the file phone.json.log, one
 * JSON record per line, each turned into a "tool arg arg" string.
 */
#include "fake_phone.h"

#include <sstream>

namespace gui_fixtures {

// A name already set is changed through its existing guard. A new name gets a guard of its own, so
// the map never holds two guards for one variable.
void Environment::set(const char* name, const std::optional<std::string>& value) {
    auto it = vars_.find(name);
    if (it != vars_.end())
        it->second->set(value);
    else
        vars_.emplace(name, std::make_unique<test_support::EnvVar>(name, value));
}

std::string fake_tool(const std::string& name) { return test_support::source_dir() + "/tests/fake/" + name; }

std::string velmo_program() { return VELMO_BINARY; }

FakePhoneTest::FakePhoneTest() {
    env.set("VELMO_ADB", fake_tool("adb"));
    env.set("VELMO_FASTBOOT", fake_tool("fastboot"));
    env.set("FAKE_PHONE_STATE", dir.path("phone.json"));
    // Unset, so a log setting from the outer environment never reaches the fake.
    env.set("FAKE_PHONE_LOG", std::nullopt);
}

void FakePhoneTest::phone_state(const nlohmann::json& state) const { dir.write("phone.json", state.dump(2)); }

std::vector<std::string> FakePhoneTest::calls() const {
    std::vector<std::string> out;
    // The log sits beside the state file, named after it with ".log" added. A missing or empty log
    // gives no calls.
    std::istringstream in(dir.read("phone.json.log"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        // The fake may be writing this line right now.
        nlohmann::json rec = nlohmann::json::parse(line, nullptr, false);
        // With exceptions off, parse returns a discarded value instead of throwing, so a partial
        // line is dropped rather than failing the test.
        if (rec.is_discarded()) continue;
        // For example, {"tool":"adb","argv":["devices","-l"]} becomes "adb devices -l".
        std::string call = rec["tool"].get<std::string>();
        for (const auto& a : rec["argv"]) {
            call += ' ';
            call += a.get<std::string>();
        }
        out.push_back(call);
    }
    return out;
}

}  // namespace gui_fixtures
