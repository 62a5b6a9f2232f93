#pragma once
// Installs the companion app carried in the program on a phone in Android.
#include "platform/result.h"

namespace velmo {

Result<void> install_companion_app();

}  // namespace velmo
