/*
 * Sets an environment variable for the guard's lifetime and restores the earlier value, or its
 * absence, on destruction.
 */
#include "env_var.h"

#include <stdlib.h>

namespace test_support {

EnvVar::EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is saved before set changes it.
    if (const char* old = ::getenv(name)) old_ = old;
    set(value);
}

EnvVar::~EnvVar() { set(old_); }

void EnvVar::set(const std::optional<std::string>& value) const {
    if (value)
        ::setenv(name_, value->c_str(), 1);
    else
        ::unsetenv(name_);
}

}  // namespace test_support
