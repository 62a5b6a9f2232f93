#pragma once
// What start-up hands to the text menu and to every command.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/result.h"
#include "records/device.h"

namespace velmo {

using OptionMap = std::unordered_map<std::string, std::string>;

struct CommandLine {
    std::optional<std::string> command;
    OptionMap options;
};

struct CliContext {
    std::vector<Device> devices;
    std::string engine_dir;
    OptionMap options;
};

// The stored value (empty for a flag), or nothing when not given.
std::optional<std::string> option_value(const OptionMap& options, const std::string& name);

Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// The data folder: --dir, ./Engine, beside an ".app" bundle, beside the executable.
std::string resolve_engine_dir(const OptionMap& options, const std::optional<std::string>& exe_path);

// Carried-in catalogue merged with devices.toml beside the executable.
Result<std::vector<Device>> load_catalog(const std::optional<std::string>& exe_path);
void merge_devices(std::vector<Device>& list, std::vector<Device> extra);

// The window face, handed in by the executable so the engine never links
// the window: opens the window with the merged catalogue and the data folder.
using GuiFace = Result<void> (*)(std::vector<Device> devices, const std::string& engine_dir);

int run_main(int argc, char** argv, GuiFace gui);

}  // namespace velmo
