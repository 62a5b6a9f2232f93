#pragma once
// SHA-256 as the system's sha256sum computes it: the independent reference
// the end-to-end tests compare velmo's digests and side files with.
#include <string>

namespace test_support {

// Lower-case hex; empty when sha256sum cannot run.
std::string sha256sum_of_file(const std::string& path);
std::string sha256sum_of(const std::string& data);

}  // namespace test_support
