#pragma once
// The release packager: a device's local builds laid out as its part of the
// build server's tree (one folder per build and an index.toml).
#include <cstdint>
#include <optional>
#include <string>

#include "main/cli.h"
#include "records/build_server.h"

namespace velmo {

// "{:04}-{:02}-{:02}" of the UTC day of a modification time; before 1970
// gives 1970-01-01.
std::string utc_date_text(int64_t seconds);

// The build name of a boot image: the last component of its third ancestor
// (<out>/B/x/y/boot.img gives B), when that is a plain UTF-8 name.
std::optional<std::string> build_name_of_boot_image(const std::string& boot_image);

// Places every build's files in device_folder/release/<id> and writes its
// index.toml; gives that folder.
Result<std::string> package_release(const std::string& device_folder, const Device& device,
                                    const std::string& out_folder);

Result<void> release_command(CliContext& ctx);

}  // namespace velmo
