#pragma once
// Which phone partition a root image is written to: the one its device maps
// the image's system to, or the device's default.
#include <string>

#include "platform/result.h"
#include "records/device.h"

namespace velmo {

Result<std::string> root_partition_for_image(const Device& device, const std::string& image);

}  // namespace velmo
