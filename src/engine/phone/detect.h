#pragma once
// The `detect` command: what the phone in fastboot reports, and which
// catalogue device it is.
#include <vector>

#include "platform/result.h"
#include "records/device.h"

namespace velmo {

Result<void> detect_device(const std::vector<Device>& devices);

}  // namespace velmo
