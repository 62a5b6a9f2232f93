#include "main/dispatch.h"

namespace velmo {

std::vector<CommandEntry> server_commands() { return {}; }

}  // namespace velmo
