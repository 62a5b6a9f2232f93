#pragma once
// What the computer lacks for building a device: fastboot, host programs,
// IPSW files. A report only; nothing is changed.
#include "engine/core/context.h"

namespace velmo {

Result<void> check_tools(const CliContext& ctx);

}  // namespace velmo
