/*
 * Lists the phone commands for the dispatcher; every entry but detect is wrapped by with_phone, so
 * it runs holding the phone and no other velmo of this user can talk to it meanwhile.
 */
#include "engine/phone/boot.h"
#include "cli/dispatch.h"
#include "engine/phone/choose.h"
#include "engine/phone/detect.h"
#include "engine/phone/flash_root.h"
#include "engine/phone/install.h"

namespace velmo {

// detect gets only the catalogue from the context and is not wrapped.
std::vector<CommandEntry> phone_commands() {
    return {
        // detect reads no option, not even --device.
        {"detect", [](CliContext& ctx) { return detect_device(ctx.devices); }},
        {"boot", with_phone([](CliContext& ctx) { return boot_command(ctx); })},
        {"flash-root", with_phone([](CliContext& ctx) { return flash_root_command(ctx); })},
        {"install", with_phone([](CliContext& ctx) { return quick_install(ctx); })},
        {"choose", with_phone([](CliContext& ctx) { return choose_boot_image(ctx); })},
    };
}

}  // namespace velmo
