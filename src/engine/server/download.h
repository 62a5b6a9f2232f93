#pragma once
// Verified download of one build from the build server, and `pull`.
// A file is fetched whole into "<name>.part", hashed as it arrives, and
// moved into place only when its length and SHA-256 equal the index's.
#include <optional>
#include <string>

#include "engine/core/context.h"
#include "records/build_server.h"

namespace velmo {

// The last component of a server path ("/" separated; repeated or trailing
// separators and "." components do not count), when it is a plain name.
std::optional<std::string> local_file_name(const std::string& path);
// A server's `profile` becomes a folder name under images: it must be one
// plain name, so no index can make a download land anywhere else.
bool is_plain_folder_name(const std::string& name);

// Downloads every file of `build` into target_folder/<profile>; gives that
// folder. Until every file is verified the folder carries the unfinished
// mark (engine/core/build_folder.h); files of an earlier build that this one
// no longer lists are removed.
Result<std::string> download_build(const std::string& server, const std::string& id,
                                   const std::string& target_folder, const Build& build);

Result<void> pull_command(CliContext& ctx);

}  // namespace velmo
