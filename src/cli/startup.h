#pragma once
// Start-up: the command line read into a command word and options, the data
// folder and the catalogue, then the face that runs.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/context.h"

namespace velmo {

struct CommandLine {
    std::optional<std::string> command;
    OptionMap options;
};

Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// The data folder: --dir, ./Engine, beside an ".app" bundle, beside the executable.
std::string resolve_engine_dir(const OptionMap& options, const std::optional<std::string>& exe_path);

// Carried-in catalogue merged with devices.toml beside the executable.
Result<std::vector<Device>> load_catalog(const std::optional<std::string>& exe_path);
void merge_devices(std::vector<Device>& list, std::vector<Device> extra);

// The merged catalogue, read when called (once).
using CatalogLoad = std::function<Result<std::vector<Device>>()>;
// The window face, handed in by the executable so the engine never links
// the window: opens the window with the catalogue and the data folder. It
// reads the catalogue beside the window system's start and opens no window
// when that fails, answering its failure.
using GuiFace = Result<void> (*)(CatalogLoad devices, const std::string& engine_dir);

int run_main(int argc, char** argv, GuiFace gui);

}  // namespace velmo
