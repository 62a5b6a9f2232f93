// devices.toml beside the executable: written by hand, so anything goes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/device.h"
#include "shown_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto devices = velmo::parse_device_catalog(text, "devices.toml");
    // Every rejection must start with the name passed as the second argument, followed by " lỗi:
    // ".
    if (!devices.ok() && devices.error().rfind("devices.toml lỗi: ", 0) != 0) __builtin_trap();
    if (!devices.ok()) return 0;
    // Every text of an accepted device, including os display names and version change notes, must
    // pass check_shown_text, which traps on any failure.
    for (const velmo::Device& d : *devices) {
        for (const std::string* t : {&d.id, &d.name, &d.soc, &d.status}) check_shown_text(*t);
        for (const std::string& t : d.features) check_shown_text(t);
        for (const std::string& t : d.issues) check_shown_text(t);
        for (const auto& [os, name] : d.os_names) check_shown_text(name);
        for (const velmo::Version& v : d.versions) {
            check_shown_text(v.version);
            for (const std::string& t : v.changes) check_shown_text(t);
        }
    }
    return 0;
}
