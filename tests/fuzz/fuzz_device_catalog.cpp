// devices.toml beside the executable: written by hand, so anything goes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto devices = velmo::parse_device_catalog(text, "devices.toml");
    if (!devices.ok() && devices.error().rfind("devices.toml lỗi: ", 0) != 0) __builtin_trap();
    return 0;
}
