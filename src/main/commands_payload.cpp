#include "main/dispatch.h"

namespace velmo {

std::vector<CommandEntry> payload_commands() { return {}; }

}  // namespace velmo
