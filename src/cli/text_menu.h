#pragma once
#include "engine/core/context.h"

namespace velmo {

// The numbered text menu; always ends in success.
void text_menu(CliContext& ctx);

}  // namespace velmo
