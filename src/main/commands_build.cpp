#include "main/dispatch.h"

namespace velmo {

std::vector<CommandEntry> build_commands() { return {}; }

}  // namespace velmo
