/*
 * Looks up options and picks the catalogue device. An explicit --device id is matched without
 * asking any phone. Otherwise the one phone in fastboot supplies a product that a device must
 * list.
 */
#include "engine/core/context.h"

#include <fmt/format.h>

#include "engine/core/phone_checks.h"
#include "platform/text.h"

namespace velmo {

std::optional<std::string> option_value(const OptionMap& options, const std::string& name) {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

Result<Device> resolve_device(const CliContext& ctx) {
    if (auto id = option_value(ctx.options, "--device")) {
        for (const auto& d : ctx.devices)
            if (d.id == *id) return d;
        return fail(fmt::format("Chưa hỗ trợ máy '{}'. Xem: velmo devices", *id));
    }
    // phone.second is the reported product. It comes from the phone, so control characters are
    // blanked in the message.
    TRY_ASSIGN(auto phone, single_fastboot_device());
    for (const auto& d : ctx.devices)
        if (lists_product(d, phone.second)) return d;
    return fail(
        fmt::format("Máy có product '{}' chưa được hỗ trợ. Xem: velmo devices", controls_as_spaces(phone.second)));
}

}  // namespace velmo
