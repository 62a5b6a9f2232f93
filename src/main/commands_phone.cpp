#include "main/dispatch.h"

namespace velmo {

std::vector<CommandEntry> phone_commands() { return {}; }

}  // namespace velmo
