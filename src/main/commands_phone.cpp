/*
 * Names the phone commands for dispatch. Each lambda forwards to its handler, and detect receives
 * only the device catalogue.
 */
#include "main/boot_commands.h"
#include "main/detect.h"
#include "main/dispatch.h"

namespace velmo {

std::vector<CommandEntry> phone_commands() {
    return {
        // detect reads no option, not even --device.
        {"detect", [](CliContext& ctx) { return detect_device(ctx.devices); }},
        {"boot", [](CliContext& ctx) { return boot_command(ctx); }},
        {"flash-root", [](CliContext& ctx) { return flash_root_command(ctx); }},
        {"install", [](CliContext& ctx) { return quick_install(ctx); }},
        {"choose", [](CliContext& ctx) { return choose_boot_image(ctx); }},
    };
}

}  // namespace velmo
