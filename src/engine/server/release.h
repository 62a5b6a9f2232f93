#pragma once
// The release packager: a device's local builds laid out as its part of the
// build server's tree (one folder per build and an index.toml).
#include <string>

#include "engine/core/context.h"

namespace velmo {

// Places every build's files in device_folder/release/<id> and writes its
// index.toml; gives that folder.
Result<std::string> package_release(const std::string& device_folder, const Device& device,
                                    const std::string& out_folder);

Result<void> release_command(CliContext& ctx);

}  // namespace velmo
