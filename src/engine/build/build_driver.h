#pragma once
// Building a device from source: setup, build, logs, and the two pieces the
// boot-menu command reuses (the environment list and the step runner).
#include <string>
#include <utility>
#include <vector>

#include "engine/core/context.h"

namespace velmo {

using EnvList = std::vector<std::pair<std::string, std::string>>;

Result<EnvList> build_environment(const CliContext& ctx, const Device& device, const std::string& os);
Result<void> run_step(const std::string& engine_dir, const std::string& id, const Step& step, const std::string& os,
                      const std::vector<std::string>& extra_args, const EnvList& env);
void stamp_version(const std::string& engine_dir, const Device& device);

Result<void> setup_command(const CliContext& ctx);
Result<void> build_command(const CliContext& ctx);
Result<void> logs_command(const CliContext& ctx);

}  // namespace velmo
