// A --menu settings file given on the command line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/menu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto menu = velmo::parse_menu_file(text);
    if (!menu.ok() && menu.error().empty()) __builtin_trap();
    return 0;
}
