#pragma once
// The engine's side of the build server: where its address comes from, the
// addresses of a device's folder and of the server root, the build index,
// and how a build of the index is picked by name.
// Nothing here keeps state; the window calls these from worker threads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "records/build_server.h"

namespace velmo {

// D/config.toml's `server` when it holds more than white space, as written;
// the empty text when the file is missing, unreadable or not a Config.
std::string load_server_setting(const std::string& engine_dir);
// --server when given (even empty, and then the file is not read).
std::string server_setting(const OptionMap& options, const std::string& engine_dir);

// "{server}/{id}" after trimming and dropping trailing slashes.
Result<std::string> device_base_url(const std::string& server, const std::string& id);
// The server address without one final "/dl".
Result<std::string> server_root_url(const std::string& server);

Result<Index> fetch_build_index(const std::string& server, const std::string& id);

// The first build whose `os` or `profile` is the name.
std::optional<Build> find_build(const std::vector<Build>& builds, const std::string& name);

// Decimal gigabytes with two decimals, correctly rounded ("0.12" for 125 MB).
std::string gb_text(uint64_t bytes);
std::string gb_text(double bytes);
// One line of `remote`, padded by characters.
std::string remote_line(const Build& build);

Result<void> remote_command(CliContext& ctx);

}  // namespace velmo
