/*
 * Reports the serial, product and unlock state of the single phone in fastboot, then names the
 * catalogue device whose entry lists that product.
 */
#include "engine/phone/detect.h"

#include <fmt/format.h>

#include "engine/core/device_link.h"
#include "engine/core/output.h"
#include "engine/core/phone_checks.h"
#include "platform/text.h"

namespace velmo {

Result<void> detect_device(const std::vector<Device>& devices) {
    TRY_ASSIGN(auto phone, single_fastboot_device());
    const auto& [serial, product] = phone;
    TRY_ASSIGN(auto unlocked, fastboot_getvar_of(serial, "unlocked"));
    print_line(fmt::format("Serial: {}\nProduct: {}\nBootloader mở khoá: {}\n", controls_as_spaces(serial),
                           controls_as_spaces(product), controls_as_spaces(unlocked.value_or(kUnknownAnswer))));
    for (const auto& d : devices) {
        // The first device in catalogue order that lists the product is named; later matches are
        // not shown.
        if (lists_product(d, product)) {
            print_line(fmt::format("Máy được hỗ trợ: {} (--device {})\n", d.name, d.id));
            return ok();
        }
    }
    print_line("Máy này chưa có hồ sơ trong devices.toml.\n");
    return ok();
}

}  // namespace velmo
