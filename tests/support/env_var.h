#pragma once
// Sets (or unsets) one environment variable of the test process for the life
// of the guard, then puts back what was there, or its absence.
#include <optional>
#include <string>

namespace test_support {

class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

    // A new value (or none) while the guard lives.
    void set(const std::optional<std::string>& value) const;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace test_support
