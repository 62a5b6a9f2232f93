/*
 * Runs the system sha256sum as the reference digest. A string is first written to a temporary
 * file, and the digest is the first 64 characters of the output; "--" keeps a path starting with a
 * dash from being read as an option.
 */
#include "sha256sum.h"

#include "platform/process.h"
#include "temp_dir.h"

namespace test_support {

std::string sha256sum_of_file(const std::string& path) {
    auto r = velmo::run_captured(velmo::Command{"sha256sum", {"--", path}, {}, std::nullopt, false});
    if (!r || !r->status.success()) return "";
    return r->out.substr(0, 64);
}

std::string sha256sum_of(const std::string& data) {
    TempDir tmp("velmo-sha");
    return sha256sum_of_file(tmp.write("data", data));
}

}  // namespace test_support
