#pragma once
// The release packager: a device's local builds laid out as its part of the
// build server's tree (one folder per build and an index.toml).
#include <cstdint>
#include <string>

#include "engine/core/context.h"

namespace velmo {

// "{:04}-{:02}-{:02}" of the UTC day of a modification time; before 1970
// gives 1970-01-01.
std::string utc_date_text(int64_t seconds);

// Places every build's files in device_folder/release/<id> and writes its
// index.toml; gives that folder.
Result<std::string> package_release(const std::string& device_folder, const Device& device,
                                    const std::string& out_folder);

Result<void> release_command(CliContext& ctx);

}  // namespace velmo
