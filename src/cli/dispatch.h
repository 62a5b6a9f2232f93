#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/core/context.h"

namespace velmo {

using CommandFn = std::function<Result<void>(CliContext&)>;

struct CommandEntry {
    const char* word;
    CommandFn run;
};

extern const char* const kUsageText;

Result<void> dispatch_command(CliContext& ctx, const std::string& word);
void list_devices(const std::vector<Device>& devices);

// A command that writes to, restarts or boots a phone: run holding the
// phone (engine/core/phone_lock.h), so no other velmo of this user talks to
// it meanwhile.
CommandFn with_phone(CommandFn run);

// Each family of commands lists its own entries (see commands_*.cpp).
std::vector<CommandEntry> phone_commands();
std::vector<CommandEntry> server_commands();
std::vector<CommandEntry> build_commands();
std::vector<CommandEntry> payload_commands();

}  // namespace velmo
