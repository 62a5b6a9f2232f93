// Server catalogue text: whatever the server (or a damaged cache) sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/catalog.h"
#include "shown_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto catalog = velmo::parse_catalog_json(text);
    if (catalog.ok()) {
        // Every accepted document must read the same way again.
        auto again = velmo::parse_catalog_json(text);
        if (!again.ok() || *again != *catalog) __builtin_trap();
        for (const auto& [id, e] : *catalog) {
            check_shown_text(id);
            for (const std::string* t : {&e.name, &e.soc, &e.status}) check_shown_text(*t);
            for (const std::string& t : e.systems) check_shown_text(t);
            for (const std::string& t : e.features) check_shown_text(t);
        }
    } else if (catalog.error().empty()) {
        __builtin_trap();  // a failure always says why
    }
    return 0;
}
