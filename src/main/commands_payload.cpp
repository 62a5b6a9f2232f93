/*
 * Names the boot-menu and menu-os commands for dispatch; each forwards the context to its handler.
 */
#include "main/boot_menu.h"
#include "main/dispatch.h"
#include "main/menu_os.h"

namespace velmo {

std::vector<CommandEntry> payload_commands() {
    return {
        {"boot-menu", [](CliContext& ctx) { return boot_menu_command(ctx); }},
        {"menu-os", [](CliContext& ctx) { return write_menu_os(ctx); }},
    };
}

}  // namespace velmo
