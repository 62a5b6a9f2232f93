#pragma once
// The one-go install: the root image (unless skipped or absent), then a
// boot of the build's boot image.
#include "engine/core/context.h"

namespace velmo {

// The `install` command.
Result<void> quick_install(const CliContext& ctx);

}  // namespace velmo
