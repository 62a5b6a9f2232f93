// Server catalogue text: whatever the server (or a damaged cache) sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto catalog = velmo::parse_catalog_json(text);
    if (catalog.ok()) {
        // Every accepted document must read the same way again.
        auto again = velmo::parse_catalog_json(text);
        if (!again.ok() || *again != *catalog) __builtin_trap();
    } else if (catalog.error().empty()) {
        __builtin_trap();  // a failure always says why
    }
    return 0;
}
