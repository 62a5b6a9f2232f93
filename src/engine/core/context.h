#pragma once
// What every command works with: the options given, the data folder and
// the merged catalogue, and which catalogue device the command is for.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/result.h"
#include "records/device.h"

namespace velmo {

using OptionMap = std::unordered_map<std::string, std::string>;

struct CliContext {
    std::vector<Device> devices;
    std::string engine_dir;
    OptionMap options;
};

// The stored value (empty for a flag), or nothing when not given.
std::optional<std::string> option_value(const OptionMap& options, const std::string& name);

// The device of --device, else the catalogue device whose fastboot product
// the one phone in fastboot reports.
Result<Device> resolve_device(const CliContext& ctx);

}  // namespace velmo
